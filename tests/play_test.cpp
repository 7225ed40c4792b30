// The pure parts of the play layer on hand-made records: the unit step on
// navigation data, and the plan on program chains and chapter tables.  No
// disc, no reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "play/plan.h"
#include "play/unit_step.h"

namespace kestrel {
namespace {

// ---- The unit step --------------------------------------------------------------

// An interleaved block of three angles over sectors 100-399, each angle's
// cell spanning from its first unit to its last; and a plain cell.
const std::vector<UnitCell> kBlock = {{100, 349, true, 1, 2},
                                      {110, 369, true, 1, 3},
                                      {120, 399, true, 1, 4},
                                      {400, 499, false, 1, 5}};

// The DSI of a VOBU at `nav` of `vobu` blocks, in a unit of `unit` blocks
// from it, whose next unit is at `next` (relative; 0x7FFFFFFF: none).
dsi_t dsi_at(uint32_t vobu, uint32_t unit, uint32_t next, uint16_t next_size = 10,
             uint16_t cell = 2) {
  dsi_t d;
  std::memset(&d, 0, sizeof d);
  d.dsi_gi.vobu_ea = vobu - 1;
  d.dsi_gi.vobu_vob_idn = 1;
  d.dsi_gi.vobu_c_idn = static_cast<uint8_t>(cell);
  d.sml_pbi.category = 0x4000;
  d.sml_pbi.ilvu_ea = unit - 1;
  d.sml_pbi.nxt_ilvu_sa = next;
  d.sml_pbi.nxt_ilvu_size = next_size;
  return d;
}

TEST(UnitStep, WhatFollowsAVobu) {
  using Kind = UnitStep::Kind;
  const auto with_angles = [](dsi_t d, uint32_t a2, uint32_t a3) {
    d.sml_agli.angles[1].address = a2;
    d.sml_agli.angles[2].address = a3;
    return d;
  };
  const struct {
    const char *label;
    std::vector<UnitCell> choices;
    std::size_t playing, wanted;
    uint32_t nav;
    dsi_t dsi;
    Kind kind;
    uint32_t sector;
    std::size_t choice;
    const char *why;
  } cases[] = {
      {"inside a unit", kBlock, 0, 0, 100, dsi_at(4, 10, 30), Kind::kNext, 104, 0, ""},
      {"the end of a unit", kBlock, 0, 0, 106, dsi_at(4, 4, 24), Kind::kNext, 130, 0, ""},
      {"the last unit, at the cell's end", kBlock, 0, 0, 340, dsi_at(10, 10, 0x7FFFFFFF),
       Kind::kCellEnds, 0, 0, ""},
      {"a last-unit mark before the cell's end", kBlock, 0, 0, 106, dsi_at(4, 4, 0x7FFFFFFF),
       Kind::kBroken, 0, 0, "is marked its angle's last, but its cell goes on to sector 349"},
      {"a next unit of 0", kBlock, 0, 0, 106, dsi_at(4, 4, 0), Kind::kBroken, 0, 0,
       "names a next unit that is not after it"},
      {"a next unit behind the unit's end", kBlock, 0, 0, 106, dsi_at(4, 4, 3), Kind::kBroken, 0, 0,
       "names a next unit that is not after it"},
      {"a next unit outside the cell", kBlock, 0, 0, 106, dsi_at(4, 4, 300), Kind::kBroken, 0, 0,
       "names a next unit at sector 406, outside its cell (sectors 100 to 349)"},
      {"a next unit of no size", kBlock, 0, 0, 106, dsi_at(4, 4, 24, 0), Kind::kBroken, 0, 0,
       "names a next unit of no size"},
      // Angle 2 wanted: at the unit's end, where the pack says angle 2 goes on.
      {"a switch to an interleaved choice", kBlock, 0, 1, 106,
       with_angles(dsi_at(4, 4, 24), 34, 44), Kind::kSwitch, 140, 1, ""},
      {"no switch inside a unit", kBlock, 0, 1, 100, with_angles(dsi_at(4, 10, 30), 34, 44),
       Kind::kNext, 104, 0, ""},
      // The wanted angle's address leads outside its cell: the angle goes on.
      {"no switch to an address outside the wanted cell", kBlock, 0, 1, 106,
       with_angles(dsi_at(4, 4, 24), 300, 44), Kind::kNext, 130, 0, ""},
      {"no switch where the angle has no next unit", kBlock, 0, 2, 106,
       with_angles(dsi_at(4, 4, 24), 34, 0x7FFFFFFF), Kind::kNext, 130, 0, ""},
      // A plain choice changes at the next cell, not at a unit's end.
      {"no switch to a plain choice", kBlock, 0, 3, 106, dsi_at(4, 4, 24), Kind::kNext, 130, 0, ""},
  };
  for (const auto &c : cases) {
    const UnitStep step = unit_step(c.choices, c.playing, c.wanted, c.nav, c.dsi);
    EXPECT_EQ(step.kind, c.kind) << c.label;
    if (c.kind == Kind::kNext || c.kind == Kind::kSwitch) {
      EXPECT_EQ(step.sector, c.sector) << c.label;
      EXPECT_EQ(step.choice, c.choice) << c.label;
    }
    EXPECT_NE(step.why.find(c.why), std::string::npos) << c.label << ": " << step.why;
  }
}

// The pack names nine angles: the tenth angle of a block is chosen at the
// block's end, and the walk goes on in the angle it plays.
TEST(UnitStep, AnAngleBeyondNineChangesAtTheBlocksEnd) {
  std::vector<UnitCell> ten(10, UnitCell{100, 349, true, 1, 2});
  dsi_t d = dsi_at(4, 4, 24);
  for (auto &angle : d.sml_agli.angles) angle.address = 34;
  const UnitStep step = unit_step(ten, 0, 9, 106, d);
  EXPECT_EQ(step.kind, UnitStep::Kind::kNext);
  EXPECT_EQ(step.sector, 130u);
}

TEST(UnitStep, AVobuMustBelongToItsCell) {
  const struct {
    const char *label;
    UnitCell cell;
    uint32_t nav;
    dsi_t dsi;
    const char *why;  // "" when it may be played
  } cases[] = {
      {"its own", kBlock[0], 100, dsi_at(4, 10, 30), ""},
      {"another cell's pack", kBlock[0], 100, dsi_at(4, 10, 30, 10, 3),
       "belongs to cell 3 of VOB 1, not to the cell playing (cell 2 of VOB 1)"},
      {"another VOB's pack", kBlock[0], 100,
       [] {
         dsi_t d = dsi_at(4, 10, 30);
         d.dsi_gi.vobu_vob_idn = 2;
         return d;
       }(),
       "belongs to cell 2 of VOB 2"},
      {"no unit bit in an interleaved cell", kBlock[0], 100,
       [] {
         dsi_t d = dsi_at(4, 10, 30);
         d.sml_pbi.category = 0;
         return d;
       }(),
       "is not marked as part of an interleaved unit"},
      {"a VOBU past the cell", kBlock[0], 340, dsi_at(20, 20, 30), "past its cell's last sector"},
      {"a unit ending before its VOBU", kBlock[0], 100, dsi_at(8, 4, 30),
       "ends before its VOBU or past its cell"},
      {"a plain cell's VOBU, no unit bit", kBlock[3], 400,
       [] {
         dsi_t d = dsi_at(4, 4, 0, 0, 5);
         d.sml_pbi.category = 0;
         return d;
       }(),
       ""},
  };
  for (const auto &c : cases) {
    const std::string why = vobu_fault(c.cell, c.nav, c.dsi);
    if (*c.why == '\0') {
      EXPECT_EQ(why, "") << c.label;
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.label << ": " << why;
    }
  }
}

// ---- The plan ---------------------------------------------------------------------

// A program chain held in vectors, and the records that point into them.
struct Chain {
  std::vector<cell_playback_t> cells;
  std::vector<cell_position_t> positions;
  std::vector<uint8_t> programs;
  pgc_t pgc{};

  // Cells of 10 sectors each, one after another; `blocks` gives each cell's
  // block type and mode (type << 4 | mode), 0 for a plain cell.
  Chain(const std::vector<int> &blocks, std::vector<uint8_t> program_map)
      : programs(std::move(program_map)) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      cell_playback_t c;
      std::memset(&c, 0, sizeof c);
      c.block_type = static_cast<unsigned>(blocks[i] >> 4);
      c.block_mode = static_cast<unsigned>(blocks[i] & 15);
      c.first_sector = static_cast<uint32_t>(10 * i);
      c.last_sector = static_cast<uint32_t>(10 * i + 9 + (blocks[i] ? i : 0));
      c.playback_time = {0, 0, 1, 0x40};  // one second at 25
      cells.push_back(c);
      positions.push_back({1, 0, static_cast<uint8_t>(i + 1)});
    }
    pgc.nr_of_cells = static_cast<uint8_t>(cells.size());
    pgc.nr_of_programs = static_cast<uint8_t>(programs.size());
    pgc.cell_playback = cells.data();
    pgc.cell_position = positions.data();
    pgc.program_map = programs.data();
  }
};

// A title set of one chain and one title whose chapters name (chain 1, pgn).
struct TitleSet {
  explicit TitleSet(Chain &chain, const std::vector<uint16_t> &programs) {
    srp.pgc = &chain.pgc;
    pgcit.nr_of_pgci_srp = 1;
    pgcit.pgci_srp = &srp;
    for (uint16_t p : programs) ptts.push_back({1, p});
    title.nr_of_ptts = static_cast<uint16_t>(ptts.size());
    title.ptt = ptts.data();
    ptt_srpt.nr_of_srpts = 1;
    ptt_srpt.title = &title;
    ifo.vts_pgcit = &pgcit;
    ifo.vts_ptt_srpt = &ptt_srpt;
    info.title_set_nr = 1;
    info.vts_ttn = 1;
    info.nr_of_angles = 3;
  }
  pgci_srp_t srp{};
  pgcit_t pgcit{};
  std::vector<ptt_info_t> ptts;
  ptt_title_t title{};
  vts_ptt_srpt_t ptt_srpt{};
  ifo_file_t ifo{};
  title_info_t info{};
};

// Each slot as its cells' numbers.
std::vector<std::vector<int>> slots_of(const Plan &plan) {
  std::vector<std::vector<int>> slots;
  for (const PlanSlot &slot : plan.slots) {
    slots.emplace_back();
    for (const PlanCell &c : slot.choices) slots.back().push_back(c.shown.cell);
  }
  return slots;
}

TEST(Plan, AnAngleBlockIsOneSlotFromItsFirstCellToItsLast) {
  const struct {
    const char *label;
    std::vector<int> blocks;
    std::vector<std::vector<int>> slots;
  } cases[] = {
      {"a block of three", {0, 0x11, 0x12, 0x13, 0}, {{1}, {2, 3, 4}, {5}}},
      // Without its first-cell mark the block's cells play one after another.
      {"no first-cell mark", {0, 0x12, 0x12, 0x13, 0}, {{1}, {2}, {3}, {4}, {5}}},
      // A block without its last-cell mark ends where block cells end.
      {"no last-cell mark", {0x11, 0x12, 0, 0x11, 0x12}, {{1, 2}, {3}, {4, 5}}},
  };
  for (const auto &c : cases) {
    Chain chain(c.blocks, {1});
    TitleSet set(chain, {1});
    Plan plan;
    std::string why;
    ASSERT_TRUE(plan_title(set.ifo, set.info, 1, plan, why)) << c.label << ": " << why;
    EXPECT_EQ(slots_of(plan), c.slots) << c.label;
  }
  // Each angle plays its own cell; an angle past the block's cells its last.
  Chain chain({0, 0x11, 0x12, 0x13}, {1});
  TitleSet set(chain, {1});
  Plan plan;
  std::string why;
  ASSERT_TRUE(plan_title(set.ifo, set.info, 1, plan, why));
  EXPECT_EQ(plan.slots[1].choice(2), 1u);
  EXPECT_EQ(plan.slots[1].choice(9), 2u);
  EXPECT_EQ(plan.slots[0].choice(2), 0u);
  // The budget: each slot's largest cell (the block's cells grow by one).
  EXPECT_EQ(plan.budget, 10u + (10 + 3));
}

TEST(Plan, ChaptersRunFromTheirProgramsEntryToTheNextProgram) {
  const struct {
    const char *label;
    std::vector<uint8_t> programs;
    std::vector<uint16_t> chapters;
    std::vector<std::vector<int>> slots;
    const char *why;
  } cases[] = {
      {"three programs", {1, 3, 4}, {1, 2, 3}, {{1}, {2}, {3}, {4}}, ""},
      {"chapters out of order", {1, 3, 4}, {3, 1}, {{4}, {1}, {2}}, ""},
      {"a program out of range",
       {1, 3},
       {1, 5},
       {},
       "Title 1, chapter 2: program 5 of program chain 1 is not there."},
      // Program 1 names cell 1 and so does program 2: program 1 has none.
      {"a cell named twice",
       {1, 1},
       {1},
       {},
       "Title 1, chapter 1: program 1 of program chain 1 is not there."},
      {"a program past the chain's cells",
       {1, 9},
       {2},
       {},
       "Title 1, chapter 1: program 2 of program chain 1 is not there."},
  };
  for (const auto &c : cases) {
    Chain chain({0, 0, 0, 0}, c.programs);
    TitleSet set(chain, c.chapters);
    Plan plan;
    std::string why;
    const bool built = plan_title(set.ifo, set.info, 1, plan, why);
    EXPECT_EQ(built, *c.why == '\0') << c.label;
    EXPECT_EQ(why, c.why) << c.label;
    if (built) {
      EXPECT_EQ(slots_of(plan), c.slots) << c.label;
    }
  }
}

TEST(Plan, AMenuCellPlaysInTheLastProgramThatStartsAtOrBeforeIt) {
  Chain chain({0, 0, 0}, {1, 1, 3});
  Plan plan;
  std::string why;
  ASSERT_TRUE(plan_menu(chain.pgc, 1, plan, why)) << why;
  ASSERT_EQ(plan.slots.size(), 3u);
  EXPECT_EQ(plan.slots[0].choices[0].shown.chapter, 2);
  EXPECT_EQ(plan.slots[1].choices[0].shown.chapter, 2);
  EXPECT_EQ(plan.slots[2].choices[0].shown.chapter, 3);
  // A chain of commands alone plays nothing.
  Chain commands({}, {});
  Plan empty;
  EXPECT_TRUE(plan_menu(commands.pgc, 2, empty, why));
  EXPECT_TRUE(empty.slots.empty());
}

// The play order holds at most 999 chapters and 65,536 cells, whatever a
// chapter table lists.
TEST(Plan, ChaptersAndCellsHaveTheirBounds) {
  Chain one({0}, {1});
  TitleSet many(one, std::vector<uint16_t>(1200, 1));
  Plan plan;
  std::string why;
  ASSERT_TRUE(plan_title(many.ifo, many.info, 4, plan, why)) << why;
  EXPECT_EQ(plan.slots.size(), 999u);
  EXPECT_EQ(plan.warnings,
            std::vector<std::string>{"Title 4 lists 1200 chapters; the first 999 are played."});

  // 999 chapters of a program of 66 cells: 65,934 cells.
  Chain long_chain(std::vector<int>(66, 0), {1});
  TitleSet huge(long_chain, std::vector<uint16_t>(999, 1));
  Plan capped;
  EXPECT_FALSE(plan_title(huge.ifo, huge.info, 1, capped, why));
  EXPECT_EQ(why, "Title 1, chapter 993: the play order runs past 65536 cells.");
}

TEST(Plan, AnInterleavedCellNeedsItsIdsAndCellsTheirVideo) {
  Chain chain({0x11, 0x13}, {1});
  chain.cells[0].interleaved = 1;
  chain.pgc.cell_position = nullptr;
  TitleSet set(chain, {1});
  Plan plan;
  std::string why;
  EXPECT_FALSE(plan_title(set.ifo, set.info, 1, plan, why));
  EXPECT_EQ(why,
            "Title 1, chapter 1: cell 1 of program chain 1 is interleaved, but the chain does not "
            "say which VOB and cell it is.");

  Chain plain({0, 0}, {1});
  TitleSet two(plain, {1});
  Plan fits;
  ASSERT_TRUE(plan_title(two.ifo, two.info, 1, fits, why));
  EXPECT_EQ(outside_video(fits, 20, why), nullptr);
  const PlanCell *outside = outside_video(fits, 19, why);
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside->shown.cell, 2);
  EXPECT_EQ(why, "cell 2 of program chain 1 lies outside the video (sectors 10 to 19, of 19)");
}

// ---- Stream ids ---------------------------------------------------------------------

TEST(StreamIds, AudioByCodingAndNumber) {
  pgc_t pgc{};
  pgc.audio_control[0] = 0x8000;           // available, number 0
  pgc.audio_control[1] = 0x8000 | 3 << 8;  // number 3
  pgc.audio_control[2] = 3 << 8;           // not available
  const struct {
    int coding;
    int stream;
    int32_t id;
  } cases[] = {{0, 0, 0x80}, {0, 1, 0x83}, {6, 1, 0x8B}, {4, 1, 0xA3}, {2, 0, 0xC0}, {3, 1, 0xC3},
               {5, 1, -1},   {7, 0, -1},   {0, 2, -1},   {0, 8, -1},   {0, -1, -1}};
  for (const auto &c : cases) {
    audio_attr_t attr{};
    attr.audio_format = static_cast<unsigned>(c.coding);
    EXPECT_EQ(kestrel_audio_stream_id(&pgc, &attr, c.stream), c.id)
        << "coding " << c.coding << " stream " << c.stream;
  }
  audio_attr_t ac3{};
  EXPECT_EQ(kestrel_audio_stream_id(nullptr, &ac3, 0), -1);
  EXPECT_EQ(kestrel_audio_stream_id(&pgc, nullptr, 0), -1);
}

TEST(StreamIds, SubpicturesByDisplayMode) {
  pgc_t pgc{};
  pgc.subp_control[0] = 0x80000000U | 1u << 24 | 2u << 16 | 3u << 8 | 4u;
  pgc.subp_control[1] = 1u << 24;  // not available
  EXPECT_EQ(kestrel_subpicture_stream_id(&pgc, 0, KESTREL_SUBP_4_3), 0x21);
  EXPECT_EQ(kestrel_subpicture_stream_id(&pgc, 0, KESTREL_SUBP_WIDE), 0x22);
  EXPECT_EQ(kestrel_subpicture_stream_id(&pgc, 0, KESTREL_SUBP_LETTERBOX), 0x23);
  EXPECT_EQ(kestrel_subpicture_stream_id(&pgc, 0, KESTREL_SUBP_PAN_SCAN), 0x24);
  EXPECT_EQ(kestrel_subpicture_stream_id(&pgc, 1, KESTREL_SUBP_4_3), -1);
  EXPECT_EQ(kestrel_subpicture_stream_id(&pgc, 0, 4), -1);
  EXPECT_EQ(kestrel_subpicture_stream_id(&pgc, 32, KESTREL_SUBP_4_3), -1);
  EXPECT_EQ(kestrel_subpicture_stream_id(nullptr, 0, KESTREL_SUBP_4_3), -1);
}

// The palette as dvdauthor stored it for the rip disc's sixteen RGB colours
// (tests/data/rip.palette): each comes back within one step per channel.
TEST(Palette, YCrCbComesBackAsTheRgbAsked) {
  const uint32_t stored[16] = {0x00108080, 0x00eb8080, 0x0052f05a, 0x00912236,
                               0x00296ef0, 0x00d29210, 0x00aa10a6, 0x006bdeca,
                               0x007e8080, 0x00b58080, 0x0031b86d, 0x0051515b,
                               0x001d77b8, 0x00718948, 0x005d4893, 0x003dafa5};
  const uint32_t asked[16] = {0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                              0x00ffff, 0xff00ff, 0x808080, 0xc0c0c0, 0x800000, 0x008000,
                              0x000080, 0x808000, 0x008080, 0x800080};
  pgc_t pgc{};
  std::copy(std::begin(stored), std::end(stored), pgc.palette);
  uint32_t rgb[16];
  ASSERT_EQ(kestrel_palette_rgb(&pgc, rgb), 0);
  for (int i = 0; i < 16; ++i)
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(int(rgb[i] >> shift & 0xFF), int(asked[i] >> shift & 0xFF), 1)
          << "colour " << i << " " << std::hex << rgb[i];
  EXPECT_EQ(kestrel_palette_rgb(nullptr, rgb), -1);
  EXPECT_EQ(kestrel_palette_rgb(&pgc, nullptr), -1);
}

}  // namespace
}  // namespace kestrel
