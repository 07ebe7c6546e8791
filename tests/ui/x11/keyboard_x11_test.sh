#!/usr/bin/env bash
# Keyboard-only use of the real program on a real X server with a window
# manager: Xvfb, openbox, and xdotool typing as a user would. Each case runs a
# fresh copy of the program in a folder of its own (settings are written beside
# a program whose folder is writable) with a fresh home folder; the installed_
# cases run an installed program where it is.
#   keyboard_x11_test.sh PROGRAM CASE PROBE
# PROBE (x11_activation_probe) reports what the program asks of the window
# manager.
set -euo pipefail
program=$1
case_name=$2
probe=${3:-}

work=$(mktemp -d)
cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "${sheet_pid:-}" ] && kill "$sheet_pid" 2>/dev/null || true
    [ -n "${dialog_pid:-}" ] && kill "$dialog_pid" 2>/dev/null || true
    [ -n "${probe_pid:-}" ] && kill "$probe_pid" 2>/dev/null || true
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and says which.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null &
x_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5

export HOME=$work/home LANG=ja_JP.UTF-8 XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME/Desktop" "$work/run" "$work/prog" "$work/src"
chmod 700 "$work/run"
case $case_name in
installed_*) app=$program ;;
*) app=$work/prog/qxvaultine2; cp "$program" "$app" ;;
esac
printf 'the figures\n' > "$work/src/report.txt"

fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }

# The program's windows that are showing now.
windows() { xdotool search --onlyvisible --name 'QX' 2>/dev/null | wc -l; }
# Waits until `count` windows of the program show (a dialog, then a box over it).
wait_windows() {
    for _ in $(seq 100); do [ "$(windows)" -ge "$1" ] && { sleep 0.3; return 0; }; sleep 0.1; done
    fail "no window came up (wanted $1)"
}
# Keys go wherever the keyboard focus is: nothing here clicks or picks a window.
keys() { xdotool key --delay 50 "$@"; }
type_text() { xdotool type --delay 30 "$1"; }

start() {
    "$app" "$@" >"$work/out" 2>&1 &
    app_pid=$!
}
wait_end() {
    for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid"; app_pid=; return 0; }; sleep 0.1; done
    fail "the program did not end"
}

# A copy run from its own folder puts a new container there.
encrypt_report() {
    start "$work/src/report.txt"
    wait_windows 1
    type_text secret
    keys Tab
    type_text secret
    keys Return
    wait_end
    [ -s "${1:-$work/prog}/report.txt.lock" ] || fail "no container in ${1:-$work/prog}"
}
# Decrypts CONTAINER with the right password onto the desktop.
decrypt_report() {
    start "$1"
    wait_windows 1
    type_text secret
    keys Return
    wait_end
    restored=$(find "$HOME/Desktop" -name report.txt | head -n1)
    [ -n "$restored" ] && cmp -s "$restored" "$work/src/report.txt" || fail "report.txt not restored on the desktop"
}

case $case_name in
new_password)
    encrypt_report
    ;;
unlock_after_wrong_password)
    encrypt_report
    start "$work/prog/report.txt.lock"
    wait_windows 1
    type_text wrong
    keys Return
    wait_windows 2          # the wrong-password box over the dialog
    keys Return             # its OK
    sleep 0.5
    type_text secret        # replaces the selected wrong text
    keys Return
    wait_end
    restored=$(find "$HOME/Desktop" -name report.txt | head -n1)
    [ -n "$restored" ] && cmp -s "$restored" "$work/src/report.txt" || fail "report.txt not restored on the desktop"
    ;;
overwrite_question)
    encrypt_report
    # The first decryption finds nothing in the way; the second asks.
    for round in first second; do
        start "$work/prog/report.txt.lock"
        wait_windows 1
        type_text secret
        keys Return
        if [ "$round" = second ]; then
            wait_windows 2      # the overwrite question
            keys alt+y
        fi
        wait_end
        restored=$(find "$HOME/Desktop" -name report.txt | head -n1)
        [ -n "$restored" ] || fail "nothing restored"
        if [ "$round" = first ]; then printf 'changed\n' > "$restored"; fi
    done
    cmp -s "$restored" "$work/src/report.txt" || fail "Yes did not overwrite the changed file"
    ;;
installed_round_trip)
    # An installed copy puts a new container beside what it encrypts and keeps
    # its settings in the user's configuration folder.
    encrypt_report "$work/src"
    decrypt_report "$work/src/report.txt.lock"
    start
    wait_windows 1
    keys Return
    wait_end
    [ -s "$XDG_CONFIG_HOME/qxvaultine2/QX Vaultine2.dat" ] || fail "OK wrote no settings in $XDG_CONFIG_HOME"
    [ ! -e "$(dirname "$program")/QX Vaultine2.dat" ] || fail "settings written beside the installed program"
    ;;
settings_ok)
    start
    wait_windows 1
    keys Return             # the sheet's OK; a first start writes its settings
    wait_end
    [ -s "$work/prog/QX Vaultine2.dat" ] || fail "OK wrote no settings file"
    ;;
activate_sheet | activate_sheet_from_launcher)
    # A second start without arguments brings the open sheet to the front,
    # over another window that has the focus. Window managers with
    # focus-stealing prevention (openbox has none for this) grant that only
    # to a request made as the application with the time of the user's
    # launch, not to an older time, and the launch's busy feedback ends.
    start
    wait_windows 1
    sheet_pid=$app_pid
    sheet=$(xdotool search --onlyvisible --name 'QX' | head -n1)
    start "$work/src/report.txt"
    wait_windows 2
    dialog_pid=$app_pid
    [ "$(xdotool getactivewindow)" != "$sheet" ] || fail "the password dialog did not take the focus"
    "$probe" 10 > "$work/probe" &
    probe_pid=$!
    for _ in $(seq 100); do grep -q '^time ' "$work/probe" 2>/dev/null && break; sleep 0.1; done
    before=$(sed -n 's/^time //p' "$work/probe")
    [ -n "$before" ] || fail "the probe did not start"
    launch=
    if [ "$case_name" = activate_sheet_from_launcher ]; then
        launch="qxv-test-launch-$$_TIME$before"
        export DESKTOP_STARTUP_ID=$launch
    fi
    start
    unset DESKTOP_STARTUP_ID
    wait_end
    sleep 1
    [ "$(xdotool getactivewindow)" = "$sheet" ] || fail "the sheet did not come to the front"
    kill "$probe_pid"
    wait "$probe_pid" 2>/dev/null || true
    probe_pid=
    requests=$(grep "^active $sheet " "$work/probe" || true)
    [ -n "$requests" ] || fail "the sheet asked the window manager for nothing: $(cat "$work/probe")"
    while read -r _ _ source time; do
        [ "$source" = 1 ] || fail "asked as source $source, not as the application"
        if [ -n "$launch" ]; then
            [ "$time" = "$before" ] || fail "asked with time $time, not the launch's $before"
        else
            [ "$time" -ge "$before" ] || fail "asked with time $time, older than the second start ($before)"
        fi
    done <<< "$requests"
    if [ -n "$launch" ]; then
        grep -qxF "startup remove: ID=$launch" "$work/probe" || fail "the launch feedback was not ended: $(cat "$work/probe")"
    fi
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "ok ($case_name)"
