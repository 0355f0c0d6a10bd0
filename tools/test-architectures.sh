#!/usr/bin/env bash
# Builds and tests the probe for the other architectures that Debian releases it for: arm64,
# armhf, i386, big-endian s390x, armel (ARMv5, soft-float), ppc64el and riscv64. For each, as
# Debian's own cross-build checks do:
#   - the Debian package, cross-built (tools/package-cross.sh): its dependencies and files, and
#     lintian on its .changes, no error and no warning;
#   - the plain suite, cross-built in the same cross root against that architecture's Debian
#     loader, and run there: the scenario table, the fault sweep, the API layer tests and the rest
#     that does not check packaging; what does not apply is skipped by name, with its reason
#     (tests/e2e/not_applicable.h).
# Every program of an architecture runs as the kernel runs it where it does (i386 beside amd64,
# on most kernels), else through qemu-user (binfmt_misc): which, is decided by running one. Where
# i386 runs natively, its suite runs a second time through qemu-user, as on a kernel that refuses
# i386 programs, so that both ways are seen in every run.
# Then, as "monado", on arm64 against Monado's simulated headset, in a Debian 13 arm64 root: the
# arm64 package installed there, and the portable arm64 build in a throwaway copy of that root
# without the loader package, give in both modes the report that the amd64 package gives against
# Monado, byte for byte (tools/test-debian13.sh keeps it, so it runs first).
#
# The roots are made from Debian's packages alone (mmdebstrap) and kept outside the clone for the
# next run on this machine (XYLOQ_CROSS_ROOT, default /var/cache/xyloq-probe/debian12-cross, for
# the architectures of Debian 12; XYLOQ_DEBIAN13_CROSS_ROOT, default
# /var/cache/xyloq-probe/debian13-cross, for riscv64, which Debian 12 does not release;
# XYLOQ_ARM64_ROOT, default /var/cache/xyloq-probe/debian13-arm64); each is made anew when its
# package list changes. Every run takes place in a throwaway copy of its root, in mount and PID
# namespaces of its own. Exits non-zero when anything fails.
#   --suite        the suite alone, without the package (tools/mutants.sh, on a copy that is no
#                  clone), run once, natively where the kernel can
#   --through-qemu every architecture's programs through qemu-user, i386's too, whatever the
#                  kernel runs itself
# XYLOQ_RELEASE_DIR: a release folder of this tree (the test command gives the one that its plain
# suite wrote), whose packages are tested in place of packages built again. XYLOQ_SUITE_TESTS: a
# ctest regular expression that chooses the tests of the suite (tools/mutants.sh).
# Usage: tools/test-architectures.sh [--suite] [--through-qemu] [ARCH...|monado]
#        (default: arm64 armhf i386 s390x armel ppc64el riscv64 monado)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

arm64_root=${XYLOQ_ARM64_ROOT:-/var/cache/xyloq-probe/debian13-arm64}
arm64_packages=(libopenxr-loader1 libopenxr1-monado monado-service mesa-vulkan-drivers)

# Inside a throwaway copy of the cross root: the suite of ARCH, built and run in build/ARCH; with
# the folder of ARCH's package, also the package's own executable, which must give the report
# that the suite's build gives against the simulated runtime.
# Usage: test_in_cross_root ARCH [PACKAGE_FOLDER]
test_in_cross_root() {
    local arch=$1 packages=${2:-} build other
    build=$project_root/build/$arch
    # Only this architecture's API layers: the loader takes the first manifest of a layer's name
    # that it reads, whatever the architecture of its library. The build machine's own are there
    # too, for the release's amd64 package.
    for other in $(dpkg --print-architecture) $(dpkg --print-foreign-architectures); do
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
    ctest --test-dir "$build" -j "$(nproc)" --output-on-failure \
        ${XYLOQ_SUITE_TESTS:+-R "$XYLOQ_SUITE_TESTS"} || return 1
    [ -z "$packages" ] || same_report_as_suite_build "$build" "$packages"/xyloq-probe_*_"$arch".deb
}

# The package's executable, unpacked, against the simulated runtime of the suite's BUILD with the
# demonstration's scenario: the same report and status as the probe that the suite tested.
# Usage: same_report_as_suite_build BUILD DEB
same_report_as_suite_build() {
    local build=$1 unpacked expected=0 status=0
    unpacked=$(mktemp -d)
    dpkg-deb -x "$2" "$unpacked"
    export XR_RUNTIME_JSON=$build/sim_runtime/sim_runtime.json
    export SIM_RUNTIME_SCENARIO=$project_root/tests/sim_runtime/demo.scenario
    "$build/xyloq-probe" >"$unpacked/expected" 2>&1 || expected=$?
    "$unpacked/usr/bin/xyloq-probe" >"$unpacked/report" 2>&1 || status=$?
    if [ "$status" = "$expected" ] && cmp -s "$unpacked/expected" "$unpacked/report"; then
        echo "$(basename "$2"): the suite's report, status $status"
    else
        echo "FAIL: $(basename "$2"): status $status (the suite's build: $expected):" >&2
        cat "$unpacked/report" >&2
        return 1
    fi
}

# The CPU by which qemu-user knows ARCH.
qemu_cpu() {
    case $1 in
    arm64) echo aarch64 ;;
    armhf | armel) echo arm ;;
    ppc64el) echo ppc64le ;;
    *) echo "$1" ;;
    esac
}

# Whether a program of ARCH runs in ROOT, as the suite's programs run there: ARCH's C library, a
# program too, on ARCH's baseline processor where it runs through qemu-user. With QEMU_STRACE
# set, qemu-user alone prints the calls that it makes. Further arguments are the program's own
# variables, which the root's env sets for it alone.
# Usage: [QEMU_STRACE=1] runs_in_root ROOT ARCH [NAME=VALUE...]
runs_in_root() {
    local multiarch
    multiarch=$(dpkg-architecture -a "$2" -q DEB_HOST_MULTIARCH 2>/dev/null)
    QEMU_CPU=${baseline_cpus[$2]} chroot "$1" /usr/bin/env "${@:3}" "/lib/$multiarch/libc.so.6"
}

# What a program of ARCH in ROOT is told of its processor, as its dynamic linker prints it: its
# platform and capabilities, from the kernel or from qemu-user.
processor_of() {
    runs_in_root "$1" "$2" LD_SHOW_AUXV=1 2>/dev/null |
        sed -n 's/^AT_\(PLATFORM\|HWCAP2\?\):[[:space:]]*\(.*\)/\1 \2/p' | paste -sd';' |
        sed 's/;/; /g'
}

# Whether ARCH's programs run in ROOT through qemu-user.
runs_through_qemu() {
    local calls
    calls=$(QEMU_STRACE=1 runs_in_root "$1" "$2" 2>&1 >/dev/null) || return 1
    [[ $calls == *'exit_group('* ]]
}

# binfmt_misc's pattern for i386 programs and shared objects, for which Debian's qemu-user-static
# registers no handler on amd64; the other architectures' are those it registers.
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
binfmt=/proc/sys/fs/binfmt_misc
stage_handlers=()

# Registers a qemu-user handler of the run's own for ARCH, ahead of any other (binfmt_misc tries
# the newest first, and before the kernel's own formats), its interpreter opened now (F) so that
# it serves inside the roots; removed when the run ends.
register_stage_handler() {
    local cpu magic mask name
    cpu=$(qemu_cpu "$1")
    name=xyloq-$cpu-$$
    if [ "$1" = i386 ]; then
        magic=$i386_magic mask=$i386_mask
    else
        magic=$(awk '$1 == "magic" { print $2 }' "/usr/share/binfmts/qemu-$cpu")
        mask=$(awk '$1 == "mask" { print $2 }' "/usr/share/binfmts/qemu-$cpu")
    fi
    [ -e "$binfmt/$name" ] && return 0
    echo ":$name:M::$magic:$mask:/usr/bin/qemu-$cpu-static:F" >"$binfmt/register"
    stage_handlers+=("$name")
}

remove_stage_handlers() {
    local name
    for name in "${stage_handlers[@]}"; do
        [ ! -e "$binfmt/$name" ] || echo -1 >"$binfmt/$name"
    done
    stage_handlers=()
}
trap remove_stage_handlers EXIT

# Makes ARCH's programs run in ROOT, decided by running one: as they already do (natively, or
# through a handler that serves there), else through a handler of the run's own; with THROUGH_QEMU
# true, through qemu-user in any case. Says which.
# Usage: run_programs_of ROOT ARCH THROUGH_QEMU
run_programs_of() {
    local root=$1 arch=$2
    if $3 && ! runs_through_qemu "$root" "$arch"; then
        register_stage_handler "$arch"
    elif ! runs_in_root "$root" "$arch" >/dev/null 2>&1; then
        echo "$arch: its programs do not run here: through a qemu-user handler of this run's" >&2
        register_stage_handler "$arch"
    fi
    if runs_through_qemu "$root" "$arch"; then
        echo "$arch: its programs run through qemu-user, on ${baseline_cpus[$arch]}" \
            "($(processor_of "$root" "$arch"))" >&2
    elif runs_in_root "$root" "$arch" >/dev/null 2>&1; then
        echo "$arch: its programs run natively, on this machine's processor" \
            "($(processor_of "$root" "$arch"))" >&2
    else
        echo "$arch: its programs run neither natively nor through qemu-user here" >&2
        return 1
    fi
}

# The suite of ARCH, in a throwaway copy of its cross root, through qemu-user on ARCH's baseline
# processor where it runs so; with THROUGH_QEMU true (default: as --through-qemu says), through
# qemu-user in any case; with the folder of ARCH's package, its executable too.
# Usage: test_suite ARCH [THROUGH_QEMU [PACKAGE_FOLDER]]
test_suite() {
    local root packages=()
    root=$(cross_root "$1")
    [ -z "${3:-}" ] || packages=("$source_in_root/${3#"$project_root"/}")
    run_programs_of "$root" "$1" "${2:-$through_qemu}" &&
        run_in_root --throwaway "$root" QEMU_CPU="${baseline_cpus[$1]}" \
            XYLOQ_SUITE_TESTS="${XYLOQ_SUITE_TESTS:-}" \
            "$source_in_root/tools/test-architectures.sh" --in-cross-root "$1" "${packages[@]}"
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

# The package and the suite of ARCH: the package's files, lint, its binaries read for ARCH's
# baseline, the suite and the package's executable run; where i386 runs natively, the suite and
# the executable again through qemu-user, on i386's baseline processor.
test_architecture() {
    local arch=$1 packages
    packages=$(package_folder "$arch") &&
        "$project_root/tests/tooling/check_package.sh" "$packages" "$arch" &&
        "$project_root/tests/tooling/check_lintian.sh" "$packages" "$arch" &&
        python3 "$project_root/tests/tooling/check_baseline.py" \
            "$packages"/xyloq-probe_*_"$arch".deb &&
        test_suite "$arch" "$through_qemu" "$packages" || return 1
    if [ "$arch" = i386 ] && ! $through_qemu && ! runs_through_qemu "$(cross_root i386)" i386; then
        echo "i386: the suite again, through qemu-user, as where the kernel refuses i386 programs" >&2
        test_suite i386 true "$packages"
    fi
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
    run_programs_of "$arm64_root" arm64 "$through_qemu" || return 1
    run_in_root --throwaway "$arm64_root" QEMU_CPU="${baseline_cpus[arm64]}" \
        "$source_in_root/tests/tooling/check_portable_without_loader.sh" \
        "$source_in_root/${packages#"$project_root"/}" "$source_in_root/${tarball#"$project_root"/}" \
        --same-reports-as "$source_in_root/$reports"
}

if [ "${1:-}" = --in-cross-root ]; then
    test_in_cross_root "$2" "${3:-}"
    exit
fi

[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
suite_only=false through_qemu=false
while [ $# -gt 0 ]; do
    case $1 in
    --suite) suite_only=true ;;
    --through-qemu) through_qemu=true ;;
    *) break ;;
    esac
    shift
done
install_missing_packages mmdebstrap lintian dpkg-dev python3 "${cross_binutils[@]}"
enable_qemu_user

selected=("$@")
[ $# -gt 0 ] || selected=("${cross_architectures[@]}" monado)
for stage in "${selected[@]}"; do
    [ "$stage" = monado ] || make_cross_root "$stage"
done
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
    remove_stage_handlers
    echo "== $stage: $((SECONDS - start)) s" >&2
done
[ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}" >&2; exit 1; }
