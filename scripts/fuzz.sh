#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/) with Clang into ./build-fuzz and runs each for a given
# time. Fails when a harness finds a crash, a sanitizer report, a broken check or a timeout.
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [HARNESS...]
#
# -t: seconds per harness (default 30); -j: harnesses run at once (default 1). Without names
# every harness in fuzz/ runs. Each run starts from the seeds in fuzz/corpus/<harness> and
# grows a working corpus in build-fuzz/corpus/<harness>; findings land in
# build-fuzz/findings/<harness>/ with the harness output in build-fuzz/logs/<harness>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
parallel=1
while getopts "t:j:" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    j) parallel="$OPTARG" ;;
    *) echo "usage: $0 [-t SECONDS] [-j PARALLEL] [HARNESS...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

build=build-fuzz
if (($# > 0)); then
  harnesses=("$@")
else
  harnesses=()
  for source in fuzz/*_fuzz.cc; do
    harnesses+=("$(basename "$source" .cc)")
  done
fi

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHALVORINE_FUZZ=ON -DHALVORINE_BUILD_CONFIGURE=OFF >/dev/null
fi
cmake --build "$build" --target "${harnesses[@]}"

mkdir -p "$build/logs"
run_one() {
  local harness=$1
  local name=${harness%_fuzz}
  local corpus="$build/corpus/$harness" findings="$build/findings/$harness"
  local log="$build/logs/$harness.log" status
  mkdir -p "$corpus" "$findings"
  # -timeout: a single input taking longer than this counts as a finding (a hang).
  # The profile cache keeps parsed files across inputs, which libFuzzer's check for leaks after
  # every input takes for a leak and pays a full heap scan for; leaks are still reported at
  # exit.
  local per_input_leaks=1
  case "$name" in
    profile | dacs_entry | server_device_file | dacs_config | server_config) per_input_leaks=0 ;;
  esac
  rm -f "$build/logs/$harness.status"
  "$build/fuzz/$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -detect_leaks="$per_input_leaks" -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$name" \
    >"$log" 2>&1 && status=0 || status=$?
  echo "$status" >"$build/logs/$harness.status"
}

failed=()
pids=()
names=()
wait_for() {
  local i=$1
  wait "${pids[$i]}" 2>/dev/null || true
  if [ "$(cat "$build/logs/${names[$i]}.status" 2>/dev/null)" = 0 ]; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/${names[$i]}.log")
    printf 'fuzz %-24s %4ss  %12s runs  clean\n' "${names[$i]}" "$seconds" "${runs:-?}"
  else
    printf 'fuzz %-24s FINDING, see %s and %s\n' "${names[$i]}" \
      "$build/logs/${names[$i]}.log" "$build/findings/${names[$i]}/"
    grep -m3 -E 'ERROR|runtime error|fuzz check failed|detail:' "$build/logs/${names[$i]}.log" || true
    failed+=("${names[$i]}")
  fi
}

for harness in "${harnesses[@]}"; do
  run_one "$harness" &
  pids+=($!)
  names+=("$harness")
  # Keep at most $parallel runs going.
  while (($(jobs -rp | wc -l) >= parallel)); do
    wait -n || true
  done
done
for i in "${!pids[@]}"; do
  wait_for "$i"
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#harnesses[@]} harnesses clean"
