// A reader's logger: it receives, one call each, what standard error would
// have received from the same reader, in the documented form and at the
// documented level, and nothing of that reader reaches standard error.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/bytes.h"
#include "support/capture.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/logged.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

// Opens the scenario's disc with a logger (null: none).
using Opener = std::function<disc_reader_t *(kestrel_log_fn, void *)>;

struct Scenario {
  const char *label;
  Opener open;
  std::function<void(disc_reader_t *)> use;
};

// What one run of a scenario wrote to standard error and gave its logger.
struct Outcome {
  std::string written;
  std::vector<LogRecord> logged;
};

Outcome run(const Scenario &s, kestrel_log_fn log) {
  LogRecorder recorder;
  CaptureStdout out;  // ifo_print's dump is not the point here
  CaptureStderr err;
  if (disc_reader_t *reader = s.open(log, &recorder)) {
    s.use(reader);
    DVDClose(reader);
  }
  Outcome r;
  r.written = err.release();
  r.logged = recorder.take();
  return r;
}

Opener path_opener(std::string path) {
  return
      [path](kestrel_log_fn log, void *opaque) { return kestrel_open(path.c_str(), log, opaque); };
}

// Every layer that reports for a reader, each through a failure of its own.
std::vector<Scenario> scenarios(const TempDir &dir, const CopiedDisc &damaged,
                                const CopiedDisc &bare, MemoryStream &stream,
                                stream_callbacks_t &callbacks) {
  return {
      {"a path that is not there", path_opener(dir / "missing"), [](disc_reader_t *) {}},
      {"a file that holds no disc", path_opener(dir / "random.bin"),
       [](disc_reader_t *reader) {
         ifoClose(ifoOpen(reader, 0));
         unsigned char id[16];
         DVDDiscID(reader, id);
         char label[33];
         DVDISOVolumeInfo(reader, label, sizeof label, nullptr, 0);
       }},
      {"a directory without the information files of a title set", path_opener(bare.root()),
       [](disc_reader_t *reader) {
         ifoClose(ifoOpenVTSI(reader, 1));
         ifoClose(ifoOpen(reader, 1));
         unsigned char id[16];
         DVDDiscID(reader, id);
         ifo_print(reader, 1);
       }},
      {"tables that break the format's rules", path_opener(damaged.root()),
       [](disc_reader_t *reader) {
         ifoClose(ifoOpen(reader, 0));
         ifoClose(ifoOpen(reader, 2));
       }},
      {"a stream whose read fails",
       [&](kestrel_log_fn log, void *opaque) {
         return kestrel_open_stream(&stream, &callbacks, log, opaque);
       },
       [](disc_reader_t *reader) {
         disc_file_t *title = DVDOpenFile(reader, 1, READ_DOMAIN_TITLE_VOB);
         std::vector<unsigned char> blocks(64 * DVD_BLOCK_LEN);
         KestrelBlocks(title, 0, 64, blocks.data());
         DVDCloseFile(title);
       }},
  };
}

class Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "random.bin", Bytes(10 * DVD_BLOCK_LEN, 0x5A));
    damaged_.patch("VIDEO_TS.IFO", 16, {0xAB});
    damaged_.patch("VTS_02_0.IFO", 259, {2});
    for (const char *name : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) bare_.remove(name);
    image_ = read_file(authored_disc("sample").image());
    stream_.bytes = &image_;
    // A read error in the first title set's video.
    stream_.bad_read =
        uint64_t{authored_disc("sample").file("VTS_01_1.VOB")->extent} * DVD_BLOCK_LEN + 4096;
    callbacks_ = stream_.callbacks();
  }

  TempDir dir_;
  CopiedDisc damaged_{authored_disc("sample").video_ts()};
  CopiedDisc bare_{authored_disc("sample").video_ts()};
  std::vector<uint8_t> image_;
  MemoryStream stream_;
  stream_callbacks_t callbacks_{};
};

TEST_F(Logger, ReceivesWhatStandardErrorWouldHaveReceivedAndNothingReachesIt) {
  for (const Scenario &s : scenarios(dir_, damaged_, bare_, stream_, callbacks_)) {
    SCOPED_TRACE(s.label);
    const Outcome plain = run(s, nullptr);
    const Outcome logged = run(s, LogRecorder::log);
    ASSERT_NE(plain.written, "");
    EXPECT_EQ(plain.logged.size(), 0u);
    EXPECT_EQ(logged.written, "");
    std::string rebuilt;
    for (const LogRecord &r : logged.logged) {
      rebuilt += as_written(r.text);
      EXPECT_EQ(r.level, documented_level(r.text)) << r.text;
      EXPECT_FALSE(r.text.ends_with('\n')) << r.text;
      EXPECT_FALSE(r.text.starts_with("libkestrel")) << r.text;
    }
    EXPECT_EQ(rebuilt, plain.written);
  }
}

// The texts and levels as an application sees them, for a failure to open and
// for checks that span several lines.
TEST_F(Logger, MessagesLoseThePrefixAndTheOuterLineBreaksOnly) {
  LogRecorder recorder;
  const std::string missing = dir_ / "missing";
  EXPECT_EQ(kestrel_open(missing.c_str(), LogRecorder::log, &recorder), nullptr);
  EXPECT_EQ(recorder.take(), (std::vector<LogRecord>{
                                 {KESTREL_LOG_ERROR, "Can't stat " + missing},
                                 {KESTREL_LOG_ERROR, "No such file or directory"},
                                 {KESTREL_LOG_ERROR, "Could not open " + missing},
                             }));

  ReaderPtr reader(kestrel_open(damaged_.root().c_str(), LogRecorder::log, &recorder));
  ifoClose(ifoOpen(reader.get(), 0));
  ifoClose(ifoOpenVTSI(reader.get(), 7));
  std::vector<LogRecord> records = recorder.take();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].level, KESTREL_LOG_WARN);
  EXPECT_TRUE(records[0].text.starts_with("*** Zero check failed in src/ifo_read.cpp:"));
  EXPECT_TRUE(records[0].text.ends_with("\n    for vmgi_mat->zero_1 = 0xab0000000000000000000000"))
      << records[0].text;
  EXPECT_EQ(records[1], (LogRecord{KESTREL_LOG_ERROR,
                                   "DVDOpenFilePath:findDVDFile /VIDEO_TS/VTS_07_0.IFO failed"}));
  EXPECT_EQ(records[3], (LogRecord{KESTREL_LOG_ERROR, "Can't open file VTS_07_0.IFO."}));
}

// A logger that calls into its own reader (to learn more about a failure,
// say) runs inside the library's call: each such call is refused with its
// failure result and a line on standard error, and never reaches the logger
// again, which would recurse without end.  The reader is unharmed.
TEST(LoggerCallingBack, EveryCallIntoItsOwnReaderIsRefused) {
  struct Meddler {
    disc_reader_t *reader = nullptr;
    int messages = 0;
    std::vector<std::string> results;
    static void log(void *opaque, kestrel_log_level_t, const char *) {
      auto *self = static_cast<Meddler *>(opaque);
      if (++self->messages > 1) return;  // once is enough to see every refusal
      disc_reader_t *r = self->reader;
      unsigned char id[16];
      char label[33];
      file_stat_t stat;
      auto &out = self->results;
      out.push_back(DVDOpenFile(r, 1, READ_DOMAIN_IFO) == nullptr ? "null" : "file");
      out.push_back(ifoOpen(r, 0) == nullptr ? "null" : "ifo");
      out.push_back(std::to_string(DVDDiscID(r, id)));
      out.push_back(std::to_string(DVDFileStat(r, 1, READ_DOMAIN_IFO, &stat)));
      out.push_back(std::to_string(UDFGetVolumeIdentifier(r, label, sizeof label)));
      out.push_back(kestrel_title_open(r, 1, 1) == nullptr ? "null" : "stream");
      DVDClose(r);  // refused: the reader stays
    }
  } meddler;
  const DiscFacts &disc = authored_disc("sample");
  CaptureStderr err;
  ReaderPtr reader(kestrel_open(disc.image().c_str(), Meddler::log, &meddler));
  ASSERT_NE(reader, nullptr);
  meddler.reader = reader.get();
  EXPECT_EQ(DVDOpenFile(reader.get(), 7, READ_DOMAIN_IFO), nullptr);  // reports: no such file
  EXPECT_EQ(meddler.results, (std::vector<std::string>{"null", "null", "-1", "-1", "0", "null"}));
  const std::string written = err.release();
  for (const char *function : {"DVDOpenFile", "ifoOpen", "DVDDiscID", "DVDFileStat",
                               "UDFGetVolumeIdentifier", "kestrel_title_open", "DVDClose"})
    EXPECT_NE(written.find(std::string("libkestrel: ") + function +
                           ": the reader's logger called into its own reader; the call is "
                           "refused.\n"),
              std::string::npos)
        << function << " in " << written;
  // Outside its logger, the reader works as before.
  IfoPtr vmg(ifoOpen(reader.get(), 0));
  EXPECT_NE(vmg, nullptr);
  unsigned char id[16];
  EXPECT_EQ(DVDDiscID(reader.get(), id), 0);
}

}  // namespace
}  // namespace kestrel
