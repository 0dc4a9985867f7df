#!/usr/bin/env python3
"""A stand-in for the platform's service-discovery registry, for the local demo.

Accepts registrations, confirms them, takes heartbeats and deregistrations,
and knows no other service. Listens on loopback only; one line per request
goes to the log file given with --log (nothing to the terminal).

usage: demo_registry.py --port 6051 [--log FILE]
"""

import argparse
import json
import signal
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODULE = "/api/module/v1/discovery"
LOOKUP = "/api/v1/discovery"


class Registry(BaseHTTPRequestHandler):
    server_version = "demo-registry"
    registered = {}  # name -> registration body
    log_file = None

    def answer(self, status, body=None):
        data = b"" if body is None else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        try:
            return json.loads(raw or b"{}")
        except ValueError:
            return None

    def do_POST(self):
        if self.path != MODULE:
            return self.answer(404, {"error": "no route"})
        body = self.body()
        if not isinstance(body, dict) or not body.get("name"):
            return self.answer(400, {"error": "a registration needs a name"})
        Registry.registered[body["name"]] = body
        self.answer(200, {"uuid": len(Registry.registered)})

    def do_PUT(self):
        name = self.path[len(MODULE) + 1:] if self.path.startswith(MODULE + "/") else None
        self.answer(200 if name in Registry.registered else 404)

    def do_DELETE(self):
        self.answer(200 if self.path.startswith(MODULE + "/") else 404)

    def do_GET(self):
        if self.path == LOOKUP:
            return self.answer(200, {"rows": [], "total": 0})
        if self.path.startswith(LOOKUP + "/"):
            name = self.path[len(LOOKUP) + 1:]
            known = Registry.registered.get(name)
            if known is None:
                return self.answer(404, {"error": "unknown service"})
            return self.answer(200, {"id": 1, "name": name, "back_url": known.get("back_url", ""), "status": True})
        if self.path == "/metrics":
            return self.answer(200, {})
        self.answer(404, {"error": "no route"})

    def log_message(self, fmt, *args):
        if Registry.log_file:
            Registry.log_file.write("%s - %s\n" % (self.address_string(), fmt % args))
            Registry.log_file.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--log")
    args = parser.parse_args()
    if args.log:
        Registry.log_file = open(args.log, "a", encoding="utf-8")
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Registry)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
