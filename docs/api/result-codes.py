#!/usr/bin/env python3
"""result-codes.py PREPROCESSED HEADER PAGE VALUES: writes the reference's page of result
codes (PAGE) from result-codes.c run through the C preprocessor, one row per row of
ZAVURUDIV_RESULTS, and the documentation of each ZOBA_DI_* enumerator (VALUES, doxygen
blocks) from the comment line above its row in the header. A row without its comment
stops the build: every code is documented where it is defined."""

import re
import sys

INTRO = """\
# Result codes {#result_codes}

Every export returns one of these (0 success, every failure negative), except
ZAVURUDIV_CloseDevice and ZAVURUDIV_GetErrorMessage. Values of different calls overlap,
so read a code together with the export that returned it: each export's page lists the
codes it returns. The table below is the header's ZAVURUDIV_RESULTS(X), which a host can
expand itself (one X(code, name, text, call) per row); zavurudiv_result_name() and
zavurudiv_result_text() look codes up in it. What to do about each code:
<a href="../docs/USING.md#result-codes">USING.md</a>.

| Code | Name | Meaning | Returned by | The library's text |
|-----:|------|---------|-------------|--------------------|
"""


def literal_text(raw):
    """The text of the C string literals in raw, or None where there are none (NULL)."""
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', raw)
    if not parts:
        return None
    return "".join(re.sub(r"\\(.)", r"\1", p) for p in parts)


def cell(text):
    text = text.replace("\\", "\\\\")
    for ch in "<>&@#%$|":
        text = text.replace(ch, "\\" + ch)
    return text


def row_comments(header):
    """{name: the comment right above its row} from the table in the header's source."""
    body = header[header.index("#define ZAVURUDIV_RESULTS(X)"):]
    body = body[:body.index("clang-format on")]
    docs = {}
    last = None
    for m in re.finditer(r"/\*(.*?)\*/|X\(\s*(-?\d+)\s*,\s*(\w+)\s*,", body, re.S):
        if m.group(1) is not None:
            last = " ".join(m.group(1).replace("\\\n", " ").split())
        else:
            if last is None:
                sys.exit("result-codes.py: no comment above the row of " + m.group(3))
            docs[m.group(3)] = last
            last = None
    return docs


def main():
    source = open(sys.argv[1], encoding="utf-8").read()
    meanings = row_comments(open(sys.argv[2], encoding="utf-8").read())
    rows = re.findall(r"ZVDOC_ROW_BEGIN (.*?) ZVDOC_ROW_END", source, re.S)
    if not rows:
        sys.exit("result-codes.py: no rows of ZAVURUDIV_RESULTS in " + sys.argv[1])
    out = [INTRO]
    values = []
    for row in rows:
        parts = [p.strip() for p in " ".join(row.split()).split(" | ")]
        code, name, call = parts[0].replace(" ", ""), parts[1], parts[-1]
        text = literal_text(" | ".join(parts[2:-1]))
        shown = "\"%s\"" % cell(text) if text is not None else "none"
        meaning = meanings[name]
        out.append("| %s | #%s | %s | %s | %s |\n" % (code, name, cell(meaning), call, shown))
        values.append("/** @var %s\n * %s\n */\n" % (name, cell(meaning)))
    with open(sys.argv[3], "w", encoding="utf-8") as f:
        f.write("".join(out))
    with open(sys.argv[4], "w", encoding="utf-8") as f:
        f.write("".join(values))


if __name__ == "__main__":
    main()
