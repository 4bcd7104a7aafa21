"""The maker's services as the tests need them, behind http_fake.py's "service": "quor" routes.

State lives in DIR/quor_state.json, read and written under the server's lock on every
request, so a test seeds it before and reads it after:
  {"hosts": {"agents.test": {"anon_key": "...", "users": [{"email", "password", "id"}],
                             "omit_user": false, "reuse_detection": false,
                             "echo_requests": false,
                             "tables": {"leads": [...], ...},
                             "sessions": {...}, "tokens": {...}}},
   "app": {"auth_host": "agents.test", "discover": {"status": 200, "body": "{}"},
           "created": [...]}}
Token endpoint (/auth/v1/token): password and refresh_token grants; every refresh rotates the
refresh token, and with reuse_detection a token presented again revokes its session. Tables
(/rest/v1/{table}): GET with col=eq.value filters, select= and order=; POST inserts (upserts
with on_conflict=); PATCH updates the rows its filters match. App server: POST /api/agents and
/api/agents/{id}/discover, authorised by an access token of auth_host; "next_agent_id" in
"app" names the next agent created, so a test can route its discovery beforehand.
"""
import fcntl
import json
import os
import urllib.parse

STATE = "quor_state.json"


def load(dir_):
    try:
        with open(os.path.join(dir_, STATE), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"hosts": {}}


def save(dir_, state):
    tmp = os.path.join(dir_, STATE + ".tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(state, f)
    os.rename(tmp, os.path.join(dir_, STATE))


def answer(status, body=None):
    text = "" if body is None else (body if isinstance(body, str) else json.dumps(body))
    return status, {"Content-Type": "application/json"}, text


def next_id(state, prefix):
    state["counter"] = state.get("counter", 0) + 1
    return "%s%04x" % (prefix, state["counter"])


def new_session(state, svc, user):
    sid = next_id(state, "5e55")
    refresh = "rt-" + next_id(state, "")
    access = "at-" + next_id(state, "")
    svc.setdefault("sessions", {})[sid] = {"user": user["id"], "refresh": refresh,
                                           "used": [], "revoked": False}
    svc.setdefault("tokens", {})[access] = sid
    return refresh, access


def token_answer(svc, user, refresh, access):
    out = {"access_token": access, "token_type": "bearer", "expires_in": 3600,
           "refresh_token": refresh}
    if not svc.get("omit_user"):
        out["user"] = {"id": user["id"], "email": user["email"]}
    return out


def grant(state, svc, query, body):
    kind = urllib.parse.parse_qs(query).get("grant_type", [""])[0]
    try:
        data = json.loads(body or b"{}")
    except ValueError:
        return answer(400, {"error": "invalid_request"})
    if kind == "password":
        for user in svc.get("users", []):
            if user["email"] == data.get("email") and user["password"] == data.get("password"):
                refresh, access = new_session(state, svc, user)
                return answer(200, token_answer(svc, user, refresh, access))
        if svc.get("echo_requests"):
            # As a careless service does: the request quoted back, as text and as sent.
            return answer(400, {"error": "invalid_grant",
                                "error_description": "rejected " + body.decode("utf-8"),
                                "request": data})
        return answer(400, {"error": "invalid_grant",
                            "error_description": "Invalid login credentials"})
    if kind == "refresh_token":
        token = data.get("refresh_token")
        for sid, s in svc.get("sessions", {}).items():
            if s["revoked"]:
                continue
            reused = token in s["used"]
            if reused and svc.get("reuse_detection"):
                s["revoked"] = True
                svc["reuse_detected"] = svc.get("reuse_detected", 0) + 1
                return answer(400, {"error": "invalid_grant",
                                    "error_description": "Invalid Refresh Token: Already Used"})
            if s["refresh"] == token or reused:
                user = next(u for u in svc["users"] if u["id"] == s["user"])
                s["used"].append(token)
                s["refresh"] = "rt-" + next_id(state, "")
                access = "at-" + next_id(state, "")
                svc["tokens"][access] = sid
                return answer(200, token_answer(svc, user, s["refresh"], access))
        return answer(400, {"error": "invalid_grant",
                            "error_description": "Invalid Refresh Token: Not Found"})
    return answer(400, {"error": "unsupported_grant_type"})


def bearer_ok(svc, headers):
    auth = headers.get("Authorization", "")
    if not auth.startswith("Bearer "):
        return False
    sid = svc.get("tokens", {}).get(auth[len("Bearer "):])
    return sid is not None and not svc["sessions"][sid]["revoked"]


def cell(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    return str(v)


def matches(row, filters):
    return all(cell(row.get(col)) == value for col, value in filters)


def table_request(state, svc, method, table, query, headers, body):
    rows = svc.setdefault("tables", {}).setdefault(table, [])
    filters, select, order, conflict = [], None, None, None
    for key, value in urllib.parse.parse_qsl(query, keep_blank_values=True):
        if key == "select":
            select = value.split(",")
        elif key == "order":
            order = value
        elif key == "on_conflict":
            conflict = value
        elif value.startswith("eq."):
            filters.append((key, value[3:]))
    prefer = headers.get("Prefer", "")
    if method == "GET":
        found = [r for r in rows if matches(r, filters)]
        if order:
            col, _, direction = order.partition(".")
            found.sort(key=lambda r: cell(r.get(col)), reverse=direction == "desc")
        if select:
            found = [{c: r.get(c) for c in select} for r in found]
        return answer(200, found)
    try:
        data = json.loads(body or b"null")
    except ValueError:
        return answer(400, {"message": "invalid JSON"})
    if method == "PATCH":
        changed = [r for r in rows if matches(r, filters)]
        for r in changed:
            r.update(data)
        return answer(204) if "return=minimal" in prefer else answer(200, changed)
    if method == "POST":
        written = []
        for item in data if isinstance(data, list) else [data]:
            old = None
            if conflict:
                old = next((r for r in rows if r.get(conflict) == item.get(conflict)), None)
            if old is not None:
                old.update(item)
                written.append(old)
            else:
                item = dict(item)
                item.setdefault("id", next_id(state, "c1"))
                rows.append(item)
                written.append(item)
        return answer(201, written) if "return=representation" in prefer else answer(201)
    return answer(405, {"message": "method not allowed"})


def app_request(state, method, path, headers, body):
    app = state.setdefault("app", {})
    svc = state["hosts"].get(app.get("auth_host", ""), {})
    if not bearer_ok(svc, headers):
        return answer(401, {"error": "not signed in"})
    parts = path.strip("/").split("/")
    if method == "POST" and parts == ["api", "agents"]:
        agent_id = app.pop("next_agent_id", None) or next_id(state, "a9e")
        app.setdefault("created", []).append({"id": agent_id, "body": json.loads(body or b"{}")})
        return answer(201, {"id": agent_id})
    if method == "POST" and len(parts) == 4 and parts[:2] == ["api", "agents"] \
            and parts[3] == "discover":
        app.setdefault("discovered", []).append(parts[2])
        d = app.get("discover", {})
        return int(d.get("status", 200)), {"Content-Type": "application/json"}, \
            d.get("body", '{"already_ran":false,"found":0}')
    return answer(404, {"error": "not here"})


def handle(dir_, host, method, path, query, headers, body):
    """Returns (status, headers, body text)."""
    # Every request reads and writes the whole state; a test changing it at the same time
    # takes the same lock (QuorFake), or one of the two changes is lost.
    with open(os.path.join(dir_, STATE + ".lock"), "a", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return handle_locked(dir_, host, method, path, query, headers, body)


def handle_locked(dir_, host, method, path, query, headers, body):
    state = load(dir_)
    if state.get("app", {}).get("host") == host:
        out = app_request(state, method, path, headers, body)
    else:
        svc = state["hosts"].get(host)
        if svc is None:
            return answer(404, {"error": "no such service"})
        if headers.get("apikey") != svc.get("anon_key"):
            out = answer(401, {"message": "Invalid API key"})
        elif path == "/auth/v1/token" and method == "POST":
            out = grant(state, svc, query, body)
        elif path.startswith("/rest/v1/"):
            if not bearer_ok(svc, headers):
                out = answer(401, {"code": "PGRST301", "message": "JWT expired"})
            else:
                out = table_request(state, svc, method, path[len("/rest/v1/"):], query,
                                    headers, body)
        else:
            out = answer(404, {"error": "not here"})
    save(dir_, state)
    return out
