#!/usr/bin/env bash
# Builds the Khronos OpenXR loader for 64-bit Windows, as openxr_loader.dll, from Debian's source
# package of it: the 1.1 release of Debian 13 (trixie), with the jsoncpp of Debian 13 in the place
# of the copy that Debian's tarball leaves out. apt fetches both original tarballs and checks each
# against the signed Sources index. Nothing of it is committed: it goes to build/windows-loader
# (install/ is the prefix that the `windows` preset finds), once per clone: a stamp records what
# was built, and a later run with the same recipe does nothing. Prints the prefix.
#   --layers  also the Khronos core validation and api_dump layers, from the same source, into
#             install/api_layers/ (each DLL beside its manifest), for the tests under Wine; a few
#             minutes more, so the download's own build leaves them out
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

release=trixie
loader_package=openxr-sdk-source
jsoncpp_package=libjsoncpp
work=$project_root/build/windows-loader
prefix=$work/install
toolchain=$project_root/cmake/mingw-w64-x86_64.cmake
dll_name=$project_root/cmake/openxr-loader-dll-name.cmake
# Linked statically, the DLL needs only system DLLs; stripped, without a time stamp and with the
# build's paths mapped away, two builds give the same bytes.
link_flags="-static -s -Wl,--no-insert-timestamp"
layers=OFF
[ "${1:-}" != --layers ] || layers=ON
# What was built is what this script, the toolchain file and the name file say. A build with the
# layers serves a run without them too.
recipe=$(cat "${BASH_SOURCE[0]}" "$toolchain" "$dll_name" | sha256sum | cut -d' ' -f1)
built=$(cat "$prefix/.xyloq-recipe" 2>/dev/null || true)
if [ "$built" = "$recipe layers=ON" ] || [ "$built" = "$recipe layers=$layers" ]; then
    echo "$prefix"
    exit 0
fi

install_missing_packages g++-mingw-w64-x86-64-posix python3 python3-jinja2 xz-utils
echo "Building the OpenXR loader for Windows from Debian's $loader_package (a minute or two)" >&2
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/download"

# A private apt configuration that knows only the source indexes of $release: the machine's own
# apt configuration stays as it is.
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(debian_mirror)" \
    "$release main" >"$work/apt/sources.list"
apt_options=(
    -o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
    -o APT::Sandbox::User=root
)
apt-get "${apt_options[@]}" -qq update >&2
(cd "$work/download" && apt-get "${apt_options[@]}" -qq source --download-only --tar-only \
    "$loader_package/$release" "$jsoncpp_package/$release" >&2)

source_dir=$work/source
mkdir -p "$source_dir/src/external/jsoncpp"
tar -xf "$work/download/${loader_package}"_*.orig.tar.* -C "$source_dir" --strip-components=1
tar -xf "$work/download/${jsoncpp_package}"_*.orig.tar.* -C "$source_dir/src/external/jsoncpp" \
    --strip-components=1

build_log=$work/build.log
{
    cmake -S "$source_dir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_PROJECT_INCLUDE="$dll_name" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_SHARED_LINKER_FLAGS="$link_flags" -DCMAKE_MODULE_LINKER_FLAGS="$link_flags" \
        -DCMAKE_C_FLAGS="-ffile-prefix-map=$work=." -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$work=." \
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
# The licences that travel with the DLL.
mkdir -p "$prefix/licenses"
cp "$source_dir/LICENSE" "$prefix/licenses/openxr-loader-LICENSE.txt"
cp "$source_dir/src/external/jsoncpp/LICENSE" "$prefix/licenses/jsoncpp-LICENSE.txt"
# The upstream versions, from the tarballs' names (openxr-sdk-source_1.1.47~ds.orig.tar.xz).
for package in "$loader_package" "$jsoncpp_package"; do
    tarball=$(basename "$work/download/${package}"_*.orig.tar.*)
    version=${tarball#"${package}_"}
    version=${version%%.orig.tar.*}
    echo "$package ${version%%~*}"
done >"$prefix/versions"
echo "$recipe layers=$layers" >"$prefix/.xyloq-recipe"
echo "$prefix"
