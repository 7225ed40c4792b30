"""Throughput of a title read through TitleStream.readinto with 1 MiB
buffers, against the library's own title stream called with the same
buffers (kestrel_stream_read through ctypes, one call per MiB, so that the
Python cost of a call is the same small part of both).  One run, no pytest:

    PYTHONPATH=build/python /usr/bin/python3 python/bench/read_throughput.py \\
        [DISC] [TITLE] [SECONDS]

Prints both rates in MiB/s and their ratio (the binding's over the C
stream's); the rounds alternate so that the page cache serves both alike."""

from __future__ import annotations

import ctypes
import sys
import time

import kestrel

MIB = 1 << 20
# Passes over the title in one round: the test discs' titles are small, and
# a round should be the reading, not the opening.
PASSES = 50


def main() -> None:
    disc = sys.argv[1] if len(sys.argv) > 1 else "build/testdata/rip.iso"
    number = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    budget = float(sys.argv[3]) if len(sys.argv) > 3 else 4.0
    # The library the module itself loaded, found by its soname.
    lib = ctypes.CDLL("libkestrel.so.%d" % int(kestrel.__version__.split(".")[0]))
    lib.DVDOpen.restype = ctypes.c_void_p
    lib.DVDOpen.argtypes = [ctypes.c_char_p]
    lib.kestrel_title_open.restype = ctypes.c_void_p
    lib.kestrel_title_open.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32]
    lib.kestrel_stream_read.restype = ctypes.c_int32
    lib.kestrel_stream_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32]
    lib.kestrel_stream_seek_chapter.argtypes = [ctypes.c_void_p, ctypes.c_int32]
    lib.kestrel_stream_close.argtypes = [ctypes.c_void_p]
    lib.DVDClose.argtypes = [ctypes.c_void_p]

    buffer = bytearray(MIB)
    c_buffer = (ctypes.c_char * MIB).from_buffer(buffer)
    address = ctypes.addressof(c_buffer)

    # Each round opens the title on a disc opened once, and reads it whole;
    # the opening is not timed.
    reader = lib.DVDOpen(disc.encode())
    # Asked what kestrel.open asks, so that both readers hold the same
    # tables and caches when the reading starts.
    lib.kestrel_disc_titles.restype = ctypes.c_void_p
    lib.kestrel_disc_titles.argtypes = [ctypes.c_void_p]
    lib.kestrel_disc_titles_free.argtypes = [ctypes.c_void_p]
    lib.kestrel_title_info.restype = ctypes.c_void_p
    lib.kestrel_title_info.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32]
    lib.kestrel_title_info_free.argtypes = [ctypes.c_void_p]
    lib.kestrel_disc_titles_free(lib.kestrel_disc_titles(reader))
    with kestrel.open(disc) as d0:
        for t in d0.titles:
            lib.kestrel_title_info_free(lib.kestrel_title_info(reader, t.number, 1))

    def through_c() -> tuple[int, float]:
        stream = lib.kestrel_title_open(reader, number, 1)
        total = 0
        t0 = time.perf_counter()
        for _ in range(PASSES):
            lib.kestrel_stream_seek_chapter(stream, 1)
            while (n := lib.kestrel_stream_read(stream, address, MIB // 2048)) > 0:
                total += n * 2048
        spent = time.perf_counter() - t0
        lib.kestrel_stream_close(stream)
        return total, spent

    with kestrel.open(disc) as d:
        title = d.title(number)

        def through_python() -> tuple[int, float]:
            total = 0
            with title.open() as video:
                t0 = time.perf_counter()
                for _ in range(PASSES):
                    video.seek_chapter(1)
                    while n := video.readinto(buffer):
                        total += n
                return total, time.perf_counter() - t0

        assert through_c()[0] == through_python()[0] > 0
        spent = {"c": 0.0, "python": 0.0}
        read = {"c": 0, "python": 0}
        start = time.perf_counter()
        while time.perf_counter() - start < budget:
            for name, run in (("c", through_c), ("python", through_python)):
                got, took = run()
                read[name] += got
                spent[name] += took
    lib.DVDClose(reader)
    rate = {k: read[k] / spent[k] / MIB for k in spent}
    print(f"C stream: {rate['c']:.0f} MiB/s; TitleStream.readinto: {rate['python']:.0f} MiB/s; "
          f"ratio {rate['python'] / rate['c']:.3f}")


if __name__ == "__main__":
    main()
