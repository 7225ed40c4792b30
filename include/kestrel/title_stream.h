/*
 * libkestrel: a title's or a menu's video in play order.
 *
 * A title plays its chapters in the order of its title set's chapter table;
 * each chapter names a program chain and a program, and runs from that
 * program's entry cell up to the next program's entry cell (or the end of the
 * chain).  An angle block (cells of block type 1) plays one cell: the k-th
 * for angle k.  An interleaved cell holds the units (ILVUs) of every angle of
 * its block one after another; the stream reads only the chosen angle's
 * units, going from unit to unit by the navigation packs' addresses.  No
 * navigation command is run, and the chains' next-chain links are not
 * followed: the chapter table names every chain a title plays.
 *
 * A menu plays the cells of one program chain of a menu language unit, by
 * its coordinates: the title set (0 for the video manager), the language unit
 * and the program chain in that unit's table, each from 1.
 *
 * The stream reads through the disc's files (kestrel_stream_read works as
 * KestrelBlocks does), so images, directories and caller streams all serve.
 * Its messages go where its reader's go.
 *
 * Threads: a stream is its reader's.  The reader, every stream opened from
 * it and everything else opened from it belong to one thread at a time:
 * two streams of one reader cannot be read on two threads at once (they
 * share the reader's inputs and caches).  To read streams on several
 * threads, open a reader for each thread.
 *
 * Lifetime: a stream keeps its reader open.  DVDClose of a reader whose
 * streams are still open releases the reader when the last of them closes;
 * until then the streams read on as before.
 */
#ifndef KESTREL_TITLE_STREAM_H
#define KESTREL_TITLE_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "kestrel/api.h"
#include "kestrel/disc_reader.h"
#include "kestrel/ifo_types.h"

KESTREL_BEGIN_DECLS

/* An open title or menu stream (opaque). */
typedef struct kestrel_stream_t kestrel_stream_t;

/* One cell of the play order. */
typedef struct kestrel_stream_cell_t {
  int32_t chapter;       /* the title's chapter, from 1; for a menu, its program */
  int32_t pgcn;          /* the program chain, from 1, in its table */
  int32_t cell;          /* the cell, from 1, in that chain */
  int32_t angle;         /* the angle this cell plays: 1 outside angle blocks */
  int32_t interleaved;   /* 1 when its sectors hold the units of several angles */
  uint32_t first_sector; /* the cell's first and last sector, counted from the */
  uint32_t last_sector;  /* start of the title's (menu's) video objects */
  int64_t frames;        /* its playing time in frames, -1 when not readable */
  int32_t rate;          /* 25 or 30 frames a second, 0 when not known */
} kestrel_stream_cell_t;

/* Where the stream stands: the next block kestrel_stream_read returns. */
typedef struct kestrel_stream_position_t {
  int32_t chapter;       /* as in kestrel_stream_cell_t */
  int32_t cell_index;    /* the cell's index in the plan, from 0 */
  int32_t cell;          /* the cell's number in its chain */
  int32_t angle;         /* the angle playing */
  uint32_t sector;       /* the next sector read, from the start of the video */
  int64_t cell_frames;   /* elapsed in the cell, from the last navigation pack */
  int64_t stream_frames; /* elapsed from the start of the stream: the cells */
                         /* before this one, then cell_frames */
  int32_t rate;          /* 25 or 30, 0 when not known */
} kestrel_stream_position_t;

/* Opens title `title` (1 to 99, as the disc's title table numbers them) at
 * angle `angle` (from 1; a title without angles takes 1).  Null, with a
 * message, when the title, its angle or its chapters cannot be found. */
KESTREL_API kestrel_stream_t *kestrel_title_open(disc_reader_t *reader, int32_t title,
                                                 int32_t angle);

/* Opens the menu program chain `pgc` of language unit `unit` of title set
 * `title_set` (0: the video manager).  Null, with a message, when it is not
 * there. */
KESTREL_API kestrel_stream_t *kestrel_menu_open(disc_reader_t *reader, int32_t title_set,
                                                int32_t unit, int32_t pgc);

/* The cells in play order, for the angle chosen now; *cells (if not null)
 * points at them until the angle changes or the stream closes.  Returns their
 * number, -1 for a null stream. */
KESTREL_API int32_t kestrel_stream_cells(const kestrel_stream_t *stream,
                                         const kestrel_stream_cell_t **cells);

/* Reads up to block_count blocks in play order into data.  Returns the number
 * read, 0 at the end of the stream, -1 on an error (a read error, or a broken
 * unit, which ends the stream with a message).  One call never crosses from
 * one cell into the next. */
KESTREL_API int32_t kestrel_stream_read(kestrel_stream_t *stream, unsigned char *data,
                                        int32_t block_count);

/* Where the stream stands.  0, or -1 for null arguments or at the end. */
KESTREL_API int32_t kestrel_stream_position(const kestrel_stream_t *stream,
                                            kestrel_stream_position_t *position);

/* Goes to the first block of chapter `chapter` (from 1).  0, or -1 with the
 * position unchanged when there is no such chapter. */
KESTREL_API int32_t kestrel_stream_seek_chapter(kestrel_stream_t *stream, int32_t chapter);

/* Goes to the VOBU that plays at `ticks` (90 kHz) from the start of the
 * stream, found by the cells' times and the navigation packs' elapsed times.
 * 0, or -1 with the position unchanged when the time is past the end. */
KESTREL_API int32_t kestrel_stream_seek_time(kestrel_stream_t *stream, int64_t ticks);

/* Changes the angle (from 1).  In an interleaved block the change comes at
 * the end of the unit being read, where the navigation pack says the chosen
 * angle goes on; elsewhere at the next cell.  0, or -1 when the title has no
 * such angle. */
KESTREL_API int32_t kestrel_stream_set_angle(kestrel_stream_t *stream, int32_t angle);

/*
 * Goes on past damage (since version 4.8): after a read that failed, or
 * that gave a block which is no MPEG pack, at `sector` of the cell being
 * read (the last damaged sector known there, counted as the cells count
 * them), the stream goes on at the first VOBU of that cell that starts
 * after it, for the angle playing: as the VOBU address map lists them (in
 * an interleaved cell, first where the last navigation pack read leads,
 * then only a VOBU whose own pack reads and says it is of the cell); or,
 * when the cell holds none, at the start of the next cell.  What lies in
 * between is not read.  A failed stream reads on.  The stream never goes
 * back: when it has read past `sector`, it goes on at the first VOBU after
 * the blocks it read.  Returns 0 (also
 * at the end of the stream, where reading then returns 0), or -1 for a null
 * stream.  kestrel_stream_position says where reading goes on.
 */
KESTREL_API int32_t kestrel_stream_skip(kestrel_stream_t *stream, uint32_t sector);

/*
 * A title's play order from its information files alone (since version
 * 4.5): the cells kestrel_title_open would play at `angle`, in order, with
 * their chapters and playing times, for a program that shows a title's
 * chapters and times without playing it.  The title's video is not opened
 * (a disc of information files alone has them too), so the sectors are as
 * the program chains record them, not checked against the video.  *cells
 * receives an array the caller releases with kestrel_cells_free.  Returns
 * the number of cells; -1, with *cells null and a message, when the title,
 * its angle, its tables or a chapter's program is not there.
 */
KESTREL_API int32_t kestrel_title_cells(disc_reader_t *reader, int32_t title, int32_t angle,
                                        kestrel_stream_cell_t **cells);

/* Releases what kestrel_title_cells gave; null is a no-op. */
KESTREL_API void kestrel_cells_free(kestrel_stream_cell_t *cells);

/*
 * The MPEG stream ids of a program chain's streams (since version 4.5), for
 * a player or demultiplexer that picks a stream of the video objects.
 *
 * Audio stream `stream` (0 to 7) of coding `attr` (the title set's, or the
 * menu's, attribute record of that stream) plays in `pgc` as private stream 1
 * sub-stream 0x80 + n for AC-3, 0x88 + n for DTS, 0xA0 + n for LPCM, or as
 * MPEG audio stream 0xC0 + n, where n is the number the chain's audio
 * control word gives it.  -1 when the chain does not make the stream
 * available, when its coding has no such id (SDDS, reserved codes), or for a
 * null or out-of-range argument.
 */
KESTREL_API int32_t kestrel_audio_stream_id(const pgc_t *pgc, const audio_attr_t *attr,
                                            int32_t stream);

/* The display modes a sub-picture stream is recorded for: 4:3 video; and for
 * 16:9 video, shown wide, letterboxed or panned and scanned on a 4:3 screen. */
#define KESTREL_SUBP_4_3 0
#define KESTREL_SUBP_WIDE 1
#define KESTREL_SUBP_LETTERBOX 2
#define KESTREL_SUBP_PAN_SCAN 3

/*
 * Sub-picture stream `stream` (0 to 31) plays in `pgc`, in display mode
 * `mode` (KESTREL_SUBP_*), as private stream 1 sub-stream 0x20 + n, n the
 * number the chain's sub-picture control word gives it for that mode.  -1
 * when the chain does not make the stream available, or for a null or
 * out-of-range argument.  Which modes apply is the video's: 4:3 video uses
 * KESTREL_SUBP_4_3 alone; 16:9 video KESTREL_SUBP_WIDE, and the letterbox
 * and pan-scan modes its permitted display modes allow.
 */
KESTREL_API int32_t kestrel_subpicture_stream_id(const pgc_t *pgc, int32_t stream, int32_t mode);

/*
 * The sixteen colours sub-pictures are drawn with in `pgc` (since version
 * 4.5), as 0xRRGGBB.  A program chain stores its palette as Y Cr Cb, with
 * the studio range of ITU-R BT.601 (Y from 16 to 235, Cr and Cb from 16 to
 * 240 around 128); each colour is converted with that standard's matrix,
 * rounded to the nearest and clamped to 0-255.  Returns 0, or -1 for a null
 * argument.
 */
KESTREL_API int32_t kestrel_palette_rgb(const pgc_t *pgc, uint32_t rgb[16]);

/* Closes the stream; null is a no-op.  The last stream of a reader that
 * DVDClose was called on releases that reader too. */
KESTREL_API void kestrel_stream_close(kestrel_stream_t *stream);

KESTREL_END_DECLS

#endif
