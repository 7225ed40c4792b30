// The unit step of the play layer: where the walk of an interleaved cell goes
// after a VOBU, told from that VOBU's navigation pack alone.  Pure: no reads,
// no logger, no stream state; reading and seeking both ask it, so that one
// rule decides what follows a VOBU.
//
// An interleaved angle block holds the units (ILVUs) of all its angles one
// after another; each angle's cell spans from its first unit to its last, and
// the units of the other angles lie in between.  Every VOBU of such a cell
// carries the "in an interleaved unit" category bit, the end of its unit, and
// where the angle's next unit begins (0x7FFFFFFF in the angle's last unit),
// and for each angle of the block where that angle goes on after this unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/nav_types.h"

namespace kestrel {

// A cell as the walk sees it: its sectors (from the start of the video),
// whether it is interleaved, and the VOB and cell ids its VOBUs carry.
struct UnitCell {
  uint32_t first_sector = 0, last_sector = 0;
  bool interleaved = false;
  uint16_t vob_id = 0;
  uint8_t cell_id = 0;
};

// A unit's "next unit" address when there is none: the last unit of an angle.
inline constexpr uint32_t kNoNextUnit = 0x7FFFFFFF;

// Why the VOBU whose navigation pack at sector `nav` carries `dsi` cannot be
// played as part of `cell`, or "" when it can: it must end inside the cell,
// carry the cell's VOB and cell ids, and in an interleaved cell lie in an
// interleaved unit that ends inside the cell, not before the VOBU.  The walk
// checks every VOBU it enters: a unit address from the disc may lead into
// another angle's unit, which must never be yielded as this angle's video.
std::string vobu_fault(const UnitCell &cell, uint32_t nav, const dsi_t &dsi);

// What comes after a VOBU.
struct UnitStep {
  enum class Kind {
    kNext,      // the VOBU at `sector` of the same cell
    kSwitch,    // the VOBU at `sector` of choice `choice`: the angle changes here
    kCellEnds,  // the cell has no more blocks for this angle
    kBroken,    // the disc's addresses lead nowhere the walk may go; `why` says
  };
  Kind kind = Kind::kCellEnds;
  uint32_t sector = 0;
  std::size_t choice = 0;
  std::string why;
};

// After the VOBU at `nav` (whose DSI, `dsi`, passed vobu_fault for the cell
// playing), of the interleaved cell `choices[playing]`: the next VOBU, a
// change of angle to `choices[wanted]` at the end of a unit, or the end of
// the cell.  `choices` are the cells of the angle block in angle order (one
// cell outside angle blocks); `wanted` is the angle chosen now, from 0.
UnitStep unit_step(const std::vector<UnitCell> &choices, std::size_t playing, std::size_t wanted,
                   uint32_t nav, const dsi_t &dsi);

}  // namespace kestrel
