#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and runs the installed probe against
# the simulated runtime.
# Usage: check_package.sh BUILD_DIR SIM_RUNTIME_MANIFEST
set -euo pipefail
build_dir=$1 manifest=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build_dir" && cpack -G DEB -B "$scratch/package" >/dev/null)
package=$(echo "$scratch"/package/xyloq-probe_*.deb)
dpkg-deb -f "$package" Depends | grep -q "libopenxr-loader1" ||
    { echo "the package does not depend on the OpenXR loader" >&2; exit 1; }

dpkg -x "$package" "$scratch/root"
files=$(cd "$scratch/root" && find . -type f | sort)
expected=$'./usr/bin/xyloq-probe\n./usr/share/man/man1/xyloq-probe.1'
[ "$files" = "$expected" ] || { echo "unexpected files in the package:"$'\n'"$files" >&2; exit 1; }

warnings=$(man --warnings -l "$scratch/root/usr/share/man/man1/xyloq-probe.1" 2>&1 >/dev/null)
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
