#!/usr/bin/env python3
"""tool-man.py PROGRAM SOURCE VERSION DATE OUTPUT: the man page of zvtool or zvsim from the
program's own help and SOURCE (docs/man/<tool>.man), in the usual order: NAME, SYNOPSIS,
DESCRIPTION, COMMANDS, OPTIONS, ENVIRONMENT, EXIT STATUS, FILES, EXAMPLES, SEE ALSO.

From the help: the synopsis (each command's usage line), the description's tail (the
help's closing notes), every command with its arguments, options and examples (kept line
by line), the global options and the exit status (the help's "Exit status:" note, one
entry per status). From SOURCE, sections headed [NAME], [DESCRIPTION], [ENVIRONMENT],
[FILES], [EXAMPLES] and [SEE ALSO], in roff. The help is the one source of what each
command and option does; the page follows it."""

import re
import subprocess
import sys

ORDER = ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "ENVIRONMENT",
         "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"]


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def help_of(program, words):
    return subprocess.run([program] + words + ["--help"], capture_output=True, text=True,
                          check=True).stdout


def parse(text):
    """A CLI11 help: description, usage, named blocks of entries, and the closing notes."""
    lines = text.rstrip("\n").split("\n")
    parsed = {"description": [], "usage": "", "blocks": {}, "notes": []}
    i = 0
    while i < len(lines) and not lines[i].startswith("Usage: "):
        parsed["description"].append(lines[i])
        i += 1
    parsed["usage"] = lines[i][len("Usage: "):] if i < len(lines) else ""
    i += 1
    block = None
    while i < len(lines):
        line = lines[i]
        if re.fullmatch(r"[A-Z][a-z]+:", line):
            block = line[:-1]
            parsed["blocks"][block] = []
        elif line == "":
            if block is not None:
                block = None
            elif parsed["blocks"] or parsed["notes"]:
                parsed["notes"].append("")
        elif block is not None:
            parsed["blocks"][block].append(line)
        else:
            parsed["notes"].append(line)
        i += 1
    return parsed


def entries(lines):
    """Option or subcommand lines as (term, description): the term from column 2, the
    description from column 30 or on the lines below."""
    found = []
    for line in lines:
        if line.startswith("  ") and not line.startswith(" " * 29):
            term, _, rest = line[2:].partition("  ")
            found.append([term.strip(), rest.strip()])
        elif found:
            found[-1][1] = (found[-1][1] + " " + line.strip()).strip()
    return found


def commands(program, words, top_notes):
    """Depth first: (words, parsed help) of every command below words."""
    out = []
    parsed = parse(help_of(program, words))
    for name, _desc in entries(parsed["blocks"].get("Subcommands", [])):
        sub = words + [name]
        help_ = parse(help_of(program, sub))
        if help_["notes"][:len(top_notes)] == top_notes:
            help_["notes"] = help_["notes"][len(top_notes):]
        out.append((sub, help_))
        out += commands(program, sub, top_notes)
    return out


def options(lines):
    out = []
    for term, desc in entries(lines):
        if term.startswith("-h,--help") or term.startswith("--version"):
            continue
        out += [".TP", "\\fB" + roff(term) + "\\fR", roff(desc)]
    return out


def notes_roff(notes, commands=None):
    """Closing notes: a line ending in a colon with indented lines after it is a heading
    with a block kept as it is laid out; other lines are paragraphs. A block whose
    heading names commands goes to `commands` where that list is given."""
    out = []
    i = 0
    while i < len(notes):
        line = notes[i]
        if not line:
            i += 1
            continue
        block = []
        j = i + 1
        while j < len(notes) and notes[j].startswith("  "):
            block.append(notes[j])
            j += 1
        if block and line.rstrip().endswith(":"):
            target = out
            if commands is not None and "commands" in line.split("(")[0].lower():
                target = commands
            target += [".SS " + roff(line.rstrip()[:-1]), ".nf"] + [roff(b) for b in block] + [".fi"]
        elif block:
            out += [".PP", roff(line), ".nf"] + [roff(b) for b in block] + [".fi"]
        else:
            out += [".PP", roff(line)]
        i = j
    return out


def exit_status(notes):
    """The "Exit status:" note, its continuation lines included, as one entry per code."""
    for k, line in enumerate(notes):
        if line.startswith("Exit status:"):
            text = line[len("Exit status:"):]
            rest = []
            for more in notes[k + 1:]:
                if not more.startswith("  "):
                    break
                rest.append(more)
            status_lines = [text] + [r for r in rest if not r.strip().startswith(("zvsim ", "zvtool "))]
            others = [r.strip() for r in rest if r.strip().startswith(("zvsim ", "zvtool "))]
            flat = " ".join(" ".join(status_lines).split())
            items = re.split(r"[;,] (?=\d+ )", flat)
            out = []
            for item in items:
                code, _, meaning = item.strip().rstrip(".").partition(" ")
                out += [".TP", "\\fB" + roff(code) + "\\fR", roff(meaning)]
            remaining = notes[:k] + others + notes[k + 1 + len(rest):]
            return out, remaining
    return [], notes


def source_sections(path):
    sections = {}
    current = None
    for line in open(path, encoding="utf-8").read().split("\n"):
        m = re.fullmatch(r"\[([A-Z ]+)\]", line)
        if m:
            current = m.group(1)
            sections[current] = []
        elif current is not None:
            sections[current].append(line)
    return {k: "\n".join(v).strip("\n").split("\n") for k, v in sections.items()}


def main():
    program, source, version, date, output = sys.argv[1:6]
    name = program.rsplit("/", 1)[-1]
    top = parse(help_of(program, []))
    status, notes = exit_status(top["notes"])
    below = commands(program, [], top["notes"])
    page = source_sections(source)
    listed = []
    sections = {
        "NAME": page["NAME"],
        "SYNOPSIS": [".nf", "\\fB%s\\fR %s" % (name, roff(top["usage"].split(" ", 1)[1]))] +
                    ["\\fB%s %s\\fR %s" % (name, " ".join(w), roff(h["usage"].split(" ", len(w) + 1)[-1]))
                     for w, h in below if "Subcommands" not in h["blocks"]] + [".fi"],
        "DESCRIPTION": page.get("DESCRIPTION", []) + notes_roff(notes, listed),
        "OPTIONS": options(top["blocks"].get("Options", [])),
        "EXIT STATUS": status,
    }
    for words, help_ in below:
        listed += [".SS \\fB%s %s\\fR" % (name, " ".join(words))]
        listed += [roff(" ".join(help_["description"]).strip())]
        for term, desc in entries(help_["blocks"].get("Positionals", [])):
            listed += [".TP", "\\fI" + roff(term.split(" ")[0]) + "\\fR", roff(desc)]
        listed += options(help_["blocks"].get("Options", []))
        if help_["blocks"].get("Examples"):
            listed += [".PP", "Examples:", ".RS 4", ".nf"]
            listed += [roff(line.strip()) for line in help_["blocks"]["Examples"]] + [".fi", ".RE"]
        listed += notes_roff(help_["notes"])
    sections["COMMANDS"] = listed
    for key in ("ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"):
        if key in page:
            sections[key] = page[key]
    out = ['.TH %s 1 "%s" "%s %s" "User Commands"' % (name.upper(), date, name, version),
           ".\\\" Left-aligned: the help holds long words (paths, JSON) a justified line cannot take.",
           ".ad l"]
    for key in ORDER:
        if sections.get(key):
            out += [".SH " + key] + sections[key]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
