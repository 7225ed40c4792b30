// `kestrel info` as text for people and as one JSON document for scripts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>

#include "disc_info.h"
#include "json_text.h"
#include "languages.h"

namespace kestrel::tool {

namespace {

// Members in the order a reader expects them, not sorted by name.
using json = nlohmann::ordered_json;

std::string or_dash(const std::string &text) { return text.empty() ? "-" : text; }

// Real time to the millisecond, and the frames the disc counts.
std::string time_text(const std::optional<DiscTime> &time) {
  // The duration or start may be absent, and the line that carries it is still printed.
  if (!time) return "unknown";
  // The singular is for exactly one frame, so zero reads "0 frames".
  return time->clock() + " (" + std::to_string(time->frames) + " frame" +
         (time->frames == 1 ? "" : "s") + ")";
}

// Colours as hexadecimal RGB, each after `prefix`, between them `between`.
std::string palette_text(const std::vector<uint32_t> &colours, const char *prefix,
                         const char *between) {
  std::string text;
  for (const uint32_t rgb : colours) {
    // Sixteen bytes hold a one-character separator, a one-character prefix, up to eight
    // hexadecimal digits and the terminator. snprintf would cut a longer separator or prefix
    // short, not overflow.
    char colour[16];
    // The separator goes before a colour and only once something has been written, so the list
    // neither starts nor ends with it. Zero padding keeps six digits: 0xff becomes "0000ff".
    std::snprintf(colour, sizeof colour, "%s%s%06x", text.empty() ? "" : between, prefix, rgb);
    text += colour;
  }
  return text;
}

// The chains a unit's line lists at most: a summary, whatever a table
// claims (`commands` and the JSON document list every chain).
constexpr std::size_t kMenuChainsListed = 100;

// Works in two nested passes. The outer one writes an entry for each unit that has a table of its
// own, the inner one gathers the units that point at that table. With unit 1 (en) holding chains
// and units 2 (fr) and 3 (de) sharing them, the text is unit 1's menus, then one phrase for units
// 2 and 3 ending in "(fr, de)". A unit that shares is mentioned only if the unit it names has
// `shares` 0 itself.
std::string menu_text(const std::vector<MenuLanguage> &languages) {
  std::string text;
  for (const MenuLanguage &language : languages) {
    if (language.shares != 0) continue;  // said with the unit it shares
    if (!text.empty()) text += "; ";
    // Each chain by the coordinates extract --menu takes, named by the menu
    // it enters where it is one.
    std::string menus;
    // With 130 chains, 100 are written and the line below adds "and 30 more chains"; up to 100
    // chains there is no such ending.
    const std::size_t listed = std::min(language.chains.size(), kMenuChainsListed);
    for (std::size_t c = 0; c < listed; ++c) {
      const MenuChain &chain = language.chains[c];
      // A chain without a menu name is given by its coordinates alone. The separator is chosen by
      // whether `menus` is still empty, so the first chain gets none.
      menus += (menus.empty() ? "" : ", ") +
               (chain.menu.empty() ? chain.coordinates : chain.menu + " " + chain.coordinates) +
               (chain.commands_only ? " (commands only)" : "");
    }
    if (listed < language.chains.size())
      menus += ", and " + std::to_string(language.chains.size() - listed) + " more chains";
    // A unit that has a table but no chains still gets an entry, as in "no menus (en)".
    text += (menus.empty() ? "no menus" : menus) + " (" + or_dash(language.language) + ")";
    // The units that name the same table, once: their numbers and the
    // languages they are for.
    std::vector<int> units;
    std::vector<std::string> codes;
    // Looks through the whole list, not just the units after this one, so the order of the units
    // does not matter. It relies on no unit being numbered 0, since 0 in `shares` means a table of
    // its own.
    for (const MenuLanguage &other : languages) {
      if (other.shares != language.unit) continue;
      units.push_back(other.unit);
      const std::string code = or_dash(other.language);
      // Units are all counted but a language is named once: two sharing units that are both "en"
      // give two numbers and a single "en". The search keeps the order in which codes first
      // appear, which sorting would lose.
      if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    if (units.empty()) continue;
    std::string names;
    for (const std::string &code : codes) names += (names.empty() ? "" : ", ") + code;
    // The explicit std::string makes this a string concatenation; a literal and the result of the
    // conditional are both plain character pointers and cannot be added. Noun and verb both follow
    // the number of sharing units.
    text += "; language unit" + std::string(units.size() == 1 ? " " : "s ") + number_runs(units) +
            (units.size() == 1 ? " shares" : " share") + " unit " + std::to_string(language.unit) +
            "'s table (" + names + ")";
  }
  // Reached with no text when the list is empty, so the line never ends after its label.
  return text.empty() ? "none" : text;
}

std::string hex_id(int id) {
  // Room for "0x", five digits and the terminator. Ids are padded to two digits, so 5 becomes
  // "0x05".
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", id);
  return text;
}

// ", stream 0x80", or nothing when the title does not make the stream available.
std::string audio_id_text(const TitleInfo &title, const AudioInfo &a) {
  // Stream numbers count from 1 and the id list from 0. A number of 0 gives -1, which the cast
  // turns into the largest size_t, so the bounds test on the next line rejects it as well.
  const std::size_t i = static_cast<std::size_t>(a.number - 1);
  if (i >= title.audio_ids.size() || !title.audio_ids[i]) return "";
  return ", stream " + hex_id(*title.audio_ids[i]);
}

// ", stream 0x20" (one display mode), or ", streams wide 0x20, letterbox 0x21".
std::string subpicture_id_text(const TitleInfo &title, const SubpictureInfo &s) {
  // The same step from a 1-based number to an index as for audio; a number below 1 wraps to a huge
  // index and fails the test that follows.
  const std::size_t i = static_cast<std::size_t>(s.number - 1);
  if (i >= title.subpicture_ids.size() || title.subpicture_ids[i].empty()) return "";
  const std::vector<SubpictureId> &ids = title.subpicture_ids[i];
  // A lone "4:3" id needs no mode beside it. A lone id of another mode keeps its name, as in ",
  // stream wide 0x20", because it holds for that display mode only.
  if (ids.size() == 1 && ids[0].mode == "4:3") return ", stream " + hex_id(ids[0].id);
  std::string text = ids.size() == 1 ? ", stream" : ", streams";
  for (std::size_t k = 0; k < ids.size(); ++k)
    text += (k ? ", " : " ") + ids[k].mode + " " + hex_id(ids[k].id);
  return text;
}

void write_streams(const TitleSetInfo &set, const TitleInfo &title, std::FILE *out) {
  // Prints nothing at all for a set that could not be read; the caller still lists the title's
  // chapters, which come from the title.
  if (!set.readable) return;
  const VideoInfo &v = set.video;
  // The string built for the display modes is a temporary that lives until the whole call ends, so
  // its c_str() is valid while fprintf runs. Four significant digits show 30000/1001 as 29.97 and
  // 25/1 as 25.
  std::fprintf(out, "  video: %s %s %s %dx%d, %.4g frames/s%s%s%s\n", v.coding.c_str(),
               v.standard.c_str(), v.aspect.c_str(), v.width, v.height, v.frame_rate(),
               v.display.empty() ? "" : (", " + v.display).c_str(), v.film ? ", film" : "",
               v.letterboxed ? ", letterboxed" : "");
  for (const AudioInfo &a : set.audio) {
    std::fprintf(out, "  audio %d: %s, %s, %d channel%s, %d Hz", a.number, a.coding.c_str(),
                 or_dash(a.language).c_str(), a.channels, a.channels == 1 ? "" : "s",
                 a.sample_rate);
    // Zero bits means no figure to show, and the field is left out.
    if (a.bits) std::fprintf(out, ", %d bits", a.bits);
    if (!a.application.empty()) std::fprintf(out, ", %s", a.application.c_str());
    // Ends the line begun above, so optional fields have to be printed before this call.
    std::fprintf(out, ", %s%s\n", a.content.c_str(), audio_id_text(title, a).c_str());
  }
  for (const SubpictureInfo &s : set.subpictures)
    std::fprintf(out, "  subpicture %d: %s, %s%s\n", s.number, or_dash(s.language).c_str(),
                 s.content.c_str(), subpicture_id_text(title, s).c_str());
}

void time_json(JsonText &w, const std::optional<DiscTime> &time) {
  // The caller has already written the key, so exactly one value must follow it; an unknown time
  // becomes null.
  if (!time) return w.null();
  w.begin_object();
  w.key("seconds").number(time->seconds());
  w.key("frames").number(time->frames);
  w.key("rate").number(time->rate);
  w.key("ticks").number(time->ticks);
  w.key("timecode").string(time->timecode());
  w.end_object();
}

// A language as the disc records it (two letters), beside its ISO 639-2
// code and English name; all three null when the disc records none.
void add_language(JsonText &w, const std::string &language) {
  // Each path through this function writes the same three keys, so a script can read them without
  // first testing that they exist.
  if (language.empty()) {
    w.key("language").null();
    w.key("language_iso639_2").null();
    w.key("language_name").null();
    return;
  }
  w.key("language").string(language);
  const std::string code = bibliographic_language(language);
  // "und" is the ISO 639-2 code for an undetermined language; it tells a script nothing more than
  // null does.
  if (code.empty() || code == "und")
    w.key("language_iso639_2").null();
  else
    w.key("language_iso639_2").string(code);
  // Looked up apart from the code, so either of the two can be null while the other is set.
  const std::string name = language_name(language);
  if (name.empty())
    w.key("language_name").null();
  else
    w.key("language_name").string(name);
}

// Unlike the text form, this gives every unit its own object, sharing or not, and lists the chains
// without a limit.
void menus_json(JsonText &w, const std::vector<MenuLanguage> &languages) {
  w.begin_array();
  for (const MenuLanguage &l : languages) {
    w.begin_object();
    w.key("unit").number(l.unit);
    add_language(w, l.language);
    w.key("menus").strings(l.menus);
    // A unit naming an earlier unit's table lists no chains of its own:
    // they are that unit's.
    if (l.shares != 0)
      w.key("same_chains_as").number(l.shares);
    else
      w.key("same_chains_as").null();
    w.key("chains").begin_array();
    for (const MenuChain &c : l.chains) {
      w.begin_object();
      w.key("pgc").number(c.pgc);
      // A chain that enters no named menu is told by its coordinates, which are written either
      // way.
      if (c.menu.empty())
        w.key("menu").null();
      else
        w.key("menu").string(c.menu);
      w.key("coordinates").string(c.coordinates);
      w.key("commands_only").boolean(c.commands_only);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

void audio_id_json(JsonText &w, const TitleInfo &title, const AudioInfo &a) {
  const std::size_t i = static_cast<std::size_t>(a.number - 1);
  // Null stands for a stream the title does not make available, and also for a number outside the
  // title's id list.
  if (i >= title.audio_ids.size() || !title.audio_ids[i]) return w.null();
  w.number(*title.audio_ids[i]);
}

// [{"mode": "4:3", "stream_id": 32}], or for 16:9 video one for each of
// "wide", "letterbox" and "pan-scan" the disc allows; [] when the title does
// not make the stream available.
void subpicture_ids_json(JsonText &w, const TitleInfo &title, const SubpictureInfo &s) {
  // The array is opened before the bounds test, so a stream with no ids, or with a number outside
  // the list, still yields a complete empty array after its key.
  w.begin_array();
  const std::size_t i = static_cast<std::size_t>(s.number - 1);
  if (i < title.subpicture_ids.size())
    for (const SubpictureId &id : title.subpicture_ids[i]) {
      w.begin_object();
      w.key("mode").string(id.mode);
      w.key("stream_id").number(id.id);
      w.end_object();
    }
  w.end_array();
}

// The set's streams; with a title, the stream ids it plays them as.
void add_streams(JsonText &w, const TitleSetInfo &set, const TitleInfo *title) {
  // Leaves the keys out altogether, not as null. The enclosing object stays valid because nothing
  // has been written yet, not even a key.
  if (!set.readable) return;
  const VideoInfo &v = set.video;
  w.key("video").begin_object();
  w.key("coding").string(v.coding);
  w.key("standard").string(v.standard);
  w.key("aspect_ratio").string(v.aspect);
  w.key("width").number(v.width);
  w.key("height").number(v.height);
  w.key("frame_rate").begin_object();
  // The exact rate, such as "30000/1001", beside its two numbers; a decimal would have to be
  // rounded.
  w.key("fraction")
      .string(std::to_string(v.rate_numerator) + "/" + std::to_string(v.rate_denominator));
  w.key("numerator").number(v.rate_numerator);
  w.key("denominator").number(v.rate_denominator);
  w.end_object();
  w.key("film").boolean(v.film);
  w.key("letterboxed").boolean(v.letterboxed);
  if (v.display.empty())
    w.key("display_modes").null();
  else
    w.key("display_modes").string(v.display);
  w.end_object();
  w.key("audio").begin_array();
  for (const AudioInfo &a : set.audio) {
    w.begin_object();
    w.key("number").number(a.number);
    w.key("coding").string(a.coding);
    add_language(w, a.language);
    w.key("channels").number(a.channels);
    w.key("sample_rate").number(a.sample_rate);
    // Where the text form drops the field for zero bits, the document keeps the key with null.
    if (a.bits)
      w.key("bits").number(a.bits);
    else
      w.key("bits").null();
    w.key("content").string(a.content);
    if (a.application.empty())
      w.key("application").null();
    else
      w.key("application").string(a.application);
    // The same set is written once under "title_sets" and again inside each of its titles. Ids
    // belong to a title, so the set's own entry has no "stream_id" or "stream_ids" key.
    if (title) audio_id_json(w.key("stream_id"), *title, a);
    w.end_object();
  }
  w.end_array();
  w.key("subpictures").begin_array();
  for (const SubpictureInfo &s : set.subpictures) {
    w.begin_object();
    w.key("number").number(s.number);
    add_language(w, s.language);
    w.key("content").string(s.content);
    if (title) subpicture_ids_json(w.key("stream_ids"), *title, s);
    w.end_object();
  }
  w.end_array();
}

// Parts joined with a separator.  Appended one by one: GCC 12 at -O2 warns,
// wrongly, of overlapping copies in `"sep" + std::string`.
std::string joined(const std::vector<std::string> &parts, const char *separator) {
  std::string text;
  for (const std::string &part : parts) {
    // Tests the text so far, not the position, so empty parts at the front add no separator: "",
    // "a", "b" with "; " gives "a; b".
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
  // The main feature is 0 when none was found; the tests against it then rely on no title having
  // the number 0.
  const int main = info.main_feature.title;
  if (t.number == main) return " (main feature)";
  // Beside the main feature, what matters is how a title relates to it.
  const auto mark = [&](const char *what, const std::vector<int> &titles) -> std::string {
    // An empty result doubles as "no such relation", which the last line of the function uses to
    // move on to the next kind.
    if (titles.empty()) return "";
    // If the main feature is among the titles, it alone is named. With main feature 5, duplicates
    // 3 and 5 are reduced to title 5; with main feature 1, both 3 and 5 are named.
    const bool of_main = std::find(titles.begin(), titles.end(), main) != titles.end();
    return " (" + std::string(what) + titles_phrase(of_main ? std::vector<int>{main} : titles) +
           ")";
  };
  const std::string duplicate = mark("duplicate of ", t.evidence.duplicate_of);
  // A title that is both a duplicate and a shuffle is marked as a duplicate only.
  return duplicate.empty() ? mark("shuffle of ", t.evidence.shuffle_of) : duplicate;
}

}  // namespace

// Stands outside the unnamed namespaces so that other source files can link to it. The relation
// comes first, and is empty for a title that has none.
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
  // The byte count is whole sectors times the DVD block length: 480 sectors of 2048 bytes are
  // 983040.
  text += "; " + std::to_string(e.sectors) + " sectors, " +
          std::to_string(e.sectors * DVD_BLOCK_LEN) + " bytes";
  return text;
}

// "14 of 16 packs sampled in title set 1 are scrambled", or without the
// title set where the line names it.
std::string scrambling_text(const TitleSetInfo &set, bool name_set) {
  // Dereferenced without a test, so callers must first make sure that the set has a sample.
  const ScrambleSample &s = *set.scrambling;
  // The noun follows the packs sampled and the verb the packs scrambled, as in "1 of 16 packs
  // sampled is scrambled".
  return std::to_string(s.scrambled) + " of " + std::to_string(s.packs) +
         (s.packs == 1 ? " pack" : " packs") + " sampled" +
         (name_set ? " in title set " + std::to_string(set.number) : std::string()) +
         (s.scrambled == 1 ? " is" : " are") + " scrambled";
}

}  // namespace

// Writes the disc's own facts first, then a block for each title, then a line or two for each
// title set. Most facts that are missing lose their line, while the identifier, regions and menus
// keep theirs with a word in place of the value.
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
  // The casts make the arguments match %llu whatever integer type the size has. The division drops
  // a partial last sector.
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
    // May be null when the title names a set that is not in the list, so each use below tests it
    // first.
    const TitleSetInfo *set = find_title_set(info, t.title_set);
    // A sample in which no pack was scrambled prints nothing, the same as no sample; only the JSON
    // document tells the two apart.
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
    // Does not depend on `readable`: a set reported as unreadable can still have a sample to
    // report.
    if (set.scrambling && set.scrambling->scrambled > 0)
      std::fprintf(out, "title set %d: scrambled (CSS): %s; kestrel does not descramble\n",
                   set.number, scrambling_text(set, false).c_str());
  }
}

namespace {

void title_json(JsonText &w, const DiscInfo &info, const TitleInfo &t) {
  w.begin_object();
  w.key("number").number(t.number);
  w.key("title_set").number(t.title_set);
  w.key("title_in_set").number(t.title_in_set);
  w.key("angles").number(t.angles);
  time_json(w.key("duration"), t.duration);
  w.key("chapters").begin_array();
  for (const ChapterInfo &c : t.chapters) {
    w.begin_object();
    w.key("number").number(c.number);
    w.key("program_chain").number(c.program_chain);
    w.key("program").number(c.program);
    w.key("angle_block").boolean(c.angle_block);
    time_json(w.key("start"), c.start);
    time_json(w.key("duration"), c.duration);
    w.end_object();
  }
  w.end_array();
  w.key("cells").begin_array();
  // One index walks two lists: the cell's number comes from the evidence, its sectors from the
  // title. The evidence must therefore hold at least as many cells as the title.
  for (std::size_t c = 0; c < t.cells.size(); ++c) {
    w.begin_object();
    w.key("number").number(t.evidence.cells[c]);
    w.key("first_sector").number(t.cells[c].first);
    w.key("last_sector").number(t.cells[c].last);
    w.end_object();
  }
  w.end_array();
  w.key("cell_count").number(t.cells.size());
  w.key("in_disc_order").boolean(t.evidence.in_disc_order);
  w.key("repeats").numbers(t.evidence.repeats);
  w.key("duplicate_of").numbers(t.evidence.duplicate_of);
  w.key("shuffle_of").numbers(t.evidence.shuffle_of);
  w.key("shares_cells_with").numbers(t.evidence.shares_cells_with);
  w.key("plays_titles").numbers(t.evidence.plays);
  w.key("size").begin_object();
  w.key("sectors").number(t.evidence.sectors);
  w.key("bytes").number(t.evidence.sectors * DVD_BLOCK_LEN);
  w.end_object();
  if (t.problem.empty())
    w.key("problem").null();
  else
    w.key("problem").string(t.problem);
  w.key("palette").begin_array();
  // One colour per call, so the separator is never used: 0x1080ff becomes "#1080ff".
  for (const uint32_t rgb : t.palette) w.string(palette_text({rgb}, "#", ""));
  w.end_array();
  const TitleSetInfo *set = find_title_set(info, t.title_set);
  // As its title set's sample says; null where nothing was sampled.
  if (set && set->scrambling)
    w.key("scrambled").boolean(set->scrambling->scrambled > 0);
  else
    w.key("scrambled").null();
  // The stream keys go straight into the title's object, which is still open here.
  if (set) add_streams(w, *set, &t);
  w.end_object();
}

// The document into `text`; with `out`, written out and `text` emptied as
// each title is done: a disc may list 99 titles of 999 chapters, and all of
// them would take far more memory than one at a time.
void info_json(const DiscInfo &info, std::string &text, std::FILE *out) {
  // Without a file this does nothing and the whole document gathers in `text`. With one, the
  // writer goes on appending to the same string after it has been emptied, so the pieces in the
  // file follow on from each other.
  const auto flush = [&] {
    if (out == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), out);
    text.clear();
  };
  JsonText w(text);
  w.begin_object();
  w.key("version").string(kInfoSchema);
  w.key("disc").string(info.path);
  w.key("mode").string(info.mode);
  // A directory has no volume to label.
  if (info.mode == "image") {
    w.key("volume").begin_object();
    w.key("udf_volume_identifier").string_or_null(info.udf_volume_identifier);
    w.key("udf_volume_set_identifier").string_or_null(info.udf_volume_set_identifier);
    w.key("iso_volume_set_identifier").string_or_null(info.iso_volume_set_identifier);
    w.end_object();
  } else {
    w.key("volume").null();
  }
  w.key("disc_id").string_or_null(info.disc_id);
  w.key("provider").string(info.provider);
  w.key("size").begin_object();
  w.key("sectors").number(info.size / DVD_BLOCK_LEN);
  w.key("bytes").number(info.size);
  w.end_object();
  w.key("regions").numbers(info.regions);
  menus_json(w.key("menus"), info.menus);
  if (info.longest_title)
    w.key("longest_title").number(info.longest_title);
  else
    w.key("longest_title").null();
  const MainFeature &main = info.main_feature;
  w.key("main_feature").begin_object();
  if (main.title)
    w.key("title").number(main.title);
  else
    w.key("title").null();
  w.key("by_jumps").boolean(main.by_jumps);
  w.key("reasons").strings(main.reasons);
  w.end_object();
  w.key("jumps").begin_array();
  for (const JumpTarget &j : info.jump_targets) {
    w.begin_object();
    w.key("title").number(j.title);
    w.key("from").string(j.from);
    w.key("through").strings(j.through);
    w.key("command").string(j.command);
    w.end_object();
  }
  w.end_array();
  w.key("title_sets").begin_array();
  for (const TitleSetInfo &set : info.title_sets) {
    w.begin_object();
    w.key("number").number(set.number);
    w.key("readable").boolean(set.readable);
    add_streams(w, set, nullptr);
    // An unreadable set has no "menus" key; "readable" is what a script should test before it
    // looks for menus or streams.
    if (set.readable) menus_json(w.key("menus"), set.menus);
    if (set.scrambling) {
      w.key("scrambling").begin_object();
      w.key("packs_sampled").number(set.scrambling->packs);
      w.key("packs_scrambled").number(set.scrambling->scrambled);
      w.end_object();
    } else {
      w.key("scrambling").null();
    }
    w.end_object();
  }
  w.end_array();
  w.key("notes").strings(info.notes);
  w.key("titles").begin_array();
  for (const TitleInfo &t : info.titles) {
    // Runs before a title is added, so the first call writes out everything that precedes the
    // titles and each later one the title just finished. The last title goes out with the closing
    // brackets in the final flush.
    flush();
    title_json(w, info, t);
  }
  w.end_array();
  w.end_object();
  // Added to the text directly, since the newline lies outside the JSON value, and before the last
  // flush so that it reaches the file.
  text += '\n';
  flush();
}

}  // namespace

void write_info_json(const DiscInfo &info, std::FILE *out) {
  std::string text;
  info_json(info, text, out);
}

std::string info_json_text(const DiscInfo &info) {
  std::string text;
  // No file is given, so memory use grows with the whole document instead of one title.
  info_json(info, text, nullptr);
  return text;
}

void write_info_json_error(const std::string &disc, const std::string &message, std::FILE *out) {
  const json doc = {{"version", kInfoSchema}, {"disc", disc}, {"error", {{"message", message}}}};
  // The `replace` handler puts U+FFFD in place of bytes that are not valid UTF-8. By default
  // nlohmann throws on them, and a disc path can contain such bytes, so the error report itself
  // would fail. Other non-ASCII text is written as it is.
  std::fputs((doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n").c_str(), out);
}

}  // namespace kestrel::tool
