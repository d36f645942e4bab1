#!/usr/bin/env python3
"""Runs a command RUNS times as a whole process (standard input and output /dev/null) and prints
the median, smallest and largest wall time and the median processor time (user and system) of the
runs in seconds.  Usage: cpu_runs.py RUNS COMMAND [ARG ...]"""
import os
import statistics
import sys
import time

runs, command = int(sys.argv[1]), sys.argv[2:]
wall, cpu = [], []
for _ in range(runs):
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    wall.append(time.perf_counter() - start)
    cpu.append(usage.ru_utime + usage.ru_stime)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s exited with status %d" % (command[0], os.waitstatus_to_exitcode(status)))
print("%.4f %.4f %.4f %.4f" % (statistics.median(wall), min(wall), max(wall), statistics.median(cpu)))
