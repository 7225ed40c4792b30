// Discs read through DVDOpenStream: every reading function of the library is
// served from the caller's stream exactly as from the image's path, and the
// stream's faults are reported and fail the reads they touch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.h"
#include "support/disc_walk.h"
#include "support/handles.h"
#include "support/logged.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

// The walk of a disc through a stream, without its open.
Calls walk_stream(MemoryStream stream, const Segment &s) {
  // The stream comes in by value, so what a walk does to it stays in this copy and the caller's
  // can be used again. The reader is declared last and so goes first, while the callbacks and the
  // stream it was given still exist.
  stream_callbacks_t callbacks = stream.callbacks();
  ReaderPtr reader(open_reader_stream(&stream, &callbacks));
  if (!reader) return {};
  return walk_reader(reader.get(), s);
}

// Each name of the stream's walk must also be in by_path, or at() throws. As the counts differ by
// just "open", neither walk can hold a name the other lacks.
void expect_same_walk(const Calls &by_path, const Calls &by_stream, const std::string &label) {
  ASSERT_EQ(by_stream.size() + 1, by_path.size()) << label;  // the path walk records its open
  for (const auto &[name, outcome] : by_stream) {
    const Outcome &expected = by_path.at(name);
    EXPECT_EQ(outcome.ok, expected.ok) << label << ": " << name;
    EXPECT_EQ(outcome.data, expected.data) << label << ": " << name;
  }
}

TEST(Streams, EveryAuthoredImageReadsAsThroughItsPath) {
  for (const Segment &s : segments()) {
    // A directory disc has no single run of bytes to serve as a stream.
    if (!s.image) continue;
    const std::vector<uint8_t> bytes = read_file(s.path);
    const Calls by_path = run_segment(s);
    // Had the image failed to open, by_path would hold "open" alone, and an empty stream walk
    // would then pass the size check.
    ASSERT_TRUE(by_path.at("disc id").ok);
    MemoryStream stream;
    stream.bytes = &bytes;
    expect_same_walk(by_path, walk_stream(stream, s), s.disc + " with a size");
    stream.sized = false;
    expect_same_walk(by_path, walk_stream(stream, s), s.disc + " without a size");
  }
}

TEST(Streams, AStreamOfOneByteACallReadsEverything) {
  const Segment s = segments().front();
  // segments() lists each disc's image ahead of its directory, so the front one is an image.
  ASSERT_TRUE(s.image);
  const std::vector<uint8_t> bytes = read_file(s.path);
  MemoryStream stream;
  stream.bytes = &bytes;
  // Each block now has to be put together from many short reads.
  stream.most = 1;
  expect_same_walk(run_segment(s), walk_stream(stream, s), "one byte a call");
}

TEST(Streams, FaultsAreReportedAndFailTheReadsTheyTouch) {
  const DiscFacts &sample = authored_disc("sample");
  const std::vector<uint8_t> bytes = read_file(sample.image());
  // The extent counts blocks, and is widened before the multiplication so that the byte offset
  // cannot overflow 32 bits.
  const uint64_t title = uint64_t{sample.file("VTS_01_1.VOB")->extent} * DVD_BLOCK_LEN;
  const uint64_t inside = title + 10 * DVD_BLOCK_LEN;
  struct Case {
    const char *label;
    void (*plan)(MemoryStream &, uint64_t);
    std::string message;
  } cases[] = {
      {"read error", [](MemoryStream &m, uint64_t at) { m.bad_read = at + 5; },
       "libkestrel: Stream read failed near block "},
      {"seek error", [](MemoryStream &m, uint64_t at) { m.bad_seek = at; },
       "libkestrel: Stream seek to block "},
      {"early end", [](MemoryStream &m, uint64_t at) { m.ends = at + 100; },
       "libkestrel: Stream ended at byte " + std::to_string(inside + 100) +
           ", before its size of " + std::to_string(bytes.size()) + " bytes\n"},
  };
  for (const Case &c : cases) {
    MemoryStream stream;
    stream.bytes = &bytes;
    stream_callbacks_t callbacks = stream.callbacks();
    ReaderPtr reader(open_reader_stream(&stream, &callbacks));
    ASSERT_NE(reader, nullptr) << c.label;
    FilePtr file(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
    ASSERT_NE(file, nullptr) << c.label;
    // The fault is planted once both opens are done, in the very stream the reader points to, so
    // that it meets the block reads below and not the opening.
    c.plan(stream, inside);
    // Block 0, then a jump to block 10, so the stream is positioned there.
    std::vector<unsigned char> blocks(10 * DVD_BLOCK_LEN);
    CaptureStderr err;
    // Block 0 lies before every planted fault, so it must still be read.
    EXPECT_EQ(KestrelBlocks(file.get(), 0, 1, blocks.data()), 1) << c.label;
    const int32_t got = KestrelBlocks(file.get(), 10, 10, blocks.data());
    const std::string said = err.release();
    EXPECT_LE(got, 0) << c.label;
    EXPECT_NE(said.find(c.message), std::string::npos) << c.label << ": " << said;
  }
}

TEST(Streams, ARecordWithoutItsReadOrSeekIsRefused) {
  const std::vector<uint8_t> bytes(64 * DVD_BLOCK_LEN);
  MemoryStream stream;
  stream.bytes = &bytes;
  for (int missing = 0; missing < 2; ++missing) {
    // A fresh record each round leaves just one callback missing: seek first, then read.
    stream_callbacks_t callbacks = stream.callbacks();
    if (missing == 0) callbacks.seek = nullptr;
    if (missing == 1) callbacks.read = nullptr;
    CaptureStderr err;
    EXPECT_EQ(open_reader_stream(&stream, &callbacks), nullptr);
    EXPECT_EQ(err.release(), "libkestrel: Could not open (null)\n");
  }
}

}  // namespace
}  // namespace kestrel
