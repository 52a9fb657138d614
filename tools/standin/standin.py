#!/usr/bin/python3
"""A local stand-in for the translation service, for tests and `make run`.

Standard library only; listens on 127.0.0.1 only. Two ports: the API and the uploads (ticket addresses
http://localhost:<upload port>/upload/<n>). Deterministic: the same requests give the same replies.

Control routes under /_standin/ (no authorization):
  POST /_standin/script       {"route": "POST /api/v1/page", "replies": [{"status": 429, "headers": {},
                               "body": "...", "body_b64": "...", "delay": 0.5, "reset": false,
                               "match": {"pageId": "page-1"}}, ...]}
                              replies are used one per request, in order, before the normal behaviour; a
                              reply with "match" serves only a request whose JSON body (an upload: the
                              body of the call that issued its ticket) holds those members. Upload routes
                              are "POST /upload" (any upload) or "POST /upload/segment", ".../read",
                              ".../translate", ".../redraw" (uploads of that kind's tickets, tried first);
                              a scripted upload uses up its ticket like any other
  POST /_standin/segmentation {"default": SEG, "pages": {"<pageId or imageHash>": SEG}}, SEG being
                              {"bubbles": [...], "sfx": [...], "glyphs": [...], "price": 1, "within": true}
                              with polygons as lists of [x, y] fractions of the uploaded JPEG, or
                              {"ellipse": [cx, cy, rx, ry], "points": 32}; also --segmentation FILE
  POST /_standin/forget       {"pageId": "page-1"}: the service no longer holds that page
  POST /_standin/account      {"credits", "baseOnlyCredits", "concurrency", "email", "name", "latency_ms",
                               "manual_approval", "interval", "expires_in", "redraw", "redraw_polls"}: any
                              of them; "redraw" is "echo" (a task gives back the crop it was sent) or
                              "white" (a white PNG of the task's size), "redraw_polls" the number of 202
                              replies before the result (2)
  POST /_standin/token        issues a device token: {"token": "..."}; with --tokens-file, every token
                              issued is kept in that file and accepted again by the next start
  POST /_standin/approve      {"user_code": "..."}: approves a pending sign-in
  GET  /_standin/log          the request log: [{"t", "port", "method", "path", "headers", "body", "body_b64",
                               "parts": [{"name", "filename", "content_type", "size", "sha256", "text"}],
                               "issued": n (a priced call: the ticket it issued, uploaded to /upload/<n>)}]
  DELETE /_standin/log        empties the log
  GET  /_standin/stats        {"peak_in_flight", "in_flight", "connections", "upload_connections"}

The font catalogue (no authorization), when started with --fonts-index (the program's own font set,
build/src/fonts/index.json) and --fonts-dir (the folders holding its faces, third_party/fonts/*):
  GET  /fonts/index.json      that set, as it is
  GET  /fonts/<file>          a face the set names, from the first folder that holds it
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from email.message import Message

CLIENT_ID = "lurafe-desktop"
GRANT_TYPE = "urn:ietf:params:oauth:grant-type:device_code"
MAX_CROPS = 60
MAX_TRANSLATE_SIDE = 768
MAX_READ_PAGE_SIDE = 768
MAX_READ_CROP_SIDE = 640
TICKET_LIFETIME = 120.0


class BadRequest(Exception):
    pass


START = time.monotonic()


def ellipse(cx, cy, rx, ry, points):
    import math
    return [[cx + rx * math.cos(2 * math.pi * k / points), cy + ry * math.sin(2 * math.pi * k / points)]
            for k in range(points)]


def fraction_polygon(polygon):
    """A polygon of the segmentation setting as a list of [x, y] fractions."""
    if isinstance(polygon, dict) and "ellipse" in polygon:
        cx, cy, rx, ry = (float(v) for v in polygon["ellipse"])
        return ellipse(cx, cy, rx, ry, int(polygon.get("points", 32)))
    return [[float(x), float(y)] for x, y in polygon]


def check_segmentation(seg):
    """The segmentation setting with its polygons resolved to fractions, or ValueError."""
    if not isinstance(seg, dict):
        raise ValueError("a segmentation is an object")
    out = {"price": float(seg.get("price", 1.0)), "within": bool(seg.get("within", True))}
    for key in ("bubbles", "sfx", "glyphs"):
        out[key] = [fraction_polygon(p) for p in seg.get(key, [])]
    return out


def load_segmentation(value):
    """{"default": SEG or None, "pages": {key: SEG}} from the setting's JSON value."""
    if not isinstance(value, dict):
        raise ValueError("the segmentation setting is an object")
    default = check_segmentation(value["default"]) if value.get("default") is not None else None
    pages = {str(k): check_segmentation(v) for k, v in (value.get("pages") or {}).items()}
    return {"default": default, "pages": pages}


def matches(entry, value):
    want = entry.get("match")
    if not want:
        return True
    return isinstance(value, dict) and all(value.get(k) == v for k, v in want.items())


class Reply:
    def __init__(self, status, body=b"", content_type="application/json", headers=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")
        self.content_type = content_type
        self.headers = headers or {}


def json_reply(status, value):
    return Reply(status, json.dumps(value, separators=(",", ":"), ensure_ascii=False))


def error_reply(status, code, detail=None, **extra):
    value = {"error": code}
    if detail is not None:
        value["detail"] = detail
    value.update(extra)
    return json_reply(status, value)


def compact_sorted(body):
    """The body as one JSON object, written compactly with its keys in byte order, else BadRequest."""
    try:
        text = body.decode("utf-8")
        value = json.loads(text)
    except (UnicodeDecodeError, ValueError) as e:
        raise BadRequest(f"body is not JSON: {e}")
    if not isinstance(value, dict):
        raise BadRequest("body is not a JSON object")
    expected = json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    if expected != text:
        raise BadRequest("body is not compact JSON with sorted keys")
    return value


def check_keys(value, required, optional=()):
    for k in required:
        if k not in value:
            raise BadRequest(f"missing key {k}")
    for k in value:
        if k not in required and k not in optional:
            raise BadRequest(f"unexpected key {k}")


def jpeg_size(data):
    if data[:2] != b"\xff\xd8":
        return None
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            return None
        marker = data[i + 1]
        if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7:
            i += 2
            continue
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF):
            if i + 9 > len(data):
                return None
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    return None


def white_png(width, height):
    """An 8-bit RGB PNG of the size, every pixel white."""
    import zlib

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    row = b"\x00" + b"\xff" * (3 * width)
    raw = zlib.compress(row * height, 9)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def parse_multipart(content_type, body):
    msg = Message()
    msg["Content-Type"] = content_type
    if msg.get_content_type() != "multipart/form-data":
        raise BadRequest("upload is not multipart/form-data")
    boundary = msg.get_param("boundary")
    if not boundary:
        raise BadRequest("multipart body without boundary")
    delim = b"--" + boundary.encode("latin-1")
    pieces = body.split(delim)
    if len(pieces) < 3 or not pieces[-1].startswith(b"--"):
        raise BadRequest("malformed multipart body")
    parts = []
    for piece in pieces[1:-1]:
        if not piece.startswith(b"\r\n") or not piece.endswith(b"\r\n"):
            raise BadRequest("malformed multipart part")
        piece = piece[2:-2]
        head, sep, content = piece.partition(b"\r\n\r\n")
        if not sep:
            raise BadRequest("multipart part without headers")
        headers = Message()
        for line in head.decode("latin-1").split("\r\n"):
            name, _, value = line.partition(":")
            headers[name.strip()] = value.strip()
        disposition = headers.get("Content-Disposition")
        if disposition is None:
            raise BadRequest("part without Content-Disposition")
        parts.append({
            "name": headers.get_param("name", header="content-disposition"),
            "filename": headers.get_param("filename", header="content-disposition"),
            "content_type": headers.get("Content-Type"),
            "data": content,
        })
    return parts


class State:
    def load_fonts(self, index_path, folders):
        with open(index_path, "rb") as f:
            self.fonts_index = f.read()
        index = json.loads(self.fonts_index)
        # Only the files the set names are served, and only by their plain names.
        for family in index.get("families", []):
            for face in family.get("faces", []):
                name = face.get("file") if isinstance(face, dict) else None
                if not isinstance(name, str) or not name or "/" in name or "\\" in name or name in (".", ".."):
                    continue
                for folder in folders:
                    path = os.path.join(folder, name)
                    if os.path.isfile(path):
                        self.font_files[name] = path
                        break

    def __init__(self, args):
        self.lock = threading.Lock()
        self.args = args
        self.base_path = args.base_path.rstrip("/")
        self.upload_port = 0
        self.scripts = {}
        self.log = []
        self.tokens = set()
        self.token_counter = 0
        # Tokens issued by earlier runs, kept so a reader signed in once stays signed in.
        self.tokens_file = getattr(args, "tokens_file", None)
        if self.tokens_file and os.path.isfile(self.tokens_file):
            with open(self.tokens_file, encoding="utf-8") as f:
                kept = [line.strip() for line in f if line.strip()]
            self.tokens.update(kept)
            self.token_counter = len(kept)
        self.credits = 100.0
        self.base_only_credits = 20.0
        self.concurrency = 3
        self.email = "reader@example.invalid"
        self.name = "Reader"
        self.latency = args.latency_ms / 1000.0
        self.manual_approval = args.manual_approval
        self.interval = 1
        self.expires_in = 600
        self.redraw_mode = "echo"
        self.redraw_polls = 2
        self.devices = {}
        self.device_counter = 0
        self.tickets = {}
        self.ticket_counter = 0
        self.pages = {}
        self.page_counter = 0
        self.redraws = {}
        self.redraw_counter = 0
        self.in_flight = 0
        self.peak_in_flight = 0
        self.connections = 0
        self.upload_connections = 0
        self.segmentation = {"default": None, "pages": {}}
        if args.segmentation:
            with open(args.segmentation, "rb") as f:
                self.segmentation = load_segmentation(json.load(f))
        self.fonts_index = None  # the set's bytes
        self.font_files = {}  # face file name -> path
        if args.fonts_index:
            self.load_fonts(args.fonts_index, args.fonts_dir)

    # --- tokens and tickets -------------------------------------------------------------------------
    def issue_token(self):
        with self.lock:
            self.token_counter += 1
            token = f"standin-device-token-{self.token_counter:04d}"
            while token in self.tokens:
                self.token_counter += 1
                token = f"standin-device-token-{self.token_counter:04d}"
            self.tokens.add(token)
            if self.tokens_file:
                fd = os.open(self.tokens_file, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
                with os.fdopen(fd, "a", encoding="utf-8") as f:
                    f.write(token + "\n")
            return token

    def new_ticket(self, kind, data):
        """A one-time upload ticket for a priced call; counts the call in flight until its upload."""
        with self.lock:
            self._expire_tickets()
            if self.concurrency is not None and self.in_flight >= self.concurrency:
                return None
            self.ticket_counter += 1
            n = self.ticket_counter
            ticket = f"standin-ticket-{n:06d}"
            self.tickets[n] = {"ticket": ticket, "kind": kind, "data": data, "used": False,
                               "issued": time.monotonic()}
            self.in_flight += 1
            self.peak_in_flight = max(self.peak_in_flight, self.in_flight)
            return {"ticket": ticket, "url": f"http://localhost:{self.upload_port}/upload/{n}"}

    def _expire_tickets(self):
        now = time.monotonic()
        for t in self.tickets.values():
            if not t["used"] and now - t["issued"] > TICKET_LIFETIME:
                t["used"] = True
                self.in_flight = max(0, self.in_flight - 1)

    def close_ticket(self, n):
        with self.lock:
            t = self.tickets.get(n)
            if t and not t["used"]:
                t["used"] = True
                self.in_flight = max(0, self.in_flight - 1)

    def charge(self, amount):
        with self.lock:
            if self.credits < amount:
                return False
            self.credits -= amount
            return True

    def refund(self, amount):
        with self.lock:
            self.credits += amount


MODELS = {
    "models": [
        {"id": "standard", "readPagePrice": 2, "pagePrice": 1, "linePrice": 0.1, "base": True},
        {"id": "premium", "readPagePrice": 4, "pagePrice": 2, "linePrice": 0.2, "base": False},
    ],
    "default": "standard",
}
STATUS = {"imaging": "ok", "since": "2026-01-01T00:00:00Z"}
CALL_PRICE = 1.0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin/1"
    state = None  # set per server
    uploads = False

    def log_message(self, format, *args):  # quiet
        pass

    def setup(self):
        super().setup()
        with self.state.lock:
            if self.uploads:
                self.state.upload_connections += 1
            else:
                self.state.connections += 1

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")

    def do_DELETE(self):
        self.handle_request("DELETE")

    # --- plumbing -----------------------------------------------------------------------------------
    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, reply):
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type) if reply.content_type is not None else None
        self.send_header("Content-Length", str(len(reply.body)))
        for k, v in reply.headers.items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply.body)

    def bearer(self):
        auth = self.headers.get("Authorization") or ""
        return auth[len("Bearer "):] if auth.startswith("Bearer ") else None

    def record(self, path, body, parts):
        entry = {
            "t": time.monotonic() - START,
            "port": "upload" if self.uploads else "api",
            "method": self.command,
            "path": path,
            "headers": {k: v for k, v in self.headers.items()},
        }
        try:
            entry["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body"] = None
        entry["body_b64"] = base64.b64encode(body).decode("ascii") if len(body) <= (1 << 20) else None
        if parts is not None:
            entry["parts"] = [{
                "name": p["name"], "filename": p["filename"], "content_type": p["content_type"],
                "size": len(p["data"]), "sha256": hashlib.sha256(p["data"]).hexdigest(),
                "text": p["data"].decode("utf-8", "replace") if len(p["data"]) <= 65536 else None,
            } for p in parts]
        with self.state.lock:
            self.state.log.append(entry)
        self.log_entry = entry

    def handle_request(self, method):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        body = self.read_body()
        if path.startswith("/_standin/") and not self.uploads:
            self.send(self.control(method, path, body))
            return
        parts = None
        if self.uploads and method == "POST":
            try:
                parts = parse_multipart(self.headers.get("Content-Type") or "", body)
            except BadRequest:
                parts = None
        self.record(path, body, parts)
        state = self.state
        if not self.uploads:
            if state.base_path and not (path == state.base_path or path.startswith(state.base_path + "/")):
                if path != "/device" and not path.startswith("/device/"):
                    self.send(error_reply(404, "not_found", path))
                    return
            elif state.base_path:
                path = path[len(state.base_path):]
        routes = [f"{method} {path}"]
        matched_value = None
        ticket_number = None
        if self.uploads:
            routes = [f"{method} /upload"]
            try:
                ticket_number = int(path[len("/upload/"):]) if path.startswith("/upload/") else None
            except ValueError:
                ticket_number = None
            with state.lock:
                t = state.tickets.get(ticket_number)
                if t is not None:
                    routes.insert(0, f"{method} /upload/{t['kind']}")
                    matched_value = t["data"]
        else:
            try:
                matched_value = json.loads(body) if body else None
            except ValueError:
                matched_value = None
        scripted = None
        with state.lock:
            for route in routes:
                queue = state.scripts.get(route) or []
                for i, entry in enumerate(queue):
                    if matches(entry, matched_value):
                        scripted = queue.pop(i)
                        break
                if scripted is not None:
                    break
        if scripted is not None:
            # A scripted upload uses its ticket up, so the call is no longer counted in flight.
            if ticket_number is not None:
                state.close_ticket(ticket_number)
            if scripted.get("delay"):
                time.sleep(float(scripted["delay"]))
            if scripted.get("reset"):
                self.close_connection = True
                try:
                    self.connection.shutdown(2)
                except OSError:
                    pass
                return
            if "body_b64" in scripted:
                data = base64.b64decode(scripted["body_b64"])
            else:
                data = scripted.get("body", "")
            headers = dict(scripted.get("headers", {}))
            content_type = headers.pop("Content-Type", "application/json")
            self.send(Reply(int(scripted.get("status", 200)), data, content_type, headers))
            return
        if state.latency:
            time.sleep(state.latency)
        try:
            if self.uploads:
                reply = self.upload(path, parts, body)
            else:
                reply = self.api(method, path, url.query, body)
        except BadRequest as e:
            reply = error_reply(400, "bad_request", str(e))
        self.send(reply)

    # --- control --------------------------------------------------------------------------------------
    def control(self, method, path, body):
        state = self.state
        try:
            value = json.loads(body) if body else {}
        except ValueError:
            return error_reply(400, "bad_request", "control body is not JSON")
        if path == "/_standin/script" and method == "POST":
            with state.lock:
                state.scripts.setdefault(value["route"], []).extend(value.get("replies", []))
            return json_reply(200, {"ok": True})
        if path == "/_standin/script" and method == "DELETE":
            with state.lock:
                state.scripts.clear()
            return json_reply(200, {"ok": True})
        if path == "/_standin/segmentation" and method == "POST":
            try:
                loaded = load_segmentation(value)
            except (ValueError, TypeError, KeyError) as e:
                return error_reply(400, "bad_request", f"segmentation: {e}")
            with state.lock:
                state.segmentation = loaded
            return json_reply(200, {"ok": True})
        if path == "/_standin/forget" and method == "POST":
            with state.lock:
                gone = [h for h, p in state.pages.items() if p == value.get("pageId")]
                for h in gone:
                    del state.pages[h]
            return json_reply(200, {"forgotten": len(gone)})
        if path == "/_standin/account" and method == "POST":
            with state.lock:
                for key, attr in (("credits", "credits"), ("baseOnlyCredits", "base_only_credits"),
                                  ("concurrency", "concurrency"), ("email", "email"), ("name", "name"),
                                  ("manual_approval", "manual_approval"), ("interval", "interval"),
                                  ("expires_in", "expires_in"), ("redraw", "redraw_mode"),
                                  ("redraw_polls", "redraw_polls")):
                    if key in value:
                        setattr(state, attr, value[key])
                if "latency_ms" in value:
                    state.latency = float(value["latency_ms"]) / 1000.0
            return json_reply(200, {"ok": True})
        if path == "/_standin/token" and method == "POST":
            return json_reply(200, {"token": state.issue_token()})
        if path == "/_standin/approve" and method == "POST":
            return json_reply(200, {"approved": self.approve(value.get("user_code", ""))})
        if path == "/_standin/log" and method == "GET":
            with state.lock:
                return json_reply(200, list(state.log))
        if path == "/_standin/log" and method == "DELETE":
            with state.lock:
                state.log.clear()
            return json_reply(200, {"ok": True})
        if path == "/_standin/stats" and method == "GET":
            with state.lock:
                return json_reply(200, {"peak_in_flight": state.peak_in_flight, "in_flight": state.in_flight,
                                        "connections": state.connections,
                                        "upload_connections": state.upload_connections,
                                        "credits": state.credits})
        if path == "/_standin/stats" and method == "DELETE":
            with state.lock:
                state.peak_in_flight = state.in_flight
                state.connections = 0
                state.upload_connections = 0
            return json_reply(200, {"ok": True})
        return error_reply(404, "not_found", path)

    def font_file(self, name):
        state = self.state
        if state.fonts_index is None:
            return error_reply(404, "not_found", "/fonts/" + name)
        if name == "index.json":
            return Reply(200, state.fonts_index, "application/json")
        path = state.font_files.get(name)
        if path is None:
            return error_reply(404, "not_found", "/fonts/" + name)
        with open(path, "rb") as f:
            return Reply(200, f.read(), "application/octet-stream")

    def approve(self, user_code):
        with self.state.lock:
            for d in self.state.devices.values():
                if d["user_code"] == user_code and not d["denied"]:
                    d["approved"] = True
                    return True
        return False

    # --- the service --------------------------------------------------------------------------------
    def authorized(self):
        token = self.bearer()
        with self.state.lock:
            return token is not None and token in self.state.tokens

    def api(self, method, path, query, body):
        state = self.state
        if method == "GET" and path == "/device":
            code = urllib.parse.parse_qs(query).get("code", [""])[0]
            html = (f"<!doctype html><meta charset=utf-8><title>Sign in</title>"
                    f"<p>Code <b>{code}</b></p>"
                    f"<form method=post action=\"/device/approve\"><input type=hidden name=code value=\"{code}\">"
                    f"<button>Approve</button></form>")
            return Reply(200, html, "text/html; charset=utf-8")
        if method == "POST" and path == "/device/approve":
            code = urllib.parse.parse_qs(body.decode("utf-8", "replace")).get("code", [""])[0]
            ok = self.approve(code)
            return Reply(200 if ok else 404, "approved" if ok else "unknown code", "text/plain; charset=utf-8")
        if method == "GET" and path.startswith("/fonts/"):
            return self.font_file(urllib.parse.unquote(path[len("/fonts/"):]))
        if method == "GET" and path == "/api/v1/models":
            return json_reply(200, MODELS)
        if method == "GET" and path == "/api/v1/status":
            return json_reply(200, STATUS)
        if method == "POST" and path == "/api/auth/device/code":
            return self.device_code(body)
        if method == "POST" and path == "/api/auth/device/token":
            return self.device_token(body)
        if not path.startswith("/api/v1/"):
            return error_reply(404, "not_found", path)
        if not self.authorized():
            return error_reply(401, "unauthorized")
        if method == "GET" and path == "/api/v1/me":
            with state.lock:
                return json_reply(200, {
                    "user": {"email": state.email, "name": state.name},
                    "credits": state.credits, "baseOnlyCredits": state.base_only_credits,
                    "concurrency": state.concurrency,
                    "latestVersion": {"windows": "1.0.21", "macos": "1.0.21"},
                })
        if method == "GET" and path.startswith("/api/v1/redraw/"):
            return self.redraw_poll(path[len("/api/v1/redraw/"):])
        if method != "POST":
            return error_reply(404, "not_found", path)
        value = compact_sorted(body)
        if path == "/api/v1/page":
            check_keys(value, ["imageHash"])
            page = state.pages.get(value["imageHash"])
            if page is None:
                return error_reply(404, "page_not_found")
            return json_reply(200, {"pageId": page, "status": "open", "price": CALL_PRICE,
                                    "expiresAt": "2099-01-01T00:00:00Z"})
        if path == "/api/v1/page/agree":
            check_keys(value, ["credits", "pageId"], ["model"])
            if value["pageId"] not in state.pages.values():
                return error_reply(404, "page_not_found")
            return json_reply(200, {"pageId": value["pageId"], "credits": state.credits, "price": CALL_PRICE})
        if path == "/api/v1/segment":
            if value.get("script") is True:
                check_keys(value, ["imageHash", "script", "sourceLang"])
            else:
                check_keys(value, ["imageHash", "sourceLang"], ["model"])
            return self.priced("segment", value, lambda t: {
                "pageId": self.page_for(value["imageHash"]), "charged": True, "credits": state.credits,
                "expiresAt": "2099-01-01T00:00:00Z", **t})
        if path == "/api/v1/read":
            check_keys(value, ["agree", "crops", "pageId", "scope", "sourceLang"])
            if not isinstance(value["crops"], int) or value["crops"] > MAX_CROPS:
                raise BadRequest(f"crops must be an integer of at most {MAX_CROPS}")
            if value["pageId"] not in state.pages.values():
                return error_reply(404, "page_not_found")
            return self.priced("read", value, lambda t: {"model": None, **t})
        if path == "/api/v1/translate":
            check_keys(value, ["agree", "lines", "model", "pageId", "scope", "sourceLang", "targetLang"],
                       ["resume"])
            if "resume" in value and value["resume"] is not True:
                raise BadRequest("resume is sent only as true")
            if value["pageId"] not in state.pages.values():
                return error_reply(404, "page_not_found")
            return self.priced("translate", value, lambda t: {"model": value["model"], **t})
        if path == "/api/v1/redraw":
            check_keys(value, ["pageId", "size"])
            if value["pageId"] not in state.pages.values():
                return error_reply(404, "page_not_found")
            with state.lock:
                state.redraw_counter += 1
                task = f"task-{state.redraw_counter}"
            value["task"] = task
            return self.priced("redraw", value, lambda t: {"id": task, "credits": state.credits, **t})
        return error_reply(404, "not_found", path)

    def page_for(self, image_hash):
        with self.state.lock:
            page = self.state.pages.get(image_hash)
            if page is None:
                self.state.page_counter += 1
                page = f"page-{self.state.page_counter}"
                self.state.pages[image_hash] = page
            return page

    def priced(self, kind, value, make_reply):
        state = self.state
        if not state.charge(CALL_PRICE):
            return error_reply(402, "insufficient_credits")
        ticket = state.new_ticket(kind, value)
        if ticket is None:
            state.refund(CALL_PRICE)
            return error_reply(429, "too_many_requests")
        # The upload of this ticket is /upload/<issued> (lets a replay pair each call with its upload).
        with state.lock:
            self.log_entry["issued"] = int(ticket["url"].rsplit("/", 1)[1])
        return json_reply(200, make_reply(ticket))

    def device_code(self, body):
        value = compact_sorted(body)
        check_keys(value, ["client_id"])
        if value["client_id"] != CLIENT_ID:
            raise BadRequest("unknown client_id")
        state = self.state
        with state.lock:
            state.device_counter += 1
            n = state.device_counter
            user_code = f"STND-{n:04d}"
            device_code = f"standin-device-code-{n:04d}"
            state.devices[device_code] = {"user_code": user_code, "approved": False, "denied": False,
                                          "polls": 0, "expires": time.monotonic() + state.expires_in}
            host, port = self.server.server_address[:2]
            scheme = "https" if state.args.tls_cert else "http"
            reply = {
                "device_code": device_code, "user_code": user_code,
                "verification_uri": f"{scheme}://127.0.0.1:{port}/device",
                "verification_uri_complete": f"{scheme}://127.0.0.1:{port}/device?code={user_code}",
                "expires_in": state.expires_in, "interval": state.interval,
            }
        return json_reply(200, reply)

    def device_token(self, body):
        try:
            text = body.decode("utf-8")
            value = json.loads(text)
        except (UnicodeDecodeError, ValueError):
            raise BadRequest("body is not JSON")
        # Members in the order client_id, device_code, grant_type (also byte order).
        if not isinstance(value, dict) or json.dumps(value, separators=(",", ":"), sort_keys=True,
                                                     ensure_ascii=False) != text:
            raise BadRequest("body is not compact JSON with sorted keys")
        check_keys(value, ["client_id", "device_code", "grant_type"])
        if value["client_id"] != CLIENT_ID or value["grant_type"] != GRANT_TYPE:
            raise BadRequest("unknown client_id or grant_type")
        state = self.state
        with state.lock:
            d = state.devices.get(value["device_code"])
            if d is None:
                return error_reply(400, "invalid_grant")
            if time.monotonic() >= d["expires"]:
                return error_reply(400, "expired_token")
            if d["denied"]:
                return error_reply(400, "access_denied")
            d["polls"] += 1
            if not d["approved"] and not state.manual_approval and d["polls"] >= 2:
                d["approved"] = True
            if not d["approved"]:
                return error_reply(400, "authorization_pending")
            del state.devices[value["device_code"]]
        token = state.issue_token()
        return json_reply(200, {"access_token": token, "token_type": "bearer"})

    def redraw_poll(self, task):
        state = self.state
        with state.lock:
            r = state.redraws.get(task)
            if r is None:
                return error_reply(404, "task_not_found")
            r["polls"] += 1
            if r["polls"] <= r["wait"]:
                return Reply(202, "", None)
            return Reply(200, r["png"], "image/png")

    # --- uploads ------------------------------------------------------------------------------------
    def upload(self, path, parts, body):
        state = self.state
        if not path.startswith("/upload/"):
            return error_reply(404, "not_found", path)
        try:
            n = int(path[len("/upload/"):])
        except ValueError:
            return error_reply(401, "invalid_ticket")
        token = self.bearer()
        with state.lock:
            if token in state.tokens:
                raise BadRequest("the device token is not sent with an upload")
            t = state.tickets.get(n)
            if t is None or t["ticket"] != token:
                return error_reply(401, "invalid_ticket")
            if t["used"]:
                return error_reply(401, "ticket_used")
        state.close_ticket(n)
        if parts is None:
            raise BadRequest("upload is not a well-formed multipart form")
        kind, value = t["kind"], t["data"]

        def expect(names):
            got = [(p["name"], p["filename"], p["content_type"]) for p in parts]
            if got != names:
                raise BadRequest(f"parts {got} where {names} were expected")

        if kind == "segment":
            expect([("image", "page.jpeg", "image/jpeg")])
            data = parts[0]["data"]
            if hashlib.sha256(data).hexdigest() != value["imageHash"]:
                raise BadRequest("SHA-256 of image differs from imageHash")
            size = jpeg_size(data)
            if size is None:
                raise BadRequest("image is not a JPEG")
            w, h = size
            with state.lock:
                page_id = state.pages.get(value["imageHash"])
                seg = state.segmentation["pages"].get(page_id) or \
                    state.segmentation["pages"].get(value["imageHash"]) or state.segmentation["default"]
            if seg is not None:
                def px(polygons):
                    return [[[x * w, y * h] for x, y in p] for p in polygons]
                return json_reply(200, {"bubbles": px(seg["bubbles"]), "sfx": px(seg["sfx"]),
                                        "glyphs": px(seg["glyphs"]), "price": seg["price"],
                                        "within": seg["within"]})
            box = [[0.0, 0.0], [float(w), 0.0], [float(w), float(h)], [0.0, float(h)]]
            inner = [[w * 0.25, h * 0.25], [w * 0.75, h * 0.25], [w * 0.75, h * 0.75], [w * 0.25, h * 0.75]]
            return json_reply(200, {"bubbles": [box], "sfx": [], "glyphs": [inner], "price": CALL_PRICE,
                                    "within": True})
        if kind == "read":
            crops = value["crops"]
            expect([("page", "page.png", "image/png")] +
                   [("crops", f"crop{k}.png", "image/png") for k in range(1, crops + 1)])
            for p, side in zip(parts, [MAX_READ_PAGE_SIDE] + [MAX_READ_CROP_SIDE] * crops):
                size = png_size(p["data"])
                if size is None:
                    raise BadRequest(f"{p['filename']} is not a PNG")
                if max(size) > side:
                    raise BadRequest(f"{p['filename']} is larger than {side} pixels")
            return json_reply(200, {"segments": [{"id": k, "source": f"line {k}", "kind": "dialogue"}
                                                 for k in range(1, crops + 1)]})
        if kind == "translate":
            expect([("request", None, None), ("page", "page.png", "image/png")])
            text = parts[0]["data"].decode("utf-8", "replace")
            request = check_translate_request(text, value["lines"])
            size = png_size(parts[1]["data"])
            if size is None:
                raise BadRequest("page is not a PNG")
            if max(size) > MAX_TRANSLATE_SIDE:
                raise BadRequest(f"page is larger than {MAX_TRANSLATE_SIDE} pixels")
            return json_reply(200, {"lines": [
                {"id": line["id"], "translation": f"{value['targetLang']}: {line['source']}"}
                for line in request["lines"]]})
        if kind == "redraw":
            expect([("image", "page.png", "image/png")])
            data = parts[0]["data"]
            size = png_size(data)
            if size is None or f"{size[0]}x{size[1]}" != value["size"]:
                raise BadRequest("image is not a PNG of the size given")
            with state.lock:
                mode, wait = state.redraw_mode, int(state.redraw_polls)
            if mode == "white":
                data = white_png(*size)
            with state.lock:
                state.redraws[value["task"]] = {"png": data, "polls": 0, "wait": wait}
            return json_reply(200, {"accepted": True})
        return error_reply(401, "invalid_ticket")


def check_translate_request(text, count):
    try:
        value = json.loads(text, object_pairs_hook=list)
    except ValueError:
        raise BadRequest("request part is not JSON")

    def keys(pairs, allowed):
        got = [k for k, _ in pairs]
        if got != [k for k in allowed if k in got] or any(k not in allowed for k in got):
            raise BadRequest(f"request keys {got} are not in the order {allowed}")
        return dict(pairs)

    top = keys(value, ["glossary", "context", "notes", "lines"])
    for k in ("glossary", "context", "notes", "lines"):
        if k not in top:
            raise BadRequest(f"request without {k}")
    for g in top["glossary"]:
        keys(g, ["source", "target"])
    lines = [keys(line, ["id", "source", "current", "note"]) for line in top["lines"]]
    plain = json.loads(text)
    if json.dumps(plain, separators=(",", ":"), ensure_ascii=False) != text:
        raise BadRequest("request part is not compact JSON")
    if len(lines) != count:
        raise BadRequest(f"{len(lines)} lines where the call named {count}")
    for i, line in enumerate(lines):
        if line.get("id") != str(i + 1):
            raise BadRequest("line ids are not 1, 2, ...")
    return {"lines": lines}


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def serve(state, port, uploads, context):
    handler = type("BoundHandler", (Handler,), {"state": state, "uploads": uploads})
    server = Server(("127.0.0.1", port), handler)
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--upload-port", type=int, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--base-path", default="")
    parser.add_argument("--manual-approval", action="store_true")
    parser.add_argument("--latency-ms", type=float, default=0.0)
    parser.add_argument("--token", action="append", default=[], help="a device token to accept")
    parser.add_argument("--tokens-file", help="a file (mode 600) that keeps the tokens issued, read again at start")
    parser.add_argument("--segmentation", help="a JSON file of the segmentation replies (see /_standin/segmentation)")
    parser.add_argument("--fonts-index", help="the font set the catalogue serves at /fonts/index.json")
    parser.add_argument("--fonts-dir", action="append", default=[], help="a folder of the set's faces")
    args = parser.parse_args()

    state = State(args)
    state.tokens.update(args.token)
    context = None
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    api = serve(state, args.port, False, context)
    uploads = serve(state, args.upload_port, True, None)
    state.upload_port = uploads.server_address[1]
    for s in (api, uploads):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    scheme = "https" if context else "http"
    print(f"standin listening on {scheme}://127.0.0.1:{api.server_address[1]}{state.base_path}", flush=True)
    print(f"standin uploads on http://localhost:{state.upload_port}", flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
