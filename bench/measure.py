#!/usr/bin/env python3
"""Runs a command RUNS times with its output thrown away and prints "wall cpu peak": the least
wall-clock seconds, the least processor seconds (user + system, the command and its children)
and the largest peak resident memory in MB. Finer than /usr/bin/time, which counts in
hundredths of a second.

    bench/measure.py RUNS COMMAND...
"""
import resource
import subprocess
import sys
import tempfile
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    runs = int(sys.argv[1])
    command = sys.argv[2:]
    walls, cpus = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    # The peak comes from one more run under /usr/bin/time: a child of this interpreter would
    # count the interpreter's own pages, copied before the command replaced it.
    with tempfile.NamedTemporaryFile(mode="r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        peak = int(report.read().split()[-1]) / 1024
    print(f"{min(walls):.3f} {min(cpus):.3f} {peak:.0f}")


if __name__ == "__main__":
    main()
