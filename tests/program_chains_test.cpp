// An information file's program chains as records, checked against the
// file's own bytes read here (the menu table, the title set's chain table,
// the title table), on the real discs and the authored ones; the menu kinds
// of every entry id.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;
using api::ChainsPtr;

// Compares the library's records of an information file with values decoded directly from its
// bytes. The big-endian helpers feed raw_chains, which walks one chain table. expect_chains_match
// uses it for each menu table that a language unit names first, and for a title set's own table,
// while opening the same file through the library. One test runs that comparison over the discs'
// files, another builds a menu table whose units share one chain table, and the last checks entry
// ids and kind names against fixed lists.
uint32_t be16(const Bytes &b, std::size_t at) { return uint32_t{b.at(at)} << 8 | b.at(at + 1); }
uint32_t be32(const Bytes &b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

// A chain table (PGCIT) at byte `at` of the file: each entry's id and the
// cells of the chain it points at (the chain's byte 3).
struct RawChain {
  int entry_id = 0, cells = 0;
};
// Entries are 8 bytes each after an 8-byte header, and the offset in an entry's second half counts
// from the table's start, not the file's. With the table at 2048, the first entry is at 2056; an
// offset of 16 there puts the chain at 2064 and its cell count at 2067.
std::vector<RawChain> raw_chains(const Bytes &ifo, std::size_t at) {
  std::vector<RawChain> chains;
  for (uint32_t c = 0; c < be16(ifo, at); ++c) {
    const std::size_t entry = at + 8 + 8 * c;
    chains.push_back({ifo.at(entry), ifo.at(at + be32(ifo, entry + 4) + 3)});
  }
  return chains;
}

// A failed ASSERT returns from this helper alone, so the calling loop still goes on to the
// remaining files; the trace names the file that failed.
void expect_chains_match(const std::string &path, bool manager) {
  SCOPED_TRACE(path);
  const Bytes ifo = read_file(path);
  const std::string name = path.substr(path.rfind('/') + 1);
  const auto slash = path.rfind('/');
  const ReaderPtr reader = open_disc(path.substr(0, slash));
  ASSERT_NE(reader, nullptr);
  // Characters 4 and 5 hold the set number: VTS_02_0.IFO gives "02", so 2. The manager's name has
  // no digits there and std::stoi would throw, hence the fixed 0.
  const int set = manager ? 0 : std::stoi(name.substr(4, 2));
  const IfoPtr opened(ifoOpen(reader.get(), set));
  ASSERT_NE(opened, nullptr);
  const ChainsPtr chains(kestrel_ifo_chains(opened.get()));
  ASSERT_NE(chains, nullptr);
  EXPECT_EQ(chains->size, sizeof(kestrel_chains_t));

  // The menu table: its units, the tables they name, their chains.
  const uint32_t menus = be32(ifo, manager ? kVmgPgciUt : kVtsPgciUt);
  const std::size_t table = std::size_t{menus} * DVD_BLOCK_LEN;
  // A sector of 0 means there is no menu table. Without this check the count would be read from
  // the start of the information file itself.
  const uint32_t units = menus == 0 ? 0 : be16(ifo, table);
  // Fatal on mismatch, because the loop below indexes the library's units by the count from the
  // file.
  ASSERT_EQ(chains->unit_count, static_cast<int32_t>(units));
  std::vector<uint32_t> starts;
  for (uint32_t u = 0; u < units; ++u) {
    SCOPED_TRACE("unit " + std::to_string(u + 1));
    const kestrel_menu_unit_t &unit = *chains->units[u];
    const std::size_t lu = table + 8 + 8 * u;
    EXPECT_EQ(unit.number, static_cast<int32_t>(u + 1));
    // Two letters, as stored; anything else is no language.
    const auto letter = [](int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    const std::string language =
        letter(ifo.at(lu)) && letter(ifo.at(lu + 1))
            ? std::string{static_cast<char>(ifo.at(lu)), static_cast<char>(ifo.at(lu + 1))}
            : "";
    EXPECT_EQ(std::string(unit.language), language);
    const uint32_t start = be32(ifo, lu + 4);
    int shares = 0;
    // The search runs from the front and stops at the first match, so shares is the 1-based number
    // of the earliest unit with this start. For starts 100, 200, 100, 100 the values are 0, 0, 1,
    // 1.
    for (std::size_t v = 0; v < starts.size() && shares == 0; ++v)
      if (starts[v] == start) shares = static_cast<int>(v + 1);
    // Added only after the search, or every unit would match itself.
    starts.push_back(start);
    EXPECT_EQ(unit.shares, shares);
    // A sharing unit lists no chains of its own, so there is nothing further to compare with the
    // bytes.
    if (shares != 0) {
      EXPECT_EQ(unit.chain_count, 0);
      continue;
    }
    const std::vector<RawChain> raw = raw_chains(ifo, table + start);
    ASSERT_EQ(unit.chain_count, static_cast<int32_t>(raw.size()));
    std::vector<int32_t> kinds;
    for (std::size_t c = 0; c < raw.size(); ++c) {
      const kestrel_menu_chain_t &chain = *unit.chains[c];
      EXPECT_EQ(chain.number, static_cast<int32_t>(c + 1));
      EXPECT_EQ(chain.entry_id, raw[c].entry_id);
      EXPECT_EQ(chain.cells, raw[c].cells);
      EXPECT_NE(chain.pgc, nullptr);
      // Bit 7 and the low four bits, 2 to 7.
      const int kind = (raw[c].entry_id & 0x80) != 0 && (raw[c].entry_id & 0x0F) >= 2 &&
                               (raw[c].entry_id & 0x0F) <= 7
                           ? raw[c].entry_id & 0x0F
                           : 0;
      EXPECT_EQ(chain.kind, kind);
      // Each kind is kept once, in order of first appearance, and the comparison below depends on
      // that order. Entry ids 0x85, 0x83, 0x85, 0x03 give 5, 3.
      if (kind != 0 && std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
        kinds.push_back(kind);
    }
    EXPECT_EQ(std::vector<int32_t>(unit.kinds, unit.kinds + unit.kind_count), kinds);
  }

  if (manager) {
    EXPECT_EQ(chains->first_play != nullptr, be32(ifo, kVmgFirstPlayPgc) != 0);
    EXPECT_EQ(chains->title_chain_count, 0);
    const std::size_t titles = std::size_t{be32(ifo, kVmgTtSrpt)} * DVD_BLOCK_LEN;
    ASSERT_EQ(chains->title_count, static_cast<int32_t>(be16(ifo, titles)));
    for (int32_t t = 0; t < chains->title_count; ++t) {
      // Title entries are 12 bytes each after an 8-byte header, so the third title's starts 32
      // bytes into the table.
      const std::size_t entry = titles + 8 + 12 * static_cast<std::size_t>(t);
      const kestrel_title_entry_t &title = *chains->titles[t];
      EXPECT_EQ(title.number, t + 1);
      EXPECT_EQ(title.angles, ifo.at(entry + 1));
      EXPECT_EQ(title.title_set, ifo.at(entry + 6));
      EXPECT_EQ(title.set_title, ifo.at(entry + 7));
    }
  } else {
    EXPECT_EQ(chains->first_play, nullptr);
    EXPECT_EQ(chains->title_count, 0);
    const std::vector<RawChain> raw =
        raw_chains(ifo, std::size_t{be32(ifo, kVtsPgcit)} * DVD_BLOCK_LEN);
    ASSERT_EQ(chains->title_chain_count, static_cast<int32_t>(raw.size()));
    for (std::size_t c = 0; c < raw.size(); ++c) {
      const kestrel_title_chain_t &chain = *chains->title_chains[c];
      EXPECT_EQ(chain.number, static_cast<int32_t>(c + 1));
      // In a title set's table the entry id splits differently from a menu's: the top bit is the
      // entry flag and the other seven are the title's number in the set. 0x82 gives entry 1,
      // title 2.
      EXPECT_EQ(chain.entry, raw[c].entry_id >> 7);
      EXPECT_EQ(chain.set_title, raw[c].entry_id & 0x7F);
      EXPECT_EQ(chain.cells, raw[c].cells);
    }
  }
}

// Every information file of the real discs and the authored ones.
TEST(ProgramChains, EveryInformationFileAsItsBytesHaveIt) {
  std::vector<const DiscFacts *> discs;
  for (const DiscFacts &d : real_discs()) discs.push_back(&d);
  for (const DiscFacts &d : authored_discs()) discs.push_back(&d);
  int files = 0;
  for (const DiscFacts *disc : discs)
    for (const FileFact &file : disc->files) {
      if (!file.name.ends_with(".IFO")) continue;
      expect_chains_match(disc->video_ts() + "/" + file.name, file.name == "VIDEO_TS.IFO");
      ++files;
    }
  // Keeps the test from passing when the disc lists are empty or hold hardly any files.
  EXPECT_GT(files, 4);
}

// The sample disc's video manager with a menu table of 99 language units
// that all name its first unit's chain table: one owner, 98 that share it
// and have its menus.
TEST(ProgramChains, UnitsThatNameOneTableShareIt) {
  const std::string video_ts = authored_disc("sample").video_ts();
  const Bytes ifo = read_file(video_ts + "/VIDEO_TS.IFO");
  const std::size_t table = std::size_t{be32(ifo, kVmgPgciUt)} * DVD_BLOCK_LEN;
  // Byte 12 is the offset field of the first unit's entry: 8 bytes of header, then 4 into the
  // entry.
  const std::size_t first = table + be32(ifo, table + 12);
  // The table's bytes 4 to 7 hold the offset of its last byte, hence the + 1: a value of 99 means
  // 100 bytes to copy.
  const Bytes chain_table(
      ifo.begin() + static_cast<std::ptrdiff_t>(first),
      ifo.begin() + static_cast<std::ptrdiff_t>(first + be32(ifo, first + 4) + 1));
  constexpr uint32_t kUnits = 99;
  // The one chain table follows the header and all 99 entries, at byte 800.
  const uint32_t start = 8 + 8 * kUnits;
  ByteWriter w;
  // The end field is again the last byte's offset, not a length: a 100-byte chain table gives 899.
  w.be16(0, kUnits).be32(4, start + static_cast<uint32_t>(chain_table.size()) - 1);
  for (uint32_t u = 0; u < kUnits; ++u)
    w.be16(8 + 8 * u, u % 2 == 0 ? 0x656E : 0x6672).be32(8 + 8 * u + 4, start);
  // The copy needs no edits at its new place, since its chain offsets count from its own start.
  w.put(start, chain_table);
  const CopiedDisc disc(video_ts);
  const Bytes changed = with_table(video_ts + "/VIDEO_TS.IFO", kVmgPgciUt, w.bytes());
  write_file(disc.file("VIDEO_TS.IFO"), changed);
  // Both copies get the same bytes, so the information file and its backup agree.
  write_file(disc.file("VIDEO_TS.BUP"), changed);
  const ReaderPtr reader = disc.open();
  const IfoPtr vmg(ifoOpen(reader.get(), 0));
  const ChainsPtr chains(kestrel_ifo_chains(vmg.get()));
  ASSERT_NE(chains, nullptr);
  ASSERT_EQ(chains->unit_count, static_cast<int32_t>(kUnits));
  const kestrel_menu_unit_t &owner = *chains->units[0];
  ASSERT_GT(owner.chain_count, 0);
  EXPECT_EQ(owner.shares, 0);
  EXPECT_STREQ(owner.language, "en");
  for (uint32_t u = 1; u < kUnits; ++u) {
    const kestrel_menu_unit_t &unit = *chains->units[u];
    EXPECT_EQ(unit.shares, 1);
    EXPECT_EQ(unit.chain_count, 0);
    EXPECT_STREQ(unit.language, u % 2 == 0 ? "en" : "fr");
    // Kinds are filled in even though the unit's chain_count is 0. The comparison over the discs
    // skips sharing units before it reaches their kinds, so this is where that is checked.
    EXPECT_EQ(std::vector<int32_t>(unit.kinds, unit.kinds + unit.kind_count),
              std::vector<int32_t>(owner.kinds, owner.kinds + owner.kind_count));
  }
  EXPECT_EQ(kestrel_ifo_chains(nullptr), nullptr);
  kestrel_chains_free(nullptr);
}

// Bit 7 marks an entry chain; the low four bits name the menu, 2 to 7; the
// bits between are no part of it.
TEST(MenuKinds, EveryEntryIdAndName) {
  // 0xF3 has bits 4 to 6 set and is still kind 3; 0x7F lacks bit 7; 0x81 and 0x88 fall just
  // outside the range of 2 to 7.
  const struct {
    uint8_t entry_id;
    int32_t kind;
  } ids[] = {{0x00, 0}, {0x03, 0}, {0x80, 0}, {0x81, 0}, {0x82, 2}, {0x83, 3}, {0x84, 4}, {0x85, 5},
             {0x86, 6}, {0x87, 7}, {0x88, 0}, {0x8F, 0}, {0xF3, 3}, {0x7F, 0}, {0xFF, 0}};
  // The id is widened to int so that a failure prints a number rather than a character.
  for (const auto &id : ids) EXPECT_EQ(kestrel_menu_kind(id.entry_id), id.kind) << int{id.entry_id};
  const struct {
    int32_t kind;
    const char *name;
  } names[] = {{KESTREL_MENU_TITLE, "title"},
               {KESTREL_MENU_ROOT, "root"},
               {KESTREL_MENU_SUBPICTURE, "subpicture"},
               {KESTREL_MENU_AUDIO, "audio"},
               {KESTREL_MENU_ANGLE, "angle"},
               {KESTREL_MENU_CHAPTER, "chapter"},
               {KESTREL_MENU_NONE, nullptr},
               {1, nullptr},
               {8, nullptr},
               {-1, nullptr}};
  // A kind without a name gives a null pointer, not an empty string, so the two cases need
  // different checks.
  for (const auto &n : names) {
    if (n.name == nullptr)
      EXPECT_EQ(kestrel_menu_kind_name(n.kind), nullptr) << n.kind;
    else
      EXPECT_STREQ(kestrel_menu_kind_name(n.kind), n.name) << n.kind;
  }
}

}  // namespace
}  // namespace kestrel
