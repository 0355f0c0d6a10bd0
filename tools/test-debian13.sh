#!/usr/bin/env bash
# Builds the project on Debian 13 (trixie), against its OpenXR 1.1 loader and headers, with
# warnings as errors, and runs there every test that runs the probe, with the tests against
# Monado's simulated headset, and the Debian package's own test against Monado (autopkgtest).
# Then the portable Linux download, built on this machine, on a throwaway copy of that system
# from which the OpenXR loader package is purged: against Monado, the Debian package's report.
# Exits non-zero when anything fails. Arguments go to ctest, and then only ctest runs
# (tools/test-debian13.sh -R Monado).
#
# The Debian 13 root is made from Debian's packages alone (mmdebstrap) and kept outside the clone,
# in XYLOQ_DEBIAN13_ROOT (default /var/cache/xyloq-probe/debian13), for the next run on this
# machine; it is made anew when its package list changes. Each run takes place in mount and PID
# namespaces of its own, with a fresh /tmp: when the run ends, its mounts, its processes (Monado's
# service among them) and its temporary files end with it, whether the tests passed or not.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

root_packages=(
    g++ cmake make git libopenxr-dev libopenxr-loader1 libgtest-dev valgrind strace locales
    build-essential dpkg-dev debhelper autopkgtest
    openxr-layer-corevalidation openxr-layer-apidump
    libopenxr1-monado monado-service mesa-vulkan-drivers
)
root=${XYLOQ_DEBIAN13_ROOT:-/var/cache/xyloq-probe/debian13}
source_in_root=/xyloq

make_root() {
    local stamp="$root/.xyloq-packages"
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${root_packages[*]}" ] && return 0
    echo "Making the Debian 13 root in $root (a few minutes, once per machine)" >&2
    rm -rf "$root" "$root.partial"
    mkdir -p "$(dirname "$root")"
    local include
    include=$(IFS=,; echo "${root_packages[*]}")
    mmdebstrap --quiet --variant=minbase --include="$include" trixie "$root.partial" \
        "$(debian_mirror)" >&2
    mkdir -p "$root.partial$source_in_root"
    echo "${root_packages[*]}" >"$root.partial/.xyloq-packages"
    mv "$root.partial" "$root"
}

# Inside the root: build the debian13 preset and run its tests, with the given ctest arguments;
# then the Debian package's test against Monado, on the package built here (its build-time tests
# are the suite that has just run).
test_in_root() {
    build_preset debian13
    cd "$project_root"
    ctest --preset debian13 -j "$(nproc)" "$@"
    [ $# -eq 0 ] || return 0
    local packages=build/debian13/package
    rm -rf "$packages"
    DEB_BUILD_OPTIONS=nocheck tools/package.sh "$packages" >/dev/null
    tests/tooling/check_autopkgtest.sh "$packages" --test-name=monado
}

# Inside the throwaway copy of the root, after test_in_root: the portable tarball against the
# Debian package that test_in_root built.
test_without_loader() {
    cd "$project_root"
    tests/tooling/check_portable_without_loader.sh build/debian13/package "$1"
}

case "${1:-}" in
--in-root)
    shift
    test_in_root "$@"
    exit
    ;;
--without-loader)
    test_without_loader "$2"
    exit
    ;;
esac

[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
install_missing_packages mmdebstrap
make_root
portable=
if [ $# -eq 0 ]; then
    portable=$("$project_root/tools/package-linux.sh" "$project_root/build/debian13" | tail -n 1)
    portable=$source_in_root/${portable#"$project_root"/}
fi
throwaway=$(mktemp -d)
trap 'rmdir "$throwaway"' EXIT
# The mounts are made in the new mount namespace and vanish with it; so does the throwaway copy,
# an overlay on the root whose changes go to memory.
unshare --mount --pid --fork --kill-child -- /bin/sh -eu -c '
    root=$1 project=$2 source_in_root=$3 throwaway=$4 portable=$5
    shift 5
    enter() {
        system=$1
        shift
        mount -t proc proc "$system/proc"
        mount -t tmpfs tmpfs "$system/tmp"
        mount -t tmpfs tmpfs "$system/dev/shm"
        mount -t devpts -o newinstance,ptmxmode=0666 devpts "$system/dev/pts"
        mount --bind "$project" "$system$source_in_root"
        chroot "$system" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            "$source_in_root/tools/test-debian13.sh" "$@"
    }
    enter "$root" --in-root "$@"
    [ -n "$portable" ] || exit 0
    mount -t tmpfs tmpfs "$throwaway"
    mkdir "$throwaway/changes" "$throwaway/work" "$throwaway/system"
    mount -t overlay overlay \
        -o "lowerdir=$root,upperdir=$throwaway/changes,workdir=$throwaway/work" "$throwaway/system"
    enter "$throwaway/system" --without-loader "$portable"
' sh "$root" "$project_root" "$source_in_root" "$throwaway" "$portable" "$@"
