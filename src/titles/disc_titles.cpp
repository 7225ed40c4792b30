// The C boundary of the titles layer: each title's play order at angle 1
// from the information files, the jump search, and the record made of them.
#include <algorithm>
#include <map>
#include <string>

#include "ifo/ifo_cache.h"
#include "io/disc_reader.h"
#include "kestrel/ifo_read.h"
#include "kestrel/time.h"
#include "play/plan.h"
#include "titles/titles.h"
#include "util/diagnostics.h"
#include "util/handles.h"

namespace kestrel::titles {
namespace {

// The most titles a disc holds: the title search table numbers them 1-99.
constexpr int kMostTitles = 99;

// What each title of the title table plays at angle 1, and how long.  A
// title of a title set the disc does not count, or whose information file
// or play order cannot be read, plays nothing known.  Each title set is
// opened once, and only while its titles are read.
std::vector<TitlePlay> title_plays(disc_reader_t *reader, const ifo_file_t &vmg) {
  std::vector<TitlePlay> plays;
  const tt_srpt_t *table = vmg.tt_srpt;
  const int listed = table && table->title ? table->nr_of_srpts : 0;
  const int sets = vmg.vmgi_mat ? std::min<int>(vmg.vmgi_mat->vmg_nr_of_title_sets, 99) : 0;
  for (int t = 0; t < std::min(listed, kMostTitles); ++t)
    plays.push_back({t + 1, table->title[t].title_set_nr, {}, -1});
  for (int set = 1; set <= sets; ++set) {
    if (std::none_of(plays.begin(), plays.end(),
                     [&](const TitlePlay &p) { return p.title_set == set; }))
      continue;
    file_stat_t stat;
    if (DVDFileStat(reader, set, READ_DOMAIN_IFO, &stat) != 0 &&
        DVDFileStat(reader, set, READ_DOMAIN_BUP, &stat) != 0)
      continue;
    const SharedIfo vts = shared_ifo(reader, set);
    if (!vts) continue;
    for (TitlePlay &play : plays) {
      if (play.title_set != set) continue;
      Plan plan;
      std::string why;
      if (!plan_title(*vts, table->title[play.number - 1], play.number, plan, why)) continue;
      // Its time is known when every cell's is.
      int64_t ticks = 0;
      for (const PlanSlot &slot : plan.slots) {
        const kestrel_stream_cell_t &cell = slot.choices[slot.choice(1)].shown;
        play.cells.push_back({cell.first_sector, cell.last_sector});
        if (ticks >= 0) ticks = cell.frames < 0 ? -1 : ticks + cell_ticks(cell);
      }
      play.ticks = ticks;
    }
  }
  return plays;
}

}  // namespace
}  // namespace kestrel::titles

extern "C" kestrel_disc_titles_t *kestrel_disc_titles(disc_reader_t *reader) {
  using namespace kestrel;
  if (reader == nullptr || called_from_logger(reader, "kestrel_disc_titles")) return nullptr;
  try {
    const SharedIfo vmg = shared_ifo(reader, 0);
    if (!vmg) {
      report(reader->log, KESTREL_LOG_ERROR,
             "libkestrel: The disc's titles: the video manager cannot be read.\n");
      return nullptr;
    }
    const std::vector<titles::TitlePlay> plays = titles::title_plays(reader, *vmg);
    const std::vector<titles::Target> targets = titles::find_jump_targets(reader, *vmg);
    kestrel_disc_titles_t *out = titles::make_disc_titles(plays, targets);
    if (out == nullptr)
      report(reader->log, KESTREL_LOG_ERROR, "libkestrel: The disc's titles: out of memory.\n");
    return out;
  } catch (...) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel: The disc's titles: out of memory.\n");
    return nullptr;
  }
}
