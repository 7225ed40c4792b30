/*
 * libkestrel: playing times as the disc counts them.
 *
 * A stored time (bcd_time_t: program chains, cells, the DSI's elapsed time)
 * counts frames: BCD hours, minutes and seconds of 25 or 30 frame numbers
 * each, then a BCD frame number.  Bits 7-6 of frame_u give the rate: 1 for 25
 * (PAL), 3 for 30 (NTSC).  An NTSC disc's video runs at 30000/1001 frames a
 * second, so its hours, minutes and seconds are frame counts, not clock time:
 * 00:00:10.00 at 30 is 300 frames, 10.010 s.  Convert through these
 * functions, never by reading the digits as seconds.
 */
#ifndef KESTREL_TIME_H
#define KESTREL_TIME_H

#include <stdint.h>

#include "kestrel/api.h"
#include "kestrel/ifo_types.h"

KESTREL_BEGIN_DECLS

/* The number of frames the time counts, (((h*60 + m)*60 + s)*rate + f), and
 * in *rate (if not null) the nominal rate: 25 or 30.  A time whose digits
 * are all zero is 0 frames at rate 0, whatever its rate code.  -1, with
 * *rate 0, when a digit is not decimal or the rate code is neither 25 (1)
 * nor 30 (3), or when time is null.  The fields are counted as they stand:
 * a frame number or minute beyond its range still adds its frames. */
KESTREL_API int64_t kestrel_time_frames(const bcd_time_t *time, int *rate);

/* The same time in 90 kHz ticks, the unit of MPEG presentation time stamps:
 * 3600 ticks a PAL frame, 3003 an NTSC frame, so the result is exact.  -1
 * where kestrel_time_frames gives -1.  Seconds are ticks / 90000. */
KESTREL_API int64_t kestrel_time_pts(const bcd_time_t *time);

/* The ticks one frame lasts at a nominal rate (since version 4.5): 3600 at 25,
 * 3003 at 30 (an NTSC frame is 1001/30000 s); 0 for any other rate. */
KESTREL_API int64_t kestrel_frame_ticks(int32_t rate);

KESTREL_END_DECLS

#endif /* KESTREL_TIME_H */
