#!/usr/bin/env bash
# Unpacks the Debian package into a scratch root and checks what it holds. Whether the installed
# probe runs and its manual page renders is for the package's own tests (package.autopkgtest).
# ARCH, the package's architecture, is the build machine's unless given.
# Usage: check_package.sh PACKAGE_DIR [ARCH]
set -euo pipefail
package=$(echo "$1"/xyloq-probe_*_"${2:-$(dpkg --print-architecture)}".deb)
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

echo "package $(basename "$package") holds what it should"
