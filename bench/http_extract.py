#!/usr/bin/python3
"""The throughput of `kestrel extract` of a title over HTTP against curl
fetching the same byte ranges from the same server, in one run: the test
server (tests/tool/http_server.py) on 127.0.0.1 serves the image's
directory, records the ranges the tool asked for, and curl then fetches
those ranges, joined where they touch, one request each, in one curl
process that keeps its connection.

    bench/http_extract.py KESTREL IMAGE [TITLE] [ROUNDS]

Prints each round's times and the ratio of the tool's throughput to curl's
(the target is 0.9 or more).
"""
import json
import os
import subprocess
import sys
import time
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "tool"))
import http_server  # noqa: E402


def get(port, what):
    with urllib.request.urlopen("http://127.0.0.1:%d/%s" % (port, what), timeout=30) as r:
        return json.load(r)


def joined(ranges):
    out = []
    for a, b in sorted(ranges):
        if out and a <= out[-1][1] + 1:
            out[-1][1] = max(out[-1][1], b)
        else:
            out.append([a, b])
    return out


def main():
    kestrel, image = sys.argv[1], os.path.abspath(sys.argv[2])
    title = sys.argv[3] if len(sys.argv) > 3 else "1"
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    server = http_server.start(os.path.dirname(image))
    port = server.server_address[1]
    path = "/" + os.path.basename(image)
    url = "http://127.0.0.1:%d%s" % (port, path)
    ratios = []
    try:
        for round_ in range(rounds):
            get(port, "_reset")
            start = time.monotonic()
            # To standard output, thrown away, as curl's bytes are.
            with open(os.devnull, "wb") as null:
                subprocess.run([kestrel, "extract", url, title, "-q"], check=True,
                               stdout=null)
            tool = time.monotonic() - start
            stats = get(port, "_stats")[path]
            ranges = joined(get(port, "_ranges")[path])
            fetched = sum(b - a + 1 for a, b in ranges)
            start = time.monotonic()
            # One curl for all the ranges (--next), reusing its connection.
            command = ["curl"]
            for k, (a, b) in enumerate(ranges):
                command += (["--next"] if k else []) + [
                    "-s", "-f", "-o", os.devnull, "-r", "%d-%d" % (a, b), url]
            subprocess.run(command, check=True)
            plain = time.monotonic() - start
            # The same bytes both ways: the ratio of throughputs is that of
            # the times.
            ratio = plain / tool
            ratios.append(ratio)
            print("round %d: kestrel %.3f s (%d requests, %d bytes served), "
                  "curl %.3f s (%d requests, %d bytes): ratio %.2f" %
                  (round_ + 1, tool, stats["requests"], stats["bytes"], plain, len(ranges),
                   fetched, ratio))
    finally:
        server.shutdown()
        server.server_close()
    ratios.sort()
    print("median ratio %.2f" % ratios[len(ratios) // 2])


if __name__ == "__main__":
    main()
