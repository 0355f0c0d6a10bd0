#!/usr/bin/env bash
# Installs what is missing and builds the Debian packages with dpkg-buildpackage, from a copy of
# the source tree as it stands (uncommitted edits included, nothing that git ignores). Writes the
# source package, the binary package, its debug symbols and the .changes file into OUTPUT_DIR
# (default: the current directory), and prints the binary package's path on its last line.
#
# Reproducible: two builds of one tree give the same bytes, wherever the tree lies, the .buildinfo
# and .changes files too. Times come from debian/changelog (SOURCE_DATE_EPOCH, unless already set)
# and dpkg-buildflags maps the build path out of the binary. DEB_BUILD_OPTIONS (nocheck,
# parallel=N) and a packager's flags apply as dpkg-buildpackage takes them; without parallel=N the
# build runs 4 jobs, on any machine: dpkg-buildpackage would take the machine's processor count,
# which the .buildinfo records, so that machines that differ in it would build other records.
# XYLOQ_BUILD_LOG=FILE keeps dpkg-buildpackage's log in FILE, for blhc.
#   --arch ARCH  cross-builds for Debian's architecture ARCH (arm64, armhf, i386, s390x) with its
#                cross toolchain, as Debian's cross-build checks do (-a ARCH -Pcross,nocheck), on
#                a machine that has ARCH as a foreign architecture (tools/test-architectures.sh)
# Usage: tools/package.sh [--arch ARCH] [OUTPUT_DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

architecture=$(dpkg --print-architecture)
cross=()
if [ "${1:-}" = --arch ]; then
    architecture=$2
    cross=(-a "$architecture" -Pcross,nocheck)
    export DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}"
    shift 2
fi

install_missing_packages dpkg-dev debhelper git
if ! (cd "$project_root" && dpkg-checkbuilddeps "${cross[@]}" 2>/dev/null); then
    echo "Installing the build dependencies of debian/control" >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq "${cross[@]}" \
        "$project_root" >&2
fi

mkdir -p "${1:-.}"
output_dir=$(cd "${1:-.}" && pwd)
version=$(dpkg-parsechangelog -l "$project_root/debian/changelog" -S Version)

# dpkg-buildpackage writes its results beside the tree it builds: build a copy in a scratch folder.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/xyloq-probe-$version"
mkdir "$tree"
source_files "$project_root" | (cd "$project_root" &&
    tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$tree"
# The source package keeps each file's mode: as git records it (644, or 755 for a program),
# whatever the umask of the checkout or of this build.
chmod -R u+rwX,go=u,go-w "$tree"

# The .buildinfo file records the time of the build, which would make each build's .buildinfo, and
# the .changes file that lists its checksum, differ: it takes the changelog's date, as every other
# time in the packages does.
build_date=$(dpkg-parsechangelog -l "$project_root/debian/changelog" -S Date)
stamp_buildinfo="sed -i 's/^Build-Date: .*/Build-Date: $build_date/' \
    ../xyloq-probe_${version}_${architecture}.buildinfo"
# dpkg's record of a cross build names the build machine's own toolchain alone: it gains the cross
# compiler that built the package, with all it depends on.
[ ${#cross[@]} -eq 0 ] || stamp_buildinfo+=" && python3 $project_root/tools/build_records.py \
    extend ../xyloq-probe_${version}_${architecture}.buildinfo \
    --build-architecture $(dpkg --print-architecture) --uses crossbuild-essential-$architecture"
log=${XYLOQ_BUILD_LOG:-$scratch/build.log}
# The .buildinfo file records the locale's variables: the build's own, not the caller's.
unset LANG LANGUAGE $(compgen -v LC_)
jobs=4
for option in ${DEB_BUILD_OPTIONS:-}; do
    [[ $option != parallel=* ]] || jobs=${option#parallel=}
done
(cd "$tree" && LC_ALL=C dpkg-buildpackage -us -uc "${cross[@]}" --jobs="$jobs" \
    --hook-changes="$stamp_buildinfo" >"$log" 2>&1) || {
    cat "$log" >&2
    exit 1
}
# What the .changes file lists, and the .changes file itself.
changes="$scratch/xyloq-probe_${version}_${architecture}.changes"
sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} .* \([^ ]*\)$/\1/p' "$changes" |
    (cd "$scratch" && xargs cp -t "$output_dir" "$changes")
echo "$output_dir/xyloq-probe_${version}_${architecture}.deb"
