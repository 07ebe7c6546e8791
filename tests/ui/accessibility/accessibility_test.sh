#!/usr/bin/env bash
# Runs accessibility_walk.py over every dialog on its own X server and
# session bus, as a screen reader would meet them.
#   accessibility_test.sh GALLERY PYTHON
set -euo pipefail
gallery=$1
python=$2
work=$(mktemp -d)
cleanup() {
    [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>"$work/xvfb.log" &
x_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export HOME=$work/home LANG=C.UTF-8 XDG_RUNTIME_DIR=$work/run QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
mkdir -p "$HOME" "$work/run"
chmod 700 "$work/run"
dbus-run-session -- "$python" "$(dirname "$0")/accessibility_walk.py" "$gallery" || { sed "s/^/  Xvfb: /" "$work/xvfb.log" >&2; exit 1; }
