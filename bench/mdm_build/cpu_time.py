#!/usr/bin/env python3
"""Runs a command RUNS times (standard input from /dev/null, output thrown away) and prints the
median processor time (user + system) of the runs in seconds; processor time leaves out the
pause an engine makes before it exits.  Usage: cpu_time.py RUNS COMMAND [ARG ...]"""
import os
import statistics
import sys

runs, command = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
    pid = os.posix_spawn(command[0], command, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s exited with status %d" % (command[0], os.waitstatus_to_exitcode(status)))
    times.append(usage.ru_utime + usage.ru_stime)
print("%.6f" % statistics.median(times))
