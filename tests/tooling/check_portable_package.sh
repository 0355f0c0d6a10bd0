#!/usr/bin/env bash
# A portable Linux download that tools/release.sh wrote into RELEASE_DIR, for MACHINE (x86_64,
# the default, or aarch64, run through qemu-user): its files; that the
# executable and the loader beside it need nothing of the system but glibc, and that the executable
# finds that loader (RUNPATH $ORIGIN) and is hardened as the Debian package is; and their glibc
# floor, the highest GLIBC_ symbol version that either of them needs, which README (the project's,
# on the download's line) and the tarball's README must state. The folder is unpacked into
# UNPACK_DIR/xyloq-probe, where the end-to-end suite runs it.
# Usage: check_portable_package.sh RELEASE_DIR UNPACK_DIR README [MACHINE]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/common.sh"
machine=${4:-x86_64}
tarball=$(echo "$1"/xyloq-probe-*-linux-"$machine".tar.gz)
folder=$2/xyloq-probe
project_readme=$(realpath "$3")
case $machine in
x86_64) dynamic_linker=ld-linux-x86-64.so.2 ;;
aarch64)
    dynamic_linker=ld-linux-aarch64.so.1
    # The C library of the cross toolchain, for qemu-user.
    export QEMU_LD_PREFIX=/usr/aarch64-linux-gnu
    ;;
esac
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

rm -rf "$folder"
mkdir -p "$folder"
tar -xzf "$tarball" -C "$folder" --strip-components=1
listed=$(tar -tzf "$tarball" | sed 's|^[^/]*/||' | LC_ALL=C sort | tr '\n' ' ')
expected=" LICENSE LICENSE-jsoncpp.txt LICENSE-openxr-loader.txt README libopenxr_loader.so.1 \
xyloq-probe xyloq-probe.1 "
[ "$listed" = "$expected" ] || fail "the tarball holds: $listed"
cd "$folder"

# What each file asks the dynamic linker for. glibc's own libraries are the only system ones.
glibc_libraries=" libc.so.6 libm.so.6 $dynamic_linker libdl.so.2 libpthread.so.0 librt.so.1 "
check_needed() {
    local file=$1 allowed=$2 needed
    needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | tr '\n' ' ')
    echo "$file needs: $needed"
    for library in $needed; do
        [[ "$allowed" == *" $library "* ]] || fail "$file needs $library"
    done
}
check_needed xyloq-probe "$glibc_libraries libopenxr_loader.so.1 "
check_needed libopenxr_loader.so.1 "$glibc_libraries"
readelf -d xyloq-probe | grep -q '(NEEDED).*\[libopenxr_loader.so.1\]' ||
    fail "xyloq-probe does not link the OpenXR loader"
runpath=$(readelf -d xyloq-probe | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
[ "$runpath" = "\$ORIGIN" ] || fail "xyloq-probe's RUNPATH is '$runpath', not \$ORIGIN"
! readelf -d xyloq-probe libopenxr_loader.so.1 | grep -q '(RPATH)' ||
    fail "an RPATH, which LD_LIBRARY_PATH could not override"
# The dynamic linker itself says where the loader comes from, as ldd asks it.
resolved=$(env -u LD_LIBRARY_PATH LD_TRACE_LOADED_OBJECTS=1 ./xyloq-probe |
    sed -n 's/^\tlibopenxr_loader.so.1 => \([^ ]*\) .*/\1/p')
[ "$(realpath "$resolved")" = "$(realpath libopenxr_loader.so.1)" ] ||
    fail "xyloq-probe loads the OpenXR loader from '$resolved'"

# Hardened as the Debian package is; a library is not an executable, so PIE is the program's.
check_hardening() {
    local file=$1 report line
    shift
    report=$(hardening-check "$file" || true)
    for line in "$@" "Stack protected: yes" "Read-only relocations: yes" \
        "Immediate binding: yes"; do
        grep -qF " $line" <<<"$report" || fail "$file: not '$line'"
    done
}
check_hardening xyloq-probe "Position Independent Executable: yes"
check_hardening libopenxr_loader.so.1

# The glibc floor, and what the READMEs say of it.
floor=$(glibc_floor xyloq-probe libopenxr_loader.so.1)
echo "glibc floor: $floor"
for readme in "$project_readme" README; do
    stated=$(grep -F -e "-linux-$machine.tar.gz" -e "on $machine" "$readme" |
        grep -o 'glibc [0-9][0-9.]* or later' | sort -u || true)
    [ "$stated" = "glibc $floor or later" ] ||
        fail "$readme states '${stated:-nothing}' where the files need glibc $floor or later"
done
exit $failed
