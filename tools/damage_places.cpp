/*
 * Words the places that a range of blocks hits, one line for each place the library finds. The
 * constructor opens the copy's play orders once, and each describe() call queries them for its own
 * range.
 */
#include "damage_places.h"

#include "disc_info.h"

namespace kestrel::tool {

namespace {

std::string blocks_word(int64_t blocks) {
  return std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
}

}  // namespace

DamagePlaces::DamagePlaces(disc_reader_t *copy)
    : places_(copy != nullptr ? kestrel_places_open(copy) : nullptr) {}

std::vector<std::string> DamagePlaces::describe(int set, read_domain_t domain, uint32_t first,
                                                uint32_t last) const {
  std::vector<std::string> lines;
  const api::SectorPlacesPtr found(
      places_ ? kestrel_places_find(places_.get(), set, domain, first, last) : nullptr);
  // Three cases end here: the play orders were not opened, the query gave nothing, or its answer
  // is marked as not known. The caller gets one line saying so instead of an empty list.
  if (!found || !found->known) {
    lines.push_back("where they play is not known: the copy's information files do not tell");
    return lines;
  }
  for (int32_t i = 0; i < found->place_count; ++i) {
    const kestrel_place_t &p = *found->places[i];
    std::string line;
    switch (p.kind) {
      case KESTREL_PLACE_TITLE:
        line = "title " + std::to_string(p.title);
        if (p.angle != 0) line += ", angle " + std::to_string(p.angle);
        line += ", chapter " + std::to_string(p.chapter);
        if (p.interleaved) line += " (in an angle block)";
        // A negative start leaves the times out. Ticks run at 90000 a second, so 65070000 ticks
        // are 723 seconds and print as 00:12:03.000.
        if (p.start_ticks >= 0)
          line += ", " + clock_text(p.start_ticks, 3) + "-" + clock_text(p.end_ticks, 3);
        break;
      case KESTREL_PLACE_MENU:
        line = "menu " + std::to_string(p.title_set) + ":" + std::to_string(p.unit) + ":" +
               std::to_string(p.pgc);
        break;
      case KESTREL_PLACE_UNKNOWN_ANGLE:
        line = "title " + std::to_string(p.title) + ", chapter " + std::to_string(p.chapter) +
               " (in an angle block, of no known angle)";
        break;
      default:
        line = "outside play";
        break;
    }
    lines.push_back(line + ": " + blocks_word(p.sectors));
  }
  return lines;
}

}  // namespace kestrel::tool
