#!/usr/bin/env bash
# Shows HalvorineService at work without any real device: two simulated devices, one in range
# and one out of range (its alarm climbs through short stages), watched through the monitor
# client. Everything lives in a temporary folder (under $TMPDIR, default /tmp); the first
# Ctrl-C or SIGTERM stops and removes the service, ends the simulators, removes the folder and
# ends the demo. Needs the built tree (scripts/setup.sh), root for port 80, and ports 80 and
# 3010 free.
#
#   scripts/demo.sh [BUILD_DIR]        (default: build/ beside this script's folder)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
service="$build/server/HalvorineService"
svcctl="$build/tools/svcctl"
devsim="$build/tools/devsim"
moncli="$build/tools/moncli"
for program in "$service" "$svcctl" "$devsim" "$moncli"; do
  [[ -x "$program" ]] || { echo "demo: $program is not built (run scripts/setup.sh)" >&2; exit 1; }
done

# The service's ports are fixed: a program already on one would take the demo's requests (one
# that never answers would hold each for 40 s). A refused connect means the port is free; one
# that completes, or hangs on a full queue, means something holds it.
taken=()
for port in 80 3010; do
  status=0
  timeout 3 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null || status=$?
  ((status == 1)) || taken+=("$port")
done
if ((${#taken[@]})); then
  for port in "${taken[@]}"; do echo "demo: port $port is already in use" >&2; done
  echo "demo: stop what holds it; an installed Halvorine service stops with" \
    "sudo /opt/halvorine/bin/svcctl stop HalvorineServer" >&2
  exit 1
fi

root="$(mktemp -d "${TMPDIR:-/tmp}/halvorine-demo.XXXXXX")"
home="$root/home"
export HALVORINE_REGISTRY_ROOT="$root/registry"
export HALVORINE_SCM_ROOT="$root/services"
mkdir -p "$HALVORINE_REGISTRY_ROOT" "$HALVORINE_SCM_ROOT" "$home/config" "$home/data" "$home/logs"
printf '[SOFTWARE\\Quillfen Controls]\r\nHALVORINEHOME=%s\r\n' "$home" \
  > "$HALVORINE_REGISTRY_ROOT/hklm.ini"

# True while process $1 exists and is no zombie.
running() {
  local state
  state="$(cut -d ' ' -f 3 "/proc/${1:-0}/stat" 2>/dev/null)"
  [[ -n "$state" && "$state" != Z ]]
}

cleanup() {
  # Runs once, to the end: a second Ctrl-C must not leave the folder or a simulator behind.
  trap '' INT TERM
  trap - EXIT
  set +e
  echo
  echo "== stopping and removing the service"
  local pid
  pid="$("$svcctl" query HalvorineServer 2>/dev/null | sed -n 's/^PID: //p')"
  "$svcctl" stop HalvorineServer >/dev/null 2>&1
  "$service" -remove >/dev/null 2>&1
  # The service reports "stopped" a moment before its process has ended.
  for _ in $(seq 50); do
    running "$pid" || break
    sleep 0.1
  done
  # The simulators, and the loop's sleep.
  local pids
  pids="$(jobs -p)"
  [[ -z "$pids" ]] || kill $pids 2>/dev/null
  wait
  rm -rf "$root"
  echo "== removed $root"
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap cleanup EXIT

# Starts a simulated device in the background of this shell (so that cleanup finds it) and
# sets `port` to the port it listens on.
start_device() {
  local out="$root/devsim.$1"
  shift
  : > "$out"
  "$devsim" "$@" > "$out" &
  for _ in $(seq 100); do
    port="$(sed -n 's/^port //p' "$out")"
    [[ -z "$port" ]] || return 0
    sleep 0.1
  done
  echo "demo: devsim did not start" >&2
  exit 1
}

# One device file: id, name, port, low limit, high limit, value stage 1 and 2 (seconds).
device_file() {
  printf '[DACS]\r\nid=%s\r\npseudoName=%s\r\nIPAddress=127.0.0.1\r\nIPPort=%s\r\n' "$1" "$2" "$3"
  printf 'logInterval=5\r\nStage1TempAlarmInterval=%s\r\nStage2TempAlarmInterval=%s\r\n' "$6" "$7"
  printf 'Stage1CommAlarmInterval=60\r\nStage2CommAlarmInterval=120\r\n'
  printf 'Units=Celsius\r\nMeasurementType=Temperature\r\nMeroControlString=T\r\n'
  printf 'precision=2\r\nCalibrationFactor=0\r\n'
  printf '[Tune 1]\r\nname=high_temp_alarm\r\nvalue=%s\r\n' "$5"
  printf '[Tune 2]\r\nname=low_temp_alarm\r\nvalue=%s\r\n' "$4"
}

start_device 1 --value 4.5 --drift 0.01
fridge_port=$port
start_device 2 --value -5 --drift 0.05
freezer_port=$port
device_file 1 Fridge "$fridge_port" 2 8 300 900 > "$home/config/1.cfg"
device_file 2 Freezer "$freezer_port" -25 -15 10 20 > "$home/config/2.cfg"
printf '[DACSLIST]\r\nnumberDACS=2\r\ndacs1=1\r\ndacs2=2\r\n' > "$home/config/dacs.cfg"

echo "== temporary machine in $root"
echo "== Fridge (in range 2..8) on port $fridge_port, Freezer (-5, above its -15 limit) on port $freezer_port"
"$service" -install
"$svcctl" start HalvorineServer
deadline=$((SECONDS + 10))
until timeout 1 "$moncli" time >/dev/null 2>&1; do
  if ((SECONDS >= deadline)); then
    # The folder goes at exit: its log is shown here.
    echo "demo: the server does not answer on port 3010; its log:" >&2
    cat "$home"/logs/*.log >&2
    exit 1
  fi
  sleep 0.1
done

echo "== devices (moncli list)"
"$moncli" list
echo "== Ctrl-C to stop"
while true; do
  # In the background: the shell runs a trap only once its foreground command has ended.
  sleep 5 &
  wait $!
  echo "-- $(date '+%H:%M:%S') latest readings (moncli readings ID now-10 now)"
  "$moncli" readings 1 now-10 now 2>/dev/null | tail -n 1 | sed 's/^/   Fridge  /' || true
  "$moncli" readings 2 now-10 now 2>/dev/null | tail -n 1 | sed 's/^/   Freezer /' || true
  echo "-- alarm changes so far (moncli alarms now-3600 now)"
  "$moncli" alarms now-3600 now 2>/dev/null | sed 's/^/   /' || echo "   none yet"
done
