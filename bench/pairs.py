#!/usr/bin/env python3
"""Times two commands in interleaved pairs, so that a shared machine's drift weighs on both alike.

Usage: pairs.py RUNS OUT FIRST SECOND [--first-to-terminal | --both-to-terminal]
FIRST and SECOND are command lines (split as a shell would, never run through one), both run in
the current directory with standard output on /dev/null, or FIRST's left as it is with
--first-to-terminal, and both left as they are with --both-to-terminal. Two warm-up pairs, then RUNS pairs, each pair in the other order from the
last. OUT gets one line: FIRST's minimum and median in ms, SECOND's, the ratio of the minimums,
and the median of the pairs' own ratios.
"""
import shlex
import statistics
import subprocess
import sys
import time


def elapsed(command, stdout):
    start = time.perf_counter()
    subprocess.run(command, stdout=stdout, stdin=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    runs, out, first, second = int(sys.argv[1]), sys.argv[2], *map(shlex.split, sys.argv[3:5])
    both = "--both-to-terminal" in sys.argv[5:]
    first_out = None if both or "--first-to-terminal" in sys.argv[5:] else subprocess.DEVNULL
    second_out = None if both else subprocess.DEVNULL
    times = ([], [])
    for pair in range(runs + 2):
        order = [(0, first, first_out), (1, second, second_out)]
        if pair % 2:
            order.reverse()
        taken = {which: elapsed(command, stdout) for which, command, stdout in order}
        if pair >= 2:
            for which in (0, 1):
                times[which].append(taken[which])
    ms = [f(t) * 1000 for t in times for f in (min, statistics.median)]
    ratios = [a / b for a, b in zip(*times)]
    with open(out, "w") as result:
        result.write("%.1f %.1f %.1f %.1f %.2f %.2f\n" % (
            *ms, min(times[0]) / min(times[1]), statistics.median(ratios)))


if __name__ == "__main__":
    main()
