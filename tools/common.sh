# Shared by the project's scripts: installs what is missing and builds a CMake preset.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What every build needs; the scripts add what their own work needs.
required_packages=(
    cmake make g++
    libopenxr-dev libopenxr-loader1
)

# What the builds of the zip and the portable tarballs run beside their compilers: CMake and make,
# the loader's code generator (Debian's Python, with Jinja2 and pyparsing), xz for the loader's
# source tarballs, dpkg-dev for the flags, the version and the time; tar and gzip are Essential.
build_packages=(cmake make python3 python3-jinja2 python3-pyparsing xz-utils dpkg-dev)

# Runs the command as root: directly when we are, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# The host's own Debian mirror, which serves trixie too, as the machine's apt configuration names
# it: no other address is tried. XYLOQ_DEBIAN_MIRROR=URL names another (tools/verify-release.sh
# --mirror).
debian_mirror() {
    local codename site
    [ -z "${XYLOQ_DEBIAN_MIRROR:-}" ] || { echo "$XYLOQ_DEBIAN_MIRROR"; return 0; }
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    site=$(apt-get indextargets --format '$(SITE)' "Codename: $codename" 2>/dev/null | head -n 1)
    [ -n "$site" ] || {
        echo "no Debian mirror for $codename in this machine's apt configuration: add one to" \
            "/etc/apt/sources.list or /etc/apt/sources.list.d and run apt-get update" >&2
        return 1
    }
    echo "$site"
}

# Makes a Debian root of SUITE in ROOT from Debian's packages alone (mmdebstrap, with the further
# options given), unless ROOT was made with the same options: it is kept outside the clone for the
# next run on this machine. The clone is mounted at $source_in_root in it.
# Usage: make_debian_root ROOT SUITE MMDEBSTRAP_OPTION...
source_in_root=/xyloq
make_debian_root() {
    local root=$1 suite=$2 stamp mirror
    shift 2
    stamp="$suite $*"
    [ -f "$root/.xyloq-root" ] && [ "$(cat "$root/.xyloq-root")" = "$stamp" ] && return 0
    mirror=$(debian_mirror) || return 1
    echo "Making the $suite root in $root (a few minutes, once per machine)" >&2
    rm -rf "$root" "$root.partial"
    mkdir -p "$(dirname "$root")"
    mmdebstrap --quiet "$@" "$suite" "$root.partial" "$mirror" >&2
    mkdir -p "$root.partial$source_in_root"
    echo "$stamp" >"$root.partial/.xyloq-root"
    mv "$root.partial" "$root"
}

# Lets programs of other architectures run through qemu-user, registered with binfmt_misc; the
# interpreter is opened when it is registered, so that they run so inside a root too.
enable_qemu_user() {
    install_missing_packages qemu-user-static binfmt-support
    mountpoint -q /proc/sys/fs/binfmt_misc ||
        as_root mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    as_root update-binfmts --enable >/dev/null 2>&1 || true
}

# The cross roots: one for each Debian release, holding beside amd64 the other architectures that
# Debian builds the package for, each with its cross toolchain and its own libraries, API layers
# among them, for the cross-built packages and the suite on each (tools/package-cross.sh,
# tools/test-architectures.sh). Debian 12's holds every architecture that it releases; Debian
# 13's holds riscv64, which Debian 12 does not release. The machine's own apt configuration gains
# no foreign architecture.
debian12_cross_architectures=(arm64 armhf i386 s390x armel ppc64el)
debian13_cross_architectures=(riscv64)
cross_architectures=("${debian12_cross_architectures[@]}" "${debian13_cross_architectures[@]}")

# The processor that qemu-user emulates for each architecture (QEMU_CPU): the oldest that Debian
# builds the architecture for, its baseline, as Debian 12's qemu-user (7.2) comes closest to it,
# with what the baseline lacks turned off where qemu can turn it off. Where a model still has more
# than the baseline, what it has is said here, and the files' own check covers it
# (tests/tooling/check_baseline.py reads every binary for the baseline itself).
declare -gA baseline_cpus=(
    # The original x86-64, AMD's first: SSE2 and no SSE3. qemu runs SSE3 instructions on any model.
    [amd64]=Opteron_G1
    # i686, the Pentium Pro, which qemu lacks: the Pentium II less MMX. qemu runs MMX on any model.
    [i386]=pentium2,-mmx
    # ARMv8.0-A; with CRC32 and the cryptographic extensions, optional in ARMv8.0, which every
    # ARMv8.0 model of qemu has and none can leave out.
    [arm64]=cortex-a53
    # ARMv7-A without NEON; with VFPv3's 32 double registers, where the baseline has 16 (VFPv3-D16),
    # which qemu 7.2 cannot leave out.
    [armhf]=cortex-a8,neon=off
    # ARMv5TE (with Jazelle, ARMv5TEJ); with a VFP, which a soft-float program does not use.
    [armel]=arm926
    # POWER8, Power ISA 2.07.
    [ppc64el]=power8
    # z196: qemu cannot emulate the model itself (its decimal floating point and cryptographic
    # functions), so its own model, less every facility from zEC12 on: the vector facilities,
    # interlocked-access 2, the instructions of zEC12 and z13, the miscellaneous-instruction
    # extensions 2 and 3.
    [s390x]=qemu,vx=off,vxeh=off,vxeh2=off,vxpd=off,stfle49=off,stfle53=off,minste2=off,minste3=off,iacc2=off
    # RV64GC, exactly.
    [riscv64]=sifive-u54
)
# The disassemblers that the check of the binaries takes for the architectures whose files do not
# say what they were built for; ARM's and RISC-V's say it in their build attributes.
cross_binutils=(binutils-aarch64-linux-gnu binutils-s390x-linux-gnu binutils-powerpc64le-linux-gnu)

# What Debian 12's cross root holds beside that for the release, which tools/release-root.sh builds
# there: the Debian package for amd64 with its tests' dependencies, the Windows zip and the
# portable tarballs (tools/package-windows.sh, tools/package-linux.sh; the aarch64 compiler comes
# with crossbuild-essential-arm64).
release_packages=(libopenxr-dev libgtest-dev librapidcheck-dev openxr-layer-corevalidation
    openxr-layer-apidump g++-mingw-w64-x86-64-posix mingw-w64-common zip unzip python3-jinja2
    python3-pyparsing libx11-dev xz-utils)

# The Debian release whose cross root holds ARCH.
# Usage: cross_suite ARCH
cross_suite() {
    if [[ " ${debian13_cross_architectures[*]} " == *" $1 "* ]]; then
        echo trixie
    else
        echo bookworm
    fi
}

# The cross root that holds ARCH, made on first use.
# Usage: cross_root ARCH
# A root made from another mirror than the machine's (XYLOQ_DEBIAN_MIRROR) is one of its own.
cross_root() {
    local mirror=
    [ -z "${XYLOQ_DEBIAN_MIRROR:-}" ] ||
        mirror=-$(sha256sum <<<"$XYLOQ_DEBIAN_MIRROR" | cut -c1-12)
    if [ "$(cross_suite "$1")" = trixie ]; then
        echo "${XYLOQ_DEBIAN13_CROSS_ROOT:-/var/cache/xyloq-probe/debian13-cross$mirror}"
    else
        echo "${XYLOQ_CROSS_ROOT:-/var/cache/xyloq-probe/debian12-cross$mirror}"
    fi
}

# Makes the cross root that holds ARCH, unless it is made already.
# Usage: make_cross_root ARCH
make_cross_root() {
    # Python, for the records of the cross builds (tools/build_records.py).
    local packages=(debhelper cmake git locales strace python3) suite arch
    local architectures=("${debian12_cross_architectures[@]}")
    suite=$(cross_suite "$1")
    if [ "$suite" = bookworm ]; then
        packages+=("${release_packages[@]}")
    else
        architectures=("${debian13_cross_architectures[@]}")
    fi
    for arch in "${architectures[@]}"; do
        packages+=("crossbuild-essential-$arch" "libopenxr-dev:$arch" "libgtest-dev:$arch"
            "librapidcheck-dev:$arch" "openxr-layer-corevalidation:$arch"
            "openxr-layer-apidump:$arch")
    done
    install_packages mmdebstrap
    make_debian_root "$(cross_root "$1")" "$suite" --variant=buildd \
        --architectures=amd64,"$(IFS=,; echo "${architectures[*]}")" \
        --include="$(IFS=,; echo "${packages[*]}")"
}

# Runs COMMAND as root in ROOT, with a clean environment and the clone at $source_in_root, in
# mount and PID namespaces of its own with a fresh /tmp: when it ends, its mounts, its processes
# (a service it started among them) and its temporary files end with it, whether it passed or not.
# With --throwaway, in an overlay on ROOT whose changes go to memory and vanish too. With --build
# DIR, DIR is the clone's build folder there, so that builds in the root keep out of the clone's.
# Usage: run_in_root [--throwaway] [--build DIR] ROOT COMMAND...
run_in_root() {
    local throwaway= build= status=0
    if [ "$1" = --throwaway ]; then
        throwaway=$(mktemp -d)
        shift
    fi
    if [ "$1" = --build ]; then
        build=$2
        mkdir -p "$project_root/build"
        shift 2
    fi
    unshare --mount --pid --fork --kill-child -- /bin/sh -eu -c '
        system=$1 project=$2 source_in_root=$3 throwaway=$4 build=$5
        shift 5
        if [ -n "$throwaway" ]; then
            mount -t tmpfs tmpfs "$throwaway"
            mkdir "$throwaway/changes" "$throwaway/work" "$throwaway/system"
            mount -t overlay overlay \
                -o "lowerdir=$system,upperdir=$throwaway/changes,workdir=$throwaway/work" \
                "$throwaway/system"
            system=$throwaway/system
        fi
        mount -t proc proc "$system/proc"
        mount -t tmpfs tmpfs "$system/tmp"
        mount -t tmpfs tmpfs "$system/dev/shm"
        mount -t devpts -o newinstance,ptmxmode=0666 devpts "$system/dev/pts"
        mount --bind "$project" "$system$source_in_root"
        [ -z "$build" ] || mount --bind "$build" "$system$source_in_root/build"
        exec chroot "$system" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
    ' sh "$1" "$project_root" "$source_in_root" "$throwaway" "$build" "${@:2}" || status=$?
    [ -z "$throwaway" ] || rmdir "$throwaway"
    return "$status"
}

# The files of the source tree in DIR, NUL-separated: those of a clone that git does not ignore;
# in the unpacked source tarball, which has no git, every file but the build's own folders (those
# that .gitignore names).
# Usage: source_files DIR
source_files() {
    if [ -e "$1/.git" ]; then
        git -C "$1" ls-files -z --cached --others --exclude-standard
    else
        (cd "$1" && find . -type d \( -path './build*' -o -path ./dist \) -prune -o \
            \( -type f -o -type l \) -printf '%P\0')
    fi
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

# Writes the record of how DOWNLOAD, a zip or a tarball built on this machine with the OpenXR
# loader of the build LOADER, was built: DOWNLOAD's name less .zip or .tar.gz, .buildinfo, beside
# it, in Debian's .buildinfo format (tools/build_records.py). ARCHITECTURE is the Debian
# architecture of its programs (win64 for Windows, which Debian has none for); PACKAGE... are
# those its build runs or takes files from, which the record names with all they depend on.
# Needs dpkg-dev.
# Usage: write_build_record DOWNLOAD LOADER ARCHITECTURE PACKAGE...
write_build_record() {
    local download=$1 loader=$2 architecture=$3 record
    shift 3
    record=${download%.zip}
    record=${record%.tar.gz}.buildinfo
    python3 "$project_root/tools/build_records.py" record "$download" \
        --architecture "$architecture" --build-architecture "$(dpkg --print-architecture)" \
        --version "$(release_version)" \
        --date "$(dpkg-parsechangelog -l "$project_root/debian/changelog" -S Date)" \
        --built-using $(awk '{ print $1 "=" $3 }' "$loader/versions") --uses "$@" >"$record"
}

# The glibc floor of ELF files of any architecture: the highest GLIBC_ symbol version they need.
# Usage: glibc_floor FILE...
glibc_floor() {
    readelf --dyn-syms -W "$@" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1
}

# Installs what is missing of what every build needs and of the packages named.
install_missing_packages() {
    install_packages "${required_packages[@]}" "$@"
}

# Installs what is missing of the packages named alone: where nothing is built, as where a release
# is made, all in a Debian root.
install_packages() {
    local missing=()
    for package in "$@"; do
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
