// The reader's kept information files (see ifo_cache.h).
#include "ifo/ifo_cache.h"

#include <algorithm>
#include <array>
#include <new>

#include "file/file_handle.h"
#include "io/disc_reader.h"

namespace kestrel {

struct ifo_cache_t {
  std::array<IfoPtr, 100> files;
  uint64_t table_bytes = 0;
};

void ifo_cache_deleter::operator()(ifo_cache_t *cache) const { delete cache; }

SharedIfo shared_ifo(disc_reader_t *reader, int title) {
  if (reader == nullptr) return {};
  const bool keepable = title >= 0 && title <= 99;
  if (keepable && reader->ifo_cache && reader->ifo_cache->files[title])
    return SharedIfo(reader->ifo_cache->files[title].get());
  const unsigned long before = reader->messages;
  IfoPtr file(ifoOpen(reader, title));
  // Only a file that opened whole and silently is kept: one whose opening
  // said something says it again at every call, as a fresh open would.
  if (!file || !keepable || reader->messages != before || file->file == nullptr)
    return SharedIfo(std::move(file));
  if (!reader->ifo_cache) {
    reader->ifo_cache.reset(new (std::nothrow) ifo_cache_t());
    if (!reader->ifo_cache) return SharedIfo(std::move(file));
  }
  ifo_cache_t &cache = *reader->ifo_cache;
  disc_file_t &opened = *file->file;
  const uint64_t bytes = opened.table_bytes_charged;
  if (bytes > kKeptTableBytes - cache.table_bytes) return SharedIfo(std::move(file));
  // The kept tables leave the account of the files open at once: keeping
  // them must not make a later open fail that would have read before.
  cache.table_bytes += bytes;
  reader->table_bytes -= std::min(reader->table_bytes, bytes);
  opened.table_bytes_charged = 0;
  // Its tables are all read: the kept file holds no descriptor open (in
  // directory mode) and no second copy of its bytes (in image mode).
  for (auto &input : opened.part_inputs) input.reset();
  opened.cached_data.reset();
  opened.cached_size = 0;
  cache.files[title] = std::move(file);
  return SharedIfo(cache.files[title].get());
}

}  // namespace kestrel
