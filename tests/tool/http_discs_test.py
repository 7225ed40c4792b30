#!/usr/bin/python3
"""kestrel reading disc images over HTTP, run as a user runs it against the
test server (http_server.py, on 127.0.0.1, stopped however the tests end):
what a URL gives equals what the local image gives, in few requests; each
network fault gives its message or its recovery; a URL's query string is
never printed.

    http_discs_test.py KESTREL TESTDATA FACTS

TESTDATA holds the unpacked test discs, FACTS their .facts files.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_server  # noqa: E402

KESTREL = ""
TESTDATA = ""
FACTS = ""
TOKEN = "sig=TOPSECRET42"
SERVER = None


def run(*args, timeout=120):
    return subprocess.run([KESTREL, *args], capture_output=True, timeout=timeout)


def url(path, fault=None, query=True):
    port = SERVER.server_address[1]
    prefix = "/f/%s" % fault if fault else ""
    return "http://user:pw@127.0.0.1:%d%s/%s%s" % (port, prefix, path,
                                                  "?" + TOKEN if query else "")


def shown(path, fault=None):
    """The name the tool shows for url(path, fault)."""
    port = SERVER.server_address[1]
    prefix = "/f/%s" % fault if fault else ""
    return "http://127.0.0.1:%d%s/%s" % (port, prefix, path)


def stats():
    port = SERVER.server_address[1]
    with urllib.request.urlopen("http://127.0.0.1:%d/_stats" % port, timeout=10) as r:
        return json.load(r)


def reset():
    port = SERVER.server_address[1]
    urllib.request.urlopen("http://127.0.0.1:%d/_reset" % port, timeout=10).read()


def images():
    return sorted(f for f in os.listdir(TESTDATA) if f.endswith(".iso"))


def facts(name):
    """The information files' and backups' bytes, from the authoring's facts."""
    total = 0
    path = os.path.join(FACTS, name[:-4] + ".facts")
    with open(path) as f:
        for line in f:
            m = re.match(r"^file (\S+\.(IFO|BUP)) (\d+) ", line)
            if m:
                total += int(m.group(3))
    return total


class Secret(unittest.TestCase):
    def assertNoSecret(self, result):
        for stream in (result.stdout, result.stderr):
            self.assertNotIn(b"TOPSECRET", stream)
            self.assertNotIn(b"user:pw", stream)


class Info(Secret):
    def test_every_disc_equals_local(self):
        for name in images():
            with self.subTest(disc=name):
                local = run("info", "--json", os.path.join(TESTDATA, name))
                self.assertEqual(local.returncode, 0, local.stderr)
                remote = run("info", "--json", url(name))
                self.assertNoSecret(remote)
                self.assertEqual(remote.returncode, 0, remote.stderr)
                a, b = json.loads(local.stdout), json.loads(remote.stdout)
                self.assertEqual(b.pop("disc"), shown(name))
                a.pop("disc")
                self.assertEqual(a, b)

    def test_every_disc_in_few_requests(self):
        # Over a network each request is a round trip: info asks for the file
        # system, the information files and the scrambling samples, each in
        # one or two requests, whatever the number of title sets.
        for name in images():
            with self.subTest(disc=name):
                reset()
                result = run("info", "--json", url(name))
                self.assertEqual(result.returncode, 0, result.stderr)
                counted = stats()["/" + name]
                sets = len(json.loads(result.stdout)["title_sets"])
                print("%s: %d title sets, %d requests, %d bytes (IFO+BUP %d)" %
                      (name, sets, counted["requests"], counted["bytes"], facts(name)),
                      file=sys.stderr)
                self.assertLessEqual(counted["requests"], sets + 4)
                self.assertLessEqual(counted["bytes"], facts(name) + 2 * 1024 * 1024)

    def test_catalogue_of_urls_and_paths_in_one_call(self):
        # Paths and URLs mixed, some from standard input, a missing image in
        # the middle: one line a disc in the order given, the URLs named
        # without their tokens, exit status 1 for the one that failed.
        names = images()
        given = [url(n) if i % 2 == 0 else os.path.join(TESTDATA, n)
                 for i, n in enumerate(names)]
        listed = [url("missing.iso"), url(names[0])]
        result = subprocess.run([KESTREL, "info", "--json", "-j", "3", *given, "--from", "-"],
                                input="\n".join(listed).encode(), capture_output=True,
                                timeout=300)
        self.assertNoSecret(result)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual(len(lines), len(given) + len(listed))
        for i, name in enumerate(names):
            with self.subTest(disc=name):
                local = json.loads(run("info", "--json", os.path.join(TESTDATA, name)).stdout)
                remote = lines[i]
                self.assertEqual(remote.pop("disc"),
                                 shown(name) if i % 2 == 0 else os.path.join(TESTDATA, name))
                local.pop("disc")
                self.assertEqual(remote, local)
        self.assertEqual(lines[-2]["disc"], shown("missing.iso"))
        self.assertIn("404 Not Found", lines[-2]["error"]["message"])
        self.assertEqual(lines[-1]["disc"], shown(names[0]))
        self.assertIn("volume", lines[-1])

    def test_text_commands_name_the_url_without_its_query(self):
        for args in (["titles"], ["id"], ["chapters"], ["commands"], ["volume"]):
            with self.subTest(command=args[0]):
                local = run(args[0], os.path.join(TESTDATA, "sample.iso"), *args[1:])
                remote = run(args[0], url("sample.iso"), *args[1:])
                self.assertNoSecret(remote)
                self.assertEqual(remote.returncode, local.returncode, remote.stderr)
                self.assertEqual(
                    remote.stdout.replace(shown("sample.iso").encode(), b"DISC"),
                    local.stdout.replace(os.path.join(TESTDATA, "sample.iso").encode(), b"DISC"))


class Faults(Secret):
    # fault, extra arguments, exit status, what standard error says (after
    # "kestrel: NAME: " for a failure).
    CASES = [
        ("403", [], 1, "the server answered 403 Forbidden"),
        ("norange", [], 1, "the server ignores byte ranges"),
        ("fail500-2", [], 0, None),
        ("fail500-9", ["--retries", "1"], 1,
         "the server answered 500 Internal Server Error (2 tries)"),
        ("redirect", [], 0, None),
        ("drop-2", [], 0, None),
        ("nomulti", [], 0, None),
        ("join", [], 0, None),
        ("garbled", [], 0, None),
        ("stall-1", ["--timeout", "1"], 0, None),
        ("stall-9", ["--timeout", "1", "--retries", "0"], 1, "no answer within 1 second (1 try)"),
    ]

    def test_each_fault_says_what_happened_or_recovers(self):
        local = run("info", "--json", os.path.join(TESTDATA, "sample.iso"))
        expected = json.loads(local.stdout)
        expected.pop("disc")
        for fault, extra, status, message in self.CASES:
            with self.subTest(fault=fault):
                result = run("info", "--json", url("sample.iso", fault), *extra)
                self.assertNoSecret(result)
                self.assertEqual(result.returncode, status, result.stderr)
                if message is None:
                    got = json.loads(result.stdout)
                    got.pop("disc")
                    self.assertEqual(got, expected)
                else:
                    self.assertTrue(
                        result.stderr.decode().startswith(
                            "kestrel: %s: %s" % (shown("sample.iso", fault), message)),
                        result.stderr)

    def test_a_size_that_changes_is_refused(self):
        # The first answer gives the size; the next ones a longer file.
        result = run("info", url("sample.iso", "grow"))
        self.assertNoSecret(result)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"the image's size changed between requests, from 1751040 to 1753088 bytes",
                      result.stderr)

    def test_no_server_is_said_in_one_line(self):
        port = SERVER.server_address[1]
        # A port just closed: nothing listens there.
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        closed = s.getsockname()[1]
        s.close()
        result = run("info", "http://127.0.0.1:%d/sample.iso?%s" % (closed, TOKEN),
                     "--retries", "0")
        self.assertNoSecret(result)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         "kestrel: http://127.0.0.1:%d/sample.iso: cannot connect to the "
                         "server (1 try)\n" % closed)
        del port


def tree(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


class Copies(Secret):
    def test_extract_equals_local(self):
        for name, title in (("sample.iso", "1"), ("rip.iso", "1"), ("ntsc.iso", "1")):
            with self.subTest(disc=name), tempfile.TemporaryDirectory() as d:
                a, b = os.path.join(d, "local.vob"), os.path.join(d, "remote.vob")
                self.assertEqual(run("extract", os.path.join(TESTDATA, name), title, "-q",
                                     "-o", a).returncode, 0)
                result = run("extract", url(name), title, "-q", "-o", b)
                self.assertNoSecret(result)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    self.assertEqual(fa.read(), fb.read())

    def test_extract_says_why_the_network_failed(self):
        with open(os.path.join(FACTS, "sample.facts")) as f:
            extent = [int(line.split()[3]) for line in f
                      if line.startswith("file VTS_01_1.VOB ")][0]
        bad = (extent + 10) * 2048 + 100
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "title.vob")
            result = run("extract", url("sample.iso", "bad-%d" % bad), "1", "-q", "-o", out,
                         "--retries", "0")
            self.assertNoSecret(result)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(
                result.stderr.decode(),
                "kestrel: %s: title 1 stops at sector 10 (chapter 1, 00:00:00.000, VOBU at "
                "sector 0): the title's video cannot be read at sector 10 (the server answered "
                "500 Internal Server Error (1 try)); --keep-going skips the damage and goes on\n"
                % shown("sample.iso", "bad-%d" % bad))
            self.assertFalse(os.path.exists(out))

    def test_backup_equals_local_and_recovers_from_drops(self):
        with tempfile.TemporaryDirectory() as d:
            local = os.path.join(d, "local")
            self.assertEqual(
                run("backup", os.path.join(TESTDATA, "sample.iso"), local, "-q").returncode, 0)
            for fault in (None, "drop-3"):
                with self.subTest(fault=fault):
                    out = os.path.join(d, "remote-%s" % fault)
                    result = run("backup", url("sample.iso", fault), out, "-q")
                    self.assertNoSecret(result)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(tree(os.path.join(out, "VIDEO_TS")),
                                     tree(os.path.join(local, "VIDEO_TS")))

    def test_backup_damage_is_zeros_and_a_later_run_fetches_only_it(self):
        image = os.path.join(TESTDATA, "sample.iso")
        size = os.path.getsize(image)
        with tempfile.TemporaryDirectory() as d:
            local = os.path.join(d, "local")
            self.assertEqual(run("backup", image, local, "-q").returncode, 0)
            # A byte of title set 1's video that the server never gives.
            with open(os.path.join(FACTS, "sample.facts")) as f:
                extent = [int(line.split()[3]) for line in f
                          if line.startswith("file VTS_01_1.VOB ")][0]
            bad = (extent + 10) * 2048 + 100
            out, saved = os.path.join(d, "remote"), os.path.join(d, "map")
            first = run("backup", url("sample.iso", "bad-%d" % bad), out, "-q", "--map", saved,
                        timeout=300)
            self.assertNoSecret(first)
            self.assertEqual(first.returncode, 1)
            self.assertIn(b"1 unreadable block written as zeros", first.stderr)
            with open(os.path.join(out, "VIDEO_TS", "VTS_01_1.VOB"), "rb") as f:
                f.seek(10 * 2048)
                self.assertEqual(f.read(2048), bytes(2048))
            reset()
            second = run("backup", url("sample.iso"), out, "-q", "--map", saved)
            self.assertNoSecret(second)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(tree(os.path.join(out, "VIDEO_TS")),
                             tree(os.path.join(local, "VIDEO_TS")))
            # The information files and the one block again, not the image.
            self.assertLess(stats()["/sample.iso"]["bytes"], size // 2)


def main():
    global KESTREL, TESTDATA, FACTS, SERVER
    KESTREL, TESTDATA, FACTS = sys.argv[1], sys.argv[2], sys.argv[3]
    SERVER = http_server.start(TESTDATA)
    try:
        program = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:], exit=False)
    finally:
        SERVER.shutdown()
        SERVER.server_close()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
