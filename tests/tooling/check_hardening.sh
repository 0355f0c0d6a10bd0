#!/usr/bin/env bash
# The packaged executable, of the build machine's architecture, is built as Debian hardens its
# packages.
# Usage: check_hardening.sh PACKAGE_DIR
set -euo pipefail
package=$(echo "$1"/xyloq-probe_*_"$(dpkg --print-architecture)".deb)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/bin/xyloq-probe >"$scratch/xyloq-probe"
report=$(hardening-check "$scratch/xyloq-probe" || true)
echo "$report"
for line in "Position Independent Executable: yes" "Stack protected: yes" \
    "Read-only relocations: yes" "Immediate binding: yes"; do
    grep -qF " $line" <<<"$report" || { echo "missing: $line" >&2; exit 1; }
done
