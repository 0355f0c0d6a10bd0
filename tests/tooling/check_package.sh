#!/usr/bin/env bash
# Unpacks the Debian package into a scratch root, checks what it holds, and runs the installed
# probe against the simulated runtime.
# Usage: check_package.sh PACKAGE_DIR SIM_RUNTIME_MANIFEST
set -euo pipefail
package=$(echo "$1"/xyloq-probe_*_*.deb) manifest=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

dpkg-deb -f "$package" Depends | grep -q "libopenxr-loader1" ||
    { echo "the package does not depend on the OpenXR loader" >&2; exit 1; }

dpkg -x "$package" "$scratch/root"
files=$(cd "$scratch/root" && find . -type f | sort)
expected=$'./usr/bin/xyloq-probe\n./usr/share/doc/xyloq-probe/changelog.gz\n./usr/share/doc/xyloq-probe/copyright\n./usr/share/man/man1/xyloq-probe.1.gz'
[ "$files" = "$expected" ] || { echo "unexpected files in the package:"$'\n'"$files" >&2; exit 1; }

grep -q "^License: Apache-2.0$" "$scratch/root/usr/share/doc/xyloq-probe/copyright" ||
    { echo "the copyright file does not name the licence" >&2; exit 1; }

warnings=$(man --warnings -l "$scratch/root/usr/share/man/man1/xyloq-probe.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "man page warnings: $warnings" >&2; exit 1; }

printf 'runtime-name Packaged Check\nruntime-version 281474976710693\nsystem-name Check Headset\n' \
    >"$scratch/scenario"
mkdir "$scratch/config"
output=$(env XR_RUNTIME_JSON="$manifest" SIM_RUNTIME_SCENARIO="$scratch/scenario" \
    XDG_CONFIG_HOME="$scratch/config" XDG_CONFIG_DIRS="$scratch/config" \
    "$scratch/root/usr/bin/xyloq-probe" --headset-only)
expected=$'Runtime: Packaged Check version=281474976710693\nHeadset discovery result=0\nHeadset: Check Headset'
[ "$output" = "$expected" ] || { echo "unexpected output:"$'\n'"$output" >&2; exit 1; }
echo "package $(basename "$package") installs and runs"
