/*
 * libkestrel: the disc's titles compared, where first play and the title
 * menu lead, and which title is the main feature (since version 4.7).
 *
 * Discs made to defeat copying list many titles over the same cells, each
 * but the real one playing them shuffled, and a decoy that repeats cells to
 * be the longest; the first-play chain still leads a player to the real
 * title.  A television disc lists its episodes and a "play all" title that
 * plays them one after another.  These answers come from the information
 * files and the menus' navigation packs alone, as facts: how each title
 * plays its cells beside the others, where the jumps lead and by which
 * chains and commands, and which rule chose the main feature.  Words are the
 * caller's.
 *
 * Threads: the call uses its reader as every other call does (one thread at
 * a time).  The record it returns is the caller's and may be read on any
 * thread.
 */
#ifndef KESTREL_DISC_TITLES_H
#define KESTREL_DISC_TITLES_H

#include <stdint.h>

#include "kestrel/api.h"
#include "kestrel/disc_reader.h"

KESTREL_BEGIN_DECLS

/*
 * How one title plays its cells, beside the other titles of the disc.  Its
 * cells are those of its play order at angle 1 (kestrel_title_cells), each
 * named by its number among the cells of its title set that some title
 * plays, in disc order (from 1): two titles that play one cell name it
 * alike.  A title without a play order has no cells and no relations.
 */
typedef struct kestrel_title_relations_t {
  uint32_t size;         /* bytes of this record the library filled in */
  int32_t number;        /* the title, from 1, as the disc's title table numbers it */
  int32_t title_set;     /* its title set, as the title table gives it */
  int64_t ticks;         /* its playing time in 90 kHz ticks, -1 when not known */
  uint64_t sectors;      /* of its cells in play order, each time it plays them */
  int32_t in_disc_order; /* 1: each cell starts after the one before it ends */
  int32_t cell_count;
  const int32_t *cells; /* in play order */
  int32_t repeat_count;
  const int32_t *repeats; /* cells played more than once, in increasing order */
  /* Other titles of its title set, in increasing order, that play the same
   * cells in the same order (duplicates); the same cells in another order
   * or number (shuffles); or some of the same cells. */
  int32_t duplicate_count;
  const int32_t *duplicate_of;
  int32_t shuffle_count;
  const int32_t *shuffle_of;
  int32_t sharing_count;
  const int32_t *shares_cells_with;
  /*
   * The titles it plays in a row, in that order: it plays its cells in disc
   * order, each once, and they are the cells of at least two other titles
   * of its title set, each played whole and in its own order, one title
   * after another (the "play all" title of a disc of episodes).  Where
   * several rows of titles make it up, the one of most titles (the
   * episodes, not a title that plays two of them), then of lowest numbers
   * first.  0 and null when it plays no such row.
   */
  int32_t plays_count;
  const int32_t *plays;
} kestrel_title_relations_t;

/* Where a step of a path stands (`domain`). */
#define KESTREL_STEP_FIRST_PLAY 0   /* the first-play program chain */
#define KESTREL_STEP_MANAGER_MENU 1 /* a menu chain of the video manager */
#define KESTREL_STEP_SET_MENU 2     /* a menu chain of a title set */
#define KESTREL_STEP_TITLE 3        /* a title chain of a title set */

/*
 * One program chain a path passes, and the command that took the way on
 * from it: to the next step, or, at the last step, to the title.
 */
typedef struct kestrel_path_step_t {
  uint32_t size;
  int32_t domain;     /* KESTREL_STEP_* */
  int32_t title_set;  /* 0 for first play and the video manager's menus */
  int32_t unit;       /* a menu chain's language unit, from 1; else 0 */
  int32_t pgc;        /* the chain, from 1, in its table; 0 for first play */
  int32_t title;      /* a title chain: the disc's title it was reached as; else 0 */
  int32_t menu;       /* a menu chain's menu by its entry id: 2 title, 3 root, 4
                         sub-picture, 5 audio, 6 angle, 7 chapter; 0 for none */
  int32_t button;     /* the button (from 1) whose command it was; 0: a command of
                         the chain itself (pre, cell or post) */
  uint8_t command[8]; /* the command as stored (kestrel_cmd_decode reads it) */
} kestrel_path_step_t;

/* Where a search starts (`from`). */
#define KESTREL_FROM_FIRST_PLAY 0
#define KESTREL_FROM_TITLE_MENU 1 /* the video manager's title menus, in every language */

/*
 * A title that first play or the title menu leads to, and a shortest way
 * there.  steps[0] is the start.  The steps that count as the way are those
 * after the start, and the start too when a button of it took the way on.
 * A way of more than nine such steps keeps its first four and its last four:
 * `omitted` steps are left out after steps[omitted_after].
 */
typedef struct kestrel_jump_target_t {
  uint32_t size;
  int32_t title;
  int32_t from; /* KESTREL_FROM_* */
  int32_t step_count;
  const kestrel_path_step_t *const *steps;
  int32_t omitted;       /* 0 when the whole way is there */
  int32_t omitted_after; /* the index of the step the left-out ones follow */
} kestrel_jump_target_t;

/* The rule that chose the main feature (`rule`). */
#define KESTREL_MAIN_NONE 0          /* no title's play order can be read */
#define KESTREL_MAIN_BY_JUMPS 1      /* the longest sound title the jumps lead to */
#define KESTREL_MAIN_LONGEST_SOUND 2 /* the longest sound title of all */
#define KESTREL_MAIN_LONGEST 3       /* no title is sound: the longest title */

/*
 * The main feature.  A title is sound when it plays cells, each once, in
 * disc order.  Of the sound titles the jumps and buttons lead to, the
 * longest is chosen, unless it lasts less than half as long as the longest
 * sound title of all (first play most often leads to a warning or an intro
 * whose post command goes to the menu, and the film is a button away);
 * failing that, the longest sound title; failing that, the longest title.
 * Of equals, the first.
 */
typedef struct kestrel_main_feature_t {
  uint32_t size;
  int32_t title; /* 0 under KESTREL_MAIN_NONE */
  int32_t rule;  /* KESTREL_MAIN_* */
  /* KESTREL_MAIN_BY_JUMPS: the target (an index into the targets) of the
   * first way found to it, a shortest one.  Else -1. */
  int32_t target;
  /* The sound titles the jumps lead to, in increasing order. */
  int32_t reached_count;
  const int32_t *reached;
  /* The longest of those, passed over for lasting less than half as long as
   * the longest sound title; 0 when none was. */
  int32_t passed_over;
  int32_t longest_sound; /* the longest sound title, 0 when none is sound */
} kestrel_main_feature_t;

typedef struct kestrel_disc_titles_t {
  uint32_t size;
  /* The titles of the disc's title table, at most the 99 a disc holds, in
   * their order. */
  int32_t title_count;
  const kestrel_title_relations_t *const *titles;
  /* Each title reached, once per start, first play's first, in the order
   * found. */
  int32_t target_count;
  const kestrel_jump_target_t *const *targets;
  const kestrel_main_feature_t *main_feature;
  int32_t longest_title; /* the title that plays longest (the first of equals), 0 if none */
} kestrel_disc_titles_t;

/*
 * The disc's titles compared, the targets of first play and of the title
 * menu, and the main feature.  The search follows the jumps, calls and links
 * of the first-play chain and of the video manager's title menus (their
 * pre, cell and post commands, their buttons' commands, and those of each
 * chain they reach: menus, and titles' own chains), without executing a
 * condition: every branch is taken.  Buttons are read from the highlight of
 * the navigation pack that starts each cell of a menu.  Each chain is
 * searched once per start, however many language units share its table;
 * a search stands in at most 200,000 chains and reads at most 2,048
 * navigation packs.  A title whose play order cannot be made is listed
 * without cells; nothing is reported for it.
 *
 * Returns a record the caller releases with kestrel_disc_titles_free; null,
 * with a message, for a null reader, a video manager that cannot be read,
 * or memory exhausted.
 */
KESTREL_API kestrel_disc_titles_t *kestrel_disc_titles(disc_reader_t *reader);

/* Releases what kestrel_disc_titles gave; null is a no-op. */
KESTREL_API void kestrel_disc_titles_free(kestrel_disc_titles_t *titles);

KESTREL_END_DECLS

#endif
