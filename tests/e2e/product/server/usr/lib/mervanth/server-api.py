#!/usr/bin/python3
"""HTTPS API of the stand-in backup Server.

Serves on port 8181 with the key and certificate of the Java keystore named in the Server's
properties file, and says at start which keystore that is. Answers 503 while it starts. Endpoints:
  POST /api/session/login      {"login", "password"} -> 200 and a session cookie, 401 when refused
  PUT  /api/users/1/password   {"value"} with the session cookie -> 204
  POST /api/nodes              {"name"} with the session cookie -> 201, 409 DB_ENTITY_ALREADY_EXISTS
  GET  /api/nodes              with the session cookie -> 200 {"nodes": [...]}
Passwords are kept as PBKDF2 hashes; no request body is ever logged.
"""
import hashlib
import hmac
import http.cookies
import http.server
import json
import os
import secrets
import ssl
import subprocess
import sys
import threading
import time

HOME = "/opt/mervanth"
PROPERTIES = [
    (f"{HOME}/server/quarkus.properties",
     "quarkus.http.ssl.certificate.key-store-file", "quarkus.http.ssl.certificate.key-store-password"),
    (f"{HOME}/payara.properties", "javax.net.ssl.keyStore", "javax.net.ssl.keyStorePassword"),
]
STATE = f"{HOME}/server/data/state.json"
INITIAL_ADMIN = f"{HOME}/server/initial-admin.pbkdf2"
RUNTIME = "/run/mervanth-server"
PORT = 8181
STARTING_SECONDS = 3
SESSION_COOKIE = "MERVANTHSESSION"

started = time.monotonic()
lock = threading.Lock()
sessions = {}


def read_properties(path):
    values = {}
    try:
        with open(path, encoding="utf-8") as file:
            for line in file:
                line = line.strip()
                if line and not line.startswith("#") and "=" in line:
                    key, value = line.split("=", 1)
                    values[key] = value
    except FileNotFoundError:
        pass
    return values


def keystore_settings():
    for path, store_key, password_key in PROPERTIES:
        values = read_properties(path)
        if values.get(store_key):
            return values[store_key], values.get(password_key, "")
    sys.exit("no keystore is configured in the Server's properties files")


def tls_context(store, password):
    """The keystore is PKCS12; its key and certificate are loaded through a private PEM file."""
    pem = os.path.join(RUNTIME, "server.pem")
    subprocess.run(["openssl", "pkcs12", "-in", store, "-nodes", "-passin", "env:STORE_PASS", "-out", pem],
                   env={**os.environ, "STORE_PASS": password}, check=True, stdout=subprocess.DEVNULL)
    try:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem)
    finally:
        os.unlink(pem)
    return context


def hash_password(password, salt=None, iterations=100_000):
    salt = salt or secrets.token_hex(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode(), bytes.fromhex(salt), iterations).hex()
    return f"pbkdf2_sha256${iterations}${salt}${digest}"


def password_matches(password, stored):
    _, iterations, salt, _ = stored.split("$")
    return hmac.compare_digest(hash_password(password, salt, int(iterations)), stored)


def load_state():
    try:
        with open(STATE, encoding="utf-8") as file:
            return json.load(file)
    except FileNotFoundError:
        with open(INITIAL_ADMIN, encoding="utf-8") as file:
            return {"admin": file.read().strip(), "nodes": []}


def save_state(state):
    os.makedirs(os.path.dirname(STATE), exist_ok=True)
    temporary = STATE + ".tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        json.dump(state, file)
        file.flush()
        os.fsync(file.fileno())
    os.replace(temporary, STATE)


class Api(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def do_PUT(self):
        self.route("PUT")

    def route(self, method):
        body = self.read_body()
        if time.monotonic() - started < STARTING_SECONDS:
            return self.reply(503, {"error": "SERVER_STARTING"})
        handler = {
            ("POST", "/api/session/login"): self.login,
            ("PUT", "/api/users/1/password"): self.change_password,
            ("POST", "/api/nodes"): self.add_node,
            ("GET", "/api/nodes"): self.list_nodes,
        }.get((method, self.path.split("?", 1)[0]))
        if handler is None:
            return self.reply(404, {"error": "NOT_FOUND"})
        if body is None and method != "GET":
            return self.reply(400, {"error": "INVALID_JSON"})
        with lock:
            handler(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        try:
            value = json.loads(data) if data else {}
        except ValueError:
            return None
        return value if isinstance(value, dict) else None

    def session_user(self):
        cookies = http.cookies.SimpleCookie()
        try:
            cookies.load(self.headers.get("Cookie", ""))
        except http.cookies.CookieError:
            return None
        morsel = cookies.get(SESSION_COOKIE)
        return sessions.get(morsel.value) if morsel else None

    def login(self, body):
        state = load_state()
        if body.get("login") != "admin" or not isinstance(body.get("password"), str) or \
                not password_matches(body["password"], state["admin"]):
            return self.reply(401, {"error": "INVALID_CREDENTIALS"})
        token = secrets.token_urlsafe(24)
        sessions[token] = "admin"
        self.reply(200, {"user": "admin"},
                   {"Set-Cookie": f"{SESSION_COOKIE}={token}; Path=/api; Secure; HttpOnly"})

    def change_password(self, body):
        if self.session_user() is None:
            return self.reply(401, {"error": "NOT_AUTHENTICATED"})
        if not isinstance(body.get("value"), str) or not body["value"]:
            return self.reply(400, {"error": "INVALID_PASSWORD"})
        state = load_state()
        state["admin"] = hash_password(body["value"])
        save_state(state)
        self.reply(204, None)

    def add_node(self, body):
        if self.session_user() is None:
            return self.reply(401, {"error": "NOT_AUTHENTICATED"})
        name = body.get("name")
        if not isinstance(name, str) or not name:
            return self.reply(400, {"error": "INVALID_NODE_NAME"})
        state = load_state()
        if name in state["nodes"]:
            return self.reply(409, {"error": "DB_ENTITY_ALREADY_EXISTS", "entity": name})
        state["nodes"].append(name)
        save_state(state)
        self.reply(201, {"name": name})

    def list_nodes(self, _body):
        if self.session_user() is None:
            return self.reply(401, {"error": "NOT_AUTHENTICATED"})
        self.reply(200, {"nodes": load_state()["nodes"]})

    def reply(self, status, payload, headers=None):
        data = b"" if payload is None else json.dumps(payload).encode()
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if data:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("0.0.0.0", PORT), Api)
        self.context = context

    def get_request(self):
        connection, address = super().get_request()
        # The handshake happens in the request's thread, so a silent client blocks nobody else.
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        print(f"request from {client_address[0]} failed: {sys.exc_info()[1]}", file=sys.stderr)


if __name__ == "__main__":
    keystore, keystore_password = keystore_settings()
    server = Server(tls_context(keystore, keystore_password))
    # The journal keeps this line: it tells which keystore the running process took, whatever the
    # properties files say by now.
    print(f"serving on port {PORT} with the keystore {keystore}", file=sys.stderr, flush=True)
    server.serve_forever()
