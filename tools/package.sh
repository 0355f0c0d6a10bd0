#!/usr/bin/env bash
# Installs what is missing, builds the release probe and its Debian package into OUTPUT_DIR
# (default: the current directory), and prints the package's path on its last line.
#
# Reproducible: two builds of one commit give the same bytes, wherever the clone lies. Times come
# from the last commit (SOURCE_DATE_EPOCH, unless already set), the build path is mapped out of
# the binary, and the archive's members are sorted, owned by root and of fixed modes.
# A packager's CXXFLAGS and LDFLAGS still apply.
# Usage: tools/package.sh [OUTPUT_DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages dpkg-dev binutils git

mkdir -p "${1:-.}"
output_dir=$(cd "${1:-.}" && pwd)
packaging="$project_root/packaging"

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$project_root" log -1 --format=%ct)}
export CXXFLAGS="${CXXFLAGS:-} -ffile-prefix-map=$project_root/="
export LC_ALL=C TZ=UTC
umask 022

version=$(dpkg-parsechangelog -l "$packaging/changelog" -S Version)
grep -q "^project(xyloq_probe VERSION $version " "$project_root/CMakeLists.txt" || {
    echo "packaging/changelog is at $version, CMakeLists.txt is not" >&2
    exit 1
}
architecture=$(dpkg --print-architecture)

rm -rf "$project_root/build/package"
build_preset package

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Laid out as Debian's helpers lay out a package, which dpkg-shlibdeps expects.
source_dir="$scratch/source"
root="$source_dir/debian/xyloq-probe"
DESTDIR="$root" cmake --install "$project_root/build/package" --prefix /usr >/dev/null

# What Debian's packaging helpers do: strip as dh_strip does, compress the manual page and the
# changelog without names or times, ship the copyright file.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/xyloq-probe"
gzip -9n "$root/usr/share/man/man1/xyloq-probe.1"
doc="$root/usr/share/doc/xyloq-probe"
mkdir -p "$doc"
cp "$packaging/copyright" "$doc/copyright"
gzip -9n <"$packaging/changelog" >"$doc/changelog.gz"

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/xyloq-probe"

# dpkg-shlibdeps reads debian/control from the folder it runs in, and finds the package's root by
# its DEBIAN folder.
mkdir -m 0755 "$root/DEBIAN"
printf 'Source: xyloq-probe\n\nPackage: xyloq-probe\nArchitecture: any\n' \
    >"$source_dir/debian/control"
depends=$(cd "$source_dir" && dpkg-shlibdeps -O debian/xyloq-probe/usr/bin/xyloq-probe)
depends=${depends#shlibs:Depends=}
installed_size=$(find "$root/usr" -type f -printf '%s\n' |
    awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')

{
    head -n 1 "$packaging/control"
    echo "Version: $version"
    echo "Architecture: $architecture"
    echo "Installed-Size: $installed_size"
    echo "Depends: $depends"
    tail -n +2 "$packaging/control"
} >"$root/DEBIAN/control"
(cd "$root" && find usr -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

# dpkg-deb clamps every time in the archive to SOURCE_DATE_EPOCH and sorts the members.
package="$output_dir/xyloq-probe_${version}_${architecture}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$package" >/dev/null
echo "$package"
