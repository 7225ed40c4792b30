/*
 * Puts a disc through a fixed series of library calls and records for each, under its name,
 * whether it succeeded and a hash of what it returned, so that two ways of reading a disc can be
 * compared call by call. walk_reader does this on a reader that is already open; run_segment opens
 * and closes one by path around it and adds the "open" entry. Parsed tables are hashed by content,
 * without their pointers, which differ from run to run. segments supplies the discs to walk.
 */
#include "support/disc_walk.h"

#include <algorithm>

#include "support/test_data.h"

namespace kestrel::test {
namespace {

void hash_pgc(Hash &h, const pgc_t *pgc) {
  // Whether a table exists is hashed before its content, so a missing table and an empty one give
  // different values.
  h.add(pgc != nullptr);
  if (pgc == nullptr) return;
  // The struct is hashed as raw bytes, so its pointers are cleared in a copy; what they point to
  // is hashed below from the original.
  pgc_t copy;
  std::memcpy(&copy, pgc, sizeof copy);
  copy.command_tbl = nullptr;
  copy.program_map = nullptr;
  copy.cell_playback = nullptr;
  copy.cell_position = nullptr;
  copy.ref_count = 0;
  h.add(&copy, sizeof copy);
  if (const pgc_command_tbl_t *t = pgc->command_tbl) {
    // The counts go in ahead of the commands, so a command that moves from one list to the next
    // changes the hash.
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
  // A null pointer array ends the loop at once, whatever the count says.
  for (unsigned i = 0; pgcit->pgci_srp && i < pgcit->nr_of_pgci_srp; ++i) {
    h.add_without(pgcit->pgci_srp[i], &pgci_srp_t::pgc);
    hash_pgc(h, pgcit->pgci_srp[i].pgc);
  }
}

void hash_c_adt(Hash &h, const c_adt_t *t) {
  h.add(t != nullptr);
  if (t == nullptr) return;
  h.add(t->nr_of_vobs).add(t->last_byte);
  // The number of entries follows from last_byte, as nr_of_vobs counts VOBs and not cells. The
  // division drops a partial entry: with last_byte 127, (128 - 8) / 12 gives ten cells.
  h.add(t->cell_adr_table,
        (t->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t) * sizeof(cell_adr_t));
}

void hash_vobu_admap(Hash &h, const vobu_admap_t *t) {
  h.add(t != nullptr);
  if (t == nullptr) return;
  // Worked out the same way from 4-byte sectors: a last_byte of 135 gives (136 - 4) / 4 = 33
  // VOBUs.
  h.add(t->last_byte).add(t->vobu_start_sectors, (t->last_byte + 1 - VOBU_ADMAP_SIZE) / 4 * 4);
}

}  // namespace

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
      // One level more than there are title sets, because the video manager has its own.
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

namespace {

// Reads a whole file through both interfaces: blocks in runs of 512, then the
// bytes of its first block.
Outcome read_whole(disc_file_t *file, std::vector<unsigned char> &buffer, bool hash_contents) {
  Hash h;
  // A size of zero or less skips both reads below; the outcome is still ok and its hash covers the
  // size alone.
  const int32_t size = DVDFileSize(file);
  h.add(size);
  buffer.resize(512 * DVD_BLOCK_LEN);
  for (int32_t at = 0; at < size;) {
    // The last run is cut to what remains: 1000 blocks are read as 512 and 488.
    const int32_t want = std::min(size - at, 512);
    const int32_t got = KestrelBlocks(file, at, static_cast<size_t>(want), buffer.data());
    if (got != want) return {};
    // Without hash_contents the blocks are still read and their counts checked, but only the size
    // and the bytes below reach the hash.
    if (hash_contents) h.add(buffer.data(), static_cast<std::size_t>(got) * DVD_BLOCK_LEN);
    at += got;
  }
  if (size > 0) {
    // Bytes 100 to 2099 start and end off a block boundary, which the block reads above never do.
    if (DVDFileSeek(file, 100) != 100) return {};
    if (KestrelBytes(file, buffer.data(), 2000) != 2000) return {};
    h.add(buffer.data(), 2000);
  }
  return {true, h.value()};
}

}  // namespace

Calls run_segment(const Segment &s) {
  std::vector<unsigned char> buffer;
  return run_segment(s, buffer);
}

Calls run_segment(const Segment &s, std::vector<unsigned char> &buffer) {
  disc_reader_t *reader = DVDOpen(s.path.c_str());
  // A disc that does not open leaves this single entry, so a comparison with a full walk fails by
  // size.
  if (reader == nullptr) return Calls{{"open", {false, 0}}};
  Calls run = walk_reader(reader, s, buffer);
  run["open"] = {true, 0};
  DVDClose(reader);
  return run;
}

Calls walk_reader(disc_reader_t *reader, const Segment &s) {
  // One buffer for every read of the walk: fresh pages per file would cost
  // more than the reads.
  std::vector<unsigned char> buffer;
  return walk_reader(reader, s, buffer);
}

Calls walk_reader(disc_reader_t *reader, const Segment &s, std::vector<unsigned char> &buffer) {
  Calls run;
  if (s.image) {
    for (const bool udf : {true, false}) {
      // Both buffers start zeroed because the set is hashed at its full 128 bytes, including those
      // the call leaves unwritten.
      char label[33] = {};
      unsigned char set[128] = {};
      const bool ok = (udf ? DVDUDFVolumeInfo : DVDISOVolumeInfo)(reader, label, sizeof label, set,
                                                                  sizeof set) == 0;
      run[udf ? "udf labels" : "iso labels"] = {ok,
                                                Hash().add(label, strlen(label)).add(set).value()};
    }
  }
  // Title 0 is the video manager, so the title sets run from 1 up to and including title_sets.
  for (int title = 0; title <= s.title_sets; ++title) {
    const std::string t = std::to_string(title);
    ifo_file_t *ifo = ifoOpen(reader, title);
    // The hash has to be taken before ifoClose, which frees the tables it reads.
    run["ifo " + t] = {ifo != nullptr, ifo ? hash_ifo(ifo) : 0};
    ifoClose(ifo);
    for (int domain = READ_DOMAIN_IFO; domain <= READ_DOMAIN_TITLE_VOB; ++domain) {
      const std::string d = t + "/" + std::to_string(domain);
      const auto rd = static_cast<read_domain_t>(domain);
      file_stat_t stat{};
      const bool stated = DVDFileStat(reader, title, rd, &stat) == 0;
      Hash sh;
      sh.add(stat.size).add(stat.part_count);
      // The part sizes are read only after a successful stat; otherwise the count is not relied
      // on.
      for (int p = 0; stated && p < stat.part_count; ++p) sh.add(stat.part_sizes[p]);
      run["stat " + d] = {stated, sh.value()};
      disc_file_t *file = DVDOpenFile(reader, title, rd);
      if (file == nullptr) {
        // A missing file is recorded, not passed over, so two walks must also agree on which files
        // are absent.
        run["file " + d] = {false, 0};
        continue;
      }
      run["file " + d] = read_whole(file, buffer, s.hash_contents);
      DVDCloseFile(file);
    }
  }
  unsigned char id[16] = {};
  run["disc id"] = {DVDDiscID(reader, id) == 0, Hash().add(id).value()};
  return run;
}

std::vector<Segment> segments() {
  std::vector<Segment> out;
  for (const DiscFacts &d : authored_discs()) {
    int title_sets = 0;
    // Counts up from VTS_01_0.IFO and stops at the first number missing. The zero is added below
    // 10 only, giving VTS_09 and then VTS_10.
    while (d.file("VTS_" + std::string(title_sets + 1 < 10 ? "0" : "") +
                  std::to_string(title_sets + 1) + "_0.IFO") != nullptr)
      ++title_sets;
    out.push_back({d.name, d.image(), true, title_sets});
    out.push_back({d.name, d.directory(), false, title_sets});
  }
  return out;
}

}  // namespace kestrel::test
