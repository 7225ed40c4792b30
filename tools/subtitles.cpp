// kestrel subtitles: a title's sub-pictures as VobSub (BASE.idx and
// BASE.sub), for the OCR tools that turn them into text and the players
// that show them apart from the video.  The title is demultiplexed as the
// rip does it, each sub-picture unit placed where its cell plays, and
// written again in packs of its own.
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "languages.h"
#include "rip_forced.h"
#include "rip_input.h"
#include "rip_time.h"
#include "rip_tracks.h"
#include "title_writer.h"
#include "tool.h"
#include "vobsub.h"

namespace kestrel::tool {

namespace {

// BASE as asked, or title-NN; a name given with the extension of either
// file stands for both.
std::string output_base(const TitleRequest &options) {
  if (options.output.empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "title-%02d", options.title);
    return name;
  }
  std::string base = options.output;
  for (const char *extension : {".idx", ".sub"}) {
    const std::size_t n = std::char_traits<char>::length(extension);
    if (base.size() > n && base.compare(base.size() - n, n, extension) == 0)
      base.resize(base.size() - n);
  }
  return base;
}

}  // namespace

int cmd_subtitles(const TitleRequest &options) {
  const std::string base = output_base(options);
  // The index first: it points into the units, and takes its name after them.
  constexpr std::size_t kIndex = 0, kUnits = 1;
  const char *const why = "the subtitles are written to files";
  TitleWriter writer(options, {{output_target(base + ".idx").string(), why},
                               {output_target(base + ".sub").string(), why}});
  const ReaderPtr &reader = writer.reader();
  const PlayedTitle &played = writer.played();
  TitleStreams disc = title_streams(reader.get(), options.disc, options.title);
  if (disc.subpictures.empty())
    throw Failure(options.disc + ": " + played.what + " has no sub-picture streams");
  show_libav_messages();
  TitleDemuxer demux(reader, options, played);
  // A title whose video objects hold no MPEG video stream (damaged, or no
  // program stream at all) has no sub-pictures to place either: refused as
  // the rip refuses it, not written as an empty index.
  bool has_video = false;
  for (unsigned i = 0; i < demux.format()->nb_streams; ++i)
    has_video =
        has_video || (is_stream(demux.format()->streams[i], 0xE0) &&
                      demux.format()->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO);
  if (!has_video) throw Failure(disc.what + " holds no video stream");
  use_video_size(disc, demux.format());
  // Only the sub-pictures are read on.
  for (unsigned i = 0; i < demux.format()->nb_streams; ++i)
    if (demux.format()->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
      demux.format()->streams[i]->discard = AVDISCARD_ALL;
  writer.check_interrupted();

  std::vector<VobSubStream> streams;
  for (const DiscStream &s : disc.subpictures) {
    VobSubStream v;
    v.index = s.id & 0x1F;
    for (const char c : s.code)
      v.language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    v.name = language_name(s.code);
    streams.push_back(v);
  }
  writer.open(kUnits);
  writer.open(kIndex);

  Timeline timeline;
  timeline.set_end(demux.input().end());
  std::vector<uint8_t> packs;
  int64_t written = 0;
  // Whether each stream's units are all forced, known once all are read:
  // the index is written last.
  std::vector<ForcedUnits> forced(streams.size());
  demux.read_all(
      writer.progress(), [&] { writer.check_interrupted(); },
      [&](AVPacket *pkt, int cell) {
        const AVStream *in = demux.format()->streams[pkt->stream_index];
        const auto stream =
            std::find_if(streams.begin(), streams.end(),
                         [&](const VobSubStream &s) { return is_stream(in, 0x20 + s.index); });
        if (stream == streams.end() || cell < 0 || pkt->size <= 0) return;
        av_packet_rescale_ts(pkt, in->time_base, {1, 90000});
        int64_t pts = pkt->pts == AV_NOPTS_VALUE ? kNoTime : pkt->pts;
        int64_t dts = pkt->dts == AV_NOPTS_VALUE ? kNoTime : pkt->dts;
        const auto track = static_cast<std::size_t>(stream - streams.begin());
        int64_t duration = 0;
        if (!timeline.place(track, TrackKind::kSubtitle, cell,
                            demux.input().cells()[static_cast<std::size_t>(cell)], pts, dts,
                            duration))
          return;
        forced[track].add(pkt, [](AVPacket *) {});
        packs.clear();
        vobsub_packs(packs, pkt->data, static_cast<std::size_t>(pkt->size), stream->index, pts);
        writer.write(kUnits, packs.data(), packs.size());
        stream->entries.push_back({pts, written});
        written += static_cast<int64_t>(packs.size());
      });
  for (std::size_t i = 0; i < streams.size(); ++i)
    streams[i].forced_only = forced[i].shown() > 0 && forced[i].forced() == forced[i].shown();
  for (VobSubStream &s : streams)
    std::stable_sort(s.entries.begin(), s.entries.end(),
                     [](const VobSubEntry &a, const VobSubEntry &b) { return a.time < b.time; });
  const std::string text = vobsub_index(disc.width, disc.height, disc.palette, streams);
  writer.write(kIndex, text.data(), text.size());
  writer.finish();
  return demux.report_lost(base + ".idx and " + base + ".sub");
}

}  // namespace kestrel::tool
