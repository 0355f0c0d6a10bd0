#!/usr/bin/env bash
# Scores the test suite against planted faults: for each diff (default: every tests/mutants/*.diff),
# applies it to a copy of the tree, rebuilds incrementally and runs the plain suite; a mutant that
# the plain suite lets through meets the suite again where the test command runs it, in turn,
# the cheapest first, until one kills it: under AddressSanitizer and UndefinedBehaviorSanitizer;
# built for i386 and run there (tools/test-architectures.sh --suite: 32-bit long, size_t and
# pointers); the Windows build under Wine (32-bit long, the C runtime's streams); then built for
# arm64, armhf and s390x and run through qemu-user (unsigned char, big-endian), then for armel
# (ARMv5, soft-float), ppc64el and riscv64. The checks of packaging are left out there: they test
# what is shipped. A diff that leaves src/ alone plants its fault in the release machinery
# (tools/, debian/, packaging/, the install rules): it is committed in a clone of the tree, since
# a release is made from what git holds, and met by the tests of what is shipped, those of the
# release, the Debian package and the portable and Windows downloads (XYLOQ_MUTANT_RELEASE_TESTS,
# a ctest regular expression, chooses others); the rebuild in other surroundings and reprotest,
# which vary how a release is built rather than what it holds, are left out; what they let
# through meets the architecture stages, each with the package of its architecture built from the
# clone (XYLOQ_MUTANT_RELEASE_STAGES, the architectures in turn, names others). Prints one row per
# mutant, killed (with the first failing test and where) or survived, then a total line. The tree
# itself is never changed.
# XYLOQ_MUTANT_TESTS, a ctest regular expression, chooses the tests that meet the faults of src/
# on every stage ("Generated": the generated behaviours alone).
# Usage: [XYLOQ_MUTANT_STAGES="STAGE..."] [XYLOQ_MUTANT_TESTS=REGEX]
#        [XYLOQ_MUTANT_RELEASE_TESTS=REGEX]
#        [XYLOQ_MUTANT_RELEASE_STAGES="ARCH..."] tools/mutants.sh [DIFF...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages libgtest-dev librapidcheck-dev valgrind patch rsync
# The tests that meet each fault of src/, everywhere: all of them, or those that the regular
# expression chooses ("Generated": the generated behaviours alone, not the table).
selected_tests=${XYLOQ_MUTANT_TESTS:-}
# A generated behaviour that fails kills the fault: shrinking it to the smallest one would only
# cost time here.
export RC_PARAMS=${RC_PARAMS:-noshrink=1}
mutants=("$@")
[ ${#mutants[@]} -gt 0 ] || mutants=("$project_root"/tests/mutants/*.diff)
probe_mutants=() release_mutants=()
for mutant in "${mutants[@]}"; do
    [ -f "$mutant" ] || { echo "no such mutant: $mutant" >&2; exit 2; }
    if grep -q '^+++ b/src/' "$mutant"; then
        probe_mutants+=("$mutant")
    else
        release_mutants+=("$mutant")
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/xyloq-mutants.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir "$tree"
rsync -a --exclude=/.git --exclude='/build*/' --exclude=/dist/ "$project_root"/ "$tree"/
# The Windows loader and layers as built for the tree, when they are: built again only when not.
if [ -d "$project_root/build/windows-loader/install" ]; then
    mkdir -p "$tree/build/windows-loader"
    rsync -a "$project_root/build/windows-loader/install" "$tree/build/windows-loader/"
fi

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
    if (cd "$tree" && ctest --preset "$preset" -j "$(nproc)" --stop-on-failure \
        ${selected_tests:+-R "$selected_tests"}) >"$log" 2>&1; then
        return 0
    fi
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\(\*\*\*\|Failed\).*/\1/p' "$log" |
        sed -n 1p | grep . || echo "(ctest: $(tail -n 1 "$log"))"
    return 1
}

# The first test that ctest's closing list in the stage's LOG names as failed, or the log's last
# line when it names none.
# Usage: first_failed STAGE LOG
first_failed() {
    sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*(Failed)$/\1/p' "$2" | sed -n 1p | grep . ||
        echo "(the $1 stage: $(tail -n 1 "$2"))"
}

# The suite of the copy built for ARCH and run there (the copy is no clone: it has no package to
# build); prints the first failing test and fails, or prints nothing and succeeds.
run_on_architecture() {
    local arch=$1 log=$scratch/$1.log
    XYLOQ_SUITE_TESTS=$selected_tests "$tree/tools/test-architectures.sh" --suite "$arch" \
        >"$log" 2>&1 || {
        first_failed "$arch" "$log"
        return 1
    }
}

# The Windows build of the copy, run under Wine as the plain suite runs it: the wine. tests, from
# a build with the checks of what is shipped defined (build/wine-tests), without the release that
# the plain suite makes before them. Prints the first failing test and fails, or prints nothing
# and succeeds.
run_under_wine() {
    local log=$scratch/wine.log tests=$tree/build/wine-tests
    if "$tree/tools/build-loader.sh" windows --layers >"$log" 2>&1 &&
        (cd "$tree" && cmake --preset windows >/dev/null &&
            cmake --build --preset windows -j "$(nproc)" >/dev/null &&
            cmake -S . -B "$tests" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
            cmake --build "$tests" -j "$(nproc)" --target probe_wine_test rules_wine_test \
                >/dev/null &&
            ctest --test-dir "$tests" -R "^windows\.wine_st|^wine\..*(${selected_tests:-.})" \
                -FS release) \
        >>"$log" 2>&1; then
        return 0
    fi
    first_failed Wine "$log"
    return 1
}

# Where a survivor of the plain suite meets the suite again, in order: the cheapest first.
# XYLOQ_MUTANT_STAGES="i386 wine", say, tries only those, for faults that can show nowhere else.
read -r -a stages <<<"${XYLOQ_MUTANT_STAGES:-sanitize i386 wine arm64 armhf s390x armel ppc64el riscv64}"
# Runs the copy's suite on STAGE; prints the first failing test and fails, or succeeds. Fails
# with 2 when the sanitized build cannot be made: the mutant is broken there, not killed.
run_stage() {
    case $1 in
    sanitize)
        build_copy sanitize || return 2
        run_suite sanitize
        ;;
    wine) run_under_wine ;;
    *) run_on_architecture "$1" ;;
    esac
}
declare -A stage_checked=()

killed=0 survived=0 broken=0
# Prints the row of the mutant NAME for its VERDICT, and counts it.
report() {
    local verdict=$1 name=$2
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
}

if [ ${#probe_mutants[@]} -gt 0 ]; then
    echo "Building the unchanged tree and running its suite..." >&2
    build_copy default || { cat "$scratch/build.log" >&2; exit 1; }
    if failing=$(run_suite default); then :; else
        echo "the unchanged tree fails its own suite: $failing" >&2
        exit 1
    fi
fi
for mutant in "${probe_mutants[@]}"; do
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
        # What the plain suite let through meets the other stages, the cheapest first.
        for stage in "${stages[@]}"; do
            if [ -z "${stage_checked[$stage]:-}" ]; then
                # Once, on the unchanged tree first: a stage that fails there kills nothing.
                echo "Running the $stage stage on the unchanged tree..." >&2
                patch -s --no-backup-if-mismatch -p1 -R -d "$tree" <"$mutant"
                failing=$(run_stage "$stage") || {
                    echo "the unchanged tree fails its $stage stage: $failing" >&2
                    exit 1
                }
                patch -s --no-backup-if-mismatch -p1 -d "$tree" <"$mutant"
                stage_checked[$stage]=yes
            fi
            status=0
            failing=$(run_stage "$stage") || status=$?
            if [ "$status" -eq 2 ]; then
                verdict="broken: does not build for the $stage stage"
                break
            elif [ "$status" -ne 0 ]; then
                verdict="killed $failing ($stage stage)"
                break
            fi
        done
    fi
    patch -s --no-backup-if-mismatch -p1 -R -d "$tree" <"$mutant"
    report "$verdict" "$name"
done

# The release machinery's faults, in a clone of the tree as it stands, committed there.
release_tests=${XYLOQ_MUTANT_RELEASE_TESTS:-'^(release|windows\.zip|portable\.tarball|package)\.'}
release_excluded='^(release\.reproducible|package\.reprotest)$'
clone=$scratch/clone
commit_clone() {
    git -C "$clone" add -A &&
        git -C "$clone" -c user.name=mutants -c user.email=mutants@invalid commit -q \
            --allow-empty -m "$1"
}
# Runs the tests of what is shipped in the clone; prints the first failing test and fails, or
# prints nothing and succeeds.
run_release_tests() {
    local log=$scratch/release.log
    # A release folder that an earlier fault left with files of no release is refused.
    rm -rf "$clone/build/default/release"
    if (cd "$clone" && cmake --preset default >/dev/null &&
        cmake --build --preset default -j "$(nproc)" >/dev/null &&
        ctest --preset default -R "$release_tests" -E "$release_excluded") >"$log" 2>&1; then
        return 0
    fi
    first_failed release "$log"
    return 1
}
if [ ${#release_mutants[@]} -gt 0 ]; then
    echo "Running the release's tests on a clone of the unchanged tree..." >&2
    git clone -q "$project_root" "$clone"
    rsync -a --delete --exclude=/.git --exclude='/build*/' --exclude=/dist/ "$tree"/ "$clone"/
    commit_clone "the tree as it stands"
    # The OpenXR loaders as built for the tree, when they are: built again only when not.
    for loader in "$project_root"/build/*-loader; do
        [ ! -d "$loader" ] || { mkdir -p "$clone/build" && rsync -a "$loader" "$clone/build/"; }
    done
    failing=$(run_release_tests) || {
        tail -n 40 "$scratch/release.log" >&2
        echo "the unchanged tree fails the release's tests: $failing" >&2
        exit 1
    }
fi
# What the release's tests let through meets the architecture stages in turn, each with its
# package built from the clone (tools/test-architectures.sh ARCH: the package's files, lint, its
# binaries read for the baseline, the suite and the package's executable on the baseline
# processor), until one kills it; XYLOQ_MUTANT_RELEASE_STAGES names others, or none.
read -r -a release_stages <<<"${XYLOQ_MUTANT_RELEASE_STAGES-arm64 armhf i386 s390x armel ppc64el riscv64}"
declare -A release_stage_checked=()
# Runs the architecture stage ARCH on the clone; prints what failed first and fails, or prints
# nothing and succeeds.
run_release_stage() {
    local log=$scratch/release-$1.log
    # The package folder that the stage builds, built anew for each fault.
    rm -rf "$clone/build/$1"
    "$clone/tools/test-architectures.sh" "$1" >"$log" 2>&1 && return 0
    grep -m 1 -E '^FAIL|: above |Illegal instruction|^[[:space:]]*[0-9]+ - .*\(Failed\)$' "$log" |
        sed 's/^[[:space:]]*//' | grep . || echo "(the $1 stage: $(tail -n 1 "$log"))"
    return 1
}
for mutant in "${release_mutants[@]}"; do
    name=$(basename "$mutant")
    if ! patch -s --no-backup-if-mismatch -p1 -d "$clone" --dry-run <"$mutant" >/dev/null 2>&1; then
        report "broken: does not apply" "$name"
        continue
    fi
    patch -s --no-backup-if-mismatch -p1 -d "$clone" <"$mutant"
    commit_clone "planted: $name"
    verdict=survived
    if ! failing=$(run_release_tests); then
        verdict="killed $failing"
    else
        for stage in "${release_stages[@]}"; do
            if [ -z "${release_stage_checked[$stage]:-}" ]; then
                # Once, on the unchanged tree first: a stage that fails there kills nothing.
                echo "Running the $stage stage on a clone of the unchanged tree..." >&2
                git -C "$clone" checkout -q HEAD~1
                failing=$(run_release_stage "$stage") || {
                    echo "the unchanged tree fails its $stage stage: $failing" >&2
                    exit 1
                }
                git -C "$clone" checkout -q -
                release_stage_checked[$stage]=yes
            fi
            if ! failing=$(run_release_stage "$stage"); then
                verdict="killed $failing ($stage stage)"
                break
            fi
        done
    fi
    report "$verdict" "$name"
    git -C "$clone" reset -q --hard HEAD~1
    git -C "$clone" clean -q -fd -e /build/
done
echo "Total: ${#mutants[@]} mutants, $killed killed, $survived survived, $broken broken"
