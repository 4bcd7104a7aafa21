"""A stand-in for Joplin's Web Clipper service, on 127.0.0.1, in its wire format.

Usage: joplin_fake.py DIR [PORT]      (PORT 0 or absent: a free port)

DIR/state.json holds the service's data and is read again whenever it changes on disk:
  {"token": "...", "folders": [{"id", "title", ...}], "notes": [{"id", "title",
   "parent_id", "updated_time", "body"}]}
Created and updated notes are written back to it. DIR/switches.json (read on every
request) makes the service misbehave:
  "has_more": "always" (every listing page says true) or "text" (says "true" as text)
  "non_json": a path prefix ("/notes") whose answers are HTML instead of JSON
  "close_on_page": N, the listing page N closes the connection without an answer
  "stall": a path prefix whose requests are accepted and never answered
  "status": {"POST /notes": 500, ...} answers a JSON error with that status instead
  "ping": {"status": 404, "body": "..."} for /ping
  "raw": {"GET /notes": "text"} answers 200 with that text as it is, for that method and path
Every request is appended to DIR/requests.jsonl (method, path as sent, segments decoded,
query as sent and parsed, headers, body). DIR/port.json holds {"port": N} once listening.

Served: GET /ping; GET /folders; GET /folders/:id/notes; GET /notes; GET /notes/:id;
POST /notes; PUT /notes/:id. Data requests need ?token=; a wrong or missing one is 403 with
{"error": "Invalid \"token\" parameter"}. Listings take fields, page (from 1), limit (at most
100, 10 by default), order_by and order_dir, and answer {"items": [...], "has_more": bool}.
"""
import json
import os
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
PORT = int(sys.argv[2]) if len(sys.argv) > 2 else 0
LOCK = threading.Lock()
STATE_FILE = os.path.join(DIR, "state.json")


class Store:
    """The service's data, reloaded when state.json changes on disk."""

    def __init__(self):
        self.data = {"token": "", "folders": [], "notes": []}
        self.stamp = None

    def _stamp(self):
        try:
            st = os.stat(STATE_FILE)
            return (st.st_mtime_ns, st.st_size, st.st_ino)
        except OSError:
            return None

    def current(self):
        stamp = self._stamp()
        if stamp != self.stamp:
            try:
                with open(STATE_FILE, encoding="utf-8") as f:
                    self.data = json.load(f)
                self.stamp = stamp
            except (OSError, ValueError):
                pass
        return self.data

    def save(self):
        tmp = STATE_FILE + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self.data, f)
        os.rename(tmp, STATE_FILE)
        self.stamp = self._stamp()


STORE = Store()


def load_switches():
    try:
        with open(os.path.join(DIR, "switches.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def picked(item, fields):
    if not fields:
        return dict(item)
    return {k: item.get(k, "") for k in fields}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, payload, content_type="application/json; charset=utf-8"):
        if not isinstance(payload, bytes):
            payload = json.dumps(payload).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        raw_path, _, raw_query = self.path.partition("?")
        segments = [urllib.parse.unquote(s) for s in raw_path.split("/")[1:]]
        query = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))
        record = {
            "method": self.command,
            "path": raw_path,
            "segments": segments,
            "query": raw_query,
            "params": query,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with LOCK:
            with open(os.path.join(DIR, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")
        switches = load_switches()

        if switches.get("stall") and raw_path.startswith(switches["stall"]):
            time.sleep(3600)
            return
        page = query.get("page")
        if switches.get("close_on_page") and page == str(switches["close_on_page"]):
            self.close_connection = True
            return
        if raw_path == "/ping":
            ping = switches.get("ping", {})
            self.answer(ping.get("status", 200), ping.get("body", "JoplinClipperServer").encode(),
                        "text/plain; charset=utf-8")
            return
        if switches.get("non_json") and raw_path.startswith(switches["non_json"]):
            self.answer(200, b"<html><body>Service Unavailable</body></html>",
                        "text/html; charset=utf-8")
            return
        forced = switches.get("status", {}).get(self.command + " /" + (segments[0] if segments else ""))
        if forced:
            self.answer(int(forced), {"error": "Internal Server Error"})
            return
        raw = switches.get("raw", {}).get(self.command + " " + raw_path)
        if raw is not None:
            self.answer(200, raw.encode("utf-8"))
            return

        with LOCK:
            data = STORE.current()
            if query.get("token") != data.get("token") or not data.get("token"):
                self.answer(403, {"error": "Invalid \"token\" parameter"})
                return
            self.route(data, segments, query, body, switches)

    def listing(self, items, query, switches):
        fields = [f for f in query.get("fields", "").split(",") if f]
        order_by = query.get("order_by")
        if order_by:
            def key(n):
                v = n.get(order_by, 0) if isinstance(n, dict) else 0
                return v if isinstance(v, (int, float)) else 0
            items = sorted(items, key=key, reverse=query.get("order_dir", "ASC").upper() == "DESC")
        try:
            page = max(1, int(query.get("page", "1")))
            limit = int(query.get("limit", "10"))
        except ValueError:
            self.answer(400, {"error": "Invalid page or limit"})
            return
        if limit > 100:
            self.answer(400, {"error": "Limit cannot be over 100"})
            return
        start = (page - 1) * limit
        chunk = items[start:start + limit]
        has_more = start + limit < len(items)
        if switches.get("has_more") == "always":
            has_more = True
        elif switches.get("has_more") == "text":
            has_more = "true"
        self.answer(200, {"items": [picked(i, fields) for i in chunk], "has_more": has_more})

    def route(self, data, segments, query, body, switches):
        folders = data.setdefault("folders", [])
        notes = data.setdefault("notes", [])
        method = self.command
        if method == "GET" and segments == ["folders"]:
            return self.listing(folders, query, switches)
        if method == "GET" and len(segments) == 3 and segments[0] == "folders" and segments[2] == "notes":
            if not any(f.get("id") == segments[1] for f in folders):
                return self.answer(404, {"error": "Not Found"})
            return self.listing([n for n in notes if n.get("parent_id") == segments[1]],
                                query, switches)
        if method == "GET" and segments == ["notes"]:
            return self.listing(notes, query, switches)
        if method == "POST" and segments == ["notes"]:
            try:
                sent = json.loads(body or b"{}")
            except ValueError:
                return self.answer(400, {"error": "Invalid JSON"})
            note = {
                "id": uuid.uuid4().hex,
                "title": sent.get("title", ""),
                "body": sent.get("body", ""),
                "parent_id": sent.get("parent_id", folders[0]["id"] if folders else ""),
                "updated_time": int(time.time() * 1000),
            }
            notes.append(note)
            STORE.save()
            return self.answer(200, note)
        if len(segments) == 2 and segments[0] == "notes":
            found = next((n for n in notes if n.get("id") == segments[1]), None)
            if found is None:
                return self.answer(404, {"error": "Not Found"})
            if method == "GET":
                fields = [f for f in query.get("fields", "").split(",") if f]
                return self.answer(200, picked(found, fields))
            if method == "PUT":
                try:
                    sent = json.loads(body or b"{}")
                except ValueError:
                    return self.answer(400, {"error": "Invalid JSON"})
                for k, v in sent.items():
                    found[k] = v
                found["updated_time"] = int(time.time() * 1000)
                STORE.save()
                return self.answer(200, found)
        return self.answer(404, {"error": "Not Found"})

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any
    do_DELETE = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    server.daemon_threads = True
    tmp = os.path.join(DIR, "port.json.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump({"port": server.server_address[1]}, f)
    os.rename(tmp, os.path.join(DIR, "port.json"))
    server.serve_forever()


if __name__ == "__main__":
    main()
