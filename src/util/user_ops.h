// The prohibited user operations word, shared by program chains and PCI
// packets: 7 reserved bits, then one bit per operation from video
// presentation mode change (bit 24) down to title or time play (bit 0).
#pragma once

#include "kestrel/ifo_types.h"
#include "util/bitfields.h"

namespace kestrel {

KESTREL_BITFIELDS_BEGIN

// `bits(width)` yields the next bits of the word, most significant first.
template <typename Bits>
void read_user_ops(user_ops_t &ops, Bits &&bits) {
  ops.zero = bits(7);
  ops.video_pres_mode_change = bits(1);
  ops.karaoke_audio_pres_mode_change = bits(1);
  ops.angle_change = bits(1);
  ops.subpic_stream_change = bits(1);
  ops.audio_stream_change = bits(1);
  ops.pause_on = bits(1);
  ops.still_off = bits(1);
  ops.button_select_or_activate = bits(1);
  ops.resume = bits(1);
  ops.chapter_menu_call = bits(1);
  ops.angle_menu_call = bits(1);
  ops.audio_menu_call = bits(1);
  ops.subpic_menu_call = bits(1);
  ops.root_menu_call = bits(1);
  ops.title_menu_call = bits(1);
  ops.backward_scan = bits(1);
  ops.forward_scan = bits(1);
  ops.next_pg_search = bits(1);
  ops.prev_or_top_pg_search = bits(1);
  ops.time_or_chapter_search = bits(1);
  ops.go_up = bits(1);
  ops.stop = bits(1);
  ops.title_play = bits(1);
  ops.chapter_search_or_play = bits(1);
  ops.title_or_time_play = bits(1);
}

KESTREL_BITFIELDS_END

}  // namespace kestrel
