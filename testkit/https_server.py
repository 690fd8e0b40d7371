#!/usr/bin/python3
"""A loopback HTTPS server for tests. Prints "PORT <n>" once it listens on 127.0.0.1.

Paths:
  /files/NAME                  the file NAME of --root, with Content-Length
  /site/PATH                   the file PATH below --root (folders too), with Content-Length
  /gate/PATH                   the same, once the file exists (the test opens the gate)
  /bytes/N                     N bytes (0, 1, 2, ... mod 251) with Content-Length
  /bytes/N?chunked             the same, chunked, without Content-Length
  /bytes/N?extra=K             announces N, sends N + K bytes, then closes
  /announce/N                  announces N bytes, sends none and waits for the client to leave
  /status/N                    answers with status N
  /redirect/K                  K redirects in a row, then /bytes/4
  /redirect-http               a redirect to an http:// address
  /ua                          the request's User-Agent as the body
  /trickle/N?piece=P&ms=T      N bytes in pieces of P, one every T ms, without Content-Length
  /stall/N                     N bytes without Content-Length, then nothing more
  /silent                      no answer at all, until the client leaves
"""
import argparse
import http.server
import os
import socket
import ssl
import sys
import time
import urllib.parse


def pattern(n):
    return bytes(i % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    log = None

    def log_message(self, *args):
        pass

    def head(self, status, length=None, extra=()):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def send_body(self, body, chunked=False):
        if chunked:
            self.head(200, None, [("Transfer-Encoding", "chunked")])
            for at in range(0, len(body), 1000):
                piece = body[at:at + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.head(200, len(body))
            self.wfile.write(body)

    def hold(self):
        # Until the client closes the connection (or a generous minute passes).
        self.wfile.flush()
        self.connection.settimeout(60)
        try:
            while self.connection.recv(1024):
                pass
        except (OSError, socket.timeout):
            pass
        self.close_connection = True

    def do_GET(self):
        if self.log:
            with open(self.log, "a") as f:
                f.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        parts = url.path.strip("/").split("/")
        kind, arg = parts[0], "/".join(parts[1:])
        if kind == "files":
            path = os.path.join(self.root, os.path.basename(arg))
            if not os.path.isfile(path):
                return self.head(404, 0)
            with open(path, "rb") as f:
                return self.send_body(f.read())
        if kind in ("site", "gate"):
            root = os.path.realpath(self.root)
            path = os.path.realpath(os.path.join(root, arg))
            deadline = time.monotonic() + 60
            while kind == "gate" and not os.path.isfile(path) and time.monotonic() < deadline:
                time.sleep(0.01)
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                return self.head(404, 0)
            with open(path, "rb") as f:
                return self.send_body(f.read())
        if kind == "bytes":
            n = int(arg)
            if "extra" in query:
                self.head(200, n, [("Connection", "close")])
                self.wfile.write(pattern(n + int(query["extra"][0])))
                self.close_connection = True
                return
            return self.send_body(pattern(n), "chunked" in query)
        if kind == "announce":
            self.head(200, int(arg))
            return self.hold()
        if kind == "status":
            return self.head(int(arg), 0)
        if kind == "redirect":
            k = int(arg)
            target = "/redirect/%d" % (k - 1) if k > 1 else "/bytes/4"
            return self.head(302, 0, [("Location", target)])
        if kind == "redirect-http":
            return self.head(302, 0, [("Location", "http://127.0.0.1:%d/bytes/4" % self.server.server_port)])
        if kind == "ua":
            return self.send_body(self.headers.get("User-Agent", "").encode())
        if kind == "trickle":
            n, piece, ms = int(arg), int(query["piece"][0]), int(query["ms"][0])
            self.head(200, None, [("Connection", "close")])
            body = pattern(n)
            for at in range(0, n, piece):
                self.wfile.write(body[at:at + piece])
                self.wfile.flush()
                time.sleep(ms / 1000)
            self.close_connection = True
            return
        if kind == "silent":
            return self.hold()
        if kind == "stall":
            self.head(200, None, [("Connection", "close")])
            self.wfile.write(pattern(int(arg)))
            return self.hold()
        self.head(404, 0)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that leave early are part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", default=".")
    parser.add_argument("--log", help="a file each request's path is appended to")
    args = parser.parse_args()
    Handler.root = args.root
    Handler.log = args.log
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
