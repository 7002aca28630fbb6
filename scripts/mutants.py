#!/usr/bin/env python3
"""Mutation run over the program's own sources, judged by the unit tests.

  scripts/mutants.py list [path...]             prints the mutants, makes nothing
  scripts/mutants.py run [--seconds N] [--workers N] [path...]

Every mutant is one small change to one program file. Each worker has its
own copy of the source tree and its own built host tree under
build/mutants/worker-N/; it writes a mutant into its copy, rebuilds the
unit tests' targets incrementally, and runs the tests of the `unit` label
(the commands CTest lists, with CTest's rules for passing), stopping at the
first failure: a mutant needs only one. A test that killed a mutant of a
file is tried first on that file's next mutants, then the rest, quickest
first; a survivor has run them all. The tree is then put back as it was
built (files and times), so the next mutant recompiles only its own change.
Survivors are judged once more on the host-asan tree. The report goes to
standard output and build/mutants/report.txt, the verdicts to
build/mutants/results.json.
"""

import argparse
import concurrent.futures
import difflib
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "mutants")

# The program files: every file these patterns match when the run starts.
PATTERNS = [
    "uninstall/driver/*.cpp",
    "uninstall/driver/*.h",
    "uninstall/cleanup/*.cpp",
    "uninstall/selfremove/*.cpp",
    "uninstall/platform/lookup.cpp",
    "uninstall/product/*.h",
]

# In the order a mutant is credited when two kinds make the same text.
KINDS = ["result", "break", "statement", "negation", "logic", "comparison", "integer",
         "arithmetic", "string"]

# ------------------------------------------------------------------ tokens

PUNCTUATORS = sorted(
    "... <<= >>= -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= :: ##".split(),
    key=len, reverse=True)
STRING_PREFIXES = {"L", "u", "U", "u8", "R", "LR", "uR", "UR", "u8R"}
KEYWORDS = {
    "if", "else", "while", "for", "do", "switch", "case", "default", "return", "break",
    "continue", "goto", "sizeof", "static_assert", "alignof", "decltype", "typeof",
}
TYPE_WORDS = {
    "int", "char", "short", "long", "unsigned", "signed", "void", "bool", "float", "double",
    "const", "static", "volatile", "struct", "enum", "union", "typedef", "auto", "register",
    "extern", "constexpr", "inline", "class",
}
ASSIGNMENTS = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="}


class Token:
    __slots__ = ("kind", "text", "start", "end", "line", "group")

    def __init__(self, kind, text, start, end, line, group):
        self.kind, self.text, self.start, self.end = kind, text, start, end
        self.line, self.group = line, group

    def __repr__(self):
        return "%s:%r@%d" % (self.kind, self.text, self.line)


def tokenize(text):
    """The tokens of a C++ source: comments dropped, preprocessor lines
    dropped except the value of a #define (group > 0, one group per define;
    code is group 0). Kinds: ident, number, string, char, punct."""
    tokens = []
    i, n, line = 0, len(text), 1
    at_line_start = True
    mode = None  # None, "skip", "name", "params", "body" for preprocessor lines
    group = 0
    defines = 0

    def add(kind, start, end):
        nonlocal mode
        if mode == "skip":
            return
        if mode == "name":
            mode = "params" if end < n and text[end] == "(" else "body"
            return
        if mode == "params":
            if text[start:end] == ")":
                mode = "body"
            return
        tokens.append(Token(kind, text[start:end], start, end, line, group))

    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            at_line_start = True
            if mode is not None:
                mode, group = None, 0
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and text.startswith("\n", i + 1):
            line += 1
            i += 2
            continue
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
            continue
        if c == "#" and at_line_start and mode is None:
            j = i + 1
            while j < n and text[j] in " \t":
                j += 1
            k = j
            while k < n and (text[k].isalnum() or text[k] == "_"):
                k += 1
            if text[j:k] == "define":
                defines += 1
                mode, group = "name", defines
            else:
                mode = "skip"
            i = k
            at_line_start = False
            continue
        at_line_start = False
        start = i
        if c.isalpha() or c == "_":
            while i < n and (text[i].isalnum() or text[i] == "_"):
                i += 1
            word = text[start:i]
            if word in STRING_PREFIXES and i < n and text[i] in "\"'":
                i = scan_quoted(text, i, raw=word.endswith("R"))
                add("string" if text[i - 1] == '"' else "char", start, i)
            else:
                add("ident", start, i)
            continue
        if c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            i += 1
            while i < n:
                if text[i].isalnum() or text[i] in "_.":
                    i += 1
                elif text[i] == "'" and i + 1 < n and text[i + 1].isalnum():
                    i += 1
                elif text[i] in "+-" and text[i - 1] in "eEpP":
                    i += 1
                else:
                    break
            add("number", start, i)
            continue
        if c in "\"'":
            i = scan_quoted(text, i, raw=False)
            line += text.count("\n", start, i)
            add("string" if c == '"' else "char", start, i)
            continue
        for p in PUNCTUATORS:
            if text.startswith(p, i):
                i += len(p)
                break
        else:
            i += 1
        add("punct", start, i)
    return tokens


def scan_quoted(text, i, raw):
    """The end of the string or character literal whose quote is at i."""
    quote = text[i]
    if raw and quote == '"':
        open_paren = text.index("(", i)
        closing = ")" + text[i + 1:open_paren] + '"'
        return text.index(closing, open_paren) + len(closing)
    i += 1
    while i < len(text) and text[i] != quote:
        if text[i] == "\\":
            i += 1
        elif text[i] == "\n":
            break
        i += 1
    return i + 1


# ------------------------------------------------------------------ structure

def matching(tokens, i):
    """Index of the bracket that closes the one at i."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    depth = 0
    for j in range(i, len(tokens)):
        t = tokens[j].text
        if t in pairs:
            depth += 1
        elif t in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                return j
    raise ValueError("unbalanced %r at line %d" % (tokens[i].text, tokens[i].line))


def statement_end(tokens, i):
    """Index of the ';' that ends the simple statement starting at i."""
    j = i
    while tokens[j].text != ";":
        j = matching(tokens, j) + 1 if tokens[j].text in "([{" else j + 1
    return j


def is_declaration(tokens, i, end):
    first = tokens[i]
    if first.text in TYPE_WORDS:
        return True
    if first.kind != "ident" or i + 1 >= end:
        return False
    second = tokens[i + 1]
    if second.kind == "ident":
        return True
    j = i + 1
    while j < end and tokens[j].text == "*":
        j += 1
    return (j > i + 1 and j + 1 <= end and tokens[j].kind == "ident" and
            tokens[j + 1].text in ("=", ";", "[", ",", ")"))


class Structure:
    """Statements and loop or branch conditions of the function bodies."""

    def __init__(self, tokens):
        self.tokens = tokens
        self.statements = []  # (first, last, what): last is the ';'
        self.conditions = []  # (first, last): inside the parentheses
        i = 0
        while i < len(tokens):
            t = tokens[i].text
            if t == "{":
                before = tokens[i - 1].text if i > 0 else ""
                recent = {x.text for x in tokens[max(0, i - 3):i]}
                if before == ")":
                    i = self.block(i)
                    continue
                if before == "=" or recent & {"enum", "struct", "union", "class"}:
                    i = matching(tokens, i) + 1
                    continue
            i += 1

    def block(self, i):
        i += 1
        while self.tokens[i].text != "}":
            i = self.statement(i)
        return i + 1

    def statement(self, i):
        tokens = self.tokens
        t = tokens[i].text
        if t == "{":
            return self.block(i)
        if t == ";":
            return i + 1
        if t in ("if", "while", "switch"):
            close = matching(tokens, i + 1)
            if t != "switch" and close > i + 2:
                self.conditions.append((i + 2, close - 1))
            j = self.statement(close + 1)
            if t == "if" and j < len(tokens) and tokens[j].text == "else":
                j = self.statement(j + 1)
            return j
        if t == "for":
            close = matching(tokens, i + 1)
            parts, depth, first = [], 0, i + 2
            for j in range(i + 2, close):
                x = tokens[j].text
                depth += x in "([{"
                depth -= x in ")]}"
                if x == ";" and depth == 0:
                    parts.append((first, j - 1))
                    first = j + 1
            if len(parts) == 2 and parts[1][1] >= parts[1][0]:
                self.conditions.append(parts[1])
            return self.statement(close + 1)
        if t == "do":
            j = self.statement(i + 1)
            close = matching(tokens, j + 1)
            self.conditions.append((j + 2, close - 1))
            return close + 2
        if t in ("case", "default"):
            j = i
            while tokens[j].text != ":":
                j += 1
            return j + 1
        if tokens[i].kind == "ident" and tokens[i + 1].text == ":" and t not in KEYWORDS:
            return i + 2
        end = statement_end(tokens, i)
        if t in ("return", "break", "continue", "goto"):
            what = t
        else:
            what = "declaration" if is_declaration(tokens, i, end) else "expression"
        self.statements.append((i, end, what))
        return end + 1


# ------------------------------------------------------------------ mutants

class Mutant:
    __slots__ = ("path", "kind", "line", "what", "edits", "text", "id")

    def __init__(self, path, kind, line, what, edits):
        self.path, self.kind, self.line, self.what, self.edits = path, kind, line, what, edits
        self.text = None
        self.id = None

    def label(self):
        return "%s:%d %s: %s" % (self.path, self.line, self.kind, self.what)


def shorten(text, limit=60):
    text = " ".join(text.split())
    return text if len(text) <= limit else text[:limit - 3] + "..."


def int_variants(text):
    """The literal's value plus and minus one, spelt as it was."""
    m = re.fullmatch(r"(0[xX])?([0-9a-fA-F]+)([uUlL]*)", text)
    if not m or (m.group(1) is None and not m.group(2).isdigit()):
        return []
    prefix, digits, suffix = m.group(1) or "", m.group(2), m.group(3)
    if prefix:
        base = 16
    elif len(digits) > 1 and digits[0] == "0":
        base = 8
    else:
        base = 10
    value = int(digits, base)
    out = []
    for v in (value + 1, value - 1):
        if v < 0:
            if base == 10 and "u" not in suffix.lower():
                out.append("(-%d%s)" % (-v, suffix))
            continue
        if base == 16:
            spelt = format(v, "X" if digits != digits.lower() else "x").rjust(len(digits), "0")
        elif base == 8:
            spelt = "0" + format(v, "o")
        else:
            spelt = str(v)
        out.append(prefix + spelt + suffix)
    return out


def literal_units(body):
    """The characters of a literal's body, an escape sequence as one."""
    units, i = [], 0
    while i < len(body):
        if body[i] == "\\" and i + 1 < len(body):
            j = i + 2
            if body[i + 1] == "x":
                while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                    j += 1
            elif body[i + 1] in "01234567":
                while j < len(body) and j < i + 4 and body[j] in "01234567":
                    j += 1
            units.append((i, j))
            i = j
        else:
            units.append((i, i + 1))
            i += 1
    return units


def other_character(unit):
    """Another character in place of unit (an escape is one character)."""
    if len(unit) == 1 and unit.isalpha() and unit.isascii():
        base = "a" if unit.islower() else "A"
        return chr((ord(unit) - ord(base) + 1) % 26 + ord(base))
    if len(unit) == 1 and unit.isdigit():
        return str((int(unit) + 1) % 10)
    return "-" if unit == "_" else "_"


def binary_context(tokens, i):
    """Whether the operator at i has a left operand (so is not unary)."""
    if i == 0 or tokens[i - 1].group != tokens[i].group:
        return False
    before = tokens[i - 1]
    return ((before.kind in ("ident", "number", "string", "char") and before.text not in KEYWORDS)
            or before.text in (")", "]"))


def operand_spans(tokens):
    """Spans (first, last) of the operands of every && and || and of the
    condition of every ?: : the stretches between those operators and the
    nearest operator of lower precedence or enclosing bracket."""
    stops = {"&&", "||", "?", ":", ",", ";", "{", "}", "return"} | ASSIGNMENTS
    spans = set()

    def walk(i, step):
        opening, closing = (("(", "["), (")", "]")) if step > 0 else ((")", "]"), ("(", "["))
        depth, j, last = 0, i, None
        while 0 <= j < len(tokens) and tokens[j].group == tokens[i].group:
            t = tokens[j].text
            if t in opening:
                depth += 1
            elif t in closing:
                if depth == 0:
                    break
                depth -= 1
            elif depth == 0 and t in stops:
                break
            last = j
            j += step
        return last

    for i, t in enumerate(tokens):
        if t.text not in ("&&", "||", "?") or i == 0:
            continue
        first = walk(i - 1, -1)
        if first is not None:
            spans.add((first, i - 1))
        if t.text != "?":
            last = walk(i + 1, 1)
            if last is not None:
                spans.add((i + 1, last))
    return sorted(spans)


def make_mutants(path, text):
    tokens = tokenize(text)
    code = [t for t in tokens if t.group == 0]
    try:
        structure = Structure(code)
    except (ValueError, IndexError) as error:
        # Code this reader does not follow still gets the mutants of its tokens.
        print("mutants.py: %s: no statements or conditions (%s)" % (path, error), file=sys.stderr)
        structure = Structure([])
    found = []

    def add(kind, token, what, edits):
        found.append(Mutant(path, kind, token.line, what, edits))

    def span_text(first, last, seq):
        return text[seq[first].start:seq[last].end]

    def removal(first, last, seq):
        removed = text[seq[first].start:seq[last].end]
        return [(seq[first].start, seq[last].end, ";" + "\n" * removed.count("\n"))]

    # Tokens that only the compiler reads: static_assert messages,
    # linkage names, attributes.
    quiet = set()
    for i, t in enumerate(tokens):
        if t.text == "static_assert" and i + 1 < len(tokens) and tokens[i + 1].text == "(":
            close = matching(tokens, i + 1)
            if tokens[close - 1].kind == "string":
                quiet.add(close - 1)
        elif t.text == "extern" and i + 1 < len(tokens) and tokens[i + 1].kind == "string":
            quiet.add(i + 1)
        elif t.text == "__attribute__":
            quiet.update(range(i, matching(tokens, i + 1) + 1))

    for first, last, what in structure.statements:
        head = code[first]
        if what == "return" and last > first + 1:
            expression = span_text(first + 1, last - 1, code)
            calls = any(code[j].kind == "ident" and code[j].text not in KEYWORDS and
                        code[j + 1].text == "("
                        for j in range(first + 1, last))
            swap = {"0": "1", "1": "0", "TRUE": "FALSE", "FALSE": "TRUE"}.get(expression)
            if swap is None and not calls:
                swap = "0"
            if swap is not None:
                add("result", head, "return %s -> return %s" % (shorten(expression), swap),
                    [(code[first + 1].start, code[last - 1].end, swap)])
        if what == "break":
            add("break", head, "break removed", removal(first, last, code))
        elif what == "expression" and head.text == "(" and code[first + 1].text == "void" \
                and code[first + 2].text == ")" and last == first + 4:
            continue  # (void)name; says only that name is unused: no code to remove
        elif what in ("expression", "return", "continue", "goto"):
            add("statement", head, "removed: " + shorten(span_text(first, last, code)),
                removal(first, last, code))

    for first, last in structure.conditions:
        add("negation", code[first], "condition negated: " + shorten(span_text(first, last, code)),
            [(code[first].start, code[first].start, "!("), (code[last].end, code[last].end, ")")])
    condition_spans = set(structure.conditions)
    for first, last in operand_spans(tokens):
        covered = any(tokens[first] is code[a] and tokens[last] is code[b]
                      for a, b in condition_spans)
        if covered:
            continue
        add("negation", tokens[first], "operand negated: " +
            shorten(text[tokens[first].start:tokens[last].end]),
            [(tokens[first].start, tokens[first].start, "!("),
             (tokens[last].end, tokens[last].end, ")")])

    flips = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
    arithmetic = {"+": "-", "-": "+", "++": "--", "--": "++", "+=": "-=", "-=": "+=",
                  "<<": ">>", ">>": "<<", "/": "*"}
    for i, t in enumerate(tokens):
        if i in quiet:
            continue
        edit = lambda new: [(t.start, t.end, new)]
        if t.kind == "punct":
            if t.text in flips:
                add("comparison", t, "%s -> %s" % (t.text, flips[t.text]), edit(flips[t.text]))
            elif t.text in ("&&", "||"):
                new = "||" if t.text == "&&" else "&&"
                add("logic", t, "%s -> %s" % (t.text, new), edit(new))
            elif t.text in ("++", "--", "+=", "-=", "<<", ">>", "/"):
                add("arithmetic", t, "%s -> %s" % (t.text, arithmetic[t.text]),
                    edit(arithmetic[t.text]))
            elif t.text in ("+", "-") and binary_context(tokens, i):
                add("arithmetic", t, "%s -> %s" % (t.text, arithmetic[t.text]),
                    edit(arithmetic[t.text]))
            elif t.text in ("&", "|") and binary_context(tokens, i):
                new = "|" if t.text == "&" else "&"
                add("arithmetic", t, "%s -> %s" % (t.text, new), edit(new))
            elif t.text == "*" and binary_context(tokens, i) and \
                    tokens[i - 1].kind in ("number", "punct"):
                add("arithmetic", t, "* -> /", edit("/"))
        elif t.kind == "ident" and t.text in ("TRUE", "FALSE"):
            new = "FALSE" if t.text == "TRUE" else "TRUE"
            add("result", t, "%s -> %s" % (t.text, new), edit(new))
        elif t.kind == "number":
            for new in int_variants(t.text):
                add("integer", t, "%s -> %s" % (t.text, new), edit(new))
        elif t.kind in ("string", "char"):
            quote = t.text.index(t.text[-1])
            body_start = t.start + quote + 1
            body = t.text[quote + 1:-1]
            units = literal_units(body)
            if not units:
                add("string", t, '"" -> "_"', [(body_start, body_start, "_")])
                continue
            ends = [("first", units[0])] + ([("last", units[-1])] if len(units) > 1 else [])
            for where, (a, b) in ends:
                unit = body[a:b]
                new = other_character(unit)
                unit = "a blank" if unit == " " else unit
                add("string", t, "%s, its %s character %s -> %s"
                    % (shorten(t.text, 40), where, unit, new),
                    [(body_start + a, body_start + b, new)])

    # One mutant per text: the first kind in KINDS is credited.
    found.sort(key=lambda m: (KINDS.index(m.kind), m.edits[0][0]))
    seen, mutants = {text}, []
    for m in found:
        out = text
        for start, end, new in sorted(m.edits, reverse=True):
            out = out[:start] + new + out[end:]
        if out in seen:
            continue
        seen.add(out)
        m.text = out
        mutants.append(m)
    mutants.sort(key=lambda m: (m.edits[0][0], KINDS.index(m.kind)))
    return mutants


def program_files(paths):
    if paths:
        return [os.path.relpath(os.path.abspath(p), ROOT) for p in paths]
    files = []
    for pattern in PATTERNS:
        files.extend(sorted(glob.glob(os.path.join(ROOT, pattern))))
    return [os.path.relpath(f, ROOT) for f in dict.fromkeys(files)]


def all_mutants(files):
    mutants = []
    for path in files:
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="surrogateescape") as f:
            mutants.extend(make_mutants(path, f.read()))
    for number, m in enumerate(mutants):
        m.id = number
    return mutants


def diff(m, original):
    return "".join(difflib.unified_diff(
        original.splitlines(True), m.text.splitlines(True), "a/" + m.path, "b/" + m.path, n=3))


# ------------------------------------------------------------------ workers

def run_quiet(command, log, cwd=None, env=None):
    with open(log, "a") as out:
        out.write("$ %s\n" % " ".join(command))
        out.flush()
        return subprocess.run(command, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL).returncode


def snapshot(tree):
    """Every file of a build tree with its time and size."""
    files = {}
    for folder, _, names in os.walk(tree):
        for name in names:
            full = os.path.join(folder, name)
            s = os.lstat(full)
            files[full] = (s.st_mtime_ns, s.st_size)
    return files


def strip_debug(objcopy, source, target):
    subprocess.run([objcopy, "--strip-debug", source, target], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(target, "rb") as f:
        return f.read()


class UnitTest:
    def __init__(self, entry):
        self.name = entry["name"]
        self.command = entry["command"]
        properties = {p["name"]: p["value"] for p in entry.get("properties", [])}
        self.cwd = properties.get("WORKING_DIRECTORY")
        self.environment = dict(e.split("=", 1) for e in properties.get("ENVIRONMENT", []))
        self.skip = [re.compile(r) for r in properties.get("SKIP_REGULAR_EXPRESSION", [])]
        self.passes = [re.compile(r) for r in properties.get("PASS_REGULAR_EXPRESSION", [])]
        self.fails = [re.compile(r) for r in properties.get("FAIL_REGULAR_EXPRESSION", [])]
        self.will_fail = properties.get("WILL_FAIL") in (True, "ON", "TRUE", "1")
        self.baseline = 0.0

    def run(self, env, timeout):
        """'pass', 'fail' or 'timeout', as CTest would judge it."""
        environment = dict(env, **self.environment) if self.environment else env
        process = subprocess.Popen(self.command, cwd=self.cwd, env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            output, _ = process.communicate(timeout=max(timeout, 0.1))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return "timeout"
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
        output = output.decode("utf-8", "replace")
        if any(r.search(output) for r in self.skip):
            return "pass"
        if self.passes:
            passed = any(r.search(output) for r in self.passes)
        else:
            passed = process.returncode == 0
        if any(r.search(output) for r in self.fails):
            passed = False
        if self.will_fail:
            passed = not passed
        return "pass" if passed else "fail"


class Worker:
    """One private source copy and one built tree of a preset."""

    def __init__(self, index, preset, env, jobs):
        self.index, self.preset, self.env, self.jobs = index, preset, env, jobs
        self.root = os.path.join(WORK, "worker-%d" % index)
        self.src = os.path.join(self.root, "src")
        self.tree = os.path.join(self.src, "build", preset)
        self.pristine = os.path.join(self.root, preset + ".pristine")
        self.log = os.path.join(self.root, preset + ".log")
        self.stripped = {}
        self.objcopy = shutil.which("objcopy")

    def prepare(self):
        """Copies the sources (once), builds the tree, checks that every unit
        test passes on it, and keeps a copy of the built tree."""
        if not os.path.isdir(self.src):
            os.makedirs(self.src)
            for name in os.listdir(ROOT):
                if name not in ("build", ".git"):
                    subprocess.run(["cp", "-a", os.path.join(ROOT, name), self.src], check=True)
        for folder in (self.tree, self.pristine):
            shutil.rmtree(folder, ignore_errors=True)
        if run_quiet(["cmake", "--preset", self.preset], self.log, cwd=self.src) != 0 or \
           run_quiet(["cmake", "--build", "--preset", self.preset, "-j", str(self.jobs)],
                     self.log, cwd=self.src) != 0:
            raise RuntimeError("worker %d: the %s tree does not build (%s)"
                               % (self.index, self.preset, self.log))
        listing = subprocess.run(["ctest", "--test-dir", self.tree, "-L", "unit",
                                  "--show-only=json-v1"], check=True, capture_output=True)
        self.tests = [UnitTest(t) for t in json.loads(listing.stdout)["tests"]]
        if not self.tests:
            raise RuntimeError("worker %d: no unit tests in %s" % (self.index, self.tree))
        self.targets = sorted({os.path.basename(t.command[0]) for t in self.tests})
        for test in self.tests:
            began = time.monotonic()
            if test.run(self.env, 600) != "pass":
                raise RuntimeError("worker %d: %s fails on the unchanged %s tree"
                                   % (self.index, test.name, self.preset))
            test.baseline = time.monotonic() - began
        # The first build after a whole one gathers the compilers' dependency
        # files; done here, no mutant's build does it again.
        if run_quiet(["cmake", "--build", self.tree, "-j", str(self.jobs), "--target"] +
                     self.targets, self.log) != 0:
            raise RuntimeError("worker %d: the %s tree does not build again" % (self.index, self.preset))
        subprocess.run(["cp", "-a", self.tree, self.pristine], check=True)
        self.built = snapshot(self.tree)
        self.originals = {}

    def built_paths(self):
        """The source files that the tree's objects were compiled from."""
        used = set()
        for full in self.built:
            if not (full.endswith(".d") or full.endswith("compiler_depend.make")):
                continue
            with open(full, errors="replace") as f:
                for word in f.read().replace("\\\n", " ").split():
                    if not word.endswith(":"):
                        used.add(os.path.normpath(word))
        return {os.path.relpath(p, self.src) for p in used if p.startswith(self.src + os.sep)}

    def restore(self, path):
        """Puts the source file and the tree back as they were built."""
        full = os.path.join(self.src, path)
        text, mtime = self.originals[path]
        with open(full, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
        os.utime(full, ns=(mtime, mtime))
        for name, stamp in snapshot(self.tree).items():
            if self.built.get(name) == stamp:
                continue
            kept = os.path.join(self.pristine, os.path.relpath(name, self.tree))
            if name in self.built:
                shutil.copy2(kept, name)
            else:
                os.remove(name)

    def same_objects(self, changed):
        for name in changed:
            kept = os.path.join(self.pristine, os.path.relpath(name, self.tree))
            if kept not in self.stripped:
                self.stripped[kept] = strip_debug(self.objcopy, kept, kept + ".stripped")
            if strip_debug(self.objcopy, name, name + ".stripped") != self.stripped[kept]:
                os.remove(name + ".stripped")
                return False
            os.remove(name + ".stripped")
        return True

    def judge(self, m, order, seconds):
        """Builds and tests one mutant: its verdict, the test that failed, and
        the seconds of its build, of its tests and of the whole judgement."""
        began = time.monotonic()
        outcome = self.try_mutant(m, order, seconds)
        return dict(zip(("verdict", "test", "build", "tests"), outcome),
                    whole=time.monotonic() - began)

    def try_mutant(self, m, order, seconds):
        full = os.path.join(self.src, m.path)
        if m.path not in self.originals:
            with open(full, encoding="utf-8", errors="surrogateescape") as f:
                self.originals[m.path] = (f.read(), os.stat(full).st_mtime_ns)
        with open(full, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(m.text)
        began = time.monotonic()
        try:
            built = subprocess.run(
                ["cmake", "--build", self.tree, "-j", str(self.jobs), "--target"] + self.targets,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                stdin=subprocess.DEVNULL).returncode == 0
            build_time = time.monotonic() - began
            if not built:
                return "not built", None, build_time, 0.0
            changed = [name for name, stamp in snapshot(self.tree).items()
                       if name.endswith(".o") and self.built.get(name) != stamp]
            if not changed:
                return "not compiled", None, build_time, 0.0
            if self.same_objects(changed):
                return "equivalent", None, build_time, 0.0
            began = time.monotonic()
            for test in order(self.tests):
                left = seconds - (time.monotonic() - began)
                result = test.run(self.env, left) if left > 0 else "timeout"
                if result != "pass":
                    verdict = "timeout" if result == "timeout" else "killed"
                    return verdict, test.name, build_time, time.monotonic() - began
            return "survived", None, build_time, time.monotonic() - began
        finally:
            self.restore(m.path)

    def check_clean(self):
        """Whether the tree is still as built: a build after the last restore changes nothing."""
        subprocess.run(["cmake", "--build", self.tree, "-j", str(self.jobs), "--target"] +
                       self.targets, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return snapshot(self.tree) == self.built


# ------------------------------------------------------------------ load

class LoadMeter:
    """Samples the load average and the machine's busy CPU time, and tells
    this run's share (its children's CPU time) from the rest."""

    def __init__(self):
        self.samples = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)

    @staticmethod
    def busy():
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
        return (sum(fields) - fields[3] - fields[4]) / os.sysconf("SC_CLK_TCK")

    @staticmethod
    def ours():
        children = os.times()
        return children.children_user + children.children_system

    def sample(self):
        while not self.stop.wait(5):
            with open("/proc/loadavg") as f:
                self.samples.append(float(f.read().split()[0]))

    def start(self):
        with open("/proc/loadavg") as f:
            self.before = f.read().split()[:3]
        self.began, self.busy0, self.ours0 = time.monotonic(), self.busy(), self.ours()
        self.thread.start()

    def summary(self):
        self.stop.set()
        wall = time.monotonic() - self.began
        busy = (self.busy() - self.busy0) / wall
        ours = (self.ours() - self.ours0) / wall
        loads = self.samples or [0.0]
        return ("load average before the run %s; during it (1 min, every 5 s) min %.1f, mean %.1f,"
                " max %.1f; CPU busy %.1f cores on average, %.1f of them this run's, %.1f others'"
                % (" ".join(self.before), min(loads), sum(loads) / len(loads), max(loads),
                   busy, ours, max(busy - ours, 0.0)))


# ------------------------------------------------------------------ run

def sanitizer_environment():
    """The sanitizer options of scripts/sanitize.sh, which the host-asan tree's tests run with."""
    env = dict(os.environ)
    with open(os.path.join(ROOT, "scripts", "sanitize.sh")) as f:
        found = re.findall(r"^export\s+(\w+SAN_OPTIONS)=(\S+)", f.read(), re.M)
    if not found:
        sys.exit("mutants.py: no sanitizer options in scripts/sanitize.sh")
    env.update(found)
    return env


class Progress:
    def __init__(self, phase, total):
        self.phase, self.total, self.done = phase, total, 0
        self.counts = {}
        self.lock = threading.Lock()
        self.began = self.last = time.monotonic()

    def add(self, verdict):
        with self.lock:
            self.done += 1
            self.counts[verdict] = self.counts.get(verdict, 0) + 1
            now = time.monotonic()
            if now - self.last >= 30 or self.done == self.total:
                self.last = now
                counts = ", ".join("%s %d" % kv for kv in sorted(self.counts.items()))
                print("  %s: %d/%d in %.0f s (%s)" % (self.phase, self.done, self.total,
                                                      now - self.began, counts), flush=True)


def judge_all(workers, mutants, seconds, phase, results):
    """Judges the mutants on the workers, each taking the next from one queue."""
    killers = {}
    lock = threading.Lock()
    queue = list(reversed(mutants))
    progress = Progress(phase, len(mutants))

    def order_for(path):
        def order(tests):
            with lock:
                first = list(killers.get(path, []))
            rank = {name: i for i, name in enumerate(first)}
            return sorted(tests, key=lambda t: (rank.get(t.name, len(rank)), t.baseline))
        return order

    def serve(worker):
        while True:
            with lock:
                if not queue:
                    return
                m = queue.pop()
            result = worker.judge(m, order_for(m.path), seconds)
            test = result["test"]
            if test:
                with lock:
                    names = killers.setdefault(m.path, [])
                    if test in names:
                        names.remove(test)
                    names.insert(0, test)
            results.setdefault(m.id, {})[phase] = result
            progress.add(result["verdict"])

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        for future in [pool.submit(serve, w) for w in workers]:
            future.result()
    for w in workers:
        if not w.check_clean():
            sys.exit("mutants.py: worker %d's tree changed after its restores" % w.index)


def prepare_workers(count, preset, env, jobs):
    workers = [Worker(i, preset, env, jobs) for i in range(count)]
    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        for future in [pool.submit(w.prepare) for w in workers]:
            future.result()
    return workers


def verdict(results, m):
    """The mutant's verdict after both trees: "asan" when only host-asan's tests failed."""
    entry = results.get(m.id, {})
    if "host" not in entry:
        return "unjudged"
    host = entry["host"]["verdict"]
    if host != "survived" or "asan" not in entry:
        return host
    return "asan" if entry["asan"]["verdict"] in ("killed", "timeout") else "survived"


def table(title, rows, mutants, results):
    head = "%-42s %6s %6s %8s %6s %8s %9s %6s %7s" % (
        title, "made", "killed", "timeout", "asan", "survived", "not built", "equiv", "killed%")
    lines = [head, "-" * len(head)]
    for name, members in rows:
        counts = {}
        for m in members:
            v = verdict(results, m)
            counts[v] = counts.get(v, 0) + 1
        killed = counts.get("killed", 0) + counts.get("timeout", 0) + counts.get("asan", 0)
        judged = killed + counts.get("survived", 0)
        lines.append("%-42s %6d %6d %8d %6d %8d %9d %6d %7s" % (
            name, len(members), killed, counts.get("timeout", 0), counts.get("asan", 0),
            counts.get("survived", 0), counts.get("not built", 0), counts.get("equivalent", 0),
            "%.1f" % (100.0 * killed / judged) if judged else "-"))
    return lines


def report(mutants, results, originals, files, unbuilt, notes):
    lines = []
    by_file = [(f, [m for m in mutants if m.path == f]) for f in files]
    by_kind = [(k, [m for m in mutants if m.kind == k]) for k in KINDS]
    lines += table("file", by_file + [("total", mutants)], mutants, results)
    lines.append("")
    lines += table("kind", by_kind + [("total", mutants)], mutants, results)
    lines.append("")
    lines.append("killed: the unit label failed; of these, timeout: its tests ran out of time on the"
                 " host tree, asan: they failed only on the host-asan tree.")
    lines.append("killed% = killed / (killed + survived); not built: does not compile; equiv: the"
                 " same object code as the original, debug sections left out (no test can kill it).")
    for path in unbuilt:
        lines.append("%s: compiled by no target of the host tree; its %d mutants are not judged."
                     % (path, sum(1 for m in mutants if m.path == path)))
    lines.append("")
    lines += notes
    for title, chosen in (("timeouts", "timeout"), ("killed on host-asan only", "asan"),
                          ("equivalent by object", "equivalent")):
        chosen = [m for m in mutants if verdict(results, m) == chosen]
        lines.append("")
        lines.append("%s (%d):" % (title, len(chosen)))
        for m in chosen:
            entry = results[m.id].get("asan" if title.startswith("killed") else "host")
            by = " (%s)" % entry["test"] if entry.get("test") else ""
            lines.append("  #%d %s%s" % (m.id, m.label(), by))
    survivors = [m for m in mutants if verdict(results, m) == "survived"]
    lines.append("")
    lines.append("survivors (%d):" % len(survivors))
    for m in survivors:
        lines.append("")
        lines.append("#%d %s" % (m.id, m.label()))
        lines.append(diff(m, originals[m.path]).rstrip("\n"))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("action", choices=["list", "run"])
    parser.add_argument("--seconds", type=float, default=60,
                        help="time bound of one mutant's tests (default 60)")
    parser.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 1) - 2))
    parser.add_argument("--jobs", type=int, default=1, help="build jobs of one worker")
    parser.add_argument("paths", nargs="*", help="program files (default: all of them)")
    args = parser.parse_intermixed_args()

    files = program_files(args.paths)
    mutants = all_mutants(files)
    originals = {}
    for path in files:
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="surrogateescape") as f:
            originals[path] = f.read()
    if args.action == "list":
        for m in mutants:
            print("#%d %s" % (m.id, m.label()))
        print("%d mutants of %d files" % (len(mutants), len(files)))
        return

    os.makedirs(WORK, exist_ok=True)
    for old in glob.glob(os.path.join(WORK, "worker-*")):
        shutil.rmtree(old)
    meter = LoadMeter()
    meter.start()
    started = time.monotonic()
    workers = min(args.workers, max(1, len(mutants)))
    print("mutants: %d of %d files; %d workers, %s s per mutant's tests"
          % (len(mutants), len(files), workers, "%g" % args.seconds), flush=True)

    began = time.monotonic()
    host = prepare_workers(workers, "host", dict(os.environ), args.jobs)
    setup_host = time.monotonic() - began
    baseline = sum(t.baseline for t in host[0].tests)
    built = host[0].built_paths()
    unbuilt = [f for f in files if f not in built]
    print("  host trees ready in %.0f s; the %d unit tests take %.1f s one after the other"
          % (setup_host, len(host[0].tests), baseline), flush=True)

    results = {}
    began = time.monotonic()
    judge_all(host, [m for m in mutants if m.path not in unbuilt], args.seconds, "host", results)
    phase_host = time.monotonic() - began

    survivors = [m for m in mutants if verdict(results, m) == "survived"]
    setup_asan = phase_asan = baseline_asan = 0.0
    if survivors:
        began = time.monotonic()
        asan = prepare_workers(min(workers, len(survivors)), "host-asan", sanitizer_environment(),
                               args.jobs)
        setup_asan = time.monotonic() - began
        baseline_asan = sum(t.baseline for t in asan[0].tests)
        print("  host-asan trees ready in %.0f s; the unit tests take %.1f s there"
              % (setup_asan, baseline_asan), flush=True)
        began = time.monotonic()
        judge_all(asan, survivors, args.seconds, "asan", results)
        phase_asan = time.monotonic() - began
    total = time.monotonic() - started

    host_runs = [r["host"] for r in results.values()]
    asan_runs = [r["asan"] for r in results.values() if "asan" in r]

    def mean(runs, key, verdicts=None):
        values = [r[key] for r in runs if verdicts is None or r["verdict"] in verdicts]
        return "%.2f" % (sum(values) / len(values)) if values else "-"
    notes = [
        "time: %.0f s in all: host trees %.0f s, host judgements %.0f s, host-asan trees %.0f s,"
        " host-asan judgements %.0f s; %d workers, each building with -j %d"
        % (total, setup_host, phase_host, setup_asan, phase_asan, workers, args.jobs),
        "one judgement on the host tree, seconds on average: %s in all (%s for a survivor);"
        " rebuild %s; tests until the first failure of a killed mutant %s, all of them for a"
        " survivor %s (the %d unit tests one after the other on the unchanged tree: %.1f s)"
        % (mean(host_runs, "whole"), mean(host_runs, "whole", ("survived",)),
           mean(host_runs, "build"), mean(host_runs, "tests", ("killed",)),
           mean(host_runs, "tests", ("survived",)), len(host[0].tests), baseline),
        "one judgement on the host-asan tree, seconds on average: %s in all; rebuild %s;"
        " tests of a survivor %s (unchanged tree: %.1f s)"
        % (mean(asan_runs, "whole"), mean(asan_runs, "build"),
           mean(asan_runs, "tests", ("survived",)), baseline_asan),
        meter.summary(),
    ]
    text = report(mutants, results, originals, files, unbuilt, notes)
    with open(os.path.join(WORK, "report.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(WORK, "results.json"), "w") as f:
        json.dump([dict(results.get(m.id, {}), id=m.id, file=m.path, line=m.line, kind=m.kind,
                        what=m.what, verdict=verdict(results, m)) for m in mutants], f, indent=1)
    print(text, end="")
    if os.environ.get("MUTANTS_KEEP") != "1":
        for old in glob.glob(os.path.join(WORK, "worker-*")):
            shutil.rmtree(old)


if __name__ == "__main__":
    main()
