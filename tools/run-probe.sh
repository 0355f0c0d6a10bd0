#!/usr/bin/env bash
# Installs what is missing, builds the probe and the simulated runtime (nothing of the tests), and
# runs xyloq-probe with the given arguments against the machine's registered OpenXR runtime, or
# against the simulated runtime when none is registered.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages
build_preset release xyloq-probe xyloq_sim_runtime
build_dir="$project_root/build/release"

# Where the loader looks for the active runtime on Linux, in its order.
registered_runtime() {
    [ -n "${XR_RUNTIME_JSON:-}" ] && return 0
    local dirs=("${XDG_CONFIG_HOME:-$HOME/.config}")
    IFS=: read -r -a config_dirs <<<"${XDG_CONFIG_DIRS:-/etc/xdg}"
    dirs+=("${config_dirs[@]}" /etc)
    for dir in "${dirs[@]}"; do
        [ -f "$dir/openxr/1/active_runtime.json" ] && return 0
    done
    return 1
}

if ! registered_runtime; then
    echo "No OpenXR runtime is registered on this machine: using the project's simulated runtime." >&2
    export XR_RUNTIME_JSON="$build_dir/sim_runtime/sim_runtime.json"
    export SIM_RUNTIME_SCENARIO="$project_root/tests/sim_runtime/demo.scenario"
fi
exec "$build_dir/xyloq-probe" "$@"
