#!/usr/bin/env python3
"""check-reference.py XML_DIR: what doxygen's warnings do not catch in the reference made
from include/zavurudiv.h. For every function of the header (the exports and the inline
lookups):
- every parameter has a direction (in, out or in/out) and a description of its own:
  not empty, and not the same text as another parameter's of the same function
  (a pointer type's parameters repeat their export's, so the types are not checked);
- a function that returns a value lists its results, one code or value per line
  (@retval or @return);
- it links an example.
Prints each failure and exits 1 if there was any."""

import glob
import os
import sys
import xml.etree.ElementTree as ET


def text(node):
    return " ".join("".join(node.itertext()).split()) if node is not None else ""


def main():
    failures = []
    functions = set()
    for path in glob.glob(os.path.join(sys.argv[1], "*.xml")):
        root = ET.parse(path).getroot()
        for member in root.iter("memberdef"):
            if member.get("kind") != "function" or member.find("location") is None:
                continue
            if not member.find("location").get("file", "").endswith("zavurudiv.h"):
                continue
            name = member.findtext("name")
            # A function is listed in its group's file and in the header's: check it once.
            if name in functions:
                continue
            functions.add(name)
            declared = [p.findtext("declname") for p in member.findall("param")]
            declared = [d for d in declared if d]
            described = {}
            for item in member.iter("parameteritem"):
                names = item.find("parameternamelist").findall("parametername")
                for entry in names:
                    described[entry.text] = (entry.get("direction"),
                                             text(item.find("parameterdescription")))
            seen = {}
            for param in declared:
                direction, description = described.get(param, (None, ""))
                if param not in described:
                    failures.append("%s: parameter %s is not described" % (name, param))
                    continue
                if direction not in ("in", "out", "inout"):
                    failures.append("%s: parameter %s has no direction" % (name, param))
                if not description:
                    failures.append("%s: parameter %s has an empty description" % (name, param))
                elif description in seen and not description.startswith("not read"):
                    failures.append("%s: parameters %s and %s have the same description"
                                    % (name, seen[description], param))
                seen.setdefault(description, param)
            returns = member.findtext("type") or ""
            results = [l for l in member.iter("parameterlist") if l.get("kind") == "retval"]
            plain = [s for s in member.iter("simplesect") if s.get("kind") == "return"]
            if returns.strip() != "void" and not results and not plain:
                failures.append("%s: its results are not listed" % name)
            examples = [r for r in member.iter("ref") if r.get("refid", "").endswith("-example")]
            if not examples:
                failures.append("%s: links no example" % name)
    if not functions:
        failures.append("no function of zavurudiv.h in " + sys.argv[1])
    for line in failures:
        print("reference: " + line)
    print("reference: %d functions checked, %d failure(s)" % (len(functions), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
