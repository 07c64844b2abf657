#!/usr/bin/env python3
"""Checks a file that qel-installer -events wrote: every line is one JSON object that the shipped
JSON Schema accepts, the sequence numbers rise by one from 1, and the run's start and end come
first and last. Prints nothing and exits 0 when it holds; else prints the first fault and exits 1."""
import json
import sys

import jsonschema


def main(schema_path, events_path):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    with open(events_path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\n"):
        return "the file does not end with a whole line"
    lines = data.decode("utf-8").split("\n")[:-1]
    if not lines:
        return "the file is empty"
    for number, line in enumerate(lines, 1):
        try:
            event = json.loads(line)
        except json.JSONDecodeError as error:
            return f"line {number}: not JSON: {error}"
        errors = sorted(validator.iter_errors(event), key=str)
        if errors:
            return f"line {number}: {errors[0].message} ({line})"
        if event["seq"] != number:
            return f"line {number}: seq {event['seq']}"
    if json.loads(lines[0])["event"] != "run_started":
        return "the first line is not run_started"
    if json.loads(lines[-1])["event"] != "run_ended":
        return "the last line is not run_ended"
    return None


if __name__ == "__main__":
    fault = main(sys.argv[1], sys.argv[2])
    if fault:
        print(fault)
        sys.exit(1)
