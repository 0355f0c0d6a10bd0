#!/usr/bin/env python3
"""The probe's cost against the floor and its peer, side by side in one run.

Measures, interleaved, many runs each of: xyloq-probe (full), xyloq-probe --headset-only, the
floor (a client that only enumerates extensions, creates and destroys an instance) and Debian's
openxr_runtime_list, against the simulated runtime with every catalog extension offered (call
recording off) and, when the machine has a registered runtime, against that one too. Then counts
instructions with callgrind, split into the probe's own code, the OpenXR calls (loader and
runtime) and process start and exit, and counts the probe's own heap allocations.

Usage: probe_bench.py BUILD_DIR [ROUNDS]
"""

import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path



def catalog_extensions():
    """The extensions that the probe's catalog requires, read from its source."""
    source = Path(__file__).resolve().parent.parent / "src" / "bindings" / "profile_catalog.cpp"
    return sorted(set(re.findall(r'"(XR_[A-Za-z0-9_]+)"', source.read_text())))


def commands(build: Path):
    probe = str(build / "xyloq-probe")
    return {
        "probe full": [probe],
        "probe --headset-only": [probe, "--headset-only"],
        "floor": [str(build / "bench" / "xyloq-floor")],
        "openxr_runtime_list": ["openxr_runtime_list"],
    }


def simulated_environment(build: Path, scratch: Path):
    scenario = scratch / "bench.scenario"
    scenario.write_text("".join(f"extension {name}\n" for name in catalog_extensions()))
    empty = scratch / "config"
    empty.mkdir(exist_ok=True)
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith(("XR_", "SIM_RUNTIME_"))}
    environment.update({
        "XR_RUNTIME_JSON": str(build / "sim_runtime" / "sim_runtime.json"),
        "SIM_RUNTIME_SCENARIO": str(scenario),
        "XDG_CONFIG_HOME": str(empty),
        "XDG_CONFIG_DIRS": str(empty),
    })
    return environment


def registered_runtime_environment():
    if "XR_RUNTIME_JSON" in os.environ:
        return dict(os.environ)
    dirs = [os.environ.get("XDG_CONFIG_HOME", str(Path.home() / ".config"))]
    dirs += os.environ.get("XDG_CONFIG_DIRS", "/etc/xdg").split(":") + ["/etc"]
    if any((Path(d) / "openxr" / "1" / "active_runtime.json").is_file() for d in dirs):
        return {k: v for k, v in os.environ.items() if not k.startswith("SIM_RUNTIME_")}
    return None


def run_once(command, environment):
    start = time.perf_counter()
    subprocess.run(command, env=environment, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def wall_times(cmds, environment, rounds):
    samples = {name: [] for name in cmds}
    names = list(cmds)
    for name in names:  # warm the caches once
        run_once(cmds[name], environment)
    for round_number in range(rounds):
        # Interleaved, with the order rotated each round, so drift hits every command alike.
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            samples[name].append(run_once(cmds[name], environment))
    return samples


def print_wall_times(title, samples):
    floor = statistics.median(samples["floor"])
    print(f"\n{title}: wall time, {len(samples['floor'])} interleaved runs each")
    print(f"{'command':24} {'median ms':>10} {'p10 ms':>8} {'p90 ms':>8} {'/ floor':>8}")
    for name, values in samples.items():
        deciles = statistics.quantiles(values, n=10)
        median = statistics.median(values)
        print(f"{name:24} {median * 1e3:10.3f} {deciles[0] * 1e3:8.3f} "
              f"{deciles[-1] * 1e3:8.3f} {median / floor:8.3f}")


def parse_callgrind(path: Path, program: str):
    """Instruction counts: the total, by object (exclusive), and the inclusive cost of the calls
    that the program's own code makes into the OpenXR loader and of main."""
    names = {"ob": {}, "fn": {}, "cob": {}, "cfn": {}}
    current_ob = current_fn = callee_ob = callee_fn = None
    exclusive_by_object = {}
    into_loader = 0
    main_inclusive = 0
    pending_call = False
    reference = re.compile(r"^(ob|fn|cob|cfn)=\((\d+)\)(?: (.*))?$")

    def resolve(kind, number, name):
        table = names["ob" if kind in ("ob", "cob") else "fn"]
        if name is not None:
            table[number] = name
        return table.get(number, "?")

    for line in path.read_text(errors="replace").splitlines():
        match = reference.match(line)
        if match:
            kind, number, name = match.groups()
            value = resolve(kind, number, name)
            if kind == "ob":
                current_ob = callee_ob = value
            elif kind == "fn":
                current_fn = value
                callee_ob = current_ob
            elif kind == "cob":
                callee_ob = value
            else:
                callee_fn = value
            continue
        if line.startswith("calls="):
            pending_call = True
            continue
        if not line or not (line[0].isdigit() or line[0] in "+-*"):
            continue
        cost = int(line.split()[-1])
        if pending_call:
            pending_call = False
            from_program = current_ob is not None and current_ob.endswith(program)
            if from_program and callee_ob and "libopenxr_loader" in callee_ob:
                into_loader += cost
            if callee_fn == "main":
                main_inclusive += cost
            callee_ob = current_ob
        else:
            exclusive_by_object[current_ob] = exclusive_by_object.get(current_ob, 0) + cost
    total = sum(exclusive_by_object.values())
    return total, exclusive_by_object, into_loader, main_inclusive


def instruction_counts(cmds, environment, scratch: Path):
    print("\nInstructions (callgrind), one run each")
    print(f"{'command':24} {'total':>12} {'own code':>10} {'own %':>7} {'OpenXR calls':>13} "
          f"{'runtime':>9} {'start+exit':>11}")
    for name, command in cmds.items():
        if name == "openxr_runtime_list":
            continue
        out = scratch / f"callgrind.{name.replace(' ', '_')}"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                       env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        program = Path(command[0]).name
        total, by_object, into_loader, main_inclusive = parse_callgrind(out, program)
        runtime = sum(v for k, v in by_object.items() if k and "sim_runtime" in k)
        own = main_inclusive - into_loader
        rest = total - main_inclusive
        print(f"{name:24} {total:12,} {own:10,} {100 * own / total:6.2f}% {into_loader:13,} "
              f"{runtime:9,} {rest:11,}")


def heap_allocations(build: Path, environment, scratch: Path):
    count_file = scratch / "allocations"
    env = dict(environment)
    env.update({
        "LD_PRELOAD": str(build / "tests" / "alloc_shim" / "libprobe_allocations.so"),
        "PROBE_ALLOCATION_COUNT": str(count_file),
    })
    subprocess.run([str(build / "xyloq-probe")], env=env, stdout=subprocess.DEVNULL, check=True)
    count = int(count_file.read_text().split()[0])
    print(f"\nHeap allocations by the probe's own code, full run with 17 probed entries: {count} "
          f"(design: 1 + 17 catalog, 1 + 1 extension lists, 17 suggested-binding lists = 37)")


def main():
    build = Path(sys.argv[1]).resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    print(f"Machine: {platform.machine()}, {os.cpu_count()} cores, {platform.platform()}")
    cmds = commands(build)
    with tempfile.TemporaryDirectory() as folder:
        scratch = Path(folder)
        simulated = simulated_environment(build, scratch)
        print_wall_times("Simulated runtime, every catalog extension offered (17 profiles probed), recording off",
                         wall_times(cmds, simulated, rounds))
        registered = registered_runtime_environment()
        if registered is not None:
            print_wall_times("Registered runtime", wall_times(cmds, registered, rounds))
        instruction_counts(cmds, simulated, scratch)
        heap_allocations(build, simulated, scratch)


if __name__ == "__main__":
    main()
