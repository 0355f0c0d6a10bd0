# Shared by the project's scripts: installs what is missing and builds a CMake preset.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What every build needs; the scripts add what their own work needs.
required_packages=(
    cmake make g++
    libopenxr-dev libopenxr-loader1
)

# Runs the command as root: directly when we are, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# The host's own Debian mirror, which serves trixie too.
debian_mirror() {
    local codename site
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    site=$(apt-get indextargets --format '$(SITE)' "Codename: $codename" 2>/dev/null | head -n 1)
    echo "${site:-http://deb.debian.org/debian}"
}

# The release's version, which names every download: debian/changelog's, without an epoch or a
# Debian revision. Needs dpkg-dev.
release_version() {
    local version
    version=$(dpkg-parsechangelog -l "$project_root/debian/changelog" -S Version)
    version=${version#*:}
    echo "${version%-*}"
}

# The release's time, in seconds since the epoch, for what goes into a download: the date of the
# changelog's last entry, as dpkg-buildpackage takes it. Needs dpkg-dev.
release_timestamp() {
    dpkg-parsechangelog -l "$project_root/debian/changelog" -S Timestamp
}

# Puts into FOLDER what a download that carries the OpenXR loader holds beside the programs: the
# probe's licence, the loader's and jsoncpp's from the loader's build LOADER, and README_NAME made
# from the TEMPLATE with the release's and the loader's versions in it. Further arguments are
# sed's, for the README. Needs dpkg-dev.
# Usage: add_loader_download_texts FOLDER LOADER TEMPLATE README_NAME [SED_ARGUMENT...]
add_loader_download_texts() {
    local folder=$1 loader=$2 template=$3 readme=$4 loader_version
    shift 4
    cp "$project_root/LICENSE" "$folder/"
    cp "$loader/licenses/openxr-loader-LICENSE.txt" "$folder/LICENSE-openxr-loader.txt"
    cp "$loader/licenses/jsoncpp-LICENSE.txt" "$folder/LICENSE-jsoncpp.txt"
    loader_version=$(awk '$1 == "openxr-sdk-source" { print $2 }' "$loader/versions")
    sed -e "s/@VERSION@/$(release_version)/" -e "s/@LOADER@/$loader_version/" "$@" \
        "$template" >"$folder/$readme"
}

install_missing_packages() {
    local missing=()
    for package in "${required_packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    as_root apt-get update -qq >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
}

# Builds the preset's targets, or only those named after it. Quiet when it works; the whole log on
# standard error when it does not.
build_preset() {
    local preset=$1 log
    shift
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    log=$(cd "$project_root" && cmake --preset "$preset" 2>&1 &&
        cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}" 2>&1) || {
        echo "$log" >&2
        return 1
    }
}
