#!/usr/bin/env bash
# Keyboard-only use of the real program in a real desktop session, typing as a
# user would: on X11 (Xvfb, the openbox window manager, xdotool), or with
# QXV_KEYBOARD_SESSION=sway on Wayland (headless sway, wtype; sway refuses to
# run as root). Each case runs a fresh copy of the program in a folder of its
# own (settings are written beside a program whose folder is writable) with a
# fresh home folder; the installed_ cases run an installed program where it is.
#   keyboard_x11_test.sh PROGRAM CASE [PROBE]
# PROBE (x11_activation_probe) reports what the program asks of the X11
# window manager.
set -euo pipefail
program=$1
case_name=$2
probe=${3:-}
session=${QXV_KEYBOARD_SESSION:-x11}

work=$(mktemp -d)
cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "${sheet_pid:-}" ] && kill "$sheet_pid" 2>/dev/null || true
    [ -n "${dialog_pid:-}" ] && kill "$dialog_pid" 2>/dev/null || true
    [ -n "${probe_pid:-}" ] && kill "$probe_pid" 2>/dev/null || true
    [ -n "${keyboard_pid:-}" ] && kill "$keyboard_pid" 2>/dev/null || true
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL ($case_name on $session): $*" >&2
    [ ! -s "$work/out" ] || sed 's/^/  program: /' "$work/out" >&2
    # A picture of the screen, where QXV_KEYBOARD_PICTURE names a file for it.
    if [ -n "${QXV_KEYBOARD_PICTURE:-}" ]; then
        if [ "$session" = sway ]; then grim "$QXV_KEYBOARD_PICTURE"; else xwd -root -silent > "$QXV_KEYBOARD_PICTURE"; fi
    fi 2>/dev/null || true
    exit 1
}

export HOME=$work/home LANG=ja_JP.UTF-8 XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME/Desktop" "$work/run" "$work/prog" "$work/src"
chmod 700 "$work/run"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE

if [ "$session" = sway ]; then
    # One output the size of the X11 screen; no X server inside.
    printf 'xwayland disable\noutput HEADLESS-1 resolution 1280x800\n' > "$work/sway.config"
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway -c "$work/sway.config" > "$work/sway.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 100); do
        socket=$(cd "$work/run" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n1 || true)
        [ -n "$socket" ] && [ -n "$(ls "$work"/run/sway-ipc.*.sock 2>/dev/null)" ] && break
        sleep 0.1
    done
    [ -n "$socket" ] || { cat "$work/sway.log" >&2; fail "sway did not start"; }
    export WAYLAND_DISPLAY=$socket XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
    SWAYSOCK=$(ls "$work"/run/sway-ipc.*.sock)
    export SWAYSOCK
    # A keyboard that stays: the seat has one from the start, as a real one
    # does. Without it each wtype call adds the seat's only keyboard, and the
    # program binds it too late for the first keys.
    wtype -s 3600000 &
    keyboard_pid=$!
else
    # The server picks a free display and says which.
    exec 3> "$work/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null &
    x_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=:$(head -n1 "$work/display")
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    sleep 0.5
fi

case $case_name in
installed_*) app=$program ;;
*) app=$work/prog/qxvaultine2; cp "$program" "$app" ;;
esac
printf 'the figures\n' > "$work/src/report.txt"


# What sway knows of the program's windows, one line each: the process,
# whether it has the focus, is floating or urgent, and its width and height.
sway_windows() {
    swaymsg -r -t get_tree | python3 -c '
import json, sys
def walk(node, floating):
    if node.get("app_id") == "qxvaultine2" and node.get("visible", True):
        print(node["pid"], int(node["focused"]), int(floating), int(node.get("urgent", False)),
              node["rect"]["width"], node["rect"]["height"])
    for child in node.get("nodes", []): walk(child, floating)
    for child in node.get("floating_nodes", []): walk(child, True)
walk(json.load(sys.stdin), False)'
}
# The program's windows that are showing now.
windows() {
    if [ "$session" = sway ]; then sway_windows | wc -l; else xdotool search --onlyvisible --name 'QX' 2>/dev/null | wc -l; fi
}
# Waits until `count` windows of the program show (a dialog, then a box over it).
# On sway every one of them floats at its own size (a tiling compositor
# would stretch a window that could grow over the whole output).
# One of the program's windows has the keyboard (on a loaded machine the
# window manager may take a moment to give it).
ours_focused() {
    if [ "$session" = sway ]; then
        sway_windows | awk '$2 { found = 1 } END { exit !found }'
    else
        xdotool search --onlyvisible --name 'QX' 2>/dev/null | grep -qx "$(xdotool getactivewindow 2>/dev/null)"
    fi
}
wait_windows() {
    send_keys
    for _ in $(seq 100); do
        if [ "$(windows)" -ge "$1" ]; then
            for _ in $(seq 50); do ours_focused && break; sleep 0.1; done
            sleep 0.3
            [ "$session" != sway ] || ! sway_windows | awk '!$3 || $5 >= 1280 || $6 >= 800 { bad = 1 } END { exit !bad }' ||
                fail "a window is tiled or as large as the output: $(sway_windows)"
            return 0
        fi
        sleep 0.1
    done
    fail "no window came up (wanted $1)"
}
# Keys go wherever the keyboard focus is: nothing here clicks or picks a window.
# Key names are xdotool's (Tab, Return, alt+y). wtype gets the keys typed
# until the next wait in one call: each call brings a keymap of its own, and
# keys that follow a call closely were read in the previous one's.
pending_keys=()
keys() {
    if [ "$session" != sway ]; then
        xdotool key --delay 50 "$@"
        return
    fi
    local key
    for key in "$@"; do
        if [[ $key == *+* ]]; then
            pending_keys+=(-M "${key%%+*}" -k "${key#*+}" -m "${key%%+*}")
        else
            pending_keys+=(-k "$key")
        fi
        pending_keys+=(-s 50)
    done
}
type_text() {
    if [ "$session" = sway ]; then pending_keys+=("$1"); else xdotool type --delay 30 "$1"; fi
}
send_keys() {
    [ ${#pending_keys[@]} -eq 0 ] && return 0
    wtype -d 30 "${pending_keys[@]}"
    pending_keys=()
}
# Lets the program take in what was typed.
settle() {
    send_keys
    sleep "$1"
}

# Each thread of a process: its name, state and the kernel function it waits
# in, and where gdb is installed, its stack.
threads_of() {
    local task
    for task in /proc/"$1"/task/*; do
        echo "  $(cat "$task/comm") $(awk '{ print $3 }' "$task/stat") $(cat "$task/wchan")"
    done 2>/dev/null
    ! command -v gdb >/dev/null || gdb -batch -nx -p "$1" -ex 'thread apply all bt 20' 2>&1 | grep '^#\|^Thread' | sed 's/^/  /'
}
start() {
    "$app" "$@" >"$work/out" 2>&1 &
    app_pid=$!
}
wait_end() {
    send_keys
    for _ in $(seq 400); do kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid"; app_pid=; return 0; }; sleep 0.1; done
    fail "the program did not end; its threads, their states and where they wait:
$(threads_of "$app_pid")"
}

# One of the program's message boxes shows: the only windows titled with the
# program's name alone (a dialog's title names its step first).
box_showing() {
    if [ "$session" = sway ]; then
        swaymsg -r -t get_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("app_id") == "qxvaultine2" and (node.get("name") or "").startswith("QX"): sys.exit(0)
    for child in node.get("nodes", []) + node.get("floating_nodes", []): walk(child)
walk(json.load(sys.stdin))
sys.exit(1)'
    else
        xdotool search --onlyvisible --name '^QX' >/dev/null 2>&1
    fi
}
# A decryption onto the desktop, which nobody picked, ends with a box that
# says where the files went; its OK ends the program.
wait_end_of_decryption() {
    send_keys
    for _ in $(seq 200); do box_showing && break; sleep 0.1; done
    box_showing || fail "no box said where the files went"
    wait_windows 1
    keys Return
    wait_end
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
    wait_end_of_decryption
    restored=$(find "$HOME/Desktop" -name report.txt | head -n1)
    [ -n "$restored" ] && cmp -s "$restored" "$work/src/report.txt" || fail "report.txt not restored on the desktop"
}

case $case_name in
new_password)
    # Alt and a label's letter go to its field, its text selected: had one
    # missed, the text would land in another field and the two passwords
    # would not match.
    start "$work/src/report.txt"
    wait_windows 1
    type_text secret
    keys alt+c
    type_text secret
    keys alt+m
    type_text reminder
    keys alt+p
    type_text again
    keys alt+c
    type_text again
    keys Return
    wait_end
    [ -s "$work/prog/report.txt.lock" ] || fail "no container in $work/prog"
    # The comment is kept readable, in UTF-16.
    python3 -c 'import sys; sys.exit("reminder".encode("utf-16-le") not in open(sys.argv[1], "rb").read())' \
        "$work/prog/report.txt.lock" || fail "the comment was not typed into its field"
    rm "$work/prog/report.txt.lock"
    ;&
key_file_round_trip)
    # The modern format chosen on the sheet; then a container that a key file
    # made in the new-password dialog opens alone, and the unlock dialog takes it.
    start
    wait_windows 1
    keys alt+e End Return   # the format list, its last entry, the sheet's OK
    wait_end
    start "$work/src/report.txt"
    wait_windows 1
    keys alt+k              # use a key file: its row comes on
    settle 0.5
    keys alt+f
    type_text "$work/report.key"
    keys alt+n              # made where typed
    settle 0.5
    keys Return             # no password: the key file alone
    wait_end
    [ -s "$work/prog/report.txt.lock" ] || fail "no container made with the key file"
    [ "$(stat -c %a "$work/report.key")" = 600 ] || fail "the key file is not the owner's alone"
    start "$work/prog/report.txt.lock"
    wait_windows 1
    keys alt+f
    type_text "$work/report.key"
    keys Return
    wait_end_of_decryption
    restored=$(find "$HOME/Desktop" -name report.txt | head -n1)
    [ -n "$restored" ] && cmp -s "$restored" "$work/src/report.txt" || fail "the key file did not open the container"
    ;;
unlock_after_wrong_password)
    encrypt_report
    start "$work/prog/report.txt.lock"
    wait_windows 1
    type_text wrong
    keys Return
    wait_windows 2          # the wrong-password box over the dialog
    keys Return             # its OK
    settle 0.5
    type_text secret        # replaces the selected wrong text
    keys Return
    wait_end_of_decryption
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
        wait_end_of_decryption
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
activate_app_password)
    # The same with an application password: its dialog stands where the
    # sheet would, and comes to the front as the sheet does.
    start
    wait_windows 1
    keys ctrl+Tab ctrl+Tab space Tab Tab   # the password page: ask at start, then its password
    type_text apppw
    keys Tab
    type_text apppw
    keys Return
    wait_end
    [ -s "$work/prog/QX Vaultine2.dat" ] || fail "the application password was not saved"
    ;&
activate_sheet)
    if [ "$session" = sway ]; then
        # From a terminal there is no activation token: sway may keep the
        # focus where it is, but then the sheet wants attention.
        start
        wait_windows 1
        sheet_pid=$app_pid
        start "$work/src/report.txt"
        wait_windows 2
        dialog_pid=$app_pid
        sway_windows | grep -q "^$dialog_pid 1 " || fail "the password dialog did not take the focus: $(sway_windows)"
        start
        wait_end
        sleep 1
        sway_windows | awk -v pid="$sheet_pid" '$1 == pid && ($2 || $4) { found = 1 } END { exit !found }' ||
            fail "the sheet neither came to the front nor asked for attention: $(sway_windows)"
        echo "ok ($case_name)"
        exit 0
    fi
    ;&
activate_sheet_from_launcher)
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
