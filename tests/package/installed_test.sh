#!/usr/bin/env bash
# The installed package as a user meets it, run as that user with a fresh
# home folder:
#   installed_test.sh VERSION KEYBOARD_TEST
# qxvtr round trip of a tree, every format's MIME type, both programs'
# --version, and one keyboard-only round trip through the installed desktop
# program (KEYBOARD_TEST, the X11 keyboard test script).
set -euo pipefail
version=$1
keyboard_test=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
cd "$work"
fail() { echo "FAIL (installed): $*" >&2; exit 1; }

[ "$(command -v qxvtr)" = /usr/bin/qxvtr ] || fail "qxvtr is not /usr/bin/qxvtr"
[ "$(qxvaultine2 --version)" = "qxvaultine2 $version" ] || fail "qxvaultine2 --version: $(qxvaultine2 --version)"
qxvtr --version | grep -qxF "qxvtr $version" || fail "qxvtr --version: $(qxvtr --version)"

mkdir -p tree/sub/deeper
printf 'one\n' > tree/a.txt
printf 'two\n' > tree/sub/b.txt
head -c 300000 /dev/urandom > tree/sub/deeper/c.bin
touch tree/sub/empty
printf 'the password\n' > pw
chmod 600 pw
qxvtr encrypt -q --compress --password-file pw -o tree.lock tree
qxvtr test -q --password-file pw tree.lock
mkdir out
qxvtr decrypt -q --password-file pw -o out tree.lock
diff -r tree out/tree || fail "the tree came back different"

# The desktop knows every format's containers by their content, so a double
# click opens them and "Open with" offers the program.
qxvtr encrypt -q --format modern --kdf-memory 64 --kdf-passes 1 --password-file pw -o modern.lock tree
qxvtr encrypt -q --legacy --password-file pw -o legacy.lock tree
for container in tree.lock legacy.lock modern.lock; do
    type=$(gio info -a standard::content-type "$container" | sed -n 's/^ *standard::content-type: //p')
    [ "$type" = application/x-qxvaultine2 ] || fail "$container is $type, not application/x-qxvaultine2"
done

"$keyboard_test" /usr/bin/qxvaultine2 installed_round_trip
echo "ok (installed)"
