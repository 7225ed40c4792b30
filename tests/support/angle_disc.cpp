/*
 * Builds a small DVD-Video directory in which tables and video come from one layout. The
 * constructor writes the video first, through Video, and notes the sector range of each part; the
 * program chains, VOBU map and cell addresses are then derived from those ranges, so they agree
 * with the navigation packs. The padded information files and the video are written to disk last.
 * The patching methods change those files in place and leave the ranges in memory as they were,
 * while sector_of tells from a block's content which sector it was written for.
 */
#include "support/angle_disc.h"

#include <algorithm>
#include <filesystem>

#include "support/ifo_builder.h"

namespace kestrel::test {
namespace {

constexpr std::size_t kBlock = 2048;
// Where the PCI and the DSI data begin in a navigation pack.
constexpr std::size_t kPci = 0x2D;
constexpr std::size_t kDsi = 0x407;
// Where a marker block names its sector: after its pack header.
constexpr std::size_t kMarker = 14;
// Stands in a navigation pack where a distance would go when the angle has no later unit.
constexpr uint32_t kNone = 0x7FFFFFFF;

// Holds for 0 to 99: 47 becomes 0x47.
uint8_t bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

// A stored time of `frames` frames at 25 a second: BCD digits, rate code 1.
Bytes pal_time(int frames) {
  // 36 frames are 1 second and 11 frames, stored as 00 00 01 51, the last byte being 0x40 | 0x11.
  const int seconds = frames / 25;
  return {bcd(seconds / 3600), bcd(seconds / 60 % 60), bcd(seconds % 60),
          static_cast<uint8_t>(0x40 | bcd(frames % 25))};
}

// What one VOBU's navigation pack says of its unit.
struct UnitFields {
  // Plain cells pass an empty UnitFields, so these zeros are what their packs carry.
  uint16_t category = 0;
  uint32_t ilvu_ea = 0, nxt_ilvu_sa = 0;
  uint16_t nxt_ilvu_size = 0;
  uint32_t angle_address[AngleDisc::kAngles] = {};
};

class Video {
 public:
  // Only whole blocks are appended, so the count is also the sector the next block will get.
  uint32_t size() const { return static_cast<uint32_t>(blocks_.size() / kBlock); }
  // A VOBU of `count` blocks: a navigation pack, then marked blocks.
  void vobu(int count, int index_in_cell, int cell_id, const UnitFields &unit,
            std::vector<uint32_t> &starts) {
    const uint32_t sector = size();
    starts.push_back(sector);
    ByteWriter nav(kBlock);
    nav.be32(0, 0x000001BA).u8(4, 0x44);
    // The system header's 18 bytes follow its 6-byte start, so it ends at 14 + 6 + 18 = 38, where
    // the PCI packet begins.
    nav.be32(14, 0x000001BB).be16(18, 18);
    // The packet's 980 bytes run from 44 to 1023, up to the DSI packet. The first of them is the
    // substream number, which puts the PCI data at 45, or kPci.
    nav.be32(38, 0x000001BF).be16(42, 980).u8(44, 0x00);
    nav.be32(kPci, sector);  // nv_pck_lbn
    // vobu_s_ptm and vobu_e_ptm: its pictures' times, 12 frames of 3600 ticks.
    const auto ptm = static_cast<uint32_t>(index_in_cell * AngleDisc::kFramesPerVobu * 3600);
    nav.be32(kPci + 12, ptm).be32(kPci + 16, ptm + AngleDisc::kFramesPerVobu * 3600);
    // From 1030, 1018 bytes fill the block to its end at 2048; after the substream number the DSI
    // data begins at 1031, or kDsi.
    nav.be32(1024, 0x000001BF).be16(1028, 1018).u8(1030, 0x01);
    nav.be32(kDsi + 4, sector);                            // nv_pck_lbn
    // Counted from the navigation pack itself: a VOBU of 4 blocks stores 3.
    nav.be32(kDsi + 8, static_cast<uint32_t>(count - 1));  // vobu_ea
    nav.be16(kDsi + 24, 1).u8(kDsi + 27, static_cast<uint8_t>(cell_id));
    nav.put(kDsi + 28, pal_time(index_in_cell * AngleDisc::kFramesPerVobu));
    nav.be16(kDsi + 32, unit.category).be32(kDsi + 34, unit.ilvu_ea);
    nav.be32(kDsi + 38, unit.nxt_ilvu_sa).be16(kDsi + 42, unit.nxt_ilvu_size);
    // Each entry is a 4-byte distance and a 2-byte size. One size serves all angles because their
    // units are equally long.
    for (int a = 0; a < AngleDisc::kAngles; ++a)
      nav.be32(kDsi + 180 + 6 * static_cast<std::size_t>(a), unit.angle_address[a])
          .be16(kDsi + 184 + 6 * static_cast<std::size_t>(a), unit.nxt_ilvu_size);
    append(nav.bytes());
    // Starts at 1, the navigation pack being the first of the `count` blocks. The marker takes
    // size() before its block is appended, which is that block's own sector.
    for (int i = 1; i < count; ++i) {
      ByteWriter mark(kBlock);
      // A pack (every block of a VOB is one) whose payload is the marker.
      mark.be32(0, 0x000001BA).text(kMarker, "KMRK").be32(kMarker + 4, size());
      append(mark.bytes());
    }
  }
  // A plain run of VOBUs of 4 blocks.
  SectorRange plain(int vobus, int cell_id, std::vector<uint32_t> &starts) {
    const uint32_t first = size();
    // The index starts again at 0 in each cell, and with it the times in the packs.
    for (int v = 0; v < vobus; ++v) vobu(4, v, cell_id, {}, starts);
    return {first, size() - 1};
  }
  const Bytes &bytes() const { return blocks_; }

 private:
  void append(const Bytes &block) { blocks_.insert(blocks_.end(), block.begin(), block.end()); }
  Bytes blocks_;
};

// A cell playback record (24 bytes).
Bytes cell_playback(SectorRange range, uint32_t last_vobu, int mode, int type, bool interleaved,
                    int frames, uint32_t first_unit_end = 0) {
  ByteWriter w(24);
  // The first, middle and last angle cells of the interleaved block get 0x55, 0x95 and 0xD5; those
  // of the other block 0x50, 0x90 and 0xD0; a plain cell 0.
  w.u8(0, static_cast<uint8_t>(mode << 6 | type << 4 | (interleaved ? 1 << 2 : 0) |
                               (interleaved ? 1 : 0)));
  w.put(4, pal_time(frames));
  w.be32(8, range.first).be32(12, first_unit_end).be32(16, last_vobu).be32(20, range.last);
  return w.bytes();
}

struct ChainCell {
  Bytes playback;
  int vob = 1, cell = 1;
};

// A program chain: its fixed part, program map, cell playback and positions.
Bytes program_chain(const std::vector<int> &entries, const std::vector<ChainCell> &cells,
                    uint16_t next_pgc, int frames) {
  const auto programs = static_cast<uint8_t>(entries.size());
  const auto count = static_cast<uint8_t>(cells.size());
  const uint16_t map = 236;
  // The program map is padded to an even length: 4 programs take 4 bytes, 1 program takes 2. Chain
  // 1, with 4 programs and 8 cells, thus has its playback at 240 and its positions at 432.
  const auto playback = static_cast<uint16_t>(map + (programs + 1) / 2 * 2);
  const auto position = static_cast<uint16_t>(playback + 24 * count);
  ByteWriter w;
  // Goes in first, because a put at 0 after the time and the next chain could overwrite them.
  w.put(0, pgc_bytes(programs, count, 0, map, playback, position));
  w.put(4, pal_time(frames));
  w.be16(156, next_pgc);
  for (std::size_t p = 0; p < entries.size(); ++p) w.u8(map + p, static_cast<uint8_t>(entries[p]));
  for (std::size_t c = 0; c < cells.size(); ++c) {
    w.put(playback + 24 * c, cells[c].playback);
    w.be16(position + 4 * c, static_cast<uint16_t>(cells[c].vob))
        .u8(position + 4 * c + 3, static_cast<uint8_t>(cells[c].cell));
  }
  return w.bytes();
}

uint32_t last_vobu_of(const std::vector<uint32_t> &starts, SectorRange range) {
  // Begins with the range's own first sector, which is the answer if no start lies inside. For P1,
  // sectors 0 to 11 with starts 0, 4 and 8, the result is 8.
  uint32_t last = range.first;
  for (uint32_t s : starts)
    if (s >= range.first && s <= range.last) last = std::max(last, s);
  return last;
}

}  // namespace

AngleDisc::AngleDisc(const std::vector<std::pair<uint16_t, uint16_t>> &title2_chapters) {
  Video video;
  p1 = video.plain(3, 1, vobus);
  // The interleaved block: unit u of every angle, then unit u + 1.
  const uint32_t block_first = video.size();
  constexpr uint32_t kUnitBlocks = 6;
  // Computed ahead of the writing, since a pack names units that come after it. With P1 in sectors
  // 0 to 11 the block begins at 12, and unit[1][2] at 12 + (2 * 3 + 1) * 6 = 54.
  for (int a = 0; a < kAngles; ++a)
    for (int u = 0; u < kUnits; ++u) {
      const uint32_t first = block_first + (static_cast<uint32_t>(u) * kAngles + a) * kUnitBlocks;
      unit[a][u] = {first, first + kUnitBlocks - 1};
    }
  // Units outside, angles inside: this order has to match the formula above, or the packs would
  // name the wrong sectors.
  for (int u = 0; u < kUnits; ++u)
    for (int a = 0; a < kAngles; ++a)
      for (int v = 0; v < 2; ++v) {
        const uint32_t sector = video.size();
        UnitFields f;
        f.category = static_cast<uint16_t>(0x4000 | (v == 0 ? 0x2000 : 0));
        // Distances count from this VOBU's own pack: 5 to the unit's end from its first VOBU, 2
        // from its second.
        f.ilvu_ea = unit[a][u].last - sector;
        const bool last = u + 1 == kUnits;
        f.nxt_ilvu_sa = last ? kNone : unit[a][u + 1].first - sector;
        f.nxt_ilvu_size = last ? 0 : static_cast<uint16_t>(kUnitBlocks);
        // From sector 12 the next units of the three angles are 18, 24 and 30 blocks away.
        for (int k = 0; k < kAngles; ++k)
          f.angle_address[k] = last ? kNone : unit[k][u + 1].first - sector;
        video.vobu(3, u * 2 + v, 2 + a, f, vobus);
      }
  // These ranges overlap, as each spans units of the other angles too: 12 to 53, 18 to 59 and 24
  // to 65.
  for (int a = 0; a < kAngles; ++a) block_cell[a] = {unit[a][0].first, unit[a][kUnits - 1].last};
  p2 = video.plain(2, 5, vobus);
  for (int a = 0; a < kAngles; ++a) plain_angle[a] = video.plain(2, 6 + a, vobus);
  p3 = video.plain(2, 9, vobus);
  p4 = video.plain(2, 10, vobus);

  const auto frames = [](SectorRange r, int vobu_blocks) {
    return static_cast<int>((r.last - r.first + 1) / static_cast<uint32_t>(vobu_blocks)) *
           kFramesPerVobu;
  };
  // Each cell's id in VOB 1, as its VOBUs' navigation packs carry it.
  const auto plain_cell = [&](SectorRange r, int id) {
    return ChainCell{cell_playback(r, last_vobu_of(vobus, r), 0, 0, false, frames(r, 4)), 1, id};
  };
  std::vector<ChainCell> chain1 = {plain_cell(p1, 1)};
  // The last VOBU has 3 blocks and so starts 2 before the cell's end. The playing time counts the
  // angle's own 6 VOBUs, 72 frames; its sector range would count those of other angles as well.
  for (int a = 0; a < kAngles; ++a)
    chain1.push_back({cell_playback(block_cell[a], unit[a][kUnits - 1].last - 2,
                                    a == 0 ? 1 : (a + 1 == kAngles ? 3 : 2), 1, true,
                                    kUnits * 2 * kFramesPerVobu, unit[a][0].last),
                      1, 2 + a});
  chain1.push_back(plain_cell(p2, 5));
  for (int a = 0; a < kAngles; ++a)
    chain1.push_back({cell_playback(plain_angle[a], last_vobu_of(vobus, plain_angle[a]),
                                    a == 0 ? 1 : (a + 1 == kAngles ? 3 : 2), 1, false,
                                    frames(plain_angle[a], 4)),
                      1, 6 + a});
  // One angle of each block is counted, as a viewing plays just one: 36 + 72 + 24 + 24 = 156
  // frames.
  int title1_frames =
      frames(p1, 4) + kUnits * 2 * kFramesPerVobu + frames(p2, 4) + frames(plain_angle[0], 4);
  // Programs start at cells 1, 2, 5 and 6, so the three angle cells of a block share one program.
  const Bytes pgc1 = program_chain({1, 2, 5, 6}, chain1, 0, title1_frames);
  const Bytes pgc2 =
      program_chain({1}, {plain_cell(p4, 10), plain_cell(p3, 9)}, 3, frames(p4, 4) + frames(p3, 4));
  const Bytes pgc3 = program_chain({1}, {plain_cell(p1, 1)}, 2, frames(p1, 4));

  // The program chain table: three search pointers, then the chains.
  ByteWriter pgcit;
  const std::vector<const Bytes *> chains = {&pgc1, &pgc2, &pgc3};
  // Past the 8-byte header and three 8-byte pointers, the first chain starts at 32.
  uint32_t at = 8 + 8 * static_cast<uint32_t>(chains.size());
  for (std::size_t i = 0; i < chains.size(); ++i) {
    // The high bit marks the chain that starts a title, and the low bits give the title's number;
    // the second chain starts none.
    pgcit.u8(8 + 8 * i, i == 0 ? 0x81 : (i == 2 ? 0x82 : 0x00)).be32(8 + 8 * i + 4, at);
    if (i == 0) pgc1_ = at;
    pgcit.put(at, *chains[i]);
    at += static_cast<uint32_t>(chains[i]->size());
  }
  pgcit.be16(0, static_cast<uint16_t>(chains.size())).be32(4, at - 1);

  // The chapter table: title 1 is chain 1's four programs, title 2 chain 3
  // then chain 2.
  ByteWriter ptt;
  std::vector<std::pair<uint16_t, uint16_t>> parts = {{1, 1}, {1, 2}, {1, 3}, {1, 4}};
  parts.insert(parts.end(), title2_chapters.begin(), title2_chapters.end());
  // Two title offsets after the 8-byte header end at 16, where title 1's parts begin; its four
  // parts of 4 bytes put title 2 at 32.
  ptt.be16(0, 2).be32(4, static_cast<uint32_t>(16 + 4 * parts.size() - 1)).be32(8, 16).be32(12, 32);
  for (std::size_t i = 0; i < parts.size(); ++i)
    ptt.be16(16 + 4 * i, parts[i].first).be16(18 + 4 * i, parts[i].second);
  // The tables after it move down by the sectors it takes beyond one.
  const auto more = static_cast<uint32_t>((ptt.bytes().size() + kBlock - 1) / kBlock - 1);

  ByteWriter admap;
  std::vector<uint32_t> sorted = vobus;
  std::sort(sorted.begin(), sorted.end());
  admap.be32(0, static_cast<uint32_t>(4 * sorted.size() + 3));
  for (std::size_t i = 0; i < sorted.size(); ++i) admap.be32(4 + 4 * i, sorted[i]);

  IfoFile vts = IfoFile::title_set();
  vts.table(kVtsPttSrpt, 1, ptt.bytes());
  vts.table(kVtsPgcit, 2 + more, pgcit.bytes());
  vts.table(kVtsVobuAdmap, 6 + more, admap.bytes());
  // The cell address table: every cell's sectors, in disc order.
  std::vector<SectorRange> pieces = {p1};
  for (int a = 0; a < kAngles; ++a) pieces.push_back(block_cell[a]);
  pieces.push_back(p2);
  for (int a = 0; a < kAngles; ++a) pieces.push_back(plain_angle[a]);
  pieces.push_back(p3);
  pieces.push_back(p4);
  ByteWriter addresses;
  addresses.be16(0, 1).be32(4, static_cast<uint32_t>(8 + 12 * pieces.size() - 1));
  for (std::size_t i = 0; i < pieces.size(); ++i)
    addresses.be16(8 + 12 * i, 1)
        .u8(10 + 12 * i, static_cast<uint8_t>(i + 1))
        .be32(12 + 12 * i, pieces[i].first)
        .be32(16 + 12 * i, pieces[i].last);
  vts.table(kVtsCAdt, 7 + more, addresses.bytes());
  // Until here pgc1_ was an offset within the chain table; now it is one in the file. It has to
  // use the same sector as the kVtsPgcit table above.
  pgc1_ += (2 + more) * kBlock;

  ByteWriter titles;
  // Title records take 12 bytes from byte 8, so two of them end at byte 31, and title 2's fields
  // lie 12 bytes after title 1's.
  titles.be16(0, 2).be32(4, 31);
  titles.u8(9, kAngles).be16(10, 4).u8(14, 1).u8(15, 1);
  titles.u8(21, 1).be16(22, 2).u8(26, 1).u8(27, 2);
  IfoFile vmg = IfoFile::manager();
  vmg.table(kVmgTtSrpt, 1, titles.bytes());
  // The title set attribute table every video manager has: one title set.
  ByteWriter attributes;
  attributes.be16(0, 1).be32(4, 12 + 1024 - 1).be32(8, 12).be32(12, 1024 - 1);
  // The writes above reach only byte 15; the rest of the 1024-byte record is filled with zeros.
  attributes.bytes().resize(12 + 1024);
  vmg.table(kVmgVtsAtrt, 2, attributes.bytes());

  const auto padded = [](Bytes bytes) {
    bytes.resize((bytes.size() + kBlock - 1) / kBlock * kBlock);
    return bytes;
  };
  std::filesystem::create_directories(dir_.path() / "VIDEO_TS");
  write_file(dir_ / "VIDEO_TS/VIDEO_TS.IFO", padded(vmg.bytes().bytes()));
  write_file(dir_ / "VIDEO_TS/VTS_01_0.IFO", padded(vts.bytes().bytes()));
  write_file(vob_path(), video.bytes());
}

uint32_t AngleDisc::sector_of(const unsigned char *block) {
  const auto be32 = [](const unsigned char *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  };
  if (be32(block) != 0x000001BA) return UINT32_MAX;
  // Both kinds of block open with the pack start code, so the marker is tried first. A navigation
  // pack has its system header at that offset and cannot match.
  if (std::string_view(reinterpret_cast<const char *>(block + kMarker), 4) == "KMRK")
    return be32(block + kMarker + 4);
  return be32(block + kDsi + 4);
}

void AngleDisc::patch_dsi32(uint32_t sector, std::size_t offset, uint32_t value) const {
  write_at(vob_path(), uint64_t{sector} * kBlock + kDsi + offset,
           ByteWriter(4).be32(0, value).bytes());
}

void AngleDisc::patch_dsi16(uint32_t sector, std::size_t offset, uint16_t value) const {
  write_at(vob_path(), uint64_t{sector} * kBlock + kDsi + offset,
           ByteWriter(2).be16(0, value).bytes());
}

void AngleDisc::overwrite_block(uint32_t sector) const {
  // The fill also destroys the pack start code, so sector_of returns UINT32_MAX for this block.
  write_at(vob_path(), uint64_t{sector} * kBlock, Bytes(kBlock, 0xEE));
}

void AngleDisc::patch_ifo(std::size_t offset, const Bytes &bytes) const {
  write_at(dir_ / "VIDEO_TS/VTS_01_0.IFO", offset, bytes);
}

// With the default chapters chain 1 lies at 2 * 2048 + 32 = 4128, and cell 2's record at 4128 +
// 240 + 24 = 4392.
std::size_t AngleDisc::cell_record(int cell) const {
  return pgc1_ + 236 + 4 + 24 * static_cast<std::size_t>(cell - 1);  // after 4 programs
}

std::vector<uint32_t> sectors_of(const std::vector<SectorRange> &ranges) {
  std::vector<uint32_t> sectors;
  // Ranges that overlap or repeat give their sectors again, so the result can stand for a playing
  // order.
  for (const SectorRange &r : ranges)
    for (uint32_t s = r.first; s <= r.last; ++s) sectors.push_back(s);
  return sectors;
}

}  // namespace kestrel::test
