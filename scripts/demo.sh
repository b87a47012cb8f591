#!/usr/bin/env bash
# Shows HalvorineService at work without any real device: two simulated devices, one in range
# and one out of range (its alarm climbs through short stages), watched through the monitor
# client. Everything lives in a temporary folder; Ctrl-C stops and removes the service and
# the folder. Needs the built tree (scripts/setup.sh) and root for port 80.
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

root="$(mktemp -d /tmp/halvorine-demo.XXXXXX)"
home="$root/home"
export HALVORINE_REGISTRY_ROOT="$root/registry"
export HALVORINE_SCM_ROOT="$root/services"
mkdir -p "$HALVORINE_REGISTRY_ROOT" "$HALVORINE_SCM_ROOT" "$home/config" "$home/data" "$home/logs"
printf '[SOFTWARE\\Quillfen Controls]\r\nHALVORINEHOME=%s\r\n' "$home" \
  > "$HALVORINE_REGISTRY_ROOT/hklm.ini"

simulators=()
cleanup() {
  trap - INT TERM EXIT
  echo
  echo "== stopping and removing the service"
  "$svcctl" stop HalvorineServer >/dev/null 2>&1 || true
  "$service" -remove >/dev/null 2>&1 || true
  for pid in "${simulators[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
  echo "== removed $root"
}
trap cleanup INT TERM EXIT

# Starts a simulated device; prints the port it listens on.
start_device() {
  local out="$root/devsim.$1"
  shift
  "$devsim" "$@" > "$out" &
  simulators+=("$!")
  for _ in $(seq 100); do
    if grep -q '^port ' "$out" 2>/dev/null; then
      sed -n 's/^port //p' "$out"
      return
    fi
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

fridge_port="$(start_device 1 --value 4.5 --drift 0.01)"
freezer_port="$(start_device 2 --value -5 --drift 0.05)"
device_file 1 Fridge "$fridge_port" 2 8 300 900 > "$home/config/1.cfg"
device_file 2 Freezer "$freezer_port" -25 -15 10 20 > "$home/config/2.cfg"
printf '[DACSLIST]\r\nnumberDACS=2\r\ndacs1=1\r\ndacs2=2\r\n' > "$home/config/dacs.cfg"

echo "== temporary machine in $root"
echo "== Fridge (in range 2..8) on port $fridge_port, Freezer (-5, above its -15 limit) on port $freezer_port"
"$service" -install
"$svcctl" start HalvorineServer
for _ in $(seq 100); do
  "$moncli" time >/dev/null 2>&1 && break
  sleep 0.1
done

echo "== devices (moncli list)"
"$moncli" list
echo "== Ctrl-C to stop"
while true; do
  sleep 5
  echo "-- $(date '+%H:%M:%S') latest readings (moncli readings ID now-10 now)"
  "$moncli" readings 1 now-10 now 2>/dev/null | tail -n 1 | sed 's/^/   Fridge  /' || true
  "$moncli" readings 2 now-10 now 2>/dev/null | tail -n 1 | sed 's/^/   Freezer /' || true
  echo "-- alarm changes so far (moncli alarms now-3600 now)"
  "$moncli" alarms now-3600 now 2>/dev/null | sed 's/^/   /' || echo "   none yet"
done
