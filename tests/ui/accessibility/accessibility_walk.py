#!/usr/bin/env python3
"""Walks each dialog of the program as a screen reader sees it, through
AT-SPI, and fails on a control a user can reach that has no name or no role.

    accessibility_walk.py GALLERY

GALLERY (qxv_dialog_gallery) shows the dialogs one by one; run this inside
dbus-run-session on an X display, with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
"""
import re
import subprocess
import sys
import time

import pyatspi

# What a user acts on or reads as a value; labels, panels and fillers are
# read as part of these.
CONTROLS = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_ENTRY, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_PROGRESS_BAR,
    pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_SLIDER, pyatspi.ROLE_LIST,
    pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE,
}
NO_ROLE = {pyatspi.ROLE_INVALID, pyatspi.ROLE_UNKNOWN}
# Containers: a focus proxy may make one focusable, but a reader passes over it.
CONTAINERS = {
    pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL, pyatspi.ROLE_PAGE_TAB_LIST,
    pyatspi.ROLE_SCROLL_PANE, pyatspi.ROLE_LAYERED_PANE,
}
WINDOWS = {pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW, pyatspi.ROLE_ALERT}
PROGRAM_NAMES = ("QX Vaultine2", "QX ヴォルティン2")  # English, Japanese
# What is left of a Japanese mnemonic "(&P)" when Qt drops only the "&".
SPOKEN_MNEMONIC = re.compile(r"\([A-Z0-9]\)")


def find_application(pid):
    for _ in range(300):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.1)
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def reachable(node):
    states = node.getState()
    role = node.getRole()
    return states.contains(pyatspi.STATE_SHOWING) and (
        role in CONTROLS or states.contains(pyatspi.STATE_FOCUSABLE) and role not in CONTAINERS)


def labels_of(node):
    return [target.name for relation in node.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for target in (relation.getTarget(i) for i in range(relation.getNTargets()))
            if target is not None and (target.name or "").strip()]


def walk(node, path, groups, faults):
    """groups: the names of the panels around node, innermost last."""
    role = node.getRole()
    name = (node.name or "").strip()
    where = f"{path}/{node.getRoleName() or '?'}"
    if role in NO_ROLE and showing(node):
        faults.append(f"{where} '{name}': no role")
    elif reachable(node):
        if not name:
            faults.append(f"{where}: no name")
        elif SPOKEN_MNEMONIC.search(name):
            faults.append(f"{where} '{name}': its mnemonic is read out")
        elif groups and name == groups[-1] and role != pyatspi.ROLE_PANEL:
            faults.append(f"{where} '{name}': named only by its group")
    if role == pyatspi.ROLE_COMBO_BOX:
        # Qt names a combo box by its value on Linux and says what it chooses
        # through the label it is labelled by, which readers speak first.
        if not labels_of(node):
            faults.append(f"{where} '{name}': nothing says what it chooses")
        return  # its list is a popup, not showing until opened
    inner = groups + [name] if role == pyatspi.ROLE_PANEL and name else groups
    for child in node:
        if child is not None:
            walk(child, f"{where}[{name}]" if name else where, inner, faults)


def check_window(app, dialog):
    windows = [w for w in app if w is not None and w.getRole() in WINDOWS and showing(w)]
    if len(windows) != 1:
        return [f"{dialog}: {len(windows)} windows showing"]
    window = windows[0]
    faults = []
    title = (window.name or "").strip()
    # The title says which step the user is on, not only whose program it is.
    program = next((name for name in PROGRAM_NAMES if name in title), None)
    if program is None or title == program:
        faults.append(f"{dialog}: window titled '{title}'")
    # A question made of labels is read whole only as an alert with its text.
    if dialog == "overwrite" and window.getRole() != pyatspi.ROLE_ALERT:
        faults.append(f"{dialog}: a {window.getRoleName()}, not an alert")
    if window.getRole() == pyatspi.ROLE_ALERT and not (window.description or "").strip():
        faults.append(f"{dialog}: an alert with nothing to read")
    walk(window, dialog, [], faults)
    return faults


def main():
    gallery = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    app = find_application(gallery.pid)
    if app is None:
        print("FAIL: the program is not on the accessibility bus", file=sys.stderr)
        gallery.kill()
        return 1
    faults = []
    walked = 0
    for line in gallery.stdout:
        words = line.split()
        if words == ["end"]:
            break
        if words[:1] != ["shown"]:
            continue
        faults += check_window(app, words[1])
        walked += 1
        gallery.stdin.write("next\n")
        gallery.stdin.flush()
    gallery.wait(timeout=30)
    for fault in faults:
        print("FAIL:", fault, file=sys.stderr)
    print(f"walked {walked} dialogs, {len(faults)} faults")
    return 1 if faults or walked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
