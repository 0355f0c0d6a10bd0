#!/usr/bin/env bash
# The Wine prefix in which the Windows build's tests run, and its server.
#   wine_prefix.sh start MANIFEST   makes the prefix if it is not there (about 20 s, once per
#                                   build tree), starts a server that outlives each run, and
#                                   registers MANIFEST as the active OpenXR runtime, as Windows
#                                   runtimes register themselves
#   wine_prefix.sh stop             stops the server and every Wine process of the prefix
# WINEPREFIX names the prefix. Wine's own output goes to $WINEPREFIX.log, never to the caller's
# streams, which a server or a service started by Wine would otherwise hold open.
set -euo pipefail
: "${WINEPREFIX:?names the Wine prefix}"
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
# Neither Mono nor Gecko: the probe needs neither, and Wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
log=$WINEPREFIX.log

case $1 in
start)
    manifest=$2
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Ended 10 minutes after the last Wine process, should stop never come. One that already
    # serves the prefix stays.
    wineserver --persistent=600 </dev/null >>"$log" 2>&1 || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Making the Wine prefix $WINEPREFIX" >&2
        wineboot --init </dev/null >>"$log" 2>&1
    fi
    windows_path="Z:$(echo "$manifest" | tr / '\\')"
    wine reg add 'HKLM\SOFTWARE\Khronos\OpenXR\1' /v ActiveRuntime /t REG_SZ /d "$windows_path" \
        /f </dev/null >>"$log" 2>&1
    echo "Active OpenXR runtime of the Wine prefix: $windows_path"
    ;;
stop)
    wineserver --kill </dev/null >>"$log" 2>&1 || true
    ;;
*)
    echo "usage: wine_prefix.sh start MANIFEST | stop" >&2
    exit 2
    ;;
esac
