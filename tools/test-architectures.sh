#!/usr/bin/env bash
# Builds and tests the probe for the other architectures that Debian builds it for: arm64, armhf,
# i386 and big-endian s390x. For each, as Debian's own cross-build checks do:
#   - the Debian package, cross-built (tools/package-cross.sh): its dependencies and files, and
#     lintian on its .changes, no error and no warning;
#   - the plain suite, cross-built in the same Debian 12 root against that architecture's Debian
#     loader, and run there: every program of the architecture through qemu-user (binfmt_misc),
#     i386 natively. The scenario table, the fault sweep, the API layer tests and the rest that
#     does not check packaging; what does not apply is skipped by name, with its reason
#     (tests/e2e/not_applicable.h).
# Then, as "monado", on arm64 against Monado's simulated headset, in a Debian 13 arm64 root: the
# arm64 package installed there, and the portable arm64 build in a throwaway copy of that root
# without the loader package, give in both modes the report that the amd64 package gives against
# Monado, byte for byte (tools/test-debian13.sh keeps it, so it runs first).
#
# The roots are made from Debian's packages alone (mmdebstrap) and kept outside the clone for the
# next run on this machine (XYLOQ_CROSS_ROOT, default /var/cache/xyloq-probe/debian12-cross;
# XYLOQ_ARM64_ROOT, default /var/cache/xyloq-probe/debian13-arm64); each is made anew when its
# package list changes. Every run takes place in a throwaway copy of its root, in mount and PID
# namespaces of its own. Exits non-zero when anything fails.
#   --suite  the suite alone, without the package (tools/mutants.sh, on a copy that is no clone)
# XYLOQ_RELEASE_DIR: a release folder of this tree (the test command gives the one that its plain
# suite wrote), whose arm64 and armhf packages are tested in place of packages built again.
# Usage: tools/test-architectures.sh [--suite] [ARCH...|monado]
#        (default: arm64 armhf i386 s390x monado)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

arm64_root=${XYLOQ_ARM64_ROOT:-/var/cache/xyloq-probe/debian13-arm64}
arm64_packages=(libopenxr-loader1 libopenxr1-monado monado-service mesa-vulkan-drivers)

# Inside a throwaway copy of the cross root: the suite of ARCH, built and run in build/ARCH.
test_in_cross_root() {
    local arch=$1 build other
    build=$project_root/build/$arch
    # Only this architecture's API layers: the loader takes the first manifest of a layer's name
    # that it reads, whatever the architecture of its library.
    for other in "${cross_architectures[@]}"; do
        [ "$other" = "$arch" ] ||
            dpkg --purge "openxr-layer-corevalidation:$other" "openxr-layer-apidump:$other" \
                >/dev/null
    done
    # dpkg-architecture's word about the build machine's compiler, which is not the one used.
    query() { dpkg-architecture -a "$arch" -q "$1" 2>/dev/null; }
    cmake -S "$project_root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DXYLOQ_TOOLING_CHECKS=OFF \
        -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$(query DEB_HOST_GNU_CPU)" \
        -DCMAKE_CXX_COMPILER="$(query DEB_HOST_GNU_TYPE)-g++" \
        -DCMAKE_LIBRARY_ARCHITECTURE="$(query DEB_HOST_MULTIARCH)" >/dev/null
    cmake --build "$build" -j "$(nproc)" >/dev/null
    ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
}

# The suite of ARCH, in a throwaway copy of the cross root.
test_suite() {
    run_in_root --throwaway "$cross_root" "$source_in_root/tools/test-architectures.sh" \
        --in-cross-root "$1"
}

# The folder of ARCH's Debian package: the release's, when XYLOQ_RELEASE_DIR names a release that
# has one (the test command's), else one built here.
package_folder() {
    local arch=$1
    if [ -n "${XYLOQ_RELEASE_DIR:-}" ] &&
        compgen -G "$XYLOQ_RELEASE_DIR/xyloq-probe_*_$arch.changes" >/dev/null; then
        echo "$XYLOQ_RELEASE_DIR"
    else
        "$project_root/tools/package-cross.sh" "$arch" "$project_root/build/$arch/package" \
            >/dev/null && echo "$project_root/build/$arch/package"
    fi
}

# The package and the suite of ARCH.
test_architecture() {
    local arch=$1 packages
    packages=$(package_folder "$arch") &&
        "$project_root/tests/tooling/check_package.sh" "$packages" "$arch" &&
        "$project_root/tests/tooling/check_lintian.sh" "$packages" "$arch" &&
        test_suite "$arch"
}

# The arm64 package and portable build against Monado, in the arm64 root, where every program
# runs through qemu-user.
test_arm64_monado() {
    local reports=build/debian13/monado-reports packages tarball
    [ -d "$project_root/$reports" ] ||
        { echo "no amd64 report against Monado: run tools/test-debian13.sh first" >&2; return 1; }
    packages=$(package_folder arm64) || return 1
    tarball=$("$project_root/tools/package-linux.sh" --arch arm64 "$project_root/build/arm64" |
        tail -n 1) || return 1
    make_debian_root "$arm64_root" trixie --variant=minbase --architectures=arm64 \
        --include="$(IFS=,; echo "${arm64_packages[*]}")" || return 1
    run_in_root --throwaway "$arm64_root" \
        "$source_in_root/tests/tooling/check_portable_without_loader.sh" \
        "$source_in_root/${packages#"$project_root"/}" "$source_in_root/${tarball#"$project_root"/}" \
        --same-reports-as "$source_in_root/$reports"
}

if [ "${1:-}" = --in-cross-root ]; then
    test_in_cross_root "$2"
    exit
fi

[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
suite_only=false
if [ "${1:-}" = --suite ]; then
    suite_only=true
    shift
fi
install_missing_packages mmdebstrap lintian
enable_qemu_user
make_cross_root

selected=("$@")
[ $# -gt 0 ] || selected=("${cross_architectures[@]}" monado)
failed=()
for stage in "${selected[@]}"; do
    echo "== $stage" >&2
    start=$SECONDS
    if [ "$stage" = monado ]; then
        test_arm64_monado || failed+=("$stage")
    elif $suite_only; then
        test_suite "$stage" || failed+=("$stage")
    else
        test_architecture "$stage" || failed+=("$stage")
    fi
    echo "== $stage: $((SECONDS - start)) s" >&2
done
[ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}" >&2; exit 1; }
