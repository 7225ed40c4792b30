// Where a run of sectors plays: every chapter's cells of the authored discs
// map back to their title and chapter at times the library's own seek by
// time lands on the same VOBU from; the angle disc's interleaved units by
// their navigation packs; menu chains; what nothing plays; and ranges the
// library refuses with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/angle_disc.h"
#include "support/handles.h"
#include "support/logged.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;
using api::PlacesPtr;
using api::SectorPlacesPtr;

std::vector<kestrel_place_t> places_of(kestrel_places_t *places, int set, read_domain_t domain,
                                       uint32_t first, uint32_t last) {
  const SectorPlacesPtr found(kestrel_places_find(places, set, domain, first, last));
  std::vector<kestrel_place_t> out;
  if (!found) return out;
  EXPECT_EQ(found->size, sizeof(kestrel_sector_places_t));
  EXPECT_EQ(found->known, 1);
  for (int32_t i = 0; i < found->place_count; ++i) {
    EXPECT_TRUE(KESTREL_HAS(found->places[i], vobu_ticks));
    out.push_back(*found->places[i]);
  }
  return out;
}

// The VOBU start sectors of a title set's title video, from its VOBU
// address map.
std::vector<uint32_t> vobu_starts(disc_reader_t *reader, int set) {
  IfoPtr vts(ifoOpen(reader, set));
  std::vector<uint32_t> starts;
  if (!vts || vts->vts_vobu_admap == nullptr) return starts;
  const vobu_admap_t &map = *vts->vts_vobu_admap;
  starts.assign(map.vobu_start_sectors,
                map.vobu_start_sectors + (map.last_byte + 1 - VOBU_ADMAP_SIZE) / 4);
  return starts;
}

// Every VOBU of every cell of every title of the authored discs (and the
// disc whose titles share cells): the title plays it in the cell's chapter,
// and each place of the title names a time at which the library's seek by
// time lands on that very VOBU, in that chapter.
TEST(SectorPlaces, EveryVobuOfAChapterPlaysInItAtTheTimeTheSeekFindsIt) {
  std::vector<const DiscFacts *> discs;
  for (const DiscFacts &d : authored_discs()) discs.push_back(&d);
  discs.push_back(&decoy_disc());
  for (const DiscFacts *disc : discs) {
    SCOPED_TRACE(disc->name);
    const ReaderPtr reader = open_disc(disc->directory());
    ASSERT_NE(reader, nullptr);
    const PlacesPtr places(kestrel_places_open(reader.get()));
    ASSERT_NE(places, nullptr);
    for (const TitleFact &title : disc->titles) {
      SCOPED_TRACE("title " + std::to_string(title.title));
      EXPECT_EQ(kestrel_places_title_set(places.get(), title.title), title.vts);
      kestrel_stream_cell_t *raw = nullptr;
      const int32_t count = kestrel_title_cells(reader.get(), title.title, 1, &raw);
      const CellsPtr cells(raw);
      ASSERT_GT(count, 0);
      const std::vector<uint32_t> vobus = vobu_starts(reader.get(), title.vts);
      const StreamPtr stream(kestrel_title_open(reader.get(), title.title, 1));
      ASSERT_NE(stream, nullptr);
      int checked = 0;
      for (int32_t c = 0; c < count; ++c) {
        const kestrel_stream_cell_t &cell = cells.get()[c];
        for (const uint32_t vobu : vobus) {
          if (vobu < cell.first_sector || vobu > cell.last_sector) continue;
          SCOPED_TRACE("VOBU at " + std::to_string(vobu));
          bool in_chapter = false;
          for (const kestrel_place_t &p :
               places_of(places.get(), title.vts, READ_DOMAIN_TITLE_VOB, vobu, vobu)) {
            if (p.kind != KESTREL_PLACE_TITLE || p.title != title.title || p.angle > 1) continue;
            in_chapter = in_chapter || p.chapter == cell.chapter;
            EXPECT_EQ(p.sectors, 1);
            EXPECT_EQ(p.first_sector, vobu);
            EXPECT_EQ(p.vobu, vobu);
            EXPECT_EQ(p.start_ticks, p.vobu_ticks);
            EXPECT_GT(p.end_ticks, p.start_ticks);
            ASSERT_EQ(kestrel_stream_seek_time(stream.get(), p.vobu_ticks), 0);
            kestrel_stream_position_t at;
            ASSERT_EQ(kestrel_stream_position(stream.get(), &at), 0);
            EXPECT_EQ(at.sector, vobu);
            EXPECT_EQ(at.chapter, p.chapter);
            ++checked;
          }
          EXPECT_TRUE(in_chapter) << "chapter " << cell.chapter;
        }
      }
      EXPECT_GT(checked, 0);
    }
  }
}

// A whole chapter's sectors at once: one place for the title's chapter,
// with every sector of its cells, from the chapter's start to its end.
TEST(SectorPlaces, AWholeCellPlaysFromItsStartToItsEnd) {
  const DiscFacts &disc = authored_disc("sample");
  const ReaderPtr reader = open_disc(disc.directory());
  const PlacesPtr places(kestrel_places_open(reader.get()));
  ASSERT_NE(places, nullptr);
  kestrel_stream_cell_t *raw = nullptr;
  const int32_t count = kestrel_title_cells(reader.get(), 1, 1, &raw);
  const CellsPtr cells(raw);
  ASSERT_GT(count, 0);
  int64_t start = 0;
  for (int32_t c = 0; c < count; ++c) {
    const kestrel_stream_cell_t &cell = cells.get()[c];
    const int64_t ticks = cell.frames * kestrel_frame_ticks(cell.rate);
    std::vector<kestrel_place_t> found =
        places_of(places.get(), 1, READ_DOMAIN_TITLE_VOB, cell.first_sector, cell.last_sector);
    const auto ours = std::find_if(found.begin(), found.end(), [](const kestrel_place_t &p) {
      return p.kind == KESTREL_PLACE_TITLE && p.title == 1;
    });
    ASSERT_NE(ours, found.end());
    EXPECT_EQ(ours->chapter, cell.chapter);
    EXPECT_EQ(ours->angle, 0);
    EXPECT_EQ(ours->sectors, cell.last_sector - cell.first_sector + 1);
    EXPECT_EQ(ours->start_ticks, start);
    EXPECT_EQ(ours->end_ticks, start + ticks);
    EXPECT_EQ(ours->vobu, cell.first_sector);
    EXPECT_EQ(ours->vobu_ticks, start);
    start += ticks;
  }
}

class AnglePlaces : public testing::Test {
 protected:
  // Title 2 plays chain 3 (P1) alone: P3 and P4 play nowhere.
  AngleDisc disc_{{{3, 1}}};
  ReaderPtr reader_ = open_disc(disc_.root());
  PlacesPtr places_{kestrel_places_open(reader_.get())};

  std::vector<kestrel_place_t> find(const SectorRange &range) {
    return places_of(places_.get(), 1, READ_DOMAIN_TITLE_VOB, range.first, range.last);
  }
};

// Every unit of the interleaved block B is its angle's alone, and plays 2
// VOBUs (24 frames at 25 a second) after the angle's units before it and
// P1's 3 VOBUs; the seek at that angle lands on the unit's first VOBU.
TEST_F(AnglePlaces, EachInterleavedUnitIsItsAnglesAtItsTime) {
  ASSERT_NE(places_, nullptr);
  constexpr int64_t kVobu = AngleDisc::kFramesPerVobu * 3600;
  for (int a = 0; a < AngleDisc::kAngles; ++a) {
    const StreamPtr stream(kestrel_title_open(reader_.get(), 1, a + 1));
    for (int u = 0; u < AngleDisc::kUnits; ++u) {
      SCOPED_TRACE("angle " + std::to_string(a + 1) + " unit " + std::to_string(u + 1));
      const SectorRange &unit = disc_.unit[a][u];
      const std::vector<kestrel_place_t> found = find(unit);
      ASSERT_EQ(found.size(), 1u);
      const kestrel_place_t &p = found[0];
      EXPECT_EQ(p.kind, KESTREL_PLACE_TITLE);
      EXPECT_EQ(p.title, 1);
      EXPECT_EQ(p.angle, a + 1);
      EXPECT_EQ(p.chapter, 2);
      EXPECT_EQ(p.interleaved, 1);
      EXPECT_EQ(p.sectors, unit.last - unit.first + 1);
      EXPECT_EQ(p.first_sector, unit.first);
      EXPECT_EQ(p.last_sector, unit.last);
      EXPECT_EQ(p.start_ticks, (3 + 2 * u) * kVobu);
      EXPECT_EQ(p.end_ticks, (3 + 2 * u + 2) * kVobu);
      EXPECT_EQ(p.vobu, unit.first);
      EXPECT_EQ(p.vobu_ticks, p.start_ticks);
      ASSERT_EQ(kestrel_stream_seek_time(stream.get(), p.vobu_ticks), 0);
      kestrel_stream_position_t at;
      ASSERT_EQ(kestrel_stream_position(stream.get(), &at), 0);
      EXPECT_EQ(at.sector, unit.first);
    }
  }
  // The whole block: each angle's units, counted apart.
  const std::vector<kestrel_place_t> whole = find(
      {disc_.unit[0][0].first, disc_.unit[AngleDisc::kAngles - 1][AngleDisc::kUnits - 1].last});
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(AngleDisc::kAngles));
  for (int a = 0; a < AngleDisc::kAngles; ++a) {
    int64_t sectors = 0;
    for (const SectorRange &u : disc_.unit[a]) sectors += u.last - u.first + 1;
    EXPECT_EQ(whole[static_cast<std::size_t>(a)].angle, a + 1);
    EXPECT_EQ(whole[static_cast<std::size_t>(a)].sectors, sectors);
  }
}

// A unit whose own packs are lost is still its angle's, by the packs of the
// units before it, which name every angle's next unit; its time starts
// where the angle's VOBU before it ends.
TEST_F(AnglePlaces, AUnitWhosePacksAreLostIsKnownByThoseBeforeIt) {
  const SectorRange unit = disc_.unit[1][1];
  for (const uint32_t vobu : disc_.vobus)
    if (vobu >= unit.first && vobu <= unit.last) disc_.overwrite_block(vobu);
  const PlacesPtr places(kestrel_places_open(reader_.get()));
  const std::vector<kestrel_place_t> found =
      places_of(places.get(), 1, READ_DOMAIN_TITLE_VOB, unit.first, unit.last);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].angle, 2);
  EXPECT_EQ(found[0].sectors, unit.last - unit.first + 1);
  constexpr int64_t kVobu = AngleDisc::kFramesPerVobu * 3600;
  EXPECT_EQ(found[0].vobu_ticks, 5 * kVobu);
  EXPECT_EQ(found[0].start_ticks, 5 * kVobu);
  EXPECT_EQ(found[0].end_ticks, 7 * kVobu);
  // Its second VOBU alone: the time is at least where the angle's VOBU
  // before the lost ones ends, and its exact start is not known.
  const std::vector<kestrel_place_t> second =
      places_of(places.get(), 1, READ_DOMAIN_TITLE_VOB, unit.last, unit.last);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].start_ticks, 5 * kVobu);
  EXPECT_EQ(second[0].end_ticks, 7 * kVobu);
  EXPECT_EQ(second[0].vobu_ticks, -1);
  EXPECT_GT(second[0].vobu, unit.first);
}

// Navigation packs that say wild things of units (a next unit behind,
// beyond the disc, of no size; a unit ending anywhere; a VOBU running past
// everything) and a cell record whose first unit ends past its cell: every
// sector of the block is still one angle's or of no known angle, once, and
// every place lies in the range asked about.
TEST(HostilePlaces, WildUnitAddressesNeverCountASectorTwice) {
  using Patch = void (*)(const AngleDisc &);
  const struct {
    const char *label;
    Patch patch;
  } cases[] = {
      {"a next unit behind",
       [](const AngleDisc &d) { d.patch_dsi32(d.unit[0][0].first, 38, 0xFFFFFFF0); }},
      {"a next unit past the disc",
       [](const AngleDisc &d) { d.patch_dsi32(d.unit[1][0].first, 38, 0x7FFFFFFE); }},
      {"a next unit of the largest size",
       [](const AngleDisc &d) { d.patch_dsi16(d.unit[2][0].first, 42, 0xFFFF); }},
      {"a unit ending past everything",
       [](const AngleDisc &d) { d.patch_dsi32(d.unit[0][1].first, 34, 0xFFFFFFFF); }},
      {"a VOBU ending past everything",
       [](const AngleDisc &d) { d.patch_dsi32(d.unit[1][1].first, 8, 0xFFFFFFFF); }},
      {"a first unit ending past its cell",
       [](const AngleDisc &d) {
         d.patch_ifo(d.cell_record(2) + 12, {0xFF, 0xFF, 0xFF, 0xFF});
       }},
      {"every pack of the block lost",
       [](const AngleDisc &d) {
         for (const uint32_t vobu : d.vobus)
           if (vobu >= d.unit[0][0].first && vobu <= d.unit[2][2].last) d.overwrite_block(vobu);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const AngleDisc disc;
    c.patch(disc);
    const ReaderPtr reader = open_disc(disc.root());
    const PlacesPtr places(kestrel_places_open(reader.get()));
    ASSERT_NE(places, nullptr);
    const SectorRange block{disc.unit[0][0].first, disc.unit[2][2].last};
    for (const SectorRange &range :
         {block, disc.unit[1][1], SectorRange{block.first + 1, block.last - 1}}) {
      int64_t counted = 0;
      for (const kestrel_place_t &p :
           places_of(places.get(), 1, READ_DOMAIN_TITLE_VOB, range.first, range.last)) {
        EXPECT_GE(p.first_sector, range.first);
        EXPECT_LE(p.last_sector, range.last);
        EXPECT_LE(p.first_sector, p.last_sector);
        EXPECT_LE(p.sectors, int64_t{p.last_sector} - p.first_sector + 1);
        if (p.kind != KESTREL_PLACE_OUTSIDE) {
          EXPECT_EQ(p.chapter, 2);
        }
        counted += p.sectors;
      }
      EXPECT_EQ(counted, int64_t{range.last} - range.first + 1);
    }
  }
}

// The plain angle cells of N, the cell two titles share, and the cells no
// title plays.
TEST_F(AnglePlaces, PlainAnglesSharedCellsAndWhatNothingPlays) {
  const std::vector<kestrel_place_t> angle3 = find(disc_.plain_angle[2]);
  ASSERT_EQ(angle3.size(), 1u);
  EXPECT_EQ(angle3[0].angle, 3);
  EXPECT_EQ(angle3[0].chapter, 4);
  EXPECT_EQ(angle3[0].interleaved, 0);

  const std::vector<kestrel_place_t> p1 = find(disc_.p1);
  ASSERT_EQ(p1.size(), 2u);
  EXPECT_EQ(p1[0].title, 1);
  EXPECT_EQ(p1[0].angle, 0);
  EXPECT_EQ(p1[1].title, 2);
  EXPECT_EQ(p1[1].chapter, 1);

  // From P2's last sector over P3 and P4: one sector of title 1, the rest
  // outside play.
  const std::vector<kestrel_place_t> tail = find({disc_.p2.last, disc_.p4.last});
  const kestrel_place_t &outside = tail.back();
  EXPECT_EQ(outside.kind, KESTREL_PLACE_OUTSIDE);
  EXPECT_EQ(outside.sectors, disc_.p4.last - disc_.p3.first + 1);
  EXPECT_EQ(outside.first_sector, disc_.p3.first);
  EXPECT_EQ(outside.last_sector, disc_.p4.last);
  EXPECT_EQ(tail.front().kind, KESTREL_PLACE_TITLE);
  EXPECT_EQ(tail.front().sectors, 1);
}

// A menu chain's cells are its own, by its coordinates and program; the
// title set without a title of it (the video manager has no title video)
// is not known, and is not called outside play.
TEST(SectorPlaces, MenuChainsAndVideosNotKnown) {
  const DiscFacts &disc = authored_disc("sample");
  const ReaderPtr reader = open_disc(disc.directory());
  const PlacesPtr places(kestrel_places_open(reader.get()));
  const StreamPtr menu(kestrel_menu_open(reader.get(), 0, 1, 1));
  ASSERT_NE(menu, nullptr);
  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t count = kestrel_stream_cells(menu.get(), &cells);
  ASSERT_GT(count, 0);
  for (int32_t c = 0; c < count; ++c) {
    const std::vector<kestrel_place_t> found = places_of(
        places.get(), 0, READ_DOMAIN_MENU_VOB, cells[c].first_sector, cells[c].last_sector);
    const auto ours = std::find_if(found.begin(), found.end(), [](const kestrel_place_t &p) {
      return p.kind == KESTREL_PLACE_MENU && p.title_set == 0 && p.unit == 1 && p.pgc == 1;
    });
    ASSERT_NE(ours, found.end());
    EXPECT_EQ(ours->chapter, cells[c].chapter);
    EXPECT_EQ(ours->sectors, cells[c].last_sector - cells[c].first_sector + 1);
  }
  // Title set 2 of a disc of... as many sets as the sample has: set 99 is
  // none of them.
  const SectorPlacesPtr unknown(kestrel_places_find(places.get(), 99, READ_DOMAIN_TITLE_VOB, 0, 9));
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->known, 0);
  EXPECT_EQ(unknown->place_count, 0);
}

// Ranges and arguments the library refuses: null, each with its message.
TEST(SectorPlaces, HostileQueriesAreRefusedWithAMessage) {
  const DiscFacts &disc = authored_disc("sample");
  LogRecorder log;
  const ReaderPtr reader(kestrel_open(disc.directory().c_str(), LogRecorder::log, &log));
  const PlacesPtr places(kestrel_places_open(reader.get()));
  ASSERT_NE(places, nullptr);
  log.take();
  const int32_t blocks = [&] {
    const FilePtr video(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
    return DVDFileSize(video.get());
  }();
  const uint32_t end = static_cast<uint32_t>(blocks);
  const struct {
    const char *label;
    int32_t set;
    read_domain_t domain;
    uint32_t first, last;
    std::string message;
  } cases[] = {
      {"last before first", 1, READ_DOMAIN_TITLE_VOB, 10, 9,
       "Sectors 10 to 9: the last comes before the first."},
      {"past the end", 1, READ_DOMAIN_TITLE_VOB, end - 1, end,
       "Sectors " + std::to_string(end - 1) + " to " + std::to_string(end) +
           ": the video of title set 1 holds " + std::to_string(blocks) + "."},
      {"far past the end", 1, READ_DOMAIN_TITLE_VOB, UINT32_MAX - 1, UINT32_MAX,
       "Sectors 4294967294 to 4294967295: the video of title set 1 holds " +
           std::to_string(blocks) + "."},
      {"an information file", 1, READ_DOMAIN_IFO, 0, 0,
       "Where sectors play is asked of a title's or a menu's video alone."},
      {"the manager's title video", 0, READ_DOMAIN_TITLE_VOB, 0, 0,
       "There is no title set 0 with a title video."},
      {"set 100", 100, READ_DOMAIN_MENU_VOB, 0, 0, "There is no title set 100 with a menu video."},
      {"a negative set", -1, READ_DOMAIN_MENU_VOB, 0, 0,
       "There is no title set -1 with a menu video."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(kestrel_places_find(places.get(), c.set, c.domain, c.first, c.last), nullptr);
    const std::vector<LogRecord> records = log.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, KESTREL_LOG_ERROR);
    EXPECT_EQ(records[0].text, c.message);
  }
  EXPECT_EQ(kestrel_places_find(nullptr, 1, READ_DOMAIN_TITLE_VOB, 0, 0), nullptr);
  EXPECT_EQ(kestrel_places_open(nullptr), nullptr);
  EXPECT_EQ(kestrel_places_title_set(places.get(), 0), -1);
  EXPECT_EQ(kestrel_places_title_set(places.get(), 100), -1);
  EXPECT_EQ(kestrel_places_title_set(nullptr, 1), -1);
  kestrel_sector_places_free(nullptr);
  kestrel_places_close(nullptr);
  EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace kestrel
