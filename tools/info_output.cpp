// `kestrel info` as text for people and as one JSON document for scripts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>

#include "disc_info.h"
#include "languages.h"

namespace kestrel::tool {

namespace {

// Members in the order a reader expects them, not sorted by name.
using json = nlohmann::ordered_json;

std::string or_dash(const std::string &text) { return text.empty() ? "-" : text; }

// Real time to the millisecond, and the frames the disc counts.
std::string time_text(const std::optional<DiscTime> &time) {
  if (!time) return "unknown";
  return time->clock() + " (" + std::to_string(time->frames) + " frame" +
         (time->frames == 1 ? "" : "s") + ")";
}

// Colours as hexadecimal RGB, each after `prefix`, between them `between`.
std::string palette_text(const std::vector<uint32_t> &colours, const char *prefix,
                         const char *between) {
  std::string text;
  for (const uint32_t rgb : colours) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "%s%s%06x", text.empty() ? "" : between, prefix, rgb);
    text += colour;
  }
  return text;
}

// The chains a unit's line lists at most: a summary, whatever a table
// claims (`commands` and the JSON document list every chain).
constexpr std::size_t kMenuChainsListed = 100;

std::string menu_text(const std::vector<MenuLanguage> &languages) {
  std::string text;
  for (const MenuLanguage &language : languages) {
    if (language.shares != 0) continue;  // said with the unit it shares
    if (!text.empty()) text += "; ";
    // Each chain by the coordinates extract --menu takes, named by the menu
    // it enters where it is one.
    std::string menus;
    const std::size_t listed = std::min(language.chains.size(), kMenuChainsListed);
    for (std::size_t c = 0; c < listed; ++c) {
      const MenuChain &chain = language.chains[c];
      menus += (menus.empty() ? "" : ", ") +
               (chain.menu.empty() ? chain.coordinates : chain.menu + " " + chain.coordinates) +
               (chain.commands_only ? " (commands only)" : "");
    }
    if (listed < language.chains.size())
      menus += ", and " + std::to_string(language.chains.size() - listed) + " more chains";
    text += (menus.empty() ? "no menus" : menus) + " (" + or_dash(language.language) + ")";
    // The units that name the same table, once: their numbers and the
    // languages they are for.
    std::vector<int> units;
    std::vector<std::string> codes;
    for (const MenuLanguage &other : languages) {
      if (other.shares != language.unit) continue;
      units.push_back(other.unit);
      const std::string code = or_dash(other.language);
      if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    if (units.empty()) continue;
    std::string names;
    for (const std::string &code : codes) names += (names.empty() ? "" : ", ") + code;
    text += "; language unit" + std::string(units.size() == 1 ? " " : "s ") + number_runs(units) +
            (units.size() == 1 ? " shares" : " share") + " unit " + std::to_string(language.unit) +
            "'s table (" + names + ")";
  }
  return text.empty() ? "none" : text;
}

std::string hex_id(int id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", id);
  return text;
}

// ", stream 0x80", or nothing when the title does not make the stream available.
std::string audio_id_text(const TitleInfo &title, const AudioInfo &a) {
  const std::size_t i = static_cast<std::size_t>(a.number - 1);
  if (i >= title.audio_ids.size() || !title.audio_ids[i]) return "";
  return ", stream " + hex_id(*title.audio_ids[i]);
}

// ", stream 0x20" (one display mode), or ", streams wide 0x20, letterbox 0x21".
std::string subpicture_id_text(const TitleInfo &title, const SubpictureInfo &s) {
  const std::size_t i = static_cast<std::size_t>(s.number - 1);
  if (i >= title.subpicture_ids.size() || title.subpicture_ids[i].empty()) return "";
  const std::vector<SubpictureId> &ids = title.subpicture_ids[i];
  if (ids.size() == 1 && ids[0].mode == "4:3") return ", stream " + hex_id(ids[0].id);
  std::string text = ids.size() == 1 ? ", stream" : ", streams";
  for (std::size_t k = 0; k < ids.size(); ++k)
    text += (k ? ", " : " ") + ids[k].mode + " " + hex_id(ids[k].id);
  return text;
}

void write_streams(const TitleSetInfo &set, const TitleInfo &title, std::FILE *out) {
  if (!set.readable) return;
  const VideoInfo &v = set.video;
  std::fprintf(out, "  video: %s %s %s %dx%d, %.4g frames/s%s%s%s\n", v.coding.c_str(),
               v.standard.c_str(), v.aspect.c_str(), v.width, v.height, v.frame_rate(),
               v.display.empty() ? "" : (", " + v.display).c_str(), v.film ? ", film" : "",
               v.letterboxed ? ", letterboxed" : "");
  for (const AudioInfo &a : set.audio) {
    std::fprintf(out, "  audio %d: %s, %s, %d channel%s, %d Hz", a.number, a.coding.c_str(),
                 or_dash(a.language).c_str(), a.channels, a.channels == 1 ? "" : "s",
                 a.sample_rate);
    if (a.bits) std::fprintf(out, ", %d bits", a.bits);
    if (!a.application.empty()) std::fprintf(out, ", %s", a.application.c_str());
    std::fprintf(out, ", %s%s\n", a.content.c_str(), audio_id_text(title, a).c_str());
  }
  for (const SubpictureInfo &s : set.subpictures)
    std::fprintf(out, "  subpicture %d: %s, %s%s\n", s.number, or_dash(s.language).c_str(),
                 s.content.c_str(), subpicture_id_text(title, s).c_str());
}

json time_json(const std::optional<DiscTime> &time) {
  if (!time) return nullptr;
  return {{"seconds", time->seconds()},
          {"frames", time->frames},
          {"rate", time->rate},
          {"ticks", time->ticks},
          {"timecode", time->timecode()}};
}

json text_or_null(const std::optional<std::string> &text) {
  return text ? json(*text) : json(nullptr);
}

json language_json(const std::string &language) {
  return language.empty() ? json(nullptr) : json(language);
}

// A language as the disc records it (two letters), beside its ISO 639-2
// code and English name; all three null when the disc records none.
void add_language(json &object, const std::string &language) {
  object["language"] = language_json(language);
  const std::string code = language.empty() ? "" : bibliographic_language(language);
  object["language_iso639_2"] = code.empty() || code == "und" ? json(nullptr) : json(code);
  const std::string name = language.empty() ? "" : language_name(language);
  object["language_name"] = name.empty() ? json(nullptr) : json(name);
}

json menus_json(const std::vector<MenuLanguage> &languages) {
  json list = json::array();
  for (const MenuLanguage &l : languages) {
    json chains = json::array();
    for (const MenuChain &c : l.chains)
      chains.push_back({{"pgc", c.pgc},
                        {"menu", c.menu.empty() ? json(nullptr) : json(c.menu)},
                        {"coordinates", c.coordinates},
                        {"commands_only", c.commands_only}});
    json unit = json::object();
    unit["unit"] = l.unit;
    add_language(unit, l.language);
    unit["menus"] = l.menus;
    // A unit naming an earlier unit's table lists no chains of its own:
    // they are that unit's.
    unit["same_chains_as"] = l.shares != 0 ? json(l.shares) : json(nullptr);
    unit["chains"] = chains;
    list.push_back(unit);
  }
  return list;
}

json audio_id_json(const TitleInfo &title, const AudioInfo &a) {
  const std::size_t i = static_cast<std::size_t>(a.number - 1);
  if (i >= title.audio_ids.size() || !title.audio_ids[i]) return nullptr;
  return *title.audio_ids[i];
}

// [{"mode": "4:3", "stream_id": 32}], or for 16:9 video one for each of
// "wide", "letterbox" and "pan-scan" the disc allows; [] when the title does
// not make the stream available.
json subpicture_ids_json(const TitleInfo &title, const SubpictureInfo &s) {
  json ids = json::array();
  const std::size_t i = static_cast<std::size_t>(s.number - 1);
  if (i < title.subpicture_ids.size())
    for (const SubpictureId &id : title.subpicture_ids[i])
      ids.push_back({{"mode", id.mode}, {"stream_id", id.id}});
  return ids;
}

// The set's streams; with a title, the stream ids it plays them as.
void add_streams(const TitleSetInfo &set, const TitleInfo *title, json &object) {
  if (!set.readable) return;
  const VideoInfo &v = set.video;
  object["video"] = {
      {"coding", v.coding},
      {"standard", v.standard},
      {"aspect_ratio", v.aspect},
      {"width", v.width},
      {"height", v.height},
      {"frame_rate",
       {{"fraction", std::to_string(v.rate_numerator) + "/" + std::to_string(v.rate_denominator)},
        {"numerator", v.rate_numerator},
        {"denominator", v.rate_denominator}}},
      {"film", v.film},
      {"letterboxed", v.letterboxed},
      {"display_modes", v.display.empty() ? json(nullptr) : json(v.display)}};
  json audio = json::array();
  for (const AudioInfo &a : set.audio) {
    audio.push_back({{"number", a.number}, {"coding", a.coding}});
    add_language(audio.back(), a.language);
    audio.back().update(
        json{{"channels", a.channels},
             {"sample_rate", a.sample_rate},
             {"bits", a.bits ? json(a.bits) : json(nullptr)},
             {"content", a.content},
             {"application", a.application.empty() ? json(nullptr) : json(a.application)}});
    if (title) audio.back()["stream_id"] = audio_id_json(*title, a);
  }
  object["audio"] = audio;
  json subpictures = json::array();
  for (const SubpictureInfo &s : set.subpictures) {
    subpictures.push_back({{"number", s.number}});
    add_language(subpictures.back(), s.language);
    subpictures.back()["content"] = s.content;
    if (title) subpictures.back()["stream_ids"] = subpicture_ids_json(*title, s);
  }
  object["subpictures"] = subpictures;
}

// Parts joined with a separator.  Appended one by one: GCC 12 at -O2 warns,
// wrongly, of overlapping copies in `"sep" + std::string`.
std::string joined(const std::vector<std::string> &parts, const char *separator) {
  std::string text;
  for (const std::string &part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

std::string numbers_text(const std::vector<int> &numbers) {
  std::vector<std::string> parts;
  for (const int n : numbers) parts.push_back(std::to_string(n));
  return joined(parts, " ");
}

// "1 2 4", or "none" for a disc that excludes every region.
std::string regions_text(const std::vector<int> &regions) {
  return regions.empty() ? "none" : numbers_text(regions);
}

// The mark of a title that plays another's cells again ("duplicate of title
// 5", "shuffle of titles 2-8"), named by the main feature where it is that
// one; or the main feature's own.
std::string relation_mark(const DiscInfo &info, const TitleInfo &t) {
  const int main = info.main_feature.title;
  if (t.number == main) return " (main feature)";
  // Beside the main feature, what matters is how a title relates to it.
  const auto mark = [&](const char *what, const std::vector<int> &titles) -> std::string {
    if (titles.empty()) return "";
    const bool of_main = std::find(titles.begin(), titles.end(), main) != titles.end();
    return " (" + std::string(what) + titles_phrase(of_main ? std::vector<int>{main} : titles) +
           ")";
  };
  const std::string duplicate = mark("duplicate of ", t.evidence.duplicate_of);
  return duplicate.empty() ? mark("shuffle of ", t.evidence.shuffle_of) : duplicate;
}

}  // namespace

std::string title_marks(const DiscInfo &info, const TitleInfo &t) {
  return relation_mark(info, t) + play_all_mark(t.evidence);
}

namespace {

// "1 2 3 in disc order; 480 sectors, 983040 bytes", or with "out of disc
// order" and "repeats 2 and 6".
std::string cells_text(const TitleInfo &t) {
  const TitleEvidence &e = t.evidence;
  std::string text = numbers_text(e.cells);
  text += e.in_disc_order ? " in disc order" : " out of disc order";
  if (!e.repeats.empty()) text += ", repeats " + numbers_text(e.repeats);
  text += "; " + std::to_string(e.sectors) + " sectors, " +
          std::to_string(e.sectors * DVD_BLOCK_LEN) + " bytes";
  return text;
}

// "14 of 16 packs sampled in title set 1 are scrambled", or without the
// title set where the line names it.
std::string scrambling_text(const TitleSetInfo &set, bool name_set) {
  const ScrambleSample &s = *set.scrambling;
  return std::to_string(s.scrambled) + " of " + std::to_string(s.packs) +
         (s.packs == 1 ? " pack" : " packs") + " sampled" +
         (name_set ? " in title set " + std::to_string(set.number) : std::string()) +
         (s.scrambled == 1 ? " is" : " are") + " scrambled";
}

}  // namespace

void write_info_text(const DiscInfo &info, std::FILE *out) {
  std::fprintf(out, "disc: %s (%s)\n", info.path.c_str(), info.mode.c_str());
  if (info.udf_volume_identifier)
    std::fprintf(out, "volume: %s\n", info.udf_volume_identifier->c_str());
  if (info.udf_volume_set_identifier)
    std::fprintf(out, "volume set: %s\n", info.udf_volume_set_identifier->c_str());
  if (info.iso_volume_set_identifier)
    std::fprintf(out, "ISO 9660 volume set: %s\n", info.iso_volume_set_identifier->c_str());
  std::fprintf(out, "disc identifier: %s\n", info.disc_id ? info.disc_id->c_str() : "unavailable");
  if (!info.provider.empty()) std::fprintf(out, "provider: %s\n", info.provider.c_str());
  std::fprintf(out, "title sets: %d, titles: %zu\n", info.title_set_count, info.title_count);
  std::fprintf(out, "regions: %s\n", regions_text(info.regions).c_str());
  std::fprintf(out, "size: %llu bytes (%llu sectors)\n", static_cast<unsigned long long>(info.size),
               static_cast<unsigned long long>(info.size / DVD_BLOCK_LEN));
  std::fprintf(out, "menus: %s\n", menu_text(info.menus).c_str());
  if (info.longest_title != 0) std::fprintf(out, "longest title: %d\n", info.longest_title);
  if (info.main_feature.title != 0)
    std::fprintf(out, "main feature: title %d (%s)\n", info.main_feature.title,
                 joined(info.main_feature.reasons, "; ").c_str());
  for (const std::string &note : info.notes) std::fprintf(out, "note: %s\n", note.c_str());

  for (const TitleInfo &t : info.titles) {
    std::fprintf(out,
                 "\ntitle %d: title set %d, title %d of the set, %s, %d angle%s, %zu chapter%s%s\n",
                 t.number, t.title_set, t.title_in_set, time_text(t.duration).c_str(), t.angles,
                 t.angles == 1 ? "" : "s", t.chapters.size(), t.chapters.size() == 1 ? "" : "s",
                 title_marks(info, t).c_str());
    if (!t.problem.empty()) std::fprintf(out, "  (%s)\n", t.problem.c_str());
    if (!t.cells.empty()) std::fprintf(out, "  cells: %s\n", cells_text(t).c_str());
    const TitleSetInfo *set = find_title_set(info, t.title_set);
    if (set && set->scrambling && set->scrambling->scrambled > 0)
      std::fprintf(out, "  scrambled (CSS): %s\n", scrambling_text(*set, true).c_str());
    if (set) write_streams(*set, t, out);
    // The colours sub-pictures are drawn with, where there are sub-pictures.
    if (set && !set->subpictures.empty() && !t.palette.empty())
      std::fprintf(out, "  palette: %s\n", palette_text(t.palette, "", " ").c_str());
    for (const ChapterInfo &c : t.chapters)
      std::fprintf(out, "  chapter %2d: starts %s, lasts %s\n", c.number,
                   time_text(c.start).c_str(), time_text(c.duration).c_str());
  }
  std::fprintf(out, "\n");
  for (const TitleSetInfo &set : info.title_sets) {
    if (set.readable)
      std::fprintf(out, "title set %d menus: %s\n", set.number, menu_text(set.menus).c_str());
    else
      std::fprintf(out, "title set %d: cannot be read\n", set.number);
    if (set.scrambling && set.scrambling->scrambled > 0)
      std::fprintf(out, "title set %d: scrambled (CSS): %s; kestrel does not descramble\n",
                   set.number, scrambling_text(set, false).c_str());
  }
}

namespace {

json title_json(const DiscInfo &info, const TitleInfo &t) {
  json object = {{"number", t.number},
                 {"title_set", t.title_set},
                 {"title_in_set", t.title_in_set},
                 {"angles", t.angles},
                 {"duration", time_json(t.duration)}};
  json chapters = json::array();
  for (const ChapterInfo &c : t.chapters)
    chapters.push_back({{"number", c.number},
                        {"program_chain", c.program_chain},
                        {"program", c.program},
                        {"angle_block", c.angle_block},
                        {"start", time_json(c.start)},
                        {"duration", time_json(c.duration)}});
  object["chapters"] = chapters;
  json cells = json::array();
  for (std::size_t c = 0; c < t.cells.size(); ++c)
    cells.push_back({{"number", t.evidence.cells[c]},
                     {"first_sector", t.cells[c].first},
                     {"last_sector", t.cells[c].last}});
  object["cells"] = cells;
  object["cell_count"] = t.cells.size();
  object["in_disc_order"] = t.evidence.in_disc_order;
  object["repeats"] = t.evidence.repeats;
  object["duplicate_of"] = t.evidence.duplicate_of;
  object["shuffle_of"] = t.evidence.shuffle_of;
  object["shares_cells_with"] = t.evidence.shares_cells_with;
  object["plays_titles"] = t.evidence.plays;
  object["size"] = {{"sectors", t.evidence.sectors}, {"bytes", t.evidence.sectors * DVD_BLOCK_LEN}};
  object["problem"] = t.problem.empty() ? json(nullptr) : json(t.problem);
  json palette = json::array();
  for (const uint32_t rgb : t.palette) palette.push_back(palette_text({rgb}, "#", ""));
  object["palette"] = palette;
  const TitleSetInfo *set = find_title_set(info, t.title_set);
  // As its title set's sample says; null where nothing was sampled.
  object["scrambled"] =
      set && set->scrambling ? json(set->scrambling->scrambled > 0) : json(nullptr);
  if (set) add_streams(*set, &t, object);
  return object;
}

std::string dumped(const json &value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The document is written as it is made, one title at a time: a disc may
// list 99 titles of 999 chapters, and the whole tree of them would take far
// more memory than its text.  The text is what dump(2) of the whole document
// would give.
void write_info_json(const DiscInfo &info, std::FILE *out) {
  json doc;
  doc["version"] = kInfoSchema;
  doc["disc"] = info.path;
  doc["mode"] = info.mode;
  // A directory has no volume to label.
  doc["volume"] = nullptr;
  if (info.mode == "image")
    doc["volume"] = {{"udf_volume_identifier", text_or_null(info.udf_volume_identifier)},
                     {"udf_volume_set_identifier", text_or_null(info.udf_volume_set_identifier)},
                     {"iso_volume_set_identifier", text_or_null(info.iso_volume_set_identifier)}};
  doc["disc_id"] = text_or_null(info.disc_id);
  doc["provider"] = info.provider;
  doc["size"] = {{"sectors", info.size / DVD_BLOCK_LEN}, {"bytes", info.size}};
  doc["regions"] = info.regions;
  doc["menus"] = menus_json(info.menus);
  doc["longest_title"] = info.longest_title ? json(info.longest_title) : json(nullptr);
  const MainFeature &main = info.main_feature;
  doc["main_feature"] = {{"title", main.title ? json(main.title) : json(nullptr)},
                         {"by_jumps", main.by_jumps},
                         {"reasons", main.reasons}};
  json jumps = json::array();
  for (const JumpTarget &j : info.jump_targets)
    jumps.push_back(
        {{"title", j.title}, {"from", j.from}, {"through", j.through}, {"command", j.command}});
  doc["jumps"] = jumps;
  json sets = json::array();
  for (const TitleSetInfo &set : info.title_sets) {
    json object = {{"number", set.number}, {"readable", set.readable}};
    add_streams(set, nullptr, object);
    if (set.readable) object["menus"] = menus_json(set.menus);
    object["scrambling"] = set.scrambling ? json{{"packs_sampled", set.scrambling->packs},
                                                 {"packs_scrambled", set.scrambling->scrambled}}
                                          : json(nullptr);
    sets.push_back(object);
  }
  doc["title_sets"] = sets;
  json notes = json::array();
  for (const std::string &note : info.notes) notes.push_back(note);
  doc["notes"] = notes;
  std::string head = dumped(doc);
  head.resize(head.size() - 2);  // the closing "\n}"
  std::fputs(head.c_str(), out);
  if (info.titles.empty()) {
    std::fputs(",\n  \"titles\": []\n}\n", out);
    return;
  }
  std::fputs(",\n  \"titles\": [", out);
  for (std::size_t i = 0; i < info.titles.size(); ++i) {
    std::string text = dumped(title_json(info, info.titles[i]));
    std::string indented = "\n    ";
    for (char c : text) {
      indented += c;
      if (c == '\n') indented += "    ";
    }
    if (i + 1 < info.titles.size()) indented += ',';
    std::fputs(indented.c_str(), out);
  }
  std::fputs("\n  ]\n}\n", out);
}

// Written by write_info_json itself into a stream in memory, so that the
// text is the tool's to the byte.
std::string info_json_text(const DiscInfo &info) {
  char *data = nullptr;
  std::size_t size = 0;
  std::FILE *memory = open_memstream(&data, &size);
  if (memory == nullptr) throw std::bad_alloc();
  try {
    write_info_json(info, memory);
  } catch (...) {
    std::fclose(memory);
    std::free(data);
    throw;
  }
  const bool failed = std::fclose(memory) != 0;
  const std::unique_ptr<char, decltype(&std::free)> owned(data, std::free);
  if (failed || data == nullptr) throw std::bad_alloc();
  return std::string(data, size);
}

void write_info_json_error(const std::string &disc, const std::string &message, std::FILE *out) {
  const json doc = {{"version", kInfoSchema}, {"disc", disc}, {"error", {{"message", message}}}};
  std::fputs((dumped(doc) + "\n").c_str(), out);
}

}  // namespace kestrel::tool
