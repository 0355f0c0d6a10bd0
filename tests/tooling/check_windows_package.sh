#!/usr/bin/env bash
# The Windows download that tools/package-windows.sh wrote into PACKAGE_DIR: its files, the line
# ends of its README.txt, and, in the PE headers of the executable and the loader DLL, what they
# import and the hardening they state.
# Usage: check_windows_package.sh PACKAGE_DIR
set -euo pipefail
zip=$(echo "$1"/xyloq-probe-*-win64.zip)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

folder=$(basename "$zip" .zip)
expected="$folder/
$folder/LICENSE
$folder/LICENSE-jsoncpp.txt
$folder/LICENSE-mingw-w64.txt
$folder/LICENSE-openxr-loader.txt
$folder/README.txt
$folder/openxr_loader.dll
$folder/xyloq-probe.exe"
listed=$(zipinfo -1 "$zip")
[ "$listed" = "$expected" ] || fail "the zip holds:"$'\n'"$listed"
unzip -q "$zip" -d "$scratch"
cd "$scratch/$folder"

# Every line of README.txt ends in "\r\n".
[ "$(grep -c $'\r$' README.txt)" -eq "$(wc -l <README.txt)" ] && [ -s README.txt ] ||
    fail "README.txt has lines that do not end in \\r\\n"
grep -q "Apache License" LICENSE LICENSE-openxr-loader.txt || fail "a licence text is missing"
grep -qi "jsoncpp\|Baptiste" LICENSE-jsoncpp.txt || fail "LICENSE-jsoncpp.txt is not jsoncpp's"

# DllCharacteristics bits: HIGH_ENTROPY_VA 0x20, DYNAMIC_BASE 0x40, NX_COMPAT 0x100.
# Sets imports to the DLLs that the file imports, each followed by a blank.
check_pe() {
    local file=$1 allowed=$2 header characteristics
    header=$(x86_64-w64-mingw32-objdump -p "$file")
    imports=$(echo "$header" | sed -n 's/^\tDLL Name: //p' | LC_ALL=C sort | tr '\n' ' ')
    characteristics=$(echo "$header" | sed -n 's/^DllCharacteristics\t*//p')
    echo "$file: imports ${imports}DllCharacteristics $characteristics"
    for dll in $imports; do
        [[ " $allowed " == *" $dll "* ]] || fail "$file imports $dll"
    done
    [ $((0x$characteristics & 0x160)) -eq $((0x160)) ] ||
        fail "$file lacks high-entropy ASLR or NX (DllCharacteristics $characteristics)"
}
system_dlls="ADVAPI32.dll KERNEL32.dll msvcrt.dll"
check_pe xyloq-probe.exe "$system_dlls openxr_loader.dll"
[[ " $imports" == *" openxr_loader.dll "* ]] ||
    fail "xyloq-probe.exe does not import openxr_loader.dll"
check_pe openxr_loader.dll "$system_dlls"
exit $failed
