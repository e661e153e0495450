#!/usr/bin/python3
"""Checks granex --json output against the records' JSON Schema with an independent
validator: every line of every file must be one JSON object that the schema accepts.

Usage: validate_records.py SCHEMA FILE...   Exit status 0 when all lines are valid, 1 when
any is not (each fault printed with its file and line), 2 on a usage or schema error.
"""
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    faults = 0
    for name in argv[2:]:
        # Strict UTF-8: output that is not must fail here, not be mended on the way in.
        with open(name, encoding="utf-8", errors="strict") as f:
            for number, line in enumerate(f, 1):
                try:
                    record = json.loads(line)
                except ValueError as e:
                    print(f"{name}:{number}: not JSON: {e}")
                    faults += 1
                    continue
                for error in validator.iter_errors(record):
                    print(f"{name}:{number}: {error.message}")
                    faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
