#!/usr/bin/env bash
# Authors the rip benchmark's disc into OUTDIR/VIDEO_TS: one NTSC title of
# eight cells, each the same separately encoded one-minute clip (720x480,
# AC-3 and stereo LPCM, one sub-picture stream), so that its timestamps
# start over at every join, as in the tests' rip disc, at the size of real
# video (about 150 MiB).  Needs ffmpeg, spumux and dvdauthor (see
# tests/data/author-discs.sh for installing the last two on their own).
#
#   bench/author-rip-title.sh OUTDIR
set -euo pipefail

out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"  # spumux looks for fonts in ~/.spumux
mkdir -p "$HOME/.spumux"
ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$HOME/.spumux/DejaVuSans.ttf"

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc=size=720x480:rate=30000/1001" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -f lavfi -i "sine=frequency=660:sample_rate=48000" \
  -map 0:v -map 1:a -map 2:a -t 60 -target ntsc-dvd -aspect 4:3 -b:v 6000k \
  -c:a:0 ac3 -b:a:0 192k -c:a:1 pcm_s16be -ac 2 -ar 48000 "$work/clip.mpg" 2>/dev/null
{
  for i in $(seq 0 19); do
    printf '%d\n00:00:%02d,000 --> 00:00:%02d,500\nsubtitle %d\n\n' $((i + 1)) $((i * 3)) $((i * 3 + 1)) "$i"
  done
} > "$work/clip.srt"
cat > "$work/subs.xml" <<XML
<subpictures format="NTSC"><stream><textsub filename="$work/clip.srt" font="DejaVuSans.ttf"
  fontsize="28" horizontal-alignment="center" vertical-alignment="bottom"
  movie-width="720" movie-height="480"/></stream></subpictures>
XML
spumux -s 0 "$work/subs.xml" < "$work/clip.mpg" > "$work/clip-s.mpg" 2>/dev/null
cat > "$work/title.xml" <<XML
<dvdauthor dest="$out">
  <vmgm><menus><video format="ntsc" aspect="4:3"/></menus></vmgm>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <audio format="pcm" lang="fr"/>
      <subpicture lang="en"/>
      <pgc>
$(for i in 1 2 3 4 5 6 7 8; do echo "        <vob file=\"$work/clip-s.mpg\" chapters=\"0\"/>"; done)
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
XML
dvdauthor -x "$work/title.xml" > "$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log" >&2; exit 1; }
