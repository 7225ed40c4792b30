// `kestrel info` on the authored discs, image and directory, checked against
// what the authoring asked for and what ffprobe, an independent demuxer,
// reports about the title video.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/angle_disc.h"
#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

using nlohmann::json;

// Debian's iso-codes table, read here on its own: the ISO 639-2 code
// ("bibliographic", or "alpha_3" where the two are the same) or "name" of
// the language with a two-letter code.
std::string iso_639_2(const std::string &two_letters, const std::string &field) {
  std::ifstream in("/usr/share/iso-codes/json/iso_639-2.json");
  const json table = json::parse(in);
  for (const json &entry : table["639-2"])
    if (entry.value("alpha_2", "") == two_letters) {
      if (field == "bibliographic") return entry.value("bibliographic", entry["alpha_3"]);
      return entry[field];
    }
  return "";
}

struct Case {
  std::string disc;
  bool image;
};

std::string case_name(const testing::TestParamInfo<Case> &info) {
  return info.param.disc + (info.param.image ? "_image" : "_directory");
}

class InfoJson : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const DiscFacts &facts = disc();
    const ProcessResult run =
        kestrel({"info", GetParam().image ? facts.image() : facts.directory(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    doc = json::parse(run.out);
  }
  const DiscFacts &disc() const { return authored_disc(GetParam().disc); }
  json doc;
};

// A time's frame count, checked against its other forms: the ticks are the
// frames at 3600 (PAL) or 3003 (NTSC) a frame, the seconds the ticks over
// 90 kHz, and the timecode "hh:mm:ss:ff" the frames at the nominal rate.
int64_t frames_of(const json &time) {
  const int64_t frames = time["frames"];
  const int rate = time["rate"];
  const int64_t ticks = time["ticks"];
  if (frames != 0) {
    EXPECT_TRUE(rate == 25 || rate == 30) << time;
  }
  EXPECT_EQ(ticks, frames * (rate == 25 ? 3600 : 3003)) << time;
  EXPECT_DOUBLE_EQ(time["seconds"].get<double>(), static_cast<double>(ticks) / 90000) << time;
  int h = 0, m = 0, s = 0, f = 0;
  const std::string timecode = time["timecode"];
  EXPECT_EQ(std::sscanf(timecode.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f), 4) << timecode;
  if (rate != 0) {
    EXPECT_LT(f, rate) << timecode;
    EXPECT_EQ((int64_t{h} * 3600 + m * 60 + s) * rate + f, frames) << timecode;
  }
  return frames;
}

TEST_P(InfoJson, TitlesAndChaptersAgreeWithTheAuthoringAndFfprobe) {
  const DiscFacts &facts = disc();
  const auto probe = probed_title_sets(facts);
  ASSERT_EQ(doc["titles"].size(), facts.titles.size());
  for (const TitleFact &asked : facts.titles) {
    SCOPED_TRACE("title " + std::to_string(asked.title));
    const json &title = doc["titles"][static_cast<size_t>(asked.title - 1)];
    EXPECT_EQ(title["number"], asked.title);
    EXPECT_EQ(title["title_set"], asked.vts);
    EXPECT_EQ(title["title_in_set"], asked.ttn);
    EXPECT_EQ(title["angles"], asked.angles);
    ASSERT_EQ(title["chapters"].size(), static_cast<size_t>(asked.chapters));
    ASSERT_TRUE(title["problem"].is_null()) << title["problem"];

    // Each of these discs' title sets holds one title: the whole title video,
    // as many frames as ffprobe counts, each 1/25 or 1001/30000 s.
    const ProbedVideo &video = probe.at(asked.vts);
    const json &duration = title["duration"];
    EXPECT_EQ(frames_of(duration), video.frames);
    EXPECT_EQ(duration["rate"], video.rate == 25 ? 25 : 30);
    EXPECT_DOUBLE_EQ(duration["seconds"].get<double>(), video.frames / video.rate);

    // Chapters follow one another from the start, tick for tick; each begins
    // at the start of a GOP (where a VOBU, and so a cell, can begin); they
    // end where the title ends.
    int64_t at = 0;
    for (const json &chapter : title["chapters"]) {
      SCOPED_TRACE("chapter " + chapter["number"].dump());
      EXPECT_EQ(chapter["start"]["ticks"], at);
      const int64_t start = frames_of(chapter["start"]);
      EXPECT_NE(std::find(video.keyframes.begin(), video.keyframes.end(), start),
                video.keyframes.end())
          << start;
      EXPECT_GT(frames_of(chapter["duration"]), 0);
      at += chapter["duration"]["ticks"].get<int64_t>();
    }
    EXPECT_EQ(at, duration["ticks"]);
  }
  // The longest title is the one whose video ffprobe counts most frames in.
  int longest = 0, most = -1;
  for (const TitleFact &t : facts.titles)
    if (probe.at(t.vts).frames > most) {
      most = probe.at(t.vts).frames;
      longest = t.title;
    }
  EXPECT_EQ(doc["longest_title"], longest);
}

TEST_P(InfoJson, StreamsAgreeWithTheAuthoringAndFfprobe) {
  const DiscFacts &facts = disc();
  const auto probe = probed_title_sets(facts);
  const auto asked = asked_title_sets(facts);
  for (const json &title : doc["titles"]) {
    const int set = title["title_set"];
    SCOPED_TRACE("title set " + std::to_string(set));
    const ProbedVideo &p = probe.at(set);

    const json &video = title["video"];
    EXPECT_EQ(p.codec, "mpeg2video");
    EXPECT_EQ(video["coding"], "MPEG-2");
    EXPECT_EQ(video["aspect_ratio"], p.dar);
    EXPECT_EQ(video["frame_rate"]["fraction"], p.rate_text);
    EXPECT_EQ(std::to_string(video["frame_rate"]["numerator"].get<int>()) + "/" +
                  std::to_string(video["frame_rate"]["denominator"].get<int>()),
              p.rate_text);
    EXPECT_EQ(video["standard"], p.rate == 25 ? "PAL" : "NTSC");
    // The disc records a picture 352 wide; dvdauthor marks these 352x288
    // and 352x240 clips as full height (picture size code 2), and the tool
    // shows the disc's own record.
    EXPECT_EQ(std::to_string(video["width"].get<int>()), p.size.substr(0, p.size.find('x')));
    EXPECT_EQ(video["height"], p.rate == 25 ? 576 : 480);

    const json &audio = title["audio"];
    ASSERT_EQ(audio.size(), p.audio.size());
    for (size_t a = 0; a < audio.size(); ++a) {
      const auto &probed = p.audio[a];  // ID CODEC RATE CHANNELS
      EXPECT_EQ(audio[a]["number"], a + 1);
      EXPECT_EQ(audio[a]["coding"], probed[1] == "ac3"       ? "AC-3"
                                    : probed[1] == "pcm_dvd" ? "LPCM"
                                                             : "?");
      EXPECT_EQ(std::to_string(audio[a]["sample_rate"].get<int>()), probed[2]);
      EXPECT_EQ(std::to_string(audio[a]["channels"].get<int>()), probed[3]);
      // The stream id the title plays it as, the one ffprobe found in the video.
      EXPECT_EQ(audio[a]["stream_id"], std::stoi(probed[0], nullptr, 16));
      if (asked.count(set)) {
        const auto &[format, language] = asked.at(set).audio.at(a);
        EXPECT_EQ(audio[a]["language"], language);
        EXPECT_EQ(audio[a]["language_iso639_2"], iso_639_2(language, "bibliographic"));
        EXPECT_EQ(audio[a]["language_name"], iso_639_2(language, "name"));
        EXPECT_EQ(audio[a]["coding"], format == "ac3" ? "AC-3" : "LPCM");
      }
    }
    const json &subpictures = title["subpictures"];
    ASSERT_EQ(subpictures.size(), p.subtitles.size());
    for (size_t s = 0; s < subpictures.size(); ++s) {
      EXPECT_EQ(p.subtitles[s][1], "dvd_subtitle");
      // These discs' sub-pictures are for 4:3 video: one id, the one in the video.
      EXPECT_EQ(subpictures[s]["stream_ids"],
                json::parse(R"([{"mode": "4:3", "stream_id": )" +
                            std::to_string(std::stoi(p.subtitles[s][0], nullptr, 16)) + "}]"));
      if (asked.count(set)) {
        EXPECT_EQ(subpictures[s]["language"], asked.at(set).subpictures.at(s));
      }
    }
    if (asked.count(set)) {
      EXPECT_EQ(video["standard"], asked.at(set).standard == "pal" ? "PAL" : "NTSC");
      EXPECT_EQ(video["aspect_ratio"], asked.at(set).aspect);
      const json &menus = doc["title_sets"][static_cast<size_t>(set - 1)]["menus"];
      EXPECT_EQ(!menus.empty(), asked.at(set).menu);
      if (asked.at(set).menu) {
        EXPECT_EQ(menus[0]["menus"][0], "root");
      }
    }
  }
}

TEST_P(InfoJson, LabelsIdentifierAndMenusAgreeWithTheTools) {
  const DiscFacts &facts = disc();
  // The identifier is the MD5 digest of the information files, in title set
  // order, at most the first ten of them.
  EXPECT_EQ(doc["disc_id"], facts.values.count("ifo.md5.first10") && facts.titles.size() > 9
                                ? facts.value("ifo.md5.first10")
                                : facts.value("ifo.md5"));
  EXPECT_EQ(doc["mode"], GetParam().image ? "image" : "directory");
  const json &volume = doc["volume"];
  if (GetParam().image) {
    EXPECT_EQ(volume["udf_volume_identifier"], facts.value("udf.label"));
    EXPECT_EQ(volume["iso_volume_set_identifier"], facts.value("iso.volume_set_id"));
    EXPECT_EQ(volume["udf_volume_set_identifier"], facts.value("udf.fullvsid"));
  } else {
    // A directory has no volume.
    EXPECT_TRUE(volume.is_null()) << volume;
  }
  // The disc's size is the sum of its files' sizes, in either form.
  uint64_t bytes = 0;
  for (const FileFact &f : facts.files) bytes += f.size;
  EXPECT_EQ(doc["size"]["bytes"], bytes);
  EXPECT_EQ(doc["size"]["sectors"], bytes / 2048);
  // dvdauthor excludes no region.
  EXPECT_EQ(doc["regions"], json({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(doc["title_sets"].size(), static_cast<size_t>(std::stoi(facts.value("title_sets"))));
  // The sample disc's video manager has a menu with buttons; the others a
  // menu domain without entries.
  const bool vmg_menu = facts.values.count("vmgm");
  ASSERT_EQ(!doc["menus"].empty(), vmg_menu);
  if (vmg_menu) {
    EXPECT_EQ(doc["menus"][0]["menus"], json::array({"title"}));
    EXPECT_EQ(doc["menus"][0]["language"], "en");
    EXPECT_EQ(doc["menus"][0]["chains"],
              json::parse(R"([{"pgc": 1, "menu": "title", "coordinates": "0:1:1",
                               "commands_only": false}])"));
  }
}

INSTANTIATE_TEST_SUITE_P(AuthoredDiscs, InfoJson,
                         testing::Values(Case{"sample", true}, Case{"sample", false},
                                         Case{"ntsc", true}, Case{"ntsc", false},
                                         Case{"many", true}, Case{"many", false}),
                         case_name);

// The text form says the same things at a glance.
TEST(InfoText, ShowsTheSampleDisc) {
  const DiscFacts &facts = authored_disc("sample");
  const ProcessResult run = kestrel({"info", facts.image()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char *line : {
           "volume: KESTREL_SAMPLE\n",
           "title sets: 2, titles: 2\n",
           "regions: 1 2 3 4 5 6 7 8\n",
           "menus: title 0:1:1 (en)\n",
           "title 1: title set 1, title 1 of the set, 00:00:04.000 (100 frames), 1 angle, 4 "
           "chapters (main feature)\n",
           "  audio 1: AC-3, en, 1 channel, 48000 Hz, unspecified, stream 0x80\n",
           "  audio 2: AC-3, fr, 1 channel, 48000 Hz, unspecified, stream 0x81\n",
           "  subpicture 1: en, unspecified, stream 0x20\n",
           "longest title: 1\n",
           "  chapter  1: starts 00:00:00.000 (0 frames), lasts 00:00:00.960 (24 frames)\n",
           "title 2: title set 2, title 1 of the set, 00:00:02.000 (50 frames), 1 angle, 2 "
           "chapters\n",
           "  audio 1: LPCM, de, 1 channel, 48000 Hz, 16 bits, unspecified, stream 0xA0\n",
           "title set 1 menus: root 1:1:1, chapter 1:1:2 (commands only) (en)\n",
       })
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
  EXPECT_NE(run.out.find("disc identifier: " + facts.value("ifo.md5") + "\n"), std::string::npos);
}

// --title shows one title, and an absent one is one line and exit status 1.
TEST(InfoText, OneTitleAlone) {
  const std::string disc = authored_disc("sample").image();
  ProcessResult run = kestrel({"info", disc, "--title", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("\ntitle 1:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\ntitle 2: title set 2"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("title sets: 2, titles: 2\n"), std::string::npos) << run.out;
  run = kestrel({"info", disc, "--json", "--title", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["titles"].size(), 1u);
  EXPECT_EQ(doc["titles"][0]["number"], 2);
  run = kestrel({"info", disc, "--title", "3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kestrel: " + disc + ": there is no title 3; the disc has 2 titles\n");
}

// On NTSC a frame lasts 1001/30000 s: the 120 frames ffprobe counts in the
// title are 4.004 s, and the chapter that starts at frame 60 starts at 2.002 s.
TEST(InfoText, NtscTimesCountFramesOf1001Over30000Seconds) {
  const DiscFacts &facts = authored_disc("ntsc");
  const ProcessResult run = kestrel({"info", facts.directory()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char *line : {
           "title 1: title set 1, title 1 of the set, 00:00:04.004 (120 frames), 1 angle, 4 "
           "chapters (main feature)\n",
           "  chapter  3: starts 00:00:02.002 (60 frames), lasts 00:00:00.801 (24 frames)\n",
       })
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
}

// The sub-picture colours, in both forms, are the ones the authoring asked
// for (within one step per channel: the disc stores them as Y Cr Cb).
TEST(InfoPalette, TheColoursTheAuthoringAskedFor) {
  const std::vector<unsigned> asked = rip_palette();
  ASSERT_EQ(asked.size(), 16u);
  const auto near = [](unsigned got, unsigned want) {
    for (int shift : {16, 8, 0})
      if (std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)) > 1) return false;
    return true;
  };
  ProcessResult run = kestrel({"info", rip_disc().image(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json palette = json::parse(run.out)["titles"][0]["palette"];
  ASSERT_EQ(palette.size(), 16u) << palette.dump();
  for (std::size_t i = 0; i < 16; ++i) {
    const std::string colour = palette[i];
    ASSERT_EQ(colour.size(), 7u);
    EXPECT_EQ(colour[0], '#');
    EXPECT_TRUE(near(unsigned(std::stoul(colour.substr(1), nullptr, 16)), asked[i]))
        << i << ": " << colour;
  }

  run = kestrel({"info", rip_disc().directory()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto at = run.out.find("\n  palette: ");
  ASSERT_NE(at, std::string::npos) << run.out;
  std::istringstream line(run.out.substr(at + 12, run.out.find('\n', at + 1) - at - 12));
  std::vector<unsigned> shown;
  for (std::string word; line >> word;) shown.push_back(unsigned(std::stoul(word, nullptr, 16)));
  ASSERT_EQ(shown.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_TRUE(near(shown[i], asked[i])) << i;

  // A title set without sub-pictures has no colours to show in text.
  run = kestrel({"info", authored_disc("sample").image(), "--title", "2"});
  EXPECT_EQ(run.out.find("palette:"), std::string::npos) << run.out;
}

// The chapters that play an angle block, those --angle changes: on the
// angle disc, title 1's second (an interleaved block) and fourth (a block of
// plain cells); title 2 has none.
TEST(InfoAngles, EachChapterSaysWhetherItPlaysAnAngleBlock) {
  const AngleDisc disc;
  const ProcessResult run = kestrel({"info", disc.root(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["titles"].size(), 2u);
  const std::vector<std::vector<bool>> expected = {{false, true, false, true}, {false, false}};
  for (std::size_t t = 0; t < expected.size(); ++t) {
    std::vector<bool> blocks;
    for (const json &chapter : doc["titles"][t]["chapters"])
      blocks.push_back(chapter["angle_block"]);
    EXPECT_EQ(blocks, expected[t]) << "title " << t + 1;
  }
}

// A video manager that claims 65535 title sets: the tool looks for the 99 a
// disc can number, shows the two that are there, and the library is not
// asked for the others.
TEST(InfoDamaged, TitleSetCountBeyondTheDisc) {
  TempDir disc;
  const DiscFacts &facts = authored_disc("sample");
  std::filesystem::copy(facts.directory(), disc.path(), std::filesystem::copy_options::recursive);
  for (const char *name : {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.BUP"})
    write_at(disc / name, 0x3E, {0xFF, 0xFF});  // vmg_nr_of_title_sets
  const ProcessResult run = kestrel({"info", disc.str(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  // (The disc identifier still looks for the first nine, as the library does.)
  EXPECT_EQ(run.err.find("Can't open file"), std::string::npos) << run.err;
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["title_sets"].size(), 99u);
  EXPECT_TRUE(doc["title_sets"][1]["readable"]);
  EXPECT_FALSE(doc["title_sets"][2]["readable"]);
  ASSERT_EQ(doc["titles"].size(), 2u);
  EXPECT_EQ(doc["titles"][1]["audio"][0]["coding"], "LPCM");
}

// The information files of two commercial discs, without their video: every
// title is listed, with chapters that follow one another.
TEST(InfoJsonRealDiscs, ListEveryTitle) {
  for (const DiscFacts &facts : real_discs()) {
    SCOPED_TRACE(facts.name);
    const ProcessResult run = kestrel({"info", facts.directory(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    ASSERT_FALSE(doc["titles"].empty());
    // The longest title plays longer than every title before it, and at least
    // as long as every one after (on shadok1 it is title 8).
    const int longest = doc["longest_title"];
    const int64_t most = doc["titles"][static_cast<size_t>(longest - 1)]["duration"]["ticks"];
    for (const json &title : doc["titles"]) {
      if (title["duration"].is_null()) continue;
      const int64_t ticks = title["duration"]["ticks"];
      if (title["number"] < longest) {
        EXPECT_LT(ticks, most) << title["number"];
      } else {
        EXPECT_LE(ticks, most) << title["number"];
      }
    }
    if (facts.name == "shadok1") {
      EXPECT_EQ(longest, 8);
    }
    // The region mask, bits 16 to 23 of the video manager's category (bytes
    // 0x22 to 0x25 of VIDEO_TS.IFO): a set bit excludes a region.
    std::ifstream ifo(facts.video_ts() + "/VIDEO_TS.IFO", std::ios::binary);
    unsigned char category[4] = {};
    ifo.seekg(0x22);
    ifo.read(reinterpret_cast<char *>(category), 4);
    ASSERT_TRUE(ifo) << facts.name;
    json regions = json::array();
    for (int r = 1; r <= 8; ++r)
      if (!(category[1] >> (r - 1) & 1)) regions.push_back(r);
    EXPECT_EQ(doc["regions"], regions);
    // Both discs exclude some region: idiocracy all but 1, shadok1 region 7.
    EXPECT_LT(regions.size(), 8u);
    for (const json &title : doc["titles"]) {
      int64_t at = 0;
      bool known = true;
      for (const json &chapter : title["chapters"]) {
        if (chapter["duration"].is_null()) {
          known = false;
          break;
        }
        EXPECT_EQ(chapter["start"]["ticks"], at);
        frames_of(chapter["duration"]);
        at += chapter["duration"]["ticks"].get<int64_t>();
      }
      if (known && !title["duration"].is_null()) {
        EXPECT_EQ(title["duration"]["ticks"], at);
      }
    }
  }
}

// The document is written as text straight from what was read, without a
// tree: on every test disc, image and directory, and on a disc whose path
// (the "disc" member) needs escapes and holds a byte that is not UTF-8, the
// text is what the JSON library's own dump(2) of it gives, to the byte.
TEST(InfoJsonLayout, TheTextIsWhatTheJsonLibraryWritesOfIt) {
  // Copies of the sample disc whose names hold a byte that is not UTF-8, or
  // need one escape each (a string is written as it stands when it needs
  // nothing, through the library when it does: one needing two would not
  // show a character missed).
  TempDir odd;
  const std::vector<std::string> names{"byte\xff", "quote\"", "back\\slash", "tab\t", "bell\a"};
  std::vector<std::string> discs;
  for (const std::string &name : names) {
    std::filesystem::copy(authored_disc("sample").directory(), odd / name,
                          std::filesystem::copy_options::recursive);
    discs.push_back(odd / name);
  }
  std::vector<const DiscFacts *> authored{&rip_disc(), &decoy_disc(), &episodes_disc(),
                                          &forced_disc()};
  for (const DiscFacts &facts : authored_discs()) authored.push_back(&facts);
  for (const DiscFacts *facts : authored) {
    discs.push_back(facts->image());
    discs.push_back(facts->directory());
  }
  for (const DiscFacts &facts : real_discs()) discs.push_back(facts.directory());
  for (const std::string &disc : discs) {
    SCOPED_TRACE(disc);
    const ProcessResult run = kestrel({"info", disc, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(run.out);
    EXPECT_EQ(doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n",
              run.out);
  }
  // The names read back as they were, the byte that is not UTF-8 as U+FFFD.
  EXPECT_EQ(json::parse(kestrel({"info", discs[0], "--json"}).out)["disc"],
            odd / "byte\xef\xbf\xbd");
  for (std::size_t i = 1; i < names.size(); ++i)
    EXPECT_EQ(json::parse(kestrel({"info", discs[i], "--json"}).out)["disc"], discs[i]);
}

// A disc that lists more titles than the 99 a disc can hold: the first 99
// are shown, and the output says so.  The document is written title by
// title, and reads back as the same text that dumping it whole would give.
TEST(InfoDamaged, TitlesBeyondTheFormatsLimitAreLeftOutWithANote) {
  constexpr uint16_t listed = 150;
  ByteWriter table(8 + 12 * listed);
  table.be16(0, listed).be32(4, 8 + 12 * listed - 1);
  for (uint32_t t = 0; t < listed; ++t)
    table.u8(8 + 12 * t + 1, 1).be16(8 + 12 * t + 2, 1).u8(8 + 12 * t + 6, 1).u8(8 + 12 * t + 7, 1);
  TempDir disc;
  const DiscFacts &facts = authored_disc("sample");
  std::filesystem::copy(facts.directory(), disc.path(), std::filesystem::copy_options::recursive);
  const Bytes vmg = with_table(facts.video_ts() + "/VIDEO_TS.IFO", kVmgTtSrpt, table.bytes());
  for (const char *name : {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.BUP"})
    write_file(disc / name, vmg);
  ProcessResult run = kestrel({"info", disc.str(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(run.out);
  EXPECT_EQ(doc["titles"].size(), 99u);
  EXPECT_EQ(doc["notes"],
            nlohmann::ordered_json::array({"the disc lists 150 titles; the first 99 are shown"}));
  EXPECT_EQ(doc.dump(2) + "\n", run.out);
  run = kestrel({"info", disc.str()});
  EXPECT_NE(run.out.find("\nnote: the disc lists 150 titles; the first 99 are shown\n"),
            std::string::npos);
}

// A video manager whose 99 menu language units all name one program chain
// table of `chains` chains: unit 1 in English, the others French and German
// in turn.  The table's first chain is the title menu; its even chains are
// one record of commands ("Set g1 = 99"), its odd chains one record without;
// none has cells.
Bytes one_table_for_every_unit(uint32_t chains) {
  constexpr uint32_t units = 99, pgc_size = 236;
  const uint32_t table = 8 + units * 8;  // the chain table, from the menu table's start
  const uint32_t with_commands = 8 + chains * 8, without = with_commands + pgc_size + 16;
  const uint32_t end = without + pgc_size;  // from the chain table's start
  ByteWriter w(table + end);
  w.be16(0, units).be32(4, table + end - 1);
  for (uint32_t u = 0; u < units; ++u) {
    const char *code = u == 0 ? "en" : u % 2 ? "fr" : "de";
    w.u8(8 + 8 * u, static_cast<uint8_t>(code[0]))
        .u8(9 + 8 * u, static_cast<uint8_t>(code[1]))
        .u8(11 + 8 * u, 0x80)
        .be32(12 + 8 * u, table);
  }
  w.be16(table, static_cast<uint16_t>(chains)).be32(table + 4, end - 1);
  for (uint32_t c = 0; c < chains; ++c)
    w.u8(table + 8 + 8 * c, c == 0 ? 0x82 : 0x00)
        .be32(table + 12 + 8 * c, c % 2 == 0 ? with_commands : without);
  // A command table after the fixed part: one pre command, Set g1 = 99.
  w.put(table + with_commands, pgc_bytes(0, 0, pgc_size, 0, 0, 0));
  w.be16(table + with_commands + pgc_size, 1).be16(table + with_commands + pgc_size + 6, 15);
  w.put(table + with_commands + pgc_size + 8, {0x71, 0x00, 0x00, 0x01, 0x00, 0x63, 0x00, 0x00});
  w.put(table + without, pgc_bytes(0, 0, 0, 0, 0, 0));
  return w.bytes();
}

std::size_t occurrences(const std::string &text, const std::string &piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A table that many language units name is shown once, with the units that
// share it: `commands` prints its chains once (a chain several entries name
// once too), `info` lists it once and at most a summary's worth of it, and
// the document gives the other units' chains as the first unit's.  Printed
// once per unit, this disc's 2,000 chains made 99 times the text.
TEST(InfoDamaged, AChainTableManyUnitsShareIsShownOnce) {
  constexpr uint32_t chains = 2000;
  TempDir disc;
  const DiscFacts &facts = authored_disc("sample");
  std::filesystem::copy(facts.directory(), disc.path(), std::filesystem::copy_options::recursive);
  const Bytes vmg =
      with_table(facts.video_ts() + "/VIDEO_TS.IFO", kVmgPgciUt, one_table_for_every_unit(chains));
  for (const char *name : {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.BUP"})
    write_file(disc / name, vmg);

  ProcessResult run = kestrel({"commands", disc.str()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(occurrences(run.out, "\nmenu 0:1:"), chains);
  EXPECT_EQ(occurrences(run.out, "\nmenu 0:2:"), 0u);
  EXPECT_NE(run.out.find("\nmenu 0:1:1 (en, title menu):\n  pre 1: Set g1 = 99\n"
                         "menu 0:1:2 (en):\n  no commands\n"
                         "menu 0:1:3 (en):\n  the same chain as menu 0:1:1 (en, title menu)\n"),
            std::string::npos)
      << run.out.substr(0, 2000);
  EXPECT_NE(run.out.find("\nmenu 0:1:2000 (en):\n  the same chain as menu 0:1:2 (en)\n"
                         "menu 0:2-99 (fr, de): language units 2-99 share unit 1's table, "
                         "printed above\n"),
            std::string::npos);
  EXPECT_EQ(occurrences(run.out, "Set g1 = 99"), 1u);
  EXPECT_LT(run.out.size(), chains * 80);

  run = kestrel({"info", disc.str()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto line = run.out.find("\nmenus: title 0:1:1 (commands only), 0:1:2 (commands only), ");
  ASSERT_NE(line, std::string::npos) << run.out.substr(0, 2000);
  const std::string menus = run.out.substr(line + 1, run.out.find('\n', line + 1) - line);
  EXPECT_NE(menus.find(", 0:1:100 (commands only), and 1900 more chains (en); language units "
                       "2-99 share unit 1's table (fr, de)\n"),
            std::string::npos)
      << menus;
  EXPECT_LT(menus.size(), 4000u);

  run = kestrel({"info", disc.str(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  ASSERT_EQ(doc["menus"].size(), 99u);
  EXPECT_EQ(doc["menus"][0]["unit"], 1);
  EXPECT_EQ(doc["menus"][0]["same_chains_as"], nullptr);
  EXPECT_EQ(doc["menus"][0]["chains"].size(), chains);
  for (std::size_t u = 1; u < 99; ++u) {
    EXPECT_EQ(doc["menus"][u]["unit"], u + 1);
    EXPECT_EQ(doc["menus"][u]["language"], u % 2 ? "fr" : "de");
    EXPECT_EQ(doc["menus"][u]["same_chains_as"], 1);
    EXPECT_EQ(doc["menus"][u]["menus"], nlohmann::json::array({"title"}));
    EXPECT_EQ(doc["menus"][u]["chains"], nlohmann::json::array());
  }
  EXPECT_LT(run.out.size(), chains * 200);

  // And the document holds to its schema, checked as the installed tool's.
  const std::string source = KESTREL_SOURCE_DATA_DIR "/..";
  const std::string build = std::filesystem::path(KESTREL_TOOL).parent_path().parent_path();
  run = run_process({"/usr/bin/python3", source + "/tool/info_schema.py", build, disc.str(), "--"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// Text from a disc reaches the terminal escaped: a provider identifier that
// carries an escape sequence is dumped as "\x1b...", never as the byte.
TEST(DumpDamaged, BytesFromTheDiscAreEscaped) {
  TempDir disc;
  const DiscFacts &facts = authored_disc("sample");
  std::filesystem::copy(facts.directory(), disc.path(), std::filesystem::copy_options::recursive);
  const std::vector<uint8_t> sequence = {0x1b, ']', '0', ';', 'x', 0x07};
  for (const char *name : {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.BUP"})
    write_at(disc / name, 0x40, sequence);  // provider_identifier
  const ProcessResult run = kestrel({"dump", disc.str(), "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.out.find('\x07'), std::string::npos);
  EXPECT_NE(run.out.find("\\x1b]0;x\\x07"), std::string::npos) << run.out.substr(0, 800);
}

}  // namespace
}  // namespace kestrel::test
