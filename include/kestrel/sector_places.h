/*
 * libkestrel: where a run of sectors plays (since version 4.7), the inverse
 * of a stream's seek by time.  Given sectors of a title set's title video or
 * menu video, the answer names each title (with its angle and chapter, and
 * the time range the sectors play at) and each menu chain that plays them,
 * and how many play nowhere: what a backup's unreadable blocks cost someone
 * watching the disc, or where a damaged read stopped.
 *
 * A places object is built once for a disc: it takes every title's play
 * order at each of its angles and every menu chain's cells from the
 * information files, and reads navigation packs of the video only when a
 * query needs them: for a time inside a cell (a VOBU's elapsed time) and
 * for which angle the units of an interleaved angle block are (a unit's
 * packs say which cell it is of, and where each angle's next unit lies, so
 * a unit whose own packs are lost is still known from those before it).
 * A pack that cannot be read is left out, never retried.
 *
 * Threads: a places object is its reader's (see title_stream.h); a query
 * reads through the reader.  Lifetime: the reader must stay open while the
 * places object is.
 */
#ifndef KESTREL_SECTOR_PLACES_H
#define KESTREL_SECTOR_PLACES_H

#include <stdint.h>

#include "kestrel/api.h"
#include "kestrel/disc_reader.h"

KESTREL_BEGIN_DECLS

/* A disc's play orders, for queries (opaque). */
typedef struct kestrel_places_t kestrel_places_t;

/* What a place is. */
#define KESTREL_PLACE_TITLE 1         /* a title plays the sectors */
#define KESTREL_PLACE_MENU 2          /* a menu chain plays them */
#define KESTREL_PLACE_UNKNOWN_ANGLE 3 /* units of an angle block no pack says the angle of */
#define KESTREL_PLACE_OUTSIDE 4       /* no title or menu chain plays them */

/* One place the queried sectors play at. */
typedef struct kestrel_place_t {
  uint32_t size; /* the bytes the library filled (KESTREL_HAS) */
  int32_t kind;  /* KESTREL_PLACE_* */
  int32_t title; /* TITLE, UNKNOWN_ANGLE: the disc's title, from 1 */
  /* TITLE: the angle whose cell this is, where the title's angles play
   * different cells here; 0 where every angle plays this one. */
  int32_t angle;
  /* TITLE, UNKNOWN_ANGLE: the title's chapter; MENU: the chain's program. */
  int32_t chapter;
  int32_t title_set; /* MENU: the chain's coordinates, each from 1 but the */
  int32_t unit;      /* title set (0: the video manager) */
  int32_t pgc;
  int32_t interleaved; /* 1 in an interleaved angle block */
  /* The queried sectors that play here: how many, and the first and last
   * of them (in an interleaved block, those of this angle's units alone;
   * for OUTSIDE, the first and last of the sectors nothing plays). */
  int64_t sectors;
  uint32_t first_sector;
  uint32_t last_sector;
  /* TITLE, MENU: the time the sectors play at, in 90 kHz ticks from the
   * start of the title (of the menu chain): from the start of the VOBU that
   * holds the first of them to the start of the first whole VOBU after the
   * last, as their navigation packs say.  Where a pack is lost, the range
   * widens to what is known: from the end of the nearest earlier VOBU whose
   * pack reads (or the cell's start), to the cell's end.  -1 for both when a
   * cell's playing time before them is not known. */
  int64_t start_ticks;
  int64_t end_ticks;
  /* TITLE, MENU: the VOBU that holds first_sector (the last the VOBU
   * address map starts at or before it in the cell), -1 when the map does
   * not say; and the time it starts at, from the start of the title (menu
   * chain), exactly: from its own pack, or from the pack of the VOBU played
   * just before it (its time and length); -1 when neither reads. */
  int64_t vobu;
  int64_t vobu_ticks;
} kestrel_place_t;

/* The answer to one query. */
typedef struct kestrel_sector_places_t {
  uint32_t size;
  /* 0 when the play order of that video is not known (its title set's
   * information file cannot be read, or names no title of it): then
   * there are no places, and the sectors are not called outside play. */
  int32_t known;
  /* The titles' places in the order of their titles, angles and cells, the
   * menu chains' in table order, each once; then those of no known angle;
   * then, when some sectors play nowhere, one OUTSIDE place. */
  int32_t place_count;
  const kestrel_place_t *const *places;
} kestrel_sector_places_t;

/* Builds the play orders of every title (each angle) and every menu chain
 * of the disc, from its information files.  A title set's video is known
 * when its information file reads and the title table names a title of it
 * (its menus' video: when the file reads); a title whose chapters name
 * what its tables lack plays no sector.  Null, with a message,
 * when the video manager cannot be read or memory runs out.  Close with
 * kestrel_places_close before the reader. */
KESTREL_API kestrel_places_t *kestrel_places_open(disc_reader_t *reader);

/* Where sectors `first` to `last` (from the start of the video, as the
 * program chains count them) of title set `title_set`'s video play:
 * `domain` READ_DOMAIN_TITLE_VOB for its titles' video (title set 1 to
 * 99), READ_DOMAIN_MENU_VOB for its menus' (0: the video manager's).  Null,
 * with a message, for a null places object, another domain, a title set
 * out of range, `last` before `first`, or when memory runs out.  Sectors
 * past the video's end are answered as any others (outside play, where no
 * cell names them).  Release with kestrel_sector_places_free. */
KESTREL_API kestrel_sector_places_t *kestrel_places_find(kestrel_places_t *places,
                                                         int32_t title_set, read_domain_t domain,
                                                         uint32_t first, uint32_t last);

/* The title set of title `title` (from 1), or -1 when the disc's title
 * table has no such title. */
KESTREL_API int32_t kestrel_places_title_set(const kestrel_places_t *places, int32_t title);

/* Releases an answer; null is a no-op. */
KESTREL_API void kestrel_sector_places_free(kestrel_sector_places_t *found);

/* Releases the places object (and the files it opened); null is a no-op. */
KESTREL_API void kestrel_places_close(kestrel_places_t *places);

KESTREL_END_DECLS

#endif
