#!/bin/sh
# Authors a disc with one long title (two minutes of PAL video at about
# 8 Mbit/s, ~120 MiB, in four chapters) for read_throughput.py, where the
# test discs' titles are too short: their fixed costs (opening, seeking to
# the first chapter) would be measured instead of the reading.  Needs
# ffmpeg, dvdauthor and genisoimage; the disc is made in FOLDER (default
# build/bench-long), once, and never committed:
#
#     python/bench/long_title.sh [FOLDER]
#     PYTHONPATH=build/python /usr/bin/python3 python/bench/read_throughput.py \
#         build/bench-long/long.iso 1 3
set -eu
out="${1:-build/bench-long}"
[ -f "$out/long.iso" ] && { echo "$out/long.iso"; exit 0; }
rm -rf "$out/DISC"
mkdir -p "$out"
# Noise keeps the encoder from shrinking the pictures; a constant rate
# keeps the size what it says whatever the content.
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=352x288:rate=25,noise=alls=30:allf=t" \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 120 -target pal-dvd -s 352x288 -aspect 4:3 \
  -b:v 8000k -minrate 8000k -maxrate 8000k -bufsize 1835k "$out/long.mpg"
cat >"$out/long.xml" <<XML
<dvdauthor dest="$out/DISC">
  <vmgm><menus><video format="pal" aspect="4:3"/></menus></vmgm>
  <titleset><titles><video format="pal" aspect="4:3"/><pgc>
    <vob file="$out/long.mpg" chapters="0,30,60,90"/>
  </pgc></titles></titleset>
</dvdauthor>
XML
dvdauthor -x "$out/long.xml" >"$out/dvdauthor.log" 2>&1 || { cat "$out/dvdauthor.log" >&2; exit 1; }
genisoimage -quiet -udf -V LONG -o "$out/long.iso" "$out/DISC"
rm -rf "$out/long.mpg" "$out/DISC" "$out/dvdauthor.log"
echo "$out/long.iso"
