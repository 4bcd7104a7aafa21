#!/usr/bin/env python3
"""The mail lists in the real window, on a generated 100,000-message store with 2,000 unread
inbox messages carrying HTML bodies (the to-dos), through WebDriver:

- process start -> first list rows drawn (the page's mark after their first painted frame);
- the reload every `inbox-updated` runs: the longest main-thread task while it runs, read by
  a 4 ms timer whose late turns are the tasks that held the thread (the back end is made to
  send the event by a header-only deep synchronisation whose servers do not answer);
- scrolling 10,000 rows of one account's inbox end to end, one step a frame, with the
  intervals between animation frames.

With --todo-features, triage and prepared replies are switched on and every third to-do has a
prepared reply stored, so the to-dos view (the start view) splits its list, counts the
candidates and badges the rows on each reload.

    dbus-run-session -- bench/lists_bench.py [--runs 3] [--build build] [--todo-features]
"""
import argparse
import json
import os
import shutil
import sqlite3
import sys
import tempfile

from shell_startup import make_store, median, page_marks, program, xvfb

# Subscribes to inbox-updated, has the back end send it, and times the main thread from then
# until the page has been quiet (no DOM change) for 2 s.
RELOAD_SCRIPT = """
  const done = arguments[arguments.length - 1];
  const b = window.__QUORDESK__;
  let gaps = [], last = 0, running = true, t0 = 0, lastChange = 0;
  const tick = () => {
    const now = performance.now();
    if (last) gaps.push(now - last - 4);
    last = now;
    if (running) setTimeout(tick, 4);
  };
  new MutationObserver(() => (lastChange = performance.now()))
    .observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
  b.listen('inbox-updated', () => {
    if (t0) return;
    t0 = performance.now();
    lastChange = t0;
    gaps = [];
    last = 0;
    tick();
    const wait = () => {
      const now = performance.now();
      if (now - lastChange < 2000 && now - t0 < 60000) return setTimeout(wait, 100);
      running = false;
      done({longest: Math.max(0, ...gaps), over100: gaps.filter((g) => g > 100).length,
            over50: gaps.filter((g) => g > 50).length, settled: lastChange - t0,
            rows: document.querySelectorAll('[data-row]').length,
            longtask: (PerformanceObserver.supportedEntryTypes || []).includes('longtask')});
    };
    setTimeout(wait, 100);
  }).then(() => b.invoke('deep_sync').catch(() => {}));
"""

# Opens the first account's inbox, loads more until `want` rows are listed, then scrolls the
# list from top to bottom, `step` pixels an animation frame, recording the frame intervals.
SCROLL_SCRIPT = """
  const done = arguments[arguments.length - 1];
  const want = %d, step = %d;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    document.querySelector('[data-account="1"]').click();
    let scroller;
    for (let i = 0; i < 600; i++) {
      scroller = document.querySelector('[data-testid=scroller]');
      if (scroller && scroller.querySelector('[data-row]')) break;
      await sleep(50);
    }
    const rowH = () => scroller.querySelector('[data-row]').getBoundingClientRect().height;
    const rows = () => Math.round(scroller.scrollHeight / rowH());
    const more = () => [...scroller.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Load more');
    for (let guard = 0; rows() < want && guard < 200; guard++) {
      let button;
      for (let i = 0; i < 2400 && !(button = more()); i++) await sleep(50);
      if (!button) break;
      const before = rows();
      button.click();
      for (let i = 0; i < 2400 && rows() === before; i++) await sleep(50);
    }
    scroller.scrollTop = 0;
    await sleep(500);
    const frames = [];
    let prev = 0;
    await new Promise((resolve) => {
      const frame = (t) => {
        if (prev) frames.push(t - prev);
        prev = t;
        if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) return resolve();
        scroller.scrollTop += step;
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    frames.sort((a, b) => a - b);
    const q = (p) => frames[Math.min(frames.length - 1, Math.floor(p * frames.length))];
    done({rows: rows(), frames: frames.length, p50: q(0.5), p95: q(0.95), max: frames[frames.length - 1],
          over17: frames.filter((f) => f > 17).length, over50: frames.filter((f) => f > 50).length});
  })();
"""


def switch_on_todo_features(data):
    """Triage and prepared replies on; every third unread inbox message has a prepared reply."""
    db = sqlite3.connect(os.path.join(data, "com.quordesk.app", "durideda.db"))
    db.executemany("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)",
                   [("triage_enabled", "1"), ("tolvin_autoprepare", "1")])
    db.execute("INSERT INTO auto_drafts(account_id, folder, uid, message_id, draft_text)"
               " SELECT account_id, folder, uid, message_id, 'Thanks — prepared reply.'"
               " FROM messages WHERE folder = 'INBOX' AND seen = 0 AND id % 3 = 0")
    db.commit()
    db.close()


def one_run(args, xdisplay, template):
    with program(args.build, xdisplay, template) as (run, started):
        _, marks = page_marks(run, started, "qd:first-rows")
        rows = marks.get("qd:first-rows")
        reload = run(RELOAD_SCRIPT)
        scroll = run(SCROLL_SCRIPT % (args.rows, args.step))
    return {"first_rows_ms": rows["since_start"] if rows else None, "reload": reload,
            "scroll": scroll}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--messages", type=int, default=100_000)
    ap.add_argument("--unread", type=int, default=2_000)
    ap.add_argument("--body-bytes", type=int, default=4_000)
    ap.add_argument("--rows", type=int, default=10_000)
    ap.add_argument("--step", type=int, default=400, help="pixels scrolled per frame")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--todo-features", action="store_true",
                    help="triage and prepared replies on, a third of the to-dos prepared")
    args = ap.parse_args()
    template = tempfile.mkdtemp(prefix="qd-bench-store-")
    try:
        make_store(args.build, template, args.messages, unread=args.unread,
                   body_bytes=args.body_bytes)
        if args.todo_features:
            switch_on_todo_features(template)
        with xvfb() as xdisplay:
            runs = [one_run(args, xdisplay, template) for _ in range(args.runs)]
    finally:
        shutil.rmtree(template, ignore_errors=True)
    for r in runs:
        print(json.dumps(r))
    print(json.dumps({
        "messages": args.messages, "unread_todos": args.unread, "runs": len(runs),
        "todo_features": args.todo_features,
        "median_start_to_first_rows_ms": median(r["first_rows_ms"] for r in runs),
        "median_reload_longest_task_ms": median(r["reload"]["longest"] for r in runs),
        "reload_tasks_over_100ms": [r["reload"]["over100"] for r in runs],
        "median_scroll_p95_frame_ms": median(r["scroll"]["p95"] for r in runs),
        "scroll_frames_over_50ms": [r["scroll"]["over50"] for r in runs],
        "scroll_rows": [r["scroll"]["rows"] for r in runs],
        "load_average": os.getloadavg()}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
