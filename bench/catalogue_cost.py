#!/usr/bin/python3
"""What a catalogue costs per disc, kestrel against MediaInfo on the same
discs, side by side in one run (rounds alternating, the median of each):

- images: kestrel in one call (`kestrel info --json A B C ...`, at -j 1 as
  MediaInfo reads one disc at a time, and at its default) against MediaInfo
  run once per image, as a catalogue of images is made with it, and against
  MediaInfo in one call over all images (it then only identifies each image
  as ISO 9660 and reads nothing of the DVD-Video inside, so that pits a full
  reading against a format check);
- the same discs as VIDEO_TS directories (NAME beside NAME.iso), both in one
  call: MediaInfo then reads every information file and video object as
  DVD-Video, the like-for-like work.

With --url-base, kestrel is timed over the same images by URL as well
(URL-BASE/NAME.iso for each image, from a server you start, e.g. the tests'
loopback server), and the cost by URL is given against the local one.

usage: bench/catalogue_cost.py [--tool KESTREL] [--copies N] [--rounds N]
                               [--url-base URL] [IMAGE ...]
(defaults: build/tools/kestrel, build/testdata/*.iso, 8 copies, 5 rounds)
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(argv, expect_lines=None):
    start = time.perf_counter()
    run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f"{argv[0]} failed ({run.returncode}): {run.stderr.decode()[:500]}")
    lines = run.stdout.count(b"\n")
    if expect_lines is not None and lines != expect_lines:
        sys.exit(f"{argv[0]}: {lines} lines, not {expect_lines}")
    return seconds


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(root, "build/tools/kestrel"))
    parser.add_argument("--copies", type=int, default=8,
                        help="each disc this many times over (as links), for a bigger batch")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--url-base", help="also read the images as URL-BASE/NAME.iso")
    parser.add_argument("images", nargs="*")
    args = parser.parse_args()
    images = args.images or sorted(glob.glob(os.path.join(root, "build/testdata/*.iso")))
    if not images:
        sys.exit("no images: build the project first, or name them")
    mediainfo = shutil.which("mediainfo")
    if mediainfo is None:
        sys.exit("mediainfo is not installed")

    with tempfile.TemporaryDirectory() as scratch:
        # Copies by symbolic link: distinct names, the same bytes in the page
        # cache, as a second pass over an archive's list would find them.
        def copies(paths):
            batch = []
            for copy in range(args.copies):
                for path in paths:
                    link = os.path.join(scratch, f"{copy}-{os.path.basename(path)}")
                    if not os.path.lexists(link):
                        os.symlink(os.path.abspath(path), link)
                    batch.append(link)
            return batch

        batch = copies(images)
        folders = copies([i[:-4] for i in images if i.endswith(".iso") and os.path.isdir(i[:-4])])
        n = len(batch)
        # name: (command, or None for one MediaInfo a disc; discs; lines expected)
        runs = {
            "kestrel -j 1": ([args.tool, "info", "--json", "-j", "1", *batch], n, n),
            "kestrel": ([args.tool, "info", "--json", *batch], n, n),
            "mediainfo each": (None, n, None),
            "mediainfo one call": ([mediainfo, "--Output=JSON", *batch], n, None),
        }
        if folders:
            runs["kestrel dirs -j 1"] = (
                [args.tool, "info", "--json", "-j", "1", *folders], len(folders), len(folders))
            runs["mediainfo dirs"] = ([mediainfo, "--Output=JSON", *folders], len(folders), None)
        if args.url_base:
            base = args.url_base.rstrip("/")
            urls = [f"{base}/{os.path.basename(image)}" for _ in range(args.copies)
                    for image in images]
            runs["kestrel by URL"] = ([args.tool, "info", "--json", *urls], n, n)

        def run_once(argv, lines):
            if argv is None:
                return sum(timed([mediainfo, "--Output=JSON", image]) for image in batch)
            return timed(argv, lines)

        times = {name: [] for name in runs}
        for argv, _, lines in runs.values():  # once each before timing: caches warm
            run_once(argv, lines)
        for _ in range(args.rounds):
            for name, (argv, _, lines) in runs.items():
                times[name].append(run_once(argv, lines))

    per_disc = {name: statistics.median(t) / runs[name][1] * 1000 for name, t in times.items()}
    print(f"{n} images ({len(images)} discs x {args.copies}), median of {args.rounds} rounds, "
          f"{os.cpu_count()} cores")
    for name, ms in per_disc.items():
        print(f"  {name:20} {ms:8.3f} ms per disc")

    def ratio(a, b, target):
        if a in per_disc and b in per_disc:
            print(f"ratio {a} / {b}: {per_disc[a] / per_disc[b]:.3f} (target <= {target})")

    ratio("kestrel -j 1", "mediainfo each", 0.2)
    ratio("kestrel", "mediainfo each", 0.2)
    ratio("kestrel -j 1", "mediainfo one call", 0.2)
    ratio("kestrel dirs -j 1", "mediainfo dirs", 0.2)
    ratio("kestrel by URL", "kestrel", 2)


if __name__ == "__main__":
    main()
