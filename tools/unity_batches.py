#!/usr/bin/env python3
"""Group the test files of a tests/ folder into batches compiled as one translation unit.

Files of one batch must not define the same file-scope name (constants, helpers, structs, macros
in their anonymous namespaces). The names are read off each file's column-0 declarations; with
--check BUILD_DIR every batch is also compiled (syntax only) with the flags of its test target
from BUILD_DIR/compile_commands.json, and a file that clashes is moved to a batch of its own.

usage: unity_batches.py [--check BUILD_DIR] [--size N] TESTS_DIR...
       unity_batches.py --sources BUILD_DIR [--size N] [SOURCE_DIR...]
writes DIR/batches.txt (one batch per line; files not listed compile alone).

--sources groups the program and library files of each folder, each batch within one target, checked
against BUILD_DIR, which must be configured with -DSUITE_UNITY_SOURCES=OFF (one compile command per
file); without folders it takes every folder outside tests/ that holds compiled files.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

SKIP = re.compile(r'^(#include|#pragma|#if|#endif|#else|#elif|//|/\*|\*|}|namespace|TEST|INSTANTIATE|'
                  r'using namespace|template|extern|return|public|private|protected|static_assert)')
IDENT = re.compile(r'[A-Za-z_][A-Za-z0-9_]*')


def file_scope_names(path):
    names = set()
    for line in open(path, encoding='utf-8', errors='replace'):
        if not line or line[0].isspace():
            continue
        line = line.rstrip('\n')
        m = re.match(r'#define\s+([A-Za-z_]\w*)', line)
        if m:
            names.add(m.group(1))
            continue
        if SKIP.match(line):
            continue
        m = re.match(r'(?:struct|class|enum(?:\s+class)?|union)\s+([A-Za-z_]\w*)', line)
        if m:
            names.add(m.group(1))
            continue
        m = re.match(r'using\s+([A-Za-z_]\w*)\s*=', line)
        if m:
            names.add(m.group(1))
            continue
        if line.startswith('using '):
            continue  # a using-declaration may be repeated
        head = re.split(r'[(={;\[]', line, maxsplit=1)[0]
        idents = IDENT.findall(head)
        if idents:
            names.add(idents[-1])
    return names


def greedy(files, names, size):
    batches = []
    for f in files:
        for b in batches:
            if len(b) < size and not any(names[f] & names[g] for g in b):
                b.append(f)
                break
        else:
            batches.append([f])
    return batches


def target_flags(build, tests_dir):
    """The compile command of one test file of the folder (with unity builds off)."""
    cc = json.load(open(os.path.join(build, 'compile_commands.json')))
    tests_dir = os.path.realpath(tests_dir)
    for e in cc:
        f = os.path.realpath(os.path.join(e['directory'], e['file']))
        if os.path.dirname(f) == tests_dir:
            return e
        if '/Unity/unity_' in f:
            first = next((l for l in open(f) if l.startswith('#include')), '')
            m = re.search(r'"(.*)"', first)
            if m and os.path.dirname(os.path.realpath(m.group(1))) == tests_dir:
                return e
    return None


def syntax_errors(entry, sources):
    with tempfile.NamedTemporaryFile('w', suffix='.cpp', delete=False) as u:
        u.write(''.join('#include "%s"\n' % s for s in sources))
    cmd = entry['command']
    cmd = re.sub(r'^\S*ccache\s+', '', cmd)
    cmd = re.sub(r' -o \S+', ' ', cmd)
    cmd = re.sub(r' -M[FT] \S+', ' ', cmd).replace(' -MD ', ' ')
    cmd = re.sub(r' -c \S+', ' -c ' + u.name, cmd)
    r = subprocess.run(cmd + ' -fsyntax-only', shell=True, cwd=entry['directory'],
                       capture_output=True, text=True)
    os.unlink(u.name)
    if r.returncode == 0:
        return set()
    bad = set()
    for m in re.finditer(r'^(/[^:\n]+):\d+:\d+: error:', r.stderr, re.M):
        bad.add(os.path.realpath(m.group(1)))
    return bad or {os.path.realpath(sources[-1])}


def check_batches(d, files, entry_of, size):
    """Batches of `files` without shared file-scope names; with `entry_of` (file -> compile
    command) each batch is also compiled, and files that clash are moved out."""
    names = {f: file_scope_names(os.path.join(d, f)) for f in files}
    batches = greedy(files, names, size)
    if not entry_of:
        return batches
    path = lambda f: os.path.realpath(os.path.join(d, f))
    done = []
    while batches:
        b = batches.pop(0)
        if len(b) < 2:
            done.append(b)
            continue
        bad = syntax_errors(entry_of(b[0]), [path(f) for f in b])
        if not bad:
            done.append(b)
            continue
        culprits = [f for f in b if path(f) in bad]
        # the file reporting the clash leaves the batch; a batch failing on a header or a
        # file outside it is split in halves
        if culprits and len(culprits) < len(b):
            out = culprits[-1]
            b.remove(out)
            batches.insert(0, b)
            batches.append([out])
        else:
            batches.insert(0, b[len(b) // 2:])
            batches.insert(0, b[:len(b) // 2])
        print('%s: split %s' % (d, culprits or b), file=sys.stderr)
    # a file left alone tries the other batches once more
    singles = [b[0] for b in done if len(b) == 1]
    done = [b for b in done if len(b) > 1]
    for f in singles:
        for b in done:
            if len(b) >= size or any(names[f] & names[g] for g in b):
                continue
            if not syntax_errors(entry_of(b[0]), [path(g) for g in b + [f]]):
                b.append(f)
                break
        else:
            done.append([f])
    return done


def source_targets(build):
    """Compile commands of the program and library files: {folder: {target: {file: entry}}}."""
    cc = json.load(open(os.path.join(build, 'compile_commands.json')))
    build = os.path.realpath(build)
    out = {}
    for e in cc:
        f = os.path.realpath(os.path.join(e['directory'], e['file']))
        d, base = os.path.split(f)
        if f.startswith(build + '/') or '/tests' in d or not base.endswith('.cpp'):
            continue
        m = re.search(r'CMakeFiles/([^/]+)\.dir/', e.get('output') or e['command'])
        if m:
            out.setdefault(d, {}).setdefault(m.group(1), {})[base] = e
    return out


def write_batches(d, batches, what):
    target = os.path.join(d, 'batches.txt')
    if not any(len(b) > 1 for b in batches):
        if os.path.exists(target):
            os.unlink(target)
        return
    with open(target, 'w') as out:
        out.write('# %s compiled together (tools/unity_batches.py); others compile alone.\n' % what)
        for b in batches:
            if len(b) > 1:
                out.write(' '.join(b) + '\n')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--check')
    ap.add_argument('--sources')
    ap.add_argument('--size', type=int, default=8)
    ap.add_argument('dirs', nargs='*')
    a = ap.parse_args()
    if a.sources:
        folders = source_targets(a.sources)
        for d in [os.path.realpath(d) for d in a.dirs] or sorted(folders):
            batches, seen = [], set()
            for target, entries in sorted(folders.get(d, {}).items()):
                # a file compiled by two targets is grouped with the first one's files only
                files = sorted(set(entries) - seen)
                seen.update(files)
                if len(files) > 1:
                    batches += check_batches(d, files, entries.get, a.size)
            write_batches(d, batches, 'Files of one target')
        return
    for d in a.dirs:
        files = sorted(f for f in os.listdir(d) if f.endswith('.cpp'))
        entry = None
        if a.check:
            entry = target_flags(a.check, d)
            if entry is None:
                sys.exit('no compile command for %s in %s' % (d, a.check))
        batches = check_batches(d, files, (lambda f: entry) if entry else None, a.size)
        write_batches(d, batches, 'Test files')


if __name__ == '__main__':
    main()
