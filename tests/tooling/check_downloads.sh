#!/usr/bin/env bash
# Each binary download of the release in RELEASE_DIR as its user meets it, against what the docs
# promise: its members, their modes and kinds, the Debian packages' control fields, what the
# READMEs say, the source package's modes and the bill of materials, as tests/tooling/downloads.txt
# writes them down; then what the user does with them: the manual page found by man where the
# README and the package put it, the licences of what is shipped, the debug symbols that fit their
# executable, and the executables run, the amd64 package's and
# the portable ones unpacked as a user unpacks them (aarch64 through qemu-user), against the
# simulated runtime of BUILD_DIR with the report that the plain build gives, and without a
# runtime with the failure line; the amd64 and x86_64 ones again on the original x86-64, and the
# aarch64 one on ARMv8.0-A, the processors that qemu-user emulates for the baselines. With
# WINEPREFIX set (a prefix where the simulated runtime is the active one), the Windows zip's
# executable too, under Wine, against WINDOWS_PROBE's report.
# Usage: check_downloads.sh RELEASE_DIR PROJECT_ROOT BUILD_DIR [WINDOWS_PROBE]
set -euo pipefail
release=$(cd "$1" && pwd)
project=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
windows_probe=${4:-}
data=$project/tests/tooling/downloads.txt
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

source "$project/tools/common.sh"
version=$(release_version)
promised=$scratch/promised
sed -e '/^#/d' -e '/^$/d' -e "s/VERSION/$version/g" "$data" >"$promised"

# The records of KIND, each without its first word, and with DOWNLOAD only those of that download,
# without it too.
# Usage: records KIND [DOWNLOAD]
records() {
    awk -v kind="$1" -v download="${2:-}" '$1 == kind && (download == "" || $2 == download) {
        sub(/^[^ ]+ /, ""); if (download != "") sub(/^[^ ]+ /, ""); print }' "$promised"
}

# A symbolic mode (as tar and zipinfo list it) in octal.
octal() {
    awk -v p="$1" 'BEGIN {
        m = 0; for (i = 2; i <= 10; i++) { m = m * 2 + (substr(p, i, 1) != "-") }
        printf "%04o\n", m }'
}

# The members of DOWNLOAD, one line each: mode, path, then "directory", "symlink TARGET" or "file".
members() {
    local listing
    case $1 in
    *.deb) listing=$(dpkg-deb --fsys-tarfile "$release/$1" | tar -tv) ;;
    *.tar.gz) listing=$(tar -tvzf "$release/$1") ;;
    *.tar.xz) listing=$(tar -tvJf "$release/$1") ;;
    *.zip) listing=$(zipinfo "$release/$1" | sed -n '/^[-dl][-rwxsStT]\{9\} /p' |
        awk '{ printf "%s x 0 x x %s\n", $1, $NF }') ;;
    esac
    while read -r perms _ _ _ _ path _ target; do
        case $perms in
        d*) echo "$(octal "$perms") $path directory" ;;
        l*) echo "$(octal "$perms") $path symlink $target" ;;
        *) echo "$(octal "$perms") $path file" ;;
        esac
    done <<<"$listing"
}

# DOWNLOAD unpacked into its own folder, as its user unpacks it.
unpack() {
    local folder=$scratch/unpacked/$1
    mkdir -p "$folder"
    case $1 in
    *.deb) dpkg -x "$release/$1" "$folder" ;;
    *.tar.gz) tar -xzf "$release/$1" -C "$folder" ;;
    *.zip) unzip -q "$release/$1" -d "$folder" ;;
    esac
    echo "$folder"
}

# Every member matches a promised line of its download, and every promised line a member.
declare -A matched=()
for download in $(awk '$1 == "member" || $1 == "field" || $1 == "says" { print $2 }' "$promised" |
    sort -u); do
    [ -f "$release/$download" ] || { fail "the release lacks $download"; continue; }
    folder=$(unpack "$download")
    while read -r mode path kind target; do
        found=
        while IFS= read -r line; do
            read -r _ _ want_mode want_path want_kind <<<"$line"
            [[ $path == $want_path && $mode == "$want_mode" ]] || continue
            case $kind in
            directory) [ "$want_kind" = directory ] || continue ;;
            symlink) [ "$want_kind" = "symlink $target" ] || continue ;;
            file)
                # shellcheck disable=SC2053
                [[ $want_kind != directory && $want_kind != symlink\ * &&
                    $(file -b "$folder/$path") == $want_kind ]] || continue
                ;;
            esac
            found=yes
            matched[$line]=yes
        done < <(awk -v d="$download" '$1 == "member" && $2 == d' "$promised")
        [ -n "$found" ] || fail "$download holds $path, mode $mode, $kind${target:+ $target}" \
            "($(file -b "$folder/$path" 2>/dev/null | cut -c1-60)), which no promise names"
    done < <(members "$download")
    while read -r name value; do
        actual=$(dpkg-deb -f "$release/$download" "$name")
        [ "$actual" = "$value" ] || fail "$download: $name is '$actual', not '$value'"
    done < <(records field "$download")
    while read -r path text; do
        tr -d '\r' <"$folder/$path" | tr -s '\n ' '  ' | grep -qF -- "$text" ||
            fail "$download: $path does not say '$text'"
    done < <(records says "$download")
done
while IFS= read -r line; do
    [ -n "${matched[$line]:-}" ] || fail "no member answers: $line"
done < <(grep '^member ' "$promised")

unpacked=$scratch/unpacked
# The modes of a source archive: git's.
programs=$(tar -tvzf "$release/xyloq-probe-$version.tar.gz" | awk '$1 ~ /^-..x/ { print $NF }' |
    sed 's|^[^/]*/||')
for download in $(awk '$1 == "modes" && $3 == "git" { print $2 }' "$promised"); do
    while read -r mode path kind _; do
        want=0644
        [ "$kind" != directory ] && ! grep -qxF -- "${path#*/}" <<<"$programs" || want=0755
        [ "$mode" = "$want" ] || fail "$download holds $path with mode $mode, not git's $want"
    done < <(members "$download")
done

# The bill of materials: where the components come from, and every program and library of the
# archives named with the SHA-256 of its bytes.
spdx=$release/xyloq-probe-$version.spdx
while read -r id text; do
    awk -v id="$id" '/^SPDXID: / { current = $2 } /^PackageComment: / && current == id' "$spdx" |
        grep -qF -- "$text" || fail "the bill of materials does not say of $id: '$text'"
done < <(records bom)
for archive in "$unpacked"/*.tar.gz "$unpacked"/*.zip; do
    while read -r file; do
        sum=$(sha256sum <"$archive/$file" | cut -d' ' -f1)
        awk -v file="$file" '/^PackageFileName: / { named = ($2 == file) }
            /^PackageChecksum: SHA256: / && named { print $3 }' "$spdx" | grep -qx "$sum" ||
            fail "the bill of materials does not name $file with its SHA-256 $sum"
    done < <(cd "$archive" && find . -type f -printf '%P\n' | while read -r file; do
        case $(file -b "$file") in ELF* | PE32*) echo "$file" ;; esac
    done)
done
# The manual page: man finds it where the package installs it, and the README's
# "man ./xyloq-probe.1" renders it in the unpacked folder.
for arch in amd64 arm64 armhf; do
    root=$unpacked/xyloq-probe_${version}_$arch.deb
    MANPATH=$root/usr/share/man man -P cat xyloq-probe 2>/dev/null | grep -q '^NAME' ||
        fail "man finds no page xyloq-probe in the $arch package"
    grep -qx 'License: Apache-2.0' "$root/usr/share/doc/xyloq-probe/copyright" ||
        fail "the $arch package's copyright file does not give the Apache License 2.0"
done
for folder in "$unpacked"/*.tar.gz/* "$unpacked"/*.zip/*; do
    name=$(basename "$folder")
    if [[ $name != *-win64 ]]; then
        (cd "$folder" && man -P cat ./xyloq-probe.1 2>/dev/null) | grep -q '^NAME' ||
            fail "man ./xyloq-probe.1 renders nothing in $name"
    fi
    # The licences: the probe's is the tree's, the loader's the Apache License 2.0, jsoncpp's its
    # own (public domain, or MIT where that is not recognised).
    cmp -s "$folder/LICENSE" "$project/LICENSE" || fail "$name/LICENSE is not the probe's licence"
    tr -d '\r' <"$folder/LICENSE-openxr-loader.txt" | grep -q 'Apache License' ||
        fail "$name/LICENSE-openxr-loader.txt is not the Apache License"
    tr -d '\r' <"$folder/LICENSE-jsoncpp.txt" | grep -q 'JsonCpp' &&
        tr -d '\r' <"$folder/LICENSE-jsoncpp.txt" | grep -q 'MIT License' ||
        fail "$name/LICENSE-jsoncpp.txt is not jsoncpp's licence"
done
# The Windows programs carry MinGW-w64's runtime, winpthread's threads among it.
zip_folder=$(echo "$unpacked"/*.zip/*)
grep -q 'winpthreads' "$zip_folder/LICENSE-mingw-w64.txt" ||
    fail "$(basename "$zip_folder")/LICENSE-mingw-w64.txt does not give winpthread's licence"

# The debug symbols fit the package's executable: named by its build ID, which they carry too.
for arch in amd64 arm64 armhf; do
    id=$(readelf -n 2>/dev/null "$unpacked/xyloq-probe_${version}_$arch.deb/usr/bin/xyloq-probe" |
        sed -n 's/^ *Build ID: //p')
    symbols=$unpacked/xyloq-probe-dbgsym_${version}_$arch.deb/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [ -n "$id" ] && [ -f "$symbols" ] &&
        [ "$(readelf -n 2>/dev/null "$symbols" | sed -n 's/^ *Build ID: //p')" = "$id" ] &&
        [ "$(dpkg-deb -f "$release/xyloq-probe-dbgsym_${version}_$arch.deb" Build-Ids)" = "$id" ] ||
        fail "the $arch debug symbols do not fit the package's executable (build ID '$id')"
done

# The executables run: `run` prints the status of a run, whose streams it keeps; the checks that
# follow hold the last run to the plain build's report, or to the failure line without a runtime.
runtime=$build/sim_runtime/sim_runtime.json
scenario=$project/tests/sim_runtime/demo.scenario
run() {
    local status=0
    "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
    echo "$status"
}
expected_status=$(XR_RUNTIME_JSON=$runtime SIM_RUNTIME_SCENARIO=$scenario run "$build/xyloq-probe")
cp "$scratch/out" "$scratch/expected"
same_as_plain_build() {
    local name=$1 status=$2
    [ "$status" = "$expected_status" ] && cmp -s "$scratch/out" "$scratch/expected" &&
        [ -s "$scratch/expected" ] ||
        fail "$name: status $status and another report than the plain build's ($expected_status):" \
            "$(head -c 300 "$scratch/out")"
}
no_runtime() {
    local name=$1 status=$2
    [ "$status" = 1 ] && [ ! -s "$scratch/out" ] &&
        [ "$(tail -n 1 "$scratch/err" | tr -d '\r')" = "Probe failed OpenXR=-51" ] ||
        fail "$name without a runtime: status $status, $(tail -n 1 "$scratch/err")"
}
deb_probe=$unpacked/xyloq-probe_${version}_amd64.deb/usr/bin/xyloq-probe
same_as_plain_build "the amd64 package's probe" \
    "$(XR_RUNTIME_JSON=$runtime SIM_RUNTIME_SCENARIO=$scenario run "$deb_probe")"
portable=$unpacked/xyloq-probe-$version-linux-x86_64.tar.gz/xyloq-probe-$version-linux-x86_64
same_as_plain_build "the portable x86_64 probe" \
    "$(cd "$portable" && XR_RUNTIME_JSON=$runtime SIM_RUNTIME_SCENARIO=$scenario run ./xyloq-probe)"
no_runtime "the portable x86_64 probe" \
    "$(cd "$portable" && XR_RUNTIME_JSON=$scratch/none.json run ./xyloq-probe)"
# Again on the oldest processor that each promises to serve, through qemu-user: the original
# x86-64, and ARMv8.0-A for aarch64.
on_baseline() { QEMU_CPU=${baseline_cpus[amd64]} run qemu-x86_64-static "$@"; }
same_as_plain_build "the amd64 package's probe on ${baseline_cpus[amd64]}" \
    "$(XR_RUNTIME_JSON=$runtime SIM_RUNTIME_SCENARIO=$scenario on_baseline "$deb_probe")"
same_as_plain_build "the portable x86_64 probe on ${baseline_cpus[amd64]}" \
    "$(cd "$portable" && XR_RUNTIME_JSON=$runtime SIM_RUNTIME_SCENARIO=$scenario \
        on_baseline ./xyloq-probe)"
portable_arm=$unpacked/xyloq-probe-$version-linux-aarch64.tar.gz/xyloq-probe-$version-linux-aarch64
no_runtime "the portable aarch64 probe on ${baseline_cpus[arm64]}" \
    "$(cd "$portable_arm" && QEMU_LD_PREFIX=/usr/aarch64-linux-gnu QEMU_CPU=${baseline_cpus[arm64]} \
        XR_RUNTIME_JSON=$scratch/none.json run ./xyloq-probe)"
if [ -n "$windows_probe" ] && [ -n "${WINEPREFIX:-}" ]; then
    zip_probe=$unpacked/xyloq-probe-$version-win64.zip/xyloq-probe-$version-win64/xyloq-probe.exe
    expected_status=$(WINEDEBUG=-all run wine "$windows_probe")
    tr -d '\r' <"$scratch/out" >"$scratch/expected"
    status=$(WINEDEBUG=-all run wine "$zip_probe")
    tr -d '\r' <"$scratch/out" >"$scratch/out.lf" && mv "$scratch/out.lf" "$scratch/out"
    same_as_plain_build "the Windows zip's probe under Wine" "$status"
fi
[ "$failed" -ne 0 ] || echo "every download holds and does what its docs promise"
exit $failed
