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
# namespaces of its own (run_in_root): when the run ends, its mounts, its processes (Monado's
# service among them) and its temporary files end with it, whether the tests passed or not.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

root_packages=(
    g++ cmake make git libopenxr-dev libopenxr-loader1 libgtest-dev librapidcheck-dev valgrind strace locales
    build-essential dpkg-dev debhelper autopkgtest
    openxr-layer-corevalidation openxr-layer-apidump
    libopenxr1-monado monado-service mesa-vulkan-drivers
)
root=${XYLOQ_DEBIAN13_ROOT:-/var/cache/xyloq-probe/debian13}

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
# Debian package that test_in_root built, whose reports against Monado are kept for the other
# architectures' (tools/test-architectures.sh).
test_without_loader() {
    cd "$project_root"
    rm -rf build/debian13/monado-reports
    tests/tooling/check_portable_without_loader.sh build/debian13/package "$1" \
        --write-reports build/debian13/monado-reports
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
make_debian_root "$root" trixie --variant=minbase \
    --include="$(IFS=,; echo "${root_packages[*]}")"
portable=
if [ $# -eq 0 ]; then
    portable=$("$project_root/tools/package-linux.sh" "$project_root/build/debian13" | tail -n 1)
    portable=$source_in_root/${portable#"$project_root"/}
fi
run_in_root "$root" "$source_in_root/tools/test-debian13.sh" --in-root "$@"
[ -z "$portable" ] ||
    run_in_root --throwaway "$root" "$source_in_root/tools/test-debian13.sh" --without-loader \
        "$portable"
