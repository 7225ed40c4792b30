// The dump of one information file: the video manager's or a title set's
// management table, then every table the open produced, each under its
// header, or a line saying it is not present.
#include "kestrel/ifo_print.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "io/disc_reader.h"
#include "kestrel/ifo_read.h"
#include "print/printers.h"
#include "util/diagnostics.h"
#include "util/handles.h"

namespace kestrel {
namespace {

// The attribute records hold this many stream slots; a damaged disc may count
// more, and those that do not exist are not printed.
constexpr unsigned kAudioSlots = 8;
// Loops over title sub-picture streams stop here even when the stored count is higher; kAudioSlots
// does the same for audio.
constexpr unsigned kSubpSlots = 32;

// A header: a blank line, the title, a rule.
void header(std::FILE *out, const char *title, const char *rule) {
  // The leading newline separates a table from whatever came before, so the printers need not end
  // with a blank line.
  std::fprintf(out, "\n%s\n%s\n", title, rule);
}

// The text is an argument and not the format, so a percent sign in it is printed as it stands.
void line(std::FILE *out, const char *text) { std::fprintf(out, "%s\n", text); }

// Joins label, attributes and newline into one line, since dump_video_attr leaves its line open on
// both of its paths.
void print_video(std::FILE *out, const char *label, const video_attr_t *attr) {
  std::fputs(label, out);
  dump_video_attr(out, attr);
  std::fputc('\n', out);
}

// The rest of a stream's line, after its label.
void audio_line(std::FILE *out, const audio_attr_t *attr) {
  dump_audio_attr(out, attr);
  std::fputc('\n', out);
}

void subp_line(std::FILE *out, const subp_attr_t *attr) {
  dump_subp_attr(out, attr);
  std::fputc('\n', out);
}

// ---- The video manager ------------------------------------------------------

void print_vmgi_mat(std::FILE *out, const vmgi_mat_t &m) {
  // Takes a table by reference, so the caller must already know that it exists. The start sectors
  // and bytes below are printed as stored, whether or not the table they point to was read.
  line(out, "VMG top level\n-------------");
  // The precision ends the read after 12 characters, so the identifier needs no terminating zero;
  // the provider's 32 characters below are bounded in the same way.
  std::fprintf(out, "VMG Identifier: %.12s\n", m.vmg_identifier);
  std::fprintf(out, "Last Sector of VMG: %08x\n", m.vmg_last_sector);
  std::fprintf(out, "Last Sector of VMGI: %08x\n", m.vmgi_last_sector);
  // The version keeps its major number in the high nibble and its minor number in the low one:
  // 0x11 prints as "1.1".
  std::fprintf(out, "Specification version number: %01x.%01x\n", m.specification_version >> 4,
               m.specification_version & 0xf);
  // The region mask is stored inverted: a set bit excludes a region.
  std::fprintf(out, "VMG Category: %08x (Region Code=%02x)\n", m.vmg_category,
               (~(m.vmg_category >> 16)) & 0xff);
  std::fprintf(out, "VMG Number of Volumes: %i\n", m.vmg_nr_of_volumes);
  std::fprintf(out, "VMG This Volume: %i\n", m.vmg_this_volume_nr);
  std::fprintf(out, "Disc side %i\n", m.disc_side);
  std::fprintf(out, "VMG Number of Title Sets %i\n", m.vmg_nr_of_title_sets);
  std::fprintf(out, "Provider ID: %.32s\n", m.provider_identifier);
  // The 64-bit code goes out as two 32-bit halves, the high one first, each padded to eight digits
  // so that together they read as one number of sixteen.
  const uint64_t pos = m.vmg_pos_code;
  std::fprintf(out, "VMG POS Code: %08x", static_cast<uint32_t>(pos >> 32));
  std::fprintf(out, "%08x\n", static_cast<uint32_t>(pos));
  std::fprintf(out, "End byte of VMGI_MAT: %08x\n", m.vmgi_last_byte);
  std::fprintf(out, "Start byte of First Play PGC (FP PGC): %08x\n", m.first_play_pgc);
  std::fprintf(out, "Start sector of VMGM_VOBS: %08x\n", m.vmgm_vobs);
  std::fprintf(out, "Start sector of TT_SRPT: %08x\n", m.tt_srpt);
  std::fprintf(out, "Start sector of VMGM_PGCI_UT: %08x\n", m.vmgm_pgci_ut);
  std::fprintf(out, "Start sector of PTL_MAIT: %08x\n", m.ptl_mait);
  std::fprintf(out, "Start sector of VTS_ATRT: %08x\n", m.vts_atrt);
  std::fprintf(out, "Start sector of TXTDT_MG: %08x\n", m.txtdt_mgi);
  std::fprintf(out, "Start sector of VMGM_C_ADT: %08x\n", m.vmgm_c_adt);
  std::fprintf(out, "Start sector of VMGM_VOBU_ADMAP: %08x\n", m.vmgm_vobu_admap);
  print_video(out, "Video attributes of VMGM_VOBS: ", &m.vmgm_video_attr);
  std::fprintf(out, "VMGM Number of Audio attributes: %i\n", m.nr_of_vmgm_audio_streams);
  // The table has a single audio record for the menus, so a count above one still prints one line,
  // labelled stream 1. The sub-picture record below works the same way.
  if (m.nr_of_vmgm_audio_streams != 0) {
    std::fprintf(out, "\tstream %i status: ", 1);
    audio_line(out, &m.vmgm_audio_attr);
  }
  std::fprintf(out, "VMGM Number of Sub-picture attributes: %i\n", m.nr_of_vmgm_subp_streams);
  if (m.nr_of_vmgm_subp_streams != 0) {
    std::fprintf(out, "\tstream %2i status: ", 1);
    subp_line(out, &m.vmgm_subp_attr);
  }
}

// Prints the title count, then a block for each title. If the array is null the count still
// appears, without any entries.
void print_tt_srpt(std::FILE *out, const tt_srpt_t &t) {
  header(out, "Title Track search pointer table",
         "------------------------------------------------");
  std::fprintf(out, "Number of TitleTrack search pointers: %i\n", t.nr_of_srpts);
  for (int i = 0; t.title != nullptr && i < t.nr_of_srpts; ++i) {
    const title_info_t &title = t.title[i];
    // Titles are counted from 1 in the output and from 0 in the array.
    std::fprintf(out, "Title Track index %i\n", i + 1);
    std::fprintf(out, "\tTitle set number (VTS): %i", title.title_set_nr);
    std::fprintf(out, "\tVTS_TTN: %i\n", title.vts_ttn);
    std::fprintf(out, "\tNumber of PTTs: %i\n", title.nr_of_ptts);
    std::fprintf(out, "\tNumber of angles: %i\n", title.nr_of_angles);
    uint8_t type = 0;
    // Copies the first byte of the playback type out of its bit-fields, so the dump shows the raw
    // value beside the words decoded from it below.
    std::memcpy(&type, &title.pb_ty, 1);
    std::fprintf(out, "\tTitle playback type: (%02x)\n", type);
    const playback_type_t &pb = title.pb_ty;
    std::fprintf(out, "\t\t%s\n", pb.random_or_shuffle ? "Random or Shuffle" : "Sequential");
    // Each of these four flags prints a line only when set; the two after them are always printed,
    // as 0 or 1.
    if (pb.jump_link_call_in_cell_cmd) line(out, "\t\tJump/Link/Call exists in cell cmd");
    if (pb.jump_link_call_in_prepost_cmd) line(out, "\t\tJump/Link/Call exists in pre/post cmd");
    if (pb.jump_link_call_in_button_cmd) line(out, "\t\tJump/Link/Call exists in button cmd");
    if (pb.jump_link_call_in_tt_dom_cmd) line(out, "\t\tJump/Link/Call exists in tt_dom cmd");
    std::fprintf(out, "\t\tTitle or time play:%u\n", static_cast<unsigned>(pb.title_or_time_play));
    std::fprintf(out, "\t\tChapter search or play:%u\n",
                 static_cast<unsigned>(pb.chapter_search_or_play));
    std::fprintf(out, "\tParental ID field: %04x\n", title.parental_id);
    std::fprintf(out, "\tTitle set starting sector %08x\n", title.title_set_sector);
  }
}

// Takes a pointer, unlike print_tt_srpt, because it prints its header and a line of its own when
// the table is missing.
void print_ptl_mait(std::FILE *out, const ptl_mait_t *p) {
  header(out, "Parental Management Information table", "------------------------------------");
  if (p == nullptr) {
    line(out, "No Parental Management Information present");
    return;
  }
  std::fprintf(out, "Number of Countries: %i\n", p->nr_of_countries);
  std::fprintf(out, "Number of VTSs: %i\n", p->nr_of_vtss);
  // A null array prints no countries, though the count above still shows what the disc says.
  for (int i = 0; p->countries != nullptr && i < p->nr_of_countries; ++i) {
    const ptl_mait_country_t &country = p->countries[i];
    // Two characters, the first in the high byte: 0x5553 prints "US".
    std::fprintf(out, "Country code: %c%c\n", country.country_code >> 8,
                 country.country_code & 0xff);
    // Level 8 first, as the table is stored: the video manager's mask, then
    // each title set's, high byte first.
    for (int level = 8; level >= 1; --level) {
      // The bound is inclusive because entry 0 belongs to the video manager and title set n has
      // entry n. With 2 title sets a row has three masks, so six bytes.
      for (int v = 0; country.pf_ptl_mai != nullptr && v <= p->nr_of_vtss; ++v) {
        // Levels run from 1 to 8 but columns from 0 to 7, so level 8 is read from column 7.
        const uint16_t mask = country.pf_ptl_mai[v][level - 1];
        std::fprintf(out, "%02x ", mask >> 8);
        std::fprintf(out, "%02x ", mask & 0xff);
      }
      std::fputc('\n', out);
    }
  }
}

// Prints for each title set its menu attributes, then those of its titles. The menus have one
// audio and one sub-picture record, the titles an array of each.
void print_vts_atrt(std::FILE *out, const vts_atrt_t &t) {
  header(out, "Video Title Set Attribute Table", "-------------------------------");
  std::fprintf(out, "Number of Video Title Sets: %3i\n", t.nr_of_vtss);
  for (int i = 0; t.vts != nullptr && i < t.nr_of_vtss; ++i) {
    const vts_attributes_t &a = t.vts[i];
    std::fprintf(out, "\nVideo Title Set %i\n", i + 1);
    std::fprintf(out, "VTS_CAT Application type: %08x\n", a.vts_cat);
    print_video(out, "Video attributes of VTSM_VOBS: ", &a.vtsm_video_attr);
    std::fprintf(out, "Number of Audio streams: %i\n", a.nr_of_vtsm_audio_streams);
    // The count only tells whether the single menu record is in use; it is not a loop bound.
    if (a.nr_of_vtsm_audio_streams != 0) {
      std::fprintf(out, "\tstream %i attributes: ", 1);
      audio_line(out, &a.vtsm_audio_attr);
    }
    std::fprintf(out, "Number of Subpicture streams: %i\n", a.nr_of_vtsm_subp_streams);
    if (a.nr_of_vtsm_subp_streams != 0) {
      std::fprintf(out, "\tstream %2i attributes: ", 1);
      subp_line(out, &a.vtsm_subp_attr);
    }
    print_video(out, "Video attributes of VTSTT_VOBS: ", &a.vtstt_video_attr);
    std::fprintf(out, "Number of Audio streams: %i\n", a.nr_of_vtstt_audio_streams);
    // The line above prints the count as stored, but the loop stops at the slots that exist: a
    // count of 9 is shown as 9 and followed by 8 streams.
    for (unsigned j = 0; j < std::min<unsigned>(a.nr_of_vtstt_audio_streams, kAudioSlots); ++j) {
      // Title streams are numbered from 0, while the single menu stream above is labelled 1.
      std::fprintf(out, "\tstream %i attributes: ", static_cast<int>(j));
      audio_line(out, &a.vtstt_audio_attr[j]);
    }
    std::fprintf(out, "Number of Subpicture streams: %i\n", a.nr_of_vtstt_subp_streams);
    for (unsigned j = 0; j < std::min<unsigned>(a.nr_of_vtstt_subp_streams, kSubpSlots); ++j) {
      std::fprintf(out, "\tstream %2i attributes: ", static_cast<int>(j));
      subp_line(out, &a.vtstt_subp_attr[j]);
    }
  }
}

// Needs a non-null vmgi_mat, which print_ifo tests before the call. Every other table may be
// missing, and each is tested here or in its printer before it is read.
void print_manager(std::FILE *out, const ifo_file_t &ifo) {
  print_vmgi_mat(out, *ifo.vmgi_mat);
  line(out, "\nFirst Play PGC\n--------------");
  if (ifo.first_play_pgc != nullptr)
    dump_pgc(out, ifo.first_play_pgc);
  else
    line(out, "No First Play PGC present");
  // The header is printed inside print_tt_srpt, so a missing title table leaves no trace in the
  // dump. The attribute table below behaves the same way.
  if (ifo.tt_srpt != nullptr) print_tt_srpt(out, *ifo.tt_srpt);
  header(out, "Menu PGCI Unit table", "--------------------");
  if (ifo.pgci_ut != nullptr)
    dump_pgci_ut(out, ifo.pgci_ut);
  else
    line(out, "No PGCI Unit table present");
  // Passed on even when null, since the printer reports the absence itself.
  print_ptl_mait(out, ifo.ptl_mait);
  if (ifo.vts_atrt != nullptr) print_vts_atrt(out, *ifo.vts_atrt);
  header(out, "Text Data Manager Information", "-----------------------------");
  // Only the absence is put into words; when the table is there, its header stands alone.
  if (ifo.txtdt_mgi == nullptr) line(out, "No Text Data Manager Information present");
  header(out, "Menu Cell Address table", "-----------------");
  if (ifo.menu_c_adt != nullptr)
    dump_c_adt(out, ifo.menu_c_adt);
  else
    line(out, "No Menu Cell Address table present");
  header(out, "Video Manager Menu VOBU address map", "-----------------");
  if (ifo.menu_vobu_admap != nullptr)
    dump_vobu_admap(out, ifo.menu_vobu_admap);
  else
    line(out, "No Menu VOBU address map present");
}

// ---- A title set ------------------------------------------------------------

void print_vtsi_mat(std::FILE *out, const vtsi_mat_t &m) {
  // Follows the layout of print_vmgi_mat, with one more group at the end: the title streams, which
  // come as arrays and are cut off at the available slots.
  line(out, "VTS top level\n-------------");
  std::fprintf(out, "VTS Identifier: %.12s\n", m.vts_identifier);
  std::fprintf(out, "Last Sector of VTS: %08x\n", m.vts_last_sector);
  std::fprintf(out, "Last Sector of VTSI: %08x\n", m.vtsi_last_sector);
  std::fprintf(out, "Specification version number: %01x.%01x\n", m.specification_version >> 4,
               m.specification_version & 0xf);
  std::fprintf(out, "VTS Category: %08x\n", m.vts_category);
  std::fprintf(out, "End byte of VTSI_MAT: %08x\n", m.vtsi_last_byte);
  std::fprintf(out, "Start sector of VTSM_VOBS:  %08x\n", m.vtsm_vobs);
  std::fprintf(out, "Start sector of VTSTT_VOBS: %08x\n", m.vtstt_vobs);
  std::fprintf(out, "Start sector of VTS_PTT_SRPT: %08x\n", m.vts_ptt_srpt);
  std::fprintf(out, "Start sector of VTS_PGCIT:    %08x\n", m.vts_pgcit);
  std::fprintf(out, "Start sector of VTSM_PGCI_UT: %08x\n", m.vtsm_pgci_ut);
  std::fprintf(out, "Start sector of VTS_TMAPT:    %08x\n", m.vts_tmapt);
  std::fprintf(out, "Start sector of VTSM_C_ADT:      %08x\n", m.vtsm_c_adt);
  std::fprintf(out, "Start sector of VTSM_VOBU_ADMAP: %08x\n", m.vtsm_vobu_admap);
  std::fprintf(out, "Start sector of VTS_C_ADT:       %08x\n", m.vts_c_adt);
  std::fprintf(out, "Start sector of VTS_VOBU_ADMAP:  %08x\n", m.vts_vobu_admap);
  print_video(out, "Video attributes of VTSM_VOBS: ", &m.vtsm_video_attr);
  std::fprintf(out, "VTSM Number of Audio attributes: %i\n", m.nr_of_vtsm_audio_streams);
  // As in the manager's table, any nonzero count prints the one menu record as stream 1.
  if (m.nr_of_vtsm_audio_streams != 0) {
    std::fprintf(out, "\tstream %i status: ", 1);
    audio_line(out, &m.vtsm_audio_attr);
  }
  std::fprintf(out, "VTSM Number of Sub-picture attributes: %i\n", m.nr_of_vtsm_subp_streams);
  if (m.nr_of_vtsm_subp_streams != 0) {
    std::fprintf(out, "\tstream %2i status: ", 1);
    subp_line(out, &m.vtsm_subp_attr);
  }
  print_video(out, "Video attributes of VTS_VOBS: ", &m.vts_video_attr);
  std::fprintf(out, "VTS Number of Audio attributes: %i\n", m.nr_of_vts_audio_streams);
  // Bounded by the smaller of the stored count and the slots in the record, so a damaged count
  // cannot lead the loop past the array.
  for (unsigned j = 0; j < std::min<unsigned>(m.nr_of_vts_audio_streams, kAudioSlots); ++j) {
    std::fprintf(out, "\tstream %i status: ", static_cast<int>(j));
    audio_line(out, &m.vts_audio_attr[j]);
  }
  std::fprintf(out, "VTS Number of Subpicture attributes: %i\n", m.nr_of_vts_subp_streams);
  for (unsigned j = 0; j < std::min<unsigned>(m.nr_of_vts_subp_streams, kSubpSlots); ++j) {
    std::fprintf(out, "\tstream %2i status: ", static_cast<int>(j));
    subp_line(out, &m.vts_subp_attr[j]);
  }
}

// Prints a line for each chapter with the program chain and program it starts at. Titles and parts
// are both counted from 1.
void print_vts_ptt_srpt(std::FILE *out, const vts_ptt_srpt_t &t) {
  header(out, "Part of Title Track search pointer table",
         "----------------------------------------------");
  std::fprintf(out, " nr_of_srpts %i last byte %i\n", t.nr_of_srpts, t.last_byte);
  for (int i = 0; t.title != nullptr && i < t.nr_of_srpts; ++i) {
    const ptt_title_t &title = t.title[i];
    // A title without a chapter array is passed over, and the titles after it are still printed.
    for (int j = 0; title.ptt != nullptr && j < title.nr_of_ptts; ++j)
      std::fprintf(out, "VTS_PTT_SRPT - Title %3i part %3i: PGC: %3i PG: %3i\n", i + 1, j + 1,
                   title.ptt[j].pgcn, title.ptt[j].pgn);
  }
}

// Accepts null and says so under its header. Otherwise it prints each map with the time of every
// entry worked out from the map's time unit.
void print_vts_tmapt(std::FILE *out, const vts_tmapt_t *t) {
  header(out, "VTS Time Map table", "-----------------");
  if (t == nullptr) {
    line(out, "No VTS Time Map table present");
    return;
  }
  std::fprintf(out, "Number of VTS_TMAPS: %i\n", t->nr_of_tmaps);
  std::fprintf(out, "Last byte: %i\n", t->last_byte);
  for (int i = 0; t->tmap != nullptr && i < t->nr_of_tmaps; ++i) {
    const vts_tmap_t &map = t->tmap[i];
    std::fprintf(out, "TMAP %i (number matches title PGC number.)\n", i + 1);
    // The offsets are an array apart from the maps and may be missing on their own; 0 is printed
    // then, and the map itself still follows.
    std::fprintf(out, "  offset %d relative to VTS_TMAPTI\n",
                 t->tmap_offsets != nullptr ? static_cast<int>(t->tmap_offsets[i]) : 0);
    std::fprintf(out, "  Time unit (seconds): %i\n", map.time_unit);
    std::fprintf(out, "  Number of entries: %i\n", map.nr_of_entries);
    for (int k = 0; map.entries != nullptr && k < map.nr_of_entries; ++k) {
      // Entry k belongs to the end of its interval, not the start, hence k + 1. With a unit of 4
      // seconds entry 0 is at 0:00:04 and entry 899, at 3600 seconds, prints as 1:00:00.
      const int seconds = (k + 1) * map.time_unit;
      // The top bit marks a discontinuity and the other 31 are the sector, so 0x80001234 prints
      // sector 0x00001234 followed by "discontinuity".
      const uint32_t entry = map.entries[k];
      std::fprintf(out, "Time: %2i:%02i:%02i  VOBU Sector: 0x%08x %s\n", seconds / 3600,
                   (seconds / 60) % 60, seconds % 60, entry & 0x7fffffff,
                   entry & 0x80000000U ? "discontinuity" : "");
    }
  }
}

// Needs a non-null vtsi_mat, tested by print_ifo. Tables that are missing are handled in three
// ways: the chapter table is left out, the menu tables and time map get a line saying so, and the
// rest show a bare header.
void print_title_set(std::FILE *out, const ifo_file_t &ifo) {
  print_vtsi_mat(out, *ifo.vtsi_mat);
  if (ifo.vts_ptt_srpt != nullptr) print_vts_ptt_srpt(out, *ifo.vts_ptt_srpt);
  header(out, "PGCI Unit table", "--------------------");
  // No line reports a missing table here, so the header is followed directly by the next one; the
  // same goes for the last two tables.
  if (ifo.vts_pgcit != nullptr) dump_pgcit(out, ifo.vts_pgcit, false);
  header(out, "Menu PGCI Unit table", "--------------------");
  if (ifo.pgci_ut != nullptr)
    dump_pgci_ut(out, ifo.pgci_ut);
  else
    line(out, "No Menu PGCI Unit table present");
  print_vts_tmapt(out, ifo.vts_tmapt);
  header(out, "Menu Cell Address table", "-----------------");
  if (ifo.menu_c_adt != nullptr)
    dump_c_adt(out, ifo.menu_c_adt);
  else
    line(out, "No Cell Address table present");
  header(out, "Video Title Set Menu VOBU address map", "-----------------");
  if (ifo.menu_vobu_admap != nullptr)
    dump_vobu_admap(out, ifo.menu_vobu_admap);
  else
    line(out, "No Menu VOBU address map present");
  header(out, "Cell Address table", "-----------------");
  if (ifo.vts_c_adt != nullptr) dump_c_adt(out, ifo.vts_c_adt);
  header(out, "Video Title Set VOBU address map", "-----------------");
  if (ifo.vts_vobu_admap != nullptr) dump_vobu_admap(out, ifo.vts_vobu_admap);
}

}  // namespace

// Opens the information file for the title and prints whichever management table the open
// produced. The dump goes to `out`; a failed open is reported to the reader's logger if it has
// one, and otherwise to `err`.
void print_ifo(std::FILE *out, std::FILE *err, disc_reader_t *reader, int title) {
  // Printed before the open, so it appears even when the open fails.
  line(out, "Local ifo_print");
  const IfoPtr ifo(ifoOpen(reader, title));
  if (!ifo) {
    // Pushes out the buffered first line before the error is written, so that the two appear in
    // order when both streams go to the same place.
    std::fflush(out);
    // A reader with a logger has its open failures there, and this one too.
    if (reader != nullptr && reader->log.fn != nullptr)
      report(reader->log, KESTREL_LOG_ERROR, "Can't open info file for title %d\n", title);
    else
      std::fprintf(err, "Can't open info file for title %d\n", title);
    return;
  }
  // The two tables are tested independently: the one that is set decides between the manager's
  // dump and the title set's, and if neither is set nothing more is printed.
  if (ifo->vmgi_mat != nullptr) print_manager(out, *ifo);
  if (ifo->vtsi_mat != nullptr) print_title_set(out, *ifo);
}

}  // namespace kestrel

// The exported entry to print_ifo, with stdout for the dump and stderr for a failed open. A call
// made from the reader's own logger returns before anything is printed.
extern "C" void ifo_print(disc_reader_t *reader, int title) {
  if (kestrel::called_from_logger(reader, "ifo_print")) return;
  // No exception may cross into a C caller. One that arrives here ends the dump silently, and what
  // was already printed stays.
  try {
    kestrel::print_ifo(stdout, stderr, reader, title);
  } catch (...) {
    // Nothing of the dump allocates; an exception can only come from below.
  }
}
