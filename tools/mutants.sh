#!/usr/bin/env bash
# Scores the test suite against planted faults: for each diff (default: every tests/mutants/*.diff),
# applies it to a copy of the tree, rebuilds incrementally and runs the plain suite; a mutant that
# the plain suite lets through meets the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and then the suite built for i386 (tools/test-architectures.sh),
# whose 32-bit long, size_t and pointers show what shows on Windows and other 32-bit targets.
# Prints one row per mutant, killed (with the first failing test) or survived, then a total line.
# The checks of packaging and the runs under Wine are left out: they repeat the suite elsewhere or
# test what is shipped. The tree itself is never changed.
# Usage: tools/mutants.sh [DIFF...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages libgtest-dev valgrind patch rsync
mutants=("$@")
[ ${#mutants[@]} -gt 0 ] || mutants=("$project_root"/tests/mutants/*.diff)
for mutant in "${mutants[@]}"; do
    [ -f "$mutant" ] || { echo "no such mutant: $mutant" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/xyloq-mutants.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir "$tree"
rsync -a --exclude=/.git --exclude='/build*/' --exclude=/dist/ "$project_root"/ "$tree"/

# Builds the preset in the copy; quiet unless it fails.
build_copy() {
    local preset=$1
    (cd "$tree" && cmake --preset "$preset" -DXYLOQ_TOOLING_CHECKS=OFF >/dev/null &&
        cmake --build --preset "$preset" -j "$(nproc)" >/dev/null 2>"$scratch/build.log")
}

# Runs the preset's suite in the copy, stopping at the first failure; prints that test's name
# and fails, or prints nothing and succeeds.
run_suite() {
    local preset=$1 log=$scratch/ctest.log
    if (cd "$tree" && ctest --preset "$preset" -j "$(nproc)" --stop-on-failure) >"$log" 2>&1; then
        return 0
    fi
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\(\*\*\*\|Failed\).*/\1/p' "$log" |
        sed -n 1p | grep . || echo "(ctest: $(tail -n 1 "$log"))"
    return 1
}

# The suite of the copy built for i386 and run there (the copy is no clone: it has no package to
# build); prints the first failing test and fails, or prints nothing and succeeds.
run_on_i386() {
    local log=$scratch/i386.log
    if "$tree/tools/test-architectures.sh" --suite i386 >"$log" 2>&1; then
        return 0
    fi
    sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*(Failed)$/\1/p' "$log" | sed -n 1p | grep . ||
        echo "(the i386 stage: $(tail -n 1 "$log"))"
    return 1
}

echo "Building the unchanged tree and running its suite..." >&2
build_copy default || { cat "$scratch/build.log" >&2; exit 1; }
if failing=$(run_suite default); then :; else
    echo "the unchanged tree fails its own suite: $failing" >&2
    exit 1
fi
sanitize_built=false
i386_checked=false

killed=0 survived=0 broken=0
for mutant in "${mutants[@]}"; do
    name=$(basename "$mutant")
    if ! patch -s --no-backup-if-mismatch -p1 -d "$tree" --dry-run <"$mutant" >/dev/null 2>&1; then
        printf '%-9s %s\n' "broken" "$name: does not apply"
        broken=$((broken + 1))
        continue
    fi
    patch -s --no-backup-if-mismatch -p1 -d "$tree" <"$mutant"
    verdict=""
    if ! build_copy default; then
        verdict="broken: does not build"
    elif ! failing=$(run_suite default); then
        verdict="killed $failing"
    else
        # Only what the plain suite let through meets the sanitizers: their build is slower.
        if ! $sanitize_built; then
            echo "Building the sanitized suite..." >&2
        fi
        if ! build_copy sanitize; then
            verdict="broken: does not build with the sanitizers"
        elif ! failing=$(run_suite sanitize); then
            verdict="killed $failing (sanitized suite)"
        fi
        sanitize_built=true
        # And then the suite on i386, where long, size_t and pointers have 32 bits, as long has
        # on Windows: the cheapest of the other platforms, run natively.
        if [ -z "$verdict" ] && ! $i386_checked; then
            # Once, on the unchanged tree first: a suite that fails there kills nothing.
            patch -s --no-backup-if-mismatch -p1 -R -d "$tree" <"$mutant"
            failing=$(run_on_i386) || {
                echo "the unchanged tree fails its suite on i386: $failing" >&2
                exit 1
            }
            patch -s --no-backup-if-mismatch -p1 -d "$tree" <"$mutant"
            i386_checked=true
        fi
        if [ -z "$verdict" ] && ! failing=$(run_on_i386); then
            verdict="killed $failing (i386 suite)"
        fi
    fi
    patch -s --no-backup-if-mismatch -p1 -R -d "$tree" <"$mutant"
    case $verdict in
    killed*)
        printf '%-9s %s  %s\n' "killed" "$name" "${verdict#killed }"
        killed=$((killed + 1))
        ;;
    broken*)
        printf '%-9s %s: %s\n' "broken" "$name" "${verdict#broken: }"
        broken=$((broken + 1))
        ;;
    *)
        printf '%-9s %s\n' "survived" "$name"
        survived=$((survived + 1))
        ;;
    esac
done
echo "Total: ${#mutants[@]} mutants, $killed killed, $survived survived, $broken broken"
