#!/usr/bin/env bash
# The release in RELEASE_DIR is rebuilt by anyone to the same bytes: tools/verify-release.sh, run
# in the release's own source tarball, unpacked, rebuilds every download and compares each with
# the release's SHA256SUMS, in surroundings that differ from the release's build in everything that
# can be varied here:
#   - the path: another length and depth, and on the other side of /usr in sort order (the
#     linker sorts some of the Windows executable's sections by the paths of its inputs);
#   - the order in which a folder is listed: the tree lies on disorderfs, which shuffles it;
#   - the user: an unprivileged one (xyloq-rebuild, made when missing), who may run
#     tools/release-root.sh through sudo, which builds every download in the Debian 12 root as
#     that user;
#   - the umask (0002), the time zone (UTC+14) and the locale (fr_FR.UTF-8), which the scripts
#     outside the root take and whose files the root sees;
#   - the clock: a year and a month ahead (faketime), outside the Debian 12 root;
#   - the number of processors: half of those this process may run on, as reprotest's num_cpus
#     varies it (taskset, which the builds in the root inherit), and as the system counts them
#     online (getconf _NPROCESSORS_ONLN, which dpkg-buildpackage asks) outside the root.
# diffoscope shows the bytes of each difference. The signature is checked first, with the public
# key in KEY_FILE, as the user checks it. Needs root.
# Usage: check_reproducible.sh RELEASE_DIR KEY_FILE
set -euo pipefail
release=$(cd "$1" && pwd)
user=xyloq-rebuild
# The source tarball: xyloq-probe-<version>.tar.gz, where the version holds no dash.
tarball=$(sed -n 's/^[0-9a-f]* [ *]\(xyloq-probe-[0-9][^-]*\.tar\.gz\)$/\1/p' "$release/SHA256SUMS")
tree=$(basename "$tarball" .tar.gz)

scratch_base=/tmp
[[ ! $release < /usr ]] || scratch_base=/var/tmp
scratch=$(mktemp -d -p "$scratch_base")
# One file per run: two runs side by side keep their own.
sudoers=/etc/sudoers.d/$user-$$
tree_path=$scratch/rebuilt/from/the/source/tarball/at/a/longer/and/deeper/path
cleanup() {
    ! mountpoint -q "$tree_path" || umount "$tree_path"
    rm -rf "$scratch" "$sudoers"
}
trap cleanup EXIT

id -u "$user" >/dev/null 2>&1 ||
    useradd --system --user-group --no-create-home --home-dir /nonexistent "$user"
mkdir -p "$scratch/unpacked" "$tree_path" "$scratch/home"
chmod 755 "$scratch"
# The release as the user may read it, wherever the folder lies.
cp -r "$release" "$scratch/release"
cp "$2" "$scratch/release-key.asc"
tar -xzf "$release/$tarball" -C "$scratch/unpacked"
chown -R "$user:" "$scratch/unpacked" "$scratch/home" "$scratch/release"
# disorderfs needs FUSE, which some kernels build as a module that nothing has loaded yet.
[ -e /dev/fuse ] || modprobe fuse || true
disorderfs --quiet --shuffle-dirents=yes --multi-user=yes "$scratch/unpacked" "$tree_path"
echo "$user ALL=(root) NOPASSWD: $tree_path/$tree/tools/release-root.sh" >"$sudoers"
chmod 440 "$sudoers"

# The first half of the processors that this process may run on.
cpus=$(python3 -c 'import os
cpus = sorted(os.sched_getaffinity(0))
print(*cpus[:(len(cpus) + 1) // 2], sep=",")')
[ "$(nproc)" -gt 1 ] || echo "one processor here: the rebuild cannot be given fewer" >&2
# In a mount namespace of its own, in which the system's list of online processors says so too.
echo "$cpus" >"$scratch/online"
unshare --mount -- sh -c 'mount --bind "$1" /sys/devices/system/cpu/online && shift && exec "$@"' \
    sh "$scratch/online" taskset -c "$cpus" runuser -u "$user" -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$scratch/home" \
    TZ=Pacific/Kiritimati LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 \
    sh -c 'umask 0002 && cd "$1" &&
        exec faketime -m -f +397d tools/verify-release.sh --key "$3" "$2"' \
    sh "$tree_path/$tree" "$scratch/release" "$scratch/release-key.asc"
