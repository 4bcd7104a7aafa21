#!/usr/bin/env python3
"""Typing in the People search in the real window, through WebDriver, on a generated store
whose inbox holds 311 correspondents, or --correspondents of them (the screen lists 300): a
word typed one key every 90 ms, each key an input event as the field sends it, while a 4 ms
timer records the late turns of the main thread (the tasks that held it) until the list has
been quiet for 1.5 s.

    dbus-run-session -- bench/people_search.py [--runs 3] [--build build] [--correspondents 5000]
"""
import argparse
import json
import os
import shutil
import sqlite3
import sys
import tempfile

from shell_startup import make_store, median, program, xvfb

TYPE_SCRIPT = """
  const done = arguments[arguments.length - 1];
  const word = %s;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const wait = async (pred) => { for (let i = 0; i < 1200 && !pred(); i++) await sleep(50); return pred(); };
  (async () => {
    document.querySelector('[data-view=tolvin]').click();
    await wait(() => document.querySelector('[data-link=people]'));
    document.querySelector('[data-link=people]').click();
    await wait(() => document.querySelectorAll('[data-person]').length >= 300);
    const listed = document.querySelectorAll('[data-person]').length;
    await sleep(1000);
    const box = document.querySelector('[data-field=people-search]');
    let gaps = [], last = 0, running = true, lastChange = 0;
    const tick = () => {
      const now = performance.now();
      if (last) gaps.push(now - last - 4);
      last = now;
      if (running) setTimeout(tick, 4);
    };
    new MutationObserver(() => (lastChange = performance.now()))
      .observe(document.querySelector('[data-testid=people]'), {subtree: true, childList: true, characterData: true});
    tick();
    const t0 = performance.now();
    for (const ch of word) {
      box.value += ch;
      box.dispatchEvent(new InputEvent('input', {bubbles: true, data: ch, inputType: 'insertText'}));
      await sleep(90);
    }
    // Back to the full list, one deletion at a time.
    for (let i = word.length; i > 0; i--) {
      box.value = box.value.slice(0, -1);
      box.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'deleteContentBackward'}));
      await sleep(90);
    }
    lastChange = performance.now();
    await wait(() => performance.now() - lastChange > 1500);
    running = false;
    gaps.sort((a, b) => a - b);
    done({listed, shown_after: document.querySelectorAll('[data-person]').length,
          longest: gaps[gaps.length - 1], p95: gaps[Math.floor(0.95 * gaps.length)],
          over50: gaps.filter((g) => g > 50).length, ms: performance.now() - t0});
  })();
"""


def spread_senders(data, correspondents):
    """Gives each run of four messages one sender, in turn over `correspondents` of them
    (make_store's i % 311 would leave every fifth sender with sent mail only), so up to a
    quarter of the messages' count are correspondents of the inbox."""
    db = sqlite3.connect(os.path.join(data, "com.quordesk.app", "durideda.db"))
    db.execute("UPDATE messages SET from_name = 'Sender ' || ((uid - 1) / 4 % ?1),"
               " from_addr = 'sender' || ((uid - 1) / 4 % ?1) || '@example.org'", (correspondents,))
    db.commit()
    db.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--messages", type=int, default=20_000)
    ap.add_argument("--correspondents", type=int, default=311)
    ap.add_argument("--word", default="sender 12")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = ap.parse_args()
    template = tempfile.mkdtemp(prefix="qd-bench-store-")
    runs = []
    try:
        make_store(args.build, template, args.messages)
        if args.correspondents != 311:
            spread_senders(template, args.correspondents)
        with xvfb() as xdisplay:
            for _ in range(args.runs):
                with program(args.build, xdisplay, template) as (run, _started):
                    runs.append(run(TYPE_SCRIPT % json.dumps(args.word)))
    finally:
        shutil.rmtree(template, ignore_errors=True)
    for r in runs:
        print(json.dumps(r))
    print(json.dumps({
        "messages": args.messages, "correspondents": args.correspondents, "runs": len(runs), "listed": [r["listed"] for r in runs],
        "median_longest_task_ms": median(r["longest"] for r in runs),
        "tasks_over_50ms": [r["over50"] for r in runs],
        "load_average": os.getloadavg()}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
