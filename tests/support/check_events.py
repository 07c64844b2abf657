#!/usr/bin/env python3
"""Checks a file that qel-installer -events wrote: every line is one JSON object that the shipped
JSON Schema accepts, the sequence numbers rise by one from 1, and the run's start and end come
first and last. With --killed, the file is of a run killed before its end: its whole lines are
checked, and it must not end with the run's end. Prints nothing and exits 0 when it holds; else
prints the first fault and exits 1."""
import json
import sys

import jsonschema


def main(schema_path, events_path, killed):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    with open(events_path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\n") and not killed:
        return "the file does not end with a whole line"
    # A killed run may leave a torn last line, which readers leave out.
    lines = data.decode("utf-8", errors="replace").split("\n")[:-1]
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
    if (json.loads(lines[-1])["event"] == "run_ended") == killed:
        return "the last line is run_ended" if killed else "the last line is not run_ended"
    return None


if __name__ == "__main__":
    arguments = [argument for argument in sys.argv[1:] if argument != "--killed"]
    fault = main(arguments[0], arguments[1], "--killed" in sys.argv[1:])
    if fault:
        print(fault)
        sys.exit(1)
