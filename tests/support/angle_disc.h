// A directory disc built for title streams: one title set whose video is made
// of VOBUs that begin with real navigation packs (the PCI and the DSI's unit
// fields filled as an authoring tool fills them) and whose other blocks are
// packs carrying a marker naming their sector, so that a test can tell
// exactly which sectors a stream yields, in which order.
//
// The title set holds, in disc order:
//   P1  a plain cell, 3 VOBUs of 4 blocks;
//   B   an interleaved angle block of 3 angles, 3 units (ILVUs) per angle,
//       each unit 2 VOBUs of 3 blocks, the units of the angles alternating;
//   P2  a plain cell, 2 VOBUs of 4 blocks;
//   N   a non-interleaved angle block of 3 angles, each angle's cell 2 VOBUs
//       of 4 blocks, one after the other;
//   P3  and P4, plain cells of 2 VOBUs of 4 blocks.
// Every cell is a cell of VOB 1, with ids 1 to 10 in that order (the angles
// of a block one after another); the chains and the navigation packs say so.
// Title 1 (3 angles) is program chain 1: P1 | B | P2 | N, one chapter each.
// Title 2 (1 angle) plays program chain 3 (P1, which title 1 also plays),
// then program chain 2 (P4, then P3: backwards on the disc).  Chains 2 and 3
// name each other as their next chain.
// Every VOBU's elapsed time in its cell is 12 frames (0.48 s at 25 frames)
// per VOBU before it; every cell's playing time is 12 frames per VOBU.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace kestrel::test {

struct SectorRange {
  uint32_t first = 0, last = 0;
};

class AngleDisc {
 public:
  static constexpr int kAngles = 3;
  static constexpr int kUnits = 3;
  static constexpr int kFramesPerVobu = 12;

  // Title 2's chapters as (program chain, program) pairs.
  explicit AngleDisc(const std::vector<std::pair<uint16_t, uint16_t>> &title2_chapters = {{3, 1},
                                                                                          {2, 1}});
  std::string root() const { return dir_.str(); }
  std::string vob_path() const { return dir_ / "VIDEO_TS/VTS_01_1.VOB"; }

  // The sectors of each part.
  SectorRange p1, p2, p3, p4;
  // unit[a][u]: angle a's (from 0) unit u; block_cell[a]: angle a's whole
  // cell in B; plain_angle[a]: angle a's cell in N.
  SectorRange unit[kAngles][kUnits];
  SectorRange block_cell[kAngles];
  SectorRange plain_angle[kAngles];
  // Every VOBU's first sector, in disc order.
  std::vector<uint32_t> vobus;

  // The sector a block of the video stands for: its navigation pack's
  // nv_pck_lbn, or its marker.  UINT32_MAX for neither.
  static uint32_t sector_of(const unsigned char *block);

  // Rewrites bytes of the title video: a DSI field of the navigation pack at
  // `sector` (offset from the start of the DSI data), or a whole block.
  void patch_dsi32(uint32_t sector, std::size_t offset, uint32_t value) const;
  void patch_dsi16(uint32_t sector, std::size_t offset, uint16_t value) const;
  void overwrite_block(uint32_t sector) const;
  // Rewrites bytes of VTS_01_0.IFO.
  void patch_ifo(std::size_t offset, const Bytes &bytes) const;
  // Where program chain 1's cell `cell` (from 1) playback record begins in
  // VTS_01_0.IFO.
  std::size_t cell_record(int cell) const;

 private:
  TempDir dir_;
  std::size_t pgc1_ = 0;  // byte offset of program chain 1 in VTS_01_0.IFO
};

// The sectors listed ranges cover, in order.
std::vector<uint32_t> sectors_of(const std::vector<SectorRange> &ranges);

}  // namespace kestrel::test
