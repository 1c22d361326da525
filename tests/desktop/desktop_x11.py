#!/usr/bin/env python3
"""The desktop application as a technician uses it: a private X server (Xvfb)
with a window manager (openbox), the simulated radio, tolvan_ide, and input
sent only through the X server (xdotool, which uses XTest): key presses and
mouse clicks. What is on the screen is read from the application's passive
window probe (TOLVAN_UI_PROBE=1): window titles, texts, and where buttons
and fields are, so that a click lands where a person would click.

    desktop_x11.py --ide PATH --tool PATH --radiosim PATH --archive PATH [--only NAME]

Every wait has a time-out; everything started here is stopped here."""

import argparse
import fcntl
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import struct
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reliability"))
import harness  # noqa: E402  (archives and the radio's dump)

PROBE = "tolvan-ui-probe "
# Texts of the program, as it shows them.
COM_NOT_CONFIGURED = "COM port has not yet been configured. Please configure COM port now !!"
ARCHIVE_LOADED = "Tolvan Archive File has been successfully loaded!!"
PROGRAMMED = "Radio has been successfully programmed !!"
CANNOT_PROGRAM = "Cannot program radio codeplug !!"
CODEPLUG_STATUS = "New codeplug programmed into radio"
VERIFIED = "Radio memory matches the archive !!"
TEMPCOMP_LENGTH = "Length of Temp Comp data must be exactly 4 bytes"
TEMPCOMP_WRITTEN = "Temp Comp data has been written in successfully !!"
SERIAL_LENGTH = "Serial No. must be exactly 10 characters"
SERIAL_PROGRAMMED = "Serial No. has been successfully programmed !!"
SERIAL_MAY_HAVE_CHANGED = "Serial No. may have been changed. Read radio again"
CANNOT_READ_SERIAL = "Unable to read radio serial no. !!"
CANCELLED = "Cancelled by the technician."
NOT_LATIN1_START = 'Serial No. holds "'
OP_RESET = 0x10
OP_MEMORY_WRITE = 0x17

# A paced radio that takes 150 ms over each memory write: programming the big
# archive lasts some 15 s, long enough to act in the middle of it on a loaded machine.
SLOW_RADIO = ["--pace", "--fault", "late-reply:opcode=0x17,delay=150"]

WAIT = 30.0  # seconds any one thing on the screen may take to appear
CHOOSER = "tolvan::ArchiveChooser"  # Load Archive's file dialog


class Failure(Exception):
    pass


def opcode(frame):
    return frame[1] if frame[0] >> 4 == 0xF else frame[0] >> 4


def read_frames(path):
    frames = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts:
                frames.append((parts[0] == "ack", bytes(int(b, 16) for b in parts[1:])))
    return frames


def read_archive(path):
    lines = [l.strip() for l in open(path).read().split("\n") if l.strip()]
    count = int(lines[0])
    records = []
    for k in range(count):
        address, length, data = lines[1 + 3 * k: 4 + 3 * k]
        records.append(harness.Record(int(address), bytes.fromhex(data[::-1])[: int(length)]))
    return records


def png(width, height, rows):
    """A PNG file's bytes from rows of RGB bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


SHOTS = None  # folder for pictures of the screen at the moments that matter (--screenshots)


class Display:
    """Xvfb and openbox, started and stopped here."""

    def __init__(self, scratch):
        for tool in ("Xvfb", "openbox", "xdotool"):
            if not shutil.which(tool):
                raise Failure("%s is missing: run scripts/setup" % tool)
        rfd, wfd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(wfd,), stderr=open(os.path.join(scratch, "xvfb.log"), "w"))
        os.close(wfd)
        number = b""
        deadline = time.monotonic() + WAIT
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                raise Failure("Xvfb did not start")
            chunk = os.read(rfd, 16)
            if not chunk:
                raise Failure("Xvfb did not say its display")
            number += chunk
        os.close(rfd)
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=open(os.path.join(scratch, "openbox.log"), "w"))
        # The window manager owns the screen once it has set its check window.
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                 capture_output=True, text=True) if shutil.which("xprop") else None
            if out is None or "window id" in out.stdout:
                break
            time.sleep(0.1)
        if out is None:
            time.sleep(1.0)

    def xdo(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=WAIT)

    def key(self, *keys):
        for k in keys:
            self.xdo("key", "--clearmodifiers", k)
            time.sleep(0.05)

    def type(self, text):
        self.xdo("type", "--delay", "40", text)

    def click(self, x, y):
        # Without --sync: it waits for the pointer to move, which it never
        # does when it is already there.
        self.xdo("mousemove", str(x), str(y))
        time.sleep(0.1)
        self.xdo("click", "1")

    def grab(self, target):
        """xwd of a window ("-root" or an id): (width, height, rows of RGB bytes)."""
        args = ["-root"] if target == "-root" else ["-id", target]
        xwd = subprocess.run(["xwd", *args, "-silent"], env=self.env, capture_output=True, timeout=WAIT).stdout
        fields = struct.unpack(">25I", xwd[:100])
        header, width, height, byte_order, bpp, stride, ncolors = (
            fields[0], fields[4], fields[5], fields[7], fields[11], fields[12], fields[19])
        if bpp not in (24, 32):
            raise Failure("screen pixels of %d bits" % bpp)
        size = bpp // 8
        pixels = xwd[header + 12 * ncolors:]
        # Least significant byte first: blue, green, red; else the other way round.
        order = (2, 1, 0) if byte_order == 0 else (size - 3, size - 2, size - 1)
        rows = []
        for row in range(height):
            line = pixels[row * stride: row * stride + size * width]
            rows.append(bytearray(line[i + k] for i in range(0, len(line), size) for k in order))
        return width, height, rows

    def shoot(self, name, rect, margin=12):
        """The screen's rect (x, y, w, h), with a margin, as SHOTS/name.png. The
        active window is grabbed on its own and laid over the screen: the
        server's picture of the whole screen may lack a dialog's contents."""
        if not SHOTS:
            return
        time.sleep(0.8)  # the window has been mapped; let it paint
        width, height, screen = self.grab("-root")
        active = subprocess.run(["xdotool", "getactivewindow"], env=self.env, capture_output=True, text=True,
                                timeout=WAIT).stdout.strip()
        if active:
            info = subprocess.run(["xwininfo", "-id", active], env=self.env, capture_output=True, text=True,
                                  timeout=WAIT).stdout
            left = int(info.split("Absolute upper-left X:")[1].split()[0])
            top = int(info.split("Absolute upper-left Y:")[1].split()[0])
            w, h, rows = self.grab(active)
            for r in range(h):
                if 0 <= top + r < height:
                    a, b = max(0, left), min(width, left + w)
                    screen[top + r][3 * a: 3 * b] = rows[r][3 * (a - left): 3 * (b - left)]
        x, y, w, h = rect
        x0, y0 = max(0, x - margin), max(0, y - margin)
        x1, y1 = min(width, x + w + margin), min(height, y + h + margin)
        rows = [bytes(screen[r][3 * x0: 3 * x1]) for r in range(y0, y1)]
        with open(os.path.join(SHOTS, name + ".png"), "wb") as f:
            f.write(png(x1 - x0, y1 - y0, rows))

    def stop(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
        for p in (self.wm, self.xvfb):
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


class Radio:
    """tolvan-radiosim on a link; stop() returns its memory dump and frames."""

    def __init__(self, radiosim, folder, extra=()):
        self.folder = folder
        self.link = os.path.join(folder, "radio")
        self.dump = os.path.join(folder, "radio-dump.txt")
        self.frames_path = os.path.join(folder, "radio-frames.txt")
        self.proc = subprocess.Popen(
            [radiosim, "--link", self.link, "--dump", self.dump, "--frames", self.frames_path, *extra],
            stdout=subprocess.PIPE, text=True)
        self.device = self.proc.stdout.readline().strip()
        if not self.device:
            raise Failure("the simulated radio did not start")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(WAIT)
        return harness.parse_dump(open(self.dump).read()), read_frames(self.frames_path)


class Ide:
    """tolvan_ide with the probe on; every probe line updates `screen`."""

    def __init__(self, display, ide, folder, radio, args=(), env_extra=None):
        self.display = display
        self.folder = folder
        self.screen = []
        self.log = []
        self.changed = threading.Condition()
        env = dict(display.env, QT_QPA_PLATFORM="xcb", TOLVAN_UI_PROBE="1", TOLVAN_COM1=radio.link,
                   XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   HOME=folder, TOLVAN_HISTORY="")
        env.pop("TOLVAN_HISTORY")
        for name, value in (env_extra or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.env = env
        self.proc = subprocess.Popen([ide, *args], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            if line.startswith(PROBE):
                state = json.loads(line[len(PROBE):])["windows"]
                with self.changed:
                    self.screen = state
                    self.changed.notify_all()
            else:
                self.log.append(line.rstrip("\n"))
        with self.changed:
            self.changed.notify_all()

    def wait(self, what, find, timeout=WAIT):
        """Waits until find(screen) gives something, and returns it."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                found = find(self.screen)
                if found:
                    return found
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    boxes = [w for w in self.screen if w["class"] == "QMessageBox"]
                    fields = [f for w in self.screen for f in w["fields"]]
                    raise Failure("waited in vain for %s; boxes: %s; fields: %s; on the screen: %s; program said: %s" % (
                        what, json.dumps(boxes), json.dumps(fields), json.dumps(self.screen)[:3000],
                        "\n".join(self.log[-20:])))
                self.changed.wait(min(left, 0.5))

    def box(self, text=None, starts=None, active=True):
        def find(screen):
            for w in screen:
                if w["class"] != "QMessageBox":
                    continue
                if text is not None and w.get("text") != text:
                    continue
                if starts is not None and not w.get("text", "").startswith(starts):
                    continue
                if active and not w["active"]:
                    continue
                if min(w["size"]) <= 1:
                    continue  # mapped, not yet laid out
                return w
            return None
        return self.wait("a box saying %r" % (text or starts), find)

    def gone(self, what, test):
        self.wait(what, lambda screen: not any(test(w) for w in screen) and [True])

    def box_gone(self, text):
        self.gone("the box %r to close" % text, lambda w: w["class"] == "QMessageBox" and w.get("text") == text)
        # The input focus is back where the technician goes on working.
        self.wait("a window to take the focus after the box", lambda screen: any(w["active"] for w in screen) and [True])

    def window(self, cls, active=True):
        return self.wait("a %s window" % cls,
                         lambda screen: next((w for w in screen if w["class"] == cls and (w["active"] or not active)), None))

    def frame(self):
        return self.window("tolvan::TTolvan_ideFrame", active=False)

    def status(self, text):
        return self.wait("the status bar to say %r" % text,
                         lambda screen: any(w.get("status") == text for w in screen) and [True])

    def button(self, window, text):
        for b in window["buttons"]:
            if b["text"].replace("&", "") == text:
                return b
        raise Failure("no button %r in %s" % (text, json.dumps(window)[:2000]))

    def click(self, window, text):
        b = self.button(window, text)
        # A click while a menu is still open only closes the menu.
        self.wait("no menu open", lambda screen: not any(w["class"] == "QMenu" for w in screen) and [True])
        self.display.click(b["x"], b["y"])

    def field_text(self):
        frame = next((w for w in self.screen if w["class"] == "tolvan::TTolvan_ideFrame" and w["fields"]), None)
        return frame["fields"][0]["text"] if frame else None

    def type_checked(self, text, start=""):
        """Types into the focused field one character at a time, each seen in the
        field before the next: xdotool maps a character outside the keyboard's
        layout onto a spare key for the moment, and under load that can miss.
        `start` is what the field holds before (a selection is replaced)."""
        for i, c in enumerate(text):
            want = start + text[: i + 1]
            before = self.field_text()
            for _ in range(3):
                self.display.type(c)
                try:
                    self.wait("%r in the field" % want, lambda screen: self.field_text() == want and [True], 3)
                    break
                except Failure:
                    if self.field_text() != before:  # something else arrived: no retry
                        raise
            else:
                raise Failure("could not type %r" % c)

    def idle(self):
        """No radio work runs: input reaches the windows again."""
        return self.wait("the radio work to end", lambda screen: any(
            w["class"] == "tolvan::TTolvan_ideFrame" and w.get("busy") is False for w in screen) and [True])

    def focus_frame(self):
        """The frame is active, no radio work runs (it swallows input) and
        nothing modal is open: menu keys reach it."""
        return self.wait("the frame to be active and idle with no box open", lambda screen: any(
            w["class"] == "tolvan::TTolvan_ideFrame" and w["active"] and not w.get("busy") for w in screen)
            and not any(w["modal"] for w in screen) and [True])

    def menu(self, letter, menu="o"):
        """Operations menu (or another by its letter), then the item's underlined letter, from the keyboard."""
        self.focus_frame()
        # The last menu has closed, the new one is open: then the item's key.
        self.wait("no menu open", lambda screen: not any(w["class"] == "QMenu" for w in screen) and [True])
        self.display.key("alt+" + menu)
        self.wait("the menu to open", lambda screen: any(w["class"] == "QMenu" for w in screen) and [True])
        self.display.key(letter)

    def service(self, letter):
        """The Service menu's item by its underlined letter."""
        self.menu(letter, "v")

    def exit(self):
        self.menu("x")
        try:
            return self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after Exit; on the screen: %s" % json.dumps(self.screen)[:2000])

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def history_rows(tool, folder):
    out = subprocess.run([tool, "history", "--format", "json", "--limit", "0"], cwd=folder, capture_output=True,
                         text=True, timeout=WAIT,
                         env=dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"), HOME=folder))
    if out.returncode != 0:
        raise Failure("tolvan history failed: %s" % out.stderr)
    text = out.stdout.strip()
    if text.startswith("["):
        return json.loads(text)
    return [json.loads(l) for l in text.splitlines() if l.strip()]


def serial_read(tool, device, folder):
    return subprocess.run([tool, "--device", device, "serial", "read"], cwd=folder, capture_output=True, text=True,
                          timeout=WAIT, env=dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"), HOME=folder))


class Case:
    def __init__(self, args, display, scratch, name, radio_extra=()):
        self.args = args
        self.display = display
        self.folder = os.path.join(scratch, name)
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "com.ini"), "w") as f:
            f.write("COM Port Id :1\n ")
        self.radio = Radio(args.radiosim, self.folder, radio_extra)
        self.ide = None

    def start(self, ide_args=(), env_extra=None):
        self.ide = Ide(self.display, self.args.ide, self.folder, self.radio, ide_args, env_extra)
        self.ide.frame()
        return self.ide

    def safety_net(self, on):
        """The technician's choice as the Service menu remembers it."""
        folder = os.path.join(self.folder, "config", "tolvan")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "tolvan_ide.conf"), "w") as f:
            f.write("safety-net=%s\n" % ("on" if on else "off"))

    def close(self):
        if self.ide:
            self.ide.kill()
        if self.radio.proc.poll() is None:
            self.radio.proc.kill()
            self.radio.proc.wait()


def over_frame(ide, box):
    """A box opens over the frame, not in a corner of the screen."""
    x, y, w, h = ide.frame()["frame"]
    bx, by, bw, bh = box["frame"]
    cx, cy = bx + bw // 2, by + bh // 2
    if not (x <= cx <= x + w and y <= cy <= y + h):
        raise Failure("the box %r at %s is not over the frame at %s" % (box["text"], box["frame"], [x, y, w, h]))


def load_archive(ide, path):
    """Operations > Load Archive, the name typed into the file dialog, Enter."""
    ide.menu("l")
    dialog = ide.window(CHOOSER)
    field = next((f for f in dialog["fields"] if f["focus"]), None)
    if field is None:
        raise Failure("the file dialog's name field has no focus: %s" % json.dumps(dialog)[:2000])
    ide.display.type(path)
    ide.display.key("Return")
    ide.box(ARCHIVE_LOADED)
    ide.display.key("Return")
    ide.box_gone(ARCHIVE_LOADED)


def program_and_close_note(args, display, scratch, name, close_by):
    case = Case(args, display, scratch, name)
    try:
        ide = case.start()
        load_archive(ide, os.path.abspath(args.archive))
        ide.menu("p")
        note = ide.box(PROGRAMMED)
        if close_by == "click":
            display.shoot("x11-success-note", ide.frame()["frame"])
        if close_by == "enter":
            display.key("Return")
        else:
            ide.click(note, "OK")
        ide.box_gone(PROGRAMMED)
        ide.status(CODEPLUG_STATUS)
        # The safety net is on unless the technician turned it off: the read-back's note.
        ide.box(VERIFIED)
        display.key("Return")
        ide.box_gone(VERIFIED)
        ide.focus_frame()
        # The port is free again: the command-line tool reads the same radio.
        read = serial_read(args.tool, case.radio.link, case.folder)
        if read.returncode != 0:
            raise Failure("tolvan serial read after programming: %d %s" % (read.returncode, read.stderr))
        rows = [r for r in history_rows(args.tool, case.folder) if r.get("command") == "program"]
        if len(rows) != 1 or rows[0].get("outcome") != "succeeded":
            raise Failure("history rows for program: %s" % rows)
        status = ide.exit()
        if status != 0:
            raise Failure("exit status %d" % status)
        memory, frames = case.radio.stop()
        records = read_archive(args.archive)
        if not harness.memory_matches(memory.memory, records):
            raise Failure("the radio's memory is not the archive's")
        ops = [opcode(f) for ack, f in frames if ack]
        last_write = max(i for i, op in enumerate(ops) if op == OP_MEMORY_WRITE)
        if OP_RESET not in ops[last_write:]:
            raise Failure("no reset after the writes: %s" % ["%02X" % o for o in ops])
    finally:
        case.close()


def big_archive(folder):
    # About 12 kB of archive text: under the 16000 bytes an archive may hold,
    # and some seconds on a paced line.
    records = [harness.Record(0x1000 + 0x1000 * k, bytes((k * 37 + i * 11) & 0xFF for i in range(1024)))
               for k in range(6)]
    path = os.path.join(folder, "big.tvn")
    with open(path, "w") as f:
        f.write(harness.format_archive(records))
    return path, records


def cancel(args, display, scratch, name, by):
    case = Case(args, display, scratch, name, SLOW_RADIO)
    # The plain flow: its writes alone make up the share.
    case.safety_net(False)
    try:
        path, records = big_archive(case.folder)
        ide = case.start([path])
        note = ide.box(ARCHIVE_LOADED)
        over_frame(ide, note)
        display.key("Return")
        ide.box_gone(ARCHIVE_LOADED)
        ide.menu("p")
        progress = ide.wait("the progress to pass 30 %", lambda screen: next(
            (w for w in screen if w["class"] == "tolvan::TProgressWindow" and w.get("percent", 0) >= 30), None), 120)
        if by == "click":
            ide.click(progress, "Cancel")
        else:
            ide.wait("the progress window to be active", lambda screen: next(
                (w for w in screen if w["class"] == "tolvan::TProgressWindow" and w["active"]), None))
            display.key("Escape")
        box = ide.box(CANNOT_PROGRAM, active=False)
        if not box["details"].startswith(CANCELLED):
            raise Failure("the details do not say the run was cancelled: %r" % box["details"])
        box = ide.box(CANNOT_PROGRAM)
        if by == "click":
            display.shoot("x11-cancelled-run", ide.frame()["frame"])
        display.key("Return")
        ide.box_gone(CANNOT_PROGRAM)
        status = ide.exit()
        if status != 0:
            raise Failure("exit status %d" % status)
        _, frames = case.radio.stop()
        ops = [opcode(f) for ack, f in frames if ack]
        writes = ops.count(OP_MEMORY_WRITE)
        if OP_RESET in ops:
            raise Failure("a cancelled run reset the radio")
        if not 0 < writes < len(harness.frames_of(records)):
            raise Failure("%d write frames for a run cancelled at 30 %% of %d" % (writes, len(harness.frames_of(records))))
    finally:
        case.close()


def service_windows(args, display, scratch, name):
    case = Case(args, display, scratch, name)
    try:
        ide = case.start()

        # Temp Comp write: a short value is refused with a note, then a valid one goes in.
        ide.menu("w")
        frame = ide.wait("the Temp Comp window's field", lambda screen: next(
            (w for w in screen if w["class"] == "tolvan::TTolvan_ideFrame" and w["fields"]), None))
        field = frame["fields"][0]
        display.click(field["x"], field["y"])
        display.type("12AB")
        ide.click(frame, "Program")
        over_frame(ide, ide.box(TEMPCOMP_LENGTH))
        display.key("Return")
        ide.box_gone(TEMPCOMP_LENGTH)
        display.click(field["x"], field["y"])
        display.key("ctrl+a")
        display.type("0034ABCD")
        ide.click(frame, "Program")
        ide.box(TEMPCOMP_WRITTEN)
        display.key("Return")
        ide.box_gone(TEMPCOMP_WRITTEN)
        ide.idle()
        display.key("ctrl+F4")
        ide.wait("the Temp Comp window to close", lambda screen: any(
            w["class"] == "tolvan::TTolvan_ideFrame" and not w["fields"] for w in screen) and [True])
        # Closing brings no note: the frame takes the input again.
        ide.focus_frame()

        # Serial number: short, valid, then one Latin-1 cannot hold.
        ide.menu("s")
        frame = ide.wait("the serial number window's field", lambda screen: next(
            (w for w in screen if w["class"] == "tolvan::TTolvan_ideFrame" and w["fields"]), None))
        field = frame["fields"][0]
        display.click(field["x"], field["y"])
        display.type("KLM")
        display.key("Return")
        ide.box(SERIAL_LENGTH)
        display.key("Return")
        ide.box_gone(SERIAL_LENGTH)
        display.click(field["x"], field["y"])
        display.key("ctrl+a")
        display.type("KLMNOPQRST")
        display.key("Return")
        ide.box(SERIAL_PROGRAMMED)
        display.key("Return")
        ide.box_gone(SERIAL_PROGRAMMED)
        ide.idle()
        display.click(field["x"], field["y"])
        display.key("ctrl+a")
        ide.type_checked("\u00e4\u20acBCDEFGHI")
        display.key("Return")
        note = ide.box(starts=NOT_LATIN1_START)
        if "\u20ac" not in note["text"]:
            raise Failure("the note does not name the character: %r" % note["text"])
        display.key("Return")
        ide.box_gone(note["text"])
        display.key("ctrl+F4")
        ide.box(SERIAL_MAY_HAVE_CHANGED)
        display.key("Return")
        ide.box_gone(SERIAL_MAY_HAVE_CHANGED)

        # Read S/N No.
        ide.menu("d")
        ide.status("Radio Serial No. :KLMNOPQRST")

        # A busy port: its box, details opened and closed, then Enter closes it.
        holder = os.open(case.radio.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            ide.menu("d")
            box = ide.box(CANNOT_READ_SERIAL)
            if "PortInUseError (6005)" not in box["details"]:
                raise Failure("the details do not name the busy port: %r" % box["details"])
            closed_frame = box["frame"]
            ide.click(box, "Show Details...")
            box = ide.wait("the details to open", lambda screen: next(
                (w for w in screen if w["class"] == "QMessageBox" and w["detailsShown"]), None))
            display.shoot("x11-busy-port-details", box["frame"], margin=24)
            # Grown about its centre, not off to one side.
            for axis in (0, 1):
                before = closed_frame[axis] + closed_frame[axis + 2] / 2
                after = box["frame"][axis] + box["frame"][axis + 2] / 2
                if abs(before - after) > 40:
                    raise Failure("the box moved its centre from %s to %s" % (closed_frame, box["frame"]))
            default = [b["text"] for b in box["buttons"] if b.get("default")]
            if default != ["OK"]:
                raise Failure("with the details open the default button is %s, not OK" % default)
            ide.click(box, "Hide Details...")
            ide.wait("the details to close", lambda screen: next(
                (w for w in screen if w["class"] == "QMessageBox" and not w["detailsShown"] and w["active"]), None))
            display.key("Return")
            ide.box_gone(CANNOT_READ_SERIAL)
        finally:
            os.close(holder)

        status = ide.exit()
        if status != 0:
            raise Failure("exit status %d" % status)
        memory, _ = case.radio.stop()
        if memory.serial != "KLMNOPQRST":
            raise Failure("the radio's serial number is %r" % memory.serial)
        if memory.tempcomp.upper() != "0034ABCD":
            raise Failure("the radio's Temp Comp value is %r" % memory.tempcomp)
    finally:
        case.close()


def minimise_progress(args, display, scratch, name):
    """The progress window comes back when the window manager minimises it."""
    case = Case(args, display, scratch, name, SLOW_RADIO)
    case.safety_net(False)
    try:
        path, _ = big_archive(case.folder)
        ide = case.start([path])
        ide.box(ARCHIVE_LOADED)
        display.key("Return")
        ide.box_gone(ARCHIVE_LOADED)
        ide.menu("p")
        ide.wait("the progress window", lambda screen: next(
            (w for w in screen if w["class"] == "tolvan::TProgressWindow" and w["active"]), None))
        # What the window manager's minimise button does.
        display.xdo("search", "--sync", "--name", "^Programming radio codeplug", "windowminimize")
        time.sleep(0.5)
        # Viewable again on the X server, as the technician sees it.
        deadline = time.monotonic() + 5
        while subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Programming radio codeplug"],
                             env=display.env, capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise Failure("the minimised progress window did not come back")
            time.sleep(0.1)
        progress = ide.wait("the progress window back on the screen", lambda screen: next(
            (w for w in screen if w["class"] == "tolvan::TProgressWindow" and not w["minimized"]), None))
        ide.click(progress, "Cancel")
        ide.box(CANNOT_PROGRAM)
        display.key("Return")
        ide.box_gone(CANNOT_PROGRAM)
        if ide.exit() != 0:
            raise Failure("exit status after a cancelled run")
    finally:
        case.close()


def refused_from_command_line(args, display, scratch, name):
    """An archive named on the command line that is no archive, under a name
    that is not UTF-8: refused over the frame, the name shown readably."""
    case = Case(args, display, scratch, name)
    try:
        bad = os.path.join(os.fsencode(case.folder), b"caf\xe9-\xff.tvn")
        with open(bad, "wb") as f:
            f.write(b"3\n")
        case.ide = Ide(display, args.ide, case.folder, case.radio, [bad])
        note = case.ide.box(starts="Tolvan Archive File cannot be loaded !!")
        if "caf\\xE9-\\xFF.tvn" not in note["text"] and "No such file" in note["text"]:
            raise Failure("the file was not opened by its name: %r" % note["text"])
        over_frame(case.ide, note)
        display.key("Return")
        case.ide.box_gone(note["text"])
        good = os.path.join(os.fsencode(case.folder), b"good-\xe9.tvn")
        shutil.copyfile(args.archive, good)
        case.ide.kill()
        case.ide = Ide(display, args.ide, case.folder, case.radio, [good])
        case.ide.box(ARCHIVE_LOADED)
        title = case.ide.frame()["title"]
        if "good-\\xE9.tvn" not in title:
            raise Failure("the caption does not show the name readably: %r" % title)
        display.key("Return")
        if case.ide.exit() != 0:
            raise Failure("exit status")
    finally:
        case.close()


def chooser_picks_name_in_another_encoding(args, display, scratch, name):
    """Load Archive lists an archive whose name is not UTF-8 (readably), the
    technician picks it with the mouse and opens it with Enter; it is loaded by
    its bytes and programmed."""
    case = Case(args, display, scratch, name)
    try:
        folder = os.fsencode(case.folder)
        shutil.copyfile(args.archive, os.path.join(folder, b"caf\xe9-\xff.tvn"))
        with open(os.path.join(folder, b"notes.txt"), "w") as f:
            f.write("no archive")
        os.symlink(b"caf\xe9-\xff.tvn", os.path.join(folder, b"link.tvn"))
        os.mkfifo(os.path.join(folder, b"pipe.tvn"))
        os.mkdir(os.path.join(folder, b"older"))
        ide = case.start()
        ide.menu("l")
        dialog = ide.wait("the chooser listing the folder", lambda screen: next(
            (w for w in screen if w["class"] == CHOOSER and w["active"]
             and any(t["name"] == "archiveList" and t["count"] > 0 for t in w["tables"])), None))
        if dialog["title"] != "Open":
            raise Failure("the chooser's caption is %r" % dialog["title"])
        rows = next(t for t in dialog["tables"] if t["name"] == "archiveList")["rows"]
        shown = [r["cells"][0] for r in rows]
        # The archive after the folders; no link, FIFO, other file or the radio's link.
        types = [r["cells"][2] for r in rows]
        if (shown[-1:] != ["caf\\xE9-\\xFF.tvn"] or "older" not in shown
                or any(t != "Folder" for t in types[:-1])):
            raise Failure("the chooser lists %s" % shown)
        row = next(r for r in rows if r["cells"][0] == "caf\\xE9-\\xFF.tvn")
        display.click(row["x"], row["y"])
        ide.wait("the name in the chooser's field", lambda screen: any(
            w["class"] == CHOOSER and any(f["text"] == "caf\\xE9-\\xFF.tvn" for f in w["fields"]) for w in screen) and [True])
        display.key("Return")
        ide.box(ARCHIVE_LOADED)
        title = ide.frame()["title"]
        if not title.endswith("caf\\xE9-\\xFF.tvn"):
            raise Failure("the caption does not show the name readably: %r" % title)
        display.key("Return")
        ide.box_gone(ARCHIVE_LOADED)
        ide.menu("p")
        for note in (PROGRAMMED, VERIFIED):
            ide.box(note)
            display.key("Return")
            ide.box_gone(note)
        ide.status(CODEPLUG_STATUS)
        if ide.exit() != 0:
            raise Failure("exit status")
        memory, _ = case.radio.stop()
        if not harness.memory_matches(memory.memory, read_archive(args.archive)):
            raise Failure("the radio's memory is not the archive's")
    finally:
        case.close()


def start_note_and_help(args, display, scratch, name):
    """The start-up note reads on one line; the help window opens whole on the screen."""
    case = Case(args, display, scratch, name)
    try:
        os.remove(os.path.join(case.folder, "com.ini"))
        case.ide = Ide(display, args.ide, case.folder, case.radio)
        note = case.ide.box(COM_NOT_CONFIGURED)
        if note.get("textLines") != 1:
            raise Failure("the start-up note takes %s lines" % note.get("textLines"))
        display.key("Return")
        case.ide.box_gone(COM_NOT_CONFIGURED)
        # F1 on the highlighted first item of the Operations menu: its help page.
        case.ide.menu("Down")
        display.key("F1")
        # Where it is once the menu has gone: its buttons take clicks from then on.
        case.ide.wait("the menu to close", lambda screen: not any(w["class"] == "QMenu" for w in screen) and [True])
        help_window = case.ide.window("tolvan::THelpWindow")
        x, y, w, h = help_window["frame"]
        if x < 0 or y < 0 or x + w > 1280 or y + h > 1024:
            raise Failure("the help window lies partly off the screen: %s" % help_window["frame"])
        case.ide.click(help_window, "Close")
        if case.ide.exit() != 0:
            raise Failure("exit status")
    finally:
        case.close()


def command_line(args, scratch):
    """--help, --version and an unknown option, without a display."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    for argv, status, stream, expect in (
            (["--help"], 0, "stdout", "Usage: tolvan_ide"),
            (["--version"], 0, "stdout", "Tolvan"),
            (["--frobnicate"], 2, "stderr", "unknown option '--frobnicate'")):
        out = subprocess.run([args.ide, *argv], capture_output=True, text=True, timeout=WAIT, env=env, cwd=scratch)
        if out.returncode != status or expect not in getattr(out, stream):
            raise Failure("tolvan_ide %s: status %d, %r" % (argv[0], out.returncode, out.stdout + out.stderr))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ide", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--radiosim", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--only")
    parser.add_argument("--screenshots", help="folder for pictures of the screen at the moments that matter")
    args = parser.parse_args()
    global SHOTS
    SHOTS = args.screenshots
    scratch = tempfile.mkdtemp(prefix="tolvan-desktop-")
    display = None
    cases = [
        ("command line", lambda: command_line(args, scratch)),
        ("program, note closed with Enter", lambda: program_and_close_note(args, display, scratch, "enter", "enter")),
        ("program, note closed with a click on OK",
         lambda: program_and_close_note(args, display, scratch, "click", "click")),
        ("start-up note and help window", lambda: start_note_and_help(args, display, scratch, "start")),
        ("refusal of an archive named on the command line",
         lambda: refused_from_command_line(args, display, scratch, "refused")),
        ("Load Archive picks a name that is not UTF-8",
         lambda: chooser_picks_name_in_another_encoding(args, display, scratch, "chooser")),
        ("cancel with a click", lambda: cancel(args, display, scratch, "cancel-click", "click")),
        ("cancel with Escape", lambda: cancel(args, display, scratch, "cancel-escape", "escape")),
        ("minimised progress window comes back", lambda: minimise_progress(args, display, scratch, "minimise")),
        ("Temp Comp, serial number, Read S/N, busy port",
         lambda: service_windows(args, display, scratch, "service")),
    ]
    failed = []
    try:
        display = Display(scratch)
        for name, run in cases:
            if args.only and args.only not in name:
                continue
            started = time.monotonic()
            try:
                run()
                print("ok    %s (%.1f s)" % (name, time.monotonic() - started), flush=True)
            except Exception as e:  # one case's failure must not hide the others'
                failed.append(name)
                print("FAIL  %s: %s" % (name, e), flush=True)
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
