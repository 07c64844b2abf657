#!/usr/bin/env python3
"""HTTPS server for tests, bound to 127.0.0.1 on a free port that it prints as its first line.

Every request is appended to the --log file as one JSON line (method, path, headers as
[name, value] pairs, body) before it is answered.

Built-in answers, chosen by path and query parameters (any path not listed answers like /echo):
  /echo                the request as JSON text: {"method", "path", "headers", "body"}
  /redirect/N          N > 1 redirects to /redirect/N-1, N = 1 to the query's `to` or to /echo,
                       each time keeping the query; `code` picks the redirect status (302) and
                       every `redirect_cookie` becomes a Set-Cookie line of the redirect
Query parameters of the final answer:
  status=N             the status (200)
  cookie=TEXT          one Set-Cookie line per occurrence
  header=NAME:VALUE    one extra header per occurrence
  text=TEXT            the body, instead of the echo
  size=N               a body of N letters x, instead of the echo
  delay=SECONDS        wait before answering
  body_delay=SECONDS   send the headers, wait, then send the body

--handler FILE loads a Python module whose handle(request) is called first for every request;
it answers through request.reply(status, body=b"", headers=()) and returns True, or returns
False to fall through to the built-in answers. request.body holds the request body (bytes) and
request.query the parsed query (name to list of values). Module-level variables keep state
between requests (requests are served one thread each, so guard shared state with a lock).
"""

import argparse
import http.server
import importlib.util
import json
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    handler_module = None
    log_file = None
    log_lock = threading.Lock()

    def log_message(self, format, *args):
        pass

    def dispatch(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        self.query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": self.body.decode("utf-8", "replace"),
        }
        with Handler.log_lock:
            Handler.log_file.write(json.dumps(record) + "\n")
            Handler.log_file.flush()
        if Handler.handler_module and Handler.handler_module.handle(self):
            return
        if url.path.startswith("/redirect/"):
            self.redirect(int(url.path[len("/redirect/"):]), url.query)
        else:
            self.answer(record)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = do_HEAD = dispatch

    def values(self, name):
        return self.query.get(name, [])

    def value(self, name, default):
        return self.values(name)[0] if self.values(name) else default

    def reply(self, status, body=b"", headers=(), body_delay=0):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body_delay:
            self.wfile.flush()
            time.sleep(body_delay)
        if self.command != "HEAD":
            self.wfile.write(body)

    def redirect(self, remaining, query):
        if remaining > 1:
            location = "/redirect/%d?%s" % (remaining - 1, query)
        else:
            location = self.value("to", "/echo?" + query)
        headers = [("Location", location)]
        headers += [("Set-Cookie", cookie) for cookie in self.values("redirect_cookie")]
        self.reply(int(self.value("code", "302")), headers=headers)

    def answer(self, record):
        time.sleep(float(self.value("delay", "0")))
        headers = [("Set-Cookie", cookie) for cookie in self.values("cookie")]
        headers += [tuple(header.split(":", 1)) for header in self.values("header")]
        if self.values("text"):
            body = self.value("text", "").encode()
        elif self.values("size"):
            body = b"x" * int(self.value("size", "0"))
        else:
            body = json.dumps(record).encode()
            headers.append(("Content-Type", "application/json"))
        self.reply(int(self.value("status", "200")), body, headers,
                   float(self.value("body_delay", "0")))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up early or refuse the certificate are part of the tests.
        pass


def load_handler(path):
    spec = importlib.util.spec_from_file_location("test_handler", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--handler")
    args = parser.parse_args()

    Handler.log_file = open(args.log, "a", encoding="utf-8")
    if args.handler:
        Handler.handler_module = load_handler(args.handler)
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake happens in the request's own thread, so one stalled client blocks nobody.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
