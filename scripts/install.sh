#!/usr/bin/env bash
# Sets up this machine for Halvorine: programs in /opt/halvorine/bin, the registry file
# /etc/halvorine/registry/hklm.ini naming the home, the home with config, data and logs, the
# service manager's folder, and the boot hook: on a machine that runs systemd the unit
# halvorine.service, enabled, which runs `svcctl boot` once the network is up and
# `svcctl shutdown` before the machine goes down. Safe to run again: existing registry values
# are kept, only a missing HALVORINEHOME is added.
#
#   install.sh               install
#   install.sh --uninstall   stop every running service, remove the boot hook and the programs;
#                            the home (configuration, data, logs) and the registry stay
#
# Environment:
#   HALVORINE_BUILD_DIR       where the programs were built (default: <repository>/build)
#   HALVORINE_INSTALL_PREFIX  prepended to every target path (staging; no root needed then, the
#                             unit is written but not enabled, no service is started or stopped)
set -euo pipefail

uninstall=false
case "$#:${1:-}" in
  0:) ;;
  1:--uninstall) uninstall=true ;;
  *)
    echo "usage: install.sh [--uninstall]" >&2
    exit 2
    ;;
esac

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${HALVORINE_BUILD_DIR:-$repo/build}"
prefix="${HALVORINE_INSTALL_PREFIX:-}"

home=/var/lib/halvorine
installed_bin=/opt/halvorine/bin
bin_dir="$prefix$installed_bin"
registry_dir="$prefix/etc/halvorine/registry"
registry_file="$registry_dir/hklm.ini"
home_dir="$prefix$home"
programs=(server/HalvorineService configure/HalvorineConfigure tools/svcctl)
unit=halvorine.service
unit_dir="$prefix/etc/systemd/system"
boot_command="$installed_bin/svcctl boot"

if [ -z "$prefix" ] && [ "$(id -u)" -ne 0 ]; then
  echo "install.sh: must run as root (or set HALVORINE_INSTALL_PREFIX)" >&2
  exit 1
fi

# True when this machine boots with systemd and the install is not staged for another one.
runs_systemd() {
  [ -z "$prefix" ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null
}

if "$uninstall"; then
  if runs_systemd && [ -e "$unit_dir/$unit" ]; then
    systemctl disable --now "$unit"  # its stop stops the services through the manager
  fi
  if [ -z "$prefix" ] && [ -x "$bin_dir/svcctl" ]; then
    # Services started by hand, or on a machine without systemd.
    "$bin_dir/svcctl" shutdown || echo "install.sh: not every service stopped (see above)" >&2
  fi
  rm -f "$unit_dir/$unit"
  if runs_systemd; then systemctl daemon-reload; fi
  for program in "${programs[@]}" deviceTypes.txt; do
    rm -f "$bin_dir/$(basename "$program")"
  done
  rmdir --ignore-fail-on-non-empty "$bin_dir" "$(dirname "$bin_dir")" 2>/dev/null || true
  echo "Halvorine removed: the programs in $bin_dir and the boot hook"
  echo "Kept: the home $home_dir (configuration, data, logs, service records) and the registry" \
    "$registry_dir"
  if [ -z "$prefix" ] && ! runs_systemd; then
    echo "If this machine's boot script runs $boot_command, remove that line"
  fi
  exit 0
fi

for program in "${programs[@]}"; do
  if [ ! -x "$build/$program" ]; then
    echo "install.sh: $build/$program is missing; build first (scripts/setup.sh)" >&2
    exit 1
  fi
done

install -d -m 0755 "$bin_dir" "$registry_dir" "$home_dir" "$home_dir/config" "$home_dir/data" \
  "$home_dir/logs" "$home_dir/services"

install -m 0755 "${programs[@]/#/$build/}" "$bin_dir/"
if [ -f "$repo/resources/deviceTypes.txt" ]; then
  install -m 0644 "$repo/resources/deviceTypes.txt" "$bin_dir/"
fi

# Adds HALVORINEHOME under [SOFTWARE\Quillfen Controls] unless the key already holds it
# (names match case-insensitively, as the programs read them). Every other byte is kept;
# new lines end in CR LF like the rest of the file.
section='SOFTWARE\Quillfen Controls'
[ -e "$registry_file" ] || : >"$registry_file"
tmp="$(mktemp "$registry_dir/.hklm.ini.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
SECTION="$section" KEY=HALVORINEHOME VALUE="$home" awk '
  function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
  function add_key() { printf "%s=%s\r\n", ENVIRON["KEY"], ENVIRON["VALUE"]; added = 1 }
  BEGIN { want = tolower(ENVIRON["SECTION"]); key = tolower(ENVIRON["KEY"]) }
  {
    line = trim($0)
    if (line ~ /^\[.*\]$/) {
      if (inside && !found && !added) add_key()
      name = tolower(substr(line, 2, length(line) - 2))
      inside = (name == want && !seen)
      if (inside) seen = 1
    } else if (inside && index(line, "=") > 0 &&
               tolower(trim(substr(line, 1, index(line, "=") - 1))) == key) {
      found = 1
    }
    print $0
  }
  END {
    if (!seen) printf "[%s]\r\n", ENVIRON["SECTION"]
    if (!found && !added) add_key()
  }
' "$registry_file" >"$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$registry_file"
trap - EXIT

echo "Halvorine installed: programs in $bin_dir, home $home_dir"

# The boot hook: the services marked automatic come back after a reboot.
if [ -n "$prefix" ] || runs_systemd; then
  install -d -m 0755 "$unit_dir"
  install -m 0644 "$repo/scripts/$unit" "$unit_dir/"
fi
if [ -n "$prefix" ]; then
  echo "Boot: $unit_dir/$unit staged, not enabled (on the machine: systemctl enable --now $unit)"
elif runs_systemd; then
  systemctl daemon-reload
  # Started now as well, so that its stop already runs when the machine next goes down.
  systemctl enable --now "$unit"
  echo "Boot: $unit enabled; it starts the automatic services once the network is up and stops"
  echo "every running service before the machine goes down (check: systemctl status $unit)"
else
  echo "Boot: this machine does not run systemd; its boot script must run: $boot_command"
fi
