// Title streams on a damaged disc: the input changes bytes of the title set's
// information file and title video of a disc with an interleaved block of
// three angles (tests/support/angle_disc.h), and then every title is played
// at every angle as a player plays it: to its end, by chapters, from a time,
// changing angle on the way.  A stream must end, and never hand out more
// blocks than its cells hold.  Then where runs of the video play is asked.
//
// The input is a list of changes: a 32-bit offset (taken modulo the size of
// the information file and the video, one after the other), a length byte,
// and that many bytes.  Each change is written into the files and undone
// after the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input.h"
#include "kestrel/kestrel.h"
#include "support/angle_disc.h"
#include "support/temp_dir.h"
#include "tools/handles.h"

namespace {

using namespace kestrel::test;
using kestrel::fuzz::Input;

struct Base {
  AngleDisc disc;
  std::string ifo_path = disc.root() + "/VIDEO_TS/VTS_01_0.IFO";
  std::vector<uint8_t> ifo = read_file(ifo_path);
  std::vector<uint8_t> video = read_file(disc.vob_path());
  std::vector<unsigned char> buffer = std::vector<unsigned char>(8 * DVD_BLOCK_LEN);
};

Base &base() {
  static Base b;
  return b;
}

using kestrel::api::StreamPtr;

// Reads a stream to its end; past `most` blocks it would be looping.
void play(kestrel_stream_t *stream, std::vector<unsigned char> &buffer, int64_t most) {
  int64_t blocks = 0;
  for (int32_t got; (got = kestrel_stream_read(stream, buffer.data(), 8)) > 0;) {
    blocks += got;
    if (blocks > most) __builtin_trap();
    kestrel_stream_position_t at;
    kestrel_stream_position(stream, &at);
  }
}

// Walks everything a title's record points at, so that a record built wrong
// from damaged tables is read where the sanitizers see it.
void walk_title_info(disc_reader_t *reader, int title, int angle) {
  kestrel_title_info_t *info = kestrel_title_info(reader, title, angle);
  if (info == nullptr) return;
  uint64_t sum = static_cast<uint64_t>(info->ticks);
  for (int32_t c = 0; c < info->chapter_count; ++c) {
    const kestrel_chapter_t &chapter = *info->chapters[c];
    if (chapter.cell_count > 0 &&
        (chapter.first_cell < 0 || chapter.first_cell + chapter.cell_count > info->cell_count))
      __builtin_trap();
    sum += static_cast<uint64_t>(chapter.start_ticks) + static_cast<uint64_t>(chapter.ticks);
  }
  for (int32_t c = 0; c < info->cell_count; ++c)
    sum += static_cast<uint64_t>(info->cells[c]->start_ticks);
  for (int32_t a = 0; a < info->audio_count; ++a)
    sum += static_cast<uint64_t>(info->audio[a]->stream_id);
  for (int32_t s = 0; s < info->subpicture_count; ++s)
    sum += static_cast<uint64_t>(info->subpictures[s]->stream_ids[3]);
  if (info->video != nullptr) sum += static_cast<uint64_t>(info->video->width);
  kestrel_title_info_free(info);
  volatile uint64_t kept = sum;  // keeps the reads
  static_cast<void>(kept);
}

void play_titles(disc_reader_t *reader, std::vector<unsigned char> &buffer, int64_t most) {
  for (int title = 1; title <= 2; ++title) {
    for (int angle = 1; angle <= 9; ++angle) {
      walk_title_info(reader, title, angle);
      StreamPtr stream(kestrel_title_open(reader, title, angle));
      if (!stream) break;
      const kestrel_stream_cell_t *cells = nullptr;
      kestrel_stream_cells(stream.get(), &cells);
      play(stream.get(), buffer, most);
      if (kestrel_stream_seek_chapter(stream.get(), 2) == 0) play(stream.get(), buffer, most);
      if (kestrel_stream_seek_time(stream.get(), 2 * 90000) == 0) {
        kestrel_stream_set_angle(stream.get(), angle == 1 ? 2 : 1);
        play(stream.get(), buffer, most);
      }
    }
  }
}

// Asks where runs of the title video play: the whole video, each quarter,
// and a sector past its end.
void find_places(disc_reader_t *reader, int64_t blocks) {
  kestrel::api::PlacesPtr places(kestrel_places_open(reader));
  if (!places || blocks <= 0) return;
  const auto last = static_cast<uint32_t>(blocks - 1);
  for (uint32_t k = 0; k < 4; ++k) {
    kestrel_sector_places_free(kestrel_places_find(places.get(), 1, READ_DOMAIN_TITLE_VOB,
                                                   last / 4 * k, last / 4 * (k + 1)));
  }
  kestrel_sector_places_free(
      kestrel_places_find(places.get(), 1, READ_DOMAIN_TITLE_VOB, 0, last + 1));
}

// Writes the bytes of the joined files at `at`, into whichever files they
// fall in.
void put(Base &b, std::size_t at, const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> ifo_part, video_part;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (at + i < b.ifo.size())
      ifo_part.push_back(bytes[i]);
    else
      video_part.push_back(bytes[i]);
  }
  if (!ifo_part.empty()) write_at(b.ifo_path, at, ifo_part);
  if (!video_part.empty())
    write_at(b.disc.vob_path(), at + ifo_part.size() - b.ifo.size(), video_part);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Base &b = base();
  const std::size_t total = b.ifo.size() + b.video.size();
  Input in(data, size);
  struct Change {
    std::size_t at;
    std::vector<uint8_t> bytes, before;
  };
  std::vector<Change> changes;
  while (!in.empty() && changes.size() < 32) {
    Change c;
    c.at = in.u32() % total;
    c.bytes.resize(std::min<std::size_t>(in.u8(), total - c.at));
    for (uint8_t &byte : c.bytes) byte = in.u8();
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      const std::size_t at = c.at + i;
      c.before.push_back(at < b.ifo.size() ? b.ifo[at] : b.video[at - b.ifo.size()]);
    }
    put(b, c.at, c.bytes);
    changes.push_back(std::move(c));
  }
  // No pass over a stream may yield more than the video holds, once per
  // angle of a block.
  const auto most = static_cast<int64_t>(b.video.size() / DVD_BLOCK_LEN) * 9;
  const kestrel_log_fn quiet = [](void *, kestrel_log_level_t, const char *) {};
  if (disc_reader_t *reader = kestrel_open(b.disc.root().c_str(), quiet, nullptr)) {
    play_titles(reader, b.buffer, most);
    find_places(reader, static_cast<int64_t>(b.video.size() / DVD_BLOCK_LEN));
    DVDClose(reader);
  }
  for (auto c = changes.rbegin(); c != changes.rend(); ++c) put(b, c->at, c->before);
  return 0;
}
