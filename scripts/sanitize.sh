#!/usr/bin/env bash
# Runs the tests under the sanitizers, each in a build folder of its own:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer, the whole ctest suite;
#   build-tsan  ThreadSanitizer, the threaded server tests (devices and device manager, TCP
#               servers, relays, end to end) and the platform's sockets and events.
#
#   scripts/sanitize.sh [asan|tsan]...   (default: both)
#
# Any sanitizer report fails the script. Prints the time each build and each run took.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${SANITIZE_JOBS:-$(nproc)}
# Suite names of the tests that run threads of their own.
tsan_tests='^(DacsDeviceTest|DeviceManagerTest|DeviceStatusTest|DeviceSimulatorTest|ServerFramework|MonitorServer|HttpServerTest|MailRelayTest|SmtpClient|VoiceRelayTest|ServerEndToEnd|TcpClientTest|SocketTest|EventTest|ConnectionFailureTest|RelayQueueTest|SampleFileTest|FilesTest|FileSetReplacementTest|Svcctl|ServiceManagerTest)'
tsan_targets=(dacs_device_test device_manager_test dacs_status_test monitor_server_test
  server_framework_test http_server_test mail_relay_test smtp_client_test voice_relay_test
  server_end_to_end_test devsim_test socket_test event_test connection_failure_test
  relay_queue_test sample_file_test files_test file_set_replacement_test svcctl_test
  service_manager_test HalvorineService svcctl devsim moncli test_service_host)

seconds_since() { echo $(($(date +%s) - $1)); }

# Programs that the tests start through the service manager get an environment of their own,
# so sanitizer options cannot reach them through the environment. Every program of a
# sanitizer build therefore links default options that write each report to a file in
# <build>/sanitizer-reports; any file there after the run is a finding.
write_defaults() {
  local build=$1 reports
  reports="$(pwd)/$build/sanitizer-reports"
  mkdir -p "$build"
  rm -rf "$reports"
  mkdir -p "$reports"
  cat >"$build/sanitizer_defaults.c" <<DEFAULTS
const char* __asan_default_options(void) {
  return "log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:"
         "detect_stack_use_after_return=1";
}
const char* __ubsan_default_options(void) {
  return "log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1";
}
const char* __tsan_default_options(void) {
  return "log_path=$reports/tsan:halt_on_error=1:second_deadlock_stack=1";
}
/* Qt's font lookup keeps fontconfig's caches for the life of the process. */
const char* __lsan_default_suppressions(void) { return "leak:libfontconfig.so\\n"; }
DEFAULTS
  # The object's name carries its content, so a change of the defaults relinks every program.
  local object
  object="$(pwd)/$build/sanitizer_defaults-$(md5sum <"$build/sanitizer_defaults.c" | cut -c1-8).o"
  cc -c -O1 -o "$object" "$build/sanitizer_defaults.c"
  echo "$object"
}

# Prints the reports of a run; fails when there are any. (A leak check that only applied
# suppressions leaves a file with its statistics, which is no finding.)
check_reports() {
  local build=$1 found=1 file
  for file in "$build"/sanitizer-reports/*; do
    [ -e "$file" ] || continue
    grep -q -E 'ERROR: |runtime error|WARNING: ThreadSanitizer' "$file" || continue
    echo "---- sanitizer report $file" >&2
    head -60 "$file" >&2
    found=0
  done
  return $((1 - found))
}

run_asan() {
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  local start defaults
  start=$(date +%s)
  defaults=$(write_defaults build-asan)
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined $defaults" >/dev/null
  cmake --build build-asan --parallel "$jobs"
  echo "sanitize asan: build $(seconds_since "$start") s"
  start=$(date +%s)
  local status=0
  ctest --test-dir build-asan --output-on-failure --timeout 600 -j "$jobs" || status=$?
  check_reports build-asan || status=1
  echo "sanitize asan: tests $(seconds_since "$start") s"
  return "$status"
}

run_tsan() {
  local start defaults
  start=$(date +%s)
  defaults=$(write_defaults build-tsan)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHALVORINE_BUILD_CONFIGURE=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread $defaults" >/dev/null
  cmake --build build-tsan --parallel "$jobs" --target "${tsan_targets[@]}"
  echo "sanitize tsan: build $(seconds_since "$start") s"
  start=$(date +%s)
  local status=0
  ctest --test-dir build-tsan --output-on-failure --timeout 600 -j "$jobs" -R "$tsan_tests" ||
    status=$?
  check_reports build-tsan || status=1
  echo "sanitize tsan: tests $(seconds_since "$start") s"
  return "$status"
}

kinds=("$@")
((${#kinds[@]})) || kinds=(asan tsan)
failed=()
for kind in "${kinds[@]}"; do
  case "$kind" in
    asan) run_asan || failed+=(asan) ;;
    tsan) run_tsan || failed+=(tsan) ;;
    *) echo "usage: $0 [asan|tsan]..." >&2; exit 2 ;;
  esac
done
if ((${#failed[@]})); then
  echo "sanitize: findings or failures under ${failed[*]}" >&2
  exit 1
fi
echo "sanitize: ${kinds[*]} clean"
