#!/usr/bin/env python3
"""Checks a converted document against its listing with an independent reader.

usage: check_numbers.py OUTCONV LISTING rtf|html|tex

Converts LISTING with the outconv program, extracts the text of the document (RTF with
unrtf --text, HTML with Python's html.parser, which must read it without error), and checks that every number of the listing after its command echo (from the
first line after the echo's "OU" line) appears, in order, among the numbers of the text.
Exits 0 when all are found; prints the missing ones and exits 1 otherwise.  With tex the
document is compiled with latex -interaction=nonstopmode instead; any error fails the check.
"""
import re
import shutil
import subprocess
import sys
import tempfile
import os
from html.parser import HTMLParser

NUMBER = re.compile(r"[-+]?\d*\.\d+(?:[EeDd][-+]?\d+)?|[-+]?\d+")


def numbers(text):
    return [m.group(0) for m in NUMBER.finditer(text)]


class Text(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []

    def handle_data(self, data):
        self.parts.append(data)

    def handle_endtag(self, tag):
        self.parts.append(" ")


def html_text(path):
    parser = Text()
    with open(path, encoding="latin-1") as f:
        parser.feed(f.read())
    parser.close()
    return "".join(parser.parts).replace("\xa0", " ")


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
        if fmt == "tex":
            run = subprocess.run(["latex", "-interaction=nonstopmode", base + ".TEX"], cwd=tmp,
                                 capture_output=True)
            with open(base + ".log", encoding="latin-1") as f:
                errors = [line for line in f if line.startswith("!")]
            print(f"latex exit status {run.returncode}, {len(errors)} errors")
            return 0 if run.returncode == 0 and not errors else 1
        if fmt == "rtf":
            text = subprocess.run(["unrtf", "--text", base + ".RTF"], check=True,
                                  capture_output=True).stdout.decode("latin-1")
        else:
            text = html_text(base + ".HTM")
            left = [n for n in os.listdir(tmp) if n.endswith(".^HT")]
            if left:
                print("contents file left behind:", left)
                return 1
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
