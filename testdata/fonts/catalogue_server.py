#!/usr/bin/python3
"""A font catalogue for tests, on 127.0.0.1 only: GET /fonts/<name> serves ROOT/<name>; a file
ROOT/<name>.status holding a number answers with that status instead. Every request path is appended
to ROOT/requests.log. Prints the port on the first line of standard output."""
import http.server
import os
import sys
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
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        for i in range(0, len(data), 65536):
            self.wfile.write(data[i:i + 65536])


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
