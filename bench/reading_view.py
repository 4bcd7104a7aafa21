#!/usr/bin/env python3
"""Reading and searching in the desktop program on a 100,000-message store, through WebDriver.

The store is the start-up bench's, plus three messages to read: a 5 KB text, a 200 KB
newsletter and a 3 MB HTML of 20,000 elements (`--big-mb`). In the real window, per run:
- selection -> body frame drawn: the row is clicked from the page, the time runs until the
  frame's document has loaded and the next frame after it is drawn; the longest stall of the
  page's main thread from the click to a second after that is measured by a timer that keeps
  re-arming itself;
- last key -> results drawn: the search box gets its last input event, the time runs until the
  result rows are drawn; the box's 200 ms wait after the last key is reported apart.
Reports medians and maxima with the machine's load average (the machine may be shared).

    dbus-run-session -- bench/reading_view.py [--runs 7] [--messages 100000] [--big-mb 3]
                                              [--build build]
"""
import argparse
import json
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time

from shell_startup import make_store, program, xvfb

DEBOUNCE_MS = 200
REST_ID = 9_000_000
BODIES = [  # id, label, marker at the end of the body
    (9_000_001, "5 KB text", "qdbenchend5k"),
    (9_000_002, "200 KB newsletter", "qdbenchend200k"),
    (9_000_003, "big HTML, 20,000 elements", "qdbenchend2m"),
]
WORDS = ("order shipment pallet invoice quarter supplier meeting Friday price update "
         "warehouse delivery customer report numbers agreed schedule").split()


def words(n, seed):
    return " ".join(WORDS[(seed * 7 + i * 3) % len(WORDS)] for i in range(n))


def text_5k():
    paras = []
    while sum(len(p) for p in paras) < 5000:
        paras.append(words(24, len(paras)).capitalize() + ".")
    return "\n\n".join(paras) + "\n\nqdbenchend5k"


def newsletter_200k():
    """A table-laid newsletter: inline styles, dark header bands, remote images, links."""
    blocks = []
    n = 0
    while sum(len(b) for b in blocks) < 200_000:
        blocks.append(
            f'<tr><td style="background-color:#1f2937;color:#ffffff;padding:12px">'
            f'<h2 style="margin:0;font-family:Georgia,serif">Story {n}: {words(6, n)}</h2></td></tr>'
            f'<tr><td style="padding:12px;background:#ffffff">'
            f'<img src="https://img.example.com/story/{n}.jpg" width="560" height="200" alt="">'
            f'<p style="color:#333333;font-size:15px;line-height:1.5">{words(60, n)}</p>'
            f'<p><a href="https://news.example.com/story/{n}?utm_source=mail" '
            f'style="color:#2563eb">Read the full story</a></p></td></tr>')
        n += 1
    return ('<table width="100%" cellpadding="0" cellspacing="0" style="max-width:600px">'
            + "".join(blocks) + "</table><p>qdbenchend200k</p>")


def html_big(mb):
    """20,000 paragraphs of words, as long as it takes to make `mb` MB in all."""
    per = int(mb * 1_000_000) // 20_000
    items = []
    for i in range(19_999):
        n = 14
        while len(p := f'<p style="margin:2px 0;color:#222">{words(n, i)} {i}</p>') < per:
            n += 1
        items.append(p)
    return "".join(items) + "<p>qdbenchend2m</p>"


def add_bench_messages(data, big_mb=3):
    db = sqlite3.connect(os.path.join(data, "com.quordesk.app", "durideda.db"))
    newest = int(time.time()) + 3600
    rows = [(REST_ID, "Bench rest stop", "A short message between runs.", None, newest),
            (BODIES[0][0], "Bench 5 KB text", text_5k(), None, newest - 1),
            (BODIES[1][0], "Bench 200 KB newsletter", None, newsletter_200k(), newest - 2),
            (BODIES[2][0], "Bench big HTML", None, html_big(big_mb), newest - 3)]
    db.executemany(
        "INSERT INTO messages(id, account_id, folder, uid, message_id, subject, from_name,"
        " from_addr, to_addrs, date_ts, body_text, body_html, snippet, seen)"
        " VALUES (?, 1, 'INBOX', ?, ?, ?, 'Bench Sender', 'bench@example.org', 'me@example.com',"
        " ?, ?, ?, '', 1)",
        [(i, i, f"<bench{i}@example.com>", subject, date, text, html)
         for i, subject, text, html, date in rows])
    db.commit()
    db.close()


# Resolves once a condition holds, checked after every change of the page and every frame.
WAIT_FOR = """
  const waitFor = (cond) => new Promise((resolve) => {
    const check = () => { if (cond()) { obs.disconnect(); resolve(); return true; } return false; };
    const obs = new MutationObserver(check);
    obs.observe(document.body, {childList: true, subtree: true, characterData: true});
    const frame = () => { if (!check()) requestAnimationFrame(frame); };
    frame();
  });
  // The next frame after now has been drawn.
  const drawn = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  // The longest gap between runs of a timer that re-arms itself: the longest task meanwhile.
  const stalls = () => {
    let last = performance.now(), max = 0, on = true;
    const tick = () => { const n = performance.now(); max = Math.max(max, n - last); last = n;
                         if (on) setTimeout(tick, 0); };
    setTimeout(tick, 0);
    return () => { on = false; return max; };
  };
"""

SELECT = WAIT_FOR + """
  const [id, marker] = arguments; const done = arguments[arguments.length - 1];
  const frameHas = () => {
    const f = document.querySelector('[data-testid=message-body] iframe');
    const d = f && f.contentDocument;
    return !!(d && d.readyState === 'complete' && d.body && f.offsetHeight > 0 &&
              d.body.lastElementChild && d.body.textContent.endsWith(marker));
  };
  (async () => {
    const row = document.querySelector(`[data-row="${id}"]`);
    if (!row) return done({error: 'no row ' + id});
    const stop = stalls();
    const t0 = performance.now();
    row.click();
    await waitFor(frameHas);
    await drawn();
    const ms = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 1000));
    done({ms, stall: stop()});
  })().catch((e) => done({error: String(e)}));
"""

SEARCH = WAIT_FOR + """
  const [query, expect] = arguments; const done = arguments[arguments.length - 1];
  const input = document.querySelector('[data-testid=search] input[type=search]');
  if (!input) return done({error: 'no search box'});
  const firstRow = () => document.querySelector('[data-testid=scroller] [data-row]');
  const shows = (q) => { const r = firstRow(); return !!r && r.textContent.includes(q); };
  (async () => {
    input.value = query;
    const t0 = performance.now();
    input.dispatchEvent(new Event('input', {bubbles: true}));
    await waitFor(() => shows(expect));
    await drawn();
    done({ms: performance.now() - t0});
  })().catch((e) => done({error: String(e)}));
"""

CLEAR = WAIT_FOR + """
  const done = arguments[arguments.length - 1];
  const input = document.querySelector('[data-testid=search] input[type=search]');
  input.value = '';
  input.dispatchEvent(new Event('input', {bubbles: true}));
  waitFor(() => !!document.querySelector('[data-row="9000000"]')).then(() => done(true));
"""


def stats(values):
    return {"median": round(statistics.median(values), 1), "max": round(max(values), 1)}


def run(args, xdisplay, template):
    with program(args.build, xdisplay, template) as (script, _):
        ready = script(WAIT_FOR + """
          const done = arguments[arguments.length - 1];
          waitFor(() => !!document.querySelector('[data-view=mail]')).then(() => {
            document.querySelector('[data-view=mail]').click();
            return waitFor(() => !!document.querySelector('[data-row="9000000"]'));
          }).then(() => done(true));""")
        assert ready is True, ready
        reading = {}
        for ident, label, marker in BODIES:
            runs = []
            for _ in range(args.runs):
                r = script(SELECT, [REST_ID, "A short message between runs."])
                assert "error" not in r, r
                r = script(SELECT, [ident, marker])
                assert "error" not in r, r
                runs.append(r)
            reading[label] = {"selection_to_frame_drawn_ms": stats([r["ms"] for r in runs]),
                              "longest_task_ms": stats([r["stall"] for r in runs])}
        script("""const done = arguments[arguments.length - 1];
          document.querySelector('[data-testid=search-toggle]').click(); done(true);""")
        searches = []
        for k in range(args.runs):
            number = str(990 - k)
            r = script(SEARCH, [f"order {number}", number])
            assert "error" not in r, r
            searches.append(r["ms"])
            script(CLEAR)
        return {"reading": reading,
                "search_last_key_to_results_drawn_ms": stats(searches),
                "search_after_the_debounce_ms": stats([s - DEBOUNCE_MS for s in searches])}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--messages", type=int, default=100_000)
    ap.add_argument("--big-mb", type=float, default=3)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = ap.parse_args()
    template = tempfile.mkdtemp(prefix="qd-bench-store-")
    try:
        with xvfb() as xdisplay:
            make_store(args.build, template, args.messages)
            add_bench_messages(template, args.big_mb)
            load_before = os.getloadavg()
            result = run(args, xdisplay, template)
            load_after = os.getloadavg()
    finally:
        shutil.rmtree(template, ignore_errors=True)
    result.update({"messages": args.messages, "runs": args.runs, "big_mb": args.big_mb,
                   "load_average_before": [round(x, 2) for x in load_before],
                   "load_average_after": [round(x, 2) for x in load_after],
                   "cpus": os.cpu_count()})
    print(json.dumps(result, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
