#!/usr/bin/env python3
"""Fault matrix: every radio command of tolvan against every fault the
simulated radio can inject, each in its own simulator process. A case passes
when the outcome is the expected one (success that really happened, or the
command's failure text, a cause line and exit status 1), within the time
bound that follows from the protocol's limits, with no crash, hang, sanitizer
report or process left behind. After a failed programming run the radio's
memory must hold whole frames only, up to the frame the cause names.

usage: fault_matrix.py --tolvan PATH --radiosim PATH [--jobs N] [--only TEXT] [--doc FILE]
"""

import argparse
import os
import re
import signal
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import fleet_cases  # noqa: E402

SERIAL = "RELIAB0001"
NEW_SERIAL = "KLMNOPQRST"
# program reads the radio's identity (serial number, Temp Comp) in two frames before its first write.
IDENTITY_FRAMES = 2
# How many times each row's time bound a run may take (--bound-scale).
BOUND_SCALE = 1.0
TEMPCOMP = "0012ABCD"
NEW_TEMPCOMP = "89ABCDEF"
RECORDS = [
    h.Record(0x001000, bytes((i * 29 + 3) & 0xFF for i in range(150))),  # frames of 64, 64, 22
    h.Record(0x004000, bytes([0xA5, 0x5A, 0x3C])),
    h.Record(0x005000, bytes((i * 7 + 1) & 0xFF for i in range(64))),
]
FAIL_AT = 0x004001  # inside record 2
FAIL_LATER_AT = 0x001050  # inside frame 2 of record 1: its report rides on frame 3's reply

# Faults the tool does not handle as it should; the case then reports KNOWN
# instead of failing the run. Each is described in docs/reliability.md.
KNOWN = {}


FINDINGS = """\
## Faults found

**F1 - a refused serial number or Temp Comp write was reported as done (fixed).** A radio that
answers the write with 0x86 (not supported) has not acted, yet the default reply handling
(`SBEPMessage::receiveReply`, and the unexamined reply in the acknowledgement's burst) dropped the
`UnsupportedMessage`. Both write requests now fail on a whole, valid 0x86 frame (`unsupportedFails` in
protocol/sbep_message.h); a missing, late or damaged reply still lets the acknowledged write pass. The
commands end in "Radio Communication Error!!" / "Error writing in Temp Comp data !!", exit 1.

**F2 - a retried memory read took an earlier attempt's reply (fixed).** A retry followed the failure
after the recovery pause only, while the failed attempt's late reply was still on its way; a read reply
names no address, so it answered the retry and `tolvan backup` saved a frame holding the previous
frame's bytes (found by the soak run, seed 2). The same happened to writes: with every reply later than
the limit, a late reply of one frame answered the next, and a pipelined program reported success for a
frame the radio had refused (soak seed 2, run 395). A memory read or write now waits, before it is sent
again, until the line has been quiet for the write reply limit of 2.0 s, discarding what arrives
meanwhile (`quietSecondsBeforeRetry`, `SBEPMessage::awaitQuietLine`). It costs 2 s per retried memory
frame and nothing on a clean line; the other requests carry the id that lets a late duplicate pass
harmlessly, or are not examined.

**F3 - a refused write was reported as programmed (fixed twice).** In the pipelined form a reply naming
the frame just sent was taken as confirming the earlier write still outstanding; when the radio's report
of that write (0x85) was lost, `program` said "Radio has been successfully programmed !!" with a gap in
the radio. The first fix counted a frame as programmed only when a reply named it, but kept that account
for one record: the radio's report on a frame that confirmed itself on a retry landed on the next record's
frame at the same address and confirmed it (two records AA then BB at 0x1000: the radio held AA), an 0x85
naming the previous record's frame failed the current one and left the refused frame unwritten, a record
at address 0 could never be programmed in the pipelined form ("names 0" read as "no report"), and in the
confirmed form a reply 4 to 5 s late passed for the next frame's at its address. Read-back off, a seeded
run of 40 gave 7 false successes pipelined and 2 confirmed. Now the account belongs to the connection
(`WriteLedger`, protocol/radio_connection.cpp) and spans the records until `closeWrites()`, which the
flows call before they report success or reset. It counts, per start address, the acknowledged writes not
yet reported and the contents they carried; every write reply is booked against it:

| reply naming A | booked as |
|---|---|
| 84, the unreported writes at A carry one content | each frame with that content (unchanged since) confirmed |
| 84, two contents unreported at A | nothing confirmed: it may be the other content's late report |
| 85, writes unreported at A | the frame refused is written again, then every later frame over it (later records win); the frame being sent: BadWrite, sent again at once |
| 84, nothing unreported at A | a report read once more: nothing; A no write's address: BadReply, sent again |
| 85, nothing unreported at A | the latest frame at A written again; the frame being sent, or A no frame's start: BadWrite |
| 0 or FFFFFF | the radio reports nothing finished, unless the frame just sent or the one acknowledged before it is a write at that address (the closing write, also at 0, is none): then as any A |
| 86, corrupted, short | BadReply: sent again after 2 s of quiet line |
| none within 2 s | TimeoutOnReceive: sent again after quiet line |
| 60, no acknowledgement, no echo | sent again at once |

A write whose reply may still come (none, or a damaged one, within 2 s) is retried only once 6 s have
passed since its acknowledgement (`kLateReplyMs`, `lateReplyMs`), what came meanwhile discarded: a reply
4 to 5 s late can no longer reach a later exchange, and one later than 6 s is taken as lost. It costs up
to 4 s more per such retry and nothing on a clean line. A frame echoed after the echo limit counts as
possibly acted on: its report is expected and its reply waited out the same way. A frame never goes to an address where a write of
other content is still unreported: closing writes first draw the radio's reports, and one still missing
then is lost. A call returns once every frame of the account is confirmed,
sending closing writes while one is not and writing the oldest again when the radio reports nothing.
A frame goes out in at most 4 rounds of 4 attempts; still unconfirmed, it fails the write with BadWrite
(the radio last refused it) or BadReply, and the cause names the first frame not confirmed. Nothing of
this changes a clean line: the same frames, the same count. A frame starting at 0xFFFFFF itself cannot
be told from "nothing finished" in the pipelined form and is confirmed only by a later rewrite's reply
(the property run keeps clear of it).

**F4 - retries waited 2 s for nothing (fixed).** A memory retry waited for 2 s of quiet line even when
no reply of the failed attempt could come: after a negative acknowledgement, a complete 0x85, or no
echo at all. `program` and `verify` without a radio took 6 s, against a radio that never answers 7 s.
The wait now happens only while a reply may follow (`replyMayFollow`); after a missing echo the line is
watched for 40 character times, and only a late echo brings back the full wait. Rows *no radio*,
*silent radio*, *negative acknowledge always* have bounds of their own.

**F5 - replies the tool mistook (fixed).** A serial number reply with nine characters was accepted and
its checksum shown as the tenth character; it now needs ten characters before its checksum and is a
bad reply otherwise ("Unable to read radio serial no. !!" after the retries). An 0x86 reply to a memory
read that came after the acknowledgement was retried four times and ended in BadReply; it is now
UnsupportedMessage at once, as when it comes with the acknowledgement (row *unsupported*, verify and
backup).

**S1 - the simulator interleaved two answers (fixed).** In `--timing bytewise` and `split`, the pieces of
a late reply and of a later answer alternated on the line. An answer cut into pieces now starts after the
last piece of the answers already scheduled (`scheduleAnswer`, sim/simulated_radio.cpp).

**O1 - archive check messages for files beyond the 16000-byte buffer (archive).** A 100 MB file is
refused with "line 1: record count line is longer than 19 characters (has 16000)", a file of 1 MB
lines with "(has 15998)": the count is the buffer's, not the line's. Proposed: refuse a file longer
than the buffer as such ("file is 104857600 bytes; an archive holds at most 16000").

**Fixed in cli/: com.ini that names no port.** An empty, binary, 50 MB or directory com.ini ended in
"cause: PortInUseError (6005) on /dev/ttyS-1: no such device", naming a device nobody configured. The
cause now names com.ini ("com.ini in DIR names no COM port 1 to 9", "cannot be read", "there is no
com.ini in DIR") and advises `tolvan port set N` (cli/main.cpp `printComIniFailure`).

## Hostile configuration

CTest `reliability_hostile_config` (tests/reliability/hostile_config_test.cpp), against an in-process
simulated radio whose frame count must stay 0: COM1 mapped (by `TOLVAN_COM1` and by ports.conf) to a
regular file (left unchanged), a directory, a missing path (not created), and a device without
permission (run as nobody through setpriv when root; the message names the user, the device's group
and the usermod advice); com.ini empty, binary, 50 MB (sparse) and a directory, with the radio as COM1;
archives that are a directory, empty, binary, 100 MB (sparse), or lines of 1 MB, for program, verify
and check. Each ends in the command's text, a cause line, exit status 2, in well under a second.
"""


@dataclass
class Command:
    name: str
    args: list
    opcode: int
    request_len: int  # longest request the command sends
    reply_limit: int  # its reply's idle limit in character times
    exchanges: list  # (request length, reply length) of every exchange
    ok_text: str
    fail_text: str
    ok_check: object = None  # (run, dump) -> problem text or ""
    setup_program: bool = False  # the radio needs the archive first (verify)
    radio: list = field(default_factory=list)  # further options of the simulated radio
    unavailable_text: str = ""  # its own text for a port that cannot be opened, if any

    def bound(self):
        return h.failure_bound(self.request_len, self.reply_limit, self.exchanges, memory=self.opcode in (0x11, 0x17),
                               write=self.opcode == 0x17)

    def unanswered_bound(self):
        """A radio that echoes and never answers, or refuses every frame: no
        attempt waits for a quiet line, so 4 x (frame time + 30 ms + 250 C +
        the recovery pause) + 1 s."""
        return h.ATTEMPTS * (self.request_len * h.CHAR + h.PAUSE + (h.ACK_IDLE + h.RECOVERY) * h.CHAR) + 1.0


def memory_is_archive(run, dump):
    return "" if h.memory_matches(dump.memory, RECORDS) else "radio memory differs from the archive"


def backup_is_archive(run, dump, work):
    with open(os.path.join(work, "backup.tvn")) as f:
        # Lines after the records name the radio; no archive reader looks at them.
        text = "".join(line for line in f if not line.startswith("#"))
    return "" if text == h.format_archive(RECORDS) else "the backup archive differs from the radio's memory"


def serial_shown(run, dump):
    return "" if ("Radio Serial No. :" + SERIAL) in run.out.splitlines() else "serial number not shown"


def serial_stored(run, dump):
    return "" if dump.serial == NEW_SERIAL else "radio serial is %s, not %s" % (dump.serial, NEW_SERIAL)


def tempcomp_shown(run, dump):
    return "" if run.out.splitlines()[-1:] == ["%x" % int(TEMPCOMP, 16)] else "temp comp value not shown"


def tempcomp_stored(run, dump):
    return "" if dump.tempcomp == NEW_TEMPCOMP else "radio temp comp is %s, not %s" % (dump.tempcomp, NEW_TEMPCOMP)


WRITE_EXCHANGES = [(h.write_frame_len(len(c.data)), 6) for c in h.frames_of(RECORDS)] + [(3, 3)]
READ_EXCHANGES = [(h.read_frame_len(), len(c.data) + 6) for c in h.frames_of(RECORDS)]
IDENTITY_EXCHANGES = [(4, 15), (6, 8)]  # serial number, Temp Comp

COMMANDS = [
    # The write alone; the safety net around it has its own rows (SAFETY_CASES).
    Command("program", ["program", "codeplug.tvn", "--no-backup", "--no-verify"], 0x17, 72, h.WRITE_REPLY_IDLE, WRITE_EXCHANGES,
            "Radio has been successfully programmed !!", "Cannot program radio codeplug !!", memory_is_archive),
    Command("program, pipelined radio", ["program", "codeplug.tvn", "--no-backup", "--no-verify"], 0x17, 72, h.WRITE_REPLY_IDLE,
            WRITE_EXCHANGES + [(6, 6)] * 2, "Radio has been successfully programmed !!",
            "Cannot program radio codeplug !!", memory_is_archive, radio=["--pipelined"]),
    Command("verify", ["verify", "codeplug.tvn"], 0x11, h.read_frame_len(), h.REPLY_IDLE, READ_EXCHANGES,
            "Radio memory matches the archive !!", "Cannot verify radio codeplug !!", setup_program=True),
    # Replies that come late (within the limit) leave room for an earlier
    # attempt's reply to arrive during the next exchange.
    Command("backup, radio replying 127 ms late", ["backup", "codeplug.tvn", "backup.tvn"], 0x11, h.read_frame_len(),
            h.REPLY_IDLE, [(q, r + 122) for q, r in IDENTITY_EXCHANGES + READ_EXCHANGES], "Radio memory has been saved to the archive !!",
            "Cannot back up radio codeplug !!", backup_is_archive, setup_program=True,
            radio=["--timing", "late", "--late-ms", "127"]),
    Command("serial read", ["serial", "read"], 0x23, 4, h.REPLY_IDLE, [(4, 15)],
            "Radio Serial No. :" + SERIAL, "Unable to read radio serial no. !!", serial_shown),
    Command("serial write", ["serial", "write", NEW_SERIAL], 0x18, 14, h.REPLY_IDLE, [(14, 3)],
            "Serial No. has been successfully programmed !!", "Radio Communication Error!!", serial_stored,
            unavailable_text="COM Port is currently in use or has not been configured"),
    Command("tempcomp read", ["tempcomp", "read"], 0x20, 6, h.REPLY_IDLE, [(6, 8)],
            "%x" % int(TEMPCOMP, 16), "Temp Comp data could not be read !!", tempcomp_shown),
    Command("tempcomp write", ["tempcomp", "write", NEW_TEMPCOMP], 0x20, 9, h.REPLY_IDLE, [(9, 8)],
            "Temp Comp data has been written in successfully !!", "Error writing in Temp Comp data !!",
            tempcomp_stored),
]


@dataclass
class Expect:
    ok: bool
    cause: str = ""  # error class the cause line must name, when fixed
    where: tuple = ()  # (record, address) a failed programming run must name
    why: str = ""
    status: int = 1  # exit status of a failure: 2 when nothing was sent
    message: str = ""  # shown instead of the command's failure text and cause
    nothing_written: bool = False  # program fails before its first write


def ok(why=""):
    return Expect(True, why=why)


def fail(cause="", where=(), why=""):
    return Expect(False, cause, where, why)


WRITES_ACT = ("serial write", "tempcomp write")  # their reply is consumed, not examined


@dataclass
class Fault:
    key: str
    label: str
    rules: object  # (command) -> list of --fault texts
    expect: object  # (command) -> Expect
    removed: bool = False  # the simulator goes away while tolvan runs
    unlinked: bool = False  # the device's link is gone before tolvan starts
    bound: object = None  # (command) -> seconds, when tighter than the command's own bound
    no_setup: bool = False  # the radio cannot be programmed first (verify, backup)


def op(c):
    return "opcode=0x%X" % c.opcode


FAULTS = [
    Fault("nak-once", "negative acknowledge once", lambda c: ["nak:count=1," + op(c)],
          lambda c: ok("retried")),
    Fault("nak-always", "negative acknowledge always", lambda c: ["nak:" + op(c)],
          lambda c: fail("MessageNotAcknowledged", (1, 0x1000)), bound=Command.unanswered_bound),
    Fault("lost-ack", "lost acknowledgement once", lambda c: ["lost-ack:count=1," + op(c)],
          lambda c: ok("retried")),
    Fault("lost-reply", "lost reply always", lambda c: ["lost-reply:" + op(c)],
          lambda c: ok("reply not examined; the radio acted") if c.name in WRITES_ACT
          else fail("TimeoutOnReceive", (1, 0x1000))),
    Fault("bad-checksum", "bad reply checksum always", lambda c: ["bad-checksum:" + op(c)],
          lambda c: ok("reply not examined; the radio acted") if c.name in WRITES_ACT
          else fail("BadReply", (1, 0x1000))),
    Fault("wrong-address-id", "wrong address or id always",
          lambda c: ["wrong-address:" + op(c), "wrong-id:" + op(c)],
          lambda c: fail("BadReply", (1, 0x1000)) if c.name.startswith("program") or c.name == "tempcomp read"
          else ok("reply not examined; the radio acted" if c.name == "tempcomp write" else "carries no address or id")),
    Fault("late-reply", "late reply past the limit, once",
          lambda c: ["late-reply:count=1,%s,delay=%d" % (op(c), 2500 if c.name.startswith("program") else 400)],
          lambda c: ok("retried" if c.name not in WRITES_ACT else "reply not examined; the radio acted")),
    Fault("fail-write-later", "failed write 0x%06X reported with the next, lost once" % FAIL_LATER_AT,
          lambda c: ["fail-write-later:count=1,address=0x%X,%s" % (FAIL_LATER_AT, op(c))],
          lambda c: ok("rewritten" if c.name.startswith("program") else "writes no memory")),
    Fault("fail-write-later-always", "write 0x%06X always failed, reported later" % FAIL_LATER_AT,
          lambda c: ["fail-write-later:address=0x%X,%s" % (FAIL_LATER_AT, op(c))],
          lambda c: fail("BadWrite", (1, 0x1040)) if c.name.startswith("program") else ok("writes no memory")),
    Fault("fail-write", "failed write at 0x%06X" % FAIL_AT, lambda c: ["fail-write:address=0x%X,%s" % (FAIL_AT, op(c))],
          lambda c: fail("BadWrite", (2, 0x4000)) if c.name.startswith("program") else ok("writes no memory")),
    Fault("unsupported", "unsupported opcode always", lambda c: ["unsupported:" + op(c)],
          lambda c: fail("BadReply" if c.name.startswith("program") else "UnsupportedMessage", (1, 0x1000))),
    Fault("silent", "silent radio", lambda c: ["silent:" + op(c)],
          lambda c: fail("TimeoutOnReceive", (1, 0x1000)), bound=Command.unanswered_bound),
    Fault("mute", "mute radio (no echo)", lambda c: ["mute:" + op(c)],
          lambda c: fail("TimeoutOnReceive", (1, 0x1000))),
    Fault("no-radio", "no radio on the line (nothing echoes)", lambda c: ["mute"],
          # program fails in the identity check, before any write.
          lambda c: Expect(False, "TimeoutOnReceive", nothing_written=True), bound=lambda c: 1.0, no_setup=True),
    Fault("close", "line closed mid-frame", lambda c: ["close:" + op(c)],
          lambda c: ok("the radio acted before the line died") if c.name in WRITES_ACT
          else fail("", (1, 0x1000))),
    Fault("removed", "device removed while tolvan runs",
          lambda c: ["lost-ack:%s,%s" % ("frame=%d" % (3 + IDENTITY_FRAMES) if c.name.startswith("program") else "count=1",
                                          op(c))],
          # A pipelined radio has not yet confirmed the frame before the one in flight.
          lambda c: fail("", (1, 0x1040 if "pipelined" in c.name else 0x1080)), removed=True),
    Fault("unlinked", "device link removed before the command", lambda c: [],
          # A path is opened as given: the command's own failure text and the port that cannot be opened.
          lambda c: Expect(False, "PortInUseError", why="nothing sent", status=2), unlinked=True),
]


@dataclass
class Result:
    command: Command
    fault: Fault
    expect: Expect
    status: object = None
    seconds: float = 0.0
    summary: str = ""
    problems: list = field(default_factory=list)
    known: str = ""
    work: str = ""
    bound: float = 0.0

    @property
    def verdict(self):
        if not self.problems:
            return "pass" if not self.known else "pass (%s no longer seen)" % self.known
        return "KNOWN " + self.known if self.known else "FAIL"


CAUSE = re.compile(r"^  cause: (.*)$", re.M)


def run_case(args, command, fault, workroot):
    expect = fault.expect(command)
    res = Result(command, fault, expect, known=KNOWN.get((command.name, fault.key), ""))
    res.bound = fault.bound(command) if fault.bound else command.bound()
    work = res.work = tempfile.mkdtemp(prefix="case-", dir=workroot)
    with open(os.path.join(work, "codeplug.tvn"), "w") as f:
        f.write(h.format_archive(RECORDS))
    link = os.path.join(work, "radio")
    sim = h.Sim(args.radiosim, work, fault.rules(command),
                ["--serial", SERIAL, "--tempcomp", TEMPCOMP, "--link", link] + command.radio + args.radio)
    trace = os.path.join(work, "trace.txt")
    base = [args.tolvan, "--device", link, "--quiet"]
    try:
        if command.setup_program and not fault.no_setup:
            setup = h.run_tool(base + ["program", "codeplug.tvn", "--no-backup", "--no-verify"], work, 60)
            if setup.status != 0:
                res.problems.append("setup programming failed: " + setup.err.strip())
        watch = None
        if fault.removed:
            sends = 3 + IDENTITY_FRAMES if command.name.startswith("program") else 1
            # SIGTERM still lets the radio write its memory out; the line dies either way.
            how = signal.SIGTERM if command.name.startswith("program") else signal.SIGKILL

            def watch():
                try:
                    with open(trace) as t:
                        if sum(1 for line in t if " >> " in line) >= sends:
                            sim.stop(how)
                            return True
                except FileNotFoundError:
                    pass
                return False
        if fault.unlinked:
            os.unlink(link)
        run = h.run_tool(base + ["--trace", trace] + command.args, work, res.bound + 15, watch=watch)
        # A pseudo-terminal's number is reused once its line is gone (by any
        # process, other tests included), and the other cases' processes are
        # our children: none of them counts.
        line_gone = fault.key == "close" or sim.proc.poll() is not None
        holders = [] if line_gone else h.holders_of(sim.device, exclude=h.children())
    finally:
        dump = sim.stop()
    res.status, res.seconds = run.status, run.seconds
    judge(res, run, dump, holders)
    res.summary = res.summary.replace(link, "RADIO")
    return res


def judge(res, run, dump, holders):
    c, e, p = res.command, res.expect, res.problems
    crash = h.crash_signs(run)
    if crash:
        p.append(crash)
    if run.stray:
        p.append("left processes behind: %s" % run.stray)
    if holders:
        p.append("device still held open by %s" % holders)
    if run.seconds > res.bound * BOUND_SCALE:
        p.append("took %.2f s, bound %.2f s" % (run.seconds, res.bound))
    cause = CAUSE.search(run.err)
    if run.status == 0:
        res.summary = "exit 0: " + c.ok_text
    elif cause:
        res.summary = "exit %s: %s" % (run.status, cause.group(1))
    else:
        res.summary = "exit %s: %s" % (run.status, (run.err.strip().splitlines() or ["(no message)"])[0])
    if e.ok:
        if run.status != 0:
            p.append("expected success, got exit %s" % run.status)
        elif c.ok_text not in run.out.splitlines():
            p.append("success text missing")
        elif c.ok_check and dump is not None:
            problem = c.ok_check(run, dump, res.work) if c.name.startswith("backup") else c.ok_check(run, dump)
            if problem:
                p.append("reported success, but " + problem)
        return
    if run.status != e.status:
        p.append("expected exit %d, got %s" % (e.status, run.status))
    untouched = h.memory_matches(dump.memory, RECORDS if c.setup_program and not res.fault.no_setup else []) if dump else False
    if e.status == 2 and (not untouched or dump.serial != SERIAL or dump.tempcomp != TEMPCOMP):
        p.append("the radio was changed, though nothing was to be sent")
    lines = run.err.splitlines()
    text = c.unavailable_text if e.status == 2 and c.unavailable_text else c.fail_text
    if e.message:
        if e.message not in run.err or "nothing was sent" not in run.err:
            p.append("expected a message holding '%s' and 'nothing was sent'" % e.message)
    elif text not in lines:
        p.append("failure text missing")
    elif not cause or lines.index(text) + 1 >= len(lines) or not lines[lines.index(text) + 1].startswith("  cause: "):
        p.append("no cause line beneath the failure text")
    if cause and e.cause and not cause.group(1).startswith(e.cause):
        p.append("cause names %s, expected %s" % (cause.group(1).split(" ")[0], e.cause))
    if c.name.startswith("program") and e.status == 1:
        text = cause.group(1) if cause else ""
        m = h.CAUSE_WHERE.search(text)
        if e.where and m and (int(m.group(1)), int(m.group(2), 16)) != e.where:
            p.append("cause names record %s, address 0x%s; expected record %d, address 0x%06X"
                     % (m.group(1), m.group(2), e.where[0], e.where[1]))
        if dump is None:
            p.append("the radio wrote no memory dump")
        elif e.nothing_written:
            if dump.memory:
                p.append("memory written, though the radio never answered")
        else:
            p.extend(h.whole_frame_problems(dump.memory, RECORDS, text))


def fmt_expect(r):
    if r.expect.ok:
        return "success" + (" (%s)" % r.expect.why if r.expect.why else "")
    text = "exit %d" % r.expect.status + (" " + r.expect.cause if r.expect.cause else "")
    if r.command.name.startswith("program") and r.expect.where:
        text += ", record %d at 0x%06X" % r.expect.where
    return text


def tally(results, total_seconds, jobs):
    passed = sum(1 for r in results if not r.problems)
    known = sum(1 for r in results if r.problems and r.known)
    return "%d cases: %d pass, %d known faults, %d failed; %.1f s with %d in parallel." % (
        len(results), passed, known, len(results) - passed - known, total_seconds, jobs)


def report(results, total_seconds, jobs):
    out = ["## Fault matrix", "",
           "Run by CTest as `reliability_fault_matrix` (`tests/reliability/fault_matrix.py`). Each case starts",
           "its own `tolvan-radiosim` with the fault restricted to the command's own request opcode",
           "(`--fault KIND:...,opcode=X`), runs the command with `--device`, then stops the simulator and reads",
           "its memory dump. Archive: 3 records (150 bytes at 0x001000, 3 at 0x004000, 64 at 0x005000), sent",
           "as 5 write frames. Verify and backup program the radio first (not timed). Two rows beyond the six",
           "commands: program against a pipelined radio (`--pipelined`), and backup against a radio whose",
           "replies come 127 ms after the acknowledgement (`--timing late`). Run by hand:",
           "`tests/reliability/fault_matrix.py --tolvan build/default/cli/tolvan --radiosim",
           "build/default/sim/tolvan-radiosim [--jobs N] [--only TEXT] [--radio=--timing=split] [--doc docs/reliability.md]`.",
           "Verdict KNOWN: a fault of the tool described under *Faults found*; it does not fail the run.",
           "The times in the tables are measured with each row held to its own bound; CTest runs the matrix",
           "with `--bound-scale 2` (twice each bound), because the test command shares two cores with builds",
           "and sanitizer runs: a hang or a retry at the wrong pace still fails it, a busy machine does not.", "",
           "Time bound per command, from the protocol's limits (character time C = 10/9600 s):", "",
           "    attempt(L, R) = L*C + 30 ms + (10 + 250 + R + 10) * C      L = longest request, R = its reply limit",
           "    bound = 4 * attempt(L, R) + sum over the command's exchanges of ((L + reply) * C + 30 ms + 20 C) + 1.5 s",
           "", "| command | L | R | bound |", "|---|---|---|---|"]
    for c in COMMANDS:
        out.append("| %s | %d | %d | %.2f s |" % (c.name, c.request_len, c.reply_limit, c.bound()))
    out += ["", "Faults: *once* is `count=1`, otherwise every matching frame. RADIO is the simulator's `--link`.",
            "*device removed*: the simulator is stopped as soon as the trace shows the frame carrying a lost acknowledgement (program: the third write, the fifth frame after its two identity reads",
            ") - with SIGTERM for program, so that its memory can be read, SIGKILL otherwise.", "",
            "Rows with a bound of their own: *no radio on the line* (the simulator echoes nothing from the start)",
            "must end within 1 s; a *silent radio* (echo only) and *negative acknowledge always* within",
            "4 x (L*C + 30 ms + 250 C + 10 C) + 1 s, since a retry waits for a quiet line only while a reply of",
            "the failed attempt may still arrive.", "",
            "| fault | command | expected | outcome | time | bound | verdict |", "|---|---|---|---|---|---|---|"]
    for r in results:
        verdict = r.verdict + ("".join("; " + x for x in r.problems) if r.problems else "")
        out.append("| %s | %s | %s | %s | %.2f s | %.2f s | %s |" % (
            r.fault.label, r.command.name, fmt_expect(r), r.summary.replace("|", "/"), r.seconds, r.bound, verdict))
    out += ["", tally(results, total_seconds, jobs)]
    return "\n".join(out) + "\n\n" + FINDINGS


# ---- the safety net around programming ------------------------------------------
# program by default reads the radio's identity, backs up the memory the archive
# overwrites, writes, reads back and compares, reads the identity again, and
# resets only when all of that succeeded. Each row: where it fails, the text
# and status it must end in, what the radio must hold, and the backups left.

SAFE_EXCHANGES = IDENTITY_EXCHANGES + READ_EXCHANGES + WRITE_EXCHANGES + READ_EXCHANGES + IDENTITY_EXCHANGES
# Frames before the read-back: identity 2, backup reads 5, writes 5.
FIRST_VERIFY_FRAME = 2 + len(READ_EXCHANGES) + len(h.frames_of(RECORDS)) + 1
OLD_MEMORY = [h.Record(r.address, bytes((b ^ 0x5A) for b in r.data)) for r in RECORDS]


@dataclass
class SafetyCase:
    key: str
    label: str
    faults: list
    status: int
    text: str  # the failure text on standard error; "" for success
    memory: str  # "old": as before the run, "new": the archive, "frames": whole frames up to the failure
    backups: int  # backup files left in the backups folder
    args: list = field(default_factory=lambda: ["program", "codeplug.tvn"])
    xdg_file: bool = False  # XDG_DATA_HOME is a file: no backups folder can be made
    disk_full: bool = False  # every file write fails as on a full disk
    serial: str = SERIAL
    cause: str = ""  # the cause line starts with it

    def bound(self):
        return h.failure_bound(72, h.WRITE_REPLY_IDLE, SAFE_EXCHANGES, memory=True, write=True)


SAFETY_CASES = [
    SafetyCase("safe-ok", "backup, write, verify", [], 0, "", "new", 1),
    SafetyCase("safe-folder", "backups folder cannot be created", [], 2, "Cannot back up radio codeplug !!", "old", 0,
               xdg_file=True, cause="cannot create"),
    SafetyCase("safe-disk-full", "disk full while saving the backup", [], 1, "Cannot back up radio codeplug !!", "old",
               0, disk_full=True, cause="cannot write"),
    # No backup has started while the identity is read: the command's own failure text.
    SafetyCase("safe-identity", "radio fails reading its identity", ["silent:opcode=0x23"], 1,
               "Cannot program radio codeplug !!", "old", 0, cause="TimeoutOnReceive"),
    SafetyCase("safe-backup", "radio fails during the backup", ["silent:opcode=0x11"], 1,
               "Cannot back up radio codeplug !!", "old", 0, cause="TimeoutOnReceive"),
    SafetyCase("safe-write", "radio fails during the write", ["fail-write:address=0x%X" % FAIL_AT], 1,
               "Cannot program radio codeplug !!", "frames", 1, cause="BadWrite"),
    SafetyCase("safe-verify", "radio fails during the verify", ["silent:frame=%d" % FIRST_VERIFY_FRAME], 1,
               "Cannot verify radio codeplug !!", "new", 1, cause="TimeoutOnReceive"),
    SafetyCase("safe-restore-other", "restore into another radio", [], 2, "Backup was taken from another radio !!",
               "old", 0, args=["restore", "backup.tvn"], serial="OTHERRADIO"),
]


def disk_full_run(argv, cwd, limit, env):
    """Every write to a regular file fails with EFBIG, as on a full disk; the
    output goes through pipes, which the limit does not touch."""
    import resource
    import subprocess

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (0, resource.RLIM_INFINITY))

    start = time.monotonic()
    try:
        p = subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=limit,
                           stdin=subprocess.DEVNULL, preexec_fn=small_files)
        status, out, err = p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        status, out, err = None, e.stdout or "", e.stderr or ""
    return h.Run(status, out, err, time.monotonic() - start, [])


def run_safety_case(args, case, workroot):
    """Returns (case, status, seconds, summary, problems)."""
    work = tempfile.mkdtemp(prefix="safe-", dir=workroot)
    with open(os.path.join(work, "codeplug.tvn"), "w") as f:
        f.write(h.format_archive(RECORDS))
    # A backup taken from the radio named SERIAL, for the restore row.
    with open(os.path.join(work, "backup.tvn"), "w") as f:
        f.write(h.format_archive(RECORDS) + "# tolvan backup\n# serial %s\n" % SERIAL)
    data = os.path.join(work, "data")
    if case.xdg_file:
        with open(data, "w") as f:
            f.write("a file where the data folder should be\n")
    env = dict(os.environ, XDG_DATA_HOME=data)
    link = os.path.join(work, "radio")
    trace = os.path.join(work, "trace.txt")
    tool = [args.tolvan, "--device", link, "--quiet"]
    if not case.disk_full:
        tool += ["--trace", trace]
    sim = h.Sim(args.radiosim, work, case.faults,
                ["--serial", case.serial, "--tempcomp", TEMPCOMP, "--link", link] + args.radio)
    try:
        run = disk_full_run(tool + case.args, work, case.bound() + 15, env) if case.disk_full \
            else h.run_tool(tool + case.args, work, case.bound() + 15, env)
    finally:
        dump = sim.stop()
    p = []
    crash = h.crash_signs(run)
    if crash:
        p.append(crash)
    if run.stray:
        p.append("left processes behind: %s" % run.stray)
    if run.seconds > case.bound() * BOUND_SCALE:
        p.append("took %.2f s, bound %.2f s" % (run.seconds, case.bound()))
    if run.status != case.status:
        p.append("expected exit %d, got %s" % (case.status, run.status))
    lines = run.err.splitlines()
    cause = CAUSE.search(run.err)
    if case.text:
        if case.text not in lines:
            p.append("failure text missing")
        elif lines.index(case.text) + 1 >= len(lines) or not lines[lines.index(case.text) + 1].startswith("  cause: "):
            p.append("no cause line beneath the failure text")
        elif case.cause and not cause.group(1).startswith(case.cause) and case.cause not in cause.group(1):
            p.append("cause is '%s', expected %s" % (cause.group(1), case.cause))
        if "Radio has been successfully programmed !!" in run.out:
            p.append("reported as programmed")
    elif "Radio memory matches the archive !!" not in run.out.splitlines():
        p.append("no verification reported")
    if case.status == 2 and os.path.exists(trace):
        with open(trace) as t:
            writes = [line for line in t if " >> " in line and re.search(r">> F[0-9A-F] 17 ", line)]
        if writes:
            p.append("memory writes were sent, though nothing was to be written")
    if dump is None:
        p.append("the radio wrote no memory dump")
    elif case.memory == "old" and not h.memory_matches(dump.memory, []):
        p.append("the radio's memory changed before the backup was safe")
    elif case.memory == "new" and not h.memory_matches(dump.memory, RECORDS):
        p.append("radio memory differs from the archive")
    elif case.memory == "frames":
        p.extend(h.whole_frame_problems(dump.memory, RECORDS, cause.group(1) if cause else ""))
    # Backups only: the service history keeps its own files beside them.
    kept = os.path.join(data, "tolvan", "backups")
    backups = [os.path.join(d, n) for d, _, names in os.walk(kept) for n in names] if os.path.isdir(kept) else []
    if len(backups) != case.backups:
        p.append("%d backup files left, expected %d: %s" % (len(backups), case.backups, backups))
    if case.backups and backups and "  backup: " + backups[0] not in lines and case.status == 1:
        p.append("the backup is not named beneath the failure")
    summary = "exit %s: %s" % (run.status, cause.group(1) if cause else (run.out.strip().splitlines() or [""])[-1])
    return case, run.status, run.seconds, summary.replace(link, "RADIO").replace(work, "WORK"), p


def safety_report(safe_results):
    out = ["", "## Safety net around programming", "",
           "`tolvan program` with its default backup, read-back and identity check (rows `safe-*` in",
           "`SAFETY_CASES`). The radio starts empty; XDG_DATA_HOME is the case's own folder.", "",
           "| case | expected | outcome | time | verdict |", "|---|---|---|---|---|"]
    for case, status, seconds, summary, problems in safe_results:
        expected = "exit %d%s, %d backup(s)" % (case.status, ", " + case.text if case.text else "", case.backups)
        verdict = "FAIL" + "".join("; " + x for x in problems) if problems else "pass"
        out.append("| %s | %s | %s | %.2f s | %s |" % (case.label, expected, summary.replace("|", "/"), seconds, verdict))
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tolvan", required=True)
    ap.add_argument("--radiosim", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", default="", help="run only cases whose 'fault/command' contains this")
    ap.add_argument("--doc", help="write the matrix section of this document")
    ap.add_argument("--radio", action="append", default=[],
                    help="a further option for every simulated radio, e.g. --radio=--timing=split")
    ap.add_argument("--fleet-only", action="store_true", help="only the rows for several radios (--only filters them)")
    ap.add_argument("--no-fleet", action="store_true", help="without the rows for several radios")
    ap.add_argument("--bound-scale", type=float, default=1.0,
                    help="allow this many times each row's time bound (the test command shares the machine "
                         "with builds and other tests; the bounds themselves are measured with 1)")
    args = ap.parse_args()
    args.tolvan, args.radiosim = os.path.abspath(args.tolvan), os.path.abspath(args.radiosim)
    global BOUND_SCALE
    BOUND_SCALE = args.bound_scale

    cases = [(c, f) for f in FAULTS for c in COMMANDS if args.only in "%s/%s" % (f.key, c.name)]
    safety = [c for c in SAFETY_CASES if args.only in "%s/%s" % (c.key, c.label)]
    if args.fleet_only:
        cases, safety = [], []
    # Backups of the ordinary rows stay in the scratch folder.
    os.environ["XDG_DATA_HOME"] = tempfile.mkdtemp(prefix="tolvan-matrix-data-")
    start = time.monotonic()
    fds_before = h.open_fds()
    with tempfile.TemporaryDirectory(prefix="tolvan-matrix-") as root:
        with ThreadPoolExecutor(args.jobs) as pool:
            futures = [pool.submit(run_case, args, c, f, root) for c, f in cases]
            results = []
            for fut in futures:
                r = fut.result()
                results.append(r)
                print("%-34s %-15s %6.2f s  %-40s %s" % (r.fault.label, r.command.name, r.seconds, r.summary[:40],
                                                         r.verdict + "".join("; " + x for x in r.problems)),
                      flush=True)
            safe_results = []
            for fut in [pool.submit(run_safety_case, args, c, root) for c in safety]:
                case, status, seconds, summary, problems = fut.result()
                safe_results.append((case, status, seconds, summary, problems))
                print("%-50s %6.2f s  %-40s %s" % (case.label, seconds, summary[:40],
                                                  "FAIL" + "".join("; " + x for x in problems) if problems else "pass"),
                      flush=True)
        fleet_rows = [] if args.no_fleet else fleet_cases.run_all(args, root, args.only if args.fleet_only else "")
    total = time.monotonic() - start
    leaks = []
    if h.open_fds() != fds_before:
        leaks.append("the harness holds %d file descriptors, %d before" % (h.open_fds(), fds_before))
    if h.children():
        leaks.append("child processes left: %s" % h.children())
    text = report(results, total, args.jobs) + safety_report(safe_results)
    if fleet_rows:
        text += "\n" + fleet_cases.report(fleet_rows)
    if args.doc:
        h.update_doc(args.doc, "fault-matrix", text)
    failed = ([r for r in results if r.problems and not r.known] + [x for x in safe_results if x[4]]
              + [r for r in fleet_rows if r[3]])
    print(tally(results, total, args.jobs))
    print("safety net: %d cases, %d failed" % (len(safe_results), sum(1 for x in safe_results if x[4])))
    if fleet_rows:
        print("several radios: %d cases, %d failed" % (len(fleet_rows), sum(1 for r in fleet_rows if r[3])))
    for x in leaks:
        print("LEAK: " + x)
    return 1 if failed or leaks else 0


if __name__ == "__main__":
    sys.exit(main())
