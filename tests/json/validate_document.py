#!/usr/bin/env python3
"""Checks JSON documents against a JSON Schema (draft-07).

    validate_document.py SCHEMA [DOCUMENT...]

Each DOCUMENT is a file, or standard input when none is named. Every fault
is printed with where it is; the status is 0 when every document is valid,
1 when one is not, 2 when a file cannot be read or is not JSON.
"""

import json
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

    sources = argv[2:] or ["-"]
    status = 0
    for source in sources:
        try:
            if source == "-":
                text = sys.stdin.read()
            else:
                with open(source, encoding="utf-8") as document_file:
                    text = document_file.read()
            document = json.loads(text)
        except (OSError, ValueError) as error:
            print(f"{source}: {error}", file=sys.stderr)
            return 2
        for fault in sorted(validator.iter_errors(document), key=lambda e: list(e.path)):
            where = "/".join(str(part) for part in fault.absolute_path) or "(the document)"
            print(f"{source}: {where}: {fault.message}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
