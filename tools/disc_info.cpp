#include "disc_info.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

#include "read_cache.h"
#include "tool.h"

namespace kestrel::tool {

// ---- Times -------------------------------------------------------------------

namespace {

// The most titles a disc holds (the title search table numbers them 1-99),
// and the most chapters (parts of title) one title can have.
constexpr int kMaxTitles = 99;

// The note for a title whose chapter table lists more chapters than a title
// can have: the library plays the first KESTREL_MAX_CHAPTERS.
std::string chapters_note(int title, int listed) {
  return "title " + std::to_string(title) + " lists " + std::to_string(listed) +
         " chapters; the first " + std::to_string(KESTREL_MAX_CHAPTERS) + " are played";
}

}  // namespace

std::optional<DiscTime> DiscTime::from_bcd(const bcd_time_t &time) {
  DiscTime t;
  t.frames = kestrel_time_frames(&time, &t.rate);
  t.ticks = kestrel_time_pts(&time);
  if (t.frames < 0 || t.ticks < 0) return std::nullopt;
  return t;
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
  const int64_t fields[] = {whole / 3600, whole / 60 % 60, whole % 60, frames % per_second};
  // Each field at least two digits, as "%02lld" writes it; by hand, since
  // `info --json` writes one for every chapter's start and length.
  std::string text;
  for (const int64_t field : fields) {
    if (!text.empty()) text += ':';
    if (field >= 0 && field < 10) text += '0';
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, field).ptr);
  }
  return text;
}

// ---- Stream attributes ----------------------------------------------------------

VideoInfo video_info(const kestrel_video_t &v) {
  VideoInfo video;
  video.coding = v.mpeg_version == 0 ? "MPEG-1" : v.mpeg_version == 1 ? "MPEG-2" : "reserved";
  video.standard = v.video_format == 0 ? "NTSC" : v.video_format == 1 ? "PAL" : "reserved";
  video.aspect = v.aspect == 0 ? "4:3" : v.aspect == 3 ? "16:9" : "reserved";
  if (v.aspect == 3) {
    static const char *const kModes[] = {"pan-scan and letterbox", "pan-scan", "letterbox",
                                         "unspecified"};
    video.display = kModes[v.display_modes & 3];
  }
  video.width = v.width;
  video.height = v.height;
  video.rate_numerator = v.rate_numerator;
  video.rate_denominator = v.rate_denominator;
  video.film = v.film != 0;
  video.letterboxed = v.letterboxed != 0;
  return video;
}

AudioInfo audio_info(const kestrel_audio_t &a) {
  AudioInfo audio;
  audio.number = a.number;
  const char *coding = kestrel_audio_coding_name(a.coding);
  audio.coding = coding ? coding : "reserved";
  audio.language = a.language;
  audio.channels = a.channels;
  audio.sample_rate = a.sample_rate;
  audio.bits = a.bits;
  static const char *const kContent[] = {"unspecified", "normal", "visually impaired",
                                         "director's comments", "alternate director's comments"};
  audio.content = a.purpose >= 0 && a.purpose < 5 ? kContent[a.purpose] : "reserved";
  audio.application = a.application == 1 ? "karaoke" : a.application == 2 ? "surround" : "";
  return audio;
}

namespace {

SubpictureInfo subpicture_info(const kestrel_subpicture_t &s) {
  SubpictureInfo subpicture;
  subpicture.number = s.number;
  subpicture.language = s.language;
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
  const char *content = s.purpose >= 0 && s.purpose < 16 ? kContent[s.purpose] : nullptr;
  subpicture.content = content ? content : "reserved";
  return subpicture;
}

// The kinds of menu an information file's menu table offers, per language
// unit, as the library lists them.  A table another unit named first is that
// unit's: its menus, not its chains again (99 units may name one table of
// thousands of chains).
std::vector<MenuLanguage> menu_languages(const ifo_file_t *ifo, int set) {
  std::vector<MenuLanguage> languages;
  const ChainsPtr chains(kestrel_ifo_chains(ifo));
  for (int32_t i = 0; chains && i < chains->unit_count; ++i) {
    const kestrel_menu_unit_t &unit = *chains->units[i];
    MenuLanguage language{unit.number, unit.language, {}, {}, unit.shares};
    for (int32_t k = 0; k < unit.kind_count; ++k)
      language.menus.emplace_back(kestrel_menu_kind_name(unit.kinds[k]));
    for (int32_t c = 0; c < unit.chain_count; ++c) {
      const kestrel_menu_chain_t &chain = *unit.chains[c];
      const char *menu = kestrel_menu_kind_name(chain.kind);
      // A chain without cells plays no video, as a menu stream of it holds
      // nothing: it runs its commands alone.
      language.chains.push_back({chain.number, menu ? menu : "",
                                 std::to_string(set) + ":" + std::to_string(unit.number) + ":" +
                                     std::to_string(chain.number),
                                 chain.cells == 0});
    }
    languages.push_back(std::move(language));
  }
  return languages;
}

// A title set as its information file gives it: its menus.  Its streams
// are those its titles' records give (add_set_streams).
TitleSetInfo title_set_info(const ifo_file_t *vts, int number) {
  TitleSetInfo set;
  set.number = number;
  if (vts == nullptr) return set;
  set.readable = true;
  set.menus = menu_languages(vts, number);
  return set;
}

// The title set's streams, from the record of a title of the set, once.
void add_set_streams(TitleSetInfo &set, const kestrel_title_info_t &title) {
  if (title.video == nullptr || set.streams_known) return;
  set.streams_known = true;
  set.video = video_info(*title.video);
  for (int32_t a = 0; a < title.audio_count; ++a) set.audio.push_back(audio_info(*title.audio[a]));
  for (int32_t s = 0; s < title.subpicture_count; ++s)
    set.subpictures.push_back(subpicture_info(*title.subpictures[s]));
}

// ---- Titles and chapters ---------------------------------------------------------

// A time of the library's record, unless it is not known.
std::optional<DiscTime> disc_time(int64_t frames, int32_t rate, int64_t ticks) {
  if (ticks < 0 || frames < 0) return std::nullopt;
  return DiscTime{frames, rate, ticks};
}

// A title's chapters and times as the library gives them (at angle 1, from
// the information files alone), each chapter with the program its chapter
// table names.  When there is no play order, the chapters are listed
// without times, and the problem says why.
void fill_chapters(TitleInfo &title, const kestrel_title_info_t &record, const std::string &error) {
  if (record.status == KESTREL_TITLE_NO_CHAPTERS || record.status == KESTREL_TITLE_NO_TITLE_SET) {
    title.problem = "its title set has no chapter table for it";
    return;
  }
  if (record.status == KESTREL_TITLE_NOT_PLAYABLE) title.problem = error;
  title.listed_chapters = record.listed_chapters;
  for (int32_t c = 0; c < record.cell_count; ++c)
    title.cells.push_back({record.cells[c]->cell.first_sector, record.cells[c]->cell.last_sector});
  for (int32_t p = 0; p < record.chapter_count; ++p) {
    const kestrel_chapter_t &c = *record.chapters[p];
    ChapterInfo chapter;
    chapter.number = c.number;
    chapter.program_chain = c.pgcn;
    chapter.program = c.pgn;
    chapter.angle_block = c.angle_block != 0;
    chapter.start = disc_time(c.start_frames, c.start_rate, c.start_ticks);
    chapter.duration = disc_time(c.frames, c.rate, c.ticks);
    title.chapters.push_back(chapter);
  }
  title.duration = disc_time(record.frames, record.rate, record.ticks);
}

// The stream ids of a title's streams, from the control words of the
// program chain its first chapter plays, and that chain's colours.
void fill_stream_ids(TitleInfo &title, const kestrel_title_info_t &record) {
  if (title.chapters.empty() || record.video == nullptr) return;
  for (int32_t a = 0; a < record.audio_count; ++a) {
    const int32_t id = record.audio[a]->stream_id;
    title.audio_ids.push_back(id < 0 ? std::nullopt : std::optional<int>(id));
  }
  static const char *const kModes[] = {"4:3", "wide", "letterbox", "pan-scan"};
  for (int32_t s = 0; s < record.subpicture_count; ++s) {
    std::vector<SubpictureId> ids;
    for (int mode = KESTREL_SUBP_4_3; mode <= KESTREL_SUBP_PAN_SCAN; ++mode)
      if (const int32_t id = record.subpictures[s]->stream_ids[mode]; id >= 0)
        ids.push_back({kModes[mode], id});
    title.subpicture_ids.push_back(ids);
  }
  if (record.first_pgcn != 0)
    title.palette.assign(std::begin(record.palette_rgb), std::end(record.palette_rgb));
}

// A title as the title search table lists it, before its title set is read.
TitleInfo title_of(const kestrel_title_info_t &record) {
  TitleInfo title;
  title.number = record.title;
  title.title_set = record.title_set;
  title.title_in_set = record.title_in_set;
  title.angles = record.angles;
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
  info.menus = menu_languages(vmg.get(), 0);
  // Bits 16 to 23 of the category: a set bit keeps the disc from region
  // bit + 1.
  for (int region = 1; region <= 8; ++region)
    if (!(mat.vmg_category >> (15 + region) & 1)) info.regions.push_back(region);
  info.size = disc_files_size(reader, info.title_set_count);

  // The titles of the title search table, at most the 99 a disc can hold.
  const int listed = vmg->tt_srpt && vmg->tt_srpt->title ? vmg->tt_srpt->nr_of_srpts : 0;
  if (listed > kMaxTitles)
    info.notes.push_back("the disc lists " + std::to_string(listed) + " titles; the first " +
                         std::to_string(kMaxTitles) + " are shown");
  // Each title as the library answers it (at angle 1), and what it said
  // when it could not answer in full, kept before the next title is asked.
  std::vector<TitleInfoPtr> records;
  std::vector<std::string> errors;
  for (int t = 0; t < std::min(listed, kMaxTitles); ++t) {
    records.emplace_back(kestrel_title_info(reader, t + 1, 1));
    errors.push_back(records.back() && records.back()->status == KESTREL_TITLE_COMPLETE
                         ? std::string()
                         : library_error(owned));
    TitleInfo title = records.back() ? title_of(*records.back()) : TitleInfo{};
    title.number = t + 1;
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
    for (std::size_t t = 0; t < info.titles.size(); ++t) {
      TitleInfo &title = info.titles[t];
      if (title.title_set != s) continue;
      title.problem.clear();
      if (!records[t]) {
        title.problem = errors[t];
        continue;
      }
      add_set_streams(info.title_sets.back(), *records[t]);
      fill_chapters(title, *records[t], errors[t]);
      fill_stream_ids(title, *records[t]);
      if (title.listed_chapters > KESTREL_MAX_CHAPTERS)
        info.notes.push_back(chapters_note(title.number, title.listed_chapters));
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
  const TitleInfoPtr record(kestrel_title_info(reader, number, 1));
  const std::string error = library_error(owned);
  const int sets = std::min<int>(vmg->vmgi_mat ? vmg->vmgi_mat->vmg_nr_of_title_sets : 0, 99);
  if (!record)
    throw Failure(path + ": title " + std::to_string(number) + " cannot be read: " + error);
  TitleInfo title = title_of(*record);
  if (title.title_set < 1 || title.title_set > sets || !has_title_set(reader, title.title_set) ||
      record->status == KESTREL_TITLE_NO_TITLE_SET)
    throw Failure(path + ": title " + std::to_string(number) + "'s title set " +
                  std::to_string(title.title_set) + " cannot be read");
  fill_chapters(title, *record, error);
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

void add_scrambling(DiscInfo &info, const ReaderPtr &owned) {
  disc_reader_t *reader = owned.get();
  // From the play orders already read: the first cell of each title.
  std::vector<std::vector<uint32_t>> starts(100);
  for (const TitleInfo &t : info.titles)
    if (t.title_set >= 1 && t.title_set <= 99 && !t.cells.empty())
      add_first_cell(starts[static_cast<std::size_t>(t.title_set)], t.cells.front().first);
  // Over a network the samples, scattered over the disc, come in one request.
  std::vector<ByteRange> planned;
  for (std::size_t set = 1; set < starts.size(); ++set)
    for (const ByteRange &r :
         title_video_ranges(owned, static_cast<int>(set), starts[set], kSampleBlocks))
      planned.push_back(r);
  plan_reads(owned, std::move(planned));
  const std::vector<ScrambleSample> samples = sample_title_sets(reader, starts);
  for (TitleSetInfo &set : info.title_sets)
    if (set.number > 0 && static_cast<std::size_t>(set.number) < samples.size() &&
        samples[static_cast<std::size_t>(set.number)].packs > 0)
      set.scrambling = samples[static_cast<std::size_t>(set.number)];
}

const TitleSetInfo *find_title_set(const DiscInfo &info, int number) {
  for (const TitleSetInfo &set : info.title_sets)
    if (set.number == number) return &set;
  return nullptr;
}

DiscInfo read_disc_info(const ReaderPtr &reader, const std::string &path) {
  DiscInfo info = collect_disc_info(reader, path);
  add_scrambling(info, reader);
  return info;
}

}  // namespace kestrel::tool
