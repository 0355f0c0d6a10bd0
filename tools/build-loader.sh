#!/usr/bin/env bash
# Builds the Khronos OpenXR loader that the probe's downloads carry beside the executable, from
# Debian's source package of it: the 1.1 release of Debian 13 (trixie), with the jsoncpp of Debian
# 13 in the place of the copy that Debian's tarball leaves out. apt fetches both original tarballs
# and checks each against the signed Sources index. One recipe serves every target:
#   windows  openxr_loader.dll for 64-bit Windows, with MinGW-w64, into build/windows-loader
#   linux    libopenxr_loader.so.1 for Linux on x86_64, into build/linux-loader
#   linux-arm64  the same for Linux on 64-bit ARM, cross-compiled, into build/linux-arm64-loader
# libstdc++ and libgcc are linked into the loader, so that it needs nothing of the system but its
# C library (and, on Windows, the system's DLLs). Nothing of it is committed. install/ in the
# folder is the prefix that the `windows` and `portable` presets find; install/versions names
# each component, its upstream version and the Debian source package and version it came from.
# It is built once per clone: a stamp records what was built, and a later run with the same recipe
# does nothing. Prints the prefix.
#
# XYLOQ_LOADER_SOURCES="openxr-sdk-source=VERSION libjsoncpp=VERSION" takes those versions of the
# source packages (those that a release records, for its rebuild), where the mirror has them;
# without it, the versions that $release serves now.
#   --layers  (windows) also the Khronos core validation and api_dump layers, from the same
#             source, into install/api_layers/ (each DLL beside its manifest), for the tests
#             under Wine; a few minutes more, so a release's own build leaves them out
# Usage: tools/build-loader.sh windows|linux|linux-arm64 [--layers]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

target=${1:-}
layers=OFF
[ "${2:-}" != --layers ] || layers=ON
release=trixie
loader_package=openxr-sdk-source
jsoncpp_package=libjsoncpp
toolchain=
dll_name=$project_root/cmake/openxr-loader-dll-name.cmake
work=$project_root/build/$target-loader
prefix=$work/install

# Stripped, with the build's paths mapped away and no time stamp, two builds give the same bytes.
case $target in
windows)
    packages=(g++-mingw-w64-x86-64-posix)
    toolchain=$project_root/cmake/mingw-w64-x86_64.cmake
    # Linked statically, the DLL needs only system DLLs.
    target_options=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PROJECT_INCLUDE="$dll_name")
    compile_flags="-ffile-prefix-map=$work=."
    link_flags="-static -s -Wl,--no-insert-timestamp"
    ;;
linux | linux-arm64)
    # The loader's platform header includes Xlib's, which are the same on every architecture.
    packages=(dpkg-dev libx11-dev)
    cross_options=()
    if [ "$target" = linux-arm64 ]; then
        packages+=(g++-aarch64-linux-gnu)
        toolchain=$project_root/cmake/aarch64-linux-gnu.cmake
        # dpkg-buildflags gives the flags of the architecture built for.
        export DEB_HOST_ARCH=arm64
        # The SDK's configuration asks for X11 as a whole; the loader takes Xlib's types alone,
        # from the build machine's headers, and links nothing of X11.
        cross_options=(-DX11_X11_INCLUDE_PATH=/usr/include -DX11_X11_LIB=X11)
    fi
    # Hardened as Debian hardens its packages, and with the build folder mapped to "." as
    # dpkg-buildflags maps it when it runs there. CMake does not read CPPFLAGS: they go with the
    # compiler's flags, as debhelper passes them.
    flags() { (cd "$work" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
    # The loader looks for runtimes and layers in /etc, whatever the prefix of this build. The
    # SDK's OpenGL helper, for its samples, is not wanted.
    target_options=(-DCMAKE_INSTALL_SYSCONFDIR=/etc -DCMAKE_INSTALL_LIBDIR=lib
        -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON -DCMAKE_DISABLE_FIND_PACKAGE_Vulkan=ON
        ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} "${cross_options[@]}")
    # libstdc++ and libgcc inside, and their symbols kept inside: the loader exports the OpenXR
    # API alone, and an application's own libstdc++ never meets this one.
    link_flags="-static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL -s"
    ;;
*)
    echo "usage: tools/build-loader.sh windows|linux|linux-arm64 [--layers]" >&2
    exit 2
    ;;
esac
# Each source package as apt takes it: PACKAGE/RELEASE, or PACKAGE=VERSION where one is given.
sources=()
for package in "$loader_package" "$jsoncpp_package"; do
    wanted=$package/$release
    for given in ${XYLOQ_LOADER_SOURCES:-}; do
        [ "${given%%=*}" != "$package" ] || wanted=$given
    done
    sources+=("$wanted")
done
# What was built is what this script, the toolchain file and the name file say, for this target,
# from these sources.
recipe=$( (cat "${BASH_SOURCE[0]}" ${toolchain:+"$toolchain"} "$dll_name" &&
    echo "$target ${sources[*]}") |
    sha256sum | cut -d' ' -f1)

# A build with the layers serves a run without them too.
built=$(cat "$prefix/.xyloq-recipe" 2>/dev/null || true)
if [ "$built" = "$recipe layers=ON" ] || [ "$built" = "$recipe layers=$layers" ]; then
    echo "$prefix"
    exit 0
fi

install_missing_packages "${packages[@]}" python3 python3-jinja2 python3-pyparsing xz-utils
echo "Building the OpenXR loader for $target from Debian's $loader_package (a minute or two)" >&2
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/download"
if [ "$target" != windows ]; then
    compile_flags="$(flags CXXFLAGS) $(flags CPPFLAGS)"
    link_flags="$(flags LDFLAGS) $link_flags"
fi

# A private apt configuration that knows only the source indexes of $release: the machine's own
# apt configuration stays as it is.
mirror=$(debian_mirror)
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $release main" \
    >"$work/apt/sources.list"
apt_options=(
    -o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
    -o APT::Sandbox::User=root
)
apt-get "${apt_options[@]}" -qq update >&2
(cd "$work/download" && apt-get "${apt_options[@]}" -qq source --download-only --tar-only \
    "${sources[@]}" >&2) || {
    echo "$mirror has no ${sources[*]}; another mirror, such as a snapshot archive of" \
        "Debian, may have them (tools/verify-release.sh --mirror URL)" >&2
    exit 1
}
# The source packages' full versions (1.1.47~ds-2), from the names of their .dsc files.
apt-get "${apt_options[@]}" -qq source --print-uris "${sources[@]}" |
    sed -n "s/^'[^']*' \([^_]*\)_\([^ ]*\)\.dsc .*/\1 \2/p" >"$work/debian-versions"

source_dir=$work/source
mkdir -p "$source_dir/src/external/jsoncpp"
tar -xf "$work/download/${loader_package}"_*.orig.tar.* -C "$source_dir" --strip-components=1
tar -xf "$work/download/${jsoncpp_package}"_*.orig.tar.* -C "$source_dir/src/external/jsoncpp" \
    --strip-components=1

build_log=$work/build.log
{
    cmake -S "$source_dir" -B "$work/build" "${target_options[@]}" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_SHARED_LINKER_FLAGS="$link_flags" -DCMAKE_MODULE_LINKER_FLAGS="$link_flags" \
        -DCMAKE_C_FLAGS="$compile_flags" -DCMAKE_CXX_FLAGS="$compile_flags" \
        -DDYNAMIC_LOADER=ON -DBUILD_WITH_SYSTEM_JSONCPP=OFF -DBUILD_TESTS=OFF \
        -DBUILD_API_LAYERS=$layers -DBUILD_CONFORMANCE_TESTS=OFF \
        -DPython3_EXECUTABLE=/usr/bin/python3 &&
        cmake --build "$work/build" -j "$(nproc)" &&
        cmake --install "$work/build" &&
        { [ $layers = OFF ] || { mkdir -p "$prefix/api_layers" &&
            cp "$work/build/src/api_layers/"*.dll "$work/build/src/api_layers/"*.json \
                "$prefix/api_layers/"; }; }
} >"$build_log" 2>&1 || {
    cat "$build_log" >&2
    exit 1
}
# The licences that travel with the loader.
mkdir -p "$prefix/licenses"
cp "$source_dir/LICENSE" "$prefix/licenses/openxr-loader-LICENSE.txt"
cp "$source_dir/src/external/jsoncpp/LICENSE" "$prefix/licenses/jsoncpp-LICENSE.txt"
# For each component: the source package, the upstream version from its tarball's name
# (openxr-sdk-source_1.1.47~ds.orig.tar.xz) and the Debian version.
for package in "$loader_package" "$jsoncpp_package"; do
    tarball=$(basename "$work/download/${package}"_*.orig.tar.*)
    version=${tarball#"${package}_"}
    version=${version%%.orig.tar.*}
    debian_version=$(sed -n "s/^$package //p" "$work/debian-versions")
    [ -n "$debian_version" ] || { echo "no .dsc of $package/$release" >&2; exit 1; }
    echo "$package ${version%%~*} $debian_version"
done >"$prefix/versions"
echo "$recipe layers=$layers" >"$prefix/.xyloq-recipe"
echo "$prefix"
