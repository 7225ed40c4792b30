// A title answered once: its place, chapters, cells and times from the plan
// (plan.cpp, the one home of the play order), its streams from its title
// set's attribute table with the ids its first program chain gives them
// (stream_ids.cpp), and the small rules of naming that go with them.
#include "kestrel/title_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "file/disc_names.h"
#include "ifo/ifo_cache.h"
#include "io/disc_reader.h"
#include "kestrel/ifo_read.h"
#include "kestrel/time.h"
#include "play/plan.h"
#include "util/diagnostics.h"
#include "util/handles.h"

using namespace kestrel;

namespace {

static_assert(KESTREL_MAX_CHAPTERS == kMostChapters);

// A playing time: whole frames at a nominal rate and the same in ticks.
// Sums are exact in ticks; frames count at the first rate met, and a time
// at the other rate adds as many of those frames as its ticks hold.
struct Time {
  int64_t frames = 0;
  int32_t rate = 0;  // 0 for a time of nothing
  int64_t ticks = 0;
  bool known = true;

  Time &operator+=(const Time &other) {
    if (!known || !other.known) {
      known = false;
      return *this;
    }
    if (rate == 0) rate = other.rate;
    if (other.rate == rate || other.rate == 0)
      frames += other.frames;
    else
      frames += other.ticks / kestrel_frame_ticks(rate);
    ticks += other.ticks;
    return *this;
  }
};

Time cell_time(const kestrel_stream_cell_t &cell) {
  if (cell.frames < 0) return Time{0, 0, 0, false};
  return Time{cell.frames, cell.rate, cell_ticks(cell), true};
}

// The record tree and everything it points at, released as one.
struct Holder : kestrel_title_info_t {
  std::vector<kestrel_chapter_t> chapter_records;
  std::vector<const kestrel_chapter_t *> chapter_list;
  std::vector<kestrel_title_cell_t> cell_records;
  std::vector<const kestrel_title_cell_t *> cell_list;
  kestrel_video_t video_record{};
  std::vector<kestrel_audio_t> audio_records;
  std::vector<const kestrel_audio_t *> audio_list;
  std::vector<kestrel_subpicture_t> subpicture_records;
  std::vector<const kestrel_subpicture_t *> subpicture_list;

  // The members' pointers, once the vectors hold all they will.
  void link() {
    for (const auto &c : chapter_records) chapter_list.push_back(&c);
    for (const auto &c : cell_records) cell_list.push_back(&c);
    for (const auto &a : audio_records) audio_list.push_back(&a);
    for (const auto &s : subpicture_records) subpicture_list.push_back(&s);
    chapter_count = static_cast<int32_t>(chapter_list.size());
    chapters = chapter_list.data();
    cell_count = static_cast<int32_t>(cell_list.size());
    cells = cell_list.data();
    audio_count = static_cast<int32_t>(audio_list.size());
    audio = audio_list.data();
    subpicture_count = static_cast<int32_t>(subpicture_list.size());
    subpictures = subpicture_list.data();
  }
};

// Two letters of a language code, or "" when the bytes are not letters.
void language(uint16_t code, char out[3]) {
  const char a = static_cast<char>(code >> 8), b = static_cast<char>(code & 0xFF);
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  out[0] = out[1] = out[2] = 0;
  if (!letter(a) || !letter(b)) return;
  out[0] = a;
  out[1] = b;
}

kestrel_video_t video_of(const video_attr_t &attr) {
  kestrel_video_t v{};
  v.size = sizeof v;
  v.mpeg_version = attr.mpeg_version;
  v.video_format = attr.video_format;
  v.aspect = attr.display_aspect_ratio;
  v.display_modes = attr.permitted_display_modes;
  const bool pal = attr.video_format == 1;
  static const int32_t kWidths[] = {720, 704, 352, 352};
  v.width = kWidths[attr.picture_size & 3];
  v.height = (pal ? 576 : 480) / (attr.picture_size == 3 ? 2 : 1);
  v.rate_numerator = pal ? 25 : 30000;
  v.rate_denominator = pal ? 1 : 1001;
  v.film = attr.film_mode;
  v.letterboxed = attr.source_letterboxed;
  return v;
}

kestrel_audio_t audio_of(const audio_attr_t &attr, int number, const pgc_t *pgc) {
  kestrel_audio_t a{};
  a.size = sizeof a;
  a.number = number;
  a.stream_id = kestrel_audio_stream_id(pgc, &attr, number - 1);
  a.coding = kestrel_audio_coding(&attr);
  if (attr.lang_type == 1) language(attr.lang_code, a.language);
  a.channels = attr.channels + 1;
  a.sample_rate = attr.sample_frequency == 0 ? 48000 : attr.sample_frequency == 1 ? 96000 : 0;
  // LPCM's quantization field: 16, 20 or 24 bits (3 is reserved).
  if (a.coding == KESTREL_AUDIO_LPCM && attr.quant_drc < 3) a.bits = 16 + 4 * attr.quant_drc;
  a.purpose = attr.content_kind;
  a.application = attr.application_mode;
  return a;
}

// The display modes a sub-picture stream applies in, by the video: 4:3
// video shows it one way; 16:9 video shows it wide, and on a 4:3 screen
// letterboxed or panned and scanned where the video permits that mode (0
// both, 1 pan-scan alone, 2 letterbox alone, 3 neither said).
bool mode_applies(const video_attr_t &video, int mode) {
  if (video.display_aspect_ratio != 3) return mode == KESTREL_SUBP_4_3;
  const int permitted = video.permitted_display_modes;
  switch (mode) {
    case KESTREL_SUBP_WIDE:
      return true;
    case KESTREL_SUBP_LETTERBOX:
      return permitted == 0 || permitted == 2;
    case KESTREL_SUBP_PAN_SCAN:
      return permitted == 0 || permitted == 1;
    default:
      return false;
  }
}

kestrel_subpicture_t subpicture_of(const subp_attr_t &attr, int number, const pgc_t *pgc,
                                   const video_attr_t &video) {
  kestrel_subpicture_t s{};
  s.size = sizeof s;
  s.number = number;
  if (attr.type == 1) language(attr.lang_code, s.language);
  s.purpose = attr.content_kind;
  for (int mode = KESTREL_SUBP_4_3; mode <= KESTREL_SUBP_PAN_SCAN; ++mode)
    s.stream_ids[mode] =
        mode_applies(video, mode) ? kestrel_subpicture_stream_id(pgc, number - 1, mode) : -1;
  return s;
}

// Program chain `pgcn` of a title set, or null.
const pgc_t *program_chain(const ifo_file_t &vts, int pgcn) {
  const pgcit_t *table = vts.vts_pgcit;
  if (table == nullptr || table->pgci_srp == nullptr || pgcn < 1 || pgcn > table->nr_of_pgci_srp)
    return nullptr;
  return table->pgci_srp[pgcn - 1].pgc;
}

// The title set's streams, with the ids the title's first chain gives them.
void add_streams(Holder &h, const ifo_file_t &vts, const ptt_title_t *chapters) {
  if (chapters != nullptr && chapters->ptt != nullptr && chapters->nr_of_ptts > 0) {
    const int pgcn = chapters->ptt[0].pgcn;
    if (const pgc_t *pgc = program_chain(vts, pgcn)) {
      h.first_pgcn = pgcn;
      std::copy(std::begin(pgc->palette), std::end(pgc->palette), h.palette_ycrcb);
      kestrel_palette_rgb(pgc, h.palette_rgb);
    }
  }
  const vtsi_mat_t *mat = vts.vtsi_mat;
  if (mat == nullptr) return;
  const pgc_t *pgc = h.first_pgcn != 0 ? program_chain(vts, h.first_pgcn) : nullptr;
  h.video_record = video_of(mat->vts_video_attr);
  h.video = &h.video_record;
  // The table holds 8 audio and 32 sub-picture records, whatever the count
  // before them claims.
  for (int a = 0; a < std::min<int>(mat->nr_of_vts_audio_streams, 8); ++a)
    h.audio_records.push_back(audio_of(mat->vts_audio_attr[a], a + 1, pgc));
  for (int s = 0; s < std::min<int>(mat->nr_of_vts_subp_streams, 32); ++s)
    h.subpicture_records.push_back(
        subpicture_of(mat->vts_subp_attr[s], s + 1, pgc, mat->vts_video_attr));
}

// The chapters as the table lists them (at most 999), and with a plan,
// their cells and times; the title's duration.
void add_chapters(Holder &h, const ptt_title_t &table, const Plan *plan, int32_t angle) {
  if (plan != nullptr) {
    Time at;
    for (const PlanSlot &slot : plan->slots) {
      const kestrel_stream_cell_t &shown = slot.choices[slot.choice(angle)].shown;
      kestrel_title_cell_t c{};
      c.size = sizeof c;
      c.cell = shown;
      c.start_ticks = at.ticks;
      c.start_frames = at.frames;
      const Time length = cell_time(shown);
      c.ticks = length.known ? length.ticks : -1;
      // The stream's clock: a cell whose time does not read adds nothing.
      if (length.known) at += length;
      h.cell_records.push_back(c);
    }
  }
  Time at;
  const int played = table.ptt != nullptr ? std::min<int>(table.nr_of_ptts, kMostChapters) : 0;
  std::size_t next_cell = 0;
  for (int p = 0; p < played; ++p) {
    kestrel_chapter_t c{};
    c.size = sizeof c;
    c.number = p + 1;
    c.pgcn = table.ptt[p].pgcn;
    c.pgn = table.ptt[p].pgn;
    Time duration{0, 0, 0, plan != nullptr};
    if (plan != nullptr) {
      c.first_cell = static_cast<int32_t>(next_cell);
      for (;
           next_cell < h.cell_records.size() && h.cell_records[next_cell].cell.chapter == c.number;
           ++next_cell) {
        duration += cell_time(h.cell_records[next_cell].cell);
        if (plan->slots[next_cell].choices.size() > 1) c.angle_block = 1;
      }
      c.cell_count = static_cast<int32_t>(next_cell) - c.first_cell;
    }
    Time start = at;
    // The first chapter starts at zero, counted at the rate of what it plays.
    if (start.known && start.rate == 0 && duration.known) start.rate = duration.rate;
    c.start_ticks = start.known ? start.ticks : -1;
    c.start_frames = start.known ? start.frames : -1;
    c.start_rate = start.known ? start.rate : 0;
    c.ticks = duration.known ? duration.ticks : -1;
    c.frames = duration.known ? duration.frames : -1;
    c.rate = duration.known ? duration.rate : 0;
    at += duration;
    h.chapter_records.push_back(c);
  }
  // The title lasts as long as its chapters do.
  const bool known = played > 0 && at.known;
  h.ticks = known ? at.ticks : -1;
  h.frames = known ? at.frames : -1;
  h.rate = known ? at.rate : 0;
}

// Title `title` at `angle`: null, with a message, when the title table does
// not list it.
kestrel_title_info_t *title_info(disc_reader_t *reader, int32_t title, int32_t angle) {
  const log_sink_t &log = reader->log;
  SharedIfo vmg = shared_ifo(reader, 0);
  if (!vmg || !vmg->tt_srpt || !vmg->tt_srpt->title) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: The disc's title table cannot be read.\n");
    return nullptr;
  }
  const int titles = vmg->tt_srpt->nr_of_srpts;
  if (title < 1 || title > titles) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: There is no title %d; the disc has %d.\n", title,
           titles);
    return nullptr;
  }
  const title_info_t entry = vmg->tt_srpt->title[title - 1];
  vmg.reset();
  const int angles = std::max<int>(entry.nr_of_angles, 1);
  if (angle < 1 || angle > angles) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Title %d has %d angle%s; there is no angle %d.\n",
           title, angles, angles == 1 ? "" : "s", angle);
    return nullptr;
  }
  auto h = std::make_unique<Holder>();
  kestrel_title_info_t &t = *h;
  t.size = sizeof(kestrel_title_info_t);
  t.title = title;
  t.title_set = entry.title_set_nr;
  t.title_in_set = entry.vts_ttn;
  t.angle = angle;
  t.angles = angles;
  t.ticks = t.frames = -1;

  const int set = entry.title_set_nr;
  const SharedIfo vts = set >= 1 && set <= 99 ? shared_ifo(reader, set) : SharedIfo();
  if (!vts) {
    t.status = KESTREL_TITLE_NO_TITLE_SET;
    report(log, KESTREL_LOG_ERROR, "libkestrel: Title %d: title set %d cannot be read.\n", title,
           set);
    h->link();
    return h.release();
  }
  const vts_ptt_srpt_t *parts = vts->vts_ptt_srpt;
  const ptt_title_t *chapters = parts != nullptr && parts->title != nullptr && entry.vts_ttn >= 1 &&
                                        entry.vts_ttn <= parts->nr_of_srpts
                                    ? &parts->title[entry.vts_ttn - 1]
                                    : nullptr;
  add_streams(*h, *vts, chapters);
  if (chapters == nullptr) {
    t.status = KESTREL_TITLE_NO_CHAPTERS;
    report(log, KESTREL_LOG_ERROR,
           "libkestrel: Title %d: title set %d has no chapter table entry for it.\n", title, set);
    h->link();
    return h.release();
  }
  t.listed_chapters = chapters->ptt != nullptr ? chapters->nr_of_ptts : 0;
  Plan plan;
  std::string why;
  bool planned = false;
  if (vts->vts_pgcit == nullptr) {
    report(log, KESTREL_LOG_ERROR,
           "libkestrel: Title %d: the chapter and program chain tables of title set %d cannot be "
           "read.\n",
           title, set);
  } else if (!plan_title(*vts, entry, title, plan, why)) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: %s\n", why.c_str());
  } else {
    planned = true;
    for (const std::string &warning : plan.warnings)
      report(log, KESTREL_LOG_WARN, "libkestrel: %s\n", warning.c_str());
  }
  t.status = planned ? KESTREL_TITLE_COMPLETE : KESTREL_TITLE_NOT_PLAYABLE;
  add_chapters(*h, *chapters, planned ? &plan : nullptr, angle);
  h->link();
  return h.release();
}

}  // namespace

extern "C" {

kestrel_title_info_t *kestrel_title_info(disc_reader_t *reader, int32_t title, int32_t angle) {
  if (reader == nullptr || called_from_logger(reader, "kestrel_title_info")) return nullptr;
  try {
    return title_info(reader, title, angle);
  } catch (const std::bad_alloc &) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel: Title %d: out of memory.\n", title);
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

void kestrel_title_info_free(kestrel_title_info_t *info) { delete static_cast<Holder *>(info); }

int32_t kestrel_audio_coding(const audio_attr_t *attr) {
  if (attr == nullptr) return KESTREL_AUDIO_RESERVED;
  switch (attr->audio_format) {
    case KESTREL_AUDIO_AC3:
    case KESTREL_AUDIO_MPEG1:
    case KESTREL_AUDIO_MPEG2:
    case KESTREL_AUDIO_LPCM:
    case KESTREL_AUDIO_SDDS:
    case KESTREL_AUDIO_DTS:
      return attr->audio_format;
    default:
      return KESTREL_AUDIO_RESERVED;  // 1 and 7
  }
}

const char *kestrel_audio_coding_name(int32_t coding) {
  switch (coding) {
    case KESTREL_AUDIO_AC3:
      return "AC-3";
    case KESTREL_AUDIO_MPEG1:
      return "MPEG-1";
    case KESTREL_AUDIO_MPEG2:
      return "MPEG-2";
    case KESTREL_AUDIO_LPCM:
      return "LPCM";
    case KESTREL_AUDIO_SDDS:
      return "SDDS";
    case KESTREL_AUDIO_DTS:
      return "DTS";
    default:
      return nullptr;
  }
}

int32_t kestrel_file_name(int32_t title, read_domain_t domain, int32_t part, char *buffer,
                          size_t size) {
  if (buffer == nullptr || title < 0 || title > 99) return -1;
  switch (domain) {
    case READ_DOMAIN_IFO:
    case READ_DOMAIN_BUP:
    case READ_DOMAIN_MENU_VOB:
      break;
    case READ_DOMAIN_TITLE_VOB:
      // The video manager has menus alone; a title set's video, nine parts.
      if (title == 0 || part < 1 || part > 9) return -1;
      break;
    default:
      return -1;
  }
  try {
    const std::string name = disc_file_name(title, domain, part);
    if (name.size() >= size) return -1;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return static_cast<int32_t>(name.size());
  } catch (...) {
    return -1;
  }
}

int32_t kestrel_vobu_count(const vobu_admap_t *map) {
  if (map == nullptr) return -1;
  // The header is the last byte's own four bytes; four bytes an entry.  The
  // sum wraps in 32 bits as the reader's check of it does: a map whose last
  // byte is 0xFFFFFFFF holds nothing.
  const uint32_t end = map->last_byte + 1;
  return end >= VOBU_ADMAP_SIZE ? static_cast<int32_t>((end - VOBU_ADMAP_SIZE) / 4) : 0;
}

}  // extern "C"
