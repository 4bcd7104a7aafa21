#!/usr/bin/env python3
"""Start-up of the desktop program on a 100,000-message store, read through WebDriver.

For each run: a fresh data folder with the generated store, Xvfb, WebKitWebDriver starting
build/quordesk with QD_AUTOMATION=1; then, from the page, the first contentful paint and the
page's marks. Reports medians of: process start -> first paint of the shell, process start
-> app mounted, and the try on which the initial load succeeded.

    dbus-run-session -- bench/shell_startup.py [--runs 5] [--messages 100000] [--build build]

Each run is preceded by one of build/bare_webkit (a bare WebKitGTK window with a small page,
same display and environment), whose first paint is read against its own start the same way
(--no-bare leaves it out). With --newsletter the store also holds the reading benchmark's
messages, and the memory is read again with its 200 KB newsletter open; --by-mapping breaks
each process's private dirty memory down by kind of mapping (`smaps`). Every run starts on a
copy of a store the program has never opened, as a first start after an install: the weekly
integrity check and the first count of the correspondents run then. --warm has the program
count them once on the store first (`contacts`), as every later start finds it. Beside the wall
times, each run gives the CPU time the program's process, its web process and the whole tree
(and the bare window's) had spent by each mark: on a shared machine the wall time is mostly
waiting for a core.
"""
import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def wd(method, url, body=None, timeout=90):
    data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read())["value"]
    except urllib.error.HTTPError as e:
        raise RuntimeError(f"{method} {url}: {e.code} {e.read().decode(errors='replace')}") from None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


BODY_PARA = ("<p>Thanks for the order. The invoice is attached and the parcel leaves on "
             "Thursday; tell me if the delivery address has changed since last time.</p>")


def make_store(build, data, messages, unread=None, body_bytes=0):
    """Creates the store with the program's own setup, then fills it: `messages` over six
    accounts, a fifth of them sent. By default every seventh is unread; with `unread`, the
    newest that many inbox messages are, and they carry HTML bodies of `body_bytes`."""
    env = dict(os.environ, APPDATA=data)
    subprocess.run([os.path.join(build, "qd-invoke")], input=b'{"id":1,"cmd":"app_version"}\n',
                   env=env, check=True, stdout=subprocess.DEVNULL)
    db = sqlite3.connect(os.path.join(data, "com.quordesk.app", "durideda.db"))
    accounts = 6
    db.executemany("INSERT INTO accounts(id, name, email, imap_host, smtp_host) VALUES (?,?,?,?,?)",
                   [(i, f"Account {i}", f"user{i}@example.com", "127.0.0.1", "127.0.0.1")
                    for i in range(1, accounts + 1)])
    now = int(time.time())

    def seen(i, folder):
        if unread is None:
            return 1 if i % 7 else 0
        return 0 if folder == "INBOX" and i - (i + 4) // 5 < unread else 1  # inbox rank

    def row(i):
        folder = "INBOX" if i % 5 else "SENT"
        first = seen(i, folder) == 0 and body_bytes > 0
        html = (BODY_PARA * (body_bytes // len(BODY_PARA) + 1))[:body_bytes] if first else None
        return (i % accounts + 1, folder, i + 1, f"<m{i}@example.com>",
                f"Subject number {i} about order {i % 997}", f"Sender {i % 311}",
                f"sender{i % 311}@example.org", "me@example.com", now - i * 60,
                f"Body text of message {i}.", html, f"Snippet {i}", seen(i, folder))

    db.executemany("INSERT INTO messages(account_id, folder, uid, message_id, subject, from_name,"
                   " from_addr, to_addrs, date_ts, body_text, body_html, snippet, seen)"
                   " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", (row(i) for i in range(messages)))
    db.commit()
    db.close()


def process_start_epoch(pid):
    """The start time of a process as Unix seconds. /proc gives it in clock ticks since boot,
    on CLOCK_BOOTTIME; that clock read beside the wall clock places it. (/proc/stat's btime is
    whole seconds, truncated: added to it, the start came out up to a second early.)"""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    since_boot = int(fields[19]) / os.sysconf("SC_CLK_TCK")
    boot_now = time.clock_gettime(time.CLOCK_BOOTTIME)
    wall_now = time.time()
    return wall_now - (boot_now - since_boot)


def children(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def tree_cpu_ms(pid):
    """CPU time (user + system) of a process and every process below it, in ms: the whole
    tree's, and apart the top process's ("main") and WebKit's web process's ("web")."""
    out, todo = {"tree": 0.0, "main": 0.0, "web": 0.0}, [pid]
    tick = 1000 / os.sysconf("SC_CLK_TCK")
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/stat") as f:
                head, rest = f.read().rsplit(")", 1)
            todo += children(p)
        except OSError:
            continue
        fields = rest.split()
        ms = (int(fields[11]) + int(fields[12])) * tick
        out["tree"] += ms
        if p == pid:
            out["main"] += ms
        elif "WebProces" in head:
            out["web"] += ms
    return out


class CpuSampler:
    """Reads the CPU time of a process tree every few milliseconds from its start, so the CPU
    it had spent when the page reached a mark can be told: on a shared machine the wall time
    to a mark is mostly waiting for a core, its CPU time much less so. `root` answers the
    tree's top process, or None while it has not started."""

    def __init__(self, root):
        self.samples, self._stop = [], threading.Event()
        self._thread = threading.Thread(target=self._run, args=(root,), daemon=True)
        self._thread.start()

    def _run(self, root):
        pid = None
        while not self._stop.is_set():
            pid = pid or root()
            if pid:
                self.samples.append((time.time(), tree_cpu_ms(pid)))
            time.sleep(0.005)

    def stop(self):
        self._stop.set()
        self._thread.join(5)

    def at(self, wall_s):
        """The tree's CPU times in ms (tree_cpu_ms) at the first sample at or after `wall_s`."""
        if wall_s is None:
            return None
        for t, cpu in self.samples:
            if t >= wall_s:
                return {k: round(v) for k, v in cpu.items()}
        return None


def program_env(xdisplay, tmp, data):
    """The environment of the program under Xvfb with automation on, in its own folders."""
    return dict(os.environ, DISPLAY=xdisplay, APPDATA=data, QD_AUTOMATION="1",
                XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                XDG_CACHE_HOME=os.path.join(tmp, "cache"), GDK_BACKEND="x11",
                NO_AT_BRIDGE="1", WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1",
                LIBGL_ALWAYS_SOFTWARE="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")


def start_xvfb():
    """Xvfb on a display it picks; answers (process, ":N")."""
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp"], stdout=subprocess.PIPE)
    return xvfb, ":" + xvfb.stdout.readline().decode().strip()


class Program:
    """WebKitWebDriver on a free port with a session running build/quordesk."""

    def __init__(self, build, env):
        port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", "--host=127.0.0.1", f"--port={port}"],
                                       env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{port}"
        self.sid = None
        self.cpu = CpuSampler(self.pid)
        try:
            for _ in range(150):
                try:
                    wd("GET", self.base + "/status")
                    break
                except OSError:
                    time.sleep(0.1)
            exe = os.path.abspath(os.path.join(build, "quordesk"))
            self.sid = wd("POST", self.base + "/session", {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": exe, "args": []}}}})["sessionId"]
        except BaseException:
            self.close()
            raise
        self.url = f"{self.base}/session/{self.sid}"

    def pid(self):
        try:
            program = children(self.driver.pid)
        except OSError:
            return None
        return program[0] if program else None

    def script(self, body, *args, asynchronous=False, timeout=90):
        kind = "async" if asynchronous else "sync"
        return wd("POST", f"{self.url}/execute/{kind}", {"script": body, "args": list(args)},
                  timeout=timeout)

    def close(self):
        self.cpu.stop()
        program = self.pid() if self.sid else None
        if self.sid:
            try:
                wd("DELETE", self.url)
            except (RuntimeError, OSError):
                pass  # the driver may report the window gone while it closes
        self.driver.terminate()
        self.driver.wait(10)
        if program:
            end_process(program)


def end_process(pid, grace=10):
    """Waits for a program the driver started to exit, then ends it: the driver does not always
    take it down, and one left running held up the next run in the same session."""
    for sig in (None, signal.SIGTERM, signal.SIGKILL):
        if sig:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, sig)
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return
            except OSError:
                return
            time.sleep(0.1)


@contextlib.contextmanager
def program(build, xdisplay, template):
    """The desktop program on a copy of `template`, driven through WebKitWebDriver. Yields
    (run, started): run(script, args) executes an asynchronous script in the page and returns its
    answer; started is the program's start as Unix seconds."""
    tmp = tempfile.mkdtemp(prefix="qd-bench-")
    try:
        data = os.path.join(tmp, "appdata")
        shutil.copytree(template, data)
        session = Program(build, program_env(xdisplay, tmp, data))
        try:
            wd("POST", f"{session.url}/timeouts", {"script": 900_000})
            pid = session.pid()
            started = process_start_epoch(pid) if pid else None

            def run(script, args=(), timeout=900):
                return session.script(script, *args, asynchronous=True, timeout=timeout)
            run.pid = pid
            run.data = data
            run.cpu = session.cpu
            yield run, started
        finally:
            session.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


@contextlib.contextmanager
def xvfb():
    """A private X server; yields its display name."""
    server, display = start_xvfb()
    try:
        yield display
    finally:
        server.terminate()
        server.wait(10)


# Waits for the page's mark `name` (or 60 s of page time), then answers the paint timing and
# every mark of the page, in milliseconds of page time.
MARKS_SCRIPT = """
  const done = arguments[arguments.length - 1];
  const poll = () => {
    const want = performance.getEntriesByName(%s)[0];
    const gaveUp = document.readyState === 'complete' && performance.now() > 60000;
    if (!want && !gaveUp) return setTimeout(poll, 50);
    const paint = performance.getEntriesByName('first-contentful-paint')[0]
      || performance.getEntriesByName('first-paint')[0];
    const marks = {};
    for (const m of performance.getEntriesByType('mark'))
      marks[m.name] = {at: m.startTime, detail: m.detail};
    done({origin: performance.timeOrigin, paint: paint ? paint.startTime : null, marks});
  };
  poll();"""


def page_marks(run, started, wait_for):
    """The page's paint and marks as milliseconds since the program's process started; the
    mark "navigation" is the page's own start (the native start and WebKit's processes lie
    before it)."""
    r = run(MARKS_SCRIPT % json.dumps(wait_for))

    def since_start(ms):
        if ms is None or started is None:
            return None
        return (r["origin"] + ms) - started * 1000
    marks = {k: dict(v, since_start=since_start(v["at"])) for k, v in r["marks"].items()}
    marks["navigation"] = {"at": 0, "detail": None, "since_start": since_start(0)}
    return since_start(r["paint"]), marks


def median(values):
    vals = [v for v in values if v is not None]
    return round(statistics.median(vals), 1) if vals else None


def median_cpu(values):
    """Medians of CPU readings (tree_cpu_ms dictionaries), key by key."""
    vals = [v for v in values if v]
    return {k: median(v[k] for v in vals) for k in vals[0]} if vals else None


# Seconds a window is left to settle after its page has loaded before its memory is read.
SETTLE_S = 2.0


def process_tree_memory(pid):
    """Private memory (clean + dirty) and PSS of a process and every process below it (WebKit's
    web and network processes), in MB, from /proc/PID/smaps_rollup. The private dirty part is
    apart: a library's clean pages count as private while no other process on the machine maps
    them, so the clean part moves with whatever else runs beside the benchmark."""
    todo, private_kb, dirty_kb, pss_kb, per = [pid], 0, 0, 0, {}
    while todo:
        p = todo.pop()
        todo += children(p)
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                fields = {ln.split(":")[0]: int(ln.split()[1]) for ln in f if ln.strip().endswith("kB")}
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        mine = fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
        private_kb += mine
        dirty_kb += fields.get("Private_Dirty", 0)
        pss_kb += fields.get("Pss", 0)
        per[name] = round(per.get(name, 0) + mine / 1024, 1)
    return {"private_mb": round(private_kb / 1024, 1), "pss_mb": round(pss_kb / 1024, 1),
            "private_dirty_mb": round(dirty_kb / 1024, 1),
            "per_process_private_mb": per}


def mapping_kind(name, perms, size_kb):
    """What a mapping most likely is, for the per-mapping breakdown. Anonymous memory cannot be
    told apart by owner from `smaps` (the script engine's heap and WebKit's allocator both map
    it in pieces); it is split by size and by the executable bit (the script engine's code)."""
    if name.startswith("/memfd:") or name.startswith("/dev/shm"):
        return "shared buffers (memfd, shm)"
    if name.startswith("/"):
        return "file " + os.path.basename(name).split(".so")[0]
    if name in ("[heap]", "[stack]"):
        return name
    if name.startswith("["):
        return "other " + name
    if "x" in perms:
        return "anon executable (script code)"
    if size_kb >= 1024:
        return "anon, mappings of 1 MB and more"
    return "anon, smaller mappings"


def memory_by_mapping(pid):
    """Private dirty memory of one process by kind of mapping, in MB, largest first."""
    kinds, cur = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$", line)
            if head:
                size_kb = (int(head.group(2), 16) - int(head.group(1), 16)) // 1024
                cur = mapping_kind(head.group(4).strip(), head.group(3), size_kb)
            elif line.startswith("Private_Dirty:") and cur is not None:
                kinds[cur] = kinds.get(cur, 0) + int(line.split()[1])
    return {k: round(v / 1024, 1) for k, v in sorted(kinds.items(), key=lambda kv: -kv[1])
            if v >= 512}


def tree_by_mapping(pid):
    """memory_by_mapping for a process and each process below it, keyed by command name."""
    out, todo = {}, [pid]
    while todo:
        p = todo.pop()
        todo += children(p)
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            out[f"{name} {p}"] = memory_by_mapping(p)
        except OSError:
            continue
    return out


# The web fonts the page holds: each face of document.fonts that is not left unloaded, and the
# font files fetched by the first paint and since, from the resource timing.
FONTS_SCRIPT = """
  const done = arguments[arguments.length - 1];
  const paint = (performance.getEntriesByName('first-contentful-paint')[0]
    || performance.getEntriesByName('first-paint')[0] || {startTime: Infinity}).startTime;
  const files = performance.getEntriesByType('resource')
    .filter((e) => /\\.(woff2?|ttf|otf)(\\?|$)/.test(e.name))
    .map((e) => ({file: e.name.split('/').pop(), at: Math.round(e.startTime),
                  by_first_paint: e.startTime <= paint}));
  const faces = [...document.fonts].filter((f) => f.status !== 'unloaded')
    .map((f) => ({family: f.family, weight: f.weight, status: f.status,
                  range: f.unicodeRange.slice(0, 40)}));
  document.fonts.ready.then(() => done({files, faces}));"""

# Opens the newsletter from the mail list and waits for its body frame to be drawn.
OPEN_NEWSLETTER = """
  const done = arguments[arguments.length - 1];
  const [id, marker] = arguments;
  const until = (cond) => new Promise((resolve) => {
    const check = () => (cond() ? resolve() : requestAnimationFrame(check));
    check();
  });
  const frameHas = () => {
    const f = document.querySelector('[data-testid=message-body] iframe');
    const d = f && f.contentDocument;
    return !!(d && d.readyState === 'complete' && d.body && d.body.textContent.endsWith(marker));
  };
  (async () => {
    await until(() => !!document.querySelector('[data-view=mail]'));
    document.querySelector('[data-view=mail]').click();
    await until(() => !!document.querySelector(`[data-row="${id}"]`));
    document.querySelector(`[data-row="${id}"]`).click();
    await until(frameHas);
    done(true);
  })().catch((e) => done({error: String(e)}));"""


def one_run(args, xdisplay, template):
    with program(args.build, xdisplay, template) as (run, started):
        paint, marks = page_marks(run, started, "qd:initial-load-ok")
        if "qd:first-rows" not in marks:
            _, marks = page_marks(run, started, "qd:first-rows")
        fonts = run(FONTS_SCRIPT)
        time.sleep(SETTLE_S)
        memory = process_tree_memory(run.pid) if run.pid else None
        newsletter = None
        if args.newsletter:
            from reading_view import BODIES
            ident, _, marker = BODIES[1]
            opened = run(OPEN_NEWSLETTER, [ident, marker])
            assert opened is True, opened
            time.sleep(SETTLE_S)
            newsletter = process_tree_memory(run.pid) if run.pid else None
        by_mapping = tree_by_mapping(run.pid) if args.by_mapping and run.pid else None
        ok = marks.get("qd:initial-load-ok")
        mounted = marks.get("qd:app-mounted")
        rows = marks.get("qd:first-rows")

        def cpu_at(ms):
            return run.cpu.at(started + ms / 1000) if ms is not None and started else None
        cpu = {"cpu_paint_ms": cpu_at(paint),
               "cpu_navigation_ms": cpu_at(marks["navigation"]["since_start"]),
               "cpu_mounted_ms": cpu_at(mounted["since_start"] if mounted else None),
               "cpu_first_rows_ms": cpu_at(rows["since_start"] if rows else None)}
    return {**cpu, "paint_ms": paint, "navigation_ms": marks["navigation"]["since_start"],
            "mounted_ms": mounted["since_start"] if mounted else None,
            "first_rows_ms": rows["since_start"] if rows else None,
            "try": ok["detail"] if ok else None,
            "private_mb": memory["private_mb"] if memory else None,
            "pss_mb": memory["pss_mb"] if memory else None,
            "per_process_private_mb": memory["per_process_private_mb"] if memory else None,
            "fonts": fonts,
            "newsletter_private_mb": newsletter["private_mb"] if newsletter else None,
            "newsletter_pss_mb": newsletter["pss_mb"] if newsletter else None,
            "newsletter_private_dirty_mb": newsletter["private_dirty_mb"] if newsletter else None,
            "newsletter_per_process_private_mb":
                newsletter["per_process_private_mb"] if newsletter else None,
            "private_dirty_mb_by_mapping": by_mapping}


def bare_run(args, xdisplay):
    """build/bare_webkit (a GTK window with a web view and a small page) under the same display
    and environment: its first contentful paint since its process started."""
    tmp = tempfile.mkdtemp(prefix="qd-bench-bare-")
    try:
        env = program_env(xdisplay, tmp, os.path.join(tmp, "appdata"))
        proc = subprocess.Popen([os.path.join(args.build, "bare_webkit")], env=env,
                                stdout=subprocess.PIPE)
        cpu = CpuSampler(lambda: proc.pid)
        started = process_start_epoch(proc.pid)
        try:
            line = proc.stdout.readline()
            time.sleep(0.1)
            cpu.stop()
            time.sleep(SETTLE_S)
            memory = process_tree_memory(proc.pid)
            by_mapping = tree_by_mapping(proc.pid) if args.by_mapping else None
        finally:
            proc.terminate()
            proc.wait(30)
        r = json.loads(line) if line.strip() else None
        paint_ms = (r["origin"] + r["paint"]) - started * 1000 if r else None
        return {"bare_paint_ms": paint_ms,
                "bare_navigation_ms": r["origin"] - started * 1000 if r else None,
                "bare_cpu_paint_ms": cpu.at(started + paint_ms / 1000) if r else None,
                "bare_private_mb": memory["private_mb"], "bare_pss_mb": memory["pss_mb"],
                "bare_private_dirty_mb": memory["private_dirty_mb"],
                "bare_per_process_private_mb": memory["per_process_private_mb"],
                "bare_private_dirty_mb_by_mapping": by_mapping}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--messages", type=int, default=100_000)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--no-bare", dest="bare", action="store_false",
                    help="leave out the bare WebKitGTK window's runs")
    ap.add_argument("--newsletter", action="store_true",
                    help="also read the memory with the reading benchmark's 200 KB newsletter open")
    ap.add_argument("--by-mapping", action="store_true",
                    help="also give each process's private dirty memory by kind of mapping, read"
                         " last (with the newsletter open, if asked)")
    ap.add_argument("--warm", action="store_true",
                    help="count the correspondents on the store once before the runs")
    args = ap.parse_args()
    template = tempfile.mkdtemp(prefix="qd-bench-store-")
    try:
        make_store(args.build, template, args.messages)
        if args.newsletter:
            from reading_view import add_bench_messages
            add_bench_messages(template)
        if args.warm:
            subprocess.run([os.path.join(args.build, "qd-invoke")],
                           input=b'{"id":1,"cmd":"contacts","args":{"query":"","limit":500}}\n',
                           env=dict(os.environ, APPDATA=template), check=True,
                           stdout=subprocess.DEVNULL)
        with xvfb() as xdisplay:
            # Interleaved with the bare window, so both meet the same load.
            runs = []
            for _ in range(args.runs):
                bare = bare_run(args, xdisplay) if args.bare else {}
                runs.append(dict(one_run(args, xdisplay, template), **bare))
    finally:
        shutil.rmtree(template, ignore_errors=True)
    for r in runs:
        print(json.dumps(r))
    print(json.dumps({"messages": args.messages, "runs": len(runs),
                      "median_start_to_first_paint_ms": median(r["paint_ms"] for r in runs),
                      "median_start_to_page_navigation_ms":
                          median(r["navigation_ms"] for r in runs),
                      "median_start_to_app_mounted_ms": median(r["mounted_ms"] for r in runs),
                      "median_start_to_first_rows_ms": median(r["first_rows_ms"] for r in runs),
                      "median_cpu_to_first_paint_ms": median_cpu(r["cpu_paint_ms"] for r in runs),
                      "median_cpu_to_page_navigation_ms":
                          median_cpu(r["cpu_navigation_ms"] for r in runs),
                      "median_cpu_to_app_mounted_ms":
                          median_cpu(r["cpu_mounted_ms"] for r in runs),
                      "median_cpu_to_first_rows_ms":
                          median_cpu(r["cpu_first_rows_ms"] for r in runs),
                      "median_bare_cpu_to_first_paint_ms":
                          median_cpu(r.get("bare_cpu_paint_ms") for r in runs),
                      "median_bare_start_to_first_paint_ms":
                          median(r.get("bare_paint_ms") for r in runs),
                      "median_bare_start_to_page_navigation_ms":
                          median(r.get("bare_navigation_ms") for r in runs),
                      "median_initial_load_try": median(r["try"] for r in runs),
                      "median_private_mb": median(r["private_mb"] for r in runs),
                      "median_pss_mb": median(r["pss_mb"] for r in runs),
                      "median_bare_private_mb": median(r.get("bare_private_mb") for r in runs),
                      "median_bare_pss_mb": median(r.get("bare_pss_mb") for r in runs),
                      "median_newsletter_private_mb":
                          median(r["newsletter_private_mb"] for r in runs),
                      "median_newsletter_pss_mb": median(r["newsletter_pss_mb"] for r in runs),
                      "median_newsletter_private_dirty_mb":
                          median(r["newsletter_private_dirty_mb"] for r in runs),
                      "median_bare_private_dirty_mb":
                          median(r.get("bare_private_dirty_mb") for r in runs),
                      "load_average": os.getloadavg()}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
