#!/usr/bin/env bash
# Builds a release in the Debian 12 root, for tools/release.sh: tools/build-release.sh runs in a
# throwaway copy of the root (the cross root of tools/package-cross.sh, which holds amd64, arm64
# and armhf with what the release's builds need, made once per machine from Debian's packages)
# and writes into BUILD_DIR/release, BUILD_DIR being the root's build folder in place of the
# clone's own, kept for the next run (the OpenXR loaders are built once there). The source tarball,
# when given, is BUILD_DIR/source.tar.gz. Needs root: another user's call comes back through sudo,
# and the build then runs in the root as that user. sudo passes no variable on: the build's
# DEB_BUILD_OPTIONS, XYLOQ_LOADER_SOURCES and XYLOQ_DEBIAN_MIRROR (which makes a root of its own
# from that mirror) come as arguments, each possibly empty.
#   --root-only  makes the root alone, unless it is made already, and prints its path
# Usage: tools/release-root.sh BUILD_DIR BUILD_OPTIONS LOADER_SOURCES MIRROR
#        tools/release-root.sh --root-only MIRROR
set -euo pipefail
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@" --as "$(id -u):$(id -g)"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "${1:-}" = --root-only ]; then
    [ -z "${2:-}" ] || export XYLOQ_DEBIAN_MIRROR=$2
    make_cross_root arm64
    cross_root arm64
    exit 0
fi
[ $# -ge 4 ] || {
    echo "usage: tools/release-root.sh BUILD_DIR OPTIONS SOURCES MIRROR" >&2
    exit 2
}
build_dir=$(cd "$1" && pwd)
as_caller=()
[ "${5:-}" != --as ] ||
    as_caller=(setpriv --reuid="${6%:*}" --regid="${6#*:}" --clear-groups env HOME=/tmp)
[ -z "$4" ] || export XYLOQ_DEBIAN_MIRROR=$4
make_cross_root arm64
source_option=()
[ ! -f "$build_dir/source.tar.gz" ] ||
    source_option=(--source "$source_in_root/build/source.tar.gz")
# The loaders' sources come from the mirror that the root was made from.
run_in_root --throwaway --build "$build_dir" "$(cross_root arm64)" "${as_caller[@]}" \
    env DEB_BUILD_OPTIONS="$2" XYLOQ_LOADER_SOURCES="$3" XYLOQ_DEBIAN_MIRROR="$(debian_mirror)" \
    "$source_in_root/tools/build-release.sh" "${source_option[@]}" "$source_in_root/build/release"
