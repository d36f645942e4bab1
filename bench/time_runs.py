#!/usr/bin/env python3
"""Runs a command RUNS times as a whole process (after WARMUP runs that are not counted), with
standard input from /dev/null and its output thrown away, and prints the median, minimum and
maximum wall time in seconds; with --each, every run's wall time on a line of its own instead;
with --cpu, the processor time (user and system, of the process and its threads) in place of
the wall time.
The process is started with posix_spawn, so the timing holds no copy of a shell's memory.
Usage: time_runs.py [--each] [--cpu] RUNS WARMUP COMMAND [ARG ...]"""
import os
import statistics
import sys
import time

args = sys.argv[1:]
each = args[0] == "--each"
if each:
    args = args[1:]
cpu = args[0] == "--cpu"
if cpu:
    args = args[1:]
runs, warmup, command = int(args[0]), int(args[1]), args[2:]
times = []
for i in range(warmup + runs):
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, wait_status, usage = os.wait4(pid, 0)
    status = os.waitstatus_to_exitcode(wait_status)
    elapsed = usage.ru_utime + usage.ru_stime if cpu else time.perf_counter() - start
    if status != 0:
        sys.exit("%s exited with status %d" % (command[0], status))
    if i >= warmup:
        times.append(elapsed)
if each:
    print("\n".join("%.6f" % t for t in times))
else:
    print("%.6f %.6f %.6f" % (statistics.median(times), min(times), max(times)))
