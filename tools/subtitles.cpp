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

#include "commands.h"
#include "languages.h"
#include "output_file.h"
#include "progress.h"
#include "rip_input.h"
#include "rip_time.h"
#include "rip_tracks.h"
#include "tool.h"
#include "vobsub.h"

namespace kestrel::tool {

namespace {

// BASE as asked, or title-NN; a name given with the extension of either
// file stands for both.
std::string output_base(const ExtractOptions &options) {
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

// One file of the two, made under a temporary name beside its final one.
struct Written {
  std::filesystem::path path;
  std::unique_ptr<TempFile> file;

  void open() {
    file = std::make_unique<TempFile>(output_directory(path), path.filename().string(), 0644);
  }
  void write(const void *data, std::size_t size) {
    write_all(file->fd(), static_cast<const unsigned char *>(data), size, path.string());
  }
  void finish() {
    if (::fsync(file->fd()) != 0 && errno != EINVAL)
      throw Failure("cannot write " + path.string() + ": " + std::strerror(errno));
  }
};

}  // namespace

int cmd_subtitles(const ExtractOptions &options) {
  const std::string base = output_base(options);
  Written index{output_target(base + ".idx"), nullptr},
      units{output_target(base + ".sub"), nullptr};
  // Before anything is opened for writing: neither file is the disc, and
  // both are files.
  for (const Written *w : {&index, &units}) {
    refuse_disc_output(options.disc, w->path.string());
    refuse_non_file(w->path, "the subtitles are written to files");
    refuse_existing(w->path, options.force);
  }
  ReaderPtr reader = open_disc(options.disc);
  Played played = open_played(reader, options);
  TitleStreams disc = title_streams(reader.get(), options.disc, options.title);
  if (disc.subpictures.empty())
    throw Failure(options.disc + ": " + played.what + " has no sub-picture streams");

  // From the first read on, a terminating signal ends the command cleanly.
  SignalGuard signals;
  Progress progress(stderr, played.bytes, !options.quiet && ::isatty(STDERR_FILENO) != 0);
  progress.set_file(played.what);
  const auto stop_if_interrupted = [&] {
    if (SignalGuard::caught() == 0) return;
    for (Written *w : {&units, &index})
      if (w->file) w->file->discard();
    progress.finish(false);
    std::fprintf(stderr, "kestrel: interrupted; %s and %s were not written\n", index.path.c_str(),
                 units.path.c_str());
    SignalGuard::die_of_it();
  };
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
  stop_if_interrupted();

  std::vector<VobSubStream> streams;
  for (const DiscStream &s : disc.subpictures) {
    VobSubStream v;
    v.index = s.id & 0x1F;
    for (const char c : s.code)
      v.language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    v.name = language_name(s.code);
    streams.push_back(v);
  }
  units.open();
  index.open();

  Timeline timeline;
  timeline.set_end(demux.input().end());
  std::vector<uint8_t> packs;
  int64_t written = 0;
  demux.read_all(progress, stop_if_interrupted, [&](AVPacket *pkt, int cell) {
    const AVStream *in = demux.format()->streams[pkt->stream_index];
    const auto stream = std::find_if(streams.begin(), streams.end(), [&](const VobSubStream &s) {
      return is_stream(in, 0x20 + s.index);
    });
    if (stream == streams.end() || cell < 0 || pkt->size <= 0) return;
    av_packet_rescale_ts(pkt, in->time_base, {1, 90000});
    int64_t pts = pkt->pts == AV_NOPTS_VALUE ? kNoTime : pkt->pts;
    int64_t dts = pkt->dts == AV_NOPTS_VALUE ? kNoTime : pkt->dts;
    const auto track = static_cast<std::size_t>(stream - streams.begin());
    int64_t duration = 0;
    if (!timeline.place(track, TrackKind::kSubtitle, cell,
                        demux.input().cells()[static_cast<std::size_t>(cell)], pts, dts, duration))
      return;
    packs.clear();
    vobsub_packs(packs, pkt->data, static_cast<std::size_t>(pkt->size), stream->index, pts);
    units.write(packs.data(), packs.size());
    stream->entries.push_back({pts, written});
    written += static_cast<int64_t>(packs.size());
  });
  for (VobSubStream &s : streams)
    std::stable_sort(s.entries.begin(), s.entries.end(),
                     [](const VobSubEntry &a, const VobSubEntry &b) { return a.time < b.time; });
  const std::string text = vobsub_index(disc.width, disc.height, disc.palette, streams);
  index.write(text.data(), text.size());
  units.finish();
  index.finish();
  stop_if_interrupted();
  // The units first: an index is only ever beside what it points into.
  units.file->commit();
  index.file->commit();
  progress.finish();
  return kSuccess;
}

}  // namespace kestrel::tool
