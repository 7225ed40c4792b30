#!/usr/bin/python3
"""A small HTTP server for the tool's tests: serves the files of a directory
on 127.0.0.1 with single and multipart byte ranges, counts the requests and
body bytes of every path, and injects faults chosen by a path prefix:

  /f/drop-N/FILE      every Nth request of that path sends half its body and
                      drops the connection
  /f/fail500-K/FILE   the first K requests of that path answer 500
  /f/403/FILE         403 Forbidden
  /f/norange/FILE     Range ignored: 200 and the whole file
  /f/nomulti/FILE     a request of several ranges answered 200 (one range 206)
  /f/join/FILE        a request of several ranges answered with one range
                      from the first to the last
  /f/garbled/FILE     a multipart answer whose parts each hold a byte more
                      than their Content-Range says, before their bytes
  /f/grow/FILE        the file is 2048 bytes longer after the first request
  /f/bad-OFFSET/FILE  a request whose ranges hold byte OFFSET answers 500
  /f/redirect/FILE    302 to /FILE (the query kept)
  /f/stall-K/FILE     the first K requests of that path wait 3 seconds before
                      answering

GET /_stats gives {path: {"requests": n, "bytes": b}} as JSON (the path
without its query), GET /_ranges {path: [[first, last], ...]}, the byte
ranges answered; GET /_reset clears both.  Run on its own it prints its
port and serves until stopped: http_server.py DIRECTORY.
"""
import http.server
import json
import os
import re
import socket
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, each answer
    # waits for the client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        server = self.server
        if path == "/_stats":
            with server.lock:
                body = json.dumps(server.stats).encode()
            return self._plain(200, "OK", body, "application/json")
        if path == "/_ranges":
            with server.lock:
                body = json.dumps(server.ranges).encode()
            return self._plain(200, "OK", body, "application/json")
        if path == "/_reset":
            with server.lock:
                server.stats.clear()
                server.seen.clear()
                server.ranges.clear()
            return self._plain(200, "OK", b"{}", "application/json")
        with server.lock:
            entry = server.stats.setdefault(path, {"requests": 0, "bytes": 0})
            entry["requests"] += 1
            server.seen[path] = server.seen.get(path, 0) + 1
            nth = server.seen[path]
        fault, name = "", path
        m = re.match(r"^/f/([^/]+)(/.*)$", path)
        if m:
            fault, name = m.group(1), m.group(2)
        file = os.path.join(server.directory, name.lstrip("/"))
        if not os.path.isfile(file) or ".." in name.split("/"):
            return self._plain(404, "Not Found", b"not found\n")
        if fault == "403":
            return self._plain(403, "Forbidden", b"forbidden\n")
        if fault == "redirect":
            target = name + ("?" + parsed.query if parsed.query else "")
            self.send_response(302, "Found")
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        m = re.match(r"^stall-(\d+)$", fault)
        if m and nth <= int(m.group(1)):
            time.sleep(3)
        m = re.match(r"^fail500-(\d+)$", fault)
        if m and nth <= int(m.group(1)):
            return self._plain(500, "Internal Server Error", b"try again\n")
        size = os.path.getsize(file)
        if fault == "grow" and nth > 1:
            size += 2048

        def piece(a, b):
            """Bytes a to b of the file (zeros past its end, for grow)."""
            with open(file, "rb") as f:
                f.seek(a)
                got = f.read(b + 1 - a)
            return got + bytes(b + 1 - a - len(got))

        ranges = self._ranges(size)
        m = re.match(r"^bad-(\d+)$", fault)
        if m and ranges and any(a <= int(m.group(1)) <= b for a, b in ranges):
            return self._plain(500, "Internal Server Error", b"damaged\n")
        if ranges is None or fault == "norange" or (fault == "nomulti" and len(ranges) > 1):
            return self._send(path, 200, "OK", piece(0, size - 1), "application/octet-stream", [],
                              nth, fault)
        if ranges == []:
            self.send_response(416, "Range Not Satisfiable")
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if fault == "join" and len(ranges) > 1:
            ranges = [(ranges[0][0], ranges[-1][1])]
        with server.lock:
            server.ranges.setdefault(path, []).extend([a, b] for a, b in ranges)
        if len(ranges) == 1:
            a, b = ranges[0]
            return self._send(path, 206, "Partial Content", piece(a, b),
                              "application/octet-stream",
                              [("Content-Range", "bytes %d-%d/%d" % (a, b, size))], nth, fault)
        boundary = "KESTRELTESTBOUNDARY"
        body = b""
        for a, b in ranges:
            body += ("--%s\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Range: bytes %d-%d/%d\r\n\r\n" % (boundary, a, b, size)).encode()
            if fault == "garbled":
                body += b"X"
            body += piece(a, b) + b"\r\n"
        body += ("--%s--\r\n" % boundary).encode()
        return self._send(path, 206, "Partial Content", body,
                          "multipart/byteranges; boundary=" + boundary, [], nth, fault)

    def _ranges(self, size):
        """The Range header's ranges, clipped to the file; None when there is
        none or it does not parse, [] when none is satisfiable."""
        header = self.headers.get("Range")
        if not header or not header.startswith("bytes="):
            return None
        ranges = []
        for part in header[6:].split(","):
            part = part.strip()
            m = re.match(r"^(\d*)-(\d*)$", part)
            if not m or (m.group(1) == "" and m.group(2) == ""):
                return None
            if m.group(1) == "":
                n = int(m.group(2))
                a, b = max(size - n, 0), size - 1
            else:
                a = int(m.group(1))
                b = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            if a < size and a <= b:
                ranges.append((a, b))
        return ranges

    def _plain(self, status, reason, body, kind="text/plain"):
        self.send_response(status, reason)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _send(self, path, status, reason, body, kind, headers, nth, fault):
        self.send_response(status, reason)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        m = re.match(r"^drop-(\d+)$", fault)
        if m and nth % int(m.group(1)) == 0 and len(body) > 1:
            body = body[:len(body) // 2]
            self._count(path, len(body))
            self.wfile.write(body)
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            # The client stopped the transfer (an answer it will not use).
            self.close_connection = True
        self._count(path, len(body))

    def _count(self, path, n):
        with self.server.lock:
            entry = self.server.stats.setdefault(path, {"requests": 0, "bytes": 0})
            entry["bytes"] += n


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that drops an answer it will not use is no error here.
        if not isinstance(sys.exc_info()[1], (ConnectionError, BrokenPipeError)):
            super().handle_error(request, client_address)

    def __init__(self, directory):
        super().__init__(("127.0.0.1", 0), Handler)
        self.directory = directory
        self.lock = threading.Lock()
        self.stats = {}
        self.seen = {}
        self.ranges = {}


def start(directory):
    """A server on a thread of its own; stop it with server.shutdown() and
    server.server_close()."""
    server = Server(directory)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


if __name__ == "__main__":
    server = Server(sys.argv[1])
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    server.server_close()
