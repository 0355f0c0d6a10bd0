#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: a short fuzzing run that keeps
# the fuzz target building; the plain build (with the valgrind runs, the API layer checks, lint,
# the Debian package, and the Windows build with its download, tested under Wine); the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer; then on Debian 13 against OpenXR
# 1.1 and Monado (tools/test-debian13.sh); then cross-built for arm64, armhf, i386, s390x, armel,
# ppc64el and riscv64 and run there, through qemu-user where the kernel does not run them itself
# (i386 both ways where it does), and on arm64 against Monado (tools/test-architectures.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages libgtest-dev librapidcheck-dev valgrind openxr-layer-corevalidation openxr-layer-apidump \
    clang libclang-rt-14-dev clang-format clang-tidy dpkg-dev file man-db strace \
    git lintian devscripts locales debhelper autopkgtest mmdebstrap \
    g++-mingw-w64-x86-64-posix python3-jinja2 zip unzip wine wine64 reuse \
    g++-aarch64-linux-gnu piuparts blhc reprotest disorderfs faketime sudo diffoscope-minimal \
    gpg gpgv python3-debian \
    "${cross_binutils[@]}"
# The portable download for 64-bit ARM is checked through qemu-user.
enable_qemu_user

tools=$(dirname "${BASH_SOURCE[0]}")
# Runs one stage of the suite and says how long it took.
stage() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "== $name: $((SECONDS - start)) s" >&2
}

stage fuzz "$tools/fuzz.sh" 10
stage "plain build" build_preset default
stage "plain suite" ctest --preset default -j "$(nproc)"
stage "sanitizer build" build_preset sanitize
stage "sanitizer suite" ctest --preset sanitize -j "$(nproc)"
stage "Debian 13" "$tools/test-debian13.sh"
# The arm64 and armhf packages are the release's, which the plain suite wrote.
stage "other architectures" env XYLOQ_RELEASE_DIR="$project_root/build/default/release" \
    "$tools/test-architectures.sh"
