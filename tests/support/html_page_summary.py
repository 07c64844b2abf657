#!/usr/bin/env python3
"""Reads a page that qel-installer -html wrote with a real HTML parser (python3-html5lib) and
prints what it shows as JSON: the outcome, the state counts, the timeline's rows, the targets'
table, the failures, the banners and the steps' data, with the checks that make it
self-contained: every element that could load something, and whether the content security
policy allows the inline style and script by their hashes and nothing else. Exits 1 with the
parser's first error when the page is not well-formed HTML."""
import base64
import hashlib
import json
import sys

import html5lib

SVG = "{http://www.w3.org/2000/svg}"


def text(element):
    return "".join(element.itertext())


def classes(element):
    return element.get("class", "").split()


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"), strict=True,
                                 namespaceHTMLElements=False)
    try:
        root = parser.parse(data)
    except html5lib.html5parser.ParseError as error:
        print(f"not well-formed: {error}")
        return 1
    summary = {"loads": [], "scripts": []}
    csp = [meta.get("content") for meta in root.iter("meta")
           if meta.get("http-equiv", "").lower() == "content-security-policy"]
    summary["csp"] = csp
    policy = dict()
    for directive in (csp[0] if csp else "").split(";"):
        words = directive.split()
        if words:
            policy[words[0]] = words[1:]
    digest = lambda t: "'sha256-" + base64.b64encode(hashlib.sha256(t.encode()).digest()).decode() + "'"
    styles = [style.text or "" for style in root.iter("style")]
    executable = [script.text or "" for script in root.iter("script") if not script.get("type")]
    summary["csp_ok"] = (policy.get("default-src") == ["'none'"]
                         and policy.get("style-src") == [digest(t) for t in styles]
                         and policy.get("script-src") == [digest(t) for t in executable])
    for element in root.iter():
        tag = element.tag if isinstance(element.tag, str) else ""
        for attribute in ("src", "href", "xlink:href", "{http://www.w3.org/1999/xlink}href"):
            value = element.get(attribute)
            if value is not None and not value.startswith("#"):
                summary["loads"].append(f"{tag} {attribute}={value}")
        if tag.split("}")[-1] in ("img", "iframe", "object", "embed", "link", "image", "use"):
            summary["loads"].append(tag)
        if any(name.startswith("on") for name in element.keys()):
            summary["loads"].append(f"{tag} with an event handler")
        if tag == "script":
            summary["scripts"].append(element.get("type", ""))
    by_id = {element.get("id"): element for element in root.iter() if element.get("id")}
    summary["title"] = text(next(root.iter("title")))
    summary["exit_status"] = text(by_id["exit-status"])
    summary["errors"] = [text(dd) for dd in root.iter("dd") if "error" in classes(dd)]
    summary["states"] = {li.get("data-state"): int(text(li.find("b"))) for li in by_id["states"]}
    timeline = by_id["timeline"]
    summary["timeline_rows"] = [
        text(g.find(SVG + "text")) for g in timeline.iter(SVG + "g") if "row" in classes(g)]
    summary["markers"] = [
        {"kind": classes(g)[1], "label": text(g.find(SVG + "text"))}
        for g in timeline.iter(SVG + "g") if "marker" in classes(g)]
    summary["step_rects"] = sum(1 for _ in timeline.iter(SVG + "rect"))
    rows = []
    for tr in by_id["targets"].find("tbody"):
        cells = tr.findall("td")
        rows.append({"target": text(cells[0]), "state": text(cells[1]),
                     "updated": int(cells[2].get("data-value")),
                     "unchanged": int(cells[3].get("data-value")),
                     "failed": int(cells[4].get("data-value")),
                     "skipped": int(cells[5].get("data-value")),
                     "duration_ms": int(cells[6].get("data-value")),
                     "packages": [t for t in cells[7].itertext()]})
    summary["targets"] = rows
    summary["failures"] = []
    for article in by_id["failures"].iter("article"):
        pres = {classes(pre)[0]: text(pre) for pre in article.iter("pre")}
        summary["failures"].append({"title": text(article.find("h3")),
                                    "error": pres.get("error", ""),
                                    "output": pres.get("output", "")})
    summary["banners"] = [text(p) for p in root.iter("p") if "banner" in classes(p)]
    summary["details"] = [text(d.find("summary")) for d in by_id["steps"].iter("details")]
    summary["step_data"] = json.loads(text(by_id["step-data"]))
    print(json.dumps(summary))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
