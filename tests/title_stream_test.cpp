// Title and menu streams: the exact sectors in play order, for every angle,
// chapter and seek, on discs built with real navigation packs, and the whole
// title video of the authored discs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/angle_disc.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/logged.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

// What reading a stream to its end gave: the sectors the blocks stand for,
// the bytes, and the last result (0 at the end, -1 on an error).
struct Drained {
  std::vector<uint32_t> sectors;
  std::vector<uint8_t> bytes;
  int32_t last = 0;
};

Drained drain(kestrel_stream_t *stream, int32_t per_call) {
  Drained d;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(per_call) * DVD_BLOCK_LEN);
  for (int guard = 0; guard < 100000; ++guard) {
    d.last = kestrel_stream_read(stream, buffer.data(), per_call);
    if (d.last <= 0) break;
    for (int32_t i = 0; i < d.last; ++i)
      d.sectors.push_back(AngleDisc::sector_of(buffer.data() + i * DVD_BLOCK_LEN));
    d.bytes.insert(d.bytes.end(), buffer.begin(), buffer.begin() + d.last * DVD_BLOCK_LEN);
  }
  return d;
}

class AngleStreams : public testing::Test {
 protected:
  AngleDisc disc_;
  ReaderPtr reader_ = open_disc(disc_.root());

  std::vector<SectorRange> title1(int angle) const {
    const int a = angle - 1;
    return {disc_.p1,         disc_.unit[a][0], disc_.unit[a][1],
            disc_.unit[a][2], disc_.p2,         disc_.plain_angle[a]};
  }
};

TEST_F(AngleStreams, EachAngleYieldsItsOwnUnitsInOrder) {
  ASSERT_NE(reader_, nullptr);
  for (int angle = 1; angle <= AngleDisc::kAngles; ++angle) {
    for (int32_t per_call : {1, 5, 512}) {
      StreamPtr stream(kestrel_title_open(reader_.get(), 1, angle));
      ASSERT_NE(stream, nullptr) << angle;
      const Drained d = drain(stream.get(), per_call);
      EXPECT_EQ(d.last, 0) << angle;
      EXPECT_EQ(d.sectors, sectors_of(title1(angle))) << "angle " << angle << ", " << per_call;
    }
  }
}

TEST_F(AngleStreams, ThePlanNamesEachCellOfTheChosenAngle) {
  StreamPtr stream(kestrel_title_open(reader_.get(), 1, 2));
  const kestrel_stream_cell_t *cells = nullptr;
  ASSERT_EQ(kestrel_stream_cells(stream.get(), &cells), 4);
  const struct {
    int chapter, cell, angle, interleaved;
    SectorRange range;
  } expected[] = {{1, 1, 1, 0, disc_.p1},
                  {2, 3, 2, 1, disc_.block_cell[1]},
                  {3, 5, 1, 0, disc_.p2},
                  {4, 7, 2, 0, disc_.plain_angle[1]}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cells[i].chapter, expected[i].chapter) << i;
    EXPECT_EQ(cells[i].pgcn, 1) << i;
    EXPECT_EQ(cells[i].cell, expected[i].cell) << i;
    EXPECT_EQ(cells[i].angle, expected[i].angle) << i;
    EXPECT_EQ(cells[i].interleaved, expected[i].interleaved) << i;
    EXPECT_EQ(cells[i].first_sector, expected[i].range.first) << i;
    EXPECT_EQ(cells[i].last_sector, expected[i].range.last) << i;
    EXPECT_EQ(cells[i].rate, 25) << i;
  }
  EXPECT_EQ(cells[0].frames, 3 * AngleDisc::kFramesPerVobu);
  EXPECT_EQ(cells[1].frames, 6 * AngleDisc::kFramesPerVobu);
}

// Title 2 plays chain 3 (the cell title 1 also starts with), then chain 2,
// whose cells lie backwards on the disc; the chains' next-chain links point
// at each other and are not followed.
TEST_F(AngleStreams, PlayOrderIsNotDiscOrder) {
  StreamPtr stream(kestrel_title_open(reader_.get(), 2, 1));
  ASSERT_NE(stream, nullptr);
  const kestrel_stream_cell_t *cells = nullptr;
  ASSERT_EQ(kestrel_stream_cells(stream.get(), &cells), 3);
  EXPECT_EQ(cells[0].pgcn, 3);
  EXPECT_EQ(cells[1].pgcn, 2);
  EXPECT_EQ(cells[2].cell, 2);
  const Drained d = drain(stream.get(), 3);
  EXPECT_EQ(d.last, 0);
  EXPECT_EQ(d.sectors, sectors_of({disc_.p1, disc_.p4, disc_.p3}));
}

TEST_F(AngleStreams, ChaptersAndRangesStartAndEndWhereTheirCellsDo) {
  for (int angle = 1; angle <= AngleDisc::kAngles; ++angle) {
    const std::vector<SectorRange> all = title1(angle);
    const std::vector<std::vector<SectorRange>> chapters = {
        {all[0]}, {all[1], all[2], all[3]}, {all[4]}, {all[5]}};
    for (int first = 1; first <= 4; ++first)
      for (int last = first; last <= 4; ++last) {
        StreamPtr stream(kestrel_title_open(reader_.get(), 1, angle));
        ASSERT_EQ(kestrel_stream_seek_chapter(stream.get(), first), 0);
        std::vector<uint32_t> got;
        std::vector<unsigned char> block(DVD_BLOCK_LEN);
        kestrel_stream_position_t at;
        while (kestrel_stream_position(stream.get(), &at) == 0 && at.chapter <= last &&
               kestrel_stream_read(stream.get(), block.data(), 1) == 1)
          got.push_back(AngleDisc::sector_of(block.data()));
        std::vector<SectorRange> wanted;
        for (int c = first; c <= last; ++c)
          wanted.insert(wanted.end(), chapters[c - 1].begin(), chapters[c - 1].end());
        EXPECT_EQ(got, sectors_of(wanted)) << angle << ": " << first << "-" << last;
      }
  }
  StreamPtr stream(kestrel_title_open(reader_.get(), 1, 1));
  EXPECT_EQ(kestrel_stream_seek_chapter(stream.get(), 5), -1);
  EXPECT_EQ(kestrel_stream_seek_chapter(stream.get(), 0), -1);
}

// An angle chosen inside an interleaved block plays from the next unit on,
// where the navigation pack says; one chosen in a plain cell, from the next
// angle block on.
TEST_F(AngleStreams, AngleChangesTakeEffectAtTheNextUnitOrCell) {
  struct Case {
    uint32_t after;  // the sector read last before the change
    int to;
    std::vector<SectorRange> expected;
  };
  const Case cases[] = {
      {disc_.unit[0][0].last,
       2,
       {disc_.p1, disc_.unit[0][0], disc_.unit[1][1], disc_.unit[1][2], disc_.p2,
        disc_.plain_angle[1]}},
      {disc_.unit[0][1].last,
       3,
       {disc_.p1, disc_.unit[0][0], disc_.unit[0][1], disc_.unit[2][2], disc_.p2,
        disc_.plain_angle[2]}},
      // In the middle of a unit: the rest of the unit first.
      {disc_.unit[0][0].first + 1,
       3,
       {disc_.p1, disc_.unit[0][0], disc_.unit[2][1], disc_.unit[2][2], disc_.p2,
        disc_.plain_angle[2]}},
      {disc_.p2.first,
       2,
       {disc_.p1, disc_.unit[0][0], disc_.unit[0][1], disc_.unit[0][2], disc_.p2,
        disc_.plain_angle[1]}},
  };
  for (const Case &c : cases) {
    StreamPtr stream(kestrel_title_open(reader_.get(), 1, 1));
    std::vector<uint32_t> got;
    std::vector<unsigned char> block(DVD_BLOCK_LEN);
    while (kestrel_stream_read(stream.get(), block.data(), 1) == 1) {
      got.push_back(AngleDisc::sector_of(block.data()));
      if (got.back() == c.after) {
        ASSERT_EQ(kestrel_stream_set_angle(stream.get(), c.to), 0);
      }
    }
    EXPECT_EQ(got, sectors_of(c.expected)) << "after " << c.after;
  }
  StreamPtr stream(kestrel_title_open(reader_.get(), 1, 1));
  EXPECT_EQ(kestrel_stream_set_angle(stream.get(), 4), -1);
  EXPECT_EQ(kestrel_stream_set_angle(stream.get(), 0), -1);
}

// Each pass over a stream, from its opening or from a seek, may yield what
// its cells hold: reading it again after a seek gives it all again.
TEST_F(AngleStreams, EachPassHasTheWholeBudget) {
  for (int angle = 1; angle <= AngleDisc::kAngles; ++angle) {
    StreamPtr stream(kestrel_title_open(reader_.get(), 1, angle));
    const std::vector<uint32_t> all = sectors_of(title1(angle));
    EXPECT_EQ(drain(stream.get(), 7).sectors, all);
    ASSERT_EQ(kestrel_stream_seek_chapter(stream.get(), 1), 0);
    EXPECT_EQ(drain(stream.get(), 7).sectors, all);
    ASSERT_EQ(kestrel_stream_seek_time(stream.get(), 0), 0);
    const Drained again = drain(stream.get(), 512);
    EXPECT_EQ(again.sectors, all);
    EXPECT_EQ(again.last, 0);
  }
}

// After each read, the position's time is the elapsed time of the last VOBU
// read into: found through the VOBU address map, or, where the map cannot
// be searched (it is the disc's, and may be out of order), block by block.
TEST(StreamPosition, TheTimeIsTheLastVobuReads) {
  for (const bool sorted : {true, false}) {
    AngleDisc disc;
    if (!sorted) {
      // The map's entries in reverse order.
      const std::vector<uint8_t> ifo = read_file(disc.root() + "/VIDEO_TS/VTS_01_0.IFO");
      const auto be32 = [&](std::size_t at) {
        return uint32_t{ifo.at(at)} << 24 | uint32_t{ifo.at(at + 1)} << 16 |
               uint32_t{ifo.at(at + 2)} << 8 | ifo.at(at + 3);
      };
      const std::size_t table = std::size_t{be32(kVtsVobuAdmap)} * DVD_BLOCK_LEN;
      const std::size_t count = (be32(table) + 1 - 4) / 4;
      std::vector<uint8_t> entries(ifo.begin() + table + 4, ifo.begin() + table + 4 + 4 * count);
      for (std::size_t i = 0; i < count; ++i)
        std::copy_n(ifo.begin() + table + 4 + 4 * (count - 1 - i), 4, entries.begin() + 4 * i);
      disc.patch_ifo(table + 4, entries);
    }
    ReaderPtr reader = open_disc(disc.root());
    for (int32_t per_call : {1, 3, 5, 12}) {
      StreamPtr stream(kestrel_title_open(reader.get(), 1, 1));
      std::vector<unsigned char> buffer(static_cast<std::size_t>(per_call) * DVD_BLOCK_LEN);
      uint32_t read_to = disc.p1.first;  // the sectors read, in P1
      while (read_to < disc.p1.last + 1) {
        const int32_t got = kestrel_stream_read(stream.get(), buffer.data(), per_call);
        ASSERT_GT(got, 0);
        read_to += static_cast<uint32_t>(got);
        kestrel_stream_position_t at;
        ASSERT_EQ(kestrel_stream_position(stream.get(), &at), 0);
        if (read_to > disc.p1.last) break;  // the position has moved to the next cell
        // P1's VOBUs are 4 blocks long, 12 frames each.
        EXPECT_EQ(at.cell_frames, (read_to - 1 - disc.p1.first) / 4 * AngleDisc::kFramesPerVobu)
            << (sorted ? "sorted" : "unsorted") << ", " << per_call << " a call, to " << read_to;
      }
    }
  }
}

// A time is found to the VOBU that plays then: the VOBU address map lists
// it, and its navigation pack's own elapsed time is the latest not after the
// time asked for.
TEST_F(AngleStreams, SeekingToATimeFindsTheVobuPlayingThen) {
  constexpr int kVobu = AngleDisc::kFramesPerVobu;
  const struct {
    int angle;
    int frames;  // from the start of the title
    uint32_t sector;
  } cases[] = {
      {1, 0, disc_.p1.first},
      {1, kVobu - 1, disc_.p1.first},
      {1, kVobu, disc_.p1.first + 4},
      {1, 3 * kVobu - 1, disc_.p1.first + 8},
      {1, 3 * kVobu, disc_.unit[0][0].first},
      {2, 3 * kVobu + 2 * kVobu + 5, disc_.unit[1][1].first},
      {3, 3 * kVobu + 5 * kVobu, disc_.unit[2][2].first + 3},
      {2, 9 * kVobu + kVobu, disc_.p2.first + 4},
      {3, 11 * kVobu + kVobu + 1, disc_.plain_angle[2].first + 4},
  };
  for (const auto &c : cases) {
    StreamPtr stream(kestrel_title_open(reader_.get(), 1, c.angle));
    ASSERT_EQ(kestrel_stream_seek_time(stream.get(), int64_t{c.frames} * 3600), 0) << c.frames;
    kestrel_stream_position_t at;
    ASSERT_EQ(kestrel_stream_position(stream.get(), &at), 0);
    EXPECT_EQ(at.sector, c.sector) << "angle " << c.angle << ", frame " << c.frames;
    EXPECT_NE(std::find(disc_.vobus.begin(), disc_.vobus.end(), at.sector), disc_.vobus.end());
    EXPECT_EQ(at.stream_frames / kVobu, c.frames / kVobu) << c.frames;
    std::vector<unsigned char> block(DVD_BLOCK_LEN);
    ASSERT_EQ(kestrel_stream_read(stream.get(), block.data(), 1), 1);
    EXPECT_EQ(AngleDisc::sector_of(block.data()), c.sector);
  }
  StreamPtr stream(kestrel_title_open(reader_.get(), 1, 1));
  EXPECT_EQ(kestrel_stream_seek_time(stream.get(), int64_t{14 * kVobu} * 3600), -1);
  kestrel_stream_position_t at;
  ASSERT_EQ(kestrel_stream_position(stream.get(), &at), 0);
  EXPECT_EQ(at.sector, disc_.p1.first);
}

TEST_F(AngleStreams, AbsentTitlesAnglesAndMenusAreRefusedWithAMessage) {
  LogRecorder log;
  ReaderPtr reader(kestrel_open(disc_.root().c_str(), LogRecorder::log, &log));
  log.take();
  EXPECT_EQ(kestrel_title_open(reader.get(), 3, 1), nullptr);
  EXPECT_EQ(kestrel_title_open(reader.get(), 1, 4), nullptr);
  EXPECT_EQ(kestrel_title_open(reader.get(), 2, 2), nullptr);
  EXPECT_EQ(kestrel_menu_open(reader.get(), 1, 1, 1), nullptr);
  EXPECT_EQ(kestrel_title_open(nullptr, 1, 1), nullptr);
  const std::vector<LogRecord> records = log.take();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].text, "There is no title 3; the disc has 2.");
  EXPECT_EQ(records[1].text, "Title 1 has 3 angles; there is no angle 4.");
  EXPECT_EQ(records[2].text, "Title 2 has 1 angle; there is no angle 2.");
  EXPECT_EQ(records[3].text, "Menu 1:1:1: there is no language unit 1; the title set has 0.");
  kestrel_stream_close(nullptr);
  EXPECT_EQ(kestrel_stream_read(nullptr, nullptr, 1), -1);
  EXPECT_EQ(kestrel_stream_cells(nullptr, nullptr), -1);
}

// Past damage the stream goes on at the next VOBU the navigation data
// allows: in a plain cell the address map's next entry, or the next cell
// after a cell's last VOBU; in an interleaved cell the angle's next VOBU in
// its unit, or its next unit past the other angles'.  A failed stream reads
// on.  Read a block at a time, the stream is told to skip at sector `at`
// once it has yielded it; what it yields is the angle's play order less
// exactly the sectors between `at` and `resume`.
TEST_F(AngleStreams, SkippingGoesOnAtTheNextVobuOrCell) {
  const SectorRange p1 = disc_.p1, u0 = disc_.unit[1][0];
  const struct {
    const char *name;
    uint32_t at, resume;
  } cases[] = {{"a plain cell's first VOBU", p1.first + 1, p1.first + 4},
               {"a plain cell's last VOBU", p1.first + 9, u0.first},
               {"a unit's first VOBU", u0.first + 1, u0.first + 3},
               {"a unit's last VOBU", u0.first + 4, disc_.unit[1][1].first},
               {"the title's last cell", disc_.plain_angle[1].first + 5, UINT32_MAX}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    StreamPtr stream(kestrel_title_open(reader_.get(), 1, 2));
    ASSERT_NE(stream, nullptr);
    std::vector<uint32_t> got;
    std::vector<unsigned char> block(DVD_BLOCK_LEN);
    for (int guard = 0; guard < 1000 && kestrel_stream_read(stream.get(), block.data(), 1) == 1;
         ++guard) {
      got.push_back(AngleDisc::sector_of(block.data()));
      if (got.back() == c.at) {
        EXPECT_EQ(kestrel_stream_skip(stream.get(), c.at), 0);
      }
    }
    std::vector<uint32_t> expected = sectors_of(title1(2));
    const auto from = std::find(expected.begin(), expected.end(), c.at) + 1;
    expected.erase(from, std::find(from, expected.end(), c.resume));
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(kestrel_stream_skip(nullptr, 0), -1);
}

// The sectors title 1 plays at an angle, in order.
std::vector<SectorRange> title1_of(const AngleDisc &d, int angle) {
  const int a = angle - 1;
  return {d.p1, d.unit[a][0], d.unit[a][1], d.unit[a][2], d.p2, d.plain_angle[a]};
}

// A stream ended by a unit with no navigation pack reads on past it when
// told to skip it.
TEST(HostileStreams, AStreamFailedAtAUnitReadsOnPastIt) {
  AngleDisc disc;
  // Angle 2's second unit has no navigation pack where it starts.
  const SectorRange unit = disc.unit[1][1];
  disc.overwrite_block(unit.first);
  LogRecorder log;
  ReaderPtr reader(kestrel_open(disc.root().c_str(), LogRecorder::log, &log));
  StreamPtr stream(kestrel_title_open(reader.get(), 1, 2));
  ASSERT_NE(stream, nullptr);
  const Drained before = drain(stream.get(), 5);
  EXPECT_EQ(before.last, -1);
  EXPECT_EQ(log.take().size(), 1u);
  EXPECT_EQ(kestrel_stream_skip(stream.get(), unit.first), 0);
  const Drained after = drain(stream.get(), 5);
  EXPECT_EQ(after.last, 0);
  std::vector<uint32_t> expected = sectors_of(title1_of(disc, 2));
  const auto lost = std::find(expected.begin(), expected.end(), unit.first);
  const std::vector<uint32_t> first(expected.begin(), lost);
  EXPECT_EQ(before.sectors, first);
  // The unit's second VOBU, whose own pack says it is the angle's, on.
  expected.erase(expected.begin(), lost + 3);
  EXPECT_EQ(after.sectors, expected);
}

// A broken disc ends the stream with a message: it never loops, never reads
// outside the cell, never yields another angle's unit as this angle's, and
// never yields more than its cells hold.  What it yields before it stops is
// the start of the angle's own play order.
TEST(HostileStreams, BrokenUnitsEndTheStreamWithAMessage) {
  using Patch = void (*)(const AngleDisc &);
  const struct {
    const char *label;
    int angle;
    Patch patch;
    const char *message;
  } cases[] = {
      {"a next unit that is the unit itself", 1,
       [](const AngleDisc &d) { d.patch_dsi32(d.unit[0][0].first + 3, 38, 0); },
       "names a next unit that is not after it"},
      {"a next unit behind", 1,
       [](const AngleDisc &d) { d.patch_dsi32(d.unit[0][0].first + 3, 38, 1); },
       "names a next unit that is not after it"},
      {"a next unit beyond the cell", 1,
       [](const AngleDisc &d) { d.patch_dsi32(d.unit[0][0].first + 3, 38, 100000); },
       "outside its cell"},
      {"a next unit of no size", 1,
       [](const AngleDisc &d) { d.patch_dsi16(d.unit[0][0].first + 3, 42, 0); },
       "names a next unit of no size"},
      {"a VOBU ending past its cell", 1,
       [](const AngleDisc &d) { d.patch_dsi32(d.unit[0][1].first, 8, 0x7FFFFFF0); },
       "past its cell's last sector"},
      {"a unit ending before its VOBU", 1,
       [](const AngleDisc &d) { d.patch_dsi32(d.unit[0][1].first, 34, 0); },
       "ends before its VOBU or past its cell"},
      {"no navigation pack where a VOBU starts", 1,
       [](const AngleDisc &d) { d.overwrite_block(d.unit[0][1].first); },
       "No navigation pack at sector"},
      // The angle's last unit, marked in the middle of its cell: the rest of
      // the angle would be dropped without a word.
      {"a last-unit mark before the cell's end", 1,
       [](const AngleDisc &d) { d.patch_dsi32(d.unit[0][0].first + 3, 38, 0x7FFFFFFF); },
       "is marked its angle's last, but its cell goes on to sector"},
      // Angle 3's second unit names angle 2's last unit as its next: it lies
      // inside angle 3's sectors, but its packs are angle 2's cell's.
      {"a next unit in another angle's unit", 3,
       [](const AngleDisc &d) {
         d.patch_dsi32(d.unit[2][1].first + 3, 38, d.unit[1][2].first - (d.unit[2][1].first + 3));
       },
       "belongs to cell 3 of VOB 1, not to the cell playing (cell 4 of VOB 1)"},
      // Without the unit bit, the VOBU would count as one that runs to the
      // cell's end, through the other angles' units.
      {"a VOBU of an interleaved cell outside units", 1,
       [](const AngleDisc &d) { d.patch_dsi16(d.unit[0][0].first + 3, 32, 0x0000); },
       "of an interleaved cell is not marked as part of an interleaved unit"},
  };
  for (const auto &c : cases) {
    AngleDisc disc;
    c.patch(disc);
    LogRecorder log;
    ReaderPtr reader(kestrel_open(disc.root().c_str(), LogRecorder::log, &log));
    StreamPtr stream(kestrel_title_open(reader.get(), 1, c.angle));
    ASSERT_NE(stream, nullptr) << c.label;
    log.take();
    const Drained d = drain(stream.get(), 4);
    EXPECT_EQ(d.last, -1) << c.label;
    const std::vector<LogRecord> records = log.take();
    ASSERT_EQ(records.size(), 1u) << c.label;
    EXPECT_NE(records[0].text.find(c.message), std::string::npos) << records[0].text;
    EXPECT_EQ(records[0].level, KESTREL_LOG_ERROR);
    const std::vector<uint32_t> own = sectors_of(title1_of(disc, c.angle));
    ASSERT_LT(d.sectors.size(), own.size()) << c.label;
    EXPECT_TRUE(std::equal(d.sectors.begin(), d.sectors.end(), own.begin())) << c.label;
    unsigned char block[DVD_BLOCK_LEN];
    EXPECT_EQ(kestrel_stream_read(stream.get(), block, 1), -1) << c.label;
  }
}

// A seek walks units as reading does: it never lands in another angle's
// unit, and never past a unit marked its angle's last.
TEST(HostileStreams, ASeekStopsWhereTheWalkWouldFail) {
  AngleDisc disc;
  disc.patch_dsi32(disc.unit[2][1].first + 3, 38,
                   disc.unit[1][2].first - (disc.unit[2][1].first + 3));
  ReaderPtr reader = open_disc(disc.root());
  StreamPtr stream(kestrel_title_open(reader.get(), 1, 3));
  // The block's last VOBU plays from 3 + 5 VOBUs into the title.
  constexpr int kVobu = AngleDisc::kFramesPerVobu;
  ASSERT_EQ(kestrel_stream_seek_time(stream.get(), int64_t{8 * kVobu + 1} * 3600), 0);
  kestrel_stream_position_t at;
  ASSERT_EQ(kestrel_stream_position(stream.get(), &at), 0);
  EXPECT_EQ(at.sector, disc.unit[2][1].first + 3);
}

// A chapter table that names one program thousands of times plays at most
// the 999 chapters a title can have, and says so.
TEST(HostileStreams, APlayOrderHoldsAtMost999Chapters) {
  // Title 2's chapters: 1,200 entries that all name chain 3's program.
  const AngleDisc disc(std::vector<std::pair<uint16_t, uint16_t>>(1200, {3, 1}));
  LogRecorder log;
  ReaderPtr reader(kestrel_open(disc.root().c_str(), LogRecorder::log, &log));
  StreamPtr stream(kestrel_title_open(reader.get(), 2, 1));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(kestrel_stream_cells(stream.get(), nullptr), 999);
  const std::vector<LogRecord> records = log.take();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), (LogRecord{KESTREL_LOG_WARN,
                                       "Title 2 lists 1200 chapters; the first 999 are played."}));
  const Drained d = drain(stream.get(), 512);
  EXPECT_EQ(d.last, 0);
  EXPECT_EQ(d.sectors.size(), 999 * (disc.p1.last - disc.p1.first + 1));
}

TEST(HostileStreams, ACellOutsideTheVideoIsRefusedAtOpen) {
  AngleDisc disc;
  disc.patch_ifo(disc.cell_record(5) + 20, {0x00, 0x10, 0x00, 0x00});  // P2's last sector
  LogRecorder log;
  ReaderPtr reader(kestrel_open(disc.root().c_str(), LogRecorder::log, &log));
  log.take();
  EXPECT_EQ(kestrel_title_open(reader.get(), 1, 1), nullptr);
  const std::vector<LogRecord> records = log.take();
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.back().text.find("Title 1, chapter 3: cell 5 of program chain 1 lies outside"),
            std::string::npos)
      << records.back().text;
}

// On the authored discs every title set has one title, which plays its whole
// title video: the stream is the VOB, byte for byte, from an image and from a
// directory.
TEST(AuthoredStreams, ATitleSetsOnlyTitleIsItsWholeTitleVideo) {
  for (const DiscFacts &disc : authored_discs()) {
    for (const std::string &path : {disc.image(), disc.directory()}) {
      ReaderPtr reader = open_disc(path);
      for (const TitleFact &title : disc.titles) {
        StreamPtr stream(kestrel_title_open(reader.get(), title.title, 1));
        ASSERT_NE(stream, nullptr) << path << " " << title.title;
        char name[32];
        std::snprintf(name, sizeof name, "VIDEO_TS/VTS_%02d_1.VOB", title.vts);
        const Drained d = drain(stream.get(), 512);
        EXPECT_EQ(d.last, 0);
        EXPECT_TRUE(d.bytes == read_file(disc.directory() + "/" + name))
            << path << " title " << title.title;
      }
    }
  }
}

// A stream keeps its reader: closed first, the reader goes only with the
// reader's last stream, and the streams read on to their ends.  (Under the
// sanitizers, a reader freed too early or never is an error.)
TEST(AuthoredStreams, AStreamKeepsItsReaderOpen) {
  const DiscFacts &disc = authored_disc("sample");
  disc_reader_t *reader = open_reader(disc.image().c_str());
  ASSERT_NE(reader, nullptr);
  StreamPtr first(kestrel_title_open(reader, 1, 1));
  StreamPtr second(kestrel_title_open(reader, 2, 1));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  DVDClose(reader);
  EXPECT_TRUE(drain(first.get(), 64).bytes ==
              read_file(disc.directory() + "/VIDEO_TS/VTS_01_1.VOB"));
  first.reset();
  EXPECT_TRUE(drain(second.get(), 64).bytes ==
              read_file(disc.directory() + "/VIDEO_TS/VTS_02_1.VOB"));
}

// A title's cells from its information files alone: what the stream plays,
// and on a disc of information files alone (a real disc's), cells too.
TEST(TitleCells, AreTheStreamsCellsWithoutItsVideo) {
  AngleDisc disc;
  ReaderPtr reader = open_disc(disc.root());
  for (int angle = 1; angle <= AngleDisc::kAngles; ++angle) {
    StreamPtr stream(kestrel_title_open(reader.get(), 1, angle));
    const kestrel_stream_cell_t *played = nullptr;
    const int32_t count = kestrel_stream_cells(stream.get(), &played);
    kestrel_stream_cell_t *cells = nullptr;
    ASSERT_EQ(kestrel_title_cells(reader.get(), 1, angle, &cells), count);
    const CellsPtr held(cells);
    for (int32_t i = 0; i < count; ++i) {
      const auto fields = [](const kestrel_stream_cell_t &c) {
        return std::vector<int64_t>{c.chapter,      c.pgcn,        c.cell,   c.angle, c.interleaved,
                                    c.first_sector, c.last_sector, c.frames, c.rate};
      };
      EXPECT_EQ(fields(cells[i]), fields(played[i])) << "angle " << angle << ", cell " << i;
    }
  }
  kestrel_stream_cell_t *cells = reinterpret_cast<kestrel_stream_cell_t *>(1);
  EXPECT_EQ(kestrel_title_cells(reader.get(), 3, 1, &cells), -1);
  EXPECT_EQ(cells, nullptr);
  EXPECT_EQ(kestrel_title_cells(reader.get(), 1, 4, &cells), -1);
  EXPECT_EQ(kestrel_title_cells(nullptr, 1, 1, &cells), -1);
  EXPECT_EQ(kestrel_title_cells(reader.get(), 1, 1, nullptr), -1);
  kestrel_cells_free(nullptr);

  for (const DiscFacts &real : real_discs()) {
    ReaderPtr ifo_only = open_disc(real.directory());
    IfoPtr vmg(ifoOpen(ifo_only.get(), 0));
    ASSERT_NE(vmg, nullptr);
    for (int t = 1; t <= vmg->tt_srpt->nr_of_srpts; ++t) {
      EXPECT_EQ(kestrel_title_open(ifo_only.get(), t, 1), nullptr);  // no video to play
      kestrel_stream_cell_t *found = nullptr;
      const int32_t n = kestrel_title_cells(ifo_only.get(), t, 1, &found);
      EXPECT_GT(n, 0) << real.name << " title " << t;
      const CellsPtr held(found);
      if (n > 0) {
        EXPECT_EQ(found[n - 1].chapter, vmg->tt_srpt->title[t - 1].nr_of_ptts);
      }
    }
  }
}

TEST(AuthoredStreams, AMenuPlaysByItsCoordinates) {
  const DiscFacts &disc = authored_disc("sample");
  ReaderPtr reader = open_disc(disc.image());
  StreamPtr stream(kestrel_menu_open(reader.get(), 0, 1, 1));
  ASSERT_NE(stream, nullptr);
  const Drained d = drain(stream.get(), 16);
  EXPECT_EQ(d.last, 0);
  EXPECT_TRUE(d.bytes == read_file(disc.directory() + "/VIDEO_TS/VIDEO_TS.VOB"));
}

}  // namespace
}  // namespace kestrel
