#!/usr/bin/python3
"""The bare-client side of imap_bench: the same steps with Python's imaplib.

usage: imaplib_steps.py HOST PORT USER PASSWORD CAFILE ROUNDS
Prints two lines, "connect_select <median ms>" and "connect_select_page300 <median ms>".
"""
import imaplib
import ssl
import statistics
import sys
import time

host, port, user, password, cafile, rounds = sys.argv[1:7]
port, rounds = int(port), int(rounds)


def once(page):
    start = time.perf_counter()
    ctx = ssl.create_default_context(cafile=cafile)
    m = imaplib.IMAP4_SSL(host, port, ssl_context=ctx)
    m.login(user, password)
    typ, data = m.select("INBOX")
    if page:
        n = int(data[0])
        lo = max(1, n - 299)
        m.fetch(f"{lo}:{n}", "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)")
    m.logout()
    return (time.perf_counter() - start) * 1000.0


for name, page in (("connect_select", False), ("connect_select_page300", True)):
    once(page)  # warm-up
    times = [once(page) for _ in range(rounds)]
    print(f"{name} {statistics.median(times):.2f}")
