#include "title_blocks.h"

#include <algorithm>
#include <array>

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

}  // namespace

TitleBlocks::TitleBlocks(const ReaderPtr &reader, const TitleRequest &options,
                         const PlayedTitle &played)
    : reader_(reader), options_(options), played_(played) {}

TitleBlocks::~TitleBlocks() = default;

int32_t TitleBlocks::read(unsigned char *data, int32_t count) {
  if (failure_) return -1;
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
  // The read covered at most `count` blocks of the cell from where it
  // stood; in an interleaved cell, no more than one VOBU.
  const uint32_t start = read_start(cell);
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
  // that run.
  for (uint64_t s = start; s <= last; ++s) {
    const auto sector = static_cast<uint32_t>(s);
    if (!read_block(sector, block.data()))
      return Failure(prefix + " stops at sector " + std::to_string(sector) +
                     place(at_.cell_index, sector, at_.chapter) + ": " + video +
                     " cannot be read at sector " + std::to_string(sector));
    if (!is_pack(block.data())) {
      at_.sector = sector;
      return no_packs(block.data(), 0, 1);
    }
  }
  // Every block reads again (a passing fault), or the stream stopped for
  // another cause: as the stream said.
  return stopped;
}

Failure TitleBlocks::no_packs(const unsigned char *data, int32_t index, int32_t got) {
  const uint32_t first = at_.sector + static_cast<uint32_t>(index);
  uint32_t last = first;
  bool zeros = true;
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
  const uint32_t blocks = last - first + 1;
  std::string why = std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
  why += zeros ? std::string(
                     " of zeros where MPEG packs belong (a copy writes zeros for what it "
                     "could not read)")
               : std::string(blocks == 1 ? " that is" : " that are") + " not MPEG packs";
  return Failure(options_.disc + ": " + played_.what + " holds no video at " +
                 sectors_text(first, last) + place(at_.cell_index, first, at_.chapter) + ": " +
                 why);
}

}  // namespace kestrel::tool
