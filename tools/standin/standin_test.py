#!/usr/bin/python3
"""Checks of the stand-in service itself: its refusals, tickets, credits, limits and sign-in."""

import hashlib
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


def fake_jpeg(w, h):
    return b"\xff\xd8\xff\xc0\x00\x11\x08" + struct.pack(">HH", h, w) + b"\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01" + b"\0" * 16 + b"\xff\xd9"


def fake_png(w, h):
    return b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR" + struct.pack(">II", w, h) + b"\x08\x06\x00\x00\x00" + b"\0" * 20


def multipart(parts):
    boundary = "standin-test-boundary"
    out = b""
    for name, filename, ctype, data in parts:
        out += f"--{boundary}\r\n".encode()
        disp = f'Content-Disposition: form-data; name="{name}"'
        if filename:
            disp += f'; filename="{filename}"'
        out += disp.encode() + b"\r\n"
        if ctype:
            out += f"Content-Type: {ctype}\r\n".encode()
        out += b"\r\n" + data + b"\r\n"
    out += f"--{boundary}--\r\n".encode()
    return out, f"multipart/form-data; boundary={boundary}"


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True).encode()


class StandInTest(unittest.TestCase):
    def setUp(self):
        args = [sys.executable, os.path.join(HERE, "standin.py"), "--port", "0"] + getattr(self, "extra", [])
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.url = self.proc.stdout.readline().strip().split(" ")[-1]
        self.proc.stdout.readline()

    def tearDown(self):
        os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait()
        self.proc.stdout.close()

    def call(self, method, url, body=b"", headers=None):
        req = urllib.request.Request(url if url.startswith("http") else self.url + url, data=body or None,
                                     method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req) as r:
                return r.status, r.read(), r.headers.get("Content-Type")
        except urllib.error.HTTPError as e:
            return e.code, e.read(), e.headers.get("Content-Type")

    def json_call(self, method, path, value=None, token=None, raw=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        body = raw if raw is not None else (compact(value) if value is not None else b"")
        status, data, _ = self.call(method, path, body, headers)
        return status, json.loads(data) if data else None

    def token(self):
        return self.json_call("POST", "/_standin/token")[1]["token"]

    def segment(self, token, jpeg=None):
        jpeg = jpeg or fake_jpeg(100, 200)
        h = hashlib.sha256(jpeg).hexdigest()
        status, charge = self.json_call("POST", "/api/v1/segment", {"imageHash": h, "sourceLang": "ja"}, token)
        self.assertEqual(status, 200, charge)
        return charge, jpeg, h

    def upload(self, ticket, parts, bearer=None):
        body, ctype = multipart(parts)
        status, data, _ = self.call("POST", ticket["url"], body,
                                    {"Content-Type": ctype, "Authorization": "Bearer " + (bearer or ticket["ticket"])})
        return status, json.loads(data) if data else None

    def test_open_endpoints_and_account(self):
        self.assertEqual(self.json_call("GET", "/api/v1/models")[1]["default"], "standard")
        # Without a font set there is no catalogue.
        self.assertEqual(self.call("GET", "/fonts/index.json")[0], 404)
        self.assertEqual(self.json_call("GET", "/api/v1/status")[1]["imaging"], "ok")
        self.assertEqual(self.json_call("GET", "/api/v1/me")[0], 401)
        self.assertEqual(self.json_call("GET", "/api/v1/me", token="made-up")[0], 401)
        status, me = self.json_call("GET", "/api/v1/me", token=self.token())
        self.assertEqual(status, 200)
        self.assertEqual((me["credits"], me["baseOnlyCredits"], me["concurrency"]), (100.0, 20.0, 3))

    def test_bodies_must_be_compact_and_sorted(self):
        token = self.token()
        for raw in (b'{"sourceLang":"ja","imageHash":"x"}', b'{"imageHash": "x","sourceLang":"ja"}', b"[]", b"x"):
            status, reply = self.json_call("POST", "/api/v1/segment", raw=raw, token=token)
            self.assertEqual(status, 400, raw)
            self.assertEqual(reply["error"], "bad_request")

    def test_segmentation_upload_checks(self):
        token = self.token()
        charge, jpeg, h = self.segment(token)
        # The device token is not sent with an upload.
        self.assertEqual(self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg)], bearer=token)[0], 400)
        # A wrong part name is refused; the ticket was used by that attempt.
        status, reply = self.upload(charge, [("page", "page.jpeg", "image/jpeg", jpeg)])
        self.assertEqual(status, 400)
        self.assertEqual(self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg)])[1]["error"], "ticket_used")
        charge, jpeg, h = self.segment(token)
        self.assertEqual(self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg + b"x")])[0], 400)
        charge, jpeg, h = self.segment(token)
        status, polygons = self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg)])
        self.assertEqual(status, 200, polygons)
        self.assertEqual(polygons["bubbles"][0][2], [100.0, 200.0])
        bad = dict(charge, url=charge["url"].rsplit("/", 1)[0] + "/999")
        self.assertEqual(self.upload(bad, [("image", "page.jpeg", "image/jpeg", jpeg)])[1]["error"], "invalid_ticket")
        # The page is known now.
        status, page = self.json_call("POST", "/api/v1/page", {"imageHash": h}, token)
        self.assertEqual((status, page["pageId"]), (200, charge["pageId"]))
        self.assertEqual(self.json_call("POST", "/api/v1/page", {"imageHash": "0" * 64}, token)[1]["error"],
                         "page_not_found")

    def test_read_and_translate_parts(self):
        token = self.token()
        charge, jpeg, h = self.segment(token)
        self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg)])
        page = charge["pageId"]
        read = {"agree": 0, "crops": 2, "pageId": page, "scope": "page", "sourceLang": "ja"}
        self.assertEqual(self.json_call("POST", "/api/v1/read", dict(read, crops=61), token)[0], 400)
        status, ticket = self.json_call("POST", "/api/v1/read", read, token)
        self.assertEqual(status, 200)
        parts = [("page", "page.png", "image/png", fake_png(10, 10)), ("crops", "crop1.png", "image/png", fake_png(4, 4))]
        self.assertEqual(self.upload(ticket, parts)[0], 400)  # one crop short
        # The page at most 768 pixels, each crop at most 640.
        for sizes, expected in (((768, 640, 640), 200), ((769, 10, 10), 400), ((10, 641, 10), 400),
                                ((10, 10, 10), 200)):
            status, ticket = self.json_call("POST", "/api/v1/read", read, token)
            page_png = fake_png(sizes[0], 5)
            crops = [("crops", f"crop{k + 1}.png", "image/png", fake_png(5, sizes[k + 1])) for k in range(2)]
            status, response = self.upload(ticket, [("page", "page.png", "image/png", page_png)] + crops)
            self.assertEqual(status, expected, (sizes, response))
        self.assertEqual(response["segments"][1], {"id": 2, "source": "line 2", "kind": "dialogue"})

        call = {"agree": 0, "lines": 1, "model": "standard", "pageId": page, "scope": "page", "sourceLang": "ja",
                "targetLang": "fr"}
        self.assertEqual(self.json_call("POST", "/api/v1/translate", dict(call, resume=False), token)[0], 400)
        request = b'{"glossary":[],"context":[],"notes":"","lines":[{"id":"1","source":"hello"}]}'
        unordered = b'{"context":[],"glossary":[],"notes":"","lines":[{"id":"1","source":"hello"}]}'
        for body, png, expected in ((unordered, fake_png(700, 700), 400), (request, fake_png(769, 10), 400),
                                    (request, fake_png(768, 768), 200)):
            status, ticket = self.json_call("POST", "/api/v1/translate", call, token)
            self.assertEqual(status, 200)
            status, lines = self.upload(ticket, [("request", None, None, body), ("page", "page.png", "image/png", png)])
            self.assertEqual(status, expected, lines)
        self.assertEqual(lines, {"lines": [{"id": "1", "translation": "fr: hello"}]})

    def test_credits_and_concurrency(self):
        token = self.token()
        self.json_call("POST", "/_standin/account", {"credits": 2, "concurrency": 1})
        charge, jpeg, h = self.segment(token)
        # One call in flight (its upload not made yet): the next priced call is over the limit.
        status, reply = self.json_call("POST", "/api/v1/segment", {"imageHash": h, "sourceLang": "ja"}, token)
        self.assertEqual((status, reply["error"]), (429, "too_many_requests"))
        self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg)])
        charge, jpeg, h = self.segment(token)
        self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg)])
        status, reply = self.json_call("POST", "/api/v1/segment", {"imageHash": h, "sourceLang": "ja"}, token)
        self.assertEqual(status, 402)
        self.assertEqual(self.json_call("GET", "/_standin/stats")[1]["peak_in_flight"], 1)

    def script(self, route, replies):
        self.assertEqual(self.json_call("POST", "/_standin/script", {"route": route, "replies": replies})[0], 200)

    def test_scripted_uploads_by_kind_and_match_use_their_tickets(self):
        token = self.token()
        self.json_call("POST", "/_standin/account", {"concurrency": 1})
        self.script("POST /upload/segment", [{"status": 503, "body": '{"error":"busy"}'}])
        charge, jpeg, h = self.segment(token)
        self.assertEqual(self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg)])[0], 503)
        # The scripted upload closed its ticket: the next call is not over the limit of one.
        self.assertEqual(self.json_call("GET", "/_standin/stats")[1]["in_flight"], 0)
        charge, jpeg, h = self.segment(token)
        self.assertEqual(self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg)])[0], 200)
        # A reply with a match serves only the calls it matches; the others get the normal reply.
        self.script("POST /api/v1/page", [{"status": 410, "body": '{"error":"page_expired"}',
                                           "match": {"imageHash": "0" * 64}}])
        self.assertEqual(self.json_call("POST", "/api/v1/page", {"imageHash": h}, token)[0], 200)
        self.assertEqual(self.json_call("POST", "/api/v1/page", {"imageHash": "0" * 64}, token)[0], 410)
        self.assertEqual(self.json_call("POST", "/api/v1/page", {"imageHash": "0" * 64}, token)[1]["error"],
                         "page_not_found")
        log = self.json_call("GET", "/_standin/log")[1]
        self.assertTrue(all(isinstance(e["t"], float) for e in log))
        self.assertEqual([e["t"] for e in log], sorted(e["t"] for e in log))
        # A priced call names the ticket it issued; its upload went to that ticket's address.
        segments = [e for e in log if e["path"] == "/api/v1/segment"]
        self.assertTrue(segments and all(isinstance(e.get("issued"), int) for e in segments))
        self.assertIn(f"/upload/{segments[-1]['issued']}", [e["path"] for e in log if e["port"] == "upload"])
        self.assertNotIn("issued", [k for e in log if e["path"] == "/api/v1/page" for k in e])

    def test_segmentation_setting_and_forget(self):
        token = self.token()
        setting = {"default": {"bubbles": [{"ellipse": [0.5, 0.5, 0.25, 0.25], "points": 4}], "glyphs": [],
                               "sfx": [[[0, 0], [1, 0], [1, 1]]], "within": False, "price": 2.5}}
        self.assertEqual(self.json_call("POST", "/_standin/segmentation", setting)[0], 200)
        charge, jpeg, h = self.segment(token, fake_jpeg(200, 100))
        status, polygons = self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg)])
        self.assertEqual(status, 200)
        self.assertEqual([[round(x, 6), round(y, 6)] for x, y in polygons["bubbles"][0]],
                         [[150.0, 50.0], [100.0, 75.0], [50.0, 50.0], [100.0, 25.0]])
        self.assertEqual(polygons["sfx"], [[[0.0, 0.0], [200.0, 0.0], [200.0, 100.0]]])
        self.assertEqual((polygons["within"], polygons["price"]), (False, 2.5))
        # Per page, by the page id the service gave.
        setting["pages"] = {charge["pageId"]: {"bubbles": [], "glyphs": [], "sfx": []}}
        self.json_call("POST", "/_standin/segmentation", setting)
        charge, jpeg, h = self.segment(token, fake_jpeg(200, 100))
        status, polygons = self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg)])
        self.assertEqual((polygons["bubbles"], polygons["within"], polygons["price"]), ([], True, 1.0))
        self.assertEqual(self.json_call("POST", "/_standin/segmentation", {"default": 3})[0], 400)
        # A forgotten page is no longer found by its hash, nor named by its id.
        self.assertEqual(self.json_call("POST", "/_standin/forget", {"pageId": charge["pageId"]})[1], {"forgotten": 1})
        self.assertEqual(self.json_call("POST", "/api/v1/page", {"imageHash": h}, token)[1]["error"], "page_not_found")
        call = {"agree": 0, "lines": 1, "model": "standard", "pageId": charge["pageId"], "scope": "page",
                "sourceLang": "ja", "targetLang": "fr"}
        self.assertEqual(self.json_call("POST", "/api/v1/translate", call, token)[1]["error"], "page_not_found")
        again, _, _ = self.segment(token, fake_jpeg(200, 100))
        self.assertNotEqual(again["pageId"], charge["pageId"])

    def test_redraw_runs_twice_then_gives_the_image(self):
        token = self.token()
        charge, jpeg, h = self.segment(token)
        self.upload(charge, [("image", "page.jpeg", "image/jpeg", jpeg)])
        status, started = self.json_call("POST", "/api/v1/redraw", {"pageId": charge["pageId"], "size": "3x4"}, token)
        self.assertEqual(status, 200)
        png = fake_png(3, 4)
        self.assertEqual(self.upload(started, [("image", "page.png", "image/png", png)])[0], 200)
        auth = {"Authorization": "Bearer " + token}
        results = [self.call("GET", "/api/v1/redraw/" + started["id"], headers=auth) for _ in range(3)]
        self.assertEqual([r[0] for r in results], [202, 202, 200])
        self.assertEqual((results[2][1], results[2][2]), (png, "image/png"))
        # White replies of the task's size after the set number of polls.
        self.json_call("POST", "/_standin/account", {"redraw": "white", "redraw_polls": 0})
        status, started = self.json_call("POST", "/api/v1/redraw", {"pageId": charge["pageId"], "size": "3x4"}, token)
        self.upload(started, [("image", "page.png", "image/png", png)])
        status, white, kind = self.call("GET", "/api/v1/redraw/" + started["id"], headers=auth)
        self.assertEqual((status, kind), (200, "image/png"))
        import zlib
        self.assertEqual(struct.unpack(">II", white[16:24]), (3, 4))
        idat = white[white.index(b"IDAT") + 4:white.index(b"IEND") - 8]
        self.assertEqual(zlib.decompress(idat), (b"\x00" + b"\xff" * 9) * 4)
        with tempfile.NamedTemporaryFile(suffix=".png") as f:
            f.write(white)
            f.flush()
            self.assertEqual(subprocess.run(["pngcheck", "-q", f.name]).returncode, 0)

    def test_device_sign_in(self):
        status, code = self.json_call("POST", "/api/auth/device/code", {"client_id": "lurafe-desktop"})
        self.assertEqual(status, 200)
        self.assertIn("/device?code=" + code["user_code"], code["verification_uri_complete"])
        page = self.call("GET", code["verification_uri_complete"])
        self.assertIn(code["user_code"].encode(), page[1])
        poll = {"client_id": "lurafe-desktop", "device_code": code["device_code"],
                "grant_type": "urn:ietf:params:oauth:grant-type:device_code"}
        self.assertEqual(self.json_call("POST", "/api/auth/device/token", poll), (400, {"error": "authorization_pending"}))
        status, granted = self.json_call("POST", "/api/auth/device/token", poll)
        self.assertEqual(status, 200)
        self.assertEqual(self.json_call("GET", "/api/v1/me", token=granted["access_token"])[0], 200)
        self.assertEqual(self.json_call("POST", "/api/auth/device/token", poll)[1]["error"], "invalid_grant")

    def test_scripted_replies_and_log(self):
        self.json_call("POST", "/_standin/script", {"route": "GET /api/v1/status",
                                                    "replies": [{"status": 503, "body": '{"error":"busy"}'}]})
        self.assertEqual(self.json_call("GET", "/api/v1/status"), (503, {"error": "busy"}))
        self.assertEqual(self.json_call("GET", "/api/v1/status")[0], 200)
        log = self.json_call("GET", "/_standin/log")[1]
        self.assertEqual([e["path"] for e in log], ["/api/v1/status", "/api/v1/status"])


class FontCatalogueTest(StandInTest):
    """The font catalogue serves the given set and only the faces it names."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        root = self.folder.name
        for name, data in (("A-Regular.ttf", b"face a"), ("B[wght].ttf", b"face b"), ("secret.txt", b"x")):
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        os.mkdir(os.path.join(root, "other"))
        with open(os.path.join(root, "other", "C.otf"), "wb") as f:
            f.write(b"face c")
        self.index = json.dumps({"v": 1, "families": [{"family": "A", "faces": [
            {"file": "A-Regular.ttf"}, {"file": "B[wght].ttf"}, {"file": "C.otf"}, {"file": "../secret.txt"},
            {"file": "Missing.ttf"}]}]}).encode()
        with open(os.path.join(root, "index.json"), "wb") as f:
            f.write(self.index)
        self.extra = ["--fonts-index", os.path.join(root, "index.json"), "--fonts-dir", root,
                      "--fonts-dir", os.path.join(root, "other")]
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.folder.cleanup()

    def test_fonts(self):
        self.assertEqual(self.call("GET", "/fonts/index.json")[:2], (200, self.index))
        self.assertEqual(self.call("GET", "/fonts/A-Regular.ttf")[:2], (200, b"face a"))
        self.assertEqual(self.call("GET", "/fonts/B[wght].ttf")[:2], (200, b"face b"))
        self.assertEqual(self.call("GET", "/fonts/B%5Bwght%5D.ttf")[:2], (200, b"face b"))
        self.assertEqual(self.call("GET", "/fonts/C.otf")[:2], (200, b"face c"))  # the second folder
        for refused in ("secret.txt", "..%2Fsecret.txt", "Missing.ttf", "other/C.otf"):
            self.assertEqual(self.call("GET", "/fonts/" + refused)[0], 404, refused)

    test_open_endpoints_and_account = None
    test_bodies_must_be_compact_and_sorted = None
    test_segmentation_upload_checks = None
    test_read_and_translate_parts = None
    test_credits_and_concurrency = None
    test_redraw_runs_twice_then_gives_the_image = None
    test_scripted_replies_and_log = None
    test_device_sign_in = None


class ManualApprovalTest(StandInTest):
    extra = ["--manual-approval"]

    def test_device_sign_in(self):
        status, code = self.json_call("POST", "/api/auth/device/code", {"client_id": "lurafe-desktop"})
        poll = {"client_id": "lurafe-desktop", "device_code": code["device_code"],
                "grant_type": "urn:ietf:params:oauth:grant-type:device_code"}
        for _ in range(3):
            self.assertEqual(self.json_call("POST", "/api/auth/device/token", poll)[1]["error"], "authorization_pending")
        status, _, _ = self.call("POST", "/device/approve", b"code=" + code["user_code"].encode())
        self.assertEqual(status, 200)
        self.assertEqual(self.json_call("POST", "/api/auth/device/token", poll)[0], 200)

    # The other checks ran with the default set-up.
    test_open_endpoints_and_account = None
    test_bodies_must_be_compact_and_sorted = None
    test_segmentation_upload_checks = None
    test_read_and_translate_parts = None
    test_credits_and_concurrency = None
    test_redraw_runs_twice_then_gives_the_image = None
    test_scripted_replies_and_log = None


class KeptTokensTest(unittest.TestCase):
    """With a tokens file, a token issued by one run is accepted by the next."""

    def start(self, path):
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "standin.py"), "--port", "0", "--tokens-file", path],
                                stdout=subprocess.PIPE, text=True)
        url = proc.stdout.readline().strip().split(" ")[-1]
        proc.stdout.readline()
        return proc, url

    def me(self, url, token):
        req = urllib.request.Request(url + "/api/v1/me", headers={"Authorization": "Bearer " + token})
        try:
            with urllib.request.urlopen(req) as r:
                return r.status
        except urllib.error.HTTPError as e:
            return e.code

    def test_a_token_survives_a_restart(self):
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "tokens")
            tokens = []
            for run in range(2):
                proc, url = self.start(path)
                try:
                    with urllib.request.urlopen(urllib.request.Request(url + "/_standin/token", method="POST")) as r:
                        tokens.append(json.loads(r.read())["token"])
                    self.assertEqual([self.me(url, t) for t in tokens], [200] * len(tokens))
                    self.assertEqual(self.me(url, "standin-device-token-9999"), 401)
                finally:
                    proc.terminate()
                    proc.wait()
                    proc.stdout.close()
            self.assertEqual(len(set(tokens)), 2)
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)


if __name__ == "__main__":
    unittest.main()
