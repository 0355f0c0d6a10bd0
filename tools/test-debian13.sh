#!/usr/bin/env bash
# Builds the project on Debian 13 (trixie), against its OpenXR 1.1 loader and headers, with
# warnings as errors, and runs there every test that runs the probe, with the tests against
# Monado's simulated headset, and the Debian package's own test against Monado (autopkgtest).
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

if [ "${1:-}" = --in-root ]; then
    shift
    test_in_root "$@"
    exit
fi

[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
install_missing_packages mmdebstrap
make_root
# The mounts are made in the new mount namespace and vanish with it.
unshare --mount --pid --fork --kill-child -- /bin/sh -eu -c '
    root=$1 project=$2 source_in_root=$3
    shift 3
    mount -t proc proc "$root/proc"
    mount -t tmpfs tmpfs "$root/tmp"
    mount -t tmpfs tmpfs "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
    mount --bind "$project" "$root$source_in_root"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        "$source_in_root/tools/test-debian13.sh" --in-root "$@"
' sh "$root" "$project_root" "$source_in_root" "$@"
