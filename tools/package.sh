#!/usr/bin/env bash
# Installs what is missing and builds the Debian packages with dpkg-buildpackage, from a copy of
# the source tree as it stands (uncommitted edits included, nothing that git ignores). Writes the
# source package, the binary package, its debug symbols and the .changes file into OUTPUT_DIR
# (default: the current directory), and prints the binary package's path on its last line.
#
# Reproducible: two builds of one tree give the same bytes, wherever the tree lies, the .buildinfo
# and .changes files too. Times come from debian/changelog (SOURCE_DATE_EPOCH, unless already set)
# and dpkg-buildflags maps the build path out of the binary. DEB_BUILD_OPTIONS (nocheck,
# parallel=N) and a packager's flags apply as dpkg-buildpackage takes them.
# Usage: tools/package.sh [OUTPUT_DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages dpkg-dev debhelper git
if ! (cd "$project_root" && dpkg-checkbuilddeps 2>/dev/null); then
    echo "Installing the build dependencies of debian/control" >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq "$project_root" >&2
fi

mkdir -p "${1:-.}"
output_dir=$(cd "${1:-.}" && pwd)
version=$(dpkg-parsechangelog -l "$project_root/debian/changelog" -S Version)
architecture=$(dpkg --print-architecture)

# dpkg-buildpackage writes its results beside the tree it builds: build a copy in a scratch folder.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/xyloq-probe-$version"
mkdir "$tree"
(cd "$project_root" && git ls-files -z --cached --others --exclude-standard |
    tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$tree"

# The .buildinfo file records the time of the build, which would make each build's .buildinfo, and
# the .changes file that lists its checksum, differ: it takes the changelog's date, as every other
# time in the packages does.
build_date=$(dpkg-parsechangelog -l "$project_root/debian/changelog" -S Date)
stamp_buildinfo="sed -i 's/^Build-Date: .*/Build-Date: $build_date/' \
    ../xyloq-probe_${version}_${architecture}.buildinfo"
(cd "$tree" && LC_ALL=C dpkg-buildpackage -us -uc --hook-changes="$stamp_buildinfo" \
    >"$scratch/build.log" 2>&1) || {
    cat "$scratch/build.log" >&2
    exit 1
}
# What the .changes file lists, and the .changes file itself.
changes="$scratch/xyloq-probe_${version}_${architecture}.changes"
sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} .* \([^ ]*\)$/\1/p' "$changes" |
    (cd "$scratch" && xargs cp -t "$output_dir" "$changes")
echo "$output_dir/xyloq-probe_${version}_${architecture}.deb"
