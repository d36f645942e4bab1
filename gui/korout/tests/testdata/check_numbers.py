#!/usr/bin/env python3
"""Checks a converted document against its listing with an independent reader.

usage: check_numbers.py OUTCONV LISTING rtf

Converts LISTING with the outconv program, extracts the text of the RTF document with
unrtf --text, and checks that every number of the listing after its command echo (from the
first line after the echo's "OU" line) appears, in order, among the numbers of the text.
Exits 0 when all are found; prints the missing ones and exits 1 otherwise.
"""
import re
import shutil
import subprocess
import sys
import tempfile
import os

NUMBER = re.compile(r"[-+]?\d*\.\d+(?:[EeDd][-+]?\d+)?|[-+]?\d+")


def numbers(text):
    return [m.group(0) for m in NUMBER.finditer(text)]


def listing_after_echo(lines):
    for i, line in enumerate(lines):
        if re.match(r"^\s*OU\b", line, re.IGNORECASE):
            return lines[i + 1:]
    return lines


def main():
    outconv, listing, fmt = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, os.path.basename(listing))
        shutil.copy(listing, copy)
        subprocess.run([outconv, copy, fmt], check=True, stdout=subprocess.DEVNULL)
        base = os.path.splitext(copy)[0]
        doc = base + ".RTF"
        text = subprocess.run(["unrtf", "--text", doc], check=True, capture_output=True).stdout.decode("latin-1")
    with open(listing, encoding="latin-1") as f:
        wanted = numbers("\n".join(listing_after_echo(f.read().splitlines())))
    have = numbers(text)
    # every number of the listing in order among the document's numbers
    missing, j = [], 0
    for w in wanted:
        k = j
        while k < len(have) and have[k] != w:
            k += 1
        if k == len(have):
            missing.append(w)
        else:
            j = k + 1
    print(f"{len(wanted)} numbers in the listing after the echo, {len(missing)} missing")
    if missing:
        print("missing:", " ".join(missing[:50]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
