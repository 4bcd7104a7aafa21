"""A small HTTP and HTTPS server for tests, on 127.0.0.1 and free ports.

Usage: http_fake.py DIR
DIR holds cert.pem and key.pem (the server certificate, made by the test fixture) and
routes.json, read again on every request so a test may change it:
  {"host/path" or "/path": {"status": 200, "headers": {...}, "body": "...",
                            "body_file": "...", "delay": 0.5, "stall": true,
                            "truncate": 100, "hold": "name"}}
A key may start with a method and a space ("PROPFIND /cal/"); such a route answers that
method only and wins over the key without it. A key may end with "?name=value&…"; such a
route answers only requests whose query holds those pairs (decoded) and wins over the key
without them. Every method below is served (GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS,
PROPFIND, REPORT, MKCALENDAR).
"stall" accepts the request and never answers; "delay" answers after that many seconds;
"hold" waits until the test creates the file DIR/name, then answers as the rest of the route says;
"require_auth" answers 401 (WWW-Authenticate Basic) to a request without an Authorization
header; "truncate" announces the full length but sends only that many bytes; "close" closes the
connection without any answer; "service": "quor" hands the request to quor_fake.py (the
maker's services). A key may also end with the query ("/path?a=b"), which wins over the key
without it; the key "*" answers whatever nothing else does. A route may also be a list of
answers: the first whose "body_has" text is in the request's body answers (one without
"body_has" answers any body), so one address can answer a service's different prompts.
"echo": {"form": F, "field": name} answers as a careless service does: the request quoted
back, written in form F (see WRITTEN), in place of "{echo}" in "body" (the echo alone without
a body). With "field", only that form field, JSON member, header (a bearer token without its
"Bearer ") or query value is quoted; without, the request's body, or its own headers when it
has none. Each echo is appended to DIR/echoes.jsonl.
Every request is appended to DIR/requests.jsonl (scheme, host, method, path, query, headers,
body). When both servers listen, DIR/ports.json holds {"http": port, "https": port}.
"""
import base64
import html
import json
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import quor_fake

DIR = sys.argv[1]
LOCK = threading.Lock()


def load_routes():
    try:
        with open(os.path.join(DIR, "routes.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def every_char_escaped(text):
    return "".join(json.dumps(c)[1:-1] if ord(c) > 0xFFFF else "\\u%04x" % ord(c)
                   for c in text)


def percent_all(text):
    return "".join(chr(b) if chr(b).isascii() and chr(b).isalnum() else "%%%02X" % b
                   for b in text.encode("utf-8"))


# The forms a service may write what it quotes in.
WRITTEN = {
    "raw": lambda t: t,
    "json": lambda t: json.dumps(t, ensure_ascii=False)[1:-1],
    "unicode": every_char_escaped,
    "html": lambda t: html.escape(t, quote=True),
    "html-numeric": lambda t: "".join(
        c if c.isascii() and c.isalnum() else "&#%d;" % ord(c) for c in t),
    "percent": lambda t: urllib.parse.quote(t, safe=""),
    "percent-lower": lambda t: re.sub(
        "%[0-9A-F]{2}", lambda m: m.group(0).lower(), urllib.parse.quote(t, safe="")),
    "percent-all": percent_all,
    "form": lambda t: urllib.parse.quote_plus(t, safe=""),
    "lower": lambda t: t.lower(),
    "crlf": lambda t: "\r\n".join(t[i:i + 5] for i in range(0, len(t), 5)),
    "base64": lambda t: base64.b64encode(t.encode("utf-8")).decode(),
}

PLAIN_HEADERS = {"host", "user-agent", "accept", "accept-encoding", "content-length",
                 "content-type", "connection"}


def quoted_part(field, headers, query, body):
    text = body.decode("utf-8", "replace")
    if field is None:
        if text:
            return text
        return "\n".join("%s: %s" % (k, v) for k, v in headers.items()
                         if k.lower() not in PLAIN_HEADERS)
    for k, v in headers.items():
        if k.lower() == field.lower():
            return v[7:] if v.startswith("Bearer ") else v
    try:
        doc = json.loads(text)
        if isinstance(doc, dict) and field in doc:
            return str(doc[field])
    except ValueError:
        pass
    for k, v in urllib.parse.parse_qsl(text, keep_blank_values=True):
        if k == field:
            return v
    for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True):
        if k == field:
            return v
    return ""


def echo_body(route, headers, query, body):
    echo = route["echo"]
    echoed = WRITTEN[echo.get("form", "raw")](
        quoted_part(echo.get("field"), headers, query, body))
    with LOCK:
        with open(os.path.join(DIR, "echoes.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps({"echo": echoed}) + "\n")
    return route.get("body", "{echo}").replace("{echo}", echoed)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scheme = "http"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        host = (self.headers.get("Host") or "").split(":")[0]
        record = {
            "scheme": self.scheme,
            "host": host,
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "headers": {k: v for k, v in self.headers.items()},
            "body_b64": base64.b64encode(body).decode(),
        }
        with LOCK:
            with open(os.path.join(DIR, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")
        routes = load_routes()
        keys = [self.scheme + "://" + host + url.path, host + url.path, url.path]
        pairs = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        candidates = [self.command + " " + k for k in keys] + keys
        route = None
        # "key?name=value": only when the query holds those pairs; wins over every plain key.
        for key in candidates:
            for routed, answer in routes.items():
                base, sep, query = routed.partition("?")
                if sep and base == key and all(
                        p in pairs
                        for p in urllib.parse.parse_qsl(query, keep_blank_values=True)):
                    route = answer
                    break
            if route is not None:
                break
        if route is None:
            route = next((routes[k] for k in candidates + ["*"] if k in routes), None)
        if isinstance(route, list):
            text = body.decode("utf-8", "replace")
            route = next((a for a in route if a.get("body_has", "") in text), None)
        if route is None:
            route = {"status": 404, "body": "not here"}
        if route.get("hold"):
            gate = os.path.join(DIR, route["hold"])
            deadline = time.time() + 600
            while not os.path.exists(gate) and time.time() < deadline:
                time.sleep(0.05)
            route = dict(route)
            route.pop("hold")
        if route.get("require_auth") and not self.headers.get("Authorization"):
            route = {"status": 401, "headers": {"WWW-Authenticate": 'Basic realm="fake"'}}
        if route.get("close"):
            self.close_connection = True
            return
        if route.get("stall"):
            time.sleep(3600)
            return
        if route.get("delay"):
            time.sleep(float(route["delay"]))
        if route.get("service") == "quor":
            with LOCK:
                status, headers, text = quor_fake.handle(
                    DIR, host, self.command, url.path, url.query, self.headers, body)
            route = {"status": status, "headers": headers, "body": text}
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                payload = f.read()
        elif "echo" in route:
            payload = echo_body(route, self.headers, url.query, body).encode("utf-8")
        else:
            payload = route.get("body", "").encode("utf-8")
        self.send_response(int(route.get("status", 200)))
        for k, v in route.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if "truncate" in route:
            payload = payload[: int(route["truncate"])]
            self.wfile.write(payload)
            self.wfile.flush()
            self.close_connection = True
            return
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = handle_any
    do_POST = handle_any
    do_HEAD = handle_any
    do_PUT = handle_any
    do_PATCH = handle_any
    do_DELETE = handle_any
    do_OPTIONS = handle_any
    do_PROPFIND = handle_any
    do_REPORT = handle_any
    do_MKCALENDAR = handle_any


class TlsHandler(Handler):
    scheme = "https"


def main():
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    tls = ThreadingHTTPServer(("127.0.0.1", 0), TlsHandler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(DIR, "cert.pem"), os.path.join(DIR, "key.pem"))
    tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
    for s in (plain, tls):
        s.daemon_threads = True
        threading.Thread(target=s.serve_forever, daemon=True).start()
    tmp = os.path.join(DIR, "ports.json.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump({"http": plain.server_address[1], "https": tls.server_address[1]}, f)
    os.rename(tmp, os.path.join(DIR, "ports.json"))
    threading.Event().wait()


if __name__ == "__main__":
    main()
