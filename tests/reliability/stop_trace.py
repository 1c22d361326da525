#!/usr/bin/env python3
"""SIGINT while a refusal is still due: nothing goes on the line after the
signal but the frame in flight.

A pipelined simulated radio refuses the first write and reports it with the
next write's reply, which is lost. The tool waits for that reply when SIGINT
arrives; the trace must show no frame sent after the signal (no retry, no
closing write, no rewrite, no identity read, no reset), the tool must exit
130 and say it was interrupted.

usage: stop_trace.py --tolvan PATH --radiosim PATH
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

FRAMES_BEFORE_SIGNAL = 4  # serial number, Temp Comp, the refused write, the write whose reply is lost


def sent_lines(path):
    try:
        with open(path) as f:
            return [line for line in f.read().splitlines() if " >> " in line]
    except FileNotFoundError:
        return []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tolvan", required=True)
    ap.add_argument("--radiosim", required=True)
    args = ap.parse_args()
    args.tolvan, args.radiosim = os.path.abspath(args.tolvan), os.path.abspath(args.radiosim)
    problems = []
    with tempfile.TemporaryDirectory(prefix="stop-trace-") as work:
        records = [h.Record(0x1000, bytes(range(64))), h.Record(0x1040, bytes(range(64, 128))),
                   h.Record(0x2000, bytes(range(10)))]
        with open(os.path.join(work, "a.tvn"), "w") as f:
            f.write(h.format_archive(records))
        trace = os.path.join(work, "trace.txt")
        sim = h.Sim(args.radiosim, work, ["fail-write-later:frame=3,address=0x1000"], ["--pipelined"])
        try:
            proc = subprocess.Popen([args.tolvan, "--device", sim.device, "--trace", trace, "--quiet", "program",
                                     "a.tvn", "--no-backup", "--no-verify"], cwd=work, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 20
            while len(sent_lines(trace)) < FRAMES_BEFORE_SIGNAL and time.monotonic() < deadline:
                time.sleep(0.005)
            before = sent_lines(trace)
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=30)
        finally:
            sim.stop()
        after = sent_lines(trace)
        if len(before) != FRAMES_BEFORE_SIGNAL:
            problems.append("the trace showed %d frames when the signal was due, not %d" % (len(before),
                                                                                              FRAMES_BEFORE_SIGNAL))
        if after[len(before):]:
            problems.append("frames sent after the signal:\n  " + "\n  ".join(after[len(before):]))
        if proc.returncode != 128 + signal.SIGINT:
            problems.append("exit %s, not 130: %s" % (proc.returncode, err.strip()))
        if "interrupted by SIGINT" not in err:
            problems.append("no interruption message: %r" % err)
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("ok: %d frames before SIGINT, none after" % FRAMES_BEFORE_SIGNAL)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
