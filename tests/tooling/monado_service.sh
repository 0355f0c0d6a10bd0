# Monado's service with its simulated headset and no compositor, for the shell tests that run a
# probe against it. Sourced:
#   start_monado FOLDER   starts it in a runtime folder of its own under FOLDER and waits until
#                         it takes clients; exports what a client needs to reach it
#   stop_monado           stops it as a person does, with "q" on its standard input, and kills
#                         it when it does not go; does nothing when it is not running
# shellcheck shell=bash
monado_service=

start_monado() {
    local folder=$1
    export XDG_RUNTIME_DIR="$folder/runtime" OXR_NO_PRINTING_STDERR=1
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    mkfifo "$folder/control"
    # Read and write, so that opening the FIFO waits for no one.
    exec 3<>"$folder/control"
    SIMULATED_ENABLE=1 XRT_COMPOSITOR_NULL=1 \
        VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.json \
        monado-service <&3 >"$folder/service.log" 2>&1 &
    monado_service=$!
    for _ in $(seq 150); do
        [ -S "$XDG_RUNTIME_DIR/monado_comp_ipc" ] && return 0
        kill -0 "$monado_service" 2>/dev/null || break
        sleep 0.1
    done
    echo "monado-service did not come up; the end of its log:" >&2
    tail -n 20 "$folder/service.log" >&2
    return 1
}

stop_monado() {
    [ -n "$monado_service" ] || return 0
    echo q >&3 || true
    for _ in $(seq 50); do
        kill -0 "$monado_service" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$monado_service" 2>/dev/null || true
    wait "$monado_service" 2>/dev/null || true
    monado_service=
}
