// `kestrel backup`: byte-exact copies of the authored discs from both forms,
// damaged input zeroed and reported, interruptions and refusals that leave no
// file under a final name unless it is complete.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "kestrel/kestrel.h"
#include "support/angle_disc.h"
#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/udf_builder.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Every file of a directory, by name.
std::map<std::string, Bytes> files_of(const fs::path &directory) {
  std::map<std::string, Bytes> files;
  for (const auto &entry : fs::directory_iterator(directory))
    files[entry.path().filename().string()] = read_file(entry.path().string());
  return files;
}

std::vector<std::string> names_of(const fs::path &directory) {
  std::vector<std::string> names;
  if (!fs::exists(directory)) return names;
  for (const auto &entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string disc_id(const std::string &path) {
  disc_reader_t *reader = DVDOpen(path.c_str());
  unsigned char id[16] = {0};
  const bool ok = reader && DVDDiscID(reader, id) == 0;
  DVDClose(reader);
  std::string text;
  for (unsigned char byte : id)
    text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 15];
  return ok ? text : "";
}

struct Case {
  std::string disc;
  bool image;
};

class Backup : public testing::TestWithParam<Case> {
 protected:
  std::string source() const {
    const DiscFacts &facts = authored_disc(GetParam().disc);
    return GetParam().image ? facts.image() : facts.directory();
  }
  TempDir out;
};

TEST_P(Backup, CopiesEveryFileByteForByte) {
  const DiscFacts &facts = authored_disc(GetParam().disc);
  const ProcessResult run = kestrel({"backup", source(), out.str()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Standard error is not a terminal: no progress, no messages.
  EXPECT_EQ(run.err, "");
  const auto copied = files_of(out.path() / "VIDEO_TS");
  const auto original = files_of(facts.video_ts());
  EXPECT_EQ(copied.size(), original.size());
  for (const auto &[name, bytes] : original) {
    ASSERT_TRUE(copied.count(name)) << name;
    EXPECT_TRUE(copied.at(name) == bytes) << name << " differs";
  }
  // Every file the image lists, at the size it lists.
  for (const FileFact &file : facts.files) EXPECT_EQ(copied.at(file.name).size(), file.size);
  EXPECT_EQ(disc_id(out.str()), disc_id(source()));
  EXPECT_NE(run.out.find("the same as the disc's"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(AuthoredDiscs, Backup,
                         testing::Values(Case{"sample", true}, Case{"sample", false},
                                         Case{"ntsc", true}, Case{"ntsc", false},
                                         Case{"many", true}, Case{"many", false}),
                         [](const testing::TestParamInfo<Case> &info) {
                           return info.param.disc + (info.param.image ? "_image" : "_directory");
                         });

TEST(BackupTitle, CopiesTheVideoManagerAndTheTitlesSetOnly) {
  TempDir out;
  const DiscFacts &facts = authored_disc("sample");
  const ProcessResult run =
      kestrel({"backup", facts.image(), out.str(), "--title", "2", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(names_of(out.path() / "VIDEO_TS"),
            (std::vector<std::string>{"VIDEO_TS.BUP", "VIDEO_TS.IFO", "VIDEO_TS.VOB",
                                      "VTS_02_0.BUP", "VTS_02_0.IFO", "VTS_02_1.VOB"}));
  EXPECT_EQ(read_file(out / "VIDEO_TS/VTS_02_1.VOB"),
            read_file(facts.video_ts() + "/VTS_02_1.VOB"));
}

// A directory disc's file is copied from the file the library reads for it:
// the library looks in the disc's directory before its VIDEO_TS, and takes a
// name whatever its case.  A file of the same size in VIDEO_TS is not it.
TEST(BackupDirectory, CopiesTheFileTheLibraryReads) {
  CopiedDisc disc(authored_disc("sample").video_ts());
  Bytes root_copy = read_file(disc.file("VTS_02_1.VOB"));
  for (uint8_t &byte : root_copy) byte ^= 0x5A;
  write_file(disc.root() + "/vts_02_1.vob", root_copy);

  Bytes read(root_copy.size());
  disc_reader_t *reader = DVDOpen(disc.root().c_str());
  disc_file_t *file = reader ? DVDOpenFile(reader, 2, READ_DOMAIN_TITLE_VOB) : nullptr;
  const size_t blocks = read.size() / DVD_BLOCK_LEN;
  const bool whole = file && KestrelBlocks(file, 0, blocks, read.data()) == int32_t(blocks);
  DVDCloseFile(file);
  DVDClose(reader);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(read == root_copy);

  TempDir out;
  const ProcessResult run = kestrel({"backup", disc.root(), out.str(), "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read_file(out / "VIDEO_TS/VTS_02_1.VOB") == read);
}

// A disc whose VTS_01_1.VOB does not read in blocks 5 to 7: from the image,
// those are blocks of the image file at the video object's extent.
struct DamageCase {
  const char *name;
  bool image;
};

class BackupDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(BackupDamage, ZeroesAndReportsUnreadableBlocks) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  const uint32_t base = GetParam().image ? facts.file("VTS_01_1.VOB")->extent : 0;
  const std::string file = GetParam().image ? "sample.iso" : "VTS_01_1.VOB";
  const ProcessResult run = kestrel(
      {"backup", GetParam().image ? facts.image() : facts.directory(), out.str()},
      with_shim({"KESTREL_BAD_FILE=" + file, "KESTREL_BAD_BLOCKS=" + std::to_string(base + 5) +
                                                 "-" + std::to_string(base + 7)}));
  EXPECT_EQ(run.status, 1);
  // What they hit: title 1's first chapter, in its first VOBU, which ends
  // where ffprobe finds the second GOP, frame 12 (0.48 s at 25 frames).
  EXPECT_NE(run.err.find("kestrel: VTS_01_1.VOB: blocks 5-7 unreadable, written as zeros\n"
                         "kestrel:   title 1, chapter 1, 00:00:00.000-00:00:00.480: 3 blocks\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("the backup is incomplete: 3 unreadable blocks written as zeros"),
            std::string::npos);
  // Everything else is the disc's, the three blocks zeros.
  Bytes expected = read_file(facts.video_ts() + "/VTS_01_1.VOB");
  std::fill(expected.begin() + 5 * DVD_BLOCK_LEN, expected.begin() + 8 * DVD_BLOCK_LEN, 0);
  EXPECT_TRUE(read_file(out / "VIDEO_TS/VTS_01_1.VOB") == expected);
  EXPECT_EQ(read_file(out / "VIDEO_TS/VTS_02_1.VOB"),
            read_file(facts.video_ts() + "/VTS_02_1.VOB"));
}

// Blocks 32 to 37 hold the main volume descriptor sequence: the reserve one
// serves, and the whole disc is copied (it used to be "not a DVD-Video disc").
TEST(BackupDamage, AnUnreadableMainVolumeSequenceLosesNothing) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  const ProcessResult run =
      kestrel({"backup", facts.image(), out.str(), "--quiet"},
              with_shim({"KESTREL_BAD_FILE=sample.iso", "KESTREL_BAD_BLOCKS=32-37"}));
  EXPECT_EQ(run.status, 0) << run.err;
  for (const FileFact &file : facts.files)
    EXPECT_TRUE(read_file(out / ("VIDEO_TS/" + file.name)) ==
                read_file(facts.video_ts() + "/" + file.name))
        << file.name;
}

INSTANTIATE_TEST_SUITE_P(BothForms, BackupDamage,
                         testing::Values(DamageCase{"image", true}, DamageCase{"directory", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A scratched disc, rescued with few failing reads: the sample disc with a
// 4 MiB VTS_01_1.VOB of 2,048 blocks, read through the failing-disc shim,
// which counts each failing read.  As a directory, and as an image whose
// files start at odd blocks (half a page off), which the backup copies
// another way.
class Rescue : public testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override {
    video_.resize(2048 * DVD_BLOCK_LEN);
    for (size_t i = 0; i < video_.size(); ++i) video_[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    write_file(disc_.file("VTS_01_1.VOB"), video_);
    if (!GetParam().image) return;
    UdfOptions options;
    for (const auto &[name, bytes] : files_of(disc_.root() + "/VIDEO_TS"))
      options.files.push_back({name, bytes, static_cast<uint32_t>(bytes.size())});
    const UdfImage image = UdfImage::build(options);
    for (const auto &[name, block] : image.layout().file_data)
      image_blocks_[name] = image.layout().partition_start + block;
    ASSERT_EQ(image_blocks_.at("VTS_01_1.VOB") % 2, 1u);
    image.save(image_dir_ / "disc.iso");
  }
  std::string disc() const { return GetParam().image ? image_dir_ / "disc.iso" : disc_.root(); }
  // The name of the file that holds the video's bytes, for the shim.
  std::string video_source() const { return GetParam().image ? "disc.iso" : "VTS_01_1.VOB"; }
  // Where a file's bytes start in the file the shim fails: 0 in a
  // directory, its extent in the image.
  int64_t base(const std::string &name) const {
    return GetParam().image ? int64_t{image_blocks_.at(name)} * DVD_BLOCK_LEN : 0;
  }
  // The shim's settings that fail blocks `first` to `last` of each file
  // named, and count the failing reads.
  std::vector<std::string> failing(const std::vector<std::string> &names, int64_t first,
                                   int64_t last) const {
    std::string files, blocks;
    for (const std::string &name : names) {
      const std::string sep = blocks.empty() ? "" : ",";
      if (!GetParam().image) files += sep + name;
      const int64_t at = base(name) / DVD_BLOCK_LEN;
      blocks += sep + std::to_string(at + first) + "-" + std::to_string(at + last);
    }
    if (GetParam().image) files = "disc.iso";
    // Only the disc's files fail: the copy's, of the same names, read.
    return with_shim({"KESTREL_BAD_FILE=" + files, "KESTREL_BAD_BLOCKS=" + blocks,
                      "KESTREL_BAD_COUNT=" + count_file(), "KESTREL_BAD_DIR=" + disc_dir()});
  }
  // The directory of the disc's files, for the shim: the copy's files, of
  // the same names, are not the disc's (the backup reads the copy's video
  // once it is written, to say whether it is scrambled).
  std::string disc_dir() const {
    return fs::canonical(GetParam().image ? image_dir_.str() : disc_.root() + "/VIDEO_TS").string();
  }
  // Backs the disc up with blocks `first` to `last` of `names` failing.
  ProcessResult backup(const std::vector<std::string> &names, int64_t first, int64_t last,
                       std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"backup", disc(), out_.str(), "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    return kestrel(args, failing(names, first, last));
  }
  // The reads of the video the shim logged in `log`, as offset and size
  // from the video's start.
  std::vector<std::pair<int64_t, int64_t>> video_reads(const std::string &log) const {
    const int64_t video = base("VTS_01_1.VOB");
    std::vector<std::pair<int64_t, int64_t>> reads;
    std::istringstream lines(file_text(log));
    for (long long offset, size; lines >> offset >> size;)
      if (offset + size > video && offset < video + int64_t{4194304})  // not another file's
        reads.emplace_back(offset - video, size);
    return reads;
  }
  std::string count_file() const { return counts_ / "failing-reads"; }
  int64_t failing_reads() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(count_file(), error);
    return error ? 0 : static_cast<int64_t>(size);
  }
  CopiedDisc disc_{authored_disc("sample").video_ts()};
  TempDir out_, counts_, image_dir_;
  std::map<std::string, uint32_t> image_blocks_;
  Bytes video_;
};

// 300 bad blocks in a row.  Every block of the stretch fails once: its two
// edges while the failed runs are narrowed, the rest when each is tried on
// its own.  On top of that: the kernel's copy of the file, which fails where
// it meets the stretch (one, and the first run of reads from there is taken
// as failed with it), then one failing read for each further run of 256
// blocks that meets the stretch in the first pass of reads, and one for each
// skipped run inside it read in the second: 302 here, where GNU ddrescue
// makes 313 on such damage.  The bound allows two runs more.
TEST_P(Rescue, ALongBadStretchCostsAFailingReadPerBlockAndAFewMore) {
  const ProcessResult run = backup({"VTS_01_1.VOB"}, 500, 799);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("kestrel: VTS_01_1.VOB: blocks 500-799 unreadable, written as zeros\n"),
            std::string::npos)
      << run.err;
  EXPECT_GE(failing_reads(), 300);
  EXPECT_LE(failing_reads(), 300 + 4);
  Bytes expected = video_;
  std::fill(expected.begin() + 500 * DVD_BLOCK_LEN, expected.begin() + 800 * DVD_BLOCK_LEN, 0);
  EXPECT_TRUE(read_file(out_ / "VIDEO_TS/VTS_01_1.VOB") == expected);
}

// --retries N: N more passes over what still fails, one read a block each.
TEST_P(Rescue, RetriesAddAPassPerRetry) {
  backup({"VTS_01_1.VOB"}, 40, 42);
  const int64_t once = failing_reads();
  std::filesystem::remove(count_file());
  const ProcessResult run = backup({"VTS_01_1.VOB"}, 40, 42, {"--retries", "2", "--force"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(failing_reads(), once + 2 * 3);
}

// An information file's unreadable block comes from its backup file.  The
// disc's identifier digests VTS_01_0.IFO, which does not read whole: there
// is none to check the copy against, and the backup says so; the copy's is
// computed from its files, and is the undamaged disc's (the library's
// identifier of the same disc read without the shim).  Whether the backup
// file agrees with the information file in the blocks both read is said:
// here it does, or, changed in one block, it does not.
TEST_P(Rescue, AnInformationFileBlockComesFromItsBackup) {
  const std::string expected = disc_id(disc());
  ASSERT_FALSE(expected.empty());
  const struct {
    const char *label;
    bool backup_changed;
    const char *said;
  } cases[] = {
      {"twins agree", false,
       "the backup files agree with the information files in every block both read"},
      {"backup file changed", true,
       "the backup files differ from the information files in blocks both read, so it may not "
       "be the disc's"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    if (c.backup_changed) {
      // Block 4 of VTS_01_0.BUP, which the library never reads while the
      // information file serves.
      Bytes bup = read_file(disc_.file("VTS_01_0.BUP"));
      bup.at(4 * DVD_BLOCK_LEN + 100) ^= 0xFF;
      write_file(disc_.file("VTS_01_0.BUP"), bup);
      if (GetParam().image) SetUp();
    }
    TempDir out;
    const ProcessResult run =
        kestrel({"backup", disc(), out.str()}, failing({"VTS_01_0.IFO"}, 1, 1));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("kestrel: VTS_01_0.IFO: block 1 unreadable, taken from VTS_01_0.BUP\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(out / "VIDEO_TS/VTS_01_0.IFO"), read_file(disc_.file("VTS_01_0.IFO")));
    EXPECT_NE(run.err.find("kestrel: the disc's identifier cannot be read, as VTS_01_0.IFO block 1 "
                           "does not read: the copy's, with that block from VTS_01_0.BUP, was "
                           "not checked against it (" +
                           std::string(c.said) + ")\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("the disc has no identifier"), std::string::npos) << run.err;
    EXPECT_EQ(disc_id(out.str()), expected);
    EXPECT_NE(run.out.find("disc identifier " + expected +
                           ", the copy's: not checked against the disc's\n"),
              std::string::npos)
        << run.out;
  }
}

// Naming where a video object's bad blocks play reads the copy, never the
// damaged disc again: with an information file's block taken from its backup
// file on the way, the failing reads are the damage's alone, 2 for each bad
// block on its own (the kernel's copy meets it; then it is tried alone), as
// GNU ddrescue makes on the same damage.  The backup's library once opened
// the disc's information files again to name the damage, and read the bad
// block of VTS_01_0.IFO 8 to 12 more times.
TEST_P(Rescue, NamingTheDamageReadsNoBadBlockAgain) {
  for (const char *information : {"VTS_01_0.IFO", "VIDEO_TS.IFO"}) {
    for (const int64_t block : {0, 1}) {
      SCOPED_TRACE(std::string(information) + " block " + std::to_string(block));
      fs::remove(count_file());
      TempDir out;
      std::vector<std::string> environment = failing({information, "VTS_01_1.VOB"}, block, block);
      const ProcessResult run = kestrel({"backup", disc(), out.str(), "--quiet"}, environment);
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find("kestrel: " + std::string(information) + ": block " +
                             std::to_string(block) + " unreadable, taken from "),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("kestrel: VTS_01_1.VOB: block " + std::to_string(block) +
                             " unreadable, written as zeros\nkestrel:   title 1, chapter 1, "),
                std::string::npos)
          << run.err;
      EXPECT_EQ(failing_reads(), 4);
    }
  }
}

// Interrupted about 1 MiB into VTS_01_1.VOB with --map, the backup keeps
// what it copied; run again with the map, it reads only the rest, and the
// copy is the disc's, byte for byte.  (From the image, the shim counts every
// read of the image; the other files are far smaller than the video.)
TEST_P(Rescue, AnInterruptedBackupResumesFromItsMap) {
  const std::string map = counts_ / "backup.map";
  const std::string log = counts_ / "reads";
  int64_t limit = 1 << 20;
  if (GetParam().image)
    for (const auto &[name, bytes] : files_of(disc_.root() + "/VIDEO_TS"))
      if (name != "VTS_01_1.VOB") limit += static_cast<int64_t>(bytes.size());
  const ProcessResult first =
      kestrel({"backup", disc(), out_.str(), "--quiet", "--map", map},
              with_shim({"KESTREL_BAD_FILE=" + video_source(),
                         "KESTREL_INTERRUPT_AFTER=" + std::to_string(limit)}));
  EXPECT_EQ(first.signal, SIGINT) << first.err;
  EXPECT_NE(first.err.find("the map " + map + " holds what was copied"), std::string::npos)
      << first.err;
  const std::string text = file_text(map);
  // The first pass stands where the copy stopped, with nothing to step over.
  const std::string partial = "file VTS_01_1.VOB 4194304 partial\npass 1 ";
  const size_t at = text.find(partial);
  ASSERT_NE(at, std::string::npos) << text;
  const int64_t copied = std::stoll(text.substr(at + partial.size()));
  EXPECT_NE(
      text.find(partial + std::to_string(copied) + " 0\ncopied 0-" + std::to_string(copied - 1) +
                "\nuntried " + std::to_string(copied) + "-2047\n"),
      std::string::npos)
      << text;
  if (!GetParam().image) {
    EXPECT_EQ(copied, 512);
  }
  EXPECT_GT(copied, 0);
  EXPECT_LT(copied, 2048);
  EXPECT_NE(text.find("file VTS_01_0.IFO "), std::string::npos);
  EXPECT_FALSE(fs::exists(out_ / "VIDEO_TS/VTS_01_1.VOB"));

  const ProcessResult second =
      kestrel({"backup", disc(), out_.str(), "--quiet", "--map", map},
              with_shim({"KESTREL_BAD_FILE=" + video_source(), "KESTREL_READ_LOG=" + log,
                         "KESTREL_BAD_DIR=" + disc_dir()}));
  EXPECT_EQ(second.status, 0) << second.err;
  // Every byte of the video read again lies past what the first run copied.
  int64_t read_again = 0;
  for (const auto &[offset, size] : video_reads(log)) {
    EXPECT_GE(offset, copied * DVD_BLOCK_LEN) << offset;
    EXPECT_LE(offset + size, 4194304) << offset;
    read_again += size;
  }
  EXPECT_EQ(read_again, 4194304 - copied * DVD_BLOCK_LEN);
  EXPECT_TRUE(read_file(out_ / "VIDEO_TS/VTS_01_1.VOB") == video_);
  EXPECT_EQ(read_file(out_ / "VIDEO_TS/VTS_01_0.IFO"), read_file(disc_.file("VTS_01_0.IFO")));
  EXPECT_FALSE(fs::exists(out_ / "VIDEO_TS/VTS_01_1.VOB.kestrel-part"));
  EXPECT_EQ(file_text(map).find("partial"), std::string::npos);
}

// A kernel copy that is refused is no failed read: copy_file_range between
// two kinds of file system (EXDEV), or splice on a file system without it.
// The next way copies the file in large pieces, each byte once; taken as a
// failure, the refusal would cost the first run of blocks read one by one.
TEST_P(Rescue, ARefusedKernelCopyIsNoFailedRead) {
  const std::string log = counts_ / "reads";
  for (const std::string refuse : {"copy_file_range", "copy_file_range,splice"}) {
    SCOPED_TRACE(refuse);
    fs::remove(log);
    TempDir out;
    const ProcessResult run =
        kestrel({"backup", disc(), out.str(), "--quiet"},
                with_shim({"KESTREL_BAD_FILE=" + video_source(), "KESTREL_READ_LOG=" + log,
                           "KESTREL_REFUSE=" + refuse, "KESTREL_BAD_DIR=" + disc_dir()}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("unreadable"), std::string::npos) << run.err;
    EXPECT_TRUE(read_file(out / "VIDEO_TS/VTS_01_1.VOB") == video_);
    const auto reads = video_reads(log);
    int64_t bytes = 0;
    for (const auto &read : reads) bytes += read.second;
    EXPECT_EQ(bytes, 4194304);
    EXPECT_LE(reads.size(), 2048u / 256);
  }
}

// A map that is damaged, or of another disc, is refused and nothing is
// touched: not the map, not the output.
TEST_P(Rescue, AMapOfAnotherDiscOrDamagedIsRefused) {
  const std::string map = counts_ / "backup.map";
  const struct {
    std::string text, message;
  } cases[] = {
      {"kestrel backup map 1\nfile VIDEO_TS.IFO 12 done\n",
       "is the map of another disc or another choice of titles"},
      {"kestrel backup map 1\nfile VIDEO_TS.IFO 12288 partial\ncopied 0-99\n",
       "line 3 is not what a backup map holds"},
      {"something else\n", "line 1 is not what a backup map holds"},
  };
  for (const auto &c : cases) {
    write_file(map, Bytes(c.text.begin(), c.text.end()));
    const ProcessResult run = kestrel({"backup", disc(), out_.str(), "--map", map});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(file_text(map), c.text);
    EXPECT_FALSE(fs::exists(out_ / "VIDEO_TS"));
  }
}

// Bad blocks a map lists are tried again only with --retries.
TEST_P(Rescue, BadBlocksOfAMapAreTriedAgainOnlyWithRetries) {
  const std::string map = counts_ / "backup.map";
  EXPECT_EQ(backup({"VTS_01_1.VOB"}, 40, 42, {"--map", map}).status, 1);
  EXPECT_NE(file_text(map).find("bad 40-42\n"), std::string::npos);
  std::filesystem::remove(count_file());
  // Again, the disc as damaged: no read of them, still reported.
  ProcessResult run = backup({"VTS_01_1.VOB"}, 40, 42, {"--map", map});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(failing_reads(), 0);
  EXPECT_NE(run.err.find("VTS_01_1.VOB: blocks 40-42 unreadable"), std::string::npos) << run.err;
  // With --retries 1 on a disc that reads now: recovered, in place.
  run = kestrel({"backup", disc(), out_.str(), "--quiet", "--map", map, "--retries", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read_file(out_ / "VIDEO_TS/VTS_01_1.VOB") == video_);
  EXPECT_EQ(file_text(map).find("bad "), std::string::npos);
}

// Both copies bad at the same block: zeros in both, both reported.
// Each copy's bad block fails twice: once in the kernel's copy, which stops
// there (the run from it is taken as failed without reading it again), and
// once when the failed run is narrowed, block by block.  Neither is read to
// take the other's block (both are known bad), nor by the library opening
// the files, nor for the disc identifier: 4 failing reads, where there were
// 10.
TEST_P(Rescue, BothCopiesBadAtTheSameBlockAreZeros) {
  const ProcessResult run = backup({"VTS_01_0.IFO", "VTS_01_0.BUP"}, 2, 2);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(failing_reads(), 4);
  // Zeros in an information file: the copy's identifier is not the disc's.
  EXPECT_NE(run.err.find("kestrel: the copy's disc identifier is not the disc's: VTS_01_0.IFO "
                         "block 2 is zeros in it\n"),
            std::string::npos)
      << run.err;
  for (const char *name : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) {
    EXPECT_NE(
        run.err.find(std::string("kestrel: ") + name + ": block 2 unreadable, written as zeros\n"),
        std::string::npos)
        << run.err;
    Bytes expected = read_file(disc_.file(name));
    std::fill(expected.begin() + 2 * DVD_BLOCK_LEN, expected.begin() + 3 * DVD_BLOCK_LEN, 0);
    EXPECT_EQ(read_file(out_ / (std::string("VIDEO_TS/") + name)), expected) << name;
  }
}

// The lines of a report that tell of unreadable blocks.
std::vector<std::string> damage_lines(const std::string &err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.find("unreadable") != std::string::npos) lines.push_back(line);
  return lines;
}

// Ctrl-C in any pass of a rescue stops it before its next read: the N-th
// failing read raises SIGINT, and there is no other.  The map then holds
// every block's state, and a run that goes on from it reads no block the
// first run already knew, and reports what an uninterrupted run reports.
TEST_P(Rescue, CtrlCStopsEveryPassAndTheMapGoesOnFromThere) {
  // The stretch of 300 bad blocks, and an information file block taken from
  // its backup copy on the way.
  const std::vector<std::string> names = {"VTS_01_1.VOB"};
  const auto damaged = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"backup", disc(), out_.str(), "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<std::string> environment = failing(names, 500, 799);
    // VTS_01_0.IFO block 1 as well.
    for (std::string &setting : environment) {
      if (setting.rfind("KESTREL_BAD_BLOCKS=", 0) == 0)
        setting += "," + std::to_string(base("VTS_01_0.IFO") / DVD_BLOCK_LEN + 1) + "-" +
                   std::to_string(base("VTS_01_0.IFO") / DVD_BLOCK_LEN + 1);
      if (setting.rfind("KESTREL_BAD_FILE=", 0) == 0 && !GetParam().image)
        setting += ",VTS_01_0.IFO";
    }
    return std::pair{args, environment};
  };
  auto [args, environment] = damaged({"--force"});
  const ProcessResult whole = kestrel(args, environment);
  ASSERT_EQ(whole.status, 1) << whole.err;
  const int64_t uninterrupted = failing_reads();
  EXPECT_NE(whole.err.find("VTS_01_0.IFO: block 1 unreadable, taken from VTS_01_0.BUP"),
            std::string::npos)
      << whole.err;

  // The failing reads at which Ctrl-C comes: the kernel's copy (pass 1), a
  // stretch stepped over (2), each edge of the failed run (3), a block in
  // its middle (4).
  for (const int signal_at : {1, 2, 3, 4, 5, 150}) {
    SCOPED_TRACE(signal_at);
    TempDir out, counts;
    const std::string map = counts / "map";
    fs::remove(count_file());
    auto [first_args, first_environment] = damaged({"--map", map});
    first_args[2] = out.str();
    first_environment.push_back("KESTREL_SIGNAL_AFTER_FAILS=" + std::to_string(signal_at));
    const ProcessResult first = kestrel(first_args, first_environment);
    EXPECT_EQ(first.signal, SIGINT) << first.err;
    EXPECT_EQ(failing_reads(), signal_at);
    EXPECT_NE(first.err.find("kestrel: interrupted; "), std::string::npos) << first.err;
    EXPECT_NE(file_text(map).find(" partial\n"), std::string::npos) << file_text(map);
    EXPECT_FALSE(fs::exists(map + ".lock"));

    auto [second_args, second_environment] = damaged({"--map", map});
    second_args[2] = out.str();
    const ProcessResult second = kestrel(second_args, second_environment);
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_EQ(failing_reads(), uninterrupted);
    EXPECT_EQ(damage_lines(second.err), damage_lines(whole.err));
    // The copy is the uninterrupted run's, byte for byte.
    for (const char *name : {"VTS_01_1.VOB", "VTS_01_0.IFO", "VTS_01_0.BUP"})
      EXPECT_TRUE(read_file(out / ("VIDEO_TS/" + std::string(name))) ==
                  read_file(out_ / ("VIDEO_TS/" + std::string(name))))
          << name;
  }
  // In a retry pass too.
  fs::remove(count_file());
  auto [retry_args, retry_environment] = damaged({"--force", "--retries", "2"});
  retry_environment.push_back("KESTREL_SIGNAL_AFTER_FAILS=" + std::to_string(uninterrupted + 40));
  const ProcessResult retried = kestrel(retry_args, retry_environment);
  EXPECT_EQ(retried.signal, SIGINT) << retried.err;
  EXPECT_EQ(failing_reads(), uninterrupted + 40);
}

// What the map says of each state and of borrowed blocks, in its own words.
TEST_P(Rescue, TheMapRecordsEveryStateAndWhereBorrowedBlocksCameFrom) {
  const std::string map = counts_ / "map";
  // Stopped in the middle of the failed run's narrowing: untrimmed blocks
  // are left, with the failed runs around them.
  std::vector<std::string> environment = failing({"VTS_01_1.VOB"}, 500, 799);
  environment.push_back("KESTREL_SIGNAL_AFTER_FAILS=3");
  ProcessResult run = kestrel({"backup", disc(), out_.str(), "--quiet", "--map", map}, environment);
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_NE(file_text(map).find("\nbad 500-500\nuntrimmed 501-1011\n"), std::string::npos)
      << file_text(map);
  // Scraping: unscraped blocks between two bad edges.
  environment.back() = "KESTREL_SIGNAL_AFTER_FAILS=2";
  run = kestrel({"backup", disc(), out_.str(), "--quiet", "--map", map}, environment);
  EXPECT_NE(file_text(map).find("\nbad 500-501\nunscraped 502-798\nbad 799-799\n"),
            std::string::npos)
      << file_text(map);

  TempDir out;
  const std::string map2 = counts_ / "map2";
  run = kestrel({"backup", disc(), out.str(), "--quiet", "--map", map2},
                failing({"VTS_01_0.IFO"}, 1, 1));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(file_text(map2).find("file VTS_01_0.IFO "), std::string::npos);
  EXPECT_NE(file_text(map2).find("\nborrowed 1-1 VTS_01_0.BUP\n"), std::string::npos)
      << file_text(map2);
  // Run again, all done: the report still says where the block came from.
  run = kestrel({"backup", disc(), out.str(), "--quiet", "--map", map2});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("kestrel: VTS_01_0.IFO: block 1 unreadable, taken from VTS_01_0.BUP\n"),
            std::string::npos)
      << run.err;
}

// Damage to the angle disc: in a cell of angle 2 alone it is named with its
// angle; in cells no title plays (title 2 here plays chain 3 alone, leaving
// chain 2's P4 and P3 to nothing), it is outside play.
TEST(BackupDamage, NamesAnglesAndWhatNothingPlays) {
  const AngleDisc disc({{3, 1}});
  const auto bad = [&](const SectorRange &range) {
    return with_shim(
        {"KESTREL_BAD_FILE=VTS_01_1.VOB",
         "KESTREL_BAD_BLOCKS=" + std::to_string(range.first) + "-" + std::to_string(range.last)});
  };
  TempDir out;
  ProcessResult run =
      kestrel({"backup", disc.root(), out.str(), "--quiet"}, bad(disc.plain_angle[1]));
  EXPECT_EQ(run.status, 1);
  // N is chapter 4 of title 1, after P1 (3 VOBUs), an angle's cell of B (3
  // units of 2 VOBUs) and P2 (2 VOBUs), each VOBU 12 frames at 25 a second:
  // it starts at 132 frames, 5.28 s, and lasts its 2 VOBUs.
  const uint32_t blocks = disc.plain_angle[1].last - disc.plain_angle[1].first + 1;
  EXPECT_NE(run.err.find("kestrel:   title 1, angle 2, chapter 4, 00:00:05.280-00:00:06.240: " +
                         std::to_string(blocks) + " blocks\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("outside play"), std::string::npos) << run.err;

  TempDir again;
  run =
      kestrel({"backup", disc.root(), again.str(), "--quiet"}, bad({disc.p3.first, disc.p4.last}));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("kestrel:   outside play: " +
                         std::to_string(disc.p4.last - disc.p3.first + 1) + " blocks\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("kestrel:   title"), std::string::npos) << run.err;
}

// The sample disc's video manager with a menu table of 99 language units
// that all name its first unit's chain table: the table's bytes copied
// whole after the 99 unit entries, each entry pointing at them.
Bytes sample_menus_for_99_units(const std::string &video_ts) {
  const Bytes ifo = read_file(video_ts + "/VIDEO_TS.IFO");
  const auto be32 = [&](std::size_t at) {
    return uint32_t{ifo.at(at)} << 24 | uint32_t{ifo.at(at + 1)} << 16 |
           uint32_t{ifo.at(at + 2)} << 8 | ifo.at(at + 3);
  };
  const std::size_t table = std::size_t{be32(kVmgPgciUt)} * 2048;
  const std::size_t chains = table + be32(table + 8 + 4);  // unit 1's table
  const Bytes first(ifo.begin() + static_cast<std::ptrdiff_t>(chains),
                    ifo.begin() + static_cast<std::ptrdiff_t>(chains + be32(chains + 4) + 1));
  constexpr int kUnits = 99;
  const uint32_t start = 8 + 8 * kUnits;
  ByteWriter w;
  w.be16(0, kUnits).be32(4, start + static_cast<uint32_t>(first.size()) - 1);
  for (int u = 0; u < kUnits; ++u)
    w.put(8 + 8 * static_cast<std::size_t>(u),
          Bytes(ifo.begin() + static_cast<std::ptrdiff_t>(table + 8),
                ifo.begin() + static_cast<std::ptrdiff_t>(table + 12)))
        .be32(8 + 8 * static_cast<std::size_t>(u) + 4, start);
  w.put(start, first);
  return with_table(video_ts + "/VIDEO_TS.IFO", kVmgPgciUt, w.bytes());
}

// Damage in a menu whose chain table 99 language units share is named once,
// by the first unit that names it, and the chains are taken from the
// information file already read: named per unit, each chain's menu stream
// opened the file again, which on a table of thousands of chains took
// minutes.
TEST(BackupDamage, AMenuTableManyUnitsShareIsNamedOnce) {
  const CopiedDisc disc(authored_disc("sample").video_ts());
  const Bytes vmg = sample_menus_for_99_units(authored_disc("sample").video_ts());
  write_file(disc.file("VIDEO_TS.IFO"), vmg);
  write_file(disc.file("VIDEO_TS.BUP"), vmg);
  TempDir out;
  const ProcessResult run =
      kestrel({"backup", disc.root(), out.str(), "--quiet"},
              with_shim({"KESTREL_BAD_FILE=VIDEO_TS.VOB", "KESTREL_BAD_BLOCKS=3-4"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "kestrel: VIDEO_TS.VOB: blocks 3-4 unreadable, written as zeros\n"
            "kestrel:   menu 0:1:1: 2 blocks\n"
            "kestrel: the backup is incomplete: 2 unreadable blocks written as zeros\n");
}

// Damage in the interleaved angle block B of title 1 (chapter 2, after P1's
// 3 VOBUs, 1.44 s): the units of the three angles alternate there, so a
// damaged sector is one angle's, and only the angles whose units hold
// damaged sectors are named, each with its own blocks and times (each unit 2
// VOBUs of 0.48 s).  Which angle a unit is comes from the navigation packs
// that read: a VOBU's own, or the packs before it that name the next unit of
// each angle, where the damage took the unit's own.  A VOBU whose pack is
// lost starts where the angle's last VOBU whose pack reads ends (its
// presentation times give its length).
TEST(BackupDamage, NamesOnlyTheAnglesWhoseUnitsAreHit) {
  const AngleDisc disc({{3, 1}});
  const struct {
    const char *label;
    uint32_t first, last;
    std::vector<std::string> named;
  } cases[] = {
      // Angle 2's second unit but its first block (its first VOBU's pack):
      // VOBUs 2-3 of the angle, 0.96-1.92 s into the block.
      {"inside one unit",
       disc.unit[1][1].first + 1,
       disc.unit[1][1].last,
       {"title 1, angle 2, chapter 2 (in an angle block), 00:00:02.400-00:00:03.360: 5 blocks"}},
      // From inside angle 1's second unit into the first block of angle 2's,
      // whose pack is lost: angle 2's VOBU 2, after VOBU 1 (0.48-0.96 s)
      // ends, to its next (3, at 1.44 s).
      {"across two angles' units",
       disc.unit[0][1].first + 1,
       disc.unit[1][1].first,
       {"title 1, angle 1, chapter 2 (in an angle block), 00:00:02.400-00:00:03.360: 5 blocks",
        "title 1, angle 2, chapter 2 (in an angle block), 00:00:02.400-00:00:02.880: 1 block"}},
      // Angle 3's whole last unit: from where its VOBU 3 ends (1.92 s) to
      // the cell's end (2.88 s).
      {"a whole last unit",
       disc.unit[2][2].first,
       disc.unit[2][2].last,
       {"title 1, angle 3, chapter 2 (in an angle block), 00:00:03.360-00:00:04.320: 6 blocks"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir out;
    const ProcessResult run = kestrel({"backup", disc.root(), out.str(), "--quiet"},
                                      with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB",
                                                 "KESTREL_BAD_BLOCKS=" + std::to_string(c.first) +
                                                     "-" + std::to_string(c.last)}));
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> named;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("kestrel:   ", 0) == 0) named.push_back(line.substr(11));
    EXPECT_EQ(named, c.named) << run.err;
  }
}

// A damaged video object leaves the information files whole: the copy's
// identifier is checked against the disc's as on a clean run.
TEST_P(Rescue, ADamagedVideoStillHasItsIdentifierChecked) {
  const ProcessResult run =
      kestrel({"backup", disc(), out_.str()}, failing({"VTS_01_1.VOB"}, 40, 42));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("disc identifier " + disc_id(disc()) + ", the same as the disc's\n"),
            std::string::npos)
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(BothForms, Rescue,
                         testing::Values(DamageCase{"directory", false}, DamageCase{"image", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Interrupted while copying VTS_01_1.VOB: the files before it are complete,
// it is not there under its name, and nothing after it was started.
struct SignalCase {
  const char *name;
  int signal;
  bool temporary_removed;  // a caught signal removes the temporary file
};

class BackupInterrupted : public testing::TestWithParam<SignalCase> {};

TEST_P(BackupInterrupted, LeavesNoPartialFileUnderAFinalName) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  const ProcessResult run =
      kestrel({"backup", facts.directory(), out.str()},
              with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB", "KESTREL_BAD_BLOCKS=3-3",
                         "KESTREL_BAD_SIGNAL=" + std::to_string(GetParam().signal)}));
  EXPECT_EQ(run.signal, GetParam().signal) << run.err;
  std::vector<std::string> names = names_of(out.path() / "VIDEO_TS");
  const std::vector<std::string> complete = {"VIDEO_TS.BUP", "VIDEO_TS.IFO", "VIDEO_TS.VOB",
                                             "VTS_01_0.BUP", "VTS_01_0.IFO", "VTS_01_0.VOB"};
  for (const std::string &name : complete)
    EXPECT_EQ(read_file(out / ("VIDEO_TS/" + name)), read_file(facts.video_ts() + "/" + name));
  const auto temporary = std::remove_if(names.begin(), names.end(), [](const std::string &n) {
    return n.rfind("VTS_01_1.VOB.kestrel-", 0) == 0;
  });
  EXPECT_EQ(names.end() - temporary, GetParam().temporary_removed ? 0 : 1);
  names.erase(temporary, names.end());
  EXPECT_EQ(names, complete);
}

INSTANTIATE_TEST_SUITE_P(Signals, BackupInterrupted,
                         testing::Values(SignalCase{"interrupt", SIGINT, true},
                                         SignalCase{"terminate", SIGTERM, true},
                                         SignalCase{"broken_pipe", SIGPIPE, true},
                                         SignalCase{"user", SIGUSR1, true},
                                         SignalCase{"alarm", SIGALRM, true},
                                         SignalCase{"file_size_limit", SIGXFSZ, true},
                                         SignalCase{"kill", SIGKILL, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BackupRefused, ChangesNothingWithoutForce) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  fs::create_directories(out.path() / "VIDEO_TS");
  write_file(out / "VIDEO_TS/VTS_02_1.VOB", {1, 2, 3});
  ProcessResult run = kestrel({"backup", facts.image(), out.str()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "kestrel: " + out.str() + "/VIDEO_TS/VTS_02_1.VOB exists; --force replaces it\n");
  EXPECT_EQ(names_of(out.path() / "VIDEO_TS"), std::vector<std::string>{"VTS_02_1.VOB"});
  EXPECT_EQ(read_file(out / "VIDEO_TS/VTS_02_1.VOB"), (Bytes{1, 2, 3}));

  run = kestrel({"backup", facts.image(), out.str(), "--force", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(out / "VIDEO_TS/VTS_02_1.VOB"),
            read_file(facts.video_ts() + "/VTS_02_1.VOB"));
}

TEST(BackupRefused, NeverWritesOverTheDiscItself) {
  const DiscFacts &facts = authored_disc("sample");
  const ProcessResult run = kestrel({"backup", facts.directory(), facts.directory(), "--force"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "kestrel: " + facts.directory() + "/VIDEO_TS is the disc's own VIDEO_TS directory\n");
}

// Progress is for people: on a terminal it shows, elsewhere and with --quiet
// it does not.
TEST(BackupProgress, ShowsOnATerminalOnly) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  ProcessResult run = run_on_terminal({KESTREL_TOOL, "backup", facts.image(), out / "a"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\rdone: 844.0 KiB of 844.0 KiB (100%), "), std::string::npos) << run.out;
  // Once done, the time it took: no time left.
  EXPECT_NE(run.out.find("/s, took "), std::string::npos) << run.out;

  run = run_on_terminal({KESTREL_TOOL, "backup", facts.image(), out / "b", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "");
}

// A run cut short does not say "done".
TEST(BackupProgress, AnInterruptedRunEndsItsLineStopped) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  std::vector<std::string> argv = {"/usr/bin/env"};
  for (const std::string &setting :
       with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB", "KESTREL_BAD_BLOCKS=3-3",
                  "KESTREL_BAD_SIGNAL=" + std::to_string(SIGINT)}))
    argv.push_back(setting);
  for (const std::string &arg :
       {std::string(KESTREL_TOOL), std::string("backup"), facts.directory(), out.str()})
    argv.push_back(arg);
  const ProcessResult run = run_on_terminal(argv);
  EXPECT_NE(run.out.find("\rstopped: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\rdone: "), std::string::npos) << run.out;
}

// The backup of the sample disc's directory on a terminal, with blocks 40 to
// 79 of VTS_01_1.VOB failing after 25 ms each, as a drive's do, and more
// settings for the failing-disc shim.
ProcessResult rescue_on_terminal(const std::string &out, std::vector<std::string> more = {}) {
  std::vector<std::string> argv = {"/usr/bin/env"};
  more.insert(more.end(), {"KESTREL_BAD_FILE=VTS_01_1.VOB", "KESTREL_BAD_BLOCKS=40-79",
                           "KESTREL_BAD_DELAY_MS=25"});
  for (const std::string &setting : with_shim(more)) argv.push_back(setting);
  for (const std::string &arg :
       {std::string(KESTREL_TOOL), std::string("backup"), authored_disc("sample").directory(), out})
    argv.push_back(arg);
  return run_on_terminal(argv);
}

// The progress line, each time it was drawn.
std::vector<std::string> drawn_lines(const std::string &terminal) {
  std::vector<std::string> lines;
  std::istringstream in(terminal);
  for (std::string line; std::getline(in, line, '\r');) lines.push_back(line);
  return lines;
}

// While a rescue tries block after failing block, the line is drawn again
// and again, saying which pass runs, how many blocks it has tried and how
// many are left for it, and how many blocks failed when read on their own.
// Blocks 40-79 fail: the kernel's copy stops at 40 and the run from there
// fails as a whole (96 blocks, to the file's end); trimming finds 40 bad from
// the front, reads 134 down to 80 and finds 79 bad; scraping tries the 38
// blocks between, each failing.  Every scraping line moves on from the last;
// none counts a block not yet tried as unreadable; and at the end the line
// says what it took, no time left, nor claims what was not copied.
TEST(BackupProgress, ARescueSaysItsPassAndWhatDoesNotRead) {
  TempDir out;
  const ProcessResult run = rescue_on_terminal(out.str());
  EXPECT_EQ(run.status, 1) << run.out;
  const std::vector<std::string> lines = drawn_lines(run.out);
  const std::string scraping = ", pass 4 (scraping): ";
  long long last_tried = -1;
  int seen = 0;
  for (const std::string &line : lines) {
    const std::size_t at = line.find(scraping);
    if (line.rfind("VTS_01_1.VOB ", 0) != 0 || at == std::string::npos) continue;
    SCOPED_TRACE(line);
    long long tried = -1, left = -1, unreadable = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + at + scraping.size(),
                          "%lld tried, %lld left, %lld unreadable", &tried, &left, &unreadable),
              3);
    EXPECT_EQ(tried + left, 38);
    EXPECT_GT(tried, last_tried);
    // The two edges trimming found, and each block scraping tried.
    EXPECT_EQ(unreadable, 2 + tried);
    last_tried = tried;
    ++seen;
  }
  EXPECT_GE(seen, 2) << run.out;
  const auto done = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string &l) { return l.rfind("done: ", 0) == 0; });
  ASSERT_NE(done, lines.end()) << run.out;
  // The disc's 844 KiB but the 40 blocks of 2 KiB that never read.
  EXPECT_EQ(done->rfind("done: 764.0 KiB of 844.0 KiB (90%), ", 0), 0u) << *done;
  EXPECT_EQ(done->find(" left"), std::string::npos) << *done;
  EXPECT_NE(done->find("/s, took "), std::string::npos) << *done;
}

// Ctrl-C in the middle of a rescue: the last line says "stopped:" with the
// part really copied.
TEST(BackupProgress, AStoppedRescueShowsWhatWasCopied) {
  TempDir out;
  const ProcessResult run = rescue_on_terminal(out.str(), {"KESTREL_SIGNAL_AFTER_FAILS=10"});
  const std::vector<std::string> lines = drawn_lines(run.out);
  const auto stopped = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
    return l.rfind("stopped: ", 0) == 0;
  });
  ASSERT_NE(stopped, lines.end()) << run.out;
  EXPECT_EQ(stopped->find("(100%)"), std::string::npos) << *stopped;
}

// Two backups given the same map at once: the second is refused at once,
// and changes nothing; the first goes on undisturbed.
TEST(BackupMap, TwoBackupsCannotShareAMap) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out1, out2, maps;
  const std::string map = maps / "backup.map";
  ProcessResult first;
  std::thread running([&] {
    first = kestrel({"backup", facts.directory(), out1.str(), "--quiet", "--map", map},
                    with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB", "KESTREL_BAD_BLOCKS=40-59",
                               "KESTREL_BAD_DELAY_MS=200"}));
  });
  // The first has begun once its map is there; it has seconds to go.
  for (int i = 0; i < 1000 && !fs::exists(map); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const ProcessResult second =
      kestrel({"backup", facts.directory(), out2.str(), "--quiet", "--map", map});
  running.join();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "kestrel: the map " + map + " is in use by another backup\n");
  EXPECT_FALSE(fs::exists(out2 / "VIDEO_TS"));
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_NE(first.err.find("VTS_01_1.VOB: blocks 40-59 unreadable, written as zeros"),
            std::string::npos)
      << first.err;
  EXPECT_EQ(file_text(map).find("partial"), std::string::npos) << file_text(map);
  EXPECT_FALSE(fs::exists(map + ".lock"));
}

// A copy of the sample disc's directory form, changed in one place.
struct ChangedDisc {
  explicit ChangedDisc(const std::function<void(const fs::path &video_ts)> &change) {
    fs::copy(authored_disc("sample").video_ts(), dir.path() / "VIDEO_TS");
    change(dir.path() / "VIDEO_TS");
  }
  TempDir dir;
};

// The backup lists what the disc holds by name: a file that is there but
// could not be copied in full fails the backup and is named, whatever the
// library's view of the title's parts.
TEST(BackupIncomplete, EveryFileOfTheDiscThatWasNotCopiedIsNamed) {
  struct Change {
    const char *label;
    std::function<void(const fs::path &)> apply;
    const char *named;
  } changes[] = {
      {"part 1 missing, part 2 there",
       [](const fs::path &v) { fs::rename(v / "VTS_01_1.VOB", v / "VTS_01_2.VOB"); },
       "VTS_01_2.VOB"},
      {"parts 1 and 3, not 2",
       [](const fs::path &v) { fs::copy_file(v / "VTS_01_1.VOB", v / "VTS_01_3.VOB"); },
       "VTS_01_3.VOB"},
      {"a FIFO for a menu file",
       [](const fs::path &v) {
         fs::remove(v / "VTS_02_0.VOB");
         ASSERT_EQ(::mkfifo((v / "VTS_02_0.VOB").c_str(), 0644), 0);
       },
       "VTS_02_0.VOB"},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE(c.label);
    ChangedDisc disc(c.apply);
    TempDir out;
    const ProcessResult run = kestrel({"backup", disc.dir.str(), out.str(), "--quiet"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("kestrel: " + std::string(c.named) +
                           " is on the disc but could not be copied\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("kestrel: the backup is incomplete: "), std::string::npos) << run.err;
  }
}

// The output's VIDEO_TS is never a directory the disc is read from, however
// it is reached, nor a link that leads out of the output directory.
TEST(BackupRefused, NeverWritesThroughALinkIntoTheSourceOrOutOfTheOutput) {
  ChangedDisc disc([](const fs::path &v) { fs::rename(v, v.parent_path() / "video_ts"); });
  TempDir out, elsewhere;
  fs::create_directory_symlink(disc.dir.path() / "video_ts", out.path() / "VIDEO_TS");
  ProcessResult run = kestrel({"backup", disc.dir.str(), out.str(), "--force"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kestrel: " + out.str() + "/VIDEO_TS is the disc's own VIDEO_TS directory\n");

  TempDir out2;
  fs::create_directory_symlink(elsewhere.path(), out2.path() / "VIDEO_TS");
  run = kestrel({"backup", authored_disc("sample").image(), out2.str()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kestrel: " + out2.str() + "/VIDEO_TS is a symbolic link out of " +
                         out2.str() + "; the copy is not written through it\n");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // A link that stays inside the output directory is followed.
  TempDir out3;
  fs::create_directory(out3.path() / "copy");
  fs::create_directory_symlink("copy", out3.path() / "VIDEO_TS");
  run = kestrel({"backup", authored_disc("sample").image(), out3.str(), "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(out3.path() / "copy/VTS_01_1.VOB"));
}

// The copy is checked by its VIDEO_TS alone: a stray information file beside
// it in the output directory neither fails nor passes it.
TEST(Backup, TheIdentifierCheckReadsTheCopysVideoTsAlone) {
  TempDir out;
  write_file(out / "VIDEO_TS.IFO", Bytes(2048, 0x55));
  const ProcessResult run =
      kestrel({"backup", authored_disc("sample").image(), out.str(), "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// Title set 0 is the video manager: a title that names it is refused.
TEST(BackupRefused, ATitleInTitleSetZero) {
  ChangedDisc disc([](const fs::path &v) {
    for (const char *name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) {
      // Title 1's title set number, in the first title search pointer.
      std::vector<uint8_t> ifo = read_file((v / name).string());
      const uint32_t sector =
          uint32_t{ifo[196]} << 24 | uint32_t{ifo[197]} << 16 | uint32_t{ifo[198]} << 8 | ifo[199];
      ifo.at(sector * 2048 + 8 + 6) = 0;
      write_file((v / name).string(), ifo);
    }
  });
  TempDir out;
  const ProcessResult run = kestrel({"backup", disc.dir.str(), out.str(), "--title", "1"});
  EXPECT_EQ(run.status, 1);
  const std::string said =
      "kestrel: " + disc.dir.str() + ": title 1 names title set 0, which cannot hold titles\n";
  ASSERT_GE(run.err.size(), said.size());
  EXPECT_EQ(run.err.substr(run.err.size() - said.size()), said);
}

// Parts recorded out of order on an image (part 2 before part 1) are copied
// from their own extents.
TEST(Backup, PartsOutOfOrderOnAnImageAreCopiedExactly) {
  auto tagged = [](uint8_t part, uint32_t blocks) {
    Bytes bytes(blocks * 2048u);
    for (uint32_t b = 0; b < blocks; ++b) bytes[b * 2048] = part, bytes[b * 2048 + 1] = uint8_t(b);
    return bytes;
  };
  UdfOptions options;
  options.files = {{"VIDEO_TS.IFO", Bytes(2048, 1), 0},
                   {"VTS_01_0.IFO", Bytes(2048, 2), 0},
                   {"VTS_01_2.VOB", tagged(2, 6), 0},
                   {"VTS_01_1.VOB", tagged(1, 9), 0}};
  TempDir dir, out;
  UdfImage::build(options).save(dir / "disc.iso");
  const ProcessResult run = kestrel({"backup", dir / "disc.iso", out.str(), "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(out / "VIDEO_TS/VTS_01_1.VOB"), tagged(1, 9));
  EXPECT_EQ(read_file(out / "VIDEO_TS/VTS_01_2.VOB"), tagged(2, 6));
}

}  // namespace
}  // namespace kestrel::test
