#!/usr/bin/env bash
# Writes the release of the tests into RELEASE_DIR with tools/release.sh, signed with a key made
# for the tests alone in KEY_DIR (make_release_key.sh), as a maintainer signs one with theirs.
# Usage: build_signed_release.sh PROJECT_ROOT RELEASE_DIR KEY_DIR
set -euo pipefail
"$(dirname "$0")/make_release_key.sh" "$3"
"$1/tools/release.sh" --sign "$3/secret.asc" "$2"
