#!/usr/bin/env python3
"""The initial load's commands on the start-up bench's 100,000-message store, one at a time.

Each command is sent to one qd-invoke process and timed from its line written to its answer
read (decode, store work, encoding, the pipe), after one untimed warm-up; medians and worst
of `--rounds` rounds, in milliseconds. The store is the one bench/shell_startup.py draws.
`--compare OTHER/qd-invoke` runs a second program (another build) on the same store, each
command sent to one and then the other, so both see the same load.

    bench/initial_commands.py [--rounds 9] [--messages 100000] [--build build]
        [--todo-body-bytes 4096] [--compare /path/to/other/qd-invoke]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from shell_startup import make_store  # noqa: E402

# What the first screen asks for, in the page's words.
COMMANDS = [
    ("get_setting", {"key": "full_name"}),
    ("list_accounts", {}),
    ("list_messages", {"accountId": None, "folder": "INBOX", "limit": 200, "withBodies": False}),
    ("list_messages", {"accountId": None, "folder": "INBOX", "limit": 200}),  # with bodies
    ("list_todos", {"limit": 200, "withBodies": False}),  # the first page
    ("list_todos", {"limit": 2000, "withBodies": False}),  # the rest, once it is drawn
    ("list_todos", {"limit": 2000}),  # with bodies, as other callers ask
    ("list_auto_drafts", {}),
    ("count_inbox_unread", {}),
    ("account_stats", {}),
    ("list_signatures", {}),
    ("list_outbox", {}),
    ("list_drafts", {}),
    ("list_todo_hidden", {}),
    ("spam_local_count", {}),
    ("embedding_progress", {}),
    ("contacts", {"query": "", "limit": 500}),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--messages", type=int, default=100_000)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--only", help="comma-separated command names")
    ap.add_argument("--compare", help="a second qd-invoke to time on the same store")
    ap.add_argument("--todo-body-bytes", type=int, default=0,
                    help="the newest 2,000 inbox messages unread, with HTML bodies of this size")
    args = ap.parse_args()
    wanted = [c for c in COMMANDS if not args.only or c[0] in args.only.split(",")]
    data = tempfile.mkdtemp(prefix="qd-bench-cmds-")
    programs = []
    try:
        if args.todo_body_bytes:
            make_store(args.build, data, args.messages, unread=2000,
                       body_bytes=args.todo_body_bytes)
        else:
            make_store(args.build, data, args.messages)
        programs = [os.path.join(args.build, "qd-invoke")] + ([args.compare] if args.compare else [])
        procs = [subprocess.Popen([p], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  env=dict(os.environ, APPDATA=data)) for p in programs]
        next_id = 0

        def call(proc, cmd, cmd_args):
            nonlocal next_id
            next_id += 1
            line = json.dumps({"id": next_id, "cmd": cmd, "args": cmd_args}) + "\n"
            start = time.perf_counter()
            proc.stdin.write(line.encode())
            proc.stdin.flush()
            while True:
                answer = json.loads(proc.stdout.readline())
                if answer.get("id") == next_id:
                    break
            took = (time.perf_counter() - start) * 1000
            if "err" in answer:
                print(f"{cmd}: {answer['err']}", file=sys.stderr)
            return took

        def label(name, a):
            if name == "list_todos":
                name += f" ({a.get('limit')})"
            return name + (" (with bodies)" if name.startswith(("list_todos", "list_messages")) and
                           a.get("withBodies", True) else "")

        times = {(i, label(name, a)): [] for i in range(len(procs)) for name, a in wanted}
        for proc in procs:
            for name, a in wanted:
                call(proc, name, a)
        for _ in range(args.rounds):
            for name, a in wanted:
                for i, proc in enumerate(procs):
                    times[(i, label(name, a))].append(call(proc, name, a))
        for proc in procs:
            proc.stdin.close()
            proc.wait(60)
    finally:
        shutil.rmtree(data, ignore_errors=True)
    for (i, name), t in times.items():
        print(json.dumps({"program": programs[i], "command": name,
                          "median_ms": round(statistics.median(t), 2),
                          "worst_ms": round(max(t), 2)}))
    print(json.dumps({"messages": args.messages, "rounds": args.rounds,
                      "load_average": os.getloadavg()}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
