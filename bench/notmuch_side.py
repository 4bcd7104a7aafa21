#!/usr/bin/python3
"""The dedicated-indexer side of build/search_bench: notmuch 0.37 (Xapian), in-process.

  notmuch_side.py index <maildir-root>            index the maildir (once; reused when present)
  notmuch_side.py fresh <maildir-root> <db-dir>   index the maildir into a new database in db-dir;
                                                  prints "<wall s> <CPU s>" of `notmuch new`
  notmuch_side.py search <maildir-root> <reps>    queries on stdin, one per line; prints
                                                  "<median ms> <max ms> <hits> <median CPU ms>"
                                                  per query
The search is what a mail client's list needs: the newest 100 messages, their ids read.
"""
import os
import statistics
import subprocess
import sys
import time

import notmuch2


def config(root):
    path = os.path.join(root, "notmuch-config")
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write("[database]\npath=%s\n[new]\ntags=\n[search]\nexclude_tags=\n" % root)
    return path


def index(root):
    cfg = config(root)
    env = dict(os.environ, NOTMUCH_CONFIG=cfg)
    t0 = time.monotonic()
    subprocess.run(["notmuch", "new", "--quiet"], env=env, check=True)
    print("%.1f" % (time.monotonic() - t0))


def fresh(root, db_dir):
    """`notmuch new` from nothing, into a database of its own beside the kept one."""
    import resource
    import shutil
    shutil.rmtree(db_dir, ignore_errors=True)
    os.makedirs(db_dir)
    cfg = os.path.join(db_dir, "notmuch-config")
    with open(cfg, "w") as f:
        f.write("[database]\npath=%s\nmail_root=%s\n[new]\ntags=\n[search]\nexclude_tags=\n"
                % (db_dir, root))
    env = dict(os.environ, NOTMUCH_CONFIG=cfg)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    subprocess.run(["notmuch", "new", "--quiet"], env=env, check=True)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    shutil.rmtree(db_dir, ignore_errors=True)
    print("%.1f %.1f" % (wall, cpu))


def search(root, reps):
    cfg = config(root)
    db = notmuch2.Database(path=root, config=cfg)
    for line in sys.stdin:
        q = line.rstrip("\n")
        times = []
        cpu = []
        hits = 0
        for _ in range(reps):
            c0 = time.thread_time()
            t0 = time.perf_counter()
            ids = []
            for m in db.messages(q, sort=notmuch2.Database.SORT.NEWEST_FIRST):
                ids.append(m.messageid)
                if len(ids) == 100:
                    break
            times.append((time.perf_counter() - t0) * 1000.0)
            cpu.append((time.thread_time() - c0) * 1000.0)
            hits = len(ids)
        print("%.3f %.3f %d %.3f" % (statistics.median(times), max(times), hits,
                                     statistics.median(cpu)), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "index":
        index(sys.argv[2])
    elif sys.argv[1] == "fresh":
        fresh(sys.argv[2], sys.argv[3])
    else:
        search(sys.argv[2], int(sys.argv[3]))
