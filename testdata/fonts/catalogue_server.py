#!/usr/bin/python3
"""A font catalogue for tests, on 127.0.0.1 only: GET /fonts/<name> serves ROOT/<name>; a file
ROOT/<name>.status holding a number answers with that status instead; a file ROOT/<name>.trickle
holding "<bytes> <seconds>" sends the body in pieces of that many bytes with that pause between them.
Every request path is appended to ROOT/requests.log. Prints the port on the first line of standard
output."""
import http.server
import os
import sys
import time
import urllib.parse

ROOT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        if not self.path.startswith("/fonts/"):
            self.send_error(404)
            return
        name = urllib.parse.unquote(self.path[len("/fonts/"):])
        if "/" in name or name.startswith("."):
            self.send_error(404)
            return
        path = os.path.join(ROOT, name)
        if os.path.exists(path + ".status"):
            self.send_response(int(open(path + ".status").read()))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not os.path.isfile(path):
            self.send_error(404)
            return
        data = open(path, "rb").read()
        piece, pause = 65536, 0.0
        if os.path.exists(path + ".trickle"):
            n, seconds = open(path + ".trickle").read().split()
            piece, pause = int(n), float(seconds)
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            for i in range(0, len(data), piece):
                self.wfile.write(data[i:i + piece])
                self.wfile.flush()
                if pause:
                    time.sleep(pause)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
