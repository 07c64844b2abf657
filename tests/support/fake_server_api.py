"""Handler module for https_server.py: the Server's HTTP API as the installers use it.

The user "admin" starts with the password INITIAL_PASSWORD. A login with the right password answers
200 with a session cookie, a wrong one 401; a password change with a live session's cookie
replaces the password and answers 204.
"""

import json
import secrets
import threading

INITIAL_PASSWORD = "initial-admin"

lock = threading.Lock()
password = INITIAL_PASSWORD
sessions = set()


def session_of(request):
    for part in (request.headers.get("Cookie") or "").split(";"):
        name, _, value = part.strip().partition("=")
        if name == "SESSION":
            return value
    return ""


def handle(request):
    global password
    path = request.path.split("?", 1)[0]
    if request.command == "POST" and path == "/api/session/login":
        body = json.loads(request.body or b"{}")
        with lock:
            accepted = body.get("login") == "admin" and body.get("password") == password
            token = secrets.token_hex(8)
            if accepted:
                sessions.add(token)
        if not accepted:
            request.reply(401, b'{"error":"invalid credentials"}')
        else:
            request.reply(200, b'{"user":"admin"}',
                          [("Set-Cookie", "SESSION=%s; Path=/; Secure; HttpOnly" % token)])
        return True
    if request.command == "PUT" and path == "/api/users/1/password":
        with lock:
            allowed = session_of(request) in sessions
            if allowed:
                password = json.loads(request.body)["value"]
        request.reply(204 if allowed else 401)
        return True
    request.reply(404)
    return True
