#!/usr/bin/env python3
"""result-codes.py PREPROCESSED OUTPUT: writes the reference's page of result codes from
result-codes.c run through the C preprocessor, one row per row of ZAVURUDIV_RESULTS."""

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

| Code | Name | Returned by | The library's text |
|-----:|------|-------------|--------------------|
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


def main():
    source = open(sys.argv[1], encoding="utf-8").read()
    rows = re.findall(r"ZVDOC_ROW_BEGIN (.*?) ZVDOC_ROW_END", source, re.S)
    if not rows:
        sys.exit("result-codes.py: no rows of ZAVURUDIV_RESULTS in " + sys.argv[1])
    out = [INTRO]
    for row in rows:
        parts = [p.strip() for p in " ".join(row.split()).split(" | ")]
        code, name, call = parts[0].replace(" ", ""), parts[1], parts[-1]
        text = literal_text(" | ".join(parts[2:-1]))
        shown = "\"%s\"" % cell(text) if text is not None else "none"
        out.append("| %s | %s | %s | %s |\n" % (code, name, call, shown))
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
