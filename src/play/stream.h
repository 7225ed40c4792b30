// The stream of the play layer: a plan read block by block through the
// disc's files, an interleaved cell walked VOBU by VOBU as the unit step
// says, and seeks by chapter and by time.  Its messages go to its reader's
// logger; the C boundary (title_stream.cpp) checks arguments and catches.
//
// Every address from the disc is checked against the cell and the file
// before it is followed, and every step moves forward, so a broken disc ends
// the stream with a message instead of looping or reading outside the
// title's video.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/disc_reader.h"
#include "kestrel/ifo_read.h"
#include "kestrel/nav_types.h"
#include "kestrel/title_stream.h"
#include "play/plan.h"
#include "util/handles.h"

struct kestrel_stream_t {
  disc_reader_t *reader = nullptr;
  kestrel::IfoPtr ifo;  // the title set (or menu) information, for its VOBU address map
  kestrel::FilePtr video;
  int32_t video_blocks = 0;
  const vobu_admap_t *admap = nullptr;
  bool admap_sorted = false;  // its entries can be searched by halves
  kestrel::Plan plan;
  int32_t angles = 1;
  int32_t angle = 1;  // chosen
  std::vector<kestrel_stream_cell_t> view;
  // What is left, in this pass over the stream (from its opening or a seek),
  // of the plan's budget.
  uint64_t budget = 0;

  // Where reading stands.
  std::size_t slot = 0;
  std::size_t playing = 0;  // the choice of the slot being read
  bool in_cell = false;     // the cell has been entered
  // Its last block has been read.  The next cell is chosen only when reading
  // goes on, so that an angle chosen in between plays there.
  bool cell_done = false;
  uint32_t next = 0;  // the next sector read
  // Interleaved cells: the last sector of the VOBU being read, and whether
  // `next` is the start of a VOBU (whose navigation pack comes first).
  uint32_t vobu_end = 0;
  bool at_vobu = true;
  uint32_t nav_sector = 0;  // the sector of the last navigation pack read
  dsi_t dsi{};              // and its DSI
  int64_t cell_ticks = 0;   // elapsed in the cell, from the last pack
  bool failed = false;
};

namespace kestrel {

// Opens title `title` at `angle`, or menu chain `pgc` of language unit
// `unit` of title set `set`: null with a message when it cannot be played.
kestrel_stream_t *open_title(disc_reader_t *reader, int32_t title, int32_t angle);
kestrel_stream_t *open_menu(disc_reader_t *reader, int32_t set, int32_t unit, int32_t pgc);

// The cells title `title` plays at `angle`, from the information files
// alone, appended to `cells`: their number, or -1 with a message.
int32_t title_cells(disc_reader_t *reader, int32_t title, int32_t angle,
                    std::vector<kestrel_stream_cell_t> &cells);

// kestrel_stream_read, kestrel_stream_position, ... on a valid stream.
int32_t read_stream(kestrel_stream_t &s, unsigned char *data, int32_t count);
int32_t stream_position(const kestrel_stream_t &s, kestrel_stream_position_t &position);
int32_t seek_chapter(kestrel_stream_t &s, int32_t chapter);
int32_t seek_time(kestrel_stream_t &s, int64_t ticks);
void set_angle(kestrel_stream_t &s, int32_t angle);
int32_t skip_damage(kestrel_stream_t &s, uint32_t sector);

}  // namespace kestrel
