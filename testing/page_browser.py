#!/usr/bin/env python3
"""Loads export's web pages in headless Chromium and checks what a reader meets.

    page_browser.py --single PAGE --split FOLDER --expected EXPECTED.json --out FOLDER

EXPECTED.json: {"title", "filter": a word some rows hold, "entries": [{"dir",
"name", "shown"}]} (shown: the description as a reader sees it, runs of
blanks as one). The one page and every page of the split folder are loaded
as file:// at 400 and at 1280 px; each must have no sideways scroll, every
entry's name and description as text, words broken only where one cannot
fit a line, at 400 px each description on its own row below the name, every
table-of-contents link leading to its section or page, and a filter that
narrows the rows. A screenshot of each width goes to --out.

chromedriver is started here, on a port chosen now, for loopback only, in
its own process group, and stopped by its PID; the whole run is bounded in
time. Exit 0 when all holds, 1 with the differences, 77 ("skipped" and why)
when Selenium, Chromium or chromedriver is missing or the browser cannot
start.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
DEADLINE_SECONDS = 180
WIDTHS = (400, 1280)
FAILURES = []


def skip(why):
    print("skipped: " + why, flush=True)
    sys.exit(SKIP)


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL: " + what, flush=True)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def squeeze(text):
    return " ".join(text.split())


class Driver:
    """chromedriver in a process group of its own, on loopback."""

    def __init__(self, path, log):
        self.port = free_port()
        self.proc = subprocess.Popen(
            [path, "--port=%d" % self.port, "--allowed-ips=127.0.0.1",
             "--allowed-origins=http://127.0.0.1:%d" % self.port, "--log-path=" + log],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.url = "http://127.0.0.1:%d" % self.port
        until = time.monotonic() + 20
        while time.monotonic() < until:
            if self.proc.poll() is not None:
                break
            try:
                with urllib.request.urlopen(self.url + "/status", timeout=2) as r:
                    if json.load(r)["value"].get("ready"):
                        return
            except (OSError, ValueError, KeyError):
                time.sleep(0.1)
        self.stop()
        skip("chromedriver did not answer on 127.0.0.1:%d within 20 s (its log: %s)"
             % (self.port, log))

    def stop(self):
        if self.proc.poll() is None:
            for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
                try:
                    os.killpg(self.proc.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.proc.wait(timeout=wait)
                    break
                except subprocess.TimeoutExpired:
                    pass
        else:
            # The browsers it started, should any outlive it.
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


# Everything measured in the page at once, as JSON.
MEASURE = r"""
const rows = Array.from(document.querySelectorAll('tbody tr'));
const broken = [];
const layout = [];
for (const tr of rows) {
  const name = tr.querySelector('td.name'), desc = tr.querySelector('td.desc');
  const n = name.getBoundingClientRect(), d = desc.getBoundingClientRect(),
        r = tr.getBoundingClientRect();
  layout.push({below: d.top >= n.bottom - 1, sameRow: Math.abs(d.top - n.top) < 2,
               share: d.width / r.width});
  // A word wraps onto two lines only when it cannot fit one.
  const text = desc.firstChild;
  if (!text || text.nodeType !== Node.TEXT_NODE) continue;
  const words = text.data.split(' ');
  let at = 0;
  for (const w of words) {
    if (w.length > 1) {
      const range = document.createRange();
      range.setStart(text, at);
      range.setEnd(text, at + w.length);
      const rects = Array.from(range.getClientRects()).filter(x => x.width > 0);
      const width = rects.reduce((s, x) => s + x.width, 0);
      if (rects.length > 1 && width < desc.clientWidth - 20) broken.push(w);
    }
    at += w.length + 1;
  }
}
return JSON.stringify({
  scrollWidth: document.documentElement.scrollWidth, innerWidth: window.innerWidth,
  text: document.body.innerText, title: document.title,
  toc: Array.from(document.querySelectorAll('nav a')).map(a => [a.getAttribute('href'),
                                                                a.textContent]),
  rows: rows.length, broken: broken, layout: layout,
  filterShown: !!document.querySelector('#filter') &&
               !document.querySelector('#filter').hidden});
"""

VISIBLE_ROWS = r"""
return Array.from(document.querySelectorAll('tbody tr, nav li'))
  .filter(r => r.offsetParent !== null).map(r => r.textContent.toLowerCase());
"""


def set_width(driver, width):
    driver.set_window_size(width, 900)
    inner = driver.execute_script("return window.innerWidth")
    if inner != width:  # a frame around the page: make the page itself the width
        driver.set_window_size(2 * width - inner, 900)


def check_page(driver, url, label, width, expected, out):
    driver.get(url)
    m = json.loads(driver.execute_script(MEASURE))
    what = "%s at %d px" % (label, width)
    check(m["innerWidth"] == width, "%s: the page is %s px wide" % (what, m["innerWidth"]))
    check(m["scrollWidth"] <= m["innerWidth"], "%s: scrolls sideways (%d > %d)"
          % (what, m["scrollWidth"], m["innerWidth"]))
    check(m["filterShown"], "%s: no filter box" % what)
    check(expected["title"] in m["title"], "%s: title %r" % (what, m["title"]))
    check(not m["broken"], "%s: words broken across lines: %s" % (what, m["broken"][:5]))
    for i, row in enumerate(m["layout"]):
        if width < 600:
            ok = row["below"] and row["share"] > 0.8
        else:
            ok = row["sameRow"] and not row["below"]
        check(ok, "%s: row %d laid out as %s" % (what, i + 1, row))
    driver.save_screenshot(os.path.join(out, "%s-%d.png" % (label, width)))
    return m


def check_filter(driver, url, label, word):
    driver.get(url)
    from selenium.webdriver.common.by import By
    before = driver.execute_script(VISIBLE_ROWS)
    box = driver.find_element(By.CSS_SELECTOR, "#filter input")
    box.send_keys(word)
    after = driver.execute_script(VISIBLE_ROWS)
    check(0 < len(after) < len(before), "%s: the filter %r leaves %d of %d rows"
          % (label, word, len(after), len(before)))
    check(all(word in r for r in after), "%s: a row without %r stays" % (label, word))
    box.clear()
    box.send_keys(" ")
    check(len(driver.execute_script(VISIBLE_ROWS)) == len(before),
          "%s: an empty filter does not bring every row back" % label)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--single", required=True)
    ap.add_argument("--split", required=True)
    ap.add_argument("--expected", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    with open(args.expected, encoding="utf-8") as f:
        expected = json.load(f)
    os.makedirs(args.out, exist_ok=True)

    try:
        from selenium import webdriver
        from selenium.common.exceptions import WebDriverException
    except ImportError:
        skip("python3-selenium is not installed (apt-get install python3-selenium)")
    browser = shutil.which("chromium") or "/usr/bin/chromium"
    chromedriver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    for path, package in ((browser, "chromium"), (chromedriver, "chromium-driver")):
        if not os.access(path, os.X_OK):
            skip("%s is not installed (apt-get install %s)" % (path, package))

    driver_proc = Driver(chromedriver, os.path.join(args.out, "chromedriver.log"))

    def on_deadline(signum, frame):
        driver_proc.stop()
        print("FAIL: not done within %d s" % DEADLINE_SECONDS, flush=True)
        os._exit(1)

    signal.signal(signal.SIGALRM, on_deadline)
    signal.alarm(DEADLINE_SECONDS)
    profile = tempfile.mkdtemp(prefix="quillon-chromium-")
    driver = None
    try:
        opts = webdriver.ChromeOptions()
        opts.binary_location = browser
        for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--user-data-dir=" + profile):
            opts.add_argument(a)
        if os.geteuid() == 0:
            opts.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        try:
            driver = webdriver.Remote(command_executor=driver_proc.url, options=opts)
        except WebDriverException as e:
            skip("Chromium did not start: %s" % str(e).strip().splitlines()[0])
        driver.set_page_load_timeout(30)
        run(driver, args, expected)
    finally:
        if driver is not None:
            try:
                driver.quit()
            except Exception:  # the driver is stopped below in any case
                pass
        driver_proc.stop()
        shutil.rmtree(profile, ignore_errors=True)
        signal.alarm(0)
    if FAILURES:
        print("page_browser: %d checks failed" % len(FAILURES))
        sys.exit(1)
    print("page_browser: all checks hold; screenshots in " + args.out)


def run(driver, args, expected):
    entries = expected["entries"]
    single = "file://" + os.path.abspath(args.single)
    index = "file://" + os.path.join(os.path.abspath(args.split), "index.html")
    for width in WIDTHS:
        set_width(driver, width)
        # The one page: everything in it, its links to its own sections.
        m = check_page(driver, single, "page", width, expected, args.out)
        text = squeeze(m["text"])
        for e in entries:
            check(e["name"] in text, "page at %d px: no name %s" % (width, e["name"]))
            at = text.find(e["name"])
            check(e["shown"] in text, "page at %d px: no description %r; after its name: %r"
                  % (width, e["shown"], text[at:at + len(e["shown"]) + 40]))
        check(m["rows"] == len(entries), "page: %d rows for %d entries" % (m["rows"], len(entries)))
        for href, label in m["toc"]:
            driver.get(single + href)
            heading = driver.execute_script(
                "const s = document.querySelector(arguments[0]);"
                "return s && s.tagName === 'SECTION' ? s.querySelector('h2').textContent : null;",
                href)
            check(heading is not None and heading.startswith(label),
                  "page: the link %s (%s) leads to %r" % (href, label, heading))

        # The split folder: the index, and the pages its links lead to.
        m = check_page(driver, index, "index", width, expected, args.out)
        text = ""
        for href, label in m["toc"]:
            page = "file://" + os.path.join(os.path.abspath(args.split), href)
            pm = check_page(driver, page, "page-" + os.path.splitext(href)[0], width, expected,
                            args.out)
            heading = driver.execute_script("return document.querySelector('h2').textContent")
            check(heading.startswith(label), "index: the link %s (%s) leads to %r"
                  % (href, label, heading))
            back = driver.execute_script(
                "return Array.from(document.querySelectorAll('a')).map(a => a.getAttribute('href'))")
            check("index.html" in back and "#top" in back, "%s: no way back (%s)" % (href, back))
            text += " " + squeeze(pm["text"])
        for e in entries:
            check(e["name"] in text and e["shown"] in text,
                  "split at %d px: %s or its description missing" % (width, e["name"]))
    check_filter(driver, single, "page", expected["filter"])
    check_filter(driver, index, "index", "uploads")


if __name__ == "__main__":
    main()
