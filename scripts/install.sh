#!/usr/bin/env bash
# Sets up this machine for Halvorine: programs in /opt/halvorine/bin, the registry file
# /etc/halvorine/registry/hklm.ini naming the home, the home with config, data and logs, and
# the service manager's folder. Safe to run again: existing registry values are kept, only a
# missing HALVORINEHOME is added.
#
# Environment:
#   HALVORINE_BUILD_DIR       where the programs were built (default: <repository>/build)
#   HALVORINE_INSTALL_PREFIX  prepended to every target path (staging; no root needed then)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${HALVORINE_BUILD_DIR:-$repo/build}"
prefix="${HALVORINE_INSTALL_PREFIX:-}"

home=/var/lib/halvorine
bin_dir="$prefix/opt/halvorine/bin"
registry_dir="$prefix/etc/halvorine/registry"
registry_file="$registry_dir/hklm.ini"
home_dir="$prefix$home"

if [ -z "$prefix" ] && [ "$(id -u)" -ne 0 ]; then
  echo "install.sh: must run as root (or set HALVORINE_INSTALL_PREFIX)" >&2
  exit 1
fi

for program in server/HalvorineService configure/HalvorineConfigure; do
  if [ ! -x "$build/$program" ]; then
    echo "install.sh: $build/$program is missing; build first (scripts/setup.sh)" >&2
    exit 1
  fi
done

install -d -m 0755 "$bin_dir" "$registry_dir" "$home_dir" "$home_dir/config" "$home_dir/data" \
  "$home_dir/logs" "$home_dir/services"

install -m 0755 "$build/server/HalvorineService" "$build/configure/HalvorineConfigure" "$bin_dir/"
if [ -x "$build/tools/svcctl" ]; then
  install -m 0755 "$build/tools/svcctl" "$bin_dir/"
fi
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
