#!/usr/bin/env bash
# tools/build-loader.sh takes the loader's sources at the versions that XYLOQ_LOADER_SOURCES names,
# as a release's rebuild asks for those of its records, and never a loader built from other
# sources: in a copy of the scripts beside a copy of the Windows loader built already (from the
# versions that Debian 13 serves), a version that no mirror has is asked for: the script must
# fail, say that the mirror lacks it, and not hand on the loader it has.
# Usage: check_loader_sources.sh PROJECT_ROOT
set -euo pipefail
project=$1
built=$project/build/windows-loader
[ -f "$built/install/.xyloq-recipe" ] || { echo "no Windows loader built in $built" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$project/tools" "$project/cmake" "$scratch/"
mkdir -p "$scratch/build/windows-loader"
cp -r "$built/install" "$scratch/build/windows-loader/"

wanted="openxr-sdk-source=0.0.1~ds-0 libjsoncpp=0.0.1-0"
status=0
XYLOQ_LOADER_SOURCES=$wanted "$scratch/tools/build-loader.sh" windows --layers \
    >"$scratch/out" 2>"$scratch/err" || status=$?
if [ "$status" -eq 0 ]; then
    echo "FAIL: asked for $wanted, tools/build-loader.sh handed on $(tail -n 1 "$scratch/out")" >&2
    exit 1
fi
grep -q "has no openxr-sdk-source=0.0.1~ds-0 libjsoncpp=0.0.1-0" "$scratch/err" || {
    echo "FAIL: status $status, and no word of the versions the mirror lacks:" >&2
    cat "$scratch/err" >&2
    exit 1
}
echo "ok    $wanted: status $status, $(grep ' has no ' "$scratch/err")"
