#!/usr/bin/env bash
# Compiles the probe's sources with the MinGW-w64 cross compiler against the OpenXR headers, so
# that nothing POSIX-only slips into the probe. Compile only: no loader library is needed.
# Usage: windows_compile.sh OPENXR_INCLUDE_DIR SOURCE_DIR SOURCE...
set -euo pipefail
openxr_include=$1 source_dir=$2
shift 2
headers=$(mktemp -d)
trap 'rm -rf "$headers"' EXIT
# Only the OpenXR headers, not the rest of the host's include folder.
ln -s "$openxr_include/openxr" "$headers/openxr"
for source in "$@"; do
    x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -c -o /dev/null \
        -I"$source_dir" -I"$headers" "$source"
    echo "compiled for Windows: ${source#"$source_dir"/}"
done
