#!/usr/bin/env python3
"""Doxygen's INPUT_FILTER for include/zavurudiv.h: reads the header's plain comments as
the reference documentation, so that the header keeps its own style and is the one
source of the reference.

How the header's comments are read:
- The first comment documents the file; a line of its own in it ("Conventions",
  "Thread safety") starts a titled paragraph.
- A comment at the start of a line that ends on the line before a declaration documents
  that declaration. A comment at the end of a line documents the declaration on that
  line. A comment over a run of function-pointer types documents each of them.
- Any other comment at the start of a line is a paragraph of the file's documentation,
  in which indented lines after a line ending in a colon are a table kept as laid out;
  indented comments (inside an enum or a function) and tool directives stay plain.
- "Returns:" starts the results of a function; a function's comment that starts "The"
  (a noun phrase, "The name of `code` ...") is its result.
- A parameter is documented by the sentences that name it (`name`, *name or the bare
  word): those of its function's description, else of its results; else, where the
  description says the call works "as ZAVURUDIV_Other", what documents the parameter
  there; else those of the file's "Conventions"; "reads no argument" covers every
  parameter.
- The "Thread safety" bullets that name a function, that speak of one handle (for a
  function that takes one) or that begin "No export" are repeated on its page.
A function or parameter that none of this documents stays undocumented, and doxygen's
warning about it fails the build.

The output keeps the input's lines, so that doxygen's messages point into the header.
"""

import re
import sys

IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
HEADING = re.compile(r"[A-Z][a-z]+( [a-z]+)*")


def text_lines(body):
    """The lines of a comment's body without the ' * ' that starts the later ones."""
    lines = body.split("\n")
    out = [lines[0].strip()]
    for line in lines[1:]:
        line = line.strip()
        if line.startswith("*"):
            line = line[2:] if line.startswith("* ") else line[1:]
        out.append(line.rstrip())
    return out


def escape(text):
    """Plain text as doxygen markup: command and HTML characters taken literally, *name
    (a pointer's target) as code rather than emphasis."""
    text = text.replace("\\", "\\\\")
    for ch in "<>&@#%$":
        text = text.replace(ch, "\\" + ch)
    parts = text.split("`")
    for i in range(0, len(parts), 2):
        parts[i] = re.sub(r"(?<![\w*])\*(" + IDENT + ")", r"`*\1`", parts[i])
    return "`".join(parts)


def paragraph(lines):
    """Lines of a comment as markup; a run of indented lines after one that ends in a
    colon (a table laid out with blanks) kept as it is laid out."""
    out = []
    table = False
    for i, line in enumerate(lines):
        indented = line.startswith("  ") and line.strip()
        if indented and (table or (i > 0 and lines[i - 1].rstrip().endswith(":"))):
            if not table:
                out[-1] += " @verbatim"
            out.append(line)
            table = True
            continue
        if table:
            out[-1] += " @endverbatim"
            table = False
        out.append(escape(line))
    if table:
        out[-1] += " @endverbatim"
    return "\n".join(out)


def sentences(text):
    flat = " ".join(text.split())
    return [s for s in re.split(r"(?<=[.;])\s+(?=[A-Z(*`0-9-])", flat) if s]


def names(sentence, param):
    p = re.escape(param)
    return re.search(r"(?<![\w*`])(`\*?%s`|\*%s|%s)(?![\w])" % (p, p, p), sentence)


def declaration(lines, line):
    """The declaration that starts at `line`: (kind, name, parameters, last line)."""
    rest = "\n".join(lines[line:])
    m = re.match(r"[ \t]*#\s*define\s+(" + IDENT + ")", rest)
    if m:
        return "macro", m.group(1), [], line
    m = re.match(r"[ \t]*typedef\b[^;]*?\(\s*\w*\s*\*\s*(" + IDENT + r")\s*\)[^;]*;", rest, re.S)
    if m:
        return "typedef", m.group(1), [], line + m.group(0).count("\n")
    if re.match(r"[ \t]*enum\b", rest):
        return "enum", None, [], line
    m = re.match(r"[ \t]*[A-Za-z_][^;{()#]*?\b(" + IDENT + r")\s*\(([^)]*)\)\s*[;{]", rest, re.S)
    if m:
        params = []
        for p in m.group(2).split(","):
            pm = re.search("(" + IDENT + r")\s*$", p.strip())
            if pm and p.strip() != "void":
                params.append(pm.group(1))
        return "function", m.group(1), params, line + m.group(0).count("\n")
    return None


class Filter:
    def __init__(self, text):
        self.text = text
        self.lines = text.split("\n")
        self.starts = [0]
        for line in self.lines:
            self.starts.append(self.starts[-1] + len(line) + 1)
        self.comments = [(m.start(), m.end(), m.group(1))
                         for m in re.finditer(r"/\*(.*?)\*/", text, re.S)]
        self.edits = []  # (start, end, replacement)
        self.thread_bullets = []
        self.file_sentences = []
        self.param_docs = {}

    def line_of(self, offset):
        lo, hi = 0, len(self.lines)
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if self.starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo

    def edit(self, start, end, new):
        assert self.text[start:end].count("\n") == new.count("\n")
        self.edits.append((start, end, new))

    def run(self):
        if not self.comments:
            return self.text
        self.file_comment(*self.comments[0])
        for start, end, body in self.comments[1:]:
            self.comment(start, end, body)
        out = self.text
        for start, end, new in sorted(self.edits, reverse=True):
            out = out[:start] + new + out[end:]
        return out

    def file_comment(self, start, end, body):
        lines = text_lines(body)
        section = None
        out = []
        for line in lines:
            if HEADING.fullmatch(line):
                section = line
                out.append("@anchor %s @par %s" % (line.lower().replace(" ", "_"), line))
                continue
            if section == "Thread safety":
                if line.startswith("- "):
                    self.thread_bullets.append(line[2:])
                elif line.startswith("  ") and self.thread_bullets:
                    self.thread_bullets[-1] += " " + line.strip()
            out.append(escape(line))
        conventions = re.search(r"\nConventions\n(.*?)(\n[A-Z][a-z]+( [a-z]+)*\n|$)",
                                "\n".join(lines), re.S)
        if conventions:
            for part in conventions.group(1).split("\n- "):
                self.file_sentences += sentences(part.lstrip("- "))
        self.edit(start, end, "/** @file zavurudiv.h " + "\n".join(out) + " */")

    def comment(self, start, end, body):
        first, last = self.line_of(start), self.line_of(end)
        before = self.text[self.starts[first]:start]
        after = self.text[end:self.starts[last + 1] - 1]
        if re.search(r"clang-format|NOLINT", body):
            return
        if before.strip():
            self.edit(start, end, "/**<" + escape(body) + "*/")
            return
        if before:
            return
        decl = None
        if not after.strip() and last + 1 < len(self.lines) and self.lines[last + 1].strip():
            decl = declaration(self.lines, last + 1)
        own_comment = decl and "/*" in self.lines[last + 1]
        if decl is None or (decl[0] == "macro" and own_comment):
            self.edit(start, end, "/** @file zavurudiv.h " + paragraph(text_lines(body)) + " */")
        elif decl[0] == "function":
            self.edit(start, end, self.function_doc(decl[1], decl[2], body))
        else:
            self.edit(start, end, "/**" + escape(body) + "*/")
            if decl[0] == "typedef":
                self.typedef_run(decl)

    def typedef_run(self, decl):
        """Each typedef that follows the first without a blank line gets its comment."""
        first = decl[1]
        line = decl[3] + 1
        while line < len(self.lines) and self.lines[line].strip():
            nxt = declaration(self.lines, line)
            if nxt is None or nxt[0] != "typedef":
                break
            self.edit(self.starts[line], self.starts[line], "/** @copydoc %s */ " % first)
            line = nxt[3] + 1

    def function_doc(self, name, params, body):
        lines = text_lines(body)
        text = "\n".join(lines)
        m = re.search(r"(?<![\w])Returns:", text)
        description = text[: m.start()] if m else text
        own = sentences(description)
        results = sentences(text[m.end():]) if m else []
        parent = re.search(r"\bas (ZAVURUDIV_\w+)", description)
        parent_docs = self.param_docs.get(parent.group(1), {}) if parent else {}
        docs = {}
        for p in params:
            said = " ".join(s for s in own if names(s, p)) or \
                " ".join(s for s in results if names(s, p))
            if not said and p in parent_docs:
                said = "As for %s: %s" % (parent.group(1), parent_docs[p])
            if not said:
                said = " ".join(s for s in self.file_sentences if names(s, p))
            if not said and "reads no argument" in description:
                said = "Not read: the call reads no argument."
            if said:
                docs[p] = said
        self.param_docs[name] = docs
        out = escape(text)
        if m:
            out = escape(text[: m.start()]) + "@return" + escape(text[m.end():])
        elif text.startswith("The "):
            # A comment that is a noun phrase tells what the function gives back.
            out = "@return " + out
        extra = ["@param %s %s" % (p, escape(docs[p])) for p in params if p in docs]
        threads = [b for b in self.thread_bullets
                   if re.search(r"\b%s\b" % name, b) or b.startswith("No export")
                   or ("one handle" in b and "handle" in params)]
        if threads:
            extra.append("@par Threads <ul>%s</ul>"
                         % "".join("<li>%s</li>" % escape(b) for b in threads))
        return "/**" + out + " " + " ".join(extra) + " */"


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        sys.stdout.write(Filter(f.read()).run())


if __name__ == "__main__":
    main()
