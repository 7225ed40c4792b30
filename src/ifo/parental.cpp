// The parental management table (PTL_MAIT): per country, the masks of the
// eight parental levels for the video manager and each title set.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ifo/ifo_internal.h"
#include "ifo/ifo_reading.h"
#include "kestrel/ifo_read.h"
#include "util/byteorder.h"
#include "util/diagnostics.h"

namespace kestrel {
namespace {

constexpr unsigned kMaxTitleSets = 99;

void free_ptl_mait(ptl_mait_t *table) {
  if (table == nullptr) return;
  if (table->countries != nullptr)
    for (unsigned i = 0; i < table->nr_of_countries; ++i) std::free(table->countries[i].pf_ptl_mai);
  std::free(table->countries);
  std::free(table);
}

// clang-format off

int read_ptl_mait(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vmgi_mat == nullptr) return 0;
  if (ifofile->vmgi_mat->ptl_mait == 0) return 1;  // no parental table on this disc
  const uint64_t start = sector_offset(ifofile->vmgi_mat->ptl_mait);
  uint8_t header[PTL_MAIT_SIZE];
  auto table = begin_table<ptl_mait_t, free_ptl_mait>(ifofile, start, header, sizeof header);
  if (!table) return 0;
  ptl_mait_t *ptl_mait = table.get();
  BeCursor c(header, sizeof header);
  ptl_mait->nr_of_countries = c.u16();
  ptl_mait->nr_of_vtss = c.u16();
  ptl_mait->last_byte = c.u32();
  CHECK_VALUE(ptl_mait->nr_of_countries != 0);
  CHECK_VALUE(ptl_mait->nr_of_countries < 100);
  CHECK_VALUE(ptl_mait->nr_of_vtss != 0);
  CHECK_VALUE(ptl_mait->nr_of_vtss < 100);
  CHECK_VALUE(ptl_mait->nr_of_countries * PTL_MAIT_COUNTRY_SIZE <= ptl_mait->last_byte + 1 - PTL_MAIT_SIZE);

  // Each level table has a column per title set, and a disc has at most 99:
  // more columns than that are no disc's, and only make every country's table
  // larger.
  if (ptl_mait->nr_of_vtss > kMaxTitleSets) {
    report(log_of(ifofile), KESTREL_LOG_WARN, "libkestrel: PTL_MAIT covers %u title sets, more than a disc can hold: the table is left out.\n",
           static_cast<unsigned>(ptl_mait->nr_of_vtss));
    return 0;
  }

  const unsigned countries = ptl_mait->nr_of_countries;
  // The country count is not set until the records exist, so that a failure
  // releases only what is there.
  ptl_mait->nr_of_countries = 0;
  ptl_mait->countries = calloc_records<ptl_mait_country_t>(ifofile, countries).release();
  if (ptl_mait->countries == nullptr) return 0;
  ptl_mait->nr_of_countries = static_cast<uint16_t>(countries);
  if (countries == 0) {
    ifofile->ptl_mait = table.release();
    return 1;
  }
  for (unsigned i = 0; i < countries; ++i) {
    uint8_t raw[PTL_MAIT_COUNTRY_SIZE];
    if (!read_bytes(ifofile, raw, sizeof raw)) {
      report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read PTL_MAIT.\n");
      return 0;
    }
    BeCursor r(raw, sizeof raw);
    ptl_mait->countries[i].country_code = r.u16();
    r.raw(&ptl_mait->countries[i].zero_1, 2);
    ptl_mait->countries[i].pf_ptl_mai_start_byte = r.u16();
    r.raw(&ptl_mait->countries[i].zero_2, 2);
  }
  for (unsigned i = 0; i < countries; ++i) {
    CHECK_ZERO(ptl_mait->countries[i].zero_1);
    CHECK_ZERO(ptl_mait->countries[i].zero_2);
    CHECK_VALUE(ptl_mait->countries[i].pf_ptl_mai_start_byte + sizeof(pf_level_t) * (ptl_mait->nr_of_vtss + 1) <= ptl_mait->last_byte + 1);
  }
  // Each country's level table: 8 rows (level 8 first) of nr_of_vtss + 1
  // masks (the video manager first), stored transposed and reversed so that
  // entry j of pf_ptl_mai[v] is the mask of level j + 1 for column v.
  const unsigned columns = ptl_mait->nr_of_vtss + 1U;
  const std::size_t level_bytes = std::size_t{columns} * sizeof(pf_level_t);
  std::vector<uint8_t> staging;
  for (unsigned i = 0; i < countries; ++i) {
    if (!seek_to(ifofile, start + ptl_mait->countries[i].pf_ptl_mai_start_byte)) {
      report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to seek PTL_MAIT table at index %d.\n", static_cast<int>(i));
      return 0;
    }
    if (!holds(ifofile, level_bytes)) {
      report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read PTL_MAIT table at index %d.\n", static_cast<int>(i));
      return 0;
    }
    staging.resize(level_bytes);
    if (!read_bytes(ifofile, staging.data(), staging.size())) {
      report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read PTL_MAIT table at index %d.\n", static_cast<int>(i));
      return 0;
    }
    auto *levels = static_cast<pf_level_t *>(table_calloc(ifofile, columns, sizeof(pf_level_t)));
    if (levels == nullptr) return 0;
    for (unsigned v = 0; v < columns; ++v)
      for (unsigned j = 0; j < 8; ++j)
        levels[v][j] = be16(staging.data() + (std::size_t{7 - j} * columns + v) * 2);
    ptl_mait->countries[i].pf_ptl_mai = levels;
  }
  ifofile->ptl_mait = table.release();
  return 1;
}

// clang-format on

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int ifoRead_PTL_MAIT(ifo_file_t *ifofile) { return guarded(read_ptl_mait, ifofile); }
void ifoFree_PTL_MAIT(ifo_file_t *ifofile) {
  free_table(ifofile, &ifo_file_t::ptl_mait, free_ptl_mait);
}

}  // extern "C"
