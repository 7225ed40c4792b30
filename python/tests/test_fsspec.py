"""A disc read over HTTP with range requests, through fsspec's file object,
from a server the test starts on 127.0.0.1."""

from __future__ import annotations

import http.server
import re
import threading
from pathlib import Path
from typing import Any, Iterator

import pytest

import kestrel

fsspec = pytest.importorskip("fsspec")
pytest.importorskip("aiohttp")
pytest.importorskip("requests")


class RangeHandler(http.server.BaseHTTPRequestHandler):
    image = b""
    ranges = 0

    def log_message(self, *args: Any) -> None:
        pass

    def do_HEAD(self) -> None:
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.image)))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()

    def do_GET(self) -> None:
        asked = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if not asked:
            self.send_response(200)
            self.send_header("Content-Length", str(len(self.image)))
            self.end_headers()
            self.wfile.write(self.image)
            return
        type(self).ranges += 1
        first = int(asked[1])
        last = int(asked[2]) if asked[2] else len(self.image) - 1
        last = min(last, len(self.image) - 1)
        body = self.image[first : last + 1]
        self.send_response(206)
        self.send_header("Content-Range", f"bytes {first}-{last}/{len(self.image)}")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        self.wfile.write(body)


@pytest.fixture()
def server(sample: Path) -> Iterator[str]:
    RangeHandler.image = sample.read_bytes()
    RangeHandler.ranges = 0
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RangeHandler)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}/sample.iso"
    httpd.shutdown()
    httpd.server_close()


def test_http_file_gives_the_disc_of_the_path(sample: Path, server: str) -> None:
    with kestrel.open(sample) as disc:
        expected = (disc.disc_id, [t.duration for t in disc.titles])
        with disc.titles[0].open() as video:
            data = video.read()
    with fsspec.open(server, "rb", block_size=64 * 1024) as remote:
        with kestrel.open(remote) as disc:
            assert (disc.disc_id, [t.duration for t in disc.titles]) == expected
            with disc.titles[0].open() as video:
                assert video.read() == data
    assert RangeHandler.ranges > 1  # read in parts, not fetched whole
