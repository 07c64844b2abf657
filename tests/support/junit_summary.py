#!/usr/bin/env python3
"""Reads a JUnit XML file with Python's XML parser, checks that every count attribute agrees with
the elements it counts, and prints the report as JSON: a list of suites, each with its name and
its testcases (name, classname, status "passed", "failure" or "skipped", and the failure's
message). Exits 1 with the fault printed when a count does not agree."""
import json
import sys
import xml.etree.ElementTree as ET


def status(case):
    if case.find("failure") is not None:
        return "failure"
    if case.find("skipped") is not None:
        return "skipped"
    return "passed"


def main(path):
    root = ET.parse(path).getroot()
    if root.tag != "testsuites":
        return None, f"root element {root.tag}"
    suites = []
    totals = {"tests": 0, "failures": 0, "skipped": 0}
    for suite in root.findall("testsuite"):
        cases = []
        for case in suite.findall("testcase"):
            float(case.get("time"))
            failure = case.find("failure")
            cases.append({
                "name": case.get("name"),
                "classname": case.get("classname"),
                "status": status(case),
                "message": failure.get("message") if failure is not None else None,
            })
        counts = {
            "tests": len(cases),
            "failures": sum(c["status"] == "failure" for c in cases),
            "skipped": sum(c["status"] == "skipped" for c in cases),
        }
        for key, value in counts.items():
            if int(suite.get(key)) != value:
                return None, f"suite {suite.get('name')}: {key}={suite.get(key)}, counted {value}"
            totals[key] += value
        suites.append({"name": suite.get("name"), "cases": cases})
    for key, value in totals.items():
        if int(root.get(key)) != value:
            return None, f"testsuites: {key}={root.get(key)}, counted {value}"
    return suites, None


if __name__ == "__main__":
    suites, fault = main(sys.argv[1])
    if fault:
        print(fault)
        sys.exit(1)
    print(json.dumps(suites))
