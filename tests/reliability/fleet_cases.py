"""Several radios in one command: the rows of the fault matrix that drive
more than one simulated radio, refuse a bad device list, or stop a run with a
signal. Each case returns a list of problems (empty: pass) and a summary."""

import json
import os
import signal
import subprocess
import tempfile
import time

import harness as h

RECORDS = [
    h.Record(0x001000, bytes((i * 29 + 3) & 0xFF for i in range(150))),
    h.Record(0x004000, bytes([0xA5, 0x5A, 0x3C])),
    h.Record(0x005000, bytes((i * 7 + 1) & 0xFF for i in range(64))),
]
# Long enough at 9600 baud to be stopped in the middle (about 3 s a radio).
LONG_RECORDS = [h.Record(0x010000 + 0x400 * k, bytes((i * 13 + k) & 0xFF for i in range(300))) for k in range(10)]
LIMIT = 60


class Bench:
    """Simulated radios and a working directory for one case."""

    def __init__(self, args, root, radios, records=RECORDS):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="fleet-", dir=root)
        with open(os.path.join(self.work, "codeplug.tvn"), "w") as f:
            f.write(h.format_archive(records))
        self.sims = []
        self.links = []
        for n, (serial, extra) in enumerate(radios):
            sub = os.path.join(self.work, "radio%d" % (n + 1))
            os.mkdir(sub)
            link = os.path.join(self.work, "radio%d.dev" % (n + 1))
            self.sims.append(h.Sim(args.radiosim, sub, [], ["--serial", serial, "--link", link, *extra]))
            self.links.append(link)

    def tolvan(self, args, watch=None):
        return h.run_tool([self.args.tolvan, *args], self.work, LIMIT, watch=watch)

    def stop(self):
        return [s.stop() for s in self.sims]


def json_lines(run, problems):
    events = []
    for n, line in enumerate(run.out.splitlines(), 1):
        try:
            events.append(json.loads(line))
        except ValueError:
            problems.append("stdout line %d is not JSON: %r" % (n, line[:80]))
    return events


def case_device_twice(args, root):
    """The same radio named twice, directly and through a link: refused before anything is sent."""
    problems = []
    b = Bench(args, root, [("FLEET00001", [])])
    try:
        runs = [b.tolvan(["--device", b.links[0], "--device", b.links[0], "program", "codeplug.tvn"]),
                b.tolvan(["--device", b.links[0], "--device", b.sims[0].device, "program", "codeplug.tvn"])]
    finally:
        dump = b.stop()[0]
    for run in runs:
        if run.status != 2:
            problems.append("exit %s, expected 2" % run.status)
        if "are the same device" not in run.err:
            problems.append("no word of the same device: %r" % run.err.strip())
    if dump is None or dump.memory:
        problems.append("the radio's memory was written")
    return problems, "exit %s, %s" % (runs[1].status, runs[1].err.strip().replace(b.work + "/", ""))


def case_devices_file(args, root):
    """Missing, empty and bad devices files: exit 2 naming the file or the line."""
    problems = []
    b = Bench(args, root, [("FLEET00001", [])])
    files = {"empty.txt": "", "comments.txt": "# none yet\n\n", "bad.txt": "%s\n\n%s %s\n" % (b.links[0], b.links[0], b.links[0])}
    for name, text in files.items():
        with open(os.path.join(b.work, name), "w") as f:
            f.write(text)
    cases = [("missing.txt", "Cannot read devices file missing.txt"), ("empty.txt", "names no device"),
             ("comments.txt", "names no device"), ("bad.txt", "bad.txt, line 3: not a device")]
    summary = []
    try:
        for name, want in cases:
            run = b.tolvan(["--devices", name, "program", "codeplug.tvn"])
            if run.status != 2 or want not in run.err:
                problems.append("%s: exit %s, %r" % (name, run.status, run.err.strip()))
            summary.append("%s %s" % (name, run.status))
    finally:
        dump = b.stop()[0]
    if dump is None or dump.memory:
        problems.append("the radio's memory was written")
    return problems, "; ".join(summary)


def mixed_bench(args, root):
    # Radio 2 refuses the write covering 0x004001; radio 3's device does not exist.
    b = Bench(args, root, [("FLEET00001", []), ("FLEET00002", ["--fault", "fail-write:address=0x004001"])])
    with open(os.path.join(b.work, "devices.txt"), "w") as f:
        f.write("# bench 1\n%s\n%s\n%s\n" % (b.links[0], b.links[1], os.path.join(b.work, "absent.dev")))
    return b


def case_mixed_summary(args, root):
    """One radio fine, one refusing writes, one absent: the fine one succeeds, the summary names the others, exit 1."""
    problems = []
    b = mixed_bench(args, root)
    try:
        run = b.tolvan(["--devices", "devices.txt", "program", "codeplug.tvn"])
    finally:
        dumps = b.stop()
    if run.status != 1:
        problems.append("exit %s, expected 1" % run.status)
    rows = {line.split()[0]: line for line in run.out.splitlines() if line.startswith(b.work)}
    want = {b.links[0]: ("FLEET00001", "success", ""), b.links[1]: ("FLEET00002", "failed", "BadWrite (6206)"),
            os.path.join(b.work, "absent.dev"): ("-", "refused", "no such device")}
    for device, (serial, word, cause) in want.items():
        row = rows.get(device, "")
        if not row or row.split()[1] != serial or row.split()[2] != word or cause not in row:
            problems.append("summary row of %s: %r" % (os.path.basename(device), row))
    if dumps[0] is None or not h.memory_matches(dumps[0].memory, RECORDS):
        problems.append("the fine radio's memory does not hold the archive")
    return problems, "exit %s; %s" % (run.status, " / ".join(
        r.replace(b.work + "/", "") for r in rows.values()))


def case_mixed_json(args, root):
    """The same bench with --json: every line is JSON, one result per radio, fields agree with the exit status."""
    problems = []
    b = mixed_bench(args, root)
    try:
        run = b.tolvan(["--json", "--devices", "devices.txt", "program", "codeplug.tvn"])
    finally:
        b.stop()
    if run.err:
        problems.append("standard error not empty: %r" % run.err[:80])
    events = json_lines(run, problems)
    results = [e for e in events if e.get("event") == "result"]
    if sorted(e.get("radio") for e in results) != [1, 2, 3]:
        problems.append("results for radios %s" % [e.get("radio") for e in results])
    kinds = {e.get("event") for e in events}
    if not {"start", "phase", "progress", "result"} <= kinds:
        problems.append("events seen: %s" % sorted(kinds))
    by = {e.get("radio"): e for e in results}
    want = {1: ("success", 0), 2: ("failed", 1), 3: ("refused", 2)}
    for radio, (outcome, status) in want.items():
        e = by.get(radio, {})
        if e.get("outcome") != outcome or e.get("exit") != status:
            problems.append("radio %d: %s" % (radio, e))
    if by.get(2, {}).get("error_code") != 6206 or by.get(2, {}).get("record") != 2 or by.get(2, {}).get("address") != 0x004000:
        problems.append("radio 2 result lacks the cause fields: %s" % by.get(2))
    statuses = {e.get("exit") for e in results}
    expected = 0 if statuses == {0} else 2 if statuses == {2} else 1
    if run.status != expected:
        problems.append("exit %s while the results say %s" % (run.status, expected))
    return problems, "exit %s; %d lines, %d results" % (run.status, len(events), len(results))


def interrupted_case(args, root, command, sig, radios=2):
    problems = []
    b = Bench(args, root, [("FLEET0000%d" % n, ["--pace"]) for n in range(1, radios + 1)], LONG_RECORDS)
    traces = ([os.path.join(b.work, "line.txt.%d" % n) for n in range(1, radios + 1)] if radios > 1
              else [os.path.join(b.work, "line.txt")])
    sent = {"signal": False}
    run_holder = {}

    def watch():
        # Stop once both radios are in the middle of their work.
        if all(trace_count(t) >= 4 for t in traces):
            os.kill(run_holder["pid"], sig)
            sent["signal"] = True
            return True
        return False

    proc = None
    try:
        devices = [x for link in b.links for x in ("--device", link)]
        args_list = [args.tolvan, *devices, "--trace", "line.txt", *command]
        proc = subprocess.Popen(args_list, cwd=b.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        run_holder["pid"] = proc.pid
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline and proc.poll() is None and not watch():
            time.sleep(0.01)
        try:
            out, err = proc.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            problems.append("hang after the signal")
        status = proc.returncode
        free = [h.holders_of(s.device, exclude=h.children()) for s in b.sims]
        again = b.tolvan(["--device", b.links[0], "serial", "read"])
    finally:
        b.stop()
    if not sent["signal"]:
        problems.append("the run ended before it could be stopped")
    want = 128 + sig
    if status != want:
        problems.append("exit %s, expected %d" % (status, want))
    if "interrupted by" not in err:
        problems.append("no word of the interruption: %r" % err[-120:])
    if radios > 1:
        rows = [line for line in out.splitlines() if line.startswith(b.work)]
        if len(rows) != radios or not all(" interrupted " in r and "address 0x" in r for r in rows):
            problems.append("summary: %r" % rows)
    else:
        rows = [line.strip() for line in err.splitlines() if "cause:" in line]
        if len(rows) != 1 or "record" not in rows[0] or "address 0x" not in rows[0]:
            problems.append("cause line: %r" % err)
    for t in traces:
        with open(t) as f:
            lines = f.read().splitlines()
        if not lines or "interrupted" not in lines[-1]:
            problems.append("%s does not end with the interruption" % os.path.basename(t))
        if any(" >> F1 10 FE" in line for line in lines):
            problems.append("%s shows a reset" % os.path.basename(t))
    if any(free):
        problems.append("ports still held: %s" % free)
    if again.status != 0:
        problems.append("the port could not be opened again at once: %r" % again.err.strip())
    return problems, b.work, status, rows


def trace_count(path):
    try:
        with open(path) as t:
            return sum(1 for line in t if " >> " in line)
    except FileNotFoundError:
        return 0


def case_interrupt_program(args, root):
    """SIGINT while two radios are being programmed: both stop between frames, no reset, exit 130, ports free."""
    problems, work, status, rows = interrupted_case(args, root, ["program", "codeplug.tvn"], signal.SIGINT)
    return problems, "exit %s; %s" % (status, " / ".join(r.replace(work + "/", "") for r in rows))


def case_interrupt_one(args, root):
    """SIGINT while one radio is being programmed: the cause names record and address, exit 130, port free."""
    problems, work, status, rows = interrupted_case(args, root, ["program", "codeplug.tvn"], signal.SIGINT, 1)
    return problems, "exit %s; %s" % (status, " / ".join(r.replace(work + "/", "") for r in rows))


def case_interrupt_backup(args, root):
    """SIGTERM during a backup of two radios: exit 143 and no backup file, partial or whole."""
    problems, work, status, rows = interrupted_case(args, root, ["backup", "codeplug.tvn", "saved.tvn"],
                                                    signal.SIGTERM)
    left = [n for n in os.listdir(work) if n.startswith("saved")]
    if left:
        problems.append("backup files left: %s" % left)
    return problems, "exit %s; files left: %d" % (status, len(left))


CASES = [
    ("same device twice", case_device_twice),
    ("bad devices file", case_devices_file),
    ("fine + refusing writes + absent", case_mixed_summary),
    ("the same, --json", case_mixed_json),
    ("SIGINT while programming one", case_interrupt_one),
    ("SIGINT while programming two", case_interrupt_program),
    ("SIGTERM while backing up two", case_interrupt_backup),
]


def run_all(args, root, only=""):
    rows = []
    for label, case in CASES:
        if only and only not in label:
            continue
        start = time.monotonic()
        try:
            problems, summary = case(args, root)
        except Exception as e:  # a broken case is a failed row, not a crashed matrix
            problems, summary = ["case raised %r" % e], ""
        rows.append((label, summary, time.monotonic() - start, problems))
        print("%-34s %6.2f s  %s" % (label, rows[-1][2], "pass" if not problems else "FAIL; " + "; ".join(problems)),
              flush=True)
    return rows


def report(rows):
    out = ["## Several radios", "",
           "Rows for one command on several simulated radios (`tests/reliability/fleet_cases.py`), each with",
           "radios of its own: a device named twice, bad devices files, a bench where one radio is fine, one",
           "refuses a write and one is absent (as a summary and as `--json` events), and a run stopped by a",
           "signal while two paced radios are being programmed or backed up.", "",
           "| case | outcome | time | verdict |", "|---|---|---|---|"]
    for label, summary, seconds, problems in rows:
        out.append("| %s | %s | %.2f s | %s |" % (label, summary.replace("|", "/"), seconds,
                                                  "pass" if not problems else "FAIL; " + "; ".join(problems)))
    return "\n".join(out) + "\n"
