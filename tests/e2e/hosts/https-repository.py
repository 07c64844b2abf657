#!/usr/bin/env python3
"""Serves a directory over HTTPS to the test hosts: the RPM repositories and their signing keys.

Usage: https-repository.py DIRECTORY ADDRESS PORT CERTIFICATE KEY
"""
import functools
import http.server
import ssl
import sys


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


def main():
    directory, address, port, certificate, key = sys.argv[1:6]
    handler = functools.partial(QuietHandler, directory=directory)
    server = http.server.ThreadingHTTPServer((address, int(port)), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
