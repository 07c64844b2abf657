#!/usr/bin/env python3
"""Reads a file that qel-installer -metrics wrote with the Prometheus client's own parser
(python3-prometheus-client) and prints its samples as JSON: for each family its type, its help
and its samples with their labels and values."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    families = {}
    for family in text_string_to_metric_families(text):
        families[family.name] = {
            "type": family.type,
            "help": family.documentation,
            "samples": [{"labels": sample.labels, "value": sample.value}
                        for sample in family.samples],
        }
    print(json.dumps(families))


if __name__ == "__main__":
    main(sys.argv[1])
