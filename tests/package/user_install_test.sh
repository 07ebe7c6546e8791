#!/usr/bin/env bash
# A per-user install, as the README gives it (cmake --install under ~/.local):
# the KDE service menu is executable there, as KIO wants in a folder the user
# may write, and the program is an installed copy though its folder is
# writable: settings in the configuration folder, not beside it.
#   user_install_test.sh BUILD_DIR KEYBOARD_TEST
set -euo pipefail
build=$1
keyboard_test=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL (user install): $*" >&2; exit 1; }

prefix=$work/home/.local
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/share/kio/servicemenus/qxvaultine2.desktop" ] || fail "the KDE service menu is not executable"
for page in qxvaultine2 qxvtr; do
    [ -s "$prefix/share/man/man1/$page.1.gz" ] || fail "no manual page for $page"
done
"$keyboard_test" "$prefix/bin/qxvaultine2" installed_round_trip
echo "ok (user install)"
