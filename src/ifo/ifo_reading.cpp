#include "ifo/ifo_reading.h"

#include <climits>

#include "kestrel/disc_reader.h"

namespace kestrel {

uint64_t table_budget(const disc_file_t *file) {
  const auto bytes = static_cast<uint64_t>(std::max(file->size_blocks, 0)) * DVD_BLOCK_LEN;
  return std::max(kTableBudgetFloor, kTableBudgetFactor * bytes);
}

bool charge(ifo_file_t *ifofile, uint64_t bytes) {
  table_reading_t &t = ifofile->file->tables;
  if (!t.budget_set) {
    t.budget_left = table_budget(ifofile->file);
    t.budget_set = true;
  }
  if (bytes > t.budget_left) {
    t.over_budget = true;
    return false;
  }
  t.budget_left -= bytes;
  return true;
}

void *table_calloc(ifo_file_t *ifofile, std::size_t count, std::size_t size) {
  if (count == 0) count = 1;
  if (count > SIZE_MAX / size || !charge(ifofile, uint64_t{count} * size)) return nullptr;
  void *p = std::calloc(count, size);
  if (p == nullptr) ifofile->file->tables.failed = true;
  return p;
}

bool seek_to(ifo_file_t *ifofile, uint64_t offset) {
  if (offset > INT32_MAX) return false;
  const auto wanted = static_cast<int32_t>(offset);
  return DVDFileSeek(ifofile->file, wanted) == wanted;
}

bool read_bytes(ifo_file_t *ifofile, void *data, uint64_t size) {
  if (size > INT32_MAX) return false;
  const int32_t got = KestrelBytes(ifofile->file, data, static_cast<int32_t>(size));
  if (got > 0) return true;
  const int64_t readable = DVDFileReadableBytes(ifofile->file);
  if (got < 0 || readable < 0 || size <= static_cast<uint64_t>(readable))
    ifofile->file->tables.failed = true;
  return false;
}

bool holds(ifo_file_t *ifofile, uint64_t size) {
  const int64_t readable = DVDFileReadableBytes(ifofile->file);
  if (readable < 0) {
    ifofile->file->tables.failed = true;
    return false;
  }
  return size <= static_cast<uint64_t>(readable);
}

}  // namespace kestrel
