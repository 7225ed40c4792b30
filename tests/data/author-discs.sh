#!/usr/bin/env bash
# Authors the test discs of tests/data with real DVD-Video tools, and records
# the facts about them that those tools (not libkestrel) report.
#
#   tests/data/author-discs.sh            rebuild every disc
#   tests/data/author-discs.sh ntsc ...   rebuild the named ones only
#
# Needs ffmpeg (with ffprobe), spumux and dvdauthor, genisoimage (with isoinfo), udftools and
# xz.  The outputs are committed, so the test run needs none of these tools.
# Install dvdauthor's two programs on their own (its package as a whole brings
# in libraries these machines must not have):
#   apt-get install -y ffmpeg genisoimage udftools libxml2 libpng16-16 \
#       libfribidi0 libfontconfig1 libfreetype6 fonts-dejavu-core
#   cd "$(mktemp -d)" && apt-get download dvdauthor && dpkg-deb -x dvdauthor_*.deb x
#   install -m755 x/usr/bin/dvdauthor x/usr/bin/spumux /usr/local/bin/
#
# For each disc NAME the script writes
#   NAME.iso.xz         the UDF (+ ISO 9660) image made by genisoimage -udf
#   NAME.tar.xz         the same VIDEO_TS directory as dvdauthor wrote it
#   NAME.facts          what the authoring asked for and what the tools report
#   NAME.xml            the dvdauthor description
#   NAME.probe          what ffprobe reports about each title set's title video
#
#   tests/data/author-discs.sh probe NAME ...
#                                         only rewrite NAME.probe, from the
#                                         committed NAME.tar.xz
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"   # spumux looks for fonts in ~/.spumux
mkdir -p "$HOME/.spumux"
ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$HOME/.spumux/DejaVuSans.ttf"

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# A short clip: video test pattern and one or more sine tones.
#   clip OUT SECONDS FORMAT(pal|ntsc) ASPECT AUDIO(ac3|lpcm) TONES...
clip() {
  local out=$1 seconds=$2 format=$3 aspect=$4 audio=$5
  shift 5
  local size rate target
  if [ "$format" = pal ]; then size=352x288 rate=25 target=pal-dvd; else size=352x240 rate=30000/1001 target=ntsc-dvd; fi
  local inputs=(-f lavfi -i "testsrc=size=$size:rate=$rate") maps=(-map 0:v) n=1
  for tone in "$@"; do
    inputs+=(-f lavfi -i "sine=frequency=$tone:sample_rate=48000")
    maps+=(-map "$n:a")
    n=$((n + 1))
  done
  local codec=(-c:a ac3 -b:a 64k)
  [ "$audio" = lpcm ] && codec=(-c:a pcm_s16be)
  ff "${inputs[@]}" "${maps[@]}" -t "$seconds" -target "$target" -s "$size" -aspect "$aspect" \
     -b:v 120k -maxrate 300k -bufsize 224k -g 12 "${codec[@]}" -ac 1 -ar 48000 "$out" 2>/dev/null
}

# A still menu background with highlight buttons muxed in.
#   menu OUT FORMAT BUTTONS_XML  (BUTTONS_XML: the <button> elements)
menu() {
  local out=$1 format=$2 buttons=$3
  local size=352x288 fmt=PAL
  [ "$format" = ntsc ] && size=352x240 fmt=NTSC
  clip "$work/bg.mpg" 1 "$format" 4:3 ac3 330
  local boxes="format=rgba" sboxes="format=rgba"
  while read -r x0 y0 x1 y1; do
    boxes+=",drawbox=x=$x0:y=$y0:w=$((x1 - x0)):h=$((y1 - y0)):color=red@1:t=fill"
    sboxes+=",drawbox=x=$x0:y=$y0:w=$((x1 - x0)):h=$((y1 - y0)):color=yellow@1:t=fill"
  done < <(grep -o 'x0="[0-9]*" y0="[0-9]*" x1="[0-9]*" y1="[0-9]*"' <<<"$buttons" \
             | sed -E 's/x0="([0-9]+)" y0="([0-9]+)" x1="([0-9]+)" y1="([0-9]+)"/\1 \2 \3 \4/')
  ff -f lavfi -i "color=c=black@0:s=$size,$boxes" -frames:v 1 "$work/hl.png"
  ff -f lavfi -i "color=c=black@0:s=$size,$sboxes" -frames:v 1 "$work/sel.png"
  cat > "$work/spu.xml" <<XML
<subpictures format="$fmt"><stream>
  <spu force="yes" start="00:00:00.00" highlight="$work/hl.png" select="$work/sel.png">
$buttons
  </spu>
</stream></subpictures>
XML
  spumux -s 0 "$work/spu.xml" < "$work/bg.mpg" > "$out" 2>/dev/null
}

# Text subtitles muxed into a clip.
subtitle() {
  local in=$1 out=$2 format=$3
  cat > "$work/sub.srt" <<SRT
1
00:00:00,200 --> 00:00:01,500
Kestrel one

2
00:00:02,000 --> 00:00:03,500
Kestrel two
SRT
  local fmt=PAL w=352 h=288
  [ "$format" = ntsc ] && fmt=NTSC h=240
  cat > "$work/sub.xml" <<XML
<subpictures format="$fmt"><stream><textsub filename="$work/sub.srt" font="DejaVuSans.ttf"
  fontsize="20" horizontal-alignment="center" vertical-alignment="bottom"
  movie-width="$w" movie-height="$h"/></stream></subpictures>
XML
  spumux -s 0 "$work/sub.xml" < "$in" > "$out" 2>/dev/null
}

# Packs the authored VIDEO_TS, records the facts and compresses the outputs.
#   finish NAME LABEL VOLSET
finish() {
  local name=$1 label=$2 volset=$3
  local disc="$work/$name" facts="$here/$name.facts"
  genisoimage -quiet -udf -V "$label" -volset "$volset" -o "$work/$name.iso" "$disc"
  {
    echo "# Facts about $name, reported by the authoring tools; see author-discs.sh."
    cat "$work/$name.asked"
    echo "iso.volume_id $(isoinfo -d -i "$work/$name.iso" | sed -n 's/^Volume id: //p')"
    echo "iso.volume_set_id $(isoinfo -d -i "$work/$name.iso" | sed -n 's/^Volume set id: //p')"
    # udfinfo's label is the logical volume identifier, vid the primary volume
    # descriptor's volume identifier, fullvsid its volume set identifier.
    udfinfo "$work/$name.iso" 2>/dev/null | sed -n -e 's/^label=/udf.label /p' -e 's/^vid=/udf.vid /p' \
      -e 's/^fullvsid=/udf.fullvsid /p' -e 's/^blocksize=/udf.blocksize /p' \
      -e 's/^start=\([0-9]*\), blocks=\([0-9]*\), type=\(.*\)$/udf.area \3 \1 \2/p'
    echo "udf.vsid $(udfinfo "$work/$name.iso" 2>/dev/null | sed -n 's/^vsid=//p')"
    echo "image.size $(stat -c %s "$work/$name.iso")"
    # name, size in bytes, first block on the image (the ISO 9660 extent,
    # shared by the UDF view on a genisoimage image)
    isoinfo -i "$work/$name.iso" -l | awk '
      /^Directory listing of \/VIDEO_TS\/$/ { in_dir = 1; next }
      /^Directory listing of/ { in_dir = 0 }
      in_dir && $NF ~ /;1$/ {
        name = $NF; sub(/;1$/, "", name)
        extent = $(NF - 2); gsub(/[\[\]]/, "", extent)
        print "file " name " " $5 " " extent
      }' | sort -k2
    local ifos=("$disc/VIDEO_TS/VIDEO_TS.IFO")
    for f in "$disc"/VIDEO_TS/VTS_*_0.IFO; do ifos+=("$f"); done
    echo "ifo.md5 $(cat "${ifos[@]}" | md5sum | cut -d' ' -f1)"
    local first10=("${ifos[@]:0:10}")
    echo "ifo.md5.first10 $(cat "${first10[@]}" | md5sum | cut -d' ' -f1)"
  } > "$facts"
  # Each file's size must agree between the directory and the image listing.
  while read -r _ f size _; do
    [ "$(stat -c %s "$disc/VIDEO_TS/$f")" = "$size" ] || { echo "size mismatch: $f" >&2; exit 1; }
  done < <(grep '^file ' "$facts")
  xz -9e -T1 -c "$work/$name.iso" > "$here/$name.iso.xz"
  tar -C "$disc" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -cf - VIDEO_TS \
    | xz -9e -T1 -c > "$here/$name.tar.xz"
  sed "s|$work/||g" "$work/$name.xml" > "$here/$name.xml"
  probe "$name"
}

# Records what ffprobe, an independent demuxer and decoder, sees in each title
# set's title video objects (the part files concatenated, as a player reads
# them), from the committed directory archive:
#   vts V video CODEC WxH dar D rate R frames N
#       N counts the video frames (packets), so the playing time is N / R
#   vts V keyframes I...
#       the index in decode order of each frame that begins a GOP, so the
#       GOP begins I / R seconds into the title
#   vts V audio ID CODEC RATE CHANNELS   (ID: the MPEG stream or sub-stream)
#   vts V subtitle ID CODEC
probe() {
  local name=$1 dir="$work/probe-$name"
  mkdir -p "$dir"
  xz -dc "$here/$name.tar.xz" | tar -C "$dir" -xf -
  {
    echo "# What ffprobe reports about the title video objects of $name; see author-discs.sh."
    local ifo vts frames keys parts
    for ifo in "$dir"/VIDEO_TS/VTS_*_0.IFO; do
      vts=$(basename "$ifo" | sed -E 's/^VTS_0*([0-9]+)_0.IFO$/\1/')
      parts=("${ifo%_0.IFO}"_[1-9].VOB)
      keys=$(cat "${parts[@]}" | ffprobe -v error -select_streams v:0 -show_entries packet=flags \
               -of csv=p=0 - | awk '/^K/ { keys = keys " " NR - 1 } END { print NR keys }')
      frames=${keys%% *}
      cat "${parts[@]}" | ffprobe -v error -analyzeduration 100M -probesize 100M -show_entries \
          stream=codec_type,codec_name,id,width,height,display_aspect_ratio,r_frame_rate,sample_rate,channels \
          -of compact=p=0 - | awk -F'|' -v vts="$vts" -v frames="$frames" '
        { delete f; for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] } }
        f["codec_type"] == "video" {
          print "vts " vts " video " f["codec_name"] " " f["width"] "x" f["height"] " dar " \
                f["display_aspect_ratio"] " rate " f["r_frame_rate"] " frames " frames }
        f["codec_type"] == "audio" {
          print "vts " vts " audio " f["id"] " " f["codec_name"] " " f["sample_rate"] " " f["channels"] }
        f["codec_type"] == "subtitle" { print "vts " vts " subtitle " f["id"] " " f["codec_name"] }'
      echo "vts $vts keyframes ${keys#* }"
    done
  } > "$here/$name.probe"
}

# ---- 1. The sample disc (PAL) -----------------------------------------------
# Video manager menu with three buttons and first-play commands; title set 1
# with a menu and one title of four chapters, two audio languages and a
# subtitle stream; title set 2 with LPCM audio.
author_sample() {
  local d="$work/sample"
  local vmgm_buttons='    <button name="b1" x0="32" y0="32" x1="160" y1="80" down="b2" right="b3"/>
    <button name="b2" x0="32" y0="112" x1="160" y1="160" up="b1" right="b3"/>
    <button name="b3" x0="192" y0="32" x1="320" y1="80" left="b1" down="b2"/>'
  menu "$work/vmgm.mpg" pal "$vmgm_buttons"
  menu "$work/vtsm1.mpg" pal '    <button name="play" x0="96" y0="200" x1="256" y1="248"/>'
  clip "$work/t1a.mpg" 4 pal 4:3 ac3 440 880
  subtitle "$work/t1a.mpg" "$work/t1.mpg" pal
  clip "$work/t2.mpg" 2 pal 4:3 lpcm 660
  cat > "$work/sample.xml" <<XML
<dvdauthor dest="$d">
  <vmgm>
    <fpc>g1 = 7; jump menu 1;</fpc>
    <menus>
      <video format="pal" aspect="4:3"/>
      <pgc entry="title">
        <vob file="$work/vmgm.mpg" pause="inf"/>
        <button name="b1">jump title 1;</button>
        <button name="b2">jump title 2;</button>
        <button name="b3">jump titleset 1 menu;</button>
      </pgc>
    </menus>
  </vmgm>
  <titleset>
    <menus>
      <video format="pal" aspect="4:3"/>
      <pgc entry="root">
        <vob file="$work/vtsm1.mpg" pause="inf"/>
        <button name="play">jump title 1;</button>
      </pgc>
    </menus>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <audio format="ac3" lang="fr"/>
      <subpicture lang="en"/>
      <pgc>
        <pre>g2 = 3;</pre>
        <vob file="$work/t1.mpg" chapters="0,1,2,3"/>
        <post>call vmgm menu 1;</post>
      </pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio format="pcm" lang="de"/>
      <pgc>
        <vob file="$work/t2.mpg" chapters="0,1"/>
        <post>call vmgm menu 1;</post>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
XML
  dvdauthor -x "$work/sample.xml" > "$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log" >&2; exit 1; }
  cat > "$work/sample.asked" <<'ASKED'
format PAL
title_sets 2
titles 2
title 1 vts 1 ttn 1 chapters 4 angles 1
title 2 vts 2 ttn 1 chapters 2 angles 1
vts 1 video pal 4:3 audio ac3:en,ac3:fr subp en menu yes
vts 2 video pal 4:3 audio lpcm:de subp - menu no
vmgm buttons 3
button vmgm 1 32 32 160 80 up 0 down 2 left 0 right 3
button vmgm 2 32 112 160 160 up 1 down 0 left 0 right 3
button vmgm 3 192 32 320 80 up 0 down 2 left 1 right 0
button vtsm1 1 96 200 256 248 up 0 down 0 left 0 right 0
commands fpc "g1 = 7; jump menu 1;"
commands vts1.pre "g2 = 3;"
commands vts1.post "call vmgm menu 1;"
ASKED
  finish sample KESTREL_SAMPLE "KESTREL TEST DISCS"
}

# ---- 2. An NTSC 16:9 disc whose title spans two video objects -----------------
author_ntsc() {
  local d="$work/ntsc"
  clip "$work/n1.mpg" 2 ntsc 16:9 ac3 500
  clip "$work/n2.mpg" 2 ntsc 16:9 ac3 700
  cat > "$work/ntsc.xml" <<XML
<dvdauthor dest="$d">
  <vmgm><menus><video format="ntsc" aspect="4:3"/></menus></vmgm>
  <titleset>
    <titles>
      <video format="ntsc" aspect="16:9"/>
      <audio format="ac3" lang="ja"/>
      <pgc>
        <vob file="$work/n1.mpg" chapters="0,1"/>
        <vob file="$work/n2.mpg" chapters="0,1"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
XML
  dvdauthor -x "$work/ntsc.xml" > "$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log" >&2; exit 1; }
  cat > "$work/ntsc.asked" <<'ASKED'
format NTSC
title_sets 1
titles 1
title 1 vts 1 ttn 1 chapters 4 angles 1
vts 1 video ntsc 16:9 audio ac3:ja subp - menu no
vobs 1 2
ASKED
  finish ntsc "NTSC WIDE" "KESTREL TEST DISCS"
}

# ---- 3. Eleven title sets, so that VTS_10 and VTS_11 exist --------------------
author_many() {
  local d="$work/many" sets=11 i
  clip "$work/m.mpg" 1 pal 4:3 ac3 300
  {
    echo "<dvdauthor dest=\"$d\">"
    echo "  <vmgm><menus><video format=\"pal\" aspect=\"4:3\"/></menus></vmgm>"
    for i in $(seq 1 $sets); do
      echo "  <titleset><titles><video format=\"pal\" aspect=\"4:3\"/><audio format=\"ac3\" lang=\"en\"/>"
      echo "    <pgc><vob file=\"$work/m.mpg\"/></pgc></titles></titleset>"
    done
    echo "</dvdauthor>"
  } > "$work/many.xml"
  dvdauthor -x "$work/many.xml" > "$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log" >&2; exit 1; }
  {
    echo "format PAL"
    echo "title_sets $sets"
    echo "titles $sets"
    for i in $(seq 1 $sets); do echo "title $i vts $i ttn 1 chapters 1 angles 1"; done
  } > "$work/many.asked"
  finish many KESTREL_MANY "KESTREL TEST DISCS"
}

# ---- 4. A title for the rip: three separately encoded NTSC clips ---------------
# Each clip starts its timestamps over and draws its number and frame number
# into every picture; each has an AC-3 stream (en) and an LPCM stream (fr),
# both ending before the clip's last picture, and two text subtitle streams
# (en, es).  The title plays the three clips, with chapters at the joins and
# inside the first and last clip, and a palette of its own.
author_rip() {
  local d="$work/rip" n frames
  local font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  for n in 1 2 3; do
    frames=$((n == 2 ? 45 : 60))
    # The audio ends 2 frames (of 48000 / 29.97 samples) before the video.
    local samples=$(((frames - 2) * 1601))
    ff -f lavfi -i "testsrc=size=352x240:rate=30000/1001" \
       -f lavfi -i "sine=frequency=$((300 * n)):sample_rate=48000" \
       -f lavfi -i "sine=frequency=$((300 * n + 150)):sample_rate=48000" \
       -filter_complex "[0:v]drawtext=fontfile=$font:text='clip $n frame %{n}':fontsize=20:x=8:y=8:fontcolor=white:box=1:boxcolor=black[v];[1:a]atrim=end_sample=$samples[a1];[2:a]atrim=end_sample=$samples[a2]" \
       -map "[v]" -map "[a1]" -map "[a2]" -frames:v "$frames" -target ntsc-dvd -s 352x240 -aspect 4:3 \
       -b:v 200k -maxrate 400k -bufsize 224k -g 13 -flags +cgop -sc_threshold 1000000000 \
       -c:a:0 ac3 -b:a:0 64k -c:a:1 pcm_s16be -ac 1 -ar 48000 "$work/r$n.mpg" 2>/dev/null
    local lang
    for lang in 0 1; do
      cat > "$work/r$n-$lang.srt" <<SRT
1
00:00:00,300 --> 00:00:00,900
clip $n subtitle $lang one

2
00:00:01,000 --> 00:00:01,400
clip $n subtitle $lang two
SRT
      cat > "$work/r$n-$lang.xml" <<XML
<subpictures format="NTSC"><stream><textsub filename="$work/r$n-$lang.srt" font="DejaVuSans.ttf"
  fontsize="18" horizontal-alignment="center" vertical-alignment="bottom"
  movie-width="352" movie-height="240"/></stream></subpictures>
XML
    done
    spumux -s 0 "$work/r$n-0.xml" < "$work/r$n.mpg" > "$work/r$n-s0.mpg" 2>/dev/null
    spumux -s 1 "$work/r$n-1.xml" < "$work/r$n-s0.mpg" > "$work/r$n-s.mpg" 2>/dev/null
  done
  # Sixteen colours, RGB: what the sub-pictures' codec private data must give
  # back after the disc's Y Cr Cb.
  printf '%s\n' 000000 ffffff ff0000 00ff00 0000ff ffff00 00ffff ff00ff \
    808080 c0c0c0 800000 008000 000080 808000 008080 800080 > "$work/palette.rgb"
  cat > "$work/rip.xml" <<XML
<dvdauthor dest="$d">
  <vmgm><menus><video format="ntsc" aspect="4:3"/></menus></vmgm>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <audio format="pcm" lang="fr"/>
      <subpicture lang="en"/>
      <subpicture lang="es"/>
      <pgc palette="$work/palette.rgb">
        <vob file="$work/r1-s.mpg" chapters="0,1.001"/>
        <vob file="$work/r2-s.mpg" chapters="0"/>
        <vob file="$work/r3-s.mpg" chapters="0,1.001"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
XML
  dvdauthor -x "$work/rip.xml" > "$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log" >&2; exit 1; }
  cp "$work/palette.rgb" "$here/rip.palette"
  cat > "$work/rip.asked" <<'ASKED'
format NTSC
title_sets 1
titles 1
title 1 vts 1 ttn 1 chapters 5 angles 1
vts 1 video ntsc 4:3 audio ac3:en,lpcm:fr subp en,es menu no
clips 60 45 60
ASKED
  finish rip "KESTREL RIP" "KESTREL TEST DISCS"
}

# ---- 5. Eight titles over the same cells, as protected discs are made ---------
# Six one-second clips, each its own cell.  Title 5 plays them in disc order;
# every other title plays the same cells shuffled, title 3 repeating some so
# that it lasts longest.  dvdauthor writes a clip once, where a title first
# names it, however many titles name it, so the titles share the cells; and
# it numbers titles in the order of their program chains.  So the real
# title's chain comes first, laying the clips out in its order, and the
# video manager's title table is then made to list it fifth (its entries for
# titles 1 and 5 swapped), as a disc may number its titles in any order.
# First play jumps to title 5; the title menu sets g3.
author_decoy() {
  local d="$work/decoy" t c ttn
  local -A plays=([1]="2 1 4 3 6 5" [2]="3 1 5 2 6 4" [3]="1 2 3 2 3 4 5 4 5 6"
                  [4]="6 5 4 3 2 1" [5]="1 2 3 4 5 6" [6]="1 2 3 4 6 5" [7]="4 5 6 1 2 3"
                  [8]="5 3 1 6 4 2")
  # The title each program chain of the title set becomes: chains 1 and 5
  # swap places in the title table.
  local -A title_of=([1]=5 [2]=2 [3]=3 [4]=4 [5]=1 [6]=6 [7]=7 [8]=8)
  menu "$work/decoy-menu.mpg" pal '    <button name="play" x0="96" y0="200" x1="256" y1="248"/>'
  for c in 1 2 3 4 5 6; do clip "$work/c$c.mpg" 1 pal 4:3 ac3 $((200 + 100 * c)); done
  {
    cat <<XML
<dvdauthor dest="$d">
  <vmgm>
    <fpc>jump title 5;</fpc>
    <menus>
      <video format="pal" aspect="4:3"/>
      <pgc entry="title">
        <pre>g3 = 1;</pre>
        <vob file="$work/decoy-menu.mpg" pause="inf"/>
        <button name="play">jump title 5;</button>
      </pgc>
    </menus>
  </vmgm>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
XML
    for ttn in 1 2 3 4 5 6 7 8; do
      t=${title_of[$ttn]}
      echo "      <pgc>"
      for c in ${plays[$t]}; do echo "        <vob file=\"$work/c$c.mpg\" chapters=\"0\"/>"; done
      echo "        <post>call vmgm menu;</post>"
      echo "      </pgc>"
    done
    cat <<XML
    </titles>
  </titleset>
</dvdauthor>
XML
  } > "$work/decoy.xml"
  dvdauthor -x "$work/decoy.xml" > "$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log" >&2; exit 1; }
  # The title table (its sector at byte 0xC4 of VIDEO_TS.IFO) holds an 8-byte
  # header and a 12-byte entry a title: swap titles 1 and 5.
  python3 - "$d/VIDEO_TS/VIDEO_TS.IFO" <<'PY'
import struct, sys
path = sys.argv[1]
ifo = bytearray(open(path, 'rb').read())
table = struct.unpack_from('>I', ifo, 0xC4)[0] * 2048
first, fifth = table + 8, table + 8 + 4 * 12
ifo[first:first + 12], ifo[fifth:fifth + 12] = ifo[fifth:fifth + 12], ifo[first:first + 12]
open(path, 'wb').write(ifo)
PY
  cp "$d/VIDEO_TS/VIDEO_TS.IFO" "$d/VIDEO_TS/VIDEO_TS.BUP"
  {
    echo "format PAL"
    echo "title_sets 1"
    echo "titles 8"
    for ttn in 5 2 3 4 1 6 7 8; do
      t=${title_of[$ttn]}
      echo "title $t vts 1 ttn $ttn chapters $(wc -w <<<"${plays[$t]}") angles 1"
    done
    for t in 1 2 3 4 5 6 7 8; do echo "plays $t ${plays[$t]}"; done
    echo "commands fpc \"jump title 5;\""
    echo "commands vmgm.title.pre \"g3 = 1;\""
    echo "commands title.post \"call vmgm menu;\""
  } > "$work/decoy.asked"
  finish decoy "KESTREL DECOY" "KESTREL TEST DISCS"
}

# ---- 7. Episodes and a title that plays them all ----------------------------
# A television disc: three episode titles of one clip each, a "play all"
# title naming the three clips one after another, and a decoy naming them in
# another order.  dvdauthor writes a clip once, where a title first names it,
# so the episodes lay the clips out in their order and the other two titles
# play the same cells.  First play jumps to title 1.
author_episodes() {
  local d="$work/episodes" t c
  local -A plays=([1]="1" [2]="2" [3]="3" [4]="1 2 3" [5]="3 1 2")
  for c in 1 2 3; do clip "$work/e$c.mpg" 2 pal 4:3 ac3 $((300 + 200 * c)); done
  {
    cat <<XML
<dvdauthor dest="$d">
  <vmgm>
    <fpc>jump title 1;</fpc>
    <menus>
      <video format="pal" aspect="4:3"/>
    </menus>
  </vmgm>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
XML
    for t in 1 2 3 4 5; do
      echo "      <pgc>"
      for c in ${plays[$t]}; do echo "        <vob file=\"$work/e$c.mpg\" chapters=\"0\"/>"; done
      echo "      </pgc>"
    done
    cat <<XML
    </titles>
  </titleset>
</dvdauthor>
XML
  } > "$work/episodes.xml"
  dvdauthor -x "$work/episodes.xml" > "$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log" >&2; exit 1; }
  {
    echo "format PAL"
    echo "title_sets 1"
    echo "titles 5"
    for t in 1 2 3 4 5; do
      echo "title $t vts 1 ttn $t chapters $(wc -w <<<"${plays[$t]}") angles 1"
    done
    for t in 1 2 3 4 5; do echo "plays $t ${plays[$t]}"; done
    echo "commands fpc \"jump title 1;\""
  } > "$work/episodes.asked"
  finish episodes "KESTREL EPISODES" "KESTREL TEST DISCS"
}

# ---- 8. Forced subtitles ------------------------------------------------------
# Two separately encoded PAL clips of two seconds (timestamps start over at the
# join), each with two sub-picture streams of image subtitles: stream 1 (en)
# holds forced and unforced subtitles, stream 2 (fr) forced ones only (spumux's
# force="yes" starts a unit with the forced-start command).  `spu STREAM START
# END FORCED` facts give each subtitle asked for, its times in the title (the
# second clip starts at 2 s), in the order shown.  One unit spans several
# packs.
author_forced() {
  local d="$work/forced" n s
  # STREAM CLIP START END FORCED, times in the clip.
  local spus=("1 1 0.40 1.20 no" "1 1 1.40 1.80 yes" "1 2 0.40 1.00 yes" "1 2 1.20 1.80 no"
              "2 1 0.60 1.40 yes" "2 2 0.80 1.60 yes")
  for n in 1 2; do
    clip "$work/f$n.mpg" 2 pal 4:3 ac3 $((400 + 200 * n))
    for s in 1 2; do
      {
        echo '<subpictures format="PAL"><stream>'
        local i=0 spu stream c start end forced
        for spu in "${spus[@]}"; do
          read -r stream c start end forced <<<"$spu"
          i=$((i + 1))
          [ "$stream" = "$s" ] && [ "$c" = "$n" ] || continue
          # The second a checkerboard of single pixels, whose run-length
          # coding spans several packs: a unit of more than one packet.
          local picture="drawbox=x=$((40 * i)):y=220:w=120:h=30:color=white@1:t=fill"
          [ $i = 2 ] && picture="geq=r=255:g=255:b=255:a=255*between(Y\\,180\\,260)*between(X\\,20\\,330)*mod(X+Y\\,2)"
          ff -f lavfi -i "color=c=black@0:s=352x288,format=rgba,$picture" -frames:v 1 "$work/spu$i.png"
          local force=""
          [ "$forced" = yes ] && force=' force="yes"'
          echo "  <spu start=\"00:00:0$start\" end=\"00:00:0$end\" image=\"$work/spu$i.png\"$force/>"
        done
        echo '</stream></subpictures>'
      } > "$work/f$n-$s.xml"
    done
    spumux -s 0 "$work/f$n-1.xml" < "$work/f$n.mpg" > "$work/f$n-s0.mpg" 2>/dev/null
    spumux -s 1 "$work/f$n-2.xml" < "$work/f$n-s0.mpg" > "$work/f$n-s.mpg" 2>/dev/null
  done
  cat > "$work/forced.xml" <<XML
<dvdauthor dest="$d">
  <vmgm><menus><video format="pal" aspect="4:3"/></menus></vmgm>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <subpicture lang="en"/>
      <subpicture lang="fr"/>
      <pgc>
        <vob file="$work/f1-s.mpg" chapters="0"/>
        <vob file="$work/f2-s.mpg" chapters="0"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
XML
  dvdauthor -x "$work/forced.xml" > "$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log" >&2; exit 1; }
  {
    echo "format PAL"
    echo "title_sets 1"
    echo "titles 1"
    echo "title 1 vts 1 ttn 1 chapters 2 angles 1"
    echo "vts 1 video pal 4:3 audio ac3:en subp en,fr menu no"
    local spu stream c start end forced
    for spu in "${spus[@]}"; do
      read -r stream c start end forced <<<"$spu"
      echo "spu $stream $(echo "$start + 2 * ($c - 1)" | bc -l | xargs printf '%.2f') $(echo "$end + 2 * ($c - 1)" | bc -l | xargs printf '%.2f') $forced"
    done
  } > "$work/forced.asked"
  finish forced "KESTREL FORCED" "KESTREL TEST DISCS"
}

# ---- 6. An empty UDF 2.01 volume made by mkudffs --------------------------------
# Not a DVD-Video disc: its labels can be read, but no file can be found on it.
author_mkudffs() {
  local img="$work/mkudffs.img"
  dd if=/dev/zero of="$img" bs=2048 count=600 status=none
  mkudffs --media-type=hd --udfrev=2.01 --label=MKUDF_LABEL --vsid=MKUDF_VSID --blocksize=2048 \
    "$img" > /dev/null
  {
    echo "# Facts about mkudffs.img, reported by udfinfo; see author-discs.sh."
    udfinfo "$img" 2>/dev/null | sed -n -e 's/^label=/udf.label /p' -e 's/^vid=/udf.vid /p' \
      -e 's/^fullvsid=/udf.fullvsid /p' -e 's/^udfrev=/udf.udfrev /p'
  } > "$here/mkudffs.facts"
  xz -9e -T1 -c "$img" > "$here/mkudffs.img.xz"
}

if [ "${1:-}" = probe ]; then
  shift
  for name in "$@"; do probe "$name"; done
  exit 0
fi

for disc in "${@:-sample ntsc many rip decoy episodes forced mkudffs}"; do
  for d in $disc; do "author_$d"; done
done
ls -la "$here"/*.xz
