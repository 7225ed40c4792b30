#include "play/unit_step.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "util/diagnostics.h"

namespace kestrel {
namespace {

// The DSI category bit of a VOBU inside an interleaved unit.
constexpr uint16_t kInInterleavedUnit = 1u << 14;

std::string sector_text(uint64_t sector) {
  return "sector " + decimal(static_cast<int64_t>(std::min<uint64_t>(sector, UINT32_MAX)));
}

UnitStep broken(std::string why) {
  UnitStep step;
  step.kind = UnitStep::Kind::kBroken;
  step.why = std::move(why);
  return step;
}

UnitStep go_to(UnitStep::Kind kind, uint64_t sector, std::size_t choice) {
  UnitStep step;
  step.kind = kind;
  step.sector = static_cast<uint32_t>(sector);
  step.choice = choice;
  return step;
}

}  // namespace

std::string vobu_fault(const UnitCell &cell, uint32_t nav, const dsi_t &dsi) {
  const uint64_t end = uint64_t{nav} + dsi.dsi_gi.vobu_ea;
  if (end > cell.last_sector)
    return "The VOBU at " + sector_text(nav) + " ends at " + sector_text(end) +
           ", past its cell's last sector " + decimal(cell.last_sector) + ".";
  if (dsi.dsi_gi.vobu_vob_idn != cell.vob_id || dsi.dsi_gi.vobu_c_idn != cell.cell_id)
    return "The VOBU at " + sector_text(nav) + " belongs to cell " +
           decimal(dsi.dsi_gi.vobu_c_idn) + " of VOB " + decimal(dsi.dsi_gi.vobu_vob_idn) +
           ", not to the cell playing (cell " + decimal(cell.cell_id) + " of VOB " +
           decimal(cell.vob_id) + ").";
  if (!cell.interleaved) return {};
  if ((dsi.sml_pbi.category & kInInterleavedUnit) == 0)
    return "The VOBU at " + sector_text(nav) +
           " of an interleaved cell is not marked as part of an interleaved unit.";
  if (dsi.sml_pbi.ilvu_ea < dsi.dsi_gi.vobu_ea ||
      uint64_t{nav} + dsi.sml_pbi.ilvu_ea > cell.last_sector)
    return "The interleaved unit at " + sector_text(nav) +
           " ends before its VOBU or past its cell.";
  return {};
}

UnitStep unit_step(const std::vector<UnitCell> &choices, std::size_t playing, std::size_t wanted,
                   uint32_t nav, const dsi_t &dsi) {
  const UnitCell &cell = choices[playing];
  const sml_pbi_t &pbi = dsi.sml_pbi;
  const uint64_t vobu_end = uint64_t{nav} + dsi.dsi_gi.vobu_ea;
  const uint64_t unit_end = uint64_t{nav} + pbi.ilvu_ea;
  // Inside a unit: its next VOBU follows on the disc.
  if (vobu_end < unit_end) return go_to(UnitStep::Kind::kNext, vobu_end + 1, playing);
  if (vobu_end >= cell.last_sector) return {};
  // The end of a unit.  An angle change that waits for it goes where this
  // pack says the new angle's next unit begins; the pack names nine angles,
  // and a block of more cells changes at its end.
  if (wanted != playing && wanted < choices.size() && wanted < std::size(dsi.sml_agli.angles) &&
      choices[wanted].interleaved) {
    const uint32_t address = dsi.sml_agli.angles[wanted].address;
    const UnitCell &to = choices[wanted];
    const uint64_t target = uint64_t{nav} + address;
    if (address != 0 && address != kNoNextUnit && target >= to.first_sector &&
        target <= to.last_sector)
      return go_to(UnitStep::Kind::kSwitch, target, wanted);
  }
  // The angle's last unit ends the cell only where the cell ends: a mark
  // before that would silently drop the rest of the angle.
  if (pbi.nxt_ilvu_sa == kNoNextUnit)
    return broken("The interleaved unit at " + sector_text(nav) +
                  " is marked its angle's last, but its cell goes on to sector " +
                  decimal(cell.last_sector) + ".");
  const uint64_t target = uint64_t{nav} + pbi.nxt_ilvu_sa;
  if (pbi.nxt_ilvu_sa == 0 || target <= vobu_end)
    return broken("The interleaved unit at " + sector_text(nav) +
                  " names a next unit that is not after it.");
  if (target > cell.last_sector)
    return broken("The interleaved unit at " + sector_text(nav) + " names a next unit at " +
                  sector_text(target) + ", outside its cell (sectors " +
                  decimal(cell.first_sector) + " to " + decimal(cell.last_sector) + ").");
  if (pbi.nxt_ilvu_size == 0)
    return broken("The interleaved unit at " + sector_text(nav) + " names a next unit of no size.");
  return go_to(UnitStep::Kind::kNext, target, playing);
}

}  // namespace kestrel
