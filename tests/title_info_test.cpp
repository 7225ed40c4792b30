// A title answered once: the chapters, cells, times and streams of
// kestrel_title_info checked against what the authoring asked for and what
// ffprobe found in the video; angle blocks and display modes on discs built
// byte by byte; damaged titles; and the small naming rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/angle_disc.h"
#include "support/handles.h"
#include "support/logged.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/title_plays.h"

namespace kestrel {
namespace {

using namespace kestrel::test;
using api::TitleInfoPtr;

int64_t frame_ticks(int rate) { return rate == 25 ? 3600 : 3003; }

// Every authored disc, image and directory: each title's record against the
// authoring's facts and ffprobe's count of the frames in its video.
TEST(TitleInfoAuthored, ChaptersCellsAndStreamsAgreeWithTheAuthoringAndFfprobe) {
  for (const DiscFacts &facts : authored_discs()) {
    const auto probe = probed_title_sets(facts);
    const auto asked = asked_title_sets(facts);
    for (const std::string &path : {facts.image(), facts.directory()}) {
      ReaderPtr reader = open_disc(path);
      ASSERT_NE(reader, nullptr) << path;
      for (const TitleFact &fact : facts.titles) {
        SCOPED_TRACE(path + ", title " + std::to_string(fact.title));
        const TitleInfoPtr info(kestrel_title_info(reader.get(), fact.title, 1));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->size, sizeof(kestrel_title_info_t));
        EXPECT_EQ(info->status, KESTREL_TITLE_COMPLETE);
        EXPECT_EQ(info->title, fact.title);
        EXPECT_EQ(info->title_set, fact.vts);
        EXPECT_EQ(info->title_in_set, fact.ttn);
        EXPECT_EQ(info->angles, fact.angles);
        EXPECT_EQ(info->listed_chapters, fact.chapters);
        ASSERT_EQ(info->chapter_count, fact.chapters);

        // Each title set holds one title: its whole video, as many frames
        // as ffprobe counts there, each 1/25 or 1001/30000 s.
        const ProbedVideo &video = probe.at(fact.vts);
        EXPECT_EQ(info->frames, video.frames);
        EXPECT_EQ(info->rate, video.nominal_rate());
        EXPECT_EQ(info->ticks, video.frames * frame_ticks(video.nominal_rate()));

        // Chapters follow one another tick for tick, each at a GOP's start,
        // each playing the cells after the one before's, none an angle block.
        int64_t at = 0;
        int32_t next_cell = 0;
        for (int32_t c = 0; c < info->chapter_count; ++c) {
          const kestrel_chapter_t &chapter = *info->chapters[c];
          SCOPED_TRACE("chapter " + std::to_string(chapter.number));
          EXPECT_EQ(chapter.size, sizeof(kestrel_chapter_t));
          EXPECT_EQ(chapter.number, c + 1);
          EXPECT_EQ(chapter.start_ticks, at);
          EXPECT_EQ(chapter.start_ticks, chapter.start_frames * frame_ticks(video.nominal_rate()));
          EXPECT_NE(std::find(video.keyframes.begin(), video.keyframes.end(), chapter.start_frames),
                    video.keyframes.end());
          EXPECT_GT(chapter.frames, 0);
          EXPECT_EQ(chapter.ticks, chapter.frames * frame_ticks(chapter.rate));
          EXPECT_EQ(chapter.angle_block, 0);
          EXPECT_EQ(chapter.first_cell, next_cell);
          ASSERT_GT(chapter.cell_count, 0);
          for (int32_t i = chapter.first_cell; i < chapter.first_cell + chapter.cell_count; ++i) {
            ASSERT_LT(i, info->cell_count);
            EXPECT_EQ(info->cells[i]->cell.chapter, chapter.number);
          }
          // The chapter starts where its first cell does.
          EXPECT_EQ(info->cells[chapter.first_cell]->start_ticks, chapter.start_ticks);
          next_cell += chapter.cell_count;
          at += chapter.ticks;
        }
        EXPECT_EQ(next_cell, info->cell_count);
        EXPECT_EQ(at, info->ticks);
        // Cells follow one another too, and end where the title does.
        int64_t cell_at = 0;
        for (int32_t i = 0; i < info->cell_count; ++i) {
          EXPECT_EQ(info->cells[i]->start_ticks, cell_at) << "cell " << i;
          EXPECT_EQ(info->cells[i]->start_frames * frame_ticks(video.nominal_rate()), cell_at);
          cell_at += info->cells[i]->ticks;
        }
        EXPECT_EQ(cell_at, info->ticks);

        // The streams, each with the id ffprobe found it under in the video.
        ASSERT_NE(info->video, nullptr);
        EXPECT_EQ(info->video->rate_numerator, video.nominal_rate() == 25 ? 25 : 30000);
        EXPECT_EQ(info->video->rate_denominator, video.nominal_rate() == 25 ? 1 : 1001);
        const bool wide = info->video->aspect == 3;
        if (asked.count(fact.vts)) {
          EXPECT_EQ(info->video->aspect, asked.at(fact.vts).aspect == "16:9" ? 3 : 0);
        }
        ASSERT_EQ(info->audio_count, static_cast<int32_t>(video.audio.size()));
        for (int32_t a = 0; a < info->audio_count; ++a) {
          const kestrel_audio_t &audio = *info->audio[a];
          const auto &probed = video.audio[static_cast<std::size_t>(a)];
          EXPECT_EQ(audio.number, a + 1);
          EXPECT_EQ(audio.stream_id, std::stoi(probed[0], nullptr, 16));
          EXPECT_EQ(audio.coding, probed[1] == "ac3"       ? KESTREL_AUDIO_AC3
                                  : probed[1] == "pcm_dvd" ? KESTREL_AUDIO_LPCM
                                                           : -2);
          EXPECT_EQ(std::to_string(audio.sample_rate), probed[2]);
          EXPECT_EQ(std::to_string(audio.channels), probed[3]);
          EXPECT_EQ(audio.bits != 0, audio.coding == KESTREL_AUDIO_LPCM);
          if (asked.count(fact.vts)) {
            EXPECT_EQ(audio.language,
                      asked.at(fact.vts).audio.at(static_cast<std::size_t>(a)).second);
          }
        }
        ASSERT_EQ(info->subpicture_count, static_cast<int32_t>(video.subtitles.size()));
        for (int32_t s = 0; s < info->subpicture_count; ++s) {
          const kestrel_subpicture_t &subpicture = *info->subpictures[s];
          // The id of the picture as it is (4:3, or 16:9 shown wide) is the
          // one in the video; 4:3 video has no other.
          const int32_t id =
              std::stoi(video.subtitles[static_cast<std::size_t>(s)][0], nullptr, 16);
          EXPECT_EQ(subpicture.stream_ids[wide ? KESTREL_SUBP_WIDE : KESTREL_SUBP_4_3], id);
          if (!wide) {
            EXPECT_EQ(std::vector<int32_t>(subpicture.stream_ids, subpicture.stream_ids + 4),
                      (std::vector<int32_t>{id, -1, -1, -1}));
          }
          if (asked.count(fact.vts)) {
            EXPECT_EQ(subpicture.language,
                      asked.at(fact.vts).subpictures.at(static_cast<std::size_t>(s)));
          }
        }
      }
    }
  }
}

// The colours of the rip disc's chain, as its authoring asked for them
// (within the one step of rounding that going through Y Cr Cb costs), and
// as stored: the RGB ones are those of the stored ones.
TEST(TitleInfoAuthored, ThePaletteIsTheOneTheAuthoringAskedFor) {
  const std::vector<unsigned> asked = rip_palette();
  ASSERT_EQ(asked.size(), 16u);
  ReaderPtr reader = open_disc(rip_disc().image());
  const TitleInfoPtr info(kestrel_title_info(reader.get(), 1, 1));
  ASSERT_NE(info, nullptr);
  EXPECT_NE(info->first_pgcn, 0);
  for (std::size_t i = 0; i < 16; ++i)
    for (int shift : {16, 8, 0})
      EXPECT_LE(std::abs(int(info->palette_rgb[i] >> shift & 0xFF) - int(asked[i] >> shift & 0xFF)),
                1)
          << "colour " << i;
  pgc_t pgc{};
  std::copy(std::begin(info->palette_ycrcb), std::end(info->palette_ycrcb), pgc.palette);
  uint32_t rgb[16];
  ASSERT_EQ(kestrel_palette_rgb(&pgc, rgb), 0);
  EXPECT_TRUE(std::equal(std::begin(rgb), std::end(rgb), std::begin(info->palette_rgb)));
}

// The angle disc's title 1 plays P1 | B (an interleaved block) | P2 | N (a
// block of plain cells), a chapter each; every VOBU lasts 12 frames at 25 a
// second.  The two chapters that play a block are those the angle changes.
TEST(TitleInfoAngles, ChaptersThatPlayAnAngleBlockSaySo) {
  AngleDisc disc;
  ReaderPtr reader = open_disc(disc.root());
  constexpr int64_t kVobu = AngleDisc::kFramesPerVobu;
  // VOBUs per chapter: P1 3; B 3 units of 2; P2 2; N 2.
  const int64_t vobus[] = {3, 6, 2, 2};
  for (int angle = 1; angle <= AngleDisc::kAngles; ++angle) {
    SCOPED_TRACE("angle " + std::to_string(angle));
    const TitleInfoPtr info(kestrel_title_info(reader.get(), 1, angle));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->angle, angle);
    EXPECT_EQ(info->angles, AngleDisc::kAngles);
    ASSERT_EQ(info->chapter_count, 4);
    ASSERT_EQ(info->cell_count, 4);
    const int32_t blocks[] = {0, 1, 0, 1};
    int64_t at = 0;
    for (int c = 0; c < 4; ++c) {
      const kestrel_chapter_t &chapter = *info->chapters[c];
      EXPECT_EQ(chapter.angle_block, blocks[c]) << "chapter " << c + 1;
      EXPECT_EQ(chapter.first_cell, c);
      EXPECT_EQ(chapter.cell_count, 1);
      EXPECT_EQ(chapter.start_frames, at);
      EXPECT_EQ(chapter.frames, vobus[c] * kVobu);
      EXPECT_EQ(info->cells[c]->start_ticks, at * 3600);
      at += vobus[c] * kVobu;
    }
    // The block's cells are the chosen angle's: B's and N's angle-th cell.
    const SectorRange b = disc.block_cell[angle - 1], n = disc.plain_angle[angle - 1];
    EXPECT_EQ(info->cells[1]->cell.first_sector, b.first);
    EXPECT_EQ(info->cells[1]->cell.angle, angle);
    EXPECT_EQ(info->cells[3]->cell.first_sector, n.first);
    EXPECT_EQ(info->frames, at);
  }
  // Title 2 plays plain cells alone.
  const TitleInfoPtr two(kestrel_title_info(reader.get(), 2, 1));
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(two->chapter_count, 2);
  for (int32_t c = 0; c < two->chapter_count; ++c) EXPECT_EQ(two->chapters[c]->angle_block, 0);
}

// Which display modes a sub-picture stream has ids for is the video's: the
// angle disc's title set given one sub-picture stream whose control word
// names a different stream in each mode (4:3 0x21, wide 0x22, letterbox
// 0x23, pan-scan 0x24), under each video record.
TEST(TitleInfoDisplayModes, TheVideoSaysWhichModesApply) {
  const struct {
    uint8_t video;  // the video attribute's first byte: MPEG-2, PAL, aspect, permitted modes
    std::vector<int32_t> ids;
  } cases[] = {
      {0x50, {0x21, -1, -1, -1}},      // 4:3
      {0x5C, {-1, 0x22, 0x23, 0x24}},  // 16:9, pan-scan and letterbox
      {0x5D, {-1, 0x22, -1, 0x24}},    // 16:9, pan-scan alone
      {0x5E, {-1, 0x22, 0x23, -1}},    // 16:9, letterbox alone
      {0x5F, {-1, 0x22, -1, -1}},      // 16:9, neither said
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.video));
    AngleDisc disc;
    disc.patch_ifo(0x200, {c.video});
    disc.patch_ifo(0x254, {0x00, 0x01});  // one sub-picture stream
    const std::size_t pgc1 = disc.cell_record(1) - 240;
    disc.patch_ifo(pgc1 + 0x1C, {0x81, 0x02, 0x03, 0x04});
    ReaderPtr reader = open_disc(disc.root());
    const TitleInfoPtr info(kestrel_title_info(reader.get(), 1, 1));
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->video, nullptr);
    EXPECT_EQ(info->video->aspect, (c.video >> 2) & 3);
    EXPECT_EQ(info->video->display_modes, c.video & 3);
    ASSERT_EQ(info->subpicture_count, 1);
    const int32_t *ids = info->subpictures[0]->stream_ids;
    EXPECT_EQ(std::vector<int32_t>(ids, ids + 4), c.ids);
  }
}

// Damaged titles: what is not there is said, and nothing else is made up.
TEST(TitleInfoHostile, MissingTitlesAnglesAndProgramsAreSaid) {
  const struct {
    const char *name;
    std::vector<std::pair<uint16_t, uint16_t>> title2;  // its chapters: chain, program
    int32_t title, angle;
    bool answered;  // a record comes back
    int32_t status;
    std::string message;  // the last the logger receives
  } cases[] = {
      {"no title 3", {{3, 1}, {2, 1}}, 3, 1, false, 0, "There is no title 3; the disc has 2."},
      {"no title 0", {{3, 1}, {2, 1}}, 0, 1, false, 0, "There is no title 0; the disc has 2."},
      {"no angle 4",
       {{3, 1}, {2, 1}},
       1,
       4,
       false,
       0,
       "Title 1 has 3 angles; there is no angle 4."},
      {"a chain past the table",
       {{3, 1}, {9, 1}},
       2,
       1,
       true,
       KESTREL_TITLE_NOT_PLAYABLE,
       "Title 2, chapter 2: program 1 of program chain 9 is not there."},
      {"a program past the chain",
       {{3, 7}},
       2,
       1,
       true,
       KESTREL_TITLE_NOT_PLAYABLE,
       "Title 2, chapter 1: program 7 of program chain 3 is not there."},
      {"chain 0",
       {{0, 1}},
       2,
       1,
       true,
       KESTREL_TITLE_NOT_PLAYABLE,
       "Title 2, chapter 1: program 1 of program chain 0 is not there."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const AngleDisc disc(c.title2);
    LogRecorder log;
    ReaderPtr reader(kestrel_open(disc.root().c_str(), LogRecorder::log, &log));
    ASSERT_NE(reader, nullptr);
    log.take();
    const TitleInfoPtr info(kestrel_title_info(reader.get(), c.title, c.angle));
    const std::vector<LogRecord> records = log.take();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, KESTREL_LOG_ERROR);
    EXPECT_EQ(records.back().text, c.message);
    ASSERT_EQ(info != nullptr, c.answered);
    if (!info) continue;
    EXPECT_EQ(info->status, c.status);
    // The chapters the table lists, with what they name and no times; no
    // cells; the streams all the same.
    ASSERT_EQ(info->chapter_count, static_cast<int32_t>(c.title2.size()));
    for (int32_t i = 0; i < info->chapter_count; ++i) {
      EXPECT_EQ(info->chapters[i]->pgcn, c.title2[static_cast<std::size_t>(i)].first);
      EXPECT_EQ(info->chapters[i]->pgn, c.title2[static_cast<std::size_t>(i)].second);
      EXPECT_EQ(info->chapters[i]->cell_count, 0);
      EXPECT_EQ(info->chapters[i]->ticks, -1);
    }
    EXPECT_EQ(info->cell_count, 0);
    EXPECT_EQ(info->ticks, -1);
    EXPECT_EQ(info->frames, -1);
    EXPECT_NE(info->video, nullptr);
  }
  EXPECT_EQ(kestrel_title_info(nullptr, 1, 1), nullptr);
  kestrel_title_info_free(nullptr);
}

// Counts in the title set's attribute table past the records it holds (8
// audio, 32 sub-picture streams) give those records, no more.
TEST(TitleInfoHostile, StreamCountsPastTheTableStopAtIt) {
  AngleDisc disc;
  disc.patch_ifo(0x202, {0x00, 0xFF});  // audio streams
  disc.patch_ifo(0x254, {0xFF, 0xFF});  // sub-picture streams
  ReaderPtr reader = open_disc(disc.root());
  const TitleInfoPtr info(kestrel_title_info(reader.get(), 1, 1));
  ASSERT_NE(info, nullptr);
  if (info->video == nullptr) {
    // The reader refused the table: nothing of it is given.
    EXPECT_EQ(info->audio_count, 0);
    EXPECT_EQ(info->subpicture_count, 0);
  } else {
    EXPECT_EQ(info->audio_count, 8);
    EXPECT_EQ(info->subpicture_count, 32);
  }
  EXPECT_EQ(info->chapter_count, 4);
}

// A table that lists more chapters than a title can have: the record holds
// the 999 played, and the count listed, which the note gives.
TEST(TitleInfoHostile, AtMost999ChaptersWithTheCountListed) {
  const AngleDisc disc(std::vector<std::pair<uint16_t, uint16_t>>(1200, {3, 1}));
  ReaderPtr reader = open_disc(disc.root());
  const TitleInfoPtr info(kestrel_title_info(reader.get(), 2, 1));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->listed_chapters, 1200);
  EXPECT_EQ(info->chapter_count, KESTREL_MAX_CHAPTERS);
  EXPECT_EQ(info->cell_count, KESTREL_MAX_CHAPTERS);
  EXPECT_EQ(info->frames, int64_t{KESTREL_MAX_CHAPTERS} * 3 * AngleDisc::kFramesPerVobu);
  EXPECT_EQ(info->chapters[998]->start_frames, int64_t{998} * 3 * AngleDisc::kFramesPerVobu);
}

// The small rules: an audio coding and its name, a disc file's name, a VOBU
// address map's entries.
// ---- One reader asked again and again ------------------------------------------
//
// A reader keeps the information files its calls have read, so that a disc's
// titles, their relations and its identifier do not parse the same files
// over and over.  What a caller sees must not change: each answer is the one
// a fresh reader gives, whatever was asked before on the same reader.

// Everything a title's record says, as text, to set records side by side.
std::string record_text(const kestrel_title_info_t *t) {
  if (t == nullptr) return "null";
  std::string s = std::to_string(t->status) + " set " + std::to_string(t->title_set) + "/" +
                  std::to_string(t->title_in_set) + " angles " + std::to_string(t->angles) +
                  " listed " + std::to_string(t->listed_chapters) + " time " +
                  std::to_string(t->frames) + "@" + std::to_string(t->rate) + "=" +
                  std::to_string(t->ticks) + " pgc " + std::to_string(t->first_pgcn) + "\n";
  for (int32_t i = 0; i < t->chapter_count; ++i) {
    const kestrel_chapter_t &c = *t->chapters[i];
    s += "chapter " + std::to_string(c.number) + " " + std::to_string(c.pgcn) + ":" +
         std::to_string(c.pgn) + " cells " + std::to_string(c.first_cell) + "+" +
         std::to_string(c.cell_count) + " at " + std::to_string(c.start_ticks) + " for " +
         std::to_string(c.ticks) + "\n";
  }
  for (int32_t i = 0; i < t->cell_count; ++i) {
    const kestrel_title_cell_t &c = *t->cells[i];
    s += "cell " + std::to_string(c.cell.first_sector) + "-" + std::to_string(c.cell.last_sector) +
         " at " + std::to_string(c.start_ticks) + "\n";
  }
  if (t->video != nullptr)
    s += "video " + std::to_string(t->video->width) + "x" + std::to_string(t->video->height) +
         " aspect " + std::to_string(t->video->aspect) + "\n";
  for (int32_t i = 0; i < t->audio_count; ++i)
    s += "audio " + std::to_string(t->audio[i]->coding) + " " + t->audio[i]->language + " id " +
         std::to_string(t->audio[i]->stream_id) + "\n";
  for (int32_t i = 0; i < t->subpicture_count; ++i)
    s += "subpicture " + std::string(t->subpictures[i]->language) + " id " +
         std::to_string(t->subpictures[i]->stream_ids[0]) + "\n";
  for (const uint32_t colour : t->palette_rgb) s += std::to_string(colour) + " ";
  return s;
}

std::string titles_text(const kestrel_disc_titles_t *found) {
  if (found == nullptr) return "null";
  std::string s = "longest " + std::to_string(found->longest_title) + " targets " +
                  std::to_string(found->target_count) + "\n";
  for (int32_t i = 0; i < found->title_count; ++i) {
    const kestrel_title_relations_t &t = *found->titles[i];
    s += std::to_string(t.number) + " in " + std::to_string(t.title_set) + " ticks " +
         std::to_string(t.ticks) + " sectors " + std::to_string(t.sectors) + " cells";
    for (int32_t c = 0; c < t.cell_count; ++c) s += " " + std::to_string(t.cells[c]);
    s += " shuffles " + std::to_string(t.shuffle_count) + "\n";
  }
  if (found->main_feature != nullptr) s += "main " + std::to_string(found->main_feature->title);
  return s;
}

std::string disc_id_text(disc_reader_t *reader) {
  unsigned char id[16];
  if (DVDDiscID(reader, id) != 0) return "none";
  return std::string(reinterpret_cast<const char *>(id), sizeof id);
}

// Every disc, asked on one reader title by title, forwards and then
// backwards (so that every title set follows another), then for the titles'
// relations and the identifier: each answer is a fresh reader's.  A kept
// file filed under the wrong title set, or a title set answered from the one
// asked before, shows here: the discs' title sets differ in their chapters,
// times and cells.
TEST(TitleInfoShared, EveryAnswerOnOneReaderIsAFreshReadersAnswer) {
  std::vector<std::string> paths;
  for (const DiscFacts &facts : authored_discs()) {
    paths.push_back(facts.image());
    paths.push_back(facts.directory());
  }
  for (const DiscFacts *facts : {&decoy_disc(), &episodes_disc(), &forced_disc()})
    paths.push_back(facts->image());
  for (const DiscFacts &facts : real_discs()) paths.push_back(facts.directory());
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    std::vector<std::string> fresh;
    int32_t count = 0;
    {
      const ReaderPtr reader = open_disc(path);
      ASSERT_NE(reader, nullptr);
      const IfoPtr vmg(ifoOpen(reader.get(), 0));
      ASSERT_NE(vmg, nullptr);
      ASSERT_NE(vmg->tt_srpt, nullptr);
      count = vmg->tt_srpt->nr_of_srpts;
    }
    ASSERT_GT(count, 0);
    for (int32_t t = 1; t <= count; ++t) {
      const ReaderPtr reader = open_disc(path);
      const TitleInfoPtr info(kestrel_title_info(reader.get(), t, 1));
      fresh.push_back(record_text(info.get()));
    }
    std::string fresh_titles, fresh_id;
    {
      const ReaderPtr reader = open_disc(path);
      fresh_titles = titles_text(TitlesPtr(kestrel_disc_titles(reader.get())).get());
    }
    {
      const ReaderPtr reader = open_disc(path);
      fresh_id = disc_id_text(reader.get());
    }
    // The titles' record differ from one another somewhere on every disc
    // of more than one title set: the comparison below can tell them apart.
    const ReaderPtr reader = open_disc(path);
    ASSERT_NE(reader, nullptr);
    for (int32_t round = 0; round < 2; ++round)
      for (int32_t i = 0; i < count; ++i) {
        const int32_t t = round == 0 ? i + 1 : count - i;
        const TitleInfoPtr info(kestrel_title_info(reader.get(), t, 1));
        EXPECT_EQ(record_text(info.get()), fresh[static_cast<std::size_t>(t - 1)])
            << "title " << t << ", round " << round;
      }
    EXPECT_EQ(titles_text(TitlesPtr(kestrel_disc_titles(reader.get())).get()), fresh_titles);
    EXPECT_EQ(disc_id_text(reader.get()), fresh_id);
    // And the other way round: the relations first, then the titles.
    const ReaderPtr second = open_disc(path);
    EXPECT_EQ(disc_id_text(second.get()), fresh_id);
    EXPECT_EQ(titles_text(TitlesPtr(kestrel_disc_titles(second.get())).get()), fresh_titles);
    for (int32_t t = 1; t <= count; ++t)
      EXPECT_EQ(record_text(TitleInfoPtr(kestrel_title_info(second.get(), t, 1)).get()),
                fresh[static_cast<std::size_t>(t - 1)])
          << "title " << t;
  }
}

// A title set whose information file did not read is read again at the
// next call, not remembered as unreadable; one that reads is not then
// remembered as what it was before.  The file is damaged and mended on the
// disc (a directory) between the calls of one reader.
TEST(TitleInfoShared, AFileThatDidNotReadIsReadAgainAtTheNextCall) {
  const AngleDisc disc;
  const std::string ifo = disc.root() + "/VIDEO_TS/VTS_01_0.IFO";
  const std::vector<uint8_t> good = read_file(ifo);
  std::string whole;
  {
    const ReaderPtr fresh = open_disc(disc.root());
    whole = record_text(TitleInfoPtr(kestrel_title_info(fresh.get(), 1, 1)).get());
  }
  disc.patch_ifo(0, {'X'});  // no longer "DVDVIDEO-VTS": not an information file
  LogRecorder log;
  const ReaderPtr reader(kestrel_open(disc.root().c_str(), LogRecorder::log, &log));
  ASSERT_NE(reader, nullptr);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    const TitleInfoPtr info(kestrel_title_info(reader.get(), 1, 1));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->status, KESTREL_TITLE_NO_TITLE_SET);
    const std::vector<LogRecord> records = log.take();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().text, "Title 1: title set 1 cannot be read.");
  }
  write_file(ifo, good);
  const TitleInfoPtr mended(kestrel_title_info(reader.get(), 1, 1));
  ASSERT_NE(mended, nullptr);
  EXPECT_EQ(mended->status, KESTREL_TITLE_COMPLETE);
  EXPECT_EQ(record_text(mended.get()), whole);
  EXPECT_TRUE(log.take().empty());
}

// A file that says something as it opens (here a reserved field that is not
// zero) says it at every call that reads it, as often as a fresh reader
// would: the second call's messages are the first's, and so is its answer.
TEST(TitleInfoShared, AFileThatWarnsWarnsAtEveryCall) {
  const AngleDisc disc;
  disc.patch_ifo(0x10, {0xAB});  // the title set's first reserved bytes
  LogRecorder log;
  const ReaderPtr reader(kestrel_open(disc.root().c_str(), LogRecorder::log, &log));
  ASSERT_NE(reader, nullptr);
  log.take();
  const TitleInfoPtr first(kestrel_title_info(reader.get(), 2, 1));
  const std::vector<LogRecord> said = log.take();
  ASSERT_FALSE(said.empty());
  EXPECT_NE(said.front().text.find("Zero check failed"), std::string::npos) << said.front().text;
  EXPECT_EQ(said.front().level, KESTREL_LOG_WARN);
  for (int call = 0; call < 2; ++call) {
    const TitleInfoPtr again(kestrel_title_info(reader.get(), 2, 1));
    EXPECT_EQ(log.take(), said) << "call " << call;
    EXPECT_EQ(record_text(again.get()), record_text(first.get()));
  }
  // The titles' relations read the same file, and say the same of it.
  const TitlesPtr found(kestrel_disc_titles(reader.get()));
  ASSERT_NE(found, nullptr);
  const std::vector<LogRecord> relations = log.take();
  EXPECT_NE(std::find(relations.begin(), relations.end(), said.front()), relations.end());
}

TEST(TitleInfoRules, AudioCodings) {
  const struct {
    unsigned code;
    int32_t coding;
    const char *name;
  } cases[] = {
      {0, KESTREL_AUDIO_AC3, "AC-3"},     {1, KESTREL_AUDIO_RESERVED, nullptr},
      {2, KESTREL_AUDIO_MPEG1, "MPEG-1"}, {3, KESTREL_AUDIO_MPEG2, "MPEG-2"},
      {4, KESTREL_AUDIO_LPCM, "LPCM"},    {5, KESTREL_AUDIO_SDDS, "SDDS"},
      {6, KESTREL_AUDIO_DTS, "DTS"},      {7, KESTREL_AUDIO_RESERVED, nullptr},
  };
  for (const auto &c : cases) {
    audio_attr_t attr{};
    attr.audio_format = c.code & 7;
    EXPECT_EQ(kestrel_audio_coding(&attr), c.coding) << c.code;
    const char *name = kestrel_audio_coding_name(c.coding);
    EXPECT_EQ(name == nullptr ? std::string("(none)") : std::string(name),
              c.name == nullptr ? std::string("(none)") : std::string(c.name))
        << c.code;
  }
  EXPECT_EQ(kestrel_audio_coding(nullptr), KESTREL_AUDIO_RESERVED);
  EXPECT_EQ(kestrel_audio_coding_name(1), nullptr);
}

TEST(TitleInfoRules, FileNames) {
  const struct {
    int32_t title;
    read_domain_t domain;
    int32_t part;
    std::size_t size;
    const char *name;  // null: refused
  } cases[] = {
      {0, READ_DOMAIN_IFO, 0, 16, "VIDEO_TS.IFO"},
      {0, READ_DOMAIN_BUP, 0, 16, "VIDEO_TS.BUP"},
      {0, READ_DOMAIN_MENU_VOB, 0, 16, "VIDEO_TS.VOB"},
      {0, READ_DOMAIN_TITLE_VOB, 1, 16, nullptr},  // the video manager has no titles
      {1, READ_DOMAIN_IFO, 0, 16, "VTS_01_0.IFO"},
      {1, READ_DOMAIN_BUP, 0, 16, "VTS_01_0.BUP"},
      {12, READ_DOMAIN_MENU_VOB, 0, 16, "VTS_12_0.VOB"},
      {1, READ_DOMAIN_TITLE_VOB, 1, 16, "VTS_01_1.VOB"},
      {7, READ_DOMAIN_BUP, 0, 16, "VTS_07_0.BUP"},
      {10, READ_DOMAIN_TITLE_VOB, 5, 16, "VTS_10_5.VOB"},
      {99, READ_DOMAIN_TITLE_VOB, 9, 16, "VTS_99_9.VOB"},
      {99, READ_DOMAIN_TITLE_VOB, 9, 13, "VTS_99_9.VOB"},  // just room for the zero
      {99, READ_DOMAIN_TITLE_VOB, 9, 12, nullptr},         // no room for it
      {1, READ_DOMAIN_TITLE_VOB, 0, 16, nullptr},
      {1, READ_DOMAIN_TITLE_VOB, 10, 16, nullptr},
      {100, READ_DOMAIN_IFO, 0, 16, nullptr},
      {-1, READ_DOMAIN_IFO, 0, 16, nullptr},
  };
  for (const auto &c : cases) {
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    const int32_t length = kestrel_file_name(c.title, c.domain, c.part, buffer, c.size);
    SCOPED_TRACE(std::to_string(c.title) + " " + std::to_string(c.domain) + " " +
                 std::to_string(c.part) + " " + std::to_string(c.size));
    if (c.name == nullptr) {
      EXPECT_EQ(length, -1);
      EXPECT_EQ(buffer[0], 'x');  // nothing written
    } else {
      EXPECT_EQ(length, static_cast<int32_t>(std::string(c.name).size()));
      EXPECT_STREQ(buffer, c.name);
    }
  }
  EXPECT_EQ(kestrel_file_name(1, READ_DOMAIN_IFO, 0, nullptr, 16), -1);
}

TEST(TitleInfoRules, VobuMapEntries) {
  const struct {
    uint32_t last_byte;
    int32_t entries;
  } cases[] = {
      {2, 0},  // shorter than its own header
      {3, 0},  // the header alone
      {7, 1},  // one sector
      {4 + 4 * 1000 - 1, 1000},
      {0xFFFFFFFF, 0},  // wraps: a map no reader holds
  };
  for (const auto &c : cases) {
    vobu_admap_t map{};
    map.last_byte = c.last_byte;
    EXPECT_EQ(kestrel_vobu_count(&map), c.entries) << c.last_byte;
  }
  EXPECT_EQ(kestrel_vobu_count(nullptr), -1);
}

}  // namespace
}  // namespace kestrel
