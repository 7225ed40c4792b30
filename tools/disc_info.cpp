#include "disc_info.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "tool.h"

namespace kestrel::tool {

// ---- Times -------------------------------------------------------------------

namespace {

// The most titles a disc holds (the title search table numbers them 1-99),
// and the most chapters (parts of title) one title can have.
constexpr int kMaxTitles = 99;
constexpr int kMaxChapters = 999;

}  // namespace

std::optional<DiscTime> DiscTime::from_bcd(const bcd_time_t &time) {
  DiscTime t;
  t.frames = kestrel_time_frames(&time, &t.rate);
  t.ticks = kestrel_time_pts(&time);
  if (t.frames < 0 || t.ticks < 0) return std::nullopt;
  return t;
}

DiscTime &DiscTime::operator+=(const DiscTime &other) {
  if (rate == 0) rate = other.rate;
  if (other.rate == rate || other.rate == 0) {
    frames += other.frames;
  } else {
    // A cell at the other rate: as many frames as its ticks hold.
    frames += other.ticks / kestrel_frame_ticks(rate);
  }
  ticks += other.ticks;
  return *this;
}

std::string clock_text(int64_t ticks, int digits) {
  int64_t unit = 1;
  for (int i = 0; i < digits; ++i) unit *= 10;
  const int64_t parts = (ticks * unit + 45000) / 90000;  // in 1/unit s
  const int64_t seconds = parts / unit;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%0*lld",
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60), digits, static_cast<long long>(parts % unit));
  return text;
}

std::string DiscTime::clock() const { return clock_text(ticks, 3); }

std::string DiscTime::timecode() const {
  const int64_t per_second = rate == 0 ? 1 : rate;
  const int64_t whole = frames / per_second;
  char text[40];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld",
                static_cast<long long>(whole / 3600), static_cast<long long>(whole / 60 % 60),
                static_cast<long long>(whole % 60), static_cast<long long>(frames % per_second));
  return text;
}

// ---- Stream attributes ----------------------------------------------------------

VideoInfo video_info(const video_attr_t &attr) {
  VideoInfo video;
  video.coding = attr.mpeg_version == 0 ? "MPEG-1" : attr.mpeg_version == 1 ? "MPEG-2" : "reserved";
  const bool pal = attr.video_format == 1;
  video.standard = attr.video_format == 0 ? "NTSC" : pal ? "PAL" : "reserved";
  video.aspect = attr.display_aspect_ratio == 0   ? "4:3"
                 : attr.display_aspect_ratio == 3 ? "16:9"
                                                  : "reserved";
  if (attr.display_aspect_ratio == 3) {
    static const char *const kModes[] = {"pan-scan and letterbox", "pan-scan", "letterbox",
                                         "unspecified"};
    video.display = kModes[attr.permitted_display_modes];
  }
  static const int kWidths[] = {720, 704, 352, 352};
  video.width = kWidths[attr.picture_size];
  video.height = (pal ? 576 : 480) / (attr.picture_size == 3 ? 2 : 1);
  video.rate_numerator = pal ? 25 : 30000;
  video.rate_denominator = pal ? 1 : 1001;
  video.film = attr.film_mode;
  video.letterboxed = attr.source_letterboxed;
  return video;
}

AudioInfo audio_info(const audio_attr_t &attr, int number) {
  AudioInfo audio;
  audio.number = number;
  switch (attr.audio_format) {
    case 0:
      audio.coding = "AC-3";
      break;
    case 2:
      audio.coding = "MPEG-1";
      break;
    case 3:
      audio.coding = "MPEG-2";
      break;
    case 4:
      audio.coding = "LPCM";
      break;
    case 5:
      audio.coding = "SDDS";
      break;
    case 6:
      audio.coding = "DTS";
      break;
    default:
      audio.coding = "reserved";
      break;
  }
  if (attr.lang_type == 1) audio.language = language_code(attr.lang_code);
  audio.channels = attr.channels + 1;
  audio.sample_rate = attr.sample_frequency == 0 ? 48000 : attr.sample_frequency == 1 ? 96000 : 0;
  if (attr.audio_format == 4 && attr.quant_drc < 3) audio.bits = 16 + 4 * attr.quant_drc;
  static const char *const kContent[] = {"unspecified", "normal", "visually impaired",
                                         "director's comments", "alternate director's comments"};
  audio.content = attr.content_kind < 5 ? kContent[attr.content_kind] : "reserved";
  audio.application = attr.application_mode == 1   ? "karaoke"
                      : attr.application_mode == 2 ? "surround"
                                                   : "";
  return audio;
}

namespace {

SubpictureInfo subpicture_info(const subp_attr_t &attr, int number) {
  SubpictureInfo subpicture;
  subpicture.number = number;
  if (attr.type == 1) subpicture.language = language_code(attr.lang_code);
  static const char *const kContent[16] = {"unspecified",
                                           "normal",
                                           "large",
                                           "children",
                                           nullptr,
                                           "normal captions",
                                           "large captions",
                                           "children's captions",
                                           nullptr,
                                           "forced",
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           "director's comments",
                                           "large director's comments",
                                           "director's comments for children"};
  const char *content = attr.content_kind < 16 ? kContent[attr.content_kind] : nullptr;
  subpicture.content = content ? content : "reserved";
  return subpicture;
}

// The kinds of menu a menu table offers, per language unit.  A menu exists
// where a program chain of the unit is an entry chain (bit 7 of its entry id)
// whose low bits name the menu.
std::vector<MenuLanguage> menu_languages(const pgci_ut_t *table, int set) {
  std::vector<MenuLanguage> languages;
  if (table == nullptr || table->lu == nullptr) return languages;
  static const char *const kMenus[8] = {nullptr,      nullptr, "title", "root",
                                        "subpicture", "audio", "angle", "chapter"};
  for (int i = 0; i < table->nr_of_lus; ++i) {
    const pgci_lu_t &unit = table->lu[i];
    MenuLanguage language{i + 1, language_code(unit.lang_code), {}, {}, 0};
    // A table another unit named first is that unit's: its menus, not its
    // chains again (99 units may name one table of thousands of chains).
    if (const int owner = table_owner(*table, i); owner != i) {
      language.shares = owner + 1;
      language.menus = languages[static_cast<std::size_t>(owner)].menus;
      languages.push_back(std::move(language));
      continue;
    }
    const pgcit_t *chains = unit.pgcit;
    for (int c = 0; chains && chains->pgci_srp && c < chains->nr_of_pgci_srp; ++c) {
      const uint8_t entry = chains->pgci_srp[c].entry_id;
      const char *menu = kMenus[menu_kind(entry)];
      // A chain without cells plays no video, as a menu stream of it holds
      // nothing: it runs its commands alone.
      const pgc_t *pgc = chains->pgci_srp[c].pgc;
      const bool commands_only = pgc == nullptr || pgc->nr_of_cells == 0 || !pgc->cell_playback;
      language.chains.push_back(
          {c + 1, menu ? menu : "",
           std::to_string(set) + ":" + std::to_string(i + 1) + ":" + std::to_string(c + 1),
           commands_only});
      if (menu &&
          std::find(language.menus.begin(), language.menus.end(), menu) == language.menus.end())
        language.menus.emplace_back(menu);
    }
    languages.push_back(std::move(language));
  }
  return languages;
}

TitleSetInfo title_set_info(const ifo_file_t *vts, int number) {
  TitleSetInfo set;
  set.number = number;
  if (vts == nullptr || vts->vtsi_mat == nullptr) return set;
  const vtsi_mat_t &mat = *vts->vtsi_mat;
  set.readable = true;
  set.video = video_info(mat.vts_video_attr);
  for (int a = 0; a < std::min<int>(mat.nr_of_vts_audio_streams, 8); ++a)
    set.audio.push_back(audio_info(mat.vts_audio_attr[a], a + 1));
  for (int s = 0; s < std::min<int>(mat.nr_of_vts_subp_streams, 32); ++s)
    set.subpictures.push_back(subpicture_info(mat.vts_subp_attr[s], s + 1));
  set.menus = menu_languages(vts->pgci_ut, number);
  return set;
}

// ---- Titles and chapters ---------------------------------------------------------

const pgc_t *program_chain(const ifo_file_t &vts, int number) {
  const pgcit_t *table = vts.vts_pgcit;
  if (table == nullptr || table->pgci_srp == nullptr || number < 1 ||
      number > table->nr_of_pgci_srp)
    return nullptr;
  return table->pgci_srp[number - 1].pgc;
}

// The time a cell of the play order lasts, unless its stored time did not read.
std::optional<DiscTime> cell_time(const kestrel_stream_cell_t &cell) {
  if (cell.frames < 0) return std::nullopt;
  return DiscTime{cell.frames, cell.rate, cell.frames * kestrel_frame_ticks(cell.rate)};
}

// A title's chapters and times as its play order has them (the library's,
// at angle 1, from the information files alone), each chapter with the
// program its chapter table names.  When there is no play order, the
// chapters are listed without times, and the problem says why.
void fill_chapters(TitleInfo &title, const ifo_file_t &vts, const ReaderPtr &reader) {
  const vts_ptt_srpt_t *parts = vts.vts_ptt_srpt;
  if (parts == nullptr || parts->title == nullptr || title.title_in_set < 1 ||
      title.title_in_set > parts->nr_of_srpts) {
    title.problem = "its title set has no chapter table for it";
    return;
  }
  const ptt_title_t &entry = parts->title[title.title_in_set - 1];
  title.listed_chapters = entry.ptt ? entry.nr_of_ptts : 0;
  kestrel_stream_cell_t *cells = nullptr;
  const int32_t count = kestrel_title_cells(reader.get(), title.number, 1, &cells);
  const CellsPtr held(cells);
  if (count < 0) title.problem = library_error(reader);
  for (int32_t c = 0; c < count; ++c)
    title.cells.push_back({cells[c].first_sector, cells[c].last_sector});
  std::optional<DiscTime> at = DiscTime{};
  // A title plays at most the 999 chapters it can have.
  const int played = std::min<int>(title.listed_chapters, kMaxChapters);
  for (int p = 0; p < played; ++p) {
    ChapterInfo chapter;
    chapter.number = p + 1;
    chapter.program_chain = entry.ptt[p].pgcn;
    chapter.program = entry.ptt[p].pgn;
    if (count >= 0) {
      chapter.duration = DiscTime{};
      for (int32_t c = 0; c < count && chapter.duration; ++c) {
        if (cells[c].chapter != chapter.number) continue;
        const auto time = cell_time(cells[c]);
        if (time)
          *chapter.duration += *time;
        else
          chapter.duration.reset();
      }
    }
    chapter.start = at;
    // The first chapter starts at zero, counted at the rate of what it plays.
    if (chapter.start && chapter.start->rate == 0 && chapter.duration)
      chapter.start->rate = chapter.duration->rate;
    if (at && chapter.duration)
      *at += *chapter.duration;
    else
      at.reset();
    title.chapters.push_back(chapter);
  }
  // The title lasts as long as its chapters do.
  if (title.chapters.empty())
    title.duration.reset();
  else
    title.duration = at;
}

// The stream ids of a title's streams, from the control words of the
// program chain its first chapter plays.
void fill_stream_ids(TitleInfo &title, const ifo_file_t &vts) {
  if (title.chapters.empty() || vts.vtsi_mat == nullptr) return;
  const pgc_t *pgc = program_chain(vts, title.chapters.front().program_chain);
  if (pgc == nullptr) return;
  const vtsi_mat_t &mat = *vts.vtsi_mat;
  for (int a = 0; a < std::min<int>(mat.nr_of_vts_audio_streams, 8); ++a) {
    const int32_t id = kestrel_audio_stream_id(pgc, &mat.vts_audio_attr[a], a);
    title.audio_ids.push_back(id < 0 ? std::nullopt : std::optional<int>(id));
  }
  const video_attr_t &video = mat.vts_video_attr;
  const bool wide = video.display_aspect_ratio == 3;
  const int modes = video.permitted_display_modes;  // 0 both, 1 pan-scan, 2 letterbox
  for (int s = 0; s < std::min<int>(mat.nr_of_vts_subp_streams, 32); ++s) {
    std::vector<SubpictureId> ids;
    const auto add = [&](const char *name, int32_t mode) {
      const int32_t id = kestrel_subpicture_stream_id(pgc, s, mode);
      if (id >= 0) ids.push_back({name, id});
    };
    if (!wide) {
      add("4:3", KESTREL_SUBP_4_3);
    } else {
      add("wide", KESTREL_SUBP_WIDE);
      if (modes == 0 || modes == 2) add("letterbox", KESTREL_SUBP_LETTERBOX);
      if (modes == 0 || modes == 1) add("pan-scan", KESTREL_SUBP_PAN_SCAN);
    }
    title.subpicture_ids.push_back(ids);
  }
  uint32_t rgb[16];
  if (kestrel_palette_rgb(pgc, rgb) == 0) title.palette.assign(std::begin(rgb), std::end(rgb));
}

// A title as the title search table lists it, before its title set is read.
TitleInfo title_of(const title_info_t &entry, int number) {
  TitleInfo title;
  title.number = number;
  title.title_set = entry.title_set_nr;
  title.title_in_set = entry.vts_ttn;
  title.angles = entry.nr_of_angles;
  return title;
}

std::optional<std::string> udf_labels(disc_reader_t *reader, std::optional<std::string> &set_id) {
  char volid[33] = {0};
  uint8_t volsetid[128];
  if (DVDUDFVolumeInfo(reader, volid, sizeof volid, volsetid, sizeof volsetid) != 0)
    return std::nullopt;
  set_id = dstring_text(volsetid, sizeof volsetid);
  return printable(reinterpret_cast<const uint8_t *>(volid), std::strlen(volid));
}

std::optional<std::string> iso_volume_set(disc_reader_t *reader) {
  unsigned char volsetid[128];
  if (DVDISOVolumeInfo(reader, nullptr, 0, volsetid, sizeof volsetid) != 0) return std::nullopt;
  size_t size = sizeof volsetid;
  while (size > 0 && (volsetid[size - 1] == ' ' || volsetid[size - 1] == 0)) --size;
  return printable(volsetid, size);
}

// The bytes of every file the disc holds for the video manager and its title
// sets, as the library finds them.
uint64_t disc_files_size(disc_reader_t *reader, int title_sets) {
  uint64_t total = 0;
  for (int set = 0; set <= title_sets; ++set)
    for (const read_domain_t domain :
         {READ_DOMAIN_IFO, READ_DOMAIN_BUP, READ_DOMAIN_MENU_VOB, READ_DOMAIN_TITLE_VOB}) {
      if (set == 0 && domain == READ_DOMAIN_TITLE_VOB) continue;
      file_stat_t stat;
      if (DVDFileStat(reader, set, domain, &stat) == 0 && stat.size > 0)
        total += static_cast<uint64_t>(stat.size);
    }
  return total;
}

}  // namespace

DiscInfo collect_disc_info(const ReaderPtr &owned, const std::string &path) {
  disc_reader_t *reader = owned.get();
  DiscInfo info;
  info.path = path;
  info.mode = is_directory(path) ? "directory" : "image";
  if (info.mode == "image") {
    info.udf_volume_identifier = udf_labels(reader, info.udf_volume_set_identifier);
    info.iso_volume_set_identifier = iso_volume_set(reader);
  }
  IfoPtr vmg = open_video_manager(reader, path);
  unsigned char id[16];
  if (DVDDiscID(reader, id) == 0) info.disc_id = hex(id, sizeof id);
  const vmgi_mat_t &mat = *vmg->vmgi_mat;
  info.provider = printable(reinterpret_cast<const uint8_t *>(mat.provider_identifier),
                            strnlen(mat.provider_identifier, sizeof mat.provider_identifier));
  while (!info.provider.empty() && info.provider.back() == ' ') info.provider.pop_back();
  // Title sets are numbered 1 to 99, whatever a damaged count claims.
  info.title_set_count = std::min<int>(mat.vmg_nr_of_title_sets, 99);
  info.menus = menu_languages(vmg->pgci_ut, 0);
  // Bits 16 to 23 of the category: a set bit keeps the disc from region
  // bit + 1.
  for (int region = 1; region <= 8; ++region)
    if (!(mat.vmg_category >> (15 + region) & 1)) info.regions.push_back(region);
  info.size = disc_files_size(reader, info.title_set_count);

  // The titles of the title search table, at most the 99 a disc can hold.
  const tt_srpt_t *titles = vmg->tt_srpt;
  const int listed = titles && titles->title ? titles->nr_of_srpts : 0;
  if (listed > kMaxTitles)
    info.notes.push_back("the disc lists " + std::to_string(listed) + " titles; the first " +
                         std::to_string(kMaxTitles) + " are shown");
  for (int t = 0; t < std::min(listed, kMaxTitles); ++t) {
    const title_info_t &entry = titles->title[t];
    TitleInfo title = title_of(entry, t + 1);
    if (title.title_set < 1 || title.title_set > info.title_set_count)
      title.problem = "its title set " + std::to_string(title.title_set) + " does not exist";
    else
      title.problem = "its title set " + std::to_string(title.title_set) + " cannot be read";
    info.titles.push_back(std::move(title));
  }
  // Each title set that is there, once, in number order, and one at a time:
  // only the one whose titles are being filled in is open.
  for (int s = 1; s <= info.title_set_count; ++s) {
    IfoPtr set(has_title_set(reader, s) ? ifoOpen(reader, s) : nullptr);
    info.title_sets.push_back(title_set_info(set.get(), s));
    if (!set) continue;
    for (TitleInfo &title : info.titles) {
      if (title.title_set != s) continue;
      title.problem.clear();
      fill_chapters(title, *set, owned);
      fill_stream_ids(title, *set);
      if (title.listed_chapters > kMaxChapters)
        info.notes.push_back("title " + std::to_string(title.number) + " lists " +
                             std::to_string(title.listed_chapters) + " chapters; the first " +
                             std::to_string(kMaxChapters) + " are played");
    }
  }
  // How the titles compare, where the jumps lead, and the main feature: the
  // library's findings, in words.
  const DiscTitlesPtr found(kestrel_disc_titles(reader));
  if (!found) throw Failure(path + ": " + library_error(owned));
  TitlesEvidence evidence = title_evidence(*found);
  for (TitleInfo &title : info.titles)
    for (int32_t i = 0; i < found->title_count; ++i)
      if (found->titles[i]->number == title.number)
        title.evidence = evidence.titles[static_cast<std::size_t>(i)];
  info.longest_title = evidence.longest_title;
  info.jump_targets = std::move(evidence.targets);
  info.main_feature = std::move(evidence.main_feature);
  info.title_count = info.titles.size();
  return info;
}

TitleInfo collect_title(const ReaderPtr &owned, const std::string &path, int number) {
  disc_reader_t *reader = owned.get();
  IfoPtr vmg = open_video_manager(reader, path);
  if (!vmg->tt_srpt || !vmg->tt_srpt->title)
    throw Failure(path + ": the disc's title table cannot be read, so titles cannot be found");
  const int count = std::min<int>(vmg->tt_srpt->nr_of_srpts, kMaxTitles);
  if (number < 1 || number > count)
    throw no_such_title(path, number, static_cast<std::size_t>(count));
  const title_info_t &entry = vmg->tt_srpt->title[number - 1];
  TitleInfo title = title_of(entry, number);
  const int sets = std::min<int>(vmg->vmgi_mat ? vmg->vmgi_mat->vmg_nr_of_title_sets : 0, 99);
  IfoPtr set(title.title_set >= 1 && title.title_set <= sets &&
                     has_title_set(reader, title.title_set)
                 ? ifoOpen(reader, title.title_set)
                 : nullptr);
  if (!set)
    throw Failure(path + ": title " + std::to_string(number) + "'s title set " +
                  std::to_string(title.title_set) + " cannot be read");
  fill_chapters(title, *set, owned);
  if (!title.problem.empty() && title.chapters.empty())
    throw Failure(path + ": title " + std::to_string(number) +
                  " has no chapters: " + title.problem);
  return title;
}

void leave_out_short_titles(DiscInfo &info, double seconds) {
  if (seconds <= 0) return;
  const auto shorter = [&](const TitleInfo &t) {
    return t.duration && static_cast<double>(t.duration->ticks) < seconds * 90000;
  };
  const auto left_out = std::count_if(info.titles.begin(), info.titles.end(), shorter);
  if (left_out == 0) return;
  std::erase_if(info.titles, shorter);
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", seconds);
  info.notes.push_back(std::to_string(left_out) + (left_out == 1 ? " title" : " titles") +
                       " shorter than " + limit + " seconds " + (left_out == 1 ? "is" : "are") +
                       " left out");
}

const TitleSetInfo *find_title_set(const DiscInfo &info, int number) {
  for (const TitleSetInfo &set : info.title_sets)
    if (set.number == number) return &set;
  return nullptr;
}

}  // namespace kestrel::tool
