#!/usr/bin/env python3
"""Differential check of initialisation files: kocore's Linux reader and writer against
Windows' GetPrivateProfileStringA / WritePrivateProfileStringA, as the Win32 build of the
same driver program calls them under Wine.

Random files (sections, keys, blanks, quotes, comments, broken headers, LF, CRLF and lone
CR line ends, a trailing NUL) are read with random calls (values, key lists, section
lists; sizes 0 to 8 and large; null, empty and blank names; defaults with blanks and
quotes) and written with random calls (set, delete a key, delete a section), on both
sides, and every answer is compared. Wine rewrites a whole file when it writes, so a
written file is compared by what a reader sees in it: the calls that follow read the file
as written (Wine is first made to drop the copy it keeps in memory). A second pass hands
each file kocore wrote to both readers: Windows must read it as kocore does.

Where Wine and the facts of Windows' own conformance tests disagree, the facts hold, and
this script applies them to Wine's side instead of reporting a difference:
- a NUL byte ends the text: Wine is given the file up to its first NUL;
- a line without "=" is no key (neither listed nor found): Wine keeps such a line as a key
  without a value, which hides a later key of its name, so it is left out of Wine's copy
  of the file (as is a "[" line without "]", which per the facts starts no section);
- an empty section name reads the default (Wine lists the keys before the first section
  for it): Wine is asked for a section that no file has instead;
- the caller's section and key names count with their surrounding blanks trimmed: Wine
  trims them when it looks a key up but not when it deletes or lists, so Wine is given
  them trimmed;
- a list cut to a small buffer is its first size bytes with the last two made NUL and the
  count size - 2 (Wine cuts lists its own way): a cut list is checked against Wine's whole
  list cut by that rule.
Two Wine behaviours stay out of the generated input, the facts being silent on them: a key
line without a name ("=v", which Wine lists as an empty name and so ends the list), and
letters beyond ASCII in names (Wine folds the case of ASCII letters only; kocore folds
every letter of the code page, as the store of the registry does). Three Wine slips are
forgiven: a quoted value in a buffer just one byte longer than the value loses its last
character (the quote is stripped after the copy was cut); on code page 932 a two-byte
character that does not fit the buffer leaves an unwritten byte that Wine counts; and a
lead byte without its trail does not survive Wine's round trip through Unicode (so values
hold whole characters only).

usage: run.py [--seconds N] [--seed S] [--codepage 1252|932] [--build DIR]
Runs until the time is up or a difference is found; exits 1 with the case on a difference.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def field(b):
    return '-' if b is None else 'x' + b.hex()


class Step:
    """One call, with the commands for each side and how to compare the answers."""

    def __init__(self, kind, native, wine, info):
        self.kind = kind  # 'F', 'G', 'W', 'X' (Wine only, no answer compared)
        self.native = native  # list of commands
        self.wine = wine  # list of commands
        self.info = info


def cut_list(whole, size):
    """A list (names each with their NUL, then a final NUL: bytes) as a buffer of size
    bytes receives it: (count, bytes written)."""
    n = len(whole) - 1
    if n + 1 <= size:
        return n, whole
    if size == 0:
        return 0, b''
    if size == 1:
        return 0, b'\0'
    return size - 2, whole[:size - 2] + b'\0\0'


class Generator:
    def __init__(self, rng, codepage):
        self.rng = rng
        self.codepage = codepage

    def blanks(self, often=0.3):
        r = self.rng
        if r.random() > often:
            return b''
        return r.choice([b' ', b'  ', b'\t', b' \t', b'\x0b', b'\x0c', b'\x1a'])

    def base_name(self):
        r = self.rng
        chars = [b'a', b'b', b'k', b's', b'1', b'_', b'.', b'-', b' ', b'\xa7', b'\xb0', b'\xd7']
        if self.codepage == 932:
            chars += [b'\x83\x41', b'\x83\x61', b'\x95\x5c', b'\x81\x5d', b'\x81\x5b']
        n = r.choice([1, 1, 2, 2, 3])
        name = b''.join(r.choice(chars) for _ in range(n)).strip(b' ')
        return name or b'a'

    def variant(self, name):
        """The name as a caller or a file may spell it: other case, blanks around."""
        r = self.rng
        if r.random() < 0.4:
            out, i = bytearray(), 0
            while i < len(name):
                c = name[i]
                if self.codepage == 932 and (0x81 <= c <= 0x9F or 0xE0 <= c <= 0xFC) and i + 1 < len(name):
                    out += name[i:i + 2]  # a two-byte character has no case
                    i += 2
                    continue
                out.append(c ^ 0x20 if 0x41 <= (c & ~0x20) <= 0x5A and r.random() < 0.5 else c)
                i += 1
            name = bytes(out)
        if r.random() < 0.2:
            name = r.choice([b' ', b'\t', b'  ']) + name
        if r.random() < 0.2:
            name = name + r.choice([b' ', b'\t', b'  '])
        return name

    def value(self):
        r = self.rng
        if self.codepage == 932 and r.random() < 0.2:
            # Whole two-byte characters only: Wine's round trip through Unicode drops a
            # lead byte without its trail.
            return r.choice([b'\x83\x41\x83\x61', b'\x95\x5c', b'a\x81\x5d', b'"\x83\x41"'])
        return r.choice([b'v', b'1', b'a b', b'"q"', b"'q'", b'"', b'""', b'"a\'', b'x=y', b' sp ', b'[b]',
                         b';c', b'', b'long value with words', b'"quoted value"', self.latin(b'\xe9t\xe9'), b'  lead',
                         b'trail  ', b'a"', b'\'\''])

    def boundaries(self, text):
        """The offsets in text where a character starts."""
        out, i = [], 0
        while i < len(text):
            out.append(i)
            c = text[i]
            i += 2 if self.codepage == 932 and (0x81 <= c <= 0x9F or 0xE0 <= c <= 0xFC) and i + 1 < len(text) else 1
        return out

    def latin(self, text):
        return text if self.codepage == 1252 else b'ete'

    def file_text(self, sections, keys):
        r = self.rng
        style = r.choice([b'\n', b'\r\n', b'\r', None])
        lines = []
        for _ in range(r.randint(0, 14)):
            kind = r.random()
            if kind < 0.22:
                tail = r.choice([b'', b'', b'', b' ; c', b'x', b']', b'=1', b' [x]'])
                lines.append(self.blanks() + b'[' + self.blanks() + self.variant(r.choice(sections)) + self.blanks() +
                             b']' + tail + self.blanks())
            elif kind < 0.27:
                lines.append(b'[' + self.variant(r.choice(sections)) + r.choice([b'', b'=' + self.value()]))
            elif kind < 0.70:
                lines.append(self.blanks() + self.variant(r.choice(keys)) + self.blanks() + b'=' + self.blanks() +
                             self.value() + self.blanks())
            elif kind < 0.77:
                lines.append(self.blanks(0.1) + self.variant(r.choice(keys)))
            elif kind < 0.84:
                lines.append(b';' + r.choice([b'', b' note', self.variant(r.choice(keys)) + b'=' + self.value()]))
            elif kind < 0.88:
                lines.append(b'x[' + r.choice(sections) + b']y')
            else:
                lines.append(self.blanks(0.5))
        text = b''
        for i, line in enumerate(lines):
            end = style if style else r.choice([b'\n', b'\r\n', b'\r'])
            if i == len(lines) - 1 and r.random() < 0.25:
                end = b''
            text += line + end
        if r.random() < 0.12:
            text += b'\0' + r.choice([b'', b'\r\n', b'[' + sections[0] + b']\r\nk=after\r\n'])
        elif r.random() < 0.03 and text:
            at = r.choice(self.boundaries(text))  # a NUL between characters, never inside one
            text = text[:at] + b'\0' + text[at:]
        return text

    def read_args(self, sections, keys):
        r = self.rng
        x = r.random()
        section = None if x < 0.15 else b'' if x < 0.2 else self.variant(r.choice(sections)) if x < 0.9 \
            else self.base_name()
        x = r.random()
        key = None if x < 0.3 else b'' if x < 0.35 else b'  ' if x < 0.37 else self.variant(r.choice(keys)) \
            if x < 0.87 else b';' + self.variant(r.choice(keys)) if x < 0.92 else self.base_name()
        default = r.choice([None, b'', b'd', b'def  ', b'"dq"', b"'x", b' d ', b'd\t', b'default value'])
        size = r.choice([0, 1, 2, 3, 4, 5, 6, 7, 8, 4096, 4096, 4096])
        return section, key, default, size

    def write_args(self, sections, keys):
        r = self.rng
        section = self.variant(r.choice(sections))
        key = self.variant(r.choice(keys))
        x = r.random()
        if x < 0.6:
            return section, key, self.value()
        if x < 0.85:
            return section, key, None
        return section, None, None


BLANKS = b' \t\x0b\x0c\x1a'


def has_close_bracket(line, codepage):
    i = 0
    while i < len(line):
        c = line[i]
        if codepage == 932 and (0x81 <= c <= 0x9F or 0xE0 <= c <= 0xFC) and i + 1 < len(line):
            i += 2
            continue
        if c == 0x5D:
            return True
        i += 1
    return False


def wine_copy(text, codepage):
    """The file as Wine is given it: the facts applied (see the top of this file)."""
    text = text.split(b'\0')[0]
    out = b''
    for line in re.findall(rb'[^\r\n]*(?:\r\n|\n|\r|$)', text):
        body = line.rstrip(b'\r\n').strip(BLANKS)
        if body and b'=' not in body and not (body[:1] == b'[' and has_close_bracket(body[1:], codepage)):
            continue
        out += line
    return out


def trimmed(name):
    """A caller's name as the facts compare it (Wine's side); a name of blanks stays."""
    if name is None or not name.strip(BLANKS):
        return name
    return name.strip(BLANKS)


def build_case(gen, index, out):
    """Appends the steps of one random file to out."""
    r = gen.rng
    sections = [gen.base_name() for _ in range(r.randint(1, 4))]
    keys = [gen.base_name() for _ in range(r.randint(1, 5))]
    name = ('f%d.ini' % index).encode()
    text = gen.file_text(sections, keys)
    wine_text = wine_copy(text, gen.codepage)
    out.append(Step('F', ['F %s %s' % (field(name), field(text))], ['F %s %s' % (field(name), field(wine_text))],
                    {'file': text}))
    history = []

    def read(section, key, default, size):
        cmd = 'G %s %s %s %s %d' % (field(name), field(section), field(key), field(default), size)
        wine_section = b'\x01absent' if section == b'' else trimmed(section)
        wine_call = 'G %s %s %s %s ' % (field(name), field(wine_section), field(trimmed(key)), field(default))
        wine = [wine_call + str(size)]
        is_list = section is None or (key is None and section != b'')
        if size < 4096:
            wine.append(wine_call + '4096')
        out.append(Step('G', [cmd], wine, {'file': text, 'history': list(history), 'call': (section, key, default, size),
                                           'list': is_list}))

    for _ in range(r.randint(2, 12)):
        if r.random() < 0.75:
            read(*gen.read_args(sections, keys))
            continue
        section, key, value = gen.write_args(sections, keys)
        cmd = 'W %s %s %s %s' % (field(name), field(section), field(key), field(value))
        wine_cmd = 'W %s %s %s %s' % (field(name), field(trimmed(section)), field(trimmed(key)), field(value))
        out.append(Step('W', [cmd], [wine_cmd], {'file': text, 'history': list(history), 'call': (section, key, value)}))
        history.append((section, key, value))
        # Wine keeps a parsed copy of the last ten files: reading ten others drops it, so
        # what follows reads the file as written.
        evict = ['G %s - - x 16' % field(('evict%d.ini' % i).encode()) for i in range(10)]
        out.append(Step('X', [], evict, {}))
        read(None, None, b'', 4096)
        for s in sections:
            read(s, None, b'', 4096)
            for k in keys:
                read(s, k, b'<none>', 4096)
    if history:
        # The file as kocore wrote it, for the second pass: Windows must read it as kocore does.
        out.append(Step('R', ['R %s' % field(name)], [], {'sections': sections, 'keys': keys, 'history': history}))


def cross_read_steps(gen, index, text, info, out):
    """A file kocore wrote, read by both sides: the same view of it."""
    name = ('w%d.ini' % index).encode()
    out.append(Step('F', ['F %s %s' % (field(name), field(text))],
                    ['F %s %s' % (field(name), field(wine_copy(text, gen.codepage)))], {'file': text}))

    def read(section, key, default):
        cmd = 'G %s %s %s %s 4096' % (field(name), field(section), field(key), field(default))
        wine = 'G %s %s %s %s 4096' % (field(name), field(trimmed(section)), field(trimmed(key)), field(default))
        out.append(Step('G', [cmd], [wine], {'file': text, 'history': info['history'], 'written by kocore': True,
                                             'call': (section, key, default, 4096),
                                             'list': section is None or key is None}))

    read(None, None, b'')
    for s in info['sections']:
        read(s, None, b'')
        for k in info['keys']:
            read(s, k, b'<none>')


def parse_g(answer):
    parts = answer.split(' ')
    if parts[0] != 'G':
        raise RuntimeError('unexpected answer %r' % answer)
    return int(parts[1]), bytes.fromhex(parts[2][1:])


def compare_read(step, nat, wine):
    """None when the answers agree (after the facts are applied), else a description."""
    section, key, default, size = step.info['call']
    is_list = step.info['list']

    def meaningful(count, buf):
        if size == 0:
            return count, b''
        if is_list and size >= 2 and count == size - 2:
            return count, buf[:size]
        return count, buf[:min(size, count + 1)]

    ours = meaningful(*parse_g(nat[0]))
    theirs = meaningful(*parse_g(wine[0]))
    if ours == theirs:
        return None
    if len(wine) > 1:  # Wine's whole answer, asked with a large buffer
        whole_count, whole_buf = parse_g(wine[1])
        whole = whole_buf[:whole_count + 1]
        if is_list and (whole_count == 0 or whole.endswith(b'\0\0')):
            # Fact: a list cut to the buffer is its first size bytes, the last two NUL.
            if ours == meaningful(*cut_list(whole if whole_count else b'\0', size)):
                return None
        w_count, w_buf = parse_g(wine[0])
        if ours[0] == size - 1 == whole_count and ours[1][:-1] == whole[:-1] and \
                w_count == size - 2 and w_buf[:w_count + 1] == whole[:size - 2] + b'\0':
            # Wine's slip: a quoted value that just fits loses its last character.
            return None
        n = ours[0]
        if 0 < size and n == size - 2 and w_count == size - 1 and whole[:n] == ours[1][:n] == w_buf[:n] and \
                n < whole_count and (0x81 <= whole[n] <= 0x9F or 0xE0 <= whole[n] <= 0xFC):
            # Wine's slip: a two-byte character that does not fit leaves a byte unwritten
            # before the terminator, and counts it.
            return None
    return 'ours %r, Wine %r' % (ours, theirs)


def run_side(command, env, commands, workdir):
    if os.path.isdir(workdir):
        shutil.rmtree(workdir)
    os.makedirs(workdir)
    data = ('\n'.join(commands) + '\n').encode()
    proc = subprocess.run(command, input=data, capture_output=True, env=env, timeout=600)
    if proc.returncode != 0:
        raise RuntimeError('%s failed (%d): %s' % (command[0], proc.returncode, proc.stderr.decode(errors='replace')))
    return proc.stdout.decode().replace('\r', '').split('\n')


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--seconds', type=float, default=60)
    ap.add_argument('--seed', type=int, default=None)
    ap.add_argument('--codepage', type=int, default=1252, choices=[1252, 932])
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--batch', type=int, default=300, help='files per pair of processes')
    args = ap.parse_args()

    native = os.path.join(args.build, 'native', 'bin', 'profile_driver')
    win32 = os.path.join(args.build, 'win32', 'bin', 'profile_driver.exe')
    for p in (native, win32):
        if not os.path.exists(p):
            sys.exit('run.py: %s is missing: build the native and win32 presets first' % p)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    work = tempfile.mkdtemp(prefix='ko-profile-diff-')
    nat_dir, wine_dir = os.path.join(work, 'native'), os.path.join(work, 'wine')
    nat_env = dict(os.environ, KO_ANSI_CODEPAGE=str(args.codepage))
    wine_env = dict(os.environ, LC_ALL='ja_JP.UTF-8' if args.codepage == 932 else 'en_US.UTF-8',
                    WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
    wine_env.setdefault('WINEPREFIX', os.environ.get('KOCORE_WINEPREFIX', os.path.expanduser('~/.cache/kocore-wine')))
    wine_cmd = [os.path.join(ROOT, 'cmake', 'wine-run.sh'), win32, 'Z:' + wine_dir.replace('/', '\\')]

    start = time.time()
    print('run.py: seed %d, code page %d, %g s' % (seed, args.codepage, args.seconds), flush=True)
    try:
        files, calls = run_batches(args, seed, start, native, nat_env, nat_dir, wine_cmd, wine_env, wine_dir)
    except (SystemExit, Exception):
        print('run.py: the files of the last batch are kept in %s' % work)
        raise
    shutil.rmtree(work, ignore_errors=True)
    print('run.py: quiet: %d files, %d calls in %.0f s (seed %d, code page %d)' %
          (files, calls, time.time() - start, seed, args.codepage))


def run_batches(args, seed, start, native, nat_env, nat_dir, wine_cmd, wine_env, wine_dir):
    """Batches until the time is up; the number of files and calls."""
    batches = files = calls = 0
    while time.time() - start < args.seconds:
        gen = Generator(random.Random(seed + batches), args.codepage)
        steps = []
        for i in range(args.batch):
            build_case(gen, i, steps)
        for cross in (False, True):
            if cross:
                # Second pass: the files kocore wrote, read by both sides.
                written = [(step.info, bytes.fromhex(answer.split(' ')[1][1:])) for step, answer in answers
                           if step.kind == 'R' and answer.split(' ')[1] != '-']
                steps = []
                for i, (info, text) in enumerate(written):
                    cross_read_steps(gen, i, text, info, steps)
            answers = compare_pass(steps, native, nat_env, nat_dir, wine_cmd, wine_env, wine_dir, seed, batches)
            calls += sum(1 for step, _ in answers if step.kind in 'GW')
        batches += 1
        files += args.batch
        print('run.py: %d files, %d calls, %.0f s, no difference' % (files, calls, time.time() - start), flush=True)
    return files, calls


def compare_pass(steps, native, nat_env, nat_dir, wine_cmd, wine_env, wine_dir, seed, batch):
    """Runs the steps on both sides and compares; exits on a difference. Returns each step
    with its native answer (first line)."""
    nat = run_side([native, nat_dir], nat_env, [c for s in steps for c in s.native], nat_dir)
    wine = run_side(wine_cmd, wine_env, [c for s in steps for c in s.wine], wine_dir)
    answers = []
    if True:
        ni = wi = 0
        for step in steps:
            a, b = nat[ni:ni + len(step.native)], wine[wi:wi + len(step.wine)]
            ni += len(step.native)
            wi += len(step.wine)
            problem = None
            if step.kind == 'G':
                problem = compare_read(step, a, b)
            elif step.kind == 'W':
                if a != b:
                    problem = 'ours %s, Wine %s' % (a, b)
            if problem:
                print('DIFFERENCE (seed %d, batch %d)' % (seed, batch))
                if step.info.get('written by kocore'):
                    print('  in a file kocore wrote, read by both sides')
                print('  file:    %r' % step.info['file'])
                for h in step.info.get('history', []):
                    print('  written: %r' % (h,))
                print('  call:    %s %r' % (step.kind, step.info['call']))
                print('  ' + problem)
                sys.exit(1)
            answers.append((step, a[0] if a else ''))
    return answers


if __name__ == '__main__':
    main()
