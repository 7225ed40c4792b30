// The C boundary of the play layer: the exported stream functions check
// their arguments, refuse a call from the reader's own logger, keep the
// reader open while a stream is, catch every exception, and hand the work to
// the stream (stream.cpp), which reads over the plan (plan.cpp) as the unit
// step (unit_step.cpp) walks interleaved cells.
#include "kestrel/title_stream.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "play/stream.h"

using namespace kestrel;

namespace {

// A stream opened: its reader counts it, and stays open while it is.
kestrel_stream_t *held(kestrel_stream_t *stream) {
  if (stream != nullptr) ++stream->reader->open_streams;
  return stream;
}

// Whether a call on a stream is refused: no stream, or one made from its
// reader's logger.
bool refused(const kestrel_stream_t *stream, const char *function) {
  return stream == nullptr || called_from_logger(stream->reader, function);
}

}  // namespace

extern "C" {

kestrel_stream_t *kestrel_title_open(disc_reader_t *reader, int32_t title, int32_t angle) {
  if (reader == nullptr || called_from_logger(reader, "kestrel_title_open")) return nullptr;
  try {
    return held(open_title(reader, title, angle));
  } catch (...) {
    return nullptr;
  }
}

kestrel_stream_t *kestrel_menu_open(disc_reader_t *reader, int32_t title_set, int32_t unit,
                                    int32_t pgc) {
  if (reader == nullptr || called_from_logger(reader, "kestrel_menu_open")) return nullptr;
  try {
    return held(open_menu(reader, title_set, unit, pgc));
  } catch (...) {
    return nullptr;
  }
}

int32_t kestrel_title_cells(disc_reader_t *reader, int32_t title, int32_t angle,
                            kestrel_stream_cell_t **cells) {
  if (cells != nullptr) *cells = nullptr;
  if (reader == nullptr || cells == nullptr || called_from_logger(reader, "kestrel_title_cells"))
    return -1;
  try {
    std::vector<kestrel_stream_cell_t> found;
    const int32_t count = title_cells(reader, title, angle, found);
    if (count < 0) return -1;
    // The caller's array, released by kestrel_cells_free: one allocation.
    auto *array = static_cast<kestrel_stream_cell_t *>(
        std::calloc(std::max<std::size_t>(found.size(), 1), sizeof(kestrel_stream_cell_t)));
    if (array == nullptr) return -1;
    std::copy(found.begin(), found.end(), array);
    *cells = array;
    return count;
  } catch (...) {
    return -1;
  }
}

void kestrel_cells_free(kestrel_stream_cell_t *cells) { std::free(cells); }

int32_t kestrel_stream_cells(const kestrel_stream_t *stream, const kestrel_stream_cell_t **cells) {
  if (stream == nullptr) return -1;
  if (cells != nullptr) *cells = stream->view.data();
  return static_cast<int32_t>(stream->view.size());
}

int32_t kestrel_stream_read(kestrel_stream_t *stream, unsigned char *data, int32_t block_count) {
  if (data == nullptr || block_count < 0 || refused(stream, "kestrel_stream_read")) return -1;
  try {
    return read_stream(*stream, data, block_count);
  } catch (...) {
    return -1;
  }
}

int32_t kestrel_stream_position(const kestrel_stream_t *stream,
                                kestrel_stream_position_t *position) {
  if (stream == nullptr || position == nullptr) return -1;
  return stream_position(*stream, *position);
}

int32_t kestrel_stream_seek_chapter(kestrel_stream_t *stream, int32_t chapter) {
  if (refused(stream, "kestrel_stream_seek_chapter")) return -1;
  try {
    return seek_chapter(*stream, chapter);
  } catch (...) {
    return -1;
  }
}

int32_t kestrel_stream_seek_time(kestrel_stream_t *stream, int64_t ticks) {
  if (ticks < 0 || refused(stream, "kestrel_stream_seek_time")) return -1;
  try {
    return seek_time(*stream, ticks);
  } catch (...) {
    return -1;
  }
}

int32_t kestrel_stream_skip(kestrel_stream_t *stream, uint32_t sector) {
  if (refused(stream, "kestrel_stream_skip")) return -1;
  try {
    return skip_damage(*stream, sector);
  } catch (...) {
    return -1;
  }
}

int32_t kestrel_stream_set_angle(kestrel_stream_t *stream, int32_t angle) {
  if (refused(stream, "kestrel_stream_set_angle") || angle < 1 || angle > stream->angles) return -1;
  try {
    set_angle(*stream, angle);
    return 0;
  } catch (...) {
    return -1;
  }
}

void kestrel_stream_close(kestrel_stream_t *stream) {
  if (refused(stream, "kestrel_stream_close")) return;
  disc_reader_t *reader = stream->reader;
  delete stream;
  // The reader's last stream: a DVDClose that waited for it takes effect.
  if (--reader->open_streams == 0 && reader->close_pending) DVDClose(reader);
}

}  // extern "C"
