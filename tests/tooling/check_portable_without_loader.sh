#!/usr/bin/env bash
# The portable Linux download on a system with no OpenXR loader package, against Monado's
# simulated headset: it must give, byte for byte and with the same status, the report that the
# Debian package gives there, through the loader it brings along; and with no runtime registered,
# the loader's failure, -51, with status 1.
#   --write-reports DIR  keeps the Debian package's runs in DIR (standard output, standard error
#                        and status of each mode), for another architecture's runs to meet
#   --same-reports-as DIR  the Debian package's runs must be those kept in DIR, byte for byte
# It changes the system: it installs the Debian package, then purges the loader package (and what
# depends on it) and Monado's registration. Run it as root on a throwaway copy of a system that
# has Monado installed (tools/test-debian13.sh, tools/test-architectures.sh).
# Usage: check_portable_without_loader.sh PACKAGE_DIR TARBALL
#            [--write-reports DIR | --same-reports-as DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/monado_service.sh"
# The package of this system's architecture: PACKAGE_DIR may be a release's, which holds several.
package=$(echo "$1"/xyloq-probe_*_"$(dpkg --print-architecture)".deb)
tarball=$2
reports_option=${3:-} reports=${4:-}
work=$(mktemp -d)
trap 'stop_monado; rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# run NAME COMMAND...: the command's standard output, standard error and status in work/NAME.*
run() {
    local name=$1 status=0
    shift
    "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    echo "$status" >"$work/$name.status"
}

# written NAME: what the run wrote, and its status, for the messages.
written() {
    cat "$work/$1.out" "$work/$1.err"
    echo "status $(cat "$work/$1.status")"
}

# same_run A B: whether two runs wrote the same bytes and ended with the same status.
same_run() {
    local stream
    for stream in out err status; do
        cmp -s "$work/$1.$stream" "$work/$2.$stream" || return 1
    done
}

dpkg -i "$package" >/dev/null
tar -xzf "$tarball" -C "$work"
portable=$(echo "$work"/xyloq-probe-*-linux-*/xyloq-probe)
mkdir "$work/monado"
start_monado "$work/monado"

# Each mode as its arguments: an empty word is no argument.
modes=("" --headset-only)
# The probe run with the mode's arguments, for the messages.
invocation() { echo "xyloq-probe${1:+ $1}"; }

for mode in "${modes[@]}"; do
    # shellcheck disable=SC2086
    run "package$mode" xyloq-probe $mode
    if ! grep -q '^Runtime: ' "$work/package$mode.out" ||
        [ "$(cat "$work/package$mode.status")" != 0 ]; then
        fail "the Debian package's $(invocation "$mode") gave no report against Monado:" \
            "$(written "package$mode")"
    fi
done

case $reports_option in
--write-reports)
    mkdir -p "$reports"
    for mode in "${modes[@]}"; do
        cp "$work/package$mode".* "$reports/"
    done
    ;;
--same-reports-as)
    mkdir "$work/expected"
    for mode in "${modes[@]}"; do
        cp "$reports/package$mode".* "$work/expected/" ||
            fail "no report of $(invocation "$mode") in $reports"
        same_run "package$mode" "expected/package$mode" ||
            fail "the Debian package's $(invocation "$mode") differs from the one in $reports:" \
                "$(written "package$mode")"
    done
    ;;
esac

apt-get purge -y -qq libopenxr-loader1 >/dev/null
if dpkg-query -W -f='${Status}\n' libopenxr-loader1 2>/dev/null | grep -q ' installed$' ||
    ldconfig -p | grep -q libopenxr_loader; then
    fail "an OpenXR loader is still installed"
fi

for mode in "${modes[@]}"; do
    # shellcheck disable=SC2086
    run "portable$mode" "$portable" $mode
    same_run "package$mode" "portable$mode" ||
        fail "the portable $(invocation "$mode") differs from the Debian package's:" \
            "$(written "portable$mode")"
done
stop_monado

# No runtime: Monado's registration gone, as if it had never been installed.
rm -f /etc/xdg/openxr/1/active_runtime*.json /etc/openxr/1/active_runtime*.json
for mode in "${modes[@]}"; do
    # shellcheck disable=SC2086
    run "none$mode" "$portable" $mode
    if [ "$(cat "$work/none$mode.status")" != 1 ] || [ -s "$work/none$mode.out" ] ||
        [ "$(tail -n 1 "$work/none$mode.err")" != "Probe failed OpenXR=-51" ]; then
        fail "the portable $(invocation "$mode") without a runtime: $(written "none$mode")"
    fi
done

[ "$failed" -eq 0 ] && echo "ok: the portable probe without a loader package"
exit "$failed"
