#!/usr/bin/env python3
"""Typing and autosaving in the compose window of the real program, read through WebDriver.

1. Typing in a reply that quotes a 500 KB message: for each key, the page's work from its
   keydown to the end of everything the key set off (the editor's write-back, the window's
   derived state, the draft timer's restart) plus the style and layout of the next frame.
   Median, 95th percentile and worst over all keys of all runs.
2. Autosaving a draft with a 10 MB attachment: from the typed change until the draft is in the
   store, the longest main-thread task of the page (the longest gap of a 0 ms timer loop) and
   the longest answer time of a cheap command (the back end's main thread runs the save, so
   this is how long the window stalls there).

The machine is shared: the load average is printed with the figures.

    dbus-run-session -- bench/compose_bench.py [--runs 3] [--keys 120] [--build build]
"""
import argparse
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_startup as shell  # noqa: E402  (the program under Xvfb through WebDriver)

SUBJECT = "Quarterly catalogue"
EDITOR = "[role=dialog] [contenteditable=true]"


def make_store(build, data, quote_bytes):
    """The program's own store with one account and one message whose HTML is quote_bytes."""
    env = dict(os.environ, APPDATA=data)
    subprocess.run([os.path.join(build, "qd-invoke")], input=b'{"id":1,"cmd":"app_version"}\n',
                   env=env, check=True, stdout=subprocess.DEVNULL)
    parts, size, i = [], 0, 0
    while size < quote_bytes:
        p = (f"<p>Item {i}: pallet rack, galvanised, 1200 x 800 mm, <b>EUR {100 + i % 900}</b>"
             f" per unit, delivery in {i % 14 + 1} days.</p>")
        parts.append(p)
        size += len(p)
        i += 1
    db = sqlite3.connect(os.path.join(data, "com.quordesk.app", "durideda.db"))
    # Port 9 (discard) on loopback: the start-up sync fails at once and changes nothing.
    db.execute("INSERT INTO accounts(id, name, email, imap_host, imap_port, smtp_host, smtp_port)"
               " VALUES (1, 'Desk', 'desk@example.com', '127.0.0.1', 9, '127.0.0.1', 9)")
    db.execute("INSERT INTO messages(account_id, folder, uid, message_id, subject, from_name,"
               " from_addr, to_addrs, date_ts, body_html, snippet, seen)"
               " VALUES (1, 'INBOX', 1, '<catalogue@example.com>', ?, 'Ann Buyer',"
               " 'ann@example.com', 'desk@example.com', ?, ?, 'Our catalogue', 0)",
               (SUBJECT, int(time.time()) - 3600, "".join(parts)))
    db.commit()
    db.close()


def wait_js(program, condition, bound_s=60):
    """Polls a page expression until it is truthy; answers its value."""
    until = time.time() + bound_s
    while time.time() < until:
        v = program.script(f"return ({condition});")
        if v:
            return v
        time.sleep(0.1)
    raise RuntimeError(f"timed out waiting for: {condition}")


def element(program, css):
    return program_find(program, css)[shell.ELEMENT]


def program_find(program, css):
    return shell.wd("POST", f"{program.url}/element", {"using": "css selector", "value": css})


def send_keys(program, css, text):
    shell.wd("POST", f"{program.url}/element/{element(program, css)}/value", {"text": text})


def click_text(program, css, text):
    wait_js(program, f"[...document.querySelectorAll({json.dumps(css)})]"
                     f".some(e => e.textContent.includes({json.dumps(text)}))")
    program.script("[...document.querySelectorAll(arguments[0])]"
                   ".find(e => e.textContent.includes(arguments[1])).click();", css, text)


CARET_AT_START = """
  const a = document.querySelector(arguments[0]); a.focus();
  const r = document.createRange(); r.setStart(a, 0); r.collapse(true);
  const s = getSelection(); s.removeAllRanges(); s.addRange(r);"""

# Per key: keydown (captured first, on the window) to the end of the task queue it fed, with
# the style and layout the frame needs forced at the end.
KEY_PROBE = """
  const area = document.querySelector(arguments[0]);
  window.__keys = [];
  let t0 = null;
  window.addEventListener('keydown', () => { t0 = performance.now(); }, true);
  area.addEventListener('input', () => {
    const start = t0; if (start === null) return; t0 = null;
    const ch = new MessageChannel();
    ch.port1.onmessage = () => { void area.offsetHeight; __keys.push(performance.now() - start); };
    ch.port2.postMessage(0);
  });"""

# A 0 ms timer loop (its gaps bound the page's tasks) and a cheap command every 20 ms (its
# answer times bound the back end's main-thread stalls).
STALL_PROBE = """
  window.__probe = {on: true, gaps: [], pings: []};
  let last = performance.now();
  const tick = () => {
    const now = performance.now(); __probe.gaps.push(now - last); last = now;
    if (__probe.on) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  (async () => {
    while (__probe.on) {
      const t = performance.now();
      await window.__QUORDESK__.invoke('get_setting', {key: 'list_density'});
      __probe.pings.push(performance.now() - t);
      await new Promise(r => setTimeout(r, 20));
    }
  })();"""


ATTACH = """
  const bytes = new Uint8Array(arguments[0]);
  for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  const dt = new DataTransfer();
  dt.items.add(new File([bytes], 'price-list.pdf', {type: 'application/pdf'}));
  document.querySelector('[role=dialog]').dispatchEvent(
    new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));"""


def open_program(args, xdisplay, template, tmp):
    data = os.path.join(tmp, "appdata")
    shutil.copytree(template, data)
    return shell.Program(args.build, shell.program_env(xdisplay, tmp, data)), data


def typing_run(args, xdisplay, template):
    tmp = tempfile.mkdtemp(prefix="qd-bench-")
    try:
        program, _ = open_program(args, xdisplay, template, tmp)
        try:
            wait_js(program, "document.querySelector('[data-view=mail]')")
            program.script("document.querySelector('[data-view=mail]').click();")
            click_text(program, "[data-row]", SUBJECT)
            # The body is in the cache once the pane shows it; the reply quotes it.
            wait_js(program, "document.querySelector('[data-testid=message-body] iframe')")
            click_text(program, "[data-testid=reading-pane] button", "Reply")
            wait_js(program, f"(document.querySelector({json.dumps(EDITOR)})?.innerHTML.length"
                             f" ?? 0) > {args.quote_kb * 1000}")
            program.script(CARET_AT_START, EDITOR)
            program.script(KEY_PROBE, EDITOR)
            words = "Thanks for the catalogue we will order forty racks next week "
            text = (words * (args.keys // len(words) + 1))[:args.keys]
            for i in range(0, len(text), 20):
                send_keys(program, EDITOR, text[i:i + 20])
            time.sleep(0.5)
            keys = program.script("return __keys;")
            typed = program.script(f"return document.querySelector({json.dumps(EDITOR)})"
                                   ".textContent.startsWith(arguments[0]);", text[:30])
            if not typed:
                raise RuntimeError("the typed text is not at the start of the reply")
            return keys
        finally:
            program.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def draft_row(data):
    db = sqlite3.connect(f"file:{os.path.join(data, 'com.quordesk.app', 'durideda.db')}?mode=ro",
                         uri=True)
    try:
        # The files' size: those the row names and any still held in its text.
        return db.execute("SELECT id, body, length(attachments_json) + coalesce((SELECT"
                          " sum(length(u.data_b64)) FROM json_each(d.file_ids) j JOIN"
                          " draft_uploads u ON u.id = j.value), 0) FROM drafts d"
                          " ORDER BY id DESC LIMIT 1").fetchone()
    except sqlite3.OperationalError:
        return None  # busy while the program writes
    finally:
        db.close()


def wait_draft(data, pred, bound_s=60):
    until = time.time() + bound_s
    while time.time() < until:
        row = draft_row(data)
        if row and pred(row):
            return row
        time.sleep(0.05)
    raise RuntimeError("the draft was not stored")


def autosave_run(args, xdisplay, template):
    tmp = tempfile.mkdtemp(prefix="qd-bench-")
    try:
        program, data = open_program(args, xdisplay, template, tmp)
        try:
            wait_js(program, "document.querySelector('button.compose')")
            program.script("document.querySelector('button.compose').click();")
            wait_js(program, f"document.querySelector({json.dumps(EDITOR)})")
            send_keys(program, "[role=dialog] [data-field=to] input", "bob@example.com\ue007")
            send_keys(program, "[role=dialog] input[aria-label=Subject]", "Price list")
            # The file chooser cannot be driven here: the file is dropped onto the window.
            program.script(ATTACH, args.attach_mb * 1024 * 1024)
            wait_js(program, "document.querySelector(\"[role=dialog] "
                             "button[aria-label='Remove price-list.pdf']\")")
            # The first save of the draft with its attachment, then a typed change re-saves it.
            first = wait_draft(data, lambda r: r[2] > args.attach_mb * 1024 * 1024)
            program.script(CARET_AT_START, EDITOR)
            program.script(STALL_PROBE)
            time.sleep(0.3)
            send_keys(program, EDITOR, "Here is the list.")
            wait_draft(data, lambda r: r[0] == first[0] and "Here is the list." in r[1])
            time.sleep(0.2)
            return program.script("__probe.on = false; return __probe;")
        finally:
            program.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--keys", type=int, default=120)
    ap.add_argument("--quote-kb", type=int, default=500)
    ap.add_argument("--attach-mb", type=int, default=10)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = ap.parse_args()
    xvfb, xdisplay = shell.start_xvfb()
    template = tempfile.mkdtemp(prefix="qd-bench-store-")
    load_before = os.getloadavg()
    try:
        make_store(args.build, template, args.quote_kb * 1000)
        keys, gaps, pings = [], [], []
        for _ in range(args.runs):
            keys += typing_run(args, xdisplay, template)
            probe = autosave_run(args, xdisplay, template)
            gaps.append(max(probe["gaps"]))
            pings.append(max(probe["pings"]))
    finally:
        xvfb.terminate()
        shutil.rmtree(template, ignore_errors=True)
    print(json.dumps({
        "quote_kb": args.quote_kb, "keys": len(keys),
        "keystroke_median_ms": round(statistics.median(keys), 1),
        "keystroke_p95_ms": round(pct(keys, 95), 1),
        "keystroke_max_ms": round(max(keys), 1),
        "attach_mb": args.attach_mb, "autosave_runs": len(gaps),
        "autosave_longest_page_task_ms": [round(g, 1) for g in gaps],
        "autosave_longest_backend_stall_ms": [round(p, 1) for p in pings],
        "load_average_before": [round(x, 2) for x in load_before],
        "load_average_after": [round(x, 2) for x in os.getloadavg()],
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
