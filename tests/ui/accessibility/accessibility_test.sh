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
export HOME=$work/home XDG_RUNTIME_DIR=$work/run QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -p "$HOME" "$work/run"
chmod 700 "$work/run"

# One walk on a fresh server. On a busy machine the program has now and then
# failed to reach a server that had just said it was ready; only that failure
# earns a second try on another server, never a walk that found a fault.
# -noreset: by default the server resets when its last client leaves, dropping
# the root window's note of the accessibility bus and refusing connections
# meanwhile, and the bus's launcher may be the only client until the program
# connects.
walk() {
    : > "$work/display"
    exec 3> "$work/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 2>"$work/xvfb.log" &
    x_pid=$!
    exec 3>&-
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=:$(head -n1 "$work/display")
    local status=0
    dbus-run-session -- "$python" "$(dirname "$0")/accessibility_walk.py" "$gallery" 2>&1 | tee "$work/walk.log" || status=$?
    kill "$x_pid" 2>/dev/null || true
    wait "$x_pid" 2>/dev/null || true
    x_pid=
    return "$status"
}

set -o pipefail
# In English and in Japanese, whose mnemonics a reader meets differently.
for LANG in C.UTF-8 ja_JP.UTF-8; do
    export LANG
    echo "in $LANG:"
    walk && continue
    if grep -qi "could not connect to display" "$work/walk.log"; then
        echo "the program could not reach the X server; one more try on a fresh server" >&2
        walk && continue
    fi
    sed "s/^/  Xvfb: /" "$work/xvfb.log" >&2
    exit 1
done
