/*
 * libkestrel: an information file's program chains, as records (since
 * version 4.7), and the menu an entry chain is.
 *
 * A menu table (the video manager's or a title set's) is a list of language
 * units; each names a table of program chains.  Several units may name the
 * same table (a disc of many languages with one set of menus): the first
 * unit that names it owns it, the others share it.  A chain whose entry id
 * has bit 7 set is the entry of a menu: its low four bits say which.  A
 * chain without cells plays no video: it runs its navigation commands alone.
 *
 * A title set's own table lists the chains its titles play; a video
 * manager has a first-play chain and the title table that numbers the
 * disc's titles.
 *
 * Threads: the records are plain data, readable on any thread; they borrow
 * from the information file they were made from (see kestrel_ifo_chains).
 */
#ifndef KESTREL_PROGRAM_CHAINS_H
#define KESTREL_PROGRAM_CHAINS_H

#include <stdint.h>

#include "kestrel/api.h"
#include "kestrel/ifo_types.h"

KESTREL_BEGIN_DECLS

/* The menus an entry chain can be, by the low four bits of its entry id. */
#define KESTREL_MENU_NONE 0
#define KESTREL_MENU_TITLE 2
#define KESTREL_MENU_ROOT 3
#define KESTREL_MENU_SUBPICTURE 4
#define KESTREL_MENU_AUDIO 5
#define KESTREL_MENU_ANGLE 6
#define KESTREL_MENU_CHAPTER 7

/* The menu a chain with entry id `entry_id` is the entry of
 * (KESTREL_MENU_TITLE to KESTREL_MENU_CHAPTER), or KESTREL_MENU_NONE when
 * bit 7 is clear or the low bits name no menu. */
KESTREL_API int32_t kestrel_menu_kind(uint8_t entry_id);

/* The name of a menu kind: "title", "root", "subpicture", "audio", "angle"
 * or "chapter"; null for KESTREL_MENU_NONE and any other value.  The text
 * is the library's, never freed. */
KESTREL_API const char *kestrel_menu_kind_name(int32_t kind);

/* One program chain of a menu language unit's table. */
typedef struct kestrel_menu_chain_t {
  uint32_t size;    /* the bytes the library filled (KESTREL_HAS) */
  int32_t number;   /* from 1 in its table: the PGC of "SET:UNIT:PGC" */
  int32_t entry_id; /* as stored */
  int32_t kind;     /* KESTREL_MENU_* of its entry id */
  int32_t cells;    /* its cells; 0: it runs commands alone, no video */
  const pgc_t *pgc; /* the chain as read (commands, cells), or null */
} kestrel_menu_chain_t;

/* One language unit of a menu table. */
typedef struct kestrel_menu_unit_t {
  uint32_t size;
  int32_t number;   /* from 1 */
  char language[3]; /* two lower- or upper-case letters as stored, "" for none */
  int32_t shares;   /* the earlier unit (from 1) whose table this one names, 0 for none */
  /* The menus its table has an entry chain for, each once, in table order
   * (the owner's, for a unit that shares). */
  int32_t kind_count;
  const int32_t *kinds;
  /* Its table's chains; none for a unit that shares another's table. */
  int32_t chain_count;
  const kestrel_menu_chain_t *const *chains;
} kestrel_menu_unit_t;

/* One program chain of a title set's own table. */
typedef struct kestrel_title_chain_t {
  uint32_t size;
  int32_t number;    /* from 1 in the table, as a chapter names it */
  int32_t entry;     /* 1 when it is a title's entry chain (bit 7 of its entry id) */
  int32_t set_title; /* the title of the set it belongs to (low 7 bits of the id) */
  int32_t cells;     /* 0: commands alone */
  const pgc_t *pgc;  /* the chain as read, or null */
} kestrel_title_chain_t;

/* One entry of the video manager's title table. */
typedef struct kestrel_title_entry_t {
  uint32_t size;
  int32_t number;    /* the disc's title, from 1 */
  int32_t title_set; /* as stored: 1 to 99 on a sound disc */
  int32_t set_title; /* its number in its title set */
  int32_t angles;    /* as stored */
} kestrel_title_entry_t;

/* An information file's program chains. */
typedef struct kestrel_chains_t {
  uint32_t size;
  const pgc_t *first_play; /* the video manager's first-play chain, or null */
  int32_t unit_count;      /* the menu language units */
  const kestrel_menu_unit_t *const *units;
  int32_t title_chain_count; /* a title set's own chains (none for the manager) */
  const kestrel_title_chain_t *const *title_chains;
  int32_t title_count; /* the manager's title table, at most 99 (none for a set) */
  const kestrel_title_entry_t *const *titles;
} kestrel_chains_t;

/*
 * The program chains of an open information file (ifoOpen), checked and
 * counted: every count the tables claim is bounded by what the file held.
 * The pgc members point into `ifo`: the record is valid until ifoClose of
 * `ifo` (it may be freed before or after).  Null for a null `ifo`, and
 * null with a message when memory runs out; a table the file lacks gives no
 * entries.  Release with kestrel_chains_free.
 */
KESTREL_API kestrel_chains_t *kestrel_ifo_chains(const ifo_file_t *ifo);

/* Releases what kestrel_ifo_chains gave; null is a no-op. */
KESTREL_API void kestrel_chains_free(kestrel_chains_t *chains);

KESTREL_END_DECLS

#endif
