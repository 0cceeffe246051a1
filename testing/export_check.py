#!/usr/bin/env python3
"""Checks an export of quillon-tool against the entries it should hold.

    export_check.py html PAGE EXPECTED.json
    export_check.py json EXPORT EXPECTED.json

EXPECTED.json: [{"dir", "name", "size", "bytes", "date", "shown", "stored",
"file"}] in the order the export lists them (size as the page shows it,
bytes as its tooltip gives them; shown: the
description a reader sees, runs of blanks as one; stored: the three
stored lines as UTF-8). The page is parsed strictly as HTML5 (html5lib):
any parse error fails. Exit 0 when all matches, 1 with the first
difference, 77 when html5lib is missing.
"""
import json
import sys


def fail(message):
    print("export_check: " + message)
    sys.exit(1)


def text_of(element):
    """The text of an element, a <br> as a newline."""
    out = element.text or ""
    for child in element:
        out += "\n" if child.tag == "br" else text_of(child)
        out += child.tail or ""
    return out


def by_dir(expected):
    dirs = []
    for e in expected:
        if not dirs or dirs[-1][0] != e["dir"]:
            dirs.append((e["dir"], []))
        dirs[-1][1].append(e)
    return dirs


def check_html(data, expected, directories):
    try:
        import html5lib
    except ImportError:
        print("skipped: python3-html5lib is not installed (apt-get install python3-html5lib)")
        sys.exit(77)
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    try:
        root = parser.parse(data)
    except html5lib.html5parser.ParseError as e:
        fail("not valid HTML5: %s" % e)
    if not data.startswith(b"<!DOCTYPE html>"):
        fail("no HTML5 doctype")
    if root.get("lang") is None:
        fail("no lang on <html>")
    metas = root.findall(".//meta")
    if not any(m.get("charset", "").lower() == "utf-8" for m in metas):
        fail("no <meta charset=utf-8>")
    if not any(m.get("name") == "viewport" and "width=device-width" in m.get("content", "")
               for m in metas):
        fail("no viewport meta for phones")
    scripts = 0
    for el in root.iter():
        if el.tag in ("link", "img", "iframe", "object", "embed", "base"):
            fail("<%s> on a self-contained page" % el.tag)
        if "src" in el.attrib or any(k.startswith("on") for k in el.attrib):
            fail("<%s> loads or runs something: %s" % (el.tag, el.attrib))
        scripts += el.tag == "script"
        href = el.get("href")
        if href is not None and not href.startswith("#"):
            fail("link out of the page: " + href)
    if scripts > 1:
        fail("%d scripts; the filter is the only one" % scripts)
        if el.tag == "style" and ("url(" in (el.text or "") or "@import" in (el.text or "")):
            fail("the style loads something")
    sections = root.findall(".//section")
    ids = [s.get("id") for s in sections]
    toc = [a.get("href") for a in root.findall(".//nav//a")]
    if toc != ["#" + i for i in ids]:
        fail("table of contents %s does not name the sections %s" % (toc, ids))
    names = [text_of(s.find("h2")).split(" ")[0] for s in sections]
    if names != directories:
        fail("sections %s, expected %s" % (names, directories))
    want = dict(by_dir(expected))
    for section, name in zip(sections, names):
        # Runs of white space as a browser shows them.
        rows = [[" ".join(text_of(td).split()) for td in tr.findall("td")] +
                [tr.find("td[@class='size']").get("title")]
                for tr in section.findall(".//tbody/tr")]
        expect = [[e["name"], e["size"], e["date"], e["shown"], e["bytes"] + " bytes"]
                  for e in want.get(name, [])]
        if rows != expect:
            fail("%s: rows\n  %s\nexpected\n  %s" % (name, rows, expect))
        count = len(expect)
        heading = text_of(section.find("p"))
        if not heading.startswith("%d file%s," % (count, "" if count == 1 else "s")):
            fail("%s: heading %r for %d entries" % (name, heading, count))


def check_json(data, expected, directories):
    try:
        doc = json.loads(data.decode("utf-8"))
    except ValueError as e:
        fail("not JSON: %s" % e)
    names = [d["name"] for d in doc["directories"]]
    if names != directories:
        fail("directories %s, expected %s" % (names, directories))
    want = dict(by_dir(expected))
    for d in doc["directories"]:
        got = [[e["name"], e["date"], e["description"], e["file"]] for e in d["entries"]]
        expect = [[e["name"], e["date"], e["stored"], e["file"]] for e in want.get(d["name"], [])]
        if got != expect:
            fail("%s: entries\n  %s\nexpected\n  %s" % (d["name"], got, expect))
        if d["count"] != len(expect):
            fail("%s: count %s for %d entries" % (d["name"], d["count"], len(expect)))
        missing = sum(1 for e in expect if e[3] in ("missing", "refused"))
        if d["files_missing"] != missing:
            fail("%s: files_missing %s, expected %d" % (d["name"], d["files_missing"], missing))


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("html", "json"):
        fail("usage: export_check.py html|json FILE EXPECTED.json")
    with open(sys.argv[3], encoding="utf-8") as f:
        expected = json.load(f)
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    check = check_html if sys.argv[1] == "html" else check_json
    check(data, expected["entries"], expected["directories"])
    print("export_check: %s matches %d entries" % (sys.argv[1], len(expected["entries"])))


main()
