// kestrel rip: a title to one Matroska file, losslessly, in one command.
// The title's stream in play order is demultiplexed by libavformat straight
// from the library (rip_input), its streams found by their ids and written
// as the disc lists them (rip_tracks), every packet placed where its cell
// plays (rip_time), and the chapters taken from the play order.  Several
// files from one disc (--all, --split-chapters) are rip_many's, each made
// here by rip_title.
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "output_file.h"
#include "rip_forced.h"
#include "rip_input.h"
#include "rip_many.h"
#include "rip_tracks.h"
#include "title_writer.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

struct OutputFree {
  void operator()(AVFormatContext *c) const {
    if (c == nullptr) return;
    if (c->pb != nullptr) {
      av_freep(&c->pb->buffer);
      avio_context_free(&c->pb);
    }
    avformat_free_context(c);
  }
};

// The Matroska file is written through an I/O context over the temporary
// file's descriptor; the muxer seeks back to write the duration and index.
int write_fd(void *opaque, uint8_t *data, int size) {
  const int fd = *static_cast<int *>(opaque);
  for (int done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AVERROR(errno != 0 ? errno : EIO);
    done += static_cast<int>(n);
  }
  return size;
}

int64_t seek_fd(void *opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int *>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// The chapters played, from the play order: each starts where its first
// cell does on the timeline, and ends where the next begins; named by its
// number on the disc.  Returns how many.
int add_chapters(AVFormatContext *out, kestrel_stream_t *stream, const TitleInput &input, int first,
                 int last) {
  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t count = kestrel_stream_cells(stream, &cells);
  const int64_t end = input.end();
  std::vector<std::pair<int, int64_t>> starts;
  for (int32_t i = 0; i < count; ++i)
    if (cells[i].chapter >= first && cells[i].chapter <= last &&
        (starts.empty() || starts.back().first != cells[i].chapter))
      starts.emplace_back(cells[i].chapter, input.cells()[static_cast<std::size_t>(i)].start);
  out->chapters = static_cast<AVChapter **>(av_calloc(starts.size(), sizeof(AVChapter *)));
  if (out->chapters == nullptr && !starts.empty()) throw std::bad_alloc();
  for (std::size_t c = 0; c < starts.size(); ++c) {
    auto *chapter = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
    if (chapter == nullptr) throw std::bad_alloc();
    out->chapters[out->nb_chapters++] = chapter;
    chapter->id = starts[c].first;
    chapter->time_base = {1, 90000};
    chapter->start = starts[c].second;
    chapter->end = c + 1 < starts.size() ? starts[c + 1].second : end;
    char name[32];
    std::snprintf(name, sizeof name, "Chapter %02d", starts[c].first);
    av_dict_set(&chapter->metadata, "title", name, 0);
  }
  return static_cast<int>(starts.size());
}

// Where the file goes: FILE.mkv as asked, or title-NN.mkv here.
std::filesystem::path output_path(const TitleRequest &options) {
  namespace fs = std::filesystem;
  char name[32];
  std::snprintf(name, sizeof name, "title-%02d.mkv", options.title);
  return output_target(options.output.empty() ? fs::path(name) : fs::path(options.output));
}

}  // namespace

int cmd_rip(const TitleRequest &options) {
  show_libav_messages();
  if (options.all || options.split_chapters) return rip_many(options);
  return rip_title(options, output_path(options)).status;
}

RipDone rip_title(const TitleRequest &options, const std::filesystem::path &path,
                  const std::function<void(int64_t)> &read) {
  // The output is a file: Matroska is written and then its index filled in.
  TitleWriter writer(options, {{path.string(), "the rip writes a file"}});
  const ReaderPtr &reader = writer.reader();
  const PlayedTitle &played = writer.played();
  TitleStreams disc = title_streams(reader.get(), options.disc, options.title);
  // Matroska's header, written before the first packet, holds the forced
  // flags and the forced-only tracks.  A track of forced units alone must
  // exist from the start, so --forced-track reads the sub-pictures once
  // before; the flags alone are set in the header and cleared after where
  // the units written say so, with no second read of the title.
  if (options.forced_track)
    mark_forced(disc, scan_before_writing(reader, options, [&] { writer.check_interrupted(); }),
                true);
  else
    for (DiscStream &s : disc.subpictures) s.forced_unknown = true;
  // Read on past the range for the audio of its last pictures, which the
  // program stream carries ahead of them.
  TitleDemuxer demux(reader, options, played, true);
  writer.check_interrupted();

  int fd = writer.open(0);
  std::unique_ptr<AVFormatContext, OutputFree> out;
  {
    AVFormatContext *made = nullptr;
    check_av(avformat_alloc_output_context2(&made, nullptr, "matroska", nullptr), "Matroska");
    out.reset(made);
  }
  constexpr int kOutBuffer = 1 << 16;
  auto *buffer = static_cast<unsigned char *>(av_malloc(kOutBuffer));
  out->pb =
      buffer ? avio_alloc_context(buffer, kOutBuffer, 1, &fd, nullptr, write_fd, seek_fd) : nullptr;
  if (out->pb == nullptr) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  // The muxer builds each cluster (megabytes) in a buffer of its own and
  // writes it whole: straight to the file, not copied through this one.
  out->pb->direct = 1;
  // The first picture is at 0: nothing is shifted to make times positive.
  out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  Tracks tracks(demux.format(), out.get(), disc, demux.input().end());
  tracks.set_sectors([&](int64_t pos) { return demux.input().sector_at(pos); });
  const int chapters =
      add_chapters(out.get(), played.stream.get(), demux.input(), played.first, played.last);
  const std::string where = "cannot write " + path.string();
  // No CRC-32 element in each cluster: optional in Matroska, and computing it
  // costs a fifth of the rip.
  AVDictionary *muxer_options = nullptr;
  av_dict_set(&muxer_options, "write_crc32", "0", 0);
  const int header = avformat_write_header(out.get(), &muxer_options);
  av_dict_free(&muxer_options);
  check_av(header, where);

  demux.read_all(
      writer.progress(),
      [&] {
        writer.check_interrupted();
        if (read) read(demux.input().range_bytes());
      },
      [&](AVPacket *pkt, int cell) {
        if (cell >= 0)
          tracks.write(pkt, cell, demux.input().cells()[static_cast<std::size_t>(cell)]);
        // Every audio track has met the end: nothing more after the range is
        // wanted.
        if (tracks.audio_ended()) demux.stop_reading_on();
      });
  tracks.flush();
  check_av(av_write_trailer(out.get()), where);
  avio_flush(out->pb);
  if (out->pb->error < 0) check_av(out->pb->error, where);
  clear_forced_flags(fd, tracks.not_all_forced(), where);
  writer.finish();
  // With --keep-going the damage skipped is said last; the file is kept
  // but incomplete (status 1).
  const int status = demux.report_lost(path.string());
  return {demux.input().end(), chapters, status};
}

}  // namespace kestrel::tool
