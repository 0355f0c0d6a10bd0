#!/usr/bin/env bash
# Cross-builds the Debian package for ARCH (arm64, armhf, i386, s390x, armel, ppc64el or riscv64)
# as Debian's cross-build checks do, with tools/package.sh --arch in a throwaway copy of the cross
# root that holds ARCH beside amd64 (Debian 12's, or Debian 13's for riscv64; made once per
# machine, outside the clone), and writes what the .changes file lists, with the .changes file,
# into OUTPUT_DIR; prints the binary package's path last.
# Usage: tools/package-cross.sh ARCH OUTPUT_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

arch=$1
[[ " ${cross_architectures[*]} " == *" $arch "* ]] || {
    echo "tools/package-cross.sh: not one of ${cross_architectures[*]}: $arch" >&2
    exit 2
}
# Entering the root needs root: another user's call comes back through sudo, and the build then
# runs in the root as that user.
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@" --as "$(id -u):$(id -g)"
as_caller=()
[ "${3:-}" != --as ] ||
    as_caller=(setpriv --reuid="${4%:*}" --regid="${4#*:}" --clear-groups env HOME=/tmp)
mkdir -p "$2"
output_dir=$(cd "$2" && pwd)
make_cross_root "$arch"
# The root sees the clone alone: the packages are built into it, then copied out.
built=build/package-$arch
rm -rf "${project_root:?}/$built"
# The build options go in with it (nocheck, parallel=N), as they go into its .buildinfo.
run_in_root --throwaway "$(cross_root "$arch")" "${as_caller[@]}" \
    env DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-}" "$source_in_root/tools/package.sh" \
    --arch "$arch" "$source_in_root/$built" >/dev/null
cp "$project_root/$built"/* "$output_dir/"
echo "$output_dir/$(cd "$project_root/$built" && echo xyloq-probe_*_"$arch".deb)"
