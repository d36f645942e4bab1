#!/usr/bin/env python3
"""Builds expected.txt from cases.txt with gfortran as the independent reference.

Each case of cases.txt becomes one WRITE or READ statement of a generated Fortran program
(gen_cases.f90, kept beside this script); its output, marked per case, is expected.txt:
  @ N            case N (the N-th W/R/L line of cases.txt)
  |record|       W: one output record
  i 42 / d <ES26.17E3> / a [text] / l T    R, L: the items after the read
  EOF / ERR      R, L: the read ended with an end-of-file or an error condition

Run: python3 generate.py   (needs gfortran)
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def tokens(line):
    """Splits a case line into words; {...} is one word (braces removed, \\t -> TAB)."""
    out, i = [], 0
    while i < len(line):
        c = line[i]
        if c.isspace():
            i += 1
        elif c == '{':
            j = line.index('}', i)
            out.append(('text', line[i + 1:j].replace('\\t', '\t')))
            i = j + 1
        else:
            j = i
            while j < len(line) and not line[j].isspace():
                if line[j] == '{':
                    j = line.index('}', j)
                j += 1
            word = line[i:j]
            if ':{' in word:
                out.append(('item', word[0], word[3:-1].replace('\\t', '\t')))
            else:
                out.append(('word', word))
            i = j
    return out


def parse(path):
    cases = []
    for raw in open(path, encoding='latin-1'):
        line = raw.rstrip('\n')
        if not line or line.startswith('#'):
            continue
        t = tokens(line)
        kind = t[0][1]
        if kind == 'W':
            items = []
            for tok in t[2:]:
                if tok[0] == 'item':
                    items.append((tok[1], tok[2]))
                else:
                    k, v = tok[1].split(':', 1)
                    items.append((k, v))
            cases.append(('W', t[1][1], items))
        elif kind == 'R':
            cases.append(('R', t[1][1], t[2][1].split(','), [x[1] for x in t[3:]]))
        elif kind == 'L':
            cases.append(('L', t[1][1], int(t[2][1]), [x[1] for x in t[3:]]))
        else:
            sys.exit('bad case line: ' + line)
    return cases


def flit(s):
    """Fortran character expression for s."""
    parts = s.split('\t')
    return "//char(9)//".join("'" + p.replace("'", "''") + "'" for p in parts)


def freal(v):
    x = float(v)
    if x != x:
        return 'qnan'
    if x in (float('inf'), float('-inf')):
        return 'pinf' if x > 0 else 'ninf'
    if x == 0 and str(v).startswith('-'):
        return 'negz'
    return ('%.17e' % x).replace('e', 'd')


def fitem(k, v):
    if k == 'i':
        return '%d_8' % int(v)
    if k == 'd':
        return freal(v)
    if k == 'a':
        return flit(v)
    if k == 'l':
        return '.true.' if v == 'T' else '.false.'
    sys.exit('bad item kind ' + k)


def records_block(recs):
    n = len(recs)
    lines = ['  block', '    character(len=80) :: rec(%d)' % n]
    if n:
        lines.append("    rec = ' '")
    for i, r in enumerate(recs):
        lines.append('    rec(%d) = %s' % (i + 1, flit(r)))
    return lines


def print_items(kinds, lines):
    lines.append('    if (ios < 0) then')
    lines.append("      write(*,'(A)') 'EOF'")
    lines.append('    else if (ios > 0) then')
    lines.append("      write(*,'(A)') 'ERR'")
    lines.append('    else')
    for i, k in enumerate(kinds, 1):
        if k == 'i':
            lines.append("      write(*,'(A,I0)') 'i ', iv(%d)" % i)
        elif k == 'd':
            lines.append("      write(*,'(A,ES26.17E3)') 'd ', dv(%d)" % i)
        elif k[0] == 'a':
            lines.append("      write(*,'(A)') 'a [' // av(%d)(1:%d) // ']'" % (i, int(k[1:])))
        else:
            lines.append("      write(*,'(A,L1)') 'l ', lv(%d)" % i)
    lines.append('    end if')


def program(cases):
    p = ['program gen_cases',
         '  use, intrinsic :: ieee_arithmetic',
         '  implicit none',
         '  integer(8) :: iv(40)',
         '  real(8) :: dv(40), pinf, ninf, qnan, negz',
         '  character(len=80) :: av(40)',
         '  logical :: lv(40)',
         '  integer :: ios, k',
         '  pinf = ieee_value(1d0, ieee_positive_inf)',
         '  ninf = ieee_value(1d0, ieee_negative_inf)',
         '  qnan = ieee_value(1d0, ieee_quiet_nan)',
         '  negz = sign(0d0, -1d0)',
         '  k = 0']
    for n, c in enumerate(cases, 1):
        p.append("  write(*,'(A,I0)') '@ ', %d" % n)
        if c[0] == 'W':
            _, fmt, items = c
            args = ', '.join(fitem(k, v) for k, v in items)
            p.append('  write(*, %s) %s' % (flit(fmt), args))
        elif c[0] == 'R':
            _, fmt, kinds, recs = c
            p += records_block(recs)
            p.append("    iv = -7; dv = -7d0; av = '?'; lv = .false.")
            targets = []
            for i, k in enumerate(kinds, 1):
                targets.append({'i': 'iv(%d)', 'd': 'dv(%d)', 'l': 'lv(%d)'}.get(k[0], 'av(%d)(1:' + k[1:] + ')') % i)
            p.append('    read(rec, %s, iostat=ios) %s' % (flit(fmt), ', '.join(targets)))
            print_items(kinds, p)
            p.append('  end block')
        else:
            _, kind, count, recs = c
            p += records_block(recs)
            p.append('    iv = -7; dv = -7d0')
            arr = 'dv' if kind == 'd' else 'iv'
            p.append('    read(rec, *, iostat=ios) (%s(k), k = 1, %d)' % (arr, count))
            print_items([kind] * count, p)
            p.append('  end block')
    p.append('end program gen_cases')
    return '\n'.join(p) + '\n'


def main():
    cases = parse(os.path.join(HERE, 'cases.txt'))
    src = os.path.join(HERE, 'gen_cases.f90')
    with open(src, 'w', encoding='latin-1') as f:
        f.write(program(cases))
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, 'gen_cases')
        subprocess.run(['gfortran', '-ffree-line-length-none', '-o', exe, src], check=True)
        out = subprocess.run([exe], check=True, capture_output=True).stdout.decode('latin-1')
    result, current = [], None
    for line in out.split('\n')[:-1]:
        m = re.fullmatch(r'@ (\d+)', line)
        if m:
            current = cases[int(m.group(1)) - 1][0]
            result.append(line)
        elif current == 'W':
            result.append('|' + line + '|')
        else:
            result.append(line)
    with open(os.path.join(HERE, 'expected.txt'), 'w', encoding='latin-1') as f:
        f.write('\n'.join(result) + '\n')
    print('%d cases' % len(cases))


if __name__ == '__main__':
    main()
