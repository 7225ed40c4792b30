// info through the read cache, as a disc behind a URL is read: the library's
// stream callbacks over the cache, over a source that reads the image file
// and counts its fetches.  Each test disc's document is the one read from the
// file directly, within the requests and bytes an image elsewhere may cost.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "disc_info.h"
#include "read_cache.h"
#include "support/test_data.h"
#include "tool.h"

namespace kestrel::tool {
namespace {

class FileSource : public RangeSource {
 public:
  explicit FileSource(const std::string &path) : in_(path, std::ios::binary) {
    in_.seekg(0, std::ios::end);
    size_ = static_cast<int64_t>(in_.tellg());
  }
  int64_t size() const override { return size_; }
  void fetch(const std::vector<ByteRange> &ranges,
             const std::vector<unsigned char *> &out) override {
    const std::lock_guard lock(mutex_);
    ++requests;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      in_.seekg(ranges[i].offset);
      in_.read(reinterpret_cast<char *>(out[i]), ranges[i].length);
      if (!in_) throw Failure("cannot read the image");
      bytes += ranges[i].length;
    }
  }
  int requests = 0;
  int64_t bytes = 0;

 private:
  std::ifstream in_;
  int64_t size_ = 0;
  std::mutex mutex_;
};

struct Stream {
  ReadCache *cache;
  int64_t at = 0;
};

int seek(void *stream, uint64_t position) {
  static_cast<Stream *>(stream)->at = static_cast<int64_t>(position);
  return 0;
}

int read(void *stream, void *buffer, int size) {
  auto *s = static_cast<Stream *>(stream);
  try {
    const int64_t got = s->cache->read(s->at, static_cast<unsigned char *>(buffer), size);
    s->at += got;
    return static_cast<int>(got);
  } catch (const Failure &) {
    return -1;
  }
}

int64_t size(void *stream) { return static_cast<Stream *>(stream)->cache->size(); }

TEST(ReadCacheInfo, EveryTestDiscWithinTheRequestsAndBytesOfItsBudget) {
  std::vector<const test::DiscFacts *> discs;
  for (const test::DiscFacts &facts : test::authored_discs()) discs.push_back(&facts);
  for (const test::DiscFacts *facts :
       {&test::rip_disc(), &test::decoy_disc(), &test::episodes_disc(), &test::forced_disc()})
    discs.push_back(facts);
  for (const test::DiscFacts *facts : discs) {
    SCOPED_TRACE(facts->name);
    auto owned = std::make_unique<FileSource>(facts->image());
    FileSource &source = *owned;
    ReadCache cache(std::move(owned));
    Stream stream{&cache};
    stream_callbacks_t callbacks{seek, read, size};
    ReaderPtr reader(DVDOpenStream(&stream, &callbacks), ReaderCloser{});
    ASSERT_TRUE(reader);
    // What the tool plans once the disc is open: the information files and
    // their backups, where the file system puts them.
    std::vector<ByteRange> plan;
    int64_t information_bytes = 0;
    int title_sets = 0;
    for (const test::FileFact &f : facts->files) {
      const std::string kind = f.name.substr(f.name.size() - 4);
      if (kind != ".IFO" && kind != ".BUP") continue;
      plan.push_back(ByteRange{int64_t{f.extent} * 2048, static_cast<int64_t>(f.size)});
      information_bytes += static_cast<int64_t>(f.size);
      if (kind == ".IFO" && f.name != "VIDEO_TS.IFO") ++title_sets;
    }
    cache.plan(plan);
    const std::string remote = info_json_text(read_disc_info(reader, "disc.iso"));
    reader.reset();

    const ReaderPtr local(DVDOpen(facts->image().c_str()), ReaderCloser{});
    ASSERT_TRUE(local);
    EXPECT_EQ(remote, info_json_text(read_disc_info(local, "disc.iso")));
    EXPECT_LE(source.requests, title_sets + 4);
    EXPECT_LE(source.bytes, information_bytes + 2 * 1024 * 1024);
    std::printf("%-9s %d title sets: %2d requests, %7lld bytes\n", facts->name.c_str(), title_sets,
                source.requests, static_cast<long long>(source.bytes));
  }
}

}  // namespace
}  // namespace kestrel::tool
