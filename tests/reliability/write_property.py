#!/usr/bin/env python3
"""The write path without the read-back: `tolvan program --no-backup
--no-verify` exits 0 only when the simulated radio holds the archive's memory
image (later records win).

Each seed draws an archive of 2 to 4 records that mostly overlap (some at
address 0, some ending at the top of the 24-bit space), the radio's write form
(confirmed or pipelined), and one to three write faults composed from the
simulator's rules: lost replies, replies 2.5 to 5 s late, and refusals reported
with a later write (whose reply is lost once), placed on frames that fall
across record boundaries. A run may fail (exit 1); a success with the wrong
memory, a hang or a crash fails the test.

usage: write_property.py --tolvan PATH --radiosim PATH [--seeds 40] [--first 1]
                         [--jobs 2] [--doc FILE]
"""

import argparse
import os
import random
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

TOP = 0x1000000
IDENTITY_FRAMES = 2  # serial number and Temp Comp are read before the first write


def plan(seed):
    rng = random.Random(seed)
    where = rng.choice(["zero", "top", "middle", "middle"])
    records = []
    for _ in range(rng.randint(2, 4)):
        length = rng.choice([1, 4, 8, 63, 64, 65, rng.randint(1, 150)])
        if where == "zero":
            address = rng.choice([0, 0, rng.randrange(0, 80)])
        elif where == "top":
            # Ends at 0xFFFFFF or just below; no frame starts at 0xFFFFFF itself,
            # which a reply could never tell from "nothing finished".
            if length % 64 == 1:
                length += 1
            address = TOP - length - rng.choice([0, 0, rng.randrange(0, 40)])
        else:
            address = 0x1000 + rng.choice([0, 0, rng.randrange(0, 80)])
        records.append(h.Record(address, bytes(rng.randrange(256) for _ in range(length))))
    pipelined = rng.random() < 0.5
    frames = len(h.frames_of(records))
    last = IDENTITY_FRAMES + 2 * frames + 2
    faults = []
    for _ in range(rng.randint(1, 3)):
        kind = rng.choice(["lost-reply", "late-reply", "fail-write-later", "fail-write-later"])
        frame = rng.randint(IDENTITY_FRAMES + 1, last)
        if kind == "lost-reply":
            faults.append("lost-reply:frame=%d,opcode=0x17" % frame)
        elif kind == "late-reply":
            faults.append("late-reply:frame=%d,opcode=0x17,delay=%d" % (frame, rng.choice([2500, 4000, 4500, 5000])))
        else:
            r = rng.choice(records)
            faults.append("fail-write-later:frame=%d,address=0x%X" % (frame, r.address + rng.randrange(len(r.data))))
    return records, pipelined, faults


def one(args, seed, root):
    records, pipelined, faults = plan(seed)
    work = tempfile.mkdtemp(prefix="wp-%05d-" % seed, dir=root)
    with open(os.path.join(work, "a.tvn"), "w") as f:
        f.write(h.format_archive(records))
    sim = h.Sim(args.radiosim, work, faults, ["--pipelined"] if pipelined else [], seed=seed)
    try:
        run = h.run_tool([args.tolvan, "--device", sim.device, "--quiet", "program", "a.tvn", "--no-backup",
                          "--no-verify"], work, 180)
    finally:
        dump = sim.stop()
    what = "seed %d (%s, %s): exit %s" % (seed, "pipelined" if pipelined else "confirmed", " ".join(faults),
                                          run.status)
    if run.status is None:
        return "bad", what + ": hung", run.seconds
    if run.status == 0 and not h.memory_matches(dump.memory if dump else {}, records):
        return "bad", what + ": success, but the radio does not hold the archive", run.seconds
    if run.status not in (0, 1):
        return "bad", what + ": " + run.err.strip()[-300:], run.seconds
    return ("programmed" if run.status == 0 else "failed"), what, run.seconds


def doc_text(command, summary):
    return ("## Write path without the read-back\n\n"
            "`tests/reliability/write_property.py %s`; 40 seeds of it are the CTest "
            "`reliability_write_property`.\n\n"
            "Each seed: an archive of 2 to 4 records that mostly overlap (all near address 0, all near 0x001000, or "
            "all ending at the top of the 24-bit space; no frame starts at 0xFFFFFF itself), the confirmed or the "
            "pipelined write form, and 1 to 3 write faults of the simulator on frames that fall across record "
            "boundaries: a lost reply, a reply 2.5 to 5 s late, a refusal reported with the next write whose reply "
            "is lost once. `tolvan program --no-backup --no-verify` must exit 0 only when the radio holds the "
            "archive's image (later records win); a failure (exit 1) is allowed, a false success or a hang is "
            "not.\n\n```\n%s\n```\n" % (command, summary))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tolvan", required=True)
    ap.add_argument("--radiosim", required=True)
    ap.add_argument("--seeds", type=int, default=40)
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--doc")
    args = ap.parse_args()
    args.tolvan, args.radiosim = os.path.abspath(args.tolvan), os.path.abspath(args.radiosim)
    start = time.monotonic()
    counts = {"programmed": 0, "failed": 0, "bad": 0}
    longest = 0.0
    with tempfile.TemporaryDirectory(prefix="write-property-") as root:
        with ThreadPoolExecutor(args.jobs) as pool:
            for kind, what, seconds in pool.map(lambda s: one(args, s, root),
                                                range(args.first, args.first + args.seeds)):
                counts[kind] += 1
                longest = max(longest, seconds)
                if kind == "bad":
                    print("BAD " + what, flush=True)
    took = time.monotonic() - start
    summary = ("seeds %d to %d: %d programmed with the archive's image, %d failed (exit 1), %d false successes "
               "or hangs; longest run %.1f s, %.0f s in all" % (args.first, args.first + args.seeds - 1,
                                                                 counts["programmed"], counts["failed"], counts["bad"],
                                                                 longest, took))
    print(summary)
    if args.doc:
        h.update_doc(args.doc, "write-property", doc_text(" ".join(sys.argv[1:]), summary))
    return 1 if counts["bad"] else 0


if __name__ == "__main__":
    sys.exit(main())
