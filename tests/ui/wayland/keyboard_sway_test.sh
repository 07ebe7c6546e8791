#!/usr/bin/env bash
# The keyboard tests on Wayland: keyboard_x11_test.sh's cases on a headless
# sway. sway refuses to run as root, so as root (CI) the case runs as the
# user nobody, on copies of the program and the script that nobody can read.
#   keyboard_sway_test.sh PROGRAM CASE
set -euo pipefail
program=$1
case_name=$2
script=$(dirname "$0")/../x11/keyboard_x11_test.sh
if [ "$(id -u)" -ne 0 ]; then
    QXV_KEYBOARD_SESSION=sway exec "$script" "$program" "$case_name"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$program" "$work/qxvaultine2"
cp "$script" "$work/keyboard_test.sh"
cd "$work"
setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
    env -i PATH=/usr/bin:/bin QXV_KEYBOARD_SESSION=sway QXV_KEYBOARD_PICTURE="${QXV_KEYBOARD_PICTURE:-}" \
    "$work/keyboard_test.sh" "$work/qxvaultine2" "$case_name"
