#include "title_blocks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "disc_info.h"
#include "scrambled.h"

namespace kestrel::tool {

namespace {

bool all_zeros(const unsigned char *block) {
  return std::all_of(block, block + DVD_BLOCK_LEN, [](unsigned char b) { return b == 0; });
}

std::string sectors_text(uint32_t first, uint32_t last) {
  return first == last ? "sector " + std::to_string(first)
                       : "sectors " + std::to_string(first) + "-" + std::to_string(last);
}

// What the line that stops a command on damage suggests.
constexpr const char *kKeepGoing = "; --keep-going skips the damage and goes on";

}  // namespace

TitleBlocks::TitleBlocks(const ReaderPtr &reader, const TitleRequest &options,
                         const PlayedTitle &played)
    : reader_(reader), options_(options), played_(played) {}

TitleBlocks::~TitleBlocks() = default;

int32_t TitleBlocks::read(unsigned char *data, int32_t count) {
  if (failure_) return -1;
  if (options_.keep_going) {
    // A VOBU at a time, whole or not at all; each pass hands out blocks,
    // ends, or goes past damage (every skip moves the stream on).
    while (held_count_ == 0) {
      const int32_t gathered = gather();
      if (gathered <= 0) return gathered;
    }
    const int32_t got = std::min(count, held_count_);
    std::memcpy(data, held_.data() + static_cast<std::size_t>(held_from_) * DVD_BLOCK_LEN,
                static_cast<std::size_t>(got) * DVD_BLOCK_LEN);
    at_ = held_at_;
    held_at_.sector += static_cast<uint32_t>(got);
    held_from_ += got;
    held_count_ -= got;
    return got;
  }
  kestrel_stream_t *stream = played_.stream.get();
  if (kestrel_stream_position(stream, &at_) != 0 || at_.chapter > played_.last) return 0;
  const int32_t got = kestrel_stream_read(stream, data, count);
  if (got == 0) return 0;
  if (got < 0) {
    failure_ = read_failed(count);
    return -1;
  }
  for (int32_t i = 0; i < got; ++i)
    if (!is_pack(data + static_cast<std::size_t>(i) * DVD_BLOCK_LEN)) {
      const kestrel_stream_cell_t *cells = nullptr;
      if (at_.cell_index >= 0 && at_.cell_index < kestrel_stream_cells(stream, &cells))
        at_.sector = read_start(cells[at_.cell_index]);
      failure_ = no_packs(data, i, got);
      return -1;
    }
  // A scrambled pack anywhere in the title: its bytes are not the video.
  if (const int32_t i = first_scrambled(data, got); i >= 0) {
    const uint32_t sector = at_.sector + static_cast<uint32_t>(i);
    failure_ = scrambled_failure(options_.disc, played_.what, sector,
                                 place(at_.cell_index, sector, at_.chapter));
    return -1;
  }
  return got;
}

int32_t TitleBlocks::gather() {
  kestrel_stream_t *stream = played_.stream.get();
  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t cell_count = kestrel_stream_cells(stream, &cells);
  // The VOBU's length, from its navigation pack once its first block is
  // read alone: its last block's offset (bounded by the cell, and by
  // kMostBlocks for memory); without a pack, kRead blocks.
  constexpr int32_t kRead = 64, kMostBlocks = 8192;
  int32_t have = 0, total = 1;
  kestrel_stream_position_t start{};
  for (;;) {
    kestrel_stream_position_t at{};
    if (kestrel_stream_position(stream, &at) != 0 || at.chapter > played_.last) break;
    if (have > 0 && at.cell_index != start.cell_index) break;
    const int32_t want = std::min(total - have, kMostBlocks - have);
    if (want <= 0) break;
    held_.resize(static_cast<std::size_t>(have + want) * DVD_BLOCK_LEN);
    unsigned char *data = held_.data() + static_cast<std::size_t>(have) * DVD_BLOCK_LEN;
    const int32_t got = kestrel_stream_read(stream, data, want);
    if (got == 0) break;
    at_ = at;
    const bool in_plan = at.cell_index >= 0 && at.cell_index < cell_count;
    if (in_plan) at_.sector = read_start(cells[at.cell_index]);
    if (have == 0) start = at_;
    if (got < 0) {
      bool unreadable = false;
      const std::optional<uint32_t> bad =
          in_plan ? first_damage(cells[at.cell_index], at_.sector, want, unreadable) : std::nullopt;
      if (!bad) {
        failure_ = read_failed(want);
        return -1;
      }
      const uint32_t read_from = have > 0 ? start.sector : at_.sector;
      uint32_t last = *bad;
      std::string why = "unreadable from sector " + std::to_string(*bad);
      if (!unreadable) {
        std::array<unsigned char, DVD_BLOCK_LEN> block{};
        bool zeros = false;
        at_.sector = *bad;
        if (read_block(*bad, block.data())) last = no_pack_run(block.data(), 0, 1, zeros);
        why = (zeros ? "zeros at " : "not MPEG packs at ") + sectors_text(*bad, last);
      }
      skip_past(read_from, last, at.cell_index, why);
      return 1;
    }
    if (have == 0) {
      dsi_t dsi;
      if (in_plan && kestrel_nav_pack(data, nullptr, &dsi) == 0)
        total = static_cast<int32_t>(std::min<uint64_t>(
            {uint64_t{dsi.dsi_gi.vobu_ea} + 1,
             uint64_t{cells[at.cell_index].last_sector} - at_.sector + 1, kMostBlocks}));
      else
        total = kRead;
    }
    for (int32_t i = 0; i < got; ++i)
      if (!is_pack(data + static_cast<std::size_t>(i) * DVD_BLOCK_LEN)) {
        bool zeros = false;
        const uint32_t last = no_pack_run(data, i, got, zeros);
        const uint32_t first = at_.sector + static_cast<uint32_t>(i);
        skip_past(start.sector, last, start.cell_index,
                  (zeros ? "zeros at " : "not MPEG packs at ") + sectors_text(first, last));
        return 1;
      }
    have += got;
    if (have >= total) break;
  }
  held_from_ = 0;
  held_count_ = have;
  held_at_ = start;
  return have > 0 ? 1 : 0;
}

void TitleBlocks::skip_past(uint32_t first, uint32_t last, int32_t cell, const std::string &why) {
  kestrel_stream_t *stream = played_.stream.get();
  kestrel_stream_skip(stream, last);
  ++skips_;
  // Lost up to where reading goes on in the cell, or to the cell's end.
  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t count = kestrel_stream_cells(stream, &cells);
  kestrel_stream_position_t at{};
  uint32_t end = last;
  if (cell >= 0 && cell < count) end = std::max(end, cells[cell].last_sector);
  if (kestrel_stream_position(stream, &at) == 0 && at.cell_index == cell && at.sector > last)
    end = at.sector - 1;
  note_lost(first, end, cell, why);
}

void TitleBlocks::note_lost(uint32_t first, uint32_t last, int32_t cell, const std::string &why) {
  // Damage that goes on where the last range ended is that range.
  if (!lost_.empty() && first >= lost_.back().first && first <= uint64_t{lost_.back().last} + 1) {
    lost_.back().last = std::max(lost_.back().last, last);
    return;
  }
  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t count = kestrel_stream_cells(played_.stream.get(), &cells);
  Lost lost;
  lost.first = first;
  lost.last = last;
  lost.cell_index = cell;
  lost.chapter = cell >= 0 && cell < count ? cells[cell].chapter : at_.chapter;
  lost.why = why;
  lost_.push_back(lost);
}

void TitleBlocks::look_up() {
  if (set_ >= 0) return;
  // The title set whose video the stream reads, and its VOBU address map:
  // looked up only once damage is met, so that reading costs nothing more.
  set_ = 0;
  places_.reset(kestrel_places_open(reader_.get()));
  if (options_.menu)
    set_ = options_.menu->set;
  else if (places_)
    set_ = std::max(kestrel_places_title_set(places_.get(), options_.title), 0);
  IfoPtr ifo(ifoOpen(reader_.get(), set_));
  const vobu_admap_t *map = !ifo            ? nullptr
                            : options_.menu ? ifo->menu_vobu_admap
                                            : ifo->vts_vobu_admap;
  if (map != nullptr && map->vobu_start_sectors != nullptr) {
    vobus_.assign(map->vobu_start_sectors, map->vobu_start_sectors + vobu_count(*map));
    std::sort(vobus_.begin(), vobus_.end());
  }
  file_.reset(DVDOpenFile(reader_.get(), set_,
                          options_.menu ? READ_DOMAIN_MENU_VOB : READ_DOMAIN_TITLE_VOB));
}

bool TitleBlocks::read_block(uint32_t sector, unsigned char *block) {
  look_up();
  return file_ && sector <= INT32_MAX &&
         KestrelBlocks(file_.get(), static_cast<int32_t>(sector), 1, block) == 1;
}

std::string TitleBlocks::place(int32_t cell_index, uint32_t sector, int32_t chapter) {
  std::string where =
      " (" + std::string(played_.menu ? "program " : "chapter ") + std::to_string(chapter);
  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t count = kestrel_stream_cells(played_.stream.get(), &cells);
  if (cell_index < 0 || cell_index >= count) return where + ")";
  look_up();
  const api::SectorPlacesPtr found(
      places_ ? kestrel_places_find(places_.get(), set_,
                                    options_.menu ? READ_DOMAIN_MENU_VOB : READ_DOMAIN_TITLE_VOB,
                                    sector, sector)
              : nullptr);
  // This title's place at its angle, in this chapter (a menu chain's, in
  // this program: the unit asked for, or one that shares its table).
  const kestrel_place_t *here = nullptr;
  for (int32_t i = 0; found && i < found->place_count; ++i) {
    const kestrel_place_t &p = *found->places[i];
    if (p.chapter != chapter) continue;
    const bool ours = options_.menu
                          ? p.kind == KESTREL_PLACE_MENU && p.title_set == options_.menu->set &&
                                p.pgc == options_.menu->pgc
                          : p.kind == KESTREL_PLACE_TITLE && p.title == options_.title &&
                                (p.angle == 0 || p.angle == options_.angle);
    if (ours && (here == nullptr || (options_.menu && p.unit == options_.menu->unit))) here = &p;
  }
  if (here != nullptr && here->vobu_ticks >= 0) where += ", " + clock_text(here->vobu_ticks, 3);
  if (here != nullptr && here->vobu >= 0) where += ", VOBU at sector " + std::to_string(here->vobu);
  return where + ")";
}

std::optional<uint32_t> TitleBlocks::vobu_in(const kestrel_stream_cell_t &cell, uint32_t sector) {
  look_up();
  const auto after = std::upper_bound(vobus_.begin(), vobus_.end(), sector);
  if (after == vobus_.begin() || *(after - 1) < cell.first_sector) return std::nullopt;
  return *(after - 1);
}

uint32_t TitleBlocks::read_start(const kestrel_stream_cell_t &cell) {
  // In an angle block the stream stands, after a unit's last VOBU, on the
  // sector after it on the disc (another angle's); the read went on to the
  // angle's next unit, where that VOBU's pack points.
  if (cell.interleaved == 0 || at_.sector <= cell.first_sector) return at_.sector;
  const std::optional<uint32_t> before = vobu_in(cell, at_.sector - 1);
  std::array<unsigned char, DVD_BLOCK_LEN> block{};
  dsi_t dsi;
  if (!before || !read_block(*before, block.data()) ||
      kestrel_nav_pack(block.data(), nullptr, &dsi) != 0)
    return at_.sector;
  const sml_pbi_t &unit = dsi.sml_pbi;
  if (uint64_t{*before} + dsi.dsi_gi.vobu_ea + 1 == at_.sector &&
      unit.ilvu_ea <= dsi.dsi_gi.vobu_ea && unit.nxt_ilvu_sa != 0 &&
      uint64_t{*before} + unit.nxt_ilvu_sa <= cell.last_sector)
    return *before + unit.nxt_ilvu_sa;
  return at_.sector;
}

std::optional<uint32_t> TitleBlocks::first_damage(const kestrel_stream_cell_t &cell, uint32_t start,
                                                  int32_t count, bool &unreadable) {
  // The read covered at most `count` blocks of the cell from where it
  // stood; in an interleaved cell, no more than one VOBU.
  std::array<unsigned char, DVD_BLOCK_LEN> block{};
  dsi_t dsi;
  uint64_t last =
      std::min<uint64_t>(uint64_t{start} + static_cast<uint64_t>(count) - 1, cell.last_sector);
  if (cell.interleaved != 0) {
    const std::optional<uint32_t> vobu = vobu_in(cell, start);
    if (vobu && read_block(*vobu, block.data()) &&
        kestrel_nav_pack(block.data(), nullptr, &dsi) == 0)
      last = std::min<uint64_t>(last, uint64_t{*vobu} + dsi.dsi_gi.vobu_ea);
  }
  // The first block of it that cannot be read; or, where the stream stopped
  // at a block that is no pack (no navigation pack where a VOBU starts),
  // that block.
  for (uint64_t s = start; s <= last; ++s) {
    const auto sector = static_cast<uint32_t>(s);
    unreadable = !read_block(sector, block.data());
    if (unreadable || !is_pack(block.data())) return sector;
  }
  return std::nullopt;
}

Failure TitleBlocks::read_failed(int32_t count) {
  const std::string prefix = options_.disc + ": " + played_.what;
  const std::string video = played_.menu ? "the menu's video" : "the title's video";
  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t cell_count = kestrel_stream_cells(played_.stream.get(), &cells);
  if (at_.cell_index < 0 || at_.cell_index >= cell_count)
    return stream_stopped(reader_, options_.disc, played_, at_);
  // The stream's cause, kept before the blocks are tried again.
  const Failure stopped = stream_stopped(reader_, options_.disc, played_, at_);
  const kestrel_stream_cell_t &cell = cells[at_.cell_index];
  const uint32_t start = read_start(cell);
  bool unreadable = false;
  const std::optional<uint32_t> bad = first_damage(cell, start, count, unreadable);
  // Every block reads again (a passing fault), or the stream stopped for
  // another cause: as the stream said.
  if (!bad) return stopped;
  if (unreadable) {
    // Over a network, why the block could not be fetched ("the server
    // answered 503 Service Unavailable (4 tries)"): a read that fails there
    // always leaves its reason.
    const std::string why = reader_.get_deleter().remote ? library_error(reader_) : "";
    return Failure(prefix + " stops at sector " + std::to_string(*bad) +
                   place(at_.cell_index, *bad, at_.chapter) + ": " + video +
                   " cannot be read at sector " + std::to_string(*bad) +
                   (why.empty() ? "" : " (" + why + ")") + kKeepGoing);
  }
  std::array<unsigned char, DVD_BLOCK_LEN> block{};
  at_.sector = *bad;
  if (!read_block(*bad, block.data())) return stopped;
  return no_packs(block.data(), 0, 1);
}

uint32_t TitleBlocks::no_pack_run(const unsigned char *data, int32_t index, int32_t got,
                                  bool &zeros) {
  uint32_t last = at_.sector + static_cast<uint32_t>(index);
  zeros = true;
  // The run in the blocks at hand,
  int32_t i = index;
  for (; i < got; ++i) {
    const unsigned char *block = data + static_cast<std::size_t>(i) * DVD_BLOCK_LEN;
    if (is_pack(block)) break;
    zeros = zeros && all_zeros(block);
    last = at_.sector + static_cast<uint32_t>(i);
  }
  // and, when it reaches their end, on through the video, block by block,
  // up to the end of the cells played that follow on the disc.
  if (i == got) {
    const kestrel_stream_cell_t *cells = nullptr;
    const int32_t count = kestrel_stream_cells(played_.stream.get(), &cells);
    uint32_t end = last;
    for (int32_t c = at_.cell_index; c >= 0 && c < count; ++c) {
      if (cells[c].chapter > played_.last || cells[c].first_sector > uint64_t{end} + 1) break;
      end = std::max(end, cells[c].last_sector);
      if (cells[c].interleaved != 0) break;
    }
    std::array<unsigned char, DVD_BLOCK_LEN> block{};
    while (last < end && read_block(last + 1, block.data()) && !is_pack(block.data())) {
      zeros = zeros && all_zeros(block.data());
      ++last;
    }
  }
  return last;
}

Failure TitleBlocks::no_packs(const unsigned char *data, int32_t index, int32_t got) {
  const uint32_t first = at_.sector + static_cast<uint32_t>(index);
  bool zeros = true;
  const uint32_t last = no_pack_run(data, index, got, zeros);
  const uint32_t blocks = last - first + 1;
  std::string why = std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
  why += zeros ? std::string(
                     " of zeros where MPEG packs belong (a copy writes zeros for what it "
                     "could not read)")
               : std::string(blocks == 1 ? " that is" : " that are") + " not MPEG packs";
  return Failure(options_.disc + ": " + played_.what + " holds no video at " +
                 sectors_text(first, last) + place(at_.cell_index, first, at_.chapter) + ": " +
                 why + kKeepGoing);
}

int TitleBlocks::report_lost(const std::string &written) {
  if (lost_.empty()) return kSuccess;
  const std::size_t n = lost_.size();
  std::fprintf(stderr, "kestrel: %s: %s: %zu damaged %s skipped; %s is incomplete:\n",
               options_.disc.c_str(), played_.what.c_str(), n, n == 1 ? "range was" : "ranges were",
               written.c_str());
  look_up();
  const read_domain_t domain = options_.menu ? READ_DOMAIN_MENU_VOB : READ_DOMAIN_TITLE_VOB;
  for (const Lost &lost : lost_) {
    const std::string sectors = " (" + sectors_text(lost.first, lost.last) + ": " + lost.why + ")";
    const api::SectorPlacesPtr found(
        places_ ? kestrel_places_find(places_.get(), set_, domain, lost.first, lost.last)
                : nullptr);
    bool named = false;
    for (int32_t i = 0; found && i < found->place_count; ++i) {
      const kestrel_place_t &p = *found->places[i];
      const bool ours = options_.menu
                            ? p.kind == KESTREL_PLACE_MENU && p.title_set == options_.menu->set &&
                                  p.pgc == options_.menu->pgc
                            : p.kind == KESTREL_PLACE_TITLE && p.title == options_.title &&
                                  (p.angle == 0 || p.angle == options_.angle);
      if (!ours) continue;
      std::string line = played_.what;
      if (!options_.menu && p.angle != 0) line += ", angle " + std::to_string(p.angle);
      line += (options_.menu ? ", program " : ", chapter ") + std::to_string(p.chapter);
      if (p.interleaved) line += " (in an angle block)";
      if (p.start_ticks >= 0)
        line += ", " + clock_text(p.start_ticks, 3) + "-" + clock_text(p.end_ticks, 3);
      line += ": " + std::to_string(p.sectors) + (p.sectors == 1 ? " block" : " blocks");
      std::fprintf(stderr, "kestrel:   %s%s\n", line.c_str(), sectors.c_str());
      named = true;
    }
    if (!named) {
      const uint32_t blocks = lost.last - lost.first + 1;
      std::fprintf(stderr, "kestrel:   %s, %s %d: %u %s%s\n", played_.what.c_str(),
                   played_.menu ? "program" : "chapter", lost.chapter, blocks,
                   blocks == 1 ? "block" : "blocks", sectors.c_str());
    }
  }
  return kFailure;
}

}  // namespace kestrel::tool
