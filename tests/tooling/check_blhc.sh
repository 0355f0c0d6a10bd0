#!/usr/bin/env bash
# blhc on the log of the Debian package's build: every compiler and linker line carries the
# hardening flags that dpkg-buildflags gives (hardening=+all). A parallel build interleaves make's
# progress lines with the compiler lines, which blhc then takes for a build that hides them: the
# progress lines are left to it unread, and each object they announce must have its compiler line
# in the log instead.
# Usage: check_blhc.sh BUILD_LOG
set -euo pipefail
progress='\[ *[0-9]+%\] Building (C|CXX) object (.*)'
report=$(blhc --all --ignore-line "$progress" "$1" 2>&1) || {
    echo "blhc: lines without the hardening flags in $1:"$'\n'"$(head -n 20 <<<"$report")" >&2
    exit 1
}
objects=$(sed -En "s/^$progress\$/\\2/p" "$1")
[ -n "$objects" ] || { echo "no object built in $1" >&2; exit 1; }
# Compiled from the folder of its CMake directory: named from its CMakeFiles/ on.
while read -r object; do
    grep -qF -- " -o CMakeFiles/${object#*CMakeFiles/} " "$1" ||
        { echo "no compiler line in $1 for $object" >&2; exit 1; }
done <<<"$objects"
echo "blhc: every compiler and linker line is hardened, $(wc -l <<<"$objects") objects"
