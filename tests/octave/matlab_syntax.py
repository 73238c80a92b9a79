"""Finds Octave-only syntax in .m files, so that the shipped ones parse in
MATLAB as well as in Octave.

    matlab_syntax.py FILE...          reports each finding as FILE:LINE: what;
                                      exits 1 when there is any (in a .md
                                      file, its ```matlab blocks only)
    matlab_syntax.py --self-test DIR  checks the checker on the fixtures in
                                      DIR: octave_only.m must give exactly
                                      the findings its "% expect:" notes
                                      list, line by line; both_hosts.m none;
                                      in_markdown.md one, in its matlab block

Strings and comments are taken out first, so that a "#" or a "!=" inside a
message or a help text is not a finding, while the examples in a help text
(the comment lines after a line "%   Example") are checked as code: users
copy them. A quote is MATLAB's transpose when it follows a name, a number,
a closing bracket, a dot or another transpose with nothing between; else it
opens a string.
"""
import os
import re
import sys

# Octave-only words, matched as whole names that are not a field (x.rows).
OCTAVE_WORDS = {
    "endif", "endfor", "endwhile", "endfunction", "endswitch",
    "end_try_catch", "end_unwind_protect", "unwind_protect",
    "unwind_protect_cleanup", "endparfor",
    "printf", "puts", "fputs", "fdisp", "fflush",
    "rows", "columns", "print_usage", "ifelse", "merge", "nthargout",
    "until", "postpad", "prepad", "lookup", "isargout", "ostrsplit",
    "substr", "yes_or_no", "kbhit",
}
# do ... until: "do" opens a loop only as a statement of its own.
DO_STATEMENT = re.compile(r"(^|[;,])\s*do\s*($|[;,])")
# Indexing a call's or an index's result at once: size(x)(1), {x}{1},
# [a b](2). MATLAB refuses it; an anonymous function's body in brackets,
# @(x)(x + 1), and a cell's contents indexed on, c{1}(2), are no such case.
CHAINED = re.compile(r"[)\]}]\s*[({]")


def opening_of(code, close):
    """The index of the bracket that the one at `close` closes, or -1."""
    pairs = {")": "(", "]": "[", "}": "{"}
    depth = 0
    for i in range(close, -1, -1):
        if code[i] in pairs:
            depth += 1
        elif code[i] in "([{":
            depth -= 1
            if depth == 0:
                return i
    return -1


def chained_indexing(code):
    found = []
    for match in CHAINED.finditer(code):
        start = opening_of(code, match.start())
        before = code[:start].rstrip() if start >= 0 else ""
        if before.endswith("@"):
            continue  # an anonymous function's parameters
        indexed = bool(before) and (before[-1].isalnum()
                                    or before[-1] in "_)]}.'")
        if code[match.start()] == "}" and indexed:
            continue  # c{1}(2) and c{1}{2}: MATLAB indexes cell contents on
        found.append("chained indexing")
    return found
# Octave-only operators, longest first.
OCTAVE_OPERATORS = ["!=", "**", "++", "--", "+=", "-=", "*=", "/=", "^=",
                    "|=", "&=", "!"]
NAME = re.compile(r"[A-Za-z_]\w*")
EXAMPLE_HEADER = re.compile(r"^\s*%\s*Examples?\s*$")
SEE_ALSO = re.compile(r"^\s*%\s*See also\b")


def code_of_line(line):
    """The line with strings and comments blanked out, and the findings
    that only the stripping sees (double quotes, # comments)."""
    out = []
    findings = []
    i = 0
    n = len(line)
    while i < n:
        c = line[i]
        if c == "%":
            break
        if c == "#":
            findings.append("# comment")
            break
        if line.startswith("...", i):
            break  # continuation: the rest of the line is a comment
        if c == '"':
            findings.append('double-quoted string')
            i += 1
            while i < n:
                if line[i] == "\\":
                    i += 2
                    continue
                if line[i] == '"':
                    if i + 1 < n and line[i + 1] == '"':
                        i += 2
                        continue
                    break
                i += 1
            out.append('""')
            i += 1
            continue
        if c == "'":
            before = out[-1] if out else ""
            transpose = before != "" and (before[-1].isalnum() or before[-1] in "_)]}.'")
            if transpose:
                out.append("'")
                i += 1
                continue
            i += 1
            while i < n:
                if line[i] == "'":
                    if i + 1 < n and line[i + 1] == "'":
                        i += 2
                        continue
                    break
                i += 1
            out.append("S")  # a string stands as a value
            i += 1
            continue
        out.append(c)
        i += 1
    return "".join(out), findings


def findings_in_code(code):
    found = []
    for match in NAME.finditer(code):
        word = match.group(0)
        start = match.start()
        if word in OCTAVE_WORDS and not code[:start].rstrip().endswith("."):
            found.append(word)
    rest = code
    for op in OCTAVE_OPERATORS:
        if op in rest:
            found.append(op)
            rest = rest.replace(op, " ")
    if DO_STATEMENT.search(code):
        found.append("do")
    found.extend(chained_indexing(code))
    return found


def check_lines(lines):
    """(line number, finding) for every Octave-only token."""
    results = []
    in_block = False
    in_example = False
    for number, raw in enumerate(lines, start=1):
        stripped = raw.strip()
        if stripped in ("#{", "#}"):
            results.append((number, stripped + " block comment"))
            in_block = stripped == "#{"
            continue
        if stripped == "%{":
            in_block = True
            continue
        if stripped == "%}":
            in_block = False
            continue
        if in_block:
            continue
        if stripped.startswith("%"):
            if EXAMPLE_HEADER.match(raw):
                in_example = True
                continue
            if SEE_ALSO.match(raw):
                in_example = False
            if not in_example:
                continue
            text = stripped[1:]
        else:
            in_example = False
            text = raw
        code, found = code_of_line(text)
        results.extend((number, f) for f in found)
        results.extend((number, f) for f in findings_in_code(code))
    return results


def matlab_blocks(lines):
    """A Markdown file's lines with all but its ```matlab blocks blanked,
    so that the findings keep the file's line numbers."""
    out = []
    inside = False
    for line in lines:
        if line.startswith("```"):
            inside = not inside and line.strip() == "```matlab"
            out.append("")
        else:
            out.append(line if inside else "")
    return out


def check_file(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if path.endswith(".md"):
        lines = matlab_blocks(lines)
    return check_lines(lines)


def self_test(folder):
    failures = []
    bad = os.path.join(folder, "octave_only.m")
    with open(bad, encoding="utf-8") as f:
        lines = f.read().splitlines()
    expected = set()
    for number, line in enumerate(lines, start=1):
        # "% expect-next:" notes the line after, for a line that has to
        # stand alone (a block comment's bracket).
        note = re.search(r"% expect(-next)?: (.*)$", line)
        if note:
            at = number + 1 if note.group(1) else number
            for item in note.group(2).split(" ; "):
                expected.add((at, item.strip()))
    if not expected:
        failures.append(f"{bad}: no '% expect:' notes")
    got = set(check_file(bad))
    for number, what in sorted(expected - got):
        failures.append(f"{bad}:{number}: {what} not found")
    for number, what in sorted(got - expected):
        failures.append(f"{bad}:{number}: {what} found but not expected")
    markdown = os.path.join(folder, "in_markdown.md")
    got = check_file(markdown)
    if got != [(11, "printf")]:
        failures.append(f"{markdown}: {got}, expected only printf on line 11")
    good = os.path.join(folder, "both_hosts.m")
    for number, what in check_file(good):
        failures.append(f"{good}:{number}: {what} found in a file both hosts parse")
    for line in failures:
        print(line)
    print(f"self-test: {len(expected)} seeded findings, "
          f"{len(failures)} failures")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(argv[2])
    if len(argv) < 2:
        print(__doc__)
        return 2
    count = 0
    for path in argv[1:]:
        for number, what in check_file(path):
            print(f"{path}:{number}: Octave-only: {what}")
            count += 1
    print(f"{len(argv) - 1} files checked, {count} Octave-only tokens")
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
