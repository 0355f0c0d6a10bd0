#!/usr/bin/env bash
# Makes an OpenPGP key for the release's tests alone, at run time, in KEY_DIR (outside the tree):
# KEY_DIR/secret.asc, the secret key that tools/release.sh --sign takes as a key file, and
# KEY_DIR/public.asc, the public key that a user would have from the maintainers. No passphrase,
# never expires; nothing signed with it is a release.
# Usage: make_release_key.sh KEY_DIR [USER_ID]
set -euo pipefail
dir=$1
user_id=${2:-XYLOQ release test key <release-test@xyloq-probe.invalid>}
rm -rf "$dir"
mkdir -p "$dir/home"
chmod 700 "$dir/home"
gpg=(gpg --homedir "$dir/home" --batch --quiet)
"${gpg[@]}" --passphrase '' --quick-gen-key "$user_id" ed25519 sign never
"${gpg[@]}" --armor --export-secret-keys >"$dir/secret.asc"
"${gpg[@]}" --armor --export >"$dir/public.asc"
gpgconf --homedir "$dir/home" --kill gpg-agent
