// Readers share nothing: eight threads, each with its own reader on the same
// disc, walk the whole disc at once and see exactly what one walk alone sees.
// The ThreadSanitizer build runs this test.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/disc_walk.h"
#include "support/logged.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

TEST(Threads, EightReadersOnOneDiscSeeWhatOneSees) {
  constexpr int kThreads = 8;
  for (const Segment &s : segments()) {
    SCOPED_TRACE(s.path);
    const Calls alone = run_segment(s);
    ASSERT_TRUE(alone.at("disc id").ok);
    std::vector<Calls> together(kThreads);
    {
      std::vector<std::jthread> threads;
      for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { together[static_cast<std::size_t>(i)] = run_segment(s); });
    }
    for (const Calls &calls : together) {
      ASSERT_EQ(calls.size(), alone.size());
      for (const auto &[name, outcome] : alone) {
        const Outcome &seen = calls.at(name);
        EXPECT_EQ(seen.ok, outcome.ok) << name;
        EXPECT_EQ(seen.data, outcome.data) << name;
      }
    }
  }
}

// Two readers on two streams of the same image, in two threads.
TEST(Threads, ReadersOnStreamsDoNotInterfere) {
  const Segment s = segments().front();
  const std::vector<uint8_t> bytes = read_file(s.path);
  Calls alone = run_segment(s);
  alone.erase("open");
  std::vector<Calls> together(2);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < together.size(); ++i)
      threads.emplace_back([&, i] {
        MemoryStream stream;
        stream.bytes = &bytes;
        stream.most = i == 0 ? 1000 : 4096;
        stream_callbacks_t callbacks = stream.callbacks();
        disc_reader_t *reader = DVDOpenStream(&stream, &callbacks);
        if (reader == nullptr) return;
        together[i] = walk_reader(reader, s);
        DVDClose(reader);
      });
  }
  for (const Calls &calls : together) {
    ASSERT_EQ(calls.size(), alone.size());
    for (const auto &[name, outcome] : alone) {
      EXPECT_EQ(calls.at(name).ok, outcome.ok) << name;
      EXPECT_EQ(calls.at(name).data, outcome.data) << name;
    }
  }
}

// Two readers with two loggers (one function, two opaque pointers), in two
// threads: each logger hears its own reader alone, every time.  Each stream
// fails its reads at a block of its own, which every message names.
TEST(Threads, EachLoggerHearsItsOwnReaderOnly) {
  const DiscFacts &disc = authored_disc("sample");
  const std::vector<uint8_t> bytes = read_file(disc.image());
  constexpr int kRounds = 40;
  const uint64_t video = disc.file("VTS_01_1.VOB")->extent;
  const uint64_t kBadBlocks[] = {video + 3, video + 7};
  LogRecorder recorders[2];
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        for (int round = 0; round < kRounds; ++round) {
          MemoryStream stream;
          stream.bytes = &bytes;
          stream.bad_read = kBadBlocks[i] * DVD_BLOCK_LEN;
          stream_callbacks_t callbacks = stream.callbacks();
          disc_reader_t *reader =
              kestrel_open_stream(&stream, &callbacks, LogRecorder::log, &recorders[i]);
          if (reader == nullptr) return;
          std::vector<unsigned char> block(DVD_BLOCK_LEN);
          disc_file_t *missing = DVDOpenFile(reader, 9, READ_DOMAIN_IFO);
          DVDCloseFile(missing);
          // Block by block through the first title's video, which holds
          // both streams' bad blocks.
          disc_file_t *title = DVDOpenFile(reader, 1, READ_DOMAIN_TITLE_VOB);
          for (int32_t b = 0; title != nullptr && b < DVDFileSize(title); ++b)
            KestrelBlocks(title, b, 1, block.data());
          DVDCloseFile(title);
          DVDClose(reader);
        }
      });
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const std::vector<LogRecord> records = recorders[i].take();
    const std::string own = "Stream read failed near block " + std::to_string(kBadBlocks[i]);
    ASSERT_EQ(records.size(), 2u * kRounds) << i;
    for (std::size_t r = 0; r < records.size(); r += 2) {
      EXPECT_EQ(records[r].text, "DVDOpenFileUDF:UDFFindFile /VIDEO_TS/VTS_09_0.IFO failed");
      EXPECT_EQ(records[r + 1].text, own);
    }
  }
}

}  // namespace
}  // namespace kestrel
