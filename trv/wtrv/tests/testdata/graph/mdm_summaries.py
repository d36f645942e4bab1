# Summaries of the data section of graph_series_test.cpp's small MDM file:
# mean, standard deviation (N - 1) and percentiles sorted(x)[k N / 100] of
# every variable.  Run: python3 mdm_summaries.py
import statistics

columns = {"Y": [5, 4, 6, 7, 8, 3], "X": [2, 1, 3, 9, 0.5, 2], "Z": [1, 5, 3]}
for name, x in columns.items():
    s = sorted(x)
    n = len(x)
    table = [s[k * n // 100] for k in range(100)] + [s[-1]]
    print(name, repr(statistics.mean(x)), repr(statistics.stdev(x)), [table[k] for k in (0, 16, 17, 34, 50, 67, 84, 99, 100)])
