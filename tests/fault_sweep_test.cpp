// Fault injection: every read, seek and allocation the library makes is failed
// in turn, one per run, over a run that opens each authored disc in both
// modes, opens every information file, reads every file and computes the disc
// identifier.  Whatever fails, nothing crashes or leaks (the sanitizer build
// runs this too), and no call reports success with data that differs from a
// clean run.
//
// Readers share nothing, so a run is a sequence of independent segments (one
// disc in one mode), and the Nth call of a segment is failed by running that
// segment alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fault/fault_shim.h"
#include "kestrel/kestrel.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

// ---- What a run saw ------------------------------------------------------------

// FNV-1a over everything a call returned.
class Hash {
 public:
  Hash &add(const void *data, std::size_t size) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) value_ = (value_ ^ p[i]) * 1099511628211ULL;
    return *this;
  }
  template <typename T>
  Hash &add(const T &value) {
    return add(&value, sizeof value);
  }
  // A record whose pointers differ from run to run: its bytes with them cleared.
  template <typename T, typename... Pointers>
  Hash &add_without(const T &record, Pointers T::*...pointers) {
    T copy;
    std::memcpy(&copy, &record, sizeof copy);
    ((copy.*pointers = nullptr), ...);
    return add(&copy, sizeof copy);
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 14695981039346656037ULL;
};

void hash_pgc(Hash &h, const pgc_t *pgc) {
  h.add(pgc != nullptr);
  if (pgc == nullptr) return;
  pgc_t copy;
  std::memcpy(&copy, pgc, sizeof copy);
  copy.command_tbl = nullptr;
  copy.program_map = nullptr;
  copy.cell_playback = nullptr;
  copy.cell_position = nullptr;
  copy.ref_count = 0;
  h.add(&copy, sizeof copy);
  if (const pgc_command_tbl_t *t = pgc->command_tbl) {
    h.add(t->nr_of_pre).add(t->nr_of_post).add(t->nr_of_cell).add(t->last_byte);
    if (t->pre_cmds) h.add(t->pre_cmds, t->nr_of_pre * sizeof(vm_cmd_t));
    if (t->post_cmds) h.add(t->post_cmds, t->nr_of_post * sizeof(vm_cmd_t));
    if (t->cell_cmds) h.add(t->cell_cmds, t->nr_of_cell * sizeof(vm_cmd_t));
  }
  if (pgc->program_map) h.add(pgc->program_map, pgc->nr_of_programs);
  if (pgc->cell_playback) h.add(pgc->cell_playback, pgc->nr_of_cells * sizeof(cell_playback_t));
  if (pgc->cell_position) h.add(pgc->cell_position, pgc->nr_of_cells * sizeof(cell_position_t));
}

void hash_pgcit(Hash &h, const pgcit_t *pgcit) {
  h.add(pgcit != nullptr);
  if (pgcit == nullptr) return;
  h.add(pgcit->nr_of_pgci_srp).add(pgcit->last_byte);
  for (unsigned i = 0; pgcit->pgci_srp && i < pgcit->nr_of_pgci_srp; ++i) {
    h.add_without(pgcit->pgci_srp[i], &pgci_srp_t::pgc);
    hash_pgc(h, pgcit->pgci_srp[i].pgc);
  }
}

void hash_c_adt(Hash &h, const c_adt_t *t) {
  h.add(t != nullptr);
  if (t == nullptr) return;
  h.add(t->nr_of_vobs).add(t->last_byte);
  h.add(t->cell_adr_table,
        (t->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t) * sizeof(cell_adr_t));
}

void hash_vobu_admap(Hash &h, const vobu_admap_t *t) {
  h.add(t != nullptr);
  if (t == nullptr) return;
  h.add(t->last_byte).add(t->vobu_start_sectors, (t->last_byte + 1 - VOBU_ADMAP_SIZE) / 4 * 4);
}

// Every table of an open information file.
uint64_t hash_ifo(const ifo_file_t *ifo) {
  Hash h;
  h.add(ifo->vmgi_mat != nullptr).add(ifo->vtsi_mat != nullptr);
  if (ifo->vmgi_mat) h.add(*ifo->vmgi_mat);
  if (ifo->vtsi_mat) h.add(*ifo->vtsi_mat);
  h.add(ifo->tt_srpt != nullptr);
  if (const tt_srpt_t *t = ifo->tt_srpt)
    h.add(t->nr_of_srpts).add(t->last_byte).add(t->title, t->nr_of_srpts * sizeof(title_info_t));
  hash_pgc(h, ifo->first_play_pgc);
  h.add(ifo->ptl_mait != nullptr);
  if (const ptl_mait_t *t = ifo->ptl_mait) {
    h.add(t->nr_of_countries).add(t->nr_of_vtss).add(t->last_byte);
    for (unsigned i = 0; i < t->nr_of_countries; ++i) {
      h.add_without(t->countries[i], &ptl_mait_country_t::pf_ptl_mai);
      h.add(t->countries[i].pf_ptl_mai, (t->nr_of_vtss + 1U) * sizeof(pf_level_t));
    }
  }
  h.add(ifo->vts_atrt != nullptr);
  if (const vts_atrt_t *t = ifo->vts_atrt)
    h.add(t->nr_of_vtss).add(t->last_byte).add(t->vts, t->nr_of_vtss * sizeof(vts_attributes_t));
  h.add(ifo->txtdt_mgi != nullptr);
  if (ifo->txtdt_mgi) h.add(*ifo->txtdt_mgi);
  h.add(ifo->pgci_ut != nullptr);
  if (const pgci_ut_t *t = ifo->pgci_ut) {
    h.add(t->nr_of_lus).add(t->last_byte);
    for (unsigned i = 0; i < t->nr_of_lus; ++i) {
      h.add_without(t->lu[i], &pgci_lu_t::pgcit);
      hash_pgcit(h, t->lu[i].pgcit);
    }
  }
  hash_c_adt(h, ifo->menu_c_adt);
  hash_vobu_admap(h, ifo->menu_vobu_admap);
  h.add(ifo->vts_ptt_srpt != nullptr);
  if (const vts_ptt_srpt_t *t = ifo->vts_ptt_srpt) {
    h.add(t->nr_of_srpts).add(t->last_byte);
    for (unsigned i = 0; i < t->nr_of_srpts; ++i)
      h.add(t->title[i].nr_of_ptts)
          .add(t->title[i].ptt, t->title[i].nr_of_ptts * sizeof(ptt_info_t));
  }
  hash_pgcit(h, ifo->vts_pgcit);
  h.add(ifo->vts_tmapt != nullptr);
  if (const vts_tmapt_t *t = ifo->vts_tmapt) {
    h.add(t->nr_of_tmaps).add(t->last_byte);
    for (unsigned i = 0; i < t->nr_of_tmaps; ++i) {
      h.add_without(t->tmap[i], &vts_tmap_t::entries);
      h.add(t->tmap[i].entries, t->tmap[i].nr_of_entries * 4U);
    }
  }
  hash_c_adt(h, ifo->vts_c_adt);
  hash_vobu_admap(h, ifo->vts_vobu_admap);
  return h.value();
}

// Each call of a run by a name of its own: whether it succeeded, and a hash of
// what it returned.  A call a failure cut short is simply not there.
struct Outcome {
  bool ok = false;
  uint64_t data = 0;
};
using Calls = std::map<std::string, Outcome>;

struct Segment {
  std::string disc;
  std::string path;
  bool image;
  int title_sets;
};

// Reads a whole file through both interfaces: blocks in runs of 512, then the
// bytes of its first block.
Outcome read_whole(disc_file_t *file) {
  Hash h;
  const int32_t size = DVDFileSize(file);
  h.add(size);
  std::vector<unsigned char> buffer(512 * DVD_BLOCK_LEN);
  for (int32_t at = 0; at < size;) {
    const int32_t want = std::min(size - at, 512);
    const int32_t got = KestrelBlocks(file, at, static_cast<size_t>(want), buffer.data());
    if (got != want) return {};
    h.add(buffer.data(), static_cast<std::size_t>(got) * DVD_BLOCK_LEN);
    at += got;
  }
  if (size > 0) {
    if (DVDFileSeek(file, 100) != 100) return {};
    if (KestrelBytes(file, buffer.data(), 2000) != 2000) return {};
    h.add(buffer.data(), 2000);
  }
  return {true, h.value()};
}

Calls run_segment(const Segment &s) {
  Calls run;
  disc_reader_t *reader = DVDOpen(s.path.c_str());
  run["open"] = {reader != nullptr, 0};
  if (reader == nullptr) return run;
  if (s.image) {
    for (const bool udf : {true, false}) {
      char label[33] = {};
      unsigned char set[128] = {};
      const bool ok = (udf ? DVDUDFVolumeInfo : DVDISOVolumeInfo)(reader, label, sizeof label, set,
                                                                  sizeof set) == 0;
      run[udf ? "udf labels" : "iso labels"] = {ok,
                                                Hash().add(label, strlen(label)).add(set).value()};
    }
  }
  for (int title = 0; title <= s.title_sets; ++title) {
    const std::string t = std::to_string(title);
    ifo_file_t *ifo = ifoOpen(reader, title);
    run["ifo " + t] = {ifo != nullptr, ifo ? hash_ifo(ifo) : 0};
    ifoClose(ifo);
    for (int domain = READ_DOMAIN_IFO; domain <= READ_DOMAIN_TITLE_VOB; ++domain) {
      const std::string d = t + "/" + std::to_string(domain);
      const auto rd = static_cast<read_domain_t>(domain);
      file_stat_t stat{};
      const bool stated = DVDFileStat(reader, title, rd, &stat) == 0;
      Hash sh;
      sh.add(stat.size).add(stat.part_count);
      for (int p = 0; stated && p < stat.part_count; ++p) sh.add(stat.part_sizes[p]);
      run["stat " + d] = {stated, sh.value()};
      disc_file_t *file = DVDOpenFile(reader, title, rd);
      if (file == nullptr) {
        run["file " + d] = {false, 0};
        continue;
      }
      run["file " + d] = read_whole(file);
      DVDCloseFile(file);
    }
  }
  unsigned char id[16] = {};
  run["disc id"] = {DVDDiscID(reader, id) == 0, Hash().add(id).value()};
  DVDClose(reader);
  return run;
}

std::vector<Segment> segments() {
  std::vector<Segment> out;
  for (const DiscFacts &d : authored_discs()) {
    int title_sets = 0;
    while (d.file("VTS_" + std::string(title_sets + 1 < 10 ? "0" : "") +
                  std::to_string(title_sets + 1) + "_0.IFO") != nullptr)
      ++title_sets;
    out.push_back({d.name, d.image(), true, title_sets});
    out.push_back({d.name, d.directory(), false, title_sets});
  }
  return out;
}

// Diagnostics of thousands of failing runs are not the test's business.
class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr &) = delete;
  QuietStderr &operator=(const QuietStderr &) = delete;

 private:
  int saved_;
};

class FaultSweep : public testing::TestWithParam<Segment> {};

TEST_P(FaultSweep, EveryFailedCallFailsOrLeavesTheDataAsInACleanRun) {
  const Segment &s = GetParam();
  QuietStderr quiet;
  fault::arm({});
  const Calls clean = run_segment(s);
  const uint64_t total = fault::calls();
  fault::disarm();
  ASSERT_GT(total, 0u);
  for (const auto &[name, outcome] : clean)
    ASSERT_TRUE(outcome.ok || name.starts_with("file ") || name.starts_with("stat ")) << name;

  uint64_t failures_that_showed = 0;
  for (uint64_t n = 1; n <= total; ++n) {
    fault::Plan plan;
    plan.fail_call = n;
    fault::arm(plan);
    const Calls run = run_segment(s);
    fault::disarm();
    ASSERT_TRUE(fault::fired()) << "call " << n << " of " << total << " never came";
    bool showed = false;
    for (const auto &[name, outcome] : run) {
      const auto expected = clean.find(name);
      ASSERT_NE(expected, clean.end()) << name;
      if (!outcome.ok) {
        showed |= expected->second.ok;
        continue;
      }
      ASSERT_TRUE(expected->second.ok)
          << "call " << n << ": " << name << " succeeded, clean did not";
      ASSERT_EQ(outcome.data, expected->second.data)
          << "call " << n << " of " << total << ": " << name << " succeeded with other data";
    }
    failures_that_showed += showed;
  }
  std::printf("%s %s: %llu calls failed in turn, %llu of them failed a call\n", s.disc.c_str(),
              s.image ? "image" : "directory", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(failures_that_showed));
}

INSTANTIATE_TEST_SUITE_P(AuthoredDiscs, FaultSweep, testing::ValuesIn(segments()),
                         [](const testing::TestParamInfo<Segment> &info) {
                           return info.param.disc + (info.param.image ? "Image" : "Directory");
                         });

// ---- A bad sector under one table ----------------------------------------------

fault::Plan bad_sectors(std::initializer_list<std::pair<std::string, off_t>> sectors) {
  fault::Plan plan;
  for (const auto &[path, offset] : sectors)
    plan.bad[plan.bad_count++] = fault::bad_sector(path.c_str(), offset);
  return plan;
}

// The sample disc's first title set has menus; the sector of their program
// chain table (an optional table) is made unreadable.
off_t menu_table_offset(const std::string &ifo_path) {
  const std::vector<uint8_t> bytes = test::read_file(ifo_path);
  const uint32_t sector = uint32_t{bytes[208]} << 24 | uint32_t{bytes[209]} << 16 |
                          uint32_t{bytes[210]} << 8 | bytes[211];
  return static_cast<off_t>(sector) * DVD_BLOCK_LEN;
}

// Opens title set 1 under a plan; the handle's hash (0 when it did not open),
// whether it has menus, and what was said.
struct Opened {
  uint64_t hash = 0;
  bool menus = false;
  std::string said;
};

Opened open_title_set(const std::string &path, const fault::Plan &plan) {
  disc_reader_t *reader = DVDOpen(path.c_str());
  if (reader == nullptr) return {};
  fault::arm(plan);
  CaptureStderr err;
  ifo_file_t *ifo = ifoOpen(reader, 1);
  Opened o;
  o.said = err.release();
  fault::disarm();
  if (ifo != nullptr) {
    o.hash = hash_ifo(ifo);
    o.menus = ifo->pgci_ut != nullptr;
  }
  ifoClose(ifo);
  DVDClose(reader);
  return o;
}

TEST(ReadErrors, AnUnreadableOptionalTableIsReadFromTheBackup) {
  const DiscFacts &disc = authored_disc("sample");
  const std::string ifo = disc.video_ts() + "/VTS_01_0.IFO";
  const off_t table = menu_table_offset(ifo);
  ASSERT_GT(table, 0);
  const off_t on_image = static_cast<off_t>(disc.file("VTS_01_0.IFO")->extent) * DVD_BLOCK_LEN;
  struct Case {
    const char *label;
    std::string path;
    fault::Plan plan;
  } cases[] = {
      {"directory", disc.directory(), bad_sectors({{ifo, table}})},
      {"image", disc.image(), bad_sectors({{disc.image(), on_image + table}})},
  };
  for (const Case &c : cases) {
    const Opened clean = open_title_set(c.path, {});
    ASSERT_TRUE(clean.menus) << c.label;
    const Opened damaged = open_title_set(c.path, c.plan);
    EXPECT_TRUE(damaged.menus) << c.label;
    EXPECT_EQ(damaged.hash, clean.hash) << c.label;
    EXPECT_EQ(damaged.said, "") << c.label;
  }
}

TEST(ReadErrors, WhenTheBackupFailsTooTheTableIsLeftOutWithAMessage) {
  const DiscFacts &disc = authored_disc("sample");
  const std::string ifo = disc.video_ts() + "/VTS_01_0.IFO";
  const std::string bup = disc.video_ts() + "/VTS_01_0.BUP";
  const off_t table = menu_table_offset(ifo);
  ASSERT_EQ(menu_table_offset(bup), table);
  const Opened opened = open_title_set(disc.directory(), bad_sectors({{ifo, table}, {bup, table}}));
  EXPECT_NE(opened.hash, 0u);
  EXPECT_FALSE(opened.menus);
  EXPECT_EQ(opened.said,
            "libkestrel: Read error in PGCI_UT of VTS_01_0.IFO, and its backup did not read "
            "either: the table is left out.\n");

  // A required table is another matter: without it there is no file.
  disc_reader_t *reader = DVDOpen(disc.directory().c_str());
  ifo_file_t *first = ifoOpen(reader, 1);
  ASSERT_NE(first, nullptr);
  const off_t pgcit = static_cast<off_t>(first->vtsi_mat->vts_pgcit) * DVD_BLOCK_LEN;
  ifoClose(first);
  DVDClose(reader);
  const Opened none = open_title_set(disc.directory(), bad_sectors({{ifo, pgcit}, {bup, pgcit}}));
  EXPECT_EQ(none.hash, 0u);
  EXPECT_EQ(none.said, "libkestrel: Invalid IFO for title 1 (VTS_01_0.BUP).\n");
}

}  // namespace
}  // namespace kestrel
