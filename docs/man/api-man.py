#!/usr/bin/env python3
"""api-man.py XML_DIR OUT_DIR VERSION: man pages in section 3 from doxygen's XML of
include/zavurudiv.h: zavurudiv.h(3) with the header's conventions, thread rules, its
exports by group and the result codes, and one page per export, with each parameter's
direction and description and each result on a line of its own. Doxygen's own man
output leaves the directions out, so the pages are made here from the same comments."""

import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

MANUAL = "zavurudiv manual"
DOCS = "/usr/share/doc/zavurudiv"


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return text


def inline(node):
    """A node's text as roff, with code in bold and references plain."""
    out = [roff(node.text or "")]
    for child in node:
        if child.tag == "computeroutput":
            out.append("\\fB" + roff("".join(child.itertext())) + "\\fR")
        elif child.tag in ("ref", "emphasis", "bold"):
            out.append(roff("".join(child.itertext())))
        elif child.tag in ("parameterlist", "simplesect", "itemizedlist"):
            pass
        else:
            out.append(inline(child))
        out.append(roff(child.tail or ""))
    return re.sub(r"\s+", " ", "".join(out))


def line_start(text):
    """Roff takes a line that starts with . or ' as a request."""
    text = text.strip()
    return "\\&" + text if text[:1] in (".", "'") else text


def paragraphs(description):
    """The paragraphs of a detailed description without its lists of parameters and
    results; a titled paragraph (@par) as a subsection, a list as bullets."""
    out = []
    for para in description.findall("para"):
        text = inline(para).strip()
        if text:
            out += [".PP", line_start(text)]
        for node in para:
            if node.tag == "simplesect" and node.get("kind") == "par":
                title = "".join(node.find("title").itertext()) if node.find("title") is not None else ""
                if title == "Example":
                    continue
                out += [".SS " + roff(title)]
                for inner in node.findall("para"):
                    out += bullets(inner) or [".PP", line_start(inline(inner))]
            elif node.tag == "itemizedlist":
                out += bullets(para)
    return out


def bullets(para):
    out = []
    for lst in para.findall("itemizedlist"):
        for item in lst.findall("listitem"):
            out += [".IP \\(bu 2", line_start(" ".join(inline(p) for p in item.findall("para")))]
    return out


def items(member, kind):
    found = []
    for plist in member.iter("parameterlist"):
        if plist.get("kind") != kind:
            continue
        for item in plist.findall("parameteritem"):
            name = item.find("parameternamelist").find("parametername")
            text = " ".join(inline(p) for p in item.find("parameterdescription").findall("para"))
            found.append((name.text, name.get("direction"), text.strip()))
    return found


def examples(member):
    return sorted({r.text for r in member.iter("ref") if r.get("refid", "").endswith("-example")})


def header(name, version, brief):
    return ['.TH "%s" 3 "" "zavurudiv %s" "%s"' % (name, version, MANUAL),
            ".SH NAME", "%s \\- %s" % (roff(name), brief)]


def export_page(member, group, version):
    name = member.findtext("name")
    brief = inline(member.find("briefdescription").find("para")).strip().rstrip(".")
    prototype = "%s %s%s;" % (member.findtext("type"), name, member.findtext("argsstring"))
    out = header(name, version, roff(brief[:1].lower() + brief[1:]))
    out += [".SH SYNOPSIS", ".nf", "\\fB#include <zavurudiv.h>\\fR", "",
            "\\fB" + roff(prototype) + "\\fR", ".fi", ".PP",
            "Link with \\fB\\-lzavurudiv\\fR (Windows: \\fBzavurudiv.dll\\fR through its import library)."]
    out += [".SH DESCRIPTION"] + paragraphs(member.find("detaileddescription"))
    params = items(member, "param")
    if params:
        out += [".SH PARAMETERS"]
        for param, direction, text in params:
            shown = {"in": "in", "out": "out", "inout": "in/out"}.get(direction, "?")
            out += [".TP", "\\fI%s\\fR [%s]" % (roff(param), shown), line_start(text)]
    results = items(member, "retval")
    out += [".SH RETURN VALUE"]
    if results:
        for code, _direction, text in results:
            out += [".TP", "\\fB%s\\fR" % roff(code), line_start(text)]
    else:
        out += ["None."]
    out += [".SH THREAD SAFETY", "See \\fBzavurudiv.h\\fR(3), \\(lqThread safety\\(rq."]
    found = examples(member)
    if found:
        out += [".SH EXAMPLES", "%s, in \\fI%s/examples/\\fR." % (", ".join(roff(e) for e in found), DOCS)]
    others = sorted(m for m in group if m != name)
    see = ["\\fBzavurudiv.h\\fR(3)"] + ["\\fB%s\\fR(3)" % roff(m) for m in others]
    out += [".SH SEE ALSO", ",\n".join(see)]
    return "\n".join(out) + "\n"


def header_page(file_def, groups, enums, version):
    out = header("zavurudiv.h", version, "drive embedded devices on serial (COM) ports")
    out += [".SH SYNOPSIS", ".nf", "\\fB#include <zavurudiv.h>\\fR", ".fi",
            ".SH DESCRIPTION"] + paragraphs(file_def.find("detaileddescription"))
    out += [".SH FUNCTIONS"]
    for title, members in groups:
        out += [".SS " + roff(title)]
        for name, brief in members:
            out += [".TP", "\\fB%s\\fR(3)" % roff(name), line_start(brief)]
    out += [".SH RESULT CODES", "Read a code together with the export that returned it: "
            "some values have one name from \\fBZAVURUDIV_OpenDevice\\fR and another from "
            "the device operations."]
    for name, text in enums:
        out += [".TP", "\\fB%s\\fR" % roff(name), line_start(text)]
    out += [".SH FILES", "\\fI%s/html/index.html\\fR" % DOCS, "the API reference in HTML",
            ".PP", "\\fI%s/docs/USING.md\\fR" % DOCS, "threads in practice and what to do about each code"]
    out += [".SH SEE ALSO", "\\fBzvtool\\fR(1), \\fBzvsim\\fR(1)"]
    return "\n".join(out) + "\n"


def main():
    xml_dir, out_dir, version = sys.argv[1:4]
    os.makedirs(out_dir, exist_ok=True)
    index = ET.parse(os.path.join(xml_dir, "index.xml")).getroot()
    groups = []
    pages = 0
    for compound in index.findall("compound"):
        if compound.get("kind") != "group":
            continue
        root = ET.parse(os.path.join(xml_dir, compound.get("refid") + ".xml")).getroot()
        definition = root.find("compounddef")
        functions = [m for m in definition.iter("memberdef")
                     if m.get("kind") == "function" and m.findtext("name").startswith("ZAVURUDIV_")]
        names = [m.findtext("name") for m in functions]
        for member in functions:
            with open(os.path.join(out_dir, member.findtext("name") + ".3"), "w") as f:
                f.write(export_page(member, names, version))
            pages += 1
        if functions:
            groups.append((definition.findtext("title"),
                           [(m.findtext("name"), inline(m.find("briefdescription").find("para")).strip())
                            for m in functions]))
    enums = []
    header_root = ET.parse(os.path.join(xml_dir, "zavurudiv_8h.xml")).getroot().find("compounddef")
    for value in header_root.iter("enumvalue"):
        if value.findtext("name").startswith("ZOBA_DI_"):
            text = " ".join(inline(p) for p in value.find("detaileddescription").findall("para"))
            text = text or inline(value.find("briefdescription"))
            enums.append((value.findtext("name"), text.strip()))
    with open(os.path.join(out_dir, "zavurudiv.h.3"), "w") as f:
        f.write(header_page(header_root, groups, enums, version))
    # A page that groff warns about reads wrongly: fail the build on it.
    warnings = subprocess.run(["groff", "-man", "-ww", "-z"] + sorted(
        os.path.join(out_dir, n) for n in os.listdir(out_dir) if n.endswith(".3")),
        capture_output=True, text=True).stderr
    if warnings:
        print(warnings, file=sys.stderr)
        return 1
    print("api-man: %d export pages and zavurudiv.h(3)" % pages)
    return 0 if pages == 17 else 1


if __name__ == "__main__":
    sys.exit(main())
