// Readers share nothing: eight threads, each with its own reader on the same
// disc, walk the whole disc at once and see exactly what one walk alone sees.
// The ThreadSanitizer build runs this test.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/disc_walk.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"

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

}  // namespace
}  // namespace kestrel
