#!/usr/bin/env python3
"""The Service menu as a technician uses it, through the X server: the
classes and the rules of desktop_x11.py (Xvfb, openbox, xdotool input, the
application's window probe), against the simulated radio.

    desktop_service_x11.py --ide PATH --tool PATH --radiosim PATH --archive PATH [--only NAME]"""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_x11 import (  # noqa: E402
    ARCHIVE_LOADED, CANCELLED, CANNOT_PROGRAM, CANNOT_READ_SERIAL, OP_MEMORY_WRITE, OP_RESET, PROGRAMMED, VERIFIED,
    WAIT, Case, Display, Failure, Radio, big_archive, history_rows, opcode, read_archive)
import harness  # noqa: E402  (desktop_x11 put it on the path)

DIFFERS = "Radio memory differs from the archive !!"
CANNOT_BACK_UP = "Cannot back up radio codeplug !!"
# Memory reads and writes each 150 ms late: every step of a run lasts long enough to cancel in it.
SLOW_READ_WRITE = ["--pace", "--fault", "late-reply:opcode=0x11,delay=150", "--fault", "late-reply:opcode=0x17,delay=150"]
WRONG_RADIO = "Backup was taken from another radio !!"
BACKED_UP = "Radio memory has been saved to the archive !!"
BACKUP_WHERE = ("Save the radio memory the loaded archive covers into this radio's backups, "
                "or into a file you choose?")
OTHER_SERIAL = "ZYXWVUTSRQ"
# The first record of the sample archive starts at 0x100: a byte inside it.
FLIPPED = 0x120


def table(window, name):
    return next((t for t in window.get("tables", []) if t["name"] == name), None)


def titled(ide, title, find=None):
    """The top-level window of that title (and find(window) true, when given)."""
    return ide.wait("the window %r" % title, lambda screen: next(
        (w for w in screen if w["title"] == title and (find is None or find(w))), None))


def close_window(ide, title):
    """A click on its Close, once no radio work runs (it swallows input meant
    for windows). A click lands where the window is; a key goes wherever the
    window manager has put the focus by then, which a window that has just
    been raised may not have yet."""
    ide.idle()
    window = titled(ide, title)
    ide.click(window, "Close")
    ide.gone("the window %r to close" % title, lambda w: w["title"] == title)


def loaded(case, extra_args=()):
    ide = case.start([os.path.abspath(case.args.archive), *extra_args])
    ide.box(ARCHIVE_LOADED)
    ide.display.key("Return")
    ide.box_gone(ARCHIVE_LOADED)
    return ide


def program_safely(ide):
    """Program Radio Codeplug with the safety net: both notes, each closed with Enter."""
    ide.menu("p")
    for note in (PROGRAMMED, VERIFIED):
        ide.box(note)
        ide.display.key("Return")
        ide.box_gone(note)


def backups_of(folder):
    root = os.path.join(folder, "data", "tolvan", "backups")
    found = []
    for serial in sorted(os.listdir(root)) if os.path.isdir(root) else []:
        for name in sorted(os.listdir(os.path.join(root, serial))):
            found.append(os.path.join(root, serial, name))
    return found


def covered_bytes(records):
    want = {}
    for r in records:
        for i, b in enumerate(r.data):
            want[r.address + i] = b
    return want


def memory_over(memory, addresses):
    return {a: memory.get(a) for a in addresses}


def safety_net_leaves_backup_and_row(args, display, scratch, name):
    case = Case(args, display, scratch, name)
    try:
        ide = loaded(case)
        program_safely(ide)
        backups = backups_of(case.folder)
        if len(backups) != 1:
            raise Failure("backups after one programming run: %s" % backups)
        ide.service("a")
        window = titled(ide, "Backups", lambda w: table(w, "backups") and table(w, "backups")["count"] == 1)
        row = table(window, "backups")["rows"][0]["cells"]
        if row[1] != "ABCDEFGHIJ" or row[6] != backups[0] or row[2] != os.path.basename(args.archive):
            raise Failure("the Backups window lists %s, the folder holds %s" % (row, backups))
        close_window(ide, "Backups")
        ide.service("h")
        window = titled(ide, "Service History", lambda w: table(w, "history") and table(w, "history")["count"] >= 1)
        rows = [r["cells"] for r in table(window, "history")["rows"]]
        if not any(r[2] == "program" and r[3] == "succeeded" and r[1] == "ABCDEFGHIJ" for r in rows):
            raise Failure("no succeeded program row in the Service History window: %s" % rows)
        close_window(ide, "Service History")
        rows = [r for r in history_rows(args.tool, case.folder) if r.get("command") == "program"]
        if len(rows) != 1 or rows[0].get("backup_path") != backups[0]:
            raise Failure("the history row does not name the backup: %s" % rows)
        if ide.exit() != 0:
            raise Failure("exit status")
    finally:
        case.close()


def differences_then_restore(args, display, scratch, name):
    """One byte stored wrong: the failure box with its backup and Restore...,
    the differences window with that range, and the restore puts back what was there."""
    case = Case(args, display, scratch, name, ["--fault", "corrupt-write:count=1,address=0x%X" % FLIPPED])
    try:
        ide = loaded(case)
        ide.menu("p")
        box = ide.box(DIFFERS, active=False)
        backups = backups_of(case.folder)
        if len(backups) != 1 or ("backup: " + backups[0]) not in box["details"]:
            raise Failure("the details do not name the backup %s: %r" % (backups, box["details"]))
        if "first difference at address 0x%06X" % FLIPPED not in box["details"]:
            raise Failure("the details do not name the flipped byte: %r" % box["details"])
        box = ide.box(DIFFERS)
        ide.click(box, "Restore...")
        ide.box_gone(DIFFERS)
        window = titled(ide, "Differences", lambda w: table(w, "differences") and table(w, "differences")["count"] == 1)
        cells = table(window, "differences")["rows"][0]["cells"]
        if cells[0] != "0x%06X" % FLIPPED or cells[1] != "1":
            raise Failure("the differences window shows %s" % cells)
        # The restore runs at once, with its own safety net.
        for note in (PROGRAMMED, VERIFIED):
            ide.box(note)
            display.key("Return")
            ide.box_gone(note)
        if ide.exit() != 0:
            raise Failure("exit status")
        memory, _ = case.radio.stop()
        before = read_archive(backups[0])
        want = covered_bytes(before)
        if memory_over(memory.memory, want) != want:
            raise Failure("after the restore the radio does not hold its backup")
    finally:
        case.close()


def back_up_to_file(ide, display, path):
    """Service > Back Up Radio..., "Save to File...", the path typed into the save dialog."""
    ide.service("b")
    ide.click(ide.box(BACKUP_WHERE), "Save to File...")
    dialog = ide.window("QFileDialog")
    if not any(f["focus"] for f in dialog["fields"]):
        raise Failure("the save dialog's name field has no focus")
    display.type(path)
    display.key("Return")


def backup_into_a_file(args, display, scratch, name):
    """Back Up Radio into a file the technician chooses; one that exists is
    refused with a note before the radio is read, and kept."""
    case = Case(args, display, scratch, name)
    case.safety_net(False)
    try:
        ide = loaded(case)
        ide.menu("p")
        ide.box(PROGRAMMED)
        display.key("Return")
        ide.box_gone(PROGRAMMED)
        taken = os.path.join(case.folder, "taken.tvn")
        with open(taken, "w") as f:
            f.write("keep me")
        back_up_to_file(ide, display, taken)
        refusal = ide.box(starts=CANNOT_BACK_UP + "\n")
        if "already exists; choose another name" not in refusal["text"] or taken not in refusal["text"]:
            raise Failure("the refusal says %r" % refusal["text"])
        display.key("Return")
        ide.box_gone(refusal["text"])
        target = os.path.join(case.folder, "saved.tvn")
        back_up_to_file(ide, display, target)
        ide.box(BACKED_UP)
        display.key("Return")
        ide.box_gone(BACKED_UP)
        ide.status("backup: " + target)
        if open(taken).read() != "keep me" or backups_of(case.folder):
            raise Failure("the refused file was touched, or the backup went into the backups folder")
        if ide.exit() != 0:
            raise Failure("exit status")
        # The radio holds the archive: its backup is the archive's bytes, no more, no less.
        if covered_bytes(read_archive(target)) != covered_bytes(read_archive(args.archive)):
            raise Failure("the file does not hold the memory the archive covers")
    finally:
        case.close()


def restore_radio(args, display, scratch, name):
    """Restore Radio...: the radio's backups newest first; the chosen one goes back."""
    case = Case(args, display, scratch, name)
    try:
        ide = loaded(case)
        program_safely(ide)
        first = backups_of(case.folder)
        # Programmed again: a second backup, which holds the archive itself,
        # taken in a later second than the first (the listing's time).
        deadline = time.monotonic() + WAIT
        while int(time.time()) <= int(os.path.getmtime(first[0])):
            if time.monotonic() > deadline:
                raise Failure("the clock did not move on")
            time.sleep(0.05)
        program_safely(ide)
        both = backups_of(case.folder)
        if len(both) != 2:
            raise Failure("backups after two runs: %s" % both)
        ide.service("r")
        window = titled(ide, "Restore Radio ABCDEFGHIJ", lambda w: table(w, "backups") and table(w, "backups")["count"] == 2)
        rows = table(window, "backups")["rows"]
        newest, oldest = rows[0]["cells"], rows[1]["cells"]
        if newest[0] < oldest[0] or oldest[6] != first[0]:
            raise Failure("not newest first: %s" % [r["cells"] for r in rows])
        display.click(rows[1]["x"], rows[1]["y"])
        ide.click(window, "Restore")
        for note in (PROGRAMMED, VERIFIED):
            ide.box(note)
            display.key("Return")
            ide.box_gone(note)
        rows = [r for r in history_rows(args.tool, case.folder) if r.get("command") == "restore"]
        if len(rows) != 1 or rows[0].get("outcome") != "succeeded":
            raise Failure("history rows for restore: %s" % rows)
        if ide.exit() != 0:
            raise Failure("exit status")
        memory, _ = case.radio.stop()
        want = covered_bytes(read_archive(first[0]))
        if memory_over(memory.memory, want) != want:
            raise Failure("Restore Radio did not put back the memory from before")
    finally:
        case.close()


def cancel_in_each_step(args, display, scratch, name):
    """Cancel while backing up: nothing written, no backup. Cancel while writing:
    the box names the backup and offers Restore...; no reset either time."""
    case = Case(args, display, scratch, name, SLOW_READ_WRITE)
    try:
        path, _ = big_archive(case.folder)
        ide = case.start([path])
        ide.box(ARCHIVE_LOADED)
        display.key("Return")
        ide.box_gone(ARCHIVE_LOADED)
        for step, text in (("Step: backing up", CANNOT_BACK_UP), ("Step: writing", CANNOT_PROGRAM)):
            ide.menu("p")
            progress = ide.wait("the progress window in %r" % step, lambda screen: next(
                (w for w in screen if w["class"] == "tolvan::TProgressWindow" and w.get("step") == step
                 and w.get("percent", 0) >= 1), None), 120)
            ide.click(progress, "Cancel")
            box = ide.box(text, active=False)
            if not box["details"].startswith(CANCELLED):
                raise Failure("the details do not say the run was cancelled: %r" % box["details"])
            backups = backups_of(case.folder)
            restore = [b for b in box["buttons"] if b["text"] == "Restore..."]
            if step == "Step: backing up":
                if backups or restore:
                    raise Failure("a run cancelled while backing up left %s, buttons %s" % (backups, box["buttons"]))
            elif len(backups) != 1 or ("backup: " + backups[0]) not in box["details"] or not restore:
                raise Failure("a run cancelled while writing: backups %s, box %r" % (backups, box))
            ide.box(text)
            display.key("Return")
            ide.box_gone(text)
        if ide.exit() != 0:
            raise Failure("exit status")
        _, frames = case.radio.stop()
        ops = [opcode(f) for ack, f in frames if ack]
        if OP_RESET in ops or OP_MEMORY_WRITE not in ops:
            raise Failure("cancelled runs: reset %s, writes %d" % (OP_RESET in ops, ops.count(OP_MEMORY_WRITE)))
    finally:
        case.close()


def other_radio_refused(args, display, scratch, name):
    case = Case(args, display, scratch, name)
    other = None
    try:
        # A backup of another radio, taken by the command line.
        os.makedirs(os.path.join(case.folder, "other"))
        other = Radio(args.radiosim, os.path.join(case.folder, "other"), ["--serial", OTHER_SERIAL])
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(case.folder, "data"), HOME=case.folder)
        folder = os.path.join(case.folder, "data", "tolvan", "backups", OTHER_SERIAL)
        os.makedirs(folder)
        out = subprocess.run([args.tool, "--device", other.link, "backup", args.archive,
                              os.path.join(folder, "20260101T000000Z-other.tvn")],
                             cwd=case.folder, env=env, capture_output=True, text=True, timeout=WAIT)
        if out.returncode != 0:
            raise Failure("tolvan backup of the other radio: %s" % out.stderr)
        ide = case.start()
        ide.service("a")
        window = titled(ide, "Backups", lambda w: table(w, "backups") and table(w, "backups")["count"] == 1)
        ide.click(window, "Restore")
        box = ide.box(WRONG_RADIO, active=False)
        if "ABCDEFGHIJ" not in box["details"] or OTHER_SERIAL not in box["details"]:
            raise Failure("the refusal does not name both radios: %r" % box["details"])
        ide.box(WRONG_RADIO)
        display.key("Return")
        ide.box_gone(WRONG_RADIO)
        warning = ide.box(starts="This backup was taken from radio " + OTHER_SERIAL)
        if "ABCDEFGHIJ" not in warning["text"]:
            raise Failure("the warning does not name the radio connected: %r" % warning["text"])
        default = [b["text"] for b in warning["buttons"] if b.get("default")]
        if default != ["Do Not Restore"]:
            raise Failure("the override is the default: %s" % default)
        display.key("Return")
        ide.box_gone(warning["text"])
        close_window(ide, "Backups")
        if ide.exit() != 0:
            raise Failure("exit status")
        _, frames = case.radio.stop()
        if any(opcode(f) == OP_MEMORY_WRITE for ack, f in frames if ack):
            raise Failure("a backup of another radio was written")
    finally:
        if other and other.proc.poll() is None:
            other.proc.kill()
            other.proc.wait()
        case.close()


def serial_devices_com2(args, display, scratch, name):
    """COM 1 names nothing; Serial Devices maps COM 2 to the radio's link; Read S/N works through it."""
    case = Case(args, display, scratch, name)
    try:
        ide = case.start(env_extra={"TOLVAN_COM1": os.path.join(case.folder, "no-such-device")})
        ide.menu("d")
        box = ide.box(CANNOT_READ_SERIAL, active=False)
        if "Check This Computer" not in box["details"]:
            raise Failure("the details of a missing port do not point to the host check: %r" % box["details"])
        ide.box(CANNOT_READ_SERIAL)
        display.key("Return")
        ide.box_gone(CANNOT_READ_SERIAL)
        ide.service("d")
        window = titled(ide, "Serial Devices")
        field = window["fields"][0]
        display.click(field["x"], field["y"])
        display.type(case.radio.link)
        display.key("Tab")
        display.type("2")
        ide.click(window, "Use as COM")
        deadline = time.monotonic() + WAIT
        ports = os.path.join(case.folder, "ports.conf")
        while not (os.path.exists(ports) and "COM2=" + case.radio.link in open(ports).read()):
            if time.monotonic() > deadline:
                raise Failure("ports.conf does not map COM 2: %r" % (open(ports).read() if os.path.exists(ports) else None))
            time.sleep(0.2)
        if "COM Port Id :2" not in open(os.path.join(case.folder, "com.ini"), errors="replace").read():
            raise Failure("com.ini does not select COM 2")
        close_window(ide, "Serial Devices")
        ide.menu("d")
        ide.status("Radio Serial No. :ABCDEFGHIJ")
        if ide.exit() != 0:
            raise Failure("exit status")
    finally:
        case.close()


def check_this_computer(args, display, scratch, name):
    case = Case(args, display, scratch, name)
    try:
        ide = case.start()
        ide.service("c")
        window = titled(ide, "Check This Computer", lambda w: table(w, "findings") and table(w, "findings")["count"] > 0)
        levels = {r["cells"][0] for r in table(window, "findings")["rows"]}
        if not levels or not levels <= {"OK", "WARN", "FAIL"}:
            raise Failure("findings without a level: %s" % levels)
        close_window(ide, "Check This Computer")
        if ide.exit() != 0:
            raise Failure("exit status")
    finally:
        case.close()


def history_100k(args, display, scratch, name):
    """A store of 100 000 rows: the window opens on the newest, a serial number filters."""
    case = Case(args, display, scratch, name)
    try:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(case.folder, "data"), HOME=case.folder)
        # The tool makes the store with its schema; the rows go in at once.
        subprocess.run([args.tool, "history"], cwd=case.folder, env=env, capture_output=True, timeout=WAIT, check=True)
        db = sqlite3.connect(os.path.join(case.folder, "data", "tolvan", "history.sqlite"))
        db.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                   "INSERT INTO tolvan_operations (id, started_ms, ended_ms, duration_ms, host, user_name, program, "
                   "program_version, serial, command, outcome) SELECT printf('%032x', i), 1735689600000 + i * 315360, "
                   "1735689600000 + i * 315360 + 4000, 4000, 'bench', 'tech', 'tolvan', 'R01', "
                   "'TVN' || printf('%07d', i % 1000), 'program', CASE WHEN i % 20 = 9 THEN 'failed' ELSE 'succeeded' END "
                   "FROM n")
        db.commit()
        db.close()
        ide = case.start()
        ide.service("h")
        window = titled(ide, "Service History", lambda w: table(w, "history") and table(w, "history")["count"] > 0)
        field = window["fields"][0]
        display.click(field["x"], field["y"])
        display.type("TVN0000042")
        display.key("Return")
        window = titled(ide, "Service History", lambda w: table(w, "history") and table(w, "history")["count"] == 100)
        serials = {r["cells"][1] for r in table(window, "history")["rows"]}
        if serials != {"TVN0000042"}:
            raise Failure("the filter shows %s" % serials)
        close_window(ide, "Service History")
        if ide.exit() != 0:
            raise Failure("exit status")
    finally:
        case.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ide", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--radiosim", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--only")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="tolvan-service-")
    display = None
    cases = [
        ("safety net: backup listed, history row shown", safety_net_leaves_backup_and_row, "safety"),
        ("a flipped byte: differences window, Restore... puts it back", differences_then_restore, "differs"),
        ("Restore Radio puts back the memory from before", restore_radio, "restore"),
        ("Back Up Radio into a file, one that exists refused", backup_into_a_file, "backup-file"),
        ("Cancel while backing up and while writing", cancel_in_each_step, "cancel"),
        ("a backup of another radio is refused", other_radio_refused, "other"),
        ("Serial Devices maps COM 2, Read S/N through it", serial_devices_com2, "devices"),
        ("Check This Computer shows its findings", check_this_computer, "doctor"),
        ("history window with 100 000 rows filters by serial number", history_100k, "history"),
    ]
    failed = []
    try:
        display = Display(scratch)
        for title, run, folder in cases:
            if args.only and args.only not in title:
                continue
            started = time.monotonic()
            try:
                run(args, display, scratch, folder)
                print("ok    %s (%.1f s)" % (title, time.monotonic() - started), flush=True)
            except Exception as e:  # one case's failure must not hide the others'
                failed.append(title)
                print("FAIL  %s: %s" % (title, e), flush=True)
    finally:
        if display:
            display.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    if failed:
        print("%d failed: %s" % (len(failed), ", ".join(failed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
