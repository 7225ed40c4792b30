// Opening what a title writer asks for: the title or the menu, its angle and
// its chapters, each missing one named in one line.
#include "title_request.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "disc_info.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

std::string menu_name(const MenuCoordinates &m) {
  return "menu " + std::to_string(m.set) + ":" + std::to_string(m.unit) + ":" +
         std::to_string(m.pgc);
}

// Whether a menu's coordinates name a program chain the disc has.
bool menu_exists(disc_reader_t *reader, const MenuCoordinates &m) {
  if (m.set != 0 && !has_title_set(reader, m.set)) return false;
  IfoPtr ifo(ifoOpen(reader, m.set));
  const ChainsPtr chains(kestrel_ifo_chains(ifo.get()));
  if (!chains || m.unit < 1 || m.unit > chains->unit_count) return false;
  // A unit that shares another's table has that unit's chains.
  const kestrel_menu_unit_t *unit = chains->units[m.unit - 1];
  if (unit->shares != 0) unit = chains->units[unit->shares - 1];
  return m.pgc >= 1 && m.pgc <= unit->chain_count;
}

// Why the stream of a title or a menu did not open, as one line.
Failure open_failure(const TitleRequest &options, const ReaderPtr &reader,
                     const std::string &what) {
  const std::string cause = library_error(reader);
  if (options.menu) {
    if (!menu_exists(reader.get(), *options.menu))
      return Failure(options.disc + ": there is no " + what);
  } else {
    // Name what is missing: the title, or its angle.
    IfoPtr vmg = open_video_manager(reader.get(), options.disc);
    const int count = vmg->tt_srpt && vmg->tt_srpt->title ? vmg->tt_srpt->nr_of_srpts : 0;
    if (options.title < 1 || options.title > count)
      return no_such_title(options.disc, options.title, static_cast<std::size_t>(count));
    const TitleInfoPtr title(kestrel_title_info(reader.get(), options.title, 1));
    const int angles = title ? title->angles : 1;
    if (options.angle > angles)
      return Failure(options.disc + ": title " + std::to_string(options.title) + " has " +
                     std::to_string(angles) + (angles == 1 ? " angle" : " angles") +
                     "; there is no angle " + std::to_string(options.angle));
  }
  // The library said why: "title 1: title set 1 has no title video".
  if (!cause.empty()) return Failure(options.disc + ": " + cause);
  return Failure(options.disc + ": " + what + " cannot be played");
}

}  // namespace

bool parse_chapter_range(const std::string &text, int &first, std::optional<int> &last) {
  // A chapter number: decimal digits alone, 1 to 999.
  const auto number = [](std::string_view digits, int &value) {
    if (digits.empty() || digits.size() > 3) return false;
    value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return value >= 1;
  };
  const std::string_view all(text);
  const std::size_t dash = all.find('-');
  if (!number(all.substr(0, dash), first)) return false;
  if (dash == std::string_view::npos) {
    last = first;
    return true;
  }
  const std::string_view rest = all.substr(dash + 1);
  if (rest.empty()) {
    last.reset();
    return true;
  }
  int to = 0;
  if (!number(rest, to) || to < first) return false;
  last = to;
  return true;
}

PlayedTitle open_played(const ReaderPtr &reader, const TitleRequest &options) {
  open_video_manager(reader.get(), options.disc);
  PlayedTitle p;
  p.stream.reset(options.menu ? kestrel_menu_open(reader.get(), options.menu->set,
                                                  options.menu->unit, options.menu->pgc)
                              : kestrel_title_open(reader.get(), options.title, options.angle));
  p.what = options.menu ? menu_name(*options.menu) : "title " + std::to_string(options.title);
  p.menu = options.menu.has_value();
  if (!p.stream) throw open_failure(options, reader, p.what);

  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t count = kestrel_stream_cells(p.stream.get(), &cells);
  // A menu program chain may hold navigation commands alone (a chapter menu
  // an authoring tool adds, say): there is nothing to extract.
  if (count == 0) throw Failure(options.disc + ": " + p.what + " holds commands only, no video");
  for (int32_t i = 0; i < count; ++i) p.last = std::max(p.last, cells[i].chapter);
  if (options.first_chapter != 0) {
    p.first = options.first_chapter;
    const int to = options.last_chapter.value_or(p.last);
    if (p.first > p.last || to > p.last || to < p.first)
      throw Failure(options.disc + ": " + p.what + " has " + std::to_string(p.last) +
                    (p.last == 1 ? " chapter" : " chapters") + "; there is no chapter " +
                    std::to_string(p.first > p.last ? p.first : to));
    p.last = to;
    // A menu's programs may leave a number out (a program map that names
    // one cell twice): without the seek, the stream would start elsewhere.
    if (kestrel_stream_seek_chapter(p.stream.get(), p.first) != 0)
      throw Failure(options.disc + ": " + p.what + " has no chapter " + std::to_string(p.first));
  }
  for (int32_t i = 0; i < count; ++i)
    if (cells[i].chapter >= p.first && cells[i].chapter <= p.last)
      p.bytes += int64_t{cells[i].last_sector - cells[i].first_sector + 1} * DVD_BLOCK_LEN;
  return p;
}

Failure stream_stopped(const ReaderPtr &reader, const std::string &disc, const PlayedTitle &played,
                       const kestrel_stream_position_t &at) {
  const std::string cause = library_error(reader);
  const std::string &what = played.what;
  const int64_t frame = kestrel_frame_ticks(at.rate);
  std::string where =
      " (" + std::string(played.menu ? "program " : "chapter ") + std::to_string(at.chapter);
  if (frame > 0) where += ", " + clock_text(at.stream_frames * frame, 3);
  where += ")";
  return Failure(disc + ": " + what + " stops at sector " + std::to_string(at.sector) + where +
                 ": " + (cause.empty() ? "the disc cannot be read there" : cause));
}

}  // namespace kestrel::tool
