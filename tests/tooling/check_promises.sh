#!/usr/bin/env bash
# docs/promises.md lists every promise of the probe with the checks that fail when it is broken.
# This keeps that list honest: every table row (other than header and separator rows) must have
# two cells and at least one check in its Checks column, each check in backticks, and every check
# must name something that exists in the tree:
#   Suite.Name       a TEST, TEST_F or TEST_P declaration in tests/ (for TEST_P, the fixture)
#   Suite.Name/row   such a test, and the row name as a string literal ("row") in tests/
#   name             a CTest name registered with add_test(NAME name ...) in CMakeLists.txt or
#                    tests/CMakeLists.txt
#   name()           a function defined in the test sources (tests/**/*.cpp or *.h)
#   tests/tooling/NAME.sh, tools/NAME.sh   a script that exists
# Each offender is named on standard output as "FAIL: ..."; the status is then 1. Only the source
# tree is read: no build is needed.
# Usage: check_promises.sh PROJECT_ROOT
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: check_promises.sh PROJECT_ROOT" >&2
    exit 2
fi
root=${1%/}
document=docs/promises.md
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

if [ ! -f "$root/$document" ]; then
    fail "$document does not exist in $root"
    exit 1
fi

# The test sources, and what they declare.
mapfile -t sources < <(find "$root/tests" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ ${#sources[@]} -eq 0 ]; then
    fail "no test sources under $root/tests"
    exit 1
fi
declare -A declared_tests=() ctest_names=()
# Declarations may be split over lines: the sources are read as one line.
identifier='[[:space:]]*([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*'
declaration="(^|[^A-Za-z0-9_])TEST(_F|_P)?[[:space:]]*\\($identifier,$identifier\\)"
while read -r suite name; do
    declared_tests["$suite.$name"]=1
done < <(cat "${sources[@]}" | tr '\n' ' ' | grep -oE -- "$declaration" |
    sed -E "s/.*\\($identifier,$identifier\\)/\\1 \\2/" || true)
for cmake_file in "$root/CMakeLists.txt" "$root/tests/CMakeLists.txt"; do
    [ -f "$cmake_file" ] || continue
    while read -r name; do
        ctest_names["$name"]=1
    done < <(tr '\n' ' ' <"$cmake_file" |
        grep -oE 'add_test[[:space:]]*\([[:space:]]*NAME[[:space:]]+[^[:space:])]+' |
        sed -E 's/.*NAME[[:space:]]+//' || true)
done

# Whether the test sources hold the text as a string literal.
has_literal() {
    grep -qF -- "\"$1\"" "${sources[@]}"
}

# Whether the test sources define a function of that name: a line that starts with its return
# type (and any qualifiers), then the name and "(", and that is no return, throw or new statement.
defines_function() {
    local name=$1 definition exclusion found
    definition="^[[:space:]]*(template[[:space:]]*<.*>[[:space:]]*)?"
    definition+="([][A-Za-z0-9_:<>,*&]+[[:space:]]+)+[*&]*${name}[[:space:]]*\\("
    exclusion="(^|[[:space:]])(return|else|new|delete|throw|case)[[:space:]]+"
    exclusion+="[*&]*${name}[[:space:]]*\\("
    # Read to the end, so that no early exit in the pipe makes a match look like a failure.
    found=$(grep -hE -- "$definition" "${sources[@]}" | grep -vE -- "$exclusion" || true)
    [ -n "$found" ]
}

# Checks one check; prints why it names nothing, or nothing when it names something that exists.
why_not() {
    local check=$1
    if [[ $check =~ ^([A-Za-z_][A-Za-z0-9_]*)\(\)$ ]]; then
        defines_function "${BASH_REMATCH[1]}" ||
            echo "no function ${BASH_REMATCH[1]} is defined in tests/"
    elif [[ $check == */*.sh ]]; then
        if [[ ! $check =~ ^(tests/tooling|tools)/[A-Za-z0-9_.-]+\.sh$ ]]; then
            echo "a script path must be tests/tooling/NAME.sh or tools/NAME.sh"
        elif [ ! -f "$root/$check" ]; then
            echo "no such script"
        fi
    elif [ -n "${ctest_names[$check]+set}" ]; then
        return 0
    elif [[ $check =~ ^([A-Za-z_][A-Za-z0-9_]*\.[A-Za-z_][A-Za-z0-9_]*)(/(.+))?$ ]]; then
        local test=${BASH_REMATCH[1]} row=${BASH_REMATCH[3]}
        if [ -z "${declared_tests[$test]+set}" ]; then
            echo "no TEST, TEST_F or TEST_P declares $test, and no add_test registers it"
        elif [ -n "$row" ] && ! has_literal "$row"; then
            echo "no string literal \"$row\" in tests/"
        fi
    else
        echo "not a test, a CTest name, a function or a script"
    fi
}

promises=0
checks=0
line_number=0
in_fence=false
# shellcheck disable=SC2016 # the backticks are Markdown's, not a command substitution
backticked='`([^`]*)`'
while IFS= read -r line || [ -n "$line" ]; do
    line_number=$((line_number + 1))
    if [[ $line =~ ^[[:space:]]*(\`\`\`|~~~) ]]; then
        if $in_fence; then in_fence=false; else in_fence=true; fi
        continue
    fi
    if $in_fence || [[ ! $line =~ ^[[:space:]]*\| ]]; then
        continue
    fi
    # A separator row: only pipes, dashes, colons and blanks.
    if [[ $line =~ ^[[:space:]|:-]+$ ]]; then
        continue
    fi
    # The cells, escaped pipes kept inside them.
    row=${line//\\|/$'\x1f'}
    row=${row#*|}
    row=${row%|*}
    # The closing pipe again, so that an empty last cell still counts as a cell.
    IFS='|' read -r -a cells <<<"$row|"
    where="$document:$line_number"
    if [ ${#cells[@]} -ne 2 ]; then
        fail "$where: the row has ${#cells[@]} cells, not two (Promise, Checks)"
        continue
    fi
    promise=$(sed -E 's/^[[:space:]]+|[[:space:]]+$//g' <<<"${cells[0]}")
    column=${cells[1]}
    if [ "$promise" = Promise ] && [[ $column =~ ^[[:space:]]*Checks[[:space:]]*$ ]]; then
        continue
    fi
    promises=$((promises + 1))
    [ -n "$promise" ] || fail "$where: the row states no promise"
    rest=$column
    found=0
    while [[ $rest =~ $backticked ]]; do
        check=${BASH_REMATCH[1]}
        rest=${rest/"${BASH_REMATCH[0]}"/,}
        found=$((found + 1))
        checks=$((checks + 1))
        reason=$(why_not "$check")
        [ -z "$reason" ] || fail "$where: \`$check\`: $reason"
    done
    if [ "$found" -eq 0 ]; then
        fail "$where: no check for: ${promise:0:70}"
    elif [[ ! $rest =~ ^[[:space:],]*$ ]]; then
        fail "$where: text outside backticks in the Checks column:" \
            "$(sed -E 's/^[[:space:],]+|[[:space:],]+$//g' <<<"$rest")"
    fi
done <"$root/$document"

[ "$promises" -gt 0 ] || fail "$document has no table rows of promises"
[ "$failed" -eq 0 ] || exit 1
echo "$document: $promises promises, $checks checks, each names a test that exists"
