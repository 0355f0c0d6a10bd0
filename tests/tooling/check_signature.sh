#!/usr/bin/env bash
# A signed release as its user meets it, with the maintainers' public key: the README's check
# (gpg --verify SHA256SUMS.asc SHA256SUMS, then sha256sum -c SHA256SUMS) passes, and
# tools/verify-release.sh --key accepts the signature; a signature over other bytes, one by
# another key and none at all are each refused by tools/verify-release.sh --key, with a message
# and a status other than 0, before any file is compared.
# Usage: check_signature.sh RELEASE_DIR KEY_DIR PROJECT_ROOT
set -euo pipefail
release=$(cd "$1" && pwd)
public_key=$2/public.asc
verify=$3/tools/verify-release.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# The README's check, in a keyring that holds the maintainers' key alone.
mkdir -m 700 "$scratch/user"
user_gpg=(gpg --homedir "$scratch/user" --batch --quiet)
"${user_gpg[@]}" --import "$public_key"
head -n 1 "$release/SHA256SUMS.asc" | grep -qx -- '-----BEGIN PGP SIGNATURE-----' ||
    fail "SHA256SUMS.asc is no ASCII-armoured signature"
(cd "$release" && "${user_gpg[@]}" --verify SHA256SUMS.asc SHA256SUMS 2>"$scratch/gpg.log") ||
    { cat "$scratch/gpg.log" >&2; fail "gpg --verify SHA256SUMS.asc SHA256SUMS refuses"; }
(cd "$release" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS"

# Another key, which the user does not have.
"$(dirname "$0")/make_release_key.sh" "$scratch/other" \
    "Not the maintainers <other@xyloq-probe.invalid>"

# SHA256SUMS signed again, by the other key.
other_signature() {
    gpg --homedir "$scratch/other/home" --batch --quiet --yes --armor --detach-sign \
        --output "$copy/SHA256SUMS.asc" "$copy/SHA256SUMS"
}

# name | what is done to the copy in $copy | accepted or refused
cases=(
    "the release's own signature||accepted"
    "a signature over other bytes|sed -i '1s/^./0/' \"\$copy/SHA256SUMS\"|refused"
    "a signature by another key|other_signature|refused"
    "no signature|rm \"\$copy/SHA256SUMS.asc\"|refused"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name doctor verdict <<<"$entry"
    copy=$scratch/copy
    rm -rf "$copy"
    cp -r "$release" "$copy"
    eval "$doctor"
    status=0
    "$verify" --key "$public_key" --rebuilt "$release" "$copy" >"$scratch/out" 2>"$scratch/err" ||
        status=$?
    compared=$(grep -cE '^(same|different) ' "$scratch/out" || true)
    if [ "$verdict" = accepted ]; then
        if [ "$status" -ne 0 ] || ! grep -q '^signed  *SHA256SUMS.asc' "$scratch/out"; then
            fail "$name: status $status"
            cat "$scratch/out" "$scratch/err" >&2
        else
            echo "ok    $name: accepted, $compared files compared"
        fi
    elif [ "$status" -eq 0 ] || [ "$compared" -ne 0 ] || ! grep -q '^refused: ' "$scratch/err"; then
        fail "$name: status $status, $compared files compared, and its message:"
        cat "$scratch/err" >&2
    else
        echo "ok    $name: status $status, $(grep '^refused: ' "$scratch/err")"
    fi
done
gpgconf --homedir "$scratch/other/home" --kill gpg-agent
gpgconf --homedir "$scratch/user" --kill gpg-agent
exit "$failed"
