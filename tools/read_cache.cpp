// A first cache: every read is a request of its own.  (The policy of windows,
// planned ranges and read-ahead replaces this.)
#include "read_cache.h"

#include <algorithm>

namespace kestrel::tool {

struct ReadCache::State {
  std::unique_ptr<RangeSource> source;
};

ReadCache::ReadCache(std::unique_ptr<RangeSource> source) : state_(std::make_unique<State>()) {
  state_->source = std::move(source);
}

ReadCache::~ReadCache() = default;

int64_t ReadCache::size() const { return state_->source->size(); }

int64_t ReadCache::read(int64_t offset, unsigned char *out, int64_t length) {
  const int64_t size = state_->source->size();
  if (offset < 0 || length <= 0 || offset >= size) return 0;
  length = std::min(length, size - offset);
  state_->source->fetch({ByteRange{offset, length}}, {out});
  return length;
}

void ReadCache::plan(std::vector<ByteRange>) {}

}  // namespace kestrel::tool
