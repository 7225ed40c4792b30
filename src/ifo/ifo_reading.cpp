/*
 * Holds what a file's tables may allocate to a budget and reads their bytes at checked positions.
 * Table readers allocate through table_calloc, which charges the file and its reader before any
 * memory is taken. Refusals and failures are left as flags in file->tables, which ifoOpen examines
 * after a reader returns. That record must be reset before each new reading, since its budget and
 * flags carry over from call to call.
 */
#include "ifo/ifo_reading.h"

#include <climits>

#include "io/disc_reader.h"
#include "kestrel/disc_reader.h"
#include "util/diagnostics.h"

namespace kestrel {

uint64_t table_budget(disc_file_t *file) {
  // The bytes are capped before they are scaled, so the product cannot wrap.
  const uint64_t held = std::min(DVDFileStoredBytes(file), kTableBudgetCeiling);
  // A file holding 100,000 bytes gets 1,600,000; one holding 10,000 would get 160,000 and is
  // raised to 1,048,576.
  return std::clamp(kTableBudgetFactor * held, kTableBudgetFloor, kTableBudgetCeiling);
}

bool charge(ifo_file_t *ifofile, uint64_t bytes) {
  disc_file_t *file = ifofile->file;
  table_reading_t &t = file->tables;
  if (!t.budget_set) {
    t.budget_left = table_budget(file);
    t.budget_set = true;
  }
  if (bytes > t.budget_left) {
    t.over_budget = true;
    return false;
  }
  uint64_t &held = file->reader->table_bytes;
  // Capping held first keeps the subtraction from wrapping: a total already past the ceiling
  // leaves no room.
  if (bytes > kReaderTableCeiling - std::min(held, kReaderTableCeiling)) {
    t.over_reader_budget = true;
    return false;
  }
  t.budget_left -= bytes;
  held += bytes;
  file->table_bytes_charged += bytes;
  return true;
}

void *table_calloc(ifo_file_t *ifofile, std::size_t count, std::size_t size) {
  // A count of zero still yields a record, so null here means only a refusal or a failure.
  if (count == 0) count = 1;
  if (count > SIZE_MAX / size || !charge(ifofile, uint64_t{count} * size)) return nullptr;
  void *p = std::calloc(count, size);
  if (p == nullptr) ifofile->file->tables.failed = true;
  return p;
}

void report_held_back(disc_file_t *file, const char *name) {
  diagnostic_limit_t &limit = file->tables.diagnostics;
  if (limit.held_back == 0) return;
  if (name != nullptr)
    report(file->reader->log, KESTREL_LOG_WARN,
           "libkestrel: %s: %u more check diagnostics of its tables were not shown.\n", name,
           limit.held_back);
  else
    report(file->reader->log, KESTREL_LOG_WARN,
           "libkestrel: %u more check diagnostics of the table were not shown.\n", limit.held_back);
  limit.held_back = 0;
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
  // Asking for 100 bytes with 40 readable leaves failed unset.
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
