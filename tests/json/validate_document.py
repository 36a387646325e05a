#!/usr/bin/env python3
"""Checks JSON documents against a JSON Schema (draft-07).

    validate_document.py SCHEMA [DOCUMENT...]
    validate_document.py SCHEMA --manual-page PAGE

Each DOCUMENT is a file, or standard input when none is named; with
--manual-page, the documents are the examples of the manual page PAGE
(its .nf/.fi blocks that hold "format_version"). Every fault is printed
with where it is; the status is 0 when every document is valid, 1 when one
is not, 2 when a file cannot be read or is not JSON.
"""

import json
import re
import sys

import jsonschema


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)

    texts = []
    try:
        if argv[2:3] == ["--manual-page"] and len(argv) == 4:
            with open(argv[3], encoding="utf-8") as page_file:
                page = page_file.read()
            for number, block in enumerate(re.findall(r"^\.nf\n(.*?)^\.fi$", page, re.M | re.S)):
                if '"format_version"' in block:
                    # roff's escaped minus is the document's hyphen.
                    texts.append((f"{argv[3]} example {number + 1}", block.replace("\\-", "-")))
            if not texts:
                print(f"{argv[3]}: no example document", file=sys.stderr)
                return 2
        else:
            for source in argv[2:] or ["-"]:
                if source == "-":
                    texts.append(("-", sys.stdin.read()))
                else:
                    with open(source, encoding="utf-8") as document_file:
                        texts.append((source, document_file.read()))
    except OSError as error:
        print(error, file=sys.stderr)
        return 2

    status = 0
    for source, text in texts:
        try:
            document = json.loads(text)
        except ValueError as error:
            print(f"{source}: {error}", file=sys.stderr)
            return 2
        for fault in sorted(validator.iter_errors(document), key=lambda e: list(e.path)):
            where = "/".join(str(part) for part in fault.absolute_path) or "(the document)"
            print(f"{source}: {where}: {fault.message}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
