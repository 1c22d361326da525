#!/usr/bin/env python3
"""Soak run: many programming runs of tolvan, each against a fresh simulated
radio with a random archive, random line timing and randomly injected faults
on its memory writes (seeded, so a run can be repeated). Every run must end
in verified success (exit 0, `tolvan verify` passes, and the radio's memory
is the archive) or in a reported failure (exit 1 or 2, the failure text and a
cause line, and only whole frames in the radio), within its time bound, with
no crash, sanitizer report, stray process or device left open. The harness
counts its own file descriptors and children before and after.

With --adversarial P the runs use no fault rules: the simulated radio meets
each memory write, with probability P, with a write fault drawn at random
(refused now or in the next reply, reply lost, corrupted, naming another
address, later than its limit, negatively acknowledged), in both write forms.
Half of these runs are in program's default mode against a radio that already
holds part of the archive (tolvan-radiosim --load): backup read, only the
differing frames written, those read back. The property checked is the one
that matters: exit 0 only when the radio's memory holds the archive, and no
run hangs. A short run of it is registered
with CTest (reliability_soak_adversarial); long runs are made by hand.

usage: soak.py --tolvan PATH --radiosim PATH [--runs 200] [--seed 1] [--jobs 3]
               [--adversarial P] [--budget SECONDS] [--doc FILE]
"""

import argparse
import collections
import os
import random
import re
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

PROGRAMMED = "Radio has been successfully programmed !!"
CANNOT = "Cannot program radio codeplug !!"
MATCHES = "Radio memory matches the archive !!"
KINDS = ["nak", "bad-checksum", "lost-ack", "lost-reply", "late-reply", "wrong-address", "fail-write",
         "unsupported", "silent", "mute", "close"]
MAX_FRAME_ROUNDS = 4  # times the tool sends one unconfirmed frame before it gives up


@dataclass
class Plan:
    index: int
    seed: int
    records: list
    radio: list
    faults: list
    # "write": the write alone; "default": backup, only the differing frames, read-back,
    # into a radio that holds `held` (address -> byte) beforehand.
    mode: str = "write"
    held: dict = field(default_factory=dict)

    def frames(self):
        return len(h.frames_of(self.records))

    def reads(self):
        # The default mode's backup read and read-back, and the identity before and after.
        if self.mode != "default":
            return 0
        return (2 * self.frames() + 4) * h.ATTEMPTS * h.attempt_time(7, h.WRITE_REPLY_IDLE)

    def bound(self):
        # Every frame may be sent in 4 rounds of 4 attempts and still succeed;
        # each round may need a closing empty write. A quiet-line wait may be
        # stretched by a reply 2.6 s late.
        exchanges = self.frames() * 2 * MAX_FRAME_ROUNDS + 1
        quiet = (h.ATTEMPTS - 1) * (2.6 + h.QUIET_BEFORE_RETRY * h.CHAR)
        return exchanges * (h.ATTEMPTS * h.attempt_time(72, h.WRITE_REPLY_IDLE) + quiet) + h.MARGIN


def make_adversarial_plan(index, rng, rate):
    records = []
    base = rng.randrange(1, 0x400) * 0x1000
    for _ in range(rng.randint(1, 3)):
        length = rng.choice([1, 10, 11, 64, 65, 129, rng.randint(1, 200)])
        records.append(h.Record(base + rng.randrange(0, 0x100), bytes(rng.randrange(256) for _ in range(length))))
        base += 0x1000
    radio = ["--timing", rng.choice(["burst", "split", "bytewise", "late"]), "--late-ms", str(rng.randint(5, 150)),
             "--adversarial", "%g" % rate]
    if rng.random() < 0.5:
        radio.append("--pipelined")
    plan = Plan(index, rng.randrange(1 << 32), records, radio, [])
    if rng.random() < 0.5:
        # Each frame held already or not, at random: the run writes only some.
        plan.mode = "default"
        for c in h.frames_of(records):
            same = rng.random() < 0.5
            for i, b in enumerate(c.data):
                plan.held[c.address + i] = b if same else rng.randrange(256)
    return plan


def make_plan(index, rng):
    records = []
    base = rng.randrange(0, 0x400) * 0x1000
    for _ in range(rng.randint(1, 4)):
        length = rng.choice([1, 2, 10, 11, 63, 64, 65, 128, 129, rng.randint(1, 300)])
        records.append(h.Record(base + rng.randrange(0, 0x100), bytes(rng.randrange(256) for _ in range(length))))
        base += 0x1000
    frames = len(h.frames_of(records))
    radio = ["--timing", rng.choice(["burst", "burst", "split", "bytewise", "late"]),
             "--late-ms", str(rng.randint(5, 150))]
    if rng.random() < 0.3:
        radio.append("--pipelined")
    faults = []
    for _ in range(rng.choice([1, 1, 2])):
        kind = rng.choice(KINDS)
        trigger = rng.choice(["always", "frame=%d" % rng.randint(1, frames + 2), "count=%d" % rng.randint(1, 5),
                              "rate=%.2f" % rng.uniform(0.05, 0.5)])
        rule = "%s:%s,opcode=0x17" % (kind, trigger)
        if kind == "late-reply":
            rule += ",delay=%d" % rng.randint(50, 2600)
        elif kind == "fail-write":
            r = rng.choice(records)
            rule += ",address=0x%X" % (r.address + rng.randrange(len(r.data)) if rng.random() < 0.8 else rng.randrange(0x1000000))
        elif kind == "close":
            # At most 6 bytes: the answer to a write (7 bytes) is always cut.
            rule += ",after=%d" % rng.randint(0, 6)
        faults.append(rule)
    return Plan(index, rng.randrange(1 << 32), records, radio, faults)


@dataclass
class Outcome:
    plan: Plan
    kind: str = ""  # verified, failed (exit N), or BAD
    seconds: float = 0.0
    problems: list = field(default_factory=list)


CAUSE = re.compile(r"^  cause: (.*)$", re.M)


def soak_run(args, plan, root):
    res = Outcome(plan)
    work = tempfile.mkdtemp(prefix="soak-%03d-" % plan.index, dir=root)
    with open(os.path.join(work, "a.tvn"), "w") as f:
        f.write(h.format_archive(plan.records))
    extra = list(plan.radio)
    if plan.mode == "default":
        with open(os.path.join(work, "held.txt"), "w") as f:
            f.writelines("%06X: %02X\n" % (a, b) for a, b in sorted(plan.held.items()))
        extra += ["--load", os.path.join(work, "held.txt")]
    sim = h.Sim(args.radiosim, work, plan.faults, extra, seed=plan.seed)
    base = [args.tolvan, "--device", sim.device, "--quiet"]
    p = res.problems
    try:
        # The write alone: the safety net's backup and read-back would hide a
        # gap the write left. The default mode rests on them, and is checked by its outcome.
        how = [] if plan.mode == "default" else ["--no-backup", "--no-verify"]
        run = h.run_tool(base + ["program", "a.tvn"] + how, work, plan.bound() + plan.reads() + 20)
        res.seconds = run.seconds
        verify = None
        if run.status == 0:
            verify = h.run_tool(base + ["verify", "a.tvn"], work, 60)
        # A line the radio closed frees its pseudo-terminal number for anybody.
        line_gone = any(f.startswith("close") for f in plan.faults) or sim.proc.poll() is not None
        holders = [] if line_gone else h.holders_of(sim.device, exclude=h.children())
    finally:
        dump = sim.stop()
    for r in [run] + ([verify] if verify else []):
        if h.crash_signs(r):
            p.append(h.crash_signs(r))
        if r.stray:
            p.append("left processes behind: %s" % r.stray)
    if holders:
        p.append("device still held open by %s" % holders)
    if run.seconds > plan.bound() + plan.reads():
        p.append("took %.2f s, bound %.2f s" % (run.seconds, plan.bound() + plan.reads()))
    if run.status == 0:
        res.kind = "verified"
        if PROGRAMMED not in run.out.splitlines():
            p.append("exit 0 without the success text")
        if verify.status != 0 or MATCHES not in verify.out.splitlines():
            p.append("verify after success: exit %s %s" % (verify.status, verify.err.strip().replace("\n", " ")))
        if dump is None or not h.memory_matches(dump.memory, plan.records):
            p.append("reported success, but the radio's memory is not the archive")
    elif run.status in (1, 2):
        res.kind = "failed (exit %d)" % run.status
        lines = run.err.splitlines()
        cause = CAUSE.search(run.err)
        if CANNOT not in lines or not cause or lines.index(CANNOT) + 1 != lines.index("  cause: " + cause.group(1)):
            p.append("no failure text with a cause line beneath: %r" % run.err[-300:])
        elif dump is None:
            p.append("the radio wrote no memory dump")
        elif plan.mode == "default":
            pass  # the radio held part of the archive before: no prefix of frames to check
        elif not h.CAUSE_WHERE.search(cause.group(1)):
            # Failed outside the writes (the identity check before or after
            # them): the radio holds nothing of the archive, or all of it.
            if dump.memory and not h.memory_matches(dump.memory, plan.records):
                p.append("failed outside the writes (%s), but the radio holds part of the archive" % cause.group(1))
        else:
            p.extend(h.whole_frame_problems(dump.memory, plan.records, cause.group(1)))
    if p:
        res.kind = "BAD"
    return res


def describe(plan):
    return "seed %d, %d records/%d frames, %s mode, radio %s, faults %s" % (
        plan.seed, len(plan.records), plan.frames(), plan.mode, " ".join(plan.radio), " ".join(plan.faults))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tolvan", required=True)
    ap.add_argument("--radiosim", required=True)
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--adversarial", type=float, default=0.0,
                    help="no fault rules: the radio meets each memory write with a random write fault at this rate")
    ap.add_argument("--budget", type=float, default=1800, help="start no run after this many seconds")
    ap.add_argument("--doc", help="write the soak section of this document")
    args = ap.parse_args()
    args.tolvan, args.radiosim = os.path.abspath(args.tolvan), os.path.abspath(args.radiosim)

    rng = random.Random(args.seed)
    if args.adversarial > 0:
        plans = [make_adversarial_plan(i, rng, args.adversarial) for i in range(args.runs)]
    else:
        plans = [make_plan(i, rng) for i in range(args.runs)]
    start = time.monotonic()
    fds_before, children_before = h.open_fds(), h.children()

    def guarded(plan, root):
        if time.monotonic() - start > args.budget:
            return None
        return soak_run(args, plan, root)

    with tempfile.TemporaryDirectory(prefix="tolvan-soak-") as root:
        with ThreadPoolExecutor(args.jobs) as pool:
            outcomes = [o for o in pool.map(lambda pl: guarded(pl, root), plans) if o is not None]
    total = time.monotonic() - start
    leaks = []
    if h.open_fds() != fds_before:
        leaks.append("harness file descriptors: %d before, %d after" % (fds_before, h.open_fds()))
    if h.children() != children_before:
        leaks.append("child processes left: %s" % h.children())

    counts = collections.Counter(o.kind for o in outcomes)
    bad = [o for o in outcomes if o.problems]
    slowest = max(outcomes, key=lambda o: o.seconds)
    default_mode = sum(1 for o in outcomes if o.plan.mode == "default")
    summary = ("soak: seed %d, %d runs (%d in the default mode) in %.0f s: %d verified, %d failed with exit 1, "
               "%d with exit 2, %d bad; "
               "crashes %d, hangs %d, leaks %d; longest run %.2f s (its bound %.2f s)%s" % (
                   args.seed, len(outcomes), default_mode, total, counts["verified"], counts["failed (exit 1)"],
                   counts["failed (exit 2)"], len(bad),
                   sum(1 for o in bad if any(x.startswith("crash") or x.startswith("sanitizer") for x in o.problems)),
                   sum(1 for o in bad if any(x.startswith("hang") for x in o.problems)), len(leaks),
                   slowest.seconds, slowest.plan.bound(),
                   "" if len(outcomes) == args.runs else "; budget spent after %d of %d runs" % (len(outcomes), args.runs)))
    for o in bad:
        print("BAD run %d (%s): %s" % (o.plan.index, describe(o.plan), "; ".join(o.problems)))
    for x in leaks:
        print("LEAK: " + x)
    print(summary)

    if args.doc and args.adversarial > 0:
        by_form = collections.defaultdict(collections.Counter)
        for o in outcomes:
            timing = o.plan.radio[o.plan.radio.index("--timing") + 1]
            form = "pipelined" if "--pipelined" in o.plan.radio else "confirmed"
            by_form[form][o.kind] += 1
            by_form[o.plan.mode + " mode"][o.kind] += 1
            by_form[timing][o.kind] += 1
        kinds = sorted({o.kind for o in outcomes})
        text = ["## Adversarial soak run", "",
                "`tests/reliability/soak.py --tolvan build/default/cli/tolvan --radiosim "
                "build/default/sim/tolvan-radiosim --adversarial %g --runs %d --seed %d --jobs %d`; a short run" % (
                    args.adversarial, args.runs, args.seed, args.jobs),
                "(30 seeds at the rate 0.35) is the CTest `reliability_soak_adversarial`.", "",
                "Each run: a fresh `tolvan-radiosim --adversarial %g` with a random archive (1 to 3 records of" % args.adversarial,
                "1 to 200 bytes), random timing, the pipelined form in about half the runs. The radio meets each",
                "memory write, with that probability, with one write fault drawn at random (seeded): refused now,",
                "refused in the next write reply, reply lost, reply corrupted, reply naming 7F7F7F, reply 2.5 s",
                "late (past the 2 s limit), negatively acknowledged. In about half the runs the radio already",
                "holds a random half of the archive's frames (`--load`) and `tolvan program` runs in its default",
                "mode (backup read, only the differing frames written, those read back). The property: `tolvan",
                "program` (the write alone, `--no-backup --no-verify`, or the default mode) exits 0 only when the",
                "radio's memory holds the archive (then",
                "`tolvan verify` passes too); a failure shows its text, a cause line and only whole frames up to the",
                "frame the cause names (a failure outside the writes, in the identity check, leaves the radio",
                "with none of the archive or all of it); no run hangs (bound per",
                "run: frames x 2 x 4 rounds + 1 exchanges of 4 attempts with their quiet waits) and nothing leaks.",
                "", "```", summary, "```", "",
                "| radio | " + " | ".join(kinds) + " |", "|---" * (len(kinds) + 1) + "|"]
        for k in ["write mode", "default mode", "confirmed", "pipelined", "burst", "split", "bytewise", "late"]:
            if k in by_form:
                text.append("| %s | " % k + " | ".join(str(by_form[k][x]) for x in kinds) + " |")
        if bad or leaks:
            text += ["", "Problems:", ""] + ["- run %d (%s): %s" % (o.plan.index, describe(o.plan), "; ".join(o.problems))
                                             for o in bad] + ["- " + x for x in leaks]
        h.update_doc(args.doc, "soak-adversarial", "\n".join(text))
    elif args.doc:
        by_kind = collections.defaultdict(collections.Counter)
        for o in outcomes:
            for f in o.plan.faults:
                by_kind[f.split(":")[0]][o.kind] += 1
        kinds = sorted({o.kind for o in outcomes})
        text = ["## Soak run", "",
                "`tests/reliability/soak.py --tolvan build/default/cli/tolvan --radiosim "
                "build/default/sim/tolvan-radiosim --runs %d --seed %d --jobs %d` (not part of CTest)." % (
                    args.runs, args.seed, args.jobs), "",
                "Each run: a fresh `tolvan-radiosim` with a random archive (1 to 4 records of 1 to 300 bytes),",
                "random timing (burst, split, bytewise, late), a pipelined radio in about 3 runs of 10, and 1 or 2",
                "random faults on the memory writes (kind, trigger always / frame / count / rate, late delays up to",
                "2.6 s, fail-write addresses mostly inside the archive, close after 0 to 6 bytes). Then",
                "`tolvan program`; after exit 0 also `tolvan verify` and a comparison of the radio's memory dump",
                "with the archive; after a failure the failure text, its cause line and the whole-frame check of",
                "the fault matrix. Per-run time bound: (frames x 2 x 4 rounds + 1) x (4 x attempt(72, 1919) +",
                "3 x (2.6 s + 2.0 s) of quiet line before retries) + 1.5 s. Leaks: nothing may remain in tolvan's process group, no other process",
                "may hold the radio's device after a run, and the harness's own file descriptors and child",
                "processes are counted before and after. Earlier, seed 2 with 400 runs found F2 (see *Faults found*).",
                "", "```", summary, "```", "",
                "| fault kind | " + " | ".join(kinds) + " |", "|---" * (len(kinds) + 1) + "|"]
        for k in sorted(by_kind):
            text.append("| %s | " % k + " | ".join(str(by_kind[k][x]) for x in kinds) + " |")
        if bad or leaks:
            text += ["", "Problems:", ""] + ["- run %d (%s): %s" % (o.plan.index, describe(o.plan), "; ".join(o.problems))
                                             for o in bad] + ["- " + x for x in leaks]
        h.update_doc(args.doc, "soak", "\n".join(text))
    return 1 if bad or leaks else 0


if __name__ == "__main__":
    sys.exit(main())
