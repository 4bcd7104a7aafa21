#!/usr/bin/env python3
"""The outreach workspace in the real window, on a generated store of 5,000 leads and 3,000
four-touch sequences, through WebDriver: the longest main-thread task

- from the click on Outreach until its first tab is drawn and the page is quiet;
- for each tab switch (In flight, Replies, Overview, Playbook, back to Leads);
- from a `sequences-updated` event until the lists are redrawn (the worker sends it when it
  finds a lead's reply, which the bench writes into the store while the window runs);
- from the click on Agents until 20 agents' cards are drawn and the page is quiet: the agents
  come from the maker's service, played by tests/support/http_fake.py (its own test CA, reached
  through QD_CONNECT_TO), signed in through a private gnome-keyring.

The main thread is read by a 4 ms timer whose late turns are the tasks that held it; "quiet"
is one second without a change to the page.

    dbus-run-session -- bench/outreach_bench.py [--runs 3] [--build build] [--agents 20]
"""
import argparse
import contextlib
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

from shell_startup import median, program, xvfb

# measure(ready, finish): times the main thread from now until `ready()` holds and the page has
# had no change for a second, then calls finish with the figures.
MONITOR = """
  const b = window.__QUORDESK__;
  const q = (css) => document.querySelector(css);
  const measure = (ready, finish) => {
    let gaps = [], last = 0, running = true;
    const t0 = performance.now();
    let lastChange = t0;
    const observer = new MutationObserver(() => (lastChange = performance.now()));
    observer.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
    const tick = () => {
      const now = performance.now();
      if (last) gaps.push(now - last - 4);
      last = now;
      if (running) setTimeout(tick, 4);
    };
    tick();
    const wait = () => {
      const now = performance.now();
      if ((!ready() || now - lastChange < 1000) && now - t0 < 120000) return setTimeout(wait, 50);
      running = false;
      observer.disconnect();
      finish({longest: Math.max(0, ...gaps), over100: gaps.filter((g) => g > 100).length,
              settled: lastChange - t0, ready: ready()});
    };
    setTimeout(wait, 50);
  };
"""

# Opens the outreach view and answers once its leads are drawn and the page is quiet.
OPEN_SCRIPT = MONITOR + """
  const done = arguments[arguments.length - 1];
  const go = () => {
    const item = q('[data-view=outreach]');
    if (!item) return setTimeout(go, 50);
    measure(() => !!q('[data-testid=outreach] [data-lead]'), done);
    item.click();
  };
  go();
"""

# Switches to the tab arguments[0].
TAB_SCRIPT = MONITOR + """
  const done = arguments[arguments.length - 1];
  const tab = q('[data-testid=outreach] [data-tab=' + arguments[0] + ']');
  measure(() => tab.getAttribute('aria-selected') === 'true', done);
  tab.click();
"""

# Subscribes to sequences-updated; the figures of the first one land in window.__qdBench.
EVENT_SCRIPT = MONITOR + """
  const done = arguments[arguments.length - 1];
  window.__qdBench = null;
  let seen = false;
  b.listen('sequences-updated', () => {
    if (seen) return;
    seen = true;
    measure(() => true, (r) => (window.__qdBench = r));
  }).then(() => done(true));
"""

RESULT_SCRIPT = "arguments[arguments.length - 1](window.__qdBench);"

# Opens the agents view and answers once the cards are drawn and the page is quiet.
AGENTS_SCRIPT = MONITOR + """
  const done = arguments[arguments.length - 1];
  measure(() => !!q('[data-testid=agents] [data-agent]'), done);
  q('[data-view=agents]').click();
"""

# Signs in to the agents service as the screens would.
CONNECT_SCRIPT = """
  const done = arguments[arguments.length - 1];
  window.__QUORDESK__.invoke('quor_connect', arguments[0]).then(() => done(null), (e) => done(String(e)));
"""

AGENTS_HOST = "agents.test"
AGENTS_KEY = "anon-agents-key"
USER = {"email": "me@desk.example", "password": "bench-pass", "id": "u-agents-1"}

ROUTES = ["delis", "bulk", "plp", "general"]


def make_store(build, data, leads, sequences):
    """The program's own empty store, then one account, four routes, `leads` leads and
    `sequences` four-touch sequences: a third started (touch 1 sent), a third drafted, the rest
    replied or finished."""
    import subprocess
    env = dict(os.environ, APPDATA=data)
    subprocess.run([os.path.join(build, "qd-invoke")], input=b'{"id":1,"cmd":"app_version"}\n',
                   env=env, check=True, stdout=subprocess.DEVNULL)
    db = sqlite3.connect(os.path.join(data, "com.quordesk.app", "durideda.db"))
    db.execute("INSERT INTO accounts(id, name, email, imap_host, smtp_host) VALUES "
               "(1, 'Desk', 'desk@example.com', '127.0.0.1', '127.0.0.1')")
    db.executemany("INSERT INTO pathways(key, label, sort) VALUES (?,?,?)",
                   [(k, k.title(), i) for i, k in enumerate(ROUTES)])
    db.executemany("INSERT INTO outreach_templates(pathway_key, step, day_offset, subject, body) "
                   "VALUES (?,?,?,?,?)",
                   [(k, s, d, f"{k} touch {s}", "Dear {{first_name}},\nA short note.\nMaria")
                    for k in ROUTES for s, d in zip(range(1, 5), (1, 4, 8, 13))])
    now = int(time.time())
    db.executemany("INSERT INTO leads(id, email, name, company, pathway, status, country) "
                   "VALUES (?,?,?,?,?,?,?)",
                   [(i, f"lead{i}@company{i}.example", f"Lead {i}", f"Company {i}",
                     ROUTES[i % 4], "in_sequence" if i <= sequences else "new",
                     ("France", "India", "UK", "")[i % 4]) for i in range(1, leads + 1)])
    seq_rows, touch_rows = [], []
    for i in range(1, sequences + 1):
        status = ("active", "draft", "replied" if i % 2 else "done")[i % 3]
        seq_rows.append((i, i, ROUTES[i % 4], status, now - 86400 * 5))
        for step, day in zip(range(1, 5), (1, 4, 8, 13)):
            sent = status != "draft" and (step == 1 or status == "done")
            t_status = "sent" if sent else ("scheduled" if status == "active" else
                                            "pending" if status == "draft" else "stopped")
            touch_rows.append((i, step, day, f"{ROUTES[i % 4]} touch {step}",
                               f"Dear Lead {i},\nA short note.\nMaria", t_status,
                               now + 86400 * day if t_status == "scheduled" else None,
                               now - 86400 * 4 if sent else None))
    db.executemany("INSERT INTO sequences(id, lead_id, pathway, status, created_at) "
                   "VALUES (?,?,?,?,?)", seq_rows)
    db.executemany("INSERT INTO sequence_touches(sequence_id, step, day_offset, subject, body, "
                   "status, send_at, sent_at) VALUES (?,?,?,?,?,?,?,?)", touch_rows)
    db.execute("INSERT INTO settings(key, value) VALUES ('outreach_from', 'desk@example.com')")
    db.commit()
    db.close()


def reply_into_store(build, data, lead):
    """A reply from the lead, as synchronisation would have stored it. Written through
    build/store_sql: once the program has built its indexes, their triggers need its
    tokenizers, which Python's sqlite3 does not have."""
    import subprocess
    statement = {
        "sql": "INSERT INTO messages(account_id, folder, uid, message_id, subject, from_name, "
               "from_addr, to_addrs, date_ts, body_text, snippet, seen) VALUES "
               "(1, 'INBOX', 999999, '<bench-reply@example.com>', 'Re: hello', ?, ?, "
               "'desk@example.com', ?, 'Tell me more.', 'Tell me more.', 0)",
        "params": [f"Lead {lead}", f"lead{lead}@company{lead}.example", int(time.time()) + 600]}
    subprocess.run([os.path.join(build, "store_sql"),
                    os.path.join(data, "com.quordesk.app", "durideda.db")],
                   input=(json.dumps(statement) + "\n").encode(), check=True,
                   stdout=subprocess.DEVNULL)


@contextlib.contextmanager
def agents_service(tmp, agents, leads):
    """The maker's agents service with `agents` agents sharing the store's `leads` leads as
    their buyers; sets the program's QD_CONNECT_TO and SSL_CERT_FILE in os.environ."""
    d = os.path.join(tmp, "fake")
    os.makedirs(d)
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write(f"subjectAltName=IP:127.0.0.1,DNS:{AGENTS_HOST}\nbasicConstraints=CA:FALSE\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    p = lambda name: os.path.join(d, name)  # noqa: E731
    for cmd in (["openssl", "req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.pem"),
                 "-days", "2", "-subj", "/CN=QuorDesk Bench CA"],
                ["openssl", "req", *ec, "-keyout", p("key.pem"), "-out", p("req.csr"),
                 "-subj", "/CN=bench server"],
                ["openssl", "x509", "-req", "-in", p("req.csr"), "-CA", p("ca.pem"), "-CAkey",
                 p("ca.key"), "-CAcreateserial", "-out", p("cert.pem"), "-days", "2",
                 "-extfile", p("ext.cnf")]):
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rows = [{"id": f"a{n}", "archived": False, "status": "active", "name": f"Agent {n}",
             "charter_config": {"icp": {"markets": ["France", "Spain"]},
                                "scope": {"companies_per_week": 20}}}
            for n in range(1, agents + 1)]
    buyers = [{"id": f"b{i}", "agent_id": f"a{i % agents + 1}", "status": "qualified",
               "pipeline_stage": ("contacted", "replied", "meeting", "new")[i % 4],
               "public_contact": {"email": f"lead{i}@company{i}.example"}}
              for i in range(1, leads + 1)]
    with open(p("quor_state.json"), "w") as f:
        json.dump({"hosts": {AGENTS_HOST: {"anon_key": AGENTS_KEY, "users": [USER],
                                           "tables": {"agents": rows, "leads": buyers}}},
                   "app": {"host": "app.test", "auth_host": AGENTS_HOST}}, f)
    with open(p("routes.json"), "w") as f:
        json.dump({"*": {"service": "quor"}}, f)
    here = os.path.dirname(os.path.abspath(__file__))
    server = subprocess.Popen(["python3", os.path.join(here, "..", "tests", "support",
                                                       "http_fake.py"), d],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(300):
            if os.path.exists(p("ports.json")):
                break
            time.sleep(0.1)
        with open(p("ports.json")) as f:
            port = json.load(f)["https"]
        os.environ["QD_CONNECT_TO"] = f"{AGENTS_HOST}:443:127.0.0.1:{port}"
        os.environ["SSL_CERT_FILE"] = p("ca.pem")
        yield
    finally:
        server.terminate()
        server.wait(10)


@contextlib.contextmanager
def keyring(tmp):
    """A private gnome-keyring on this session bus, unlocked, for the sign-in's record."""
    home = os.path.join(tmp, "keyring")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_RUNTIME_DIR=home)
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                               "--components=secrets"], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        daemon.stdin.write(b"bench-keyring")
        daemon.stdin.close()
        for _ in range(100):
            owned = subprocess.run(
                ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                 "org.freedesktop.secrets"], capture_output=True, text=True)
            if "true" in owned.stdout:
                break
            time.sleep(0.1)
        yield
    finally:
        daemon.terminate()
        daemon.wait(10)


def one_run(args, xdisplay, template):
    out = {}
    with program(args.build, xdisplay, template) as (run, _):
        out["open"] = run(OPEN_SCRIPT)
        for tab in ("flight", "replies", "overview", "playbook", "leads", "flight"):
            out[f"tab {tab}" if f"tab {tab}" not in out else f"tab {tab} again"] = run(TAB_SCRIPT, (tab,))
        run(EVENT_SCRIPT)
        reply_into_store(args.build, run.data, 3)  # lead 3's sequence is running
        result = None
        for _ in range(1200):
            result = run(RESULT_SCRIPT)
            if result:
                break
            time.sleep(0.1)
        out["sequences-updated"] = result
        if args.agents:
            why = run(CONNECT_SCRIPT, ({"kind": "agents", "url": "https://" + AGENTS_HOST,
                                        "anonKey": AGENTS_KEY, "email": USER["email"],
                                        "password": USER["password"]},))
            out["agents open"] = {"error": why} if why else run(AGENTS_SCRIPT)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--leads", type=int, default=5_000)
    ap.add_argument("--sequences", type=int, default=3_000)
    ap.add_argument("--agents", type=int, default=20, help="0 leaves the agents screen out")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = ap.parse_args()
    os.environ["QD_WORKER_PERIOD_MS"] = "500"
    template = tempfile.mkdtemp(prefix="qd-bench-store-")
    try:
        make_store(args.build, template, args.leads, args.sequences)
        with contextlib.ExitStack() as stack:
            if args.agents:
                stack.enter_context(keyring(template + "-aux"))
                stack.enter_context(agents_service(template + "-aux", args.agents, args.leads))
            xdisplay = stack.enter_context(xvfb())
            runs = [one_run(args, xdisplay, template) for _ in range(args.runs)]
    finally:
        shutil.rmtree(template, ignore_errors=True)
        shutil.rmtree(template + "-aux", ignore_errors=True)
    for r in runs:
        print(json.dumps(r))
    steps = runs[0].keys()
    print(json.dumps({
        "leads": args.leads, "sequences": args.sequences, "runs": len(runs),
        "agents": args.agents,
        "median_longest_task_ms": {s: median((r[s] or {}).get("longest") for r in runs)
                                   for s in steps},
        "load_average": os.getloadavg()}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
