#!/usr/bin/env bash
# reprotest on the Debian source package of the committed tree at PROJECT_ROOT: two builds, the
# second under every variation that works on this machine (build path, time, time zone, locale,
# umask, environment, file ordering through disorderfs, the kernel's reported version and the
# rest); the packages must be the same bytes, and diffoscope says where they differ when they do.
# Debian 12's reprotest drives `sudo -h localhost` for its user_group and domain_host variations,
# which Debian 12's sudo refuses: those two are left out.
# Usage: check_reprotest.sh PROJECT_ROOT
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/xyloq-probe"
git -C "$1" archive --format=tar HEAD | tar -xf - -C "$work/xyloq-probe"
cd "$work/xyloq-probe"
# Its file ordering runs on disorderfs, which needs FUSE: some kernels build it as a module that
# nothing has loaded yet.
[ -e /dev/fuse ] || modprobe fuse || true
DEB_BUILD_OPTIONS=nocheck reprotest --vary=+all,-domain_host,-user_group \
    --store-dir="$work/results" . '../*.deb' >"$work/reprotest.log" 2>&1 || {
    tail -n 60 "$work/reprotest.log" >&2
    exit 1
}
grep -m 1 -e '^No differences' "$work/reprotest.log"
