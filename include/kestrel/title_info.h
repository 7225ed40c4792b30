/*
 * libkestrel: a title answered once, from its information files alone.
 *
 * kestrel_title_info gathers what a program that lists a title shows: its
 * number and place, its duration, its chapters and the cells they play, its
 * streams with their MPEG stream ids and languages, and its sub-pictures'
 * colours.  Nothing of the title's video is read, so a disc of information
 * files alone answers as fully as a whole one.
 *
 * Growing records: every record here begins with `size`, the bytes of the
 * record the library filled (sizeof the record as that library was built).
 * A program built against a later header tests KESTREL_HAS(record, member)
 * before it reads a member added after its library; members are only ever
 * added at the end.  Arrays of records are arrays of pointers, so that a
 * record that grows never moves the next one.
 *
 * Times: 90 kHz ticks, and frames counted at the title's rate (25 or 30 a
 * second; an NTSC frame lasts 3003 ticks).  A title that mixes the rates
 * counts its frames at the first rate it plays, and a cell at the other rate
 * adds as many of those frames as its ticks hold.  A time that is not known
 * (a stored time that does not read) is -1, with its rate 0.
 *
 * Threads: as for a stream, a reader and everything asked of it belong to
 * one thread at a time.  A record, once returned, is the caller's: it may be
 * read on any thread, and outlives the reader.
 */
#ifndef KESTREL_TITLE_INFO_H
#define KESTREL_TITLE_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "kestrel/api.h"
#include "kestrel/disc_reader.h"
#include "kestrel/ifo_types.h"
#include "kestrel/title_stream.h"

KESTREL_BEGIN_DECLS

/* The most chapters a title plays: the format numbers them 1 to 999.  A
 * chapter table that lists more is played up to this many. */
#define KESTREL_MAX_CHAPTERS 999

/* Audio codings, as an audio attribute record's coding field stores them;
 * KESTREL_AUDIO_RESERVED for a code the format reserves (1, 7). */
#define KESTREL_AUDIO_RESERVED (-1)
#define KESTREL_AUDIO_AC3 0
#define KESTREL_AUDIO_MPEG1 2
#define KESTREL_AUDIO_MPEG2 3
#define KESTREL_AUDIO_LPCM 4
#define KESTREL_AUDIO_SDDS 5
#define KESTREL_AUDIO_DTS 6

/* How much of a title kestrel_title_info could answer.  Each state but
 * the first comes with a message through the reader's logger. */
#define KESTREL_TITLE_COMPLETE 0     /* everything */
#define KESTREL_TITLE_NO_TITLE_SET 1 /* its title set cannot be read: the title */
                                     /* table's facts alone, no chapters or streams */
#define KESTREL_TITLE_NO_CHAPTERS 2  /* its title set has no chapter table entry */
                                     /* for it: its streams, but no chapters */
#define KESTREL_TITLE_NOT_PLAYABLE 3 /* a chapter names a program (or the set a */
                                     /* chain table) that is not there: the chapters */
                                     /* give their chain and program alone, with no */
                                     /* cells and no times */

/* One chapter, as the title's chapter table lists it and its cells play. */
typedef struct kestrel_chapter_t {
  uint32_t size;
  int32_t number;      /* from 1 */
  int32_t pgcn;        /* the program chain the chapter table names, from 1 */
  int32_t pgn;         /* and the program in it, from 1 */
  int32_t first_cell;  /* index of its first cell in the title's cells, from 0, */
  int32_t cell_count;  /* and how many it plays (0 and 0 without a play order) */
  int32_t angle_block; /* 1 when it plays an angle block: the angle changes it */
  int32_t start_rate;  /* the rate start_frames counts at, 0 when not known */
  int64_t start_ticks; /* from the start of the title, -1 when not known */
  int64_t start_frames;
  int64_t ticks;  /* how long it plays, -1 when not known */
  int64_t frames; /* counted at `rate`, the rate of the first cell it plays */
  int32_t rate;
} kestrel_chapter_t;

/* One cell of the play order at the angle asked for. */
typedef struct kestrel_title_cell_t {
  uint32_t size;
  kestrel_stream_cell_t cell; /* as kestrel_title_cells gives it */
  /* Where it starts: the ticks of the cells before it, a cell whose time
   * does not read counting as none (as the stream's clock and its time seek
   * count), and the same in frames at the title's rate. */
  int64_t start_ticks;
  int64_t start_frames;
  int64_t ticks; /* its length, -1 when its time does not read */
} kestrel_title_cell_t;

/* The title set's video, as its attribute record stores it. */
typedef struct kestrel_video_t {
  uint32_t size;
  int32_t mpeg_version;   /* 0 MPEG-1, 1 MPEG-2 (2, 3 reserved) */
  int32_t video_format;   /* 0 NTSC (525 lines), 1 PAL (625), 2, 3 reserved */
  int32_t aspect;         /* display aspect ratio: 0 4:3, 3 16:9, others reserved */
  int32_t display_modes;  /* of 16:9 video on a 4:3 screen: 0 pan-scan and */
                          /* letterbox, 1 pan-scan alone, 2 letterbox alone, 3 not said */
  int32_t width;          /* 720, 704 or 352 */
  int32_t height;         /* 576 or 480, halved for picture size 3 (352x288, 352x240) */
  int32_t rate_numerator; /* frames a second: 25/1 PAL, 30000/1001 NTSC */
  int32_t rate_denominator;
  int32_t film;        /* 1: film (a progressive source), 0: camera */
  int32_t letterboxed; /* 1: the source picture is letterboxed */
} kestrel_video_t;

/* One audio stream of the title set. */
typedef struct kestrel_audio_t {
  uint32_t size;
  int32_t number;      /* from 1, in the title set's order */
  int32_t stream_id;   /* as kestrel_audio_stream_id: -1 when the title's first */
                       /* chain does not make it available, or its coding has none */
  int32_t coding;      /* KESTREL_AUDIO_* */
  char language[3];    /* two letters, "" when none is recorded */
  int32_t channels;    /* 1 to 8 */
  int32_t sample_rate; /* 48000 or 96000 Hz, 0 for a reserved code */
  int32_t bits;        /* LPCM: 16, 20 or 24 bits a sample; 0 otherwise */
  int32_t purpose;     /* the code extension: 0 not said, 1 normal, 2 for the */
                       /* visually impaired, 3 and 4 director's comments */
  int32_t application; /* application mode: 0 none, 1 karaoke, 2 surround */
} kestrel_audio_t;

/* One sub-picture stream of the title set. */
typedef struct kestrel_subpicture_t {
  uint32_t size;
  int32_t number;   /* from 1 */
  char language[3]; /* two letters, "" when none is recorded */
  int32_t purpose;  /* the code extension: 1 normal, 2 large, 3 children, 5-7 */
                    /* captions, 9 forced, 13-15 director's comments */
  /* The stream id it plays as in each display mode, by KESTREL_SUBP_*: -1
   * for a mode that does not apply to the video (4:3 video has KESTREL_SUBP_4_3
   * alone; 16:9 video KESTREL_SUBP_WIDE, and letterbox and pan-scan where its
   * display modes permit them) or that the chain does not make available. */
  int32_t stream_ids[4];
} kestrel_subpicture_t;

/* A title, at one angle. */
typedef struct kestrel_title_info_t {
  uint32_t size;
  int32_t title;           /* 1 to 99, as the disc's title table numbers it */
  int32_t title_set;       /* its title set, 1 to 99 */
  int32_t title_in_set;    /* its number in that set's chapter table */
  int32_t angle;           /* the angle asked for */
  int32_t angles;          /* the angles it has, at least 1 */
  int32_t status;          /* KESTREL_TITLE_*: how much of it could be answered */
  int32_t listed_chapters; /* as the chapter table lists them; chapter_count */
                           /* is at most KESTREL_MAX_CHAPTERS of them */
  int32_t rate;            /* 25 or 30, 0 when not known */
  int64_t ticks;           /* the whole title: -1 when a chapter's time is */
  int64_t frames;          /* not known */

  int32_t chapter_count;
  const kestrel_chapter_t *const *chapters;
  int32_t cell_count;
  const kestrel_title_cell_t *const *cells;

  const kestrel_video_t *video;
  int32_t audio_count;
  const kestrel_audio_t *const *audio;
  int32_t subpicture_count;
  const kestrel_subpicture_t *const *subpictures;

  /* The program chain the title starts with (its first chapter's), whose
   * control words give the stream ids and whose colours follow; 0 when it
   * is not there (the ids are then -1 and the colours 0). */
  int32_t first_pgcn;
  /* The sixteen colours of that chain: as stored (0x00
   * Y Cr Cb) and as kestrel_palette_rgb gives them (0xRRGGBB). */
  uint32_t palette_ycrcb[16];
  uint32_t palette_rgb[16];
} kestrel_title_info_t;

/*
 * Title `title` (1 to 99) at angle `angle` (from 1; 1 for a title without
 * angles), from the information files alone (since version 4.7).  The
 * streams are the title set's, with the ids the title's first program chain
 * gives them.  Null, with a message, when the disc's title table cannot be
 * read, the title or its angle is not there, or memory runs out.  A title
 * the title table lists is answered as far as its title set allows: see
 * `status`, whose message says what is missing.  The record is released,
 * whole, by kestrel_title_info_free.
 */
KESTREL_API kestrel_title_info_t *kestrel_title_info(disc_reader_t *reader, int32_t title,
                                                     int32_t angle);

/* Releases what kestrel_title_info gave; null is a no-op. */
KESTREL_API void kestrel_title_info_free(kestrel_title_info_t *info);

/* The coding of an audio attribute record: a KESTREL_AUDIO_* constant,
 * KESTREL_AUDIO_RESERVED for a reserved code or a null record. */
KESTREL_API int32_t kestrel_audio_coding(const audio_attr_t *attr);

/* The name of a coding: "AC-3", "MPEG-1", "MPEG-2", "LPCM", "SDDS", "DTS";
 * null for KESTREL_AUDIO_RESERVED and anything else.  The text is constant. */
KESTREL_API const char *kestrel_audio_coding_name(int32_t coding);

/*
 * The name VIDEO_TS gives the file of title set `title` (0: the video
 * manager, to 99) and `domain`: VIDEO_TS.IFO, VIDEO_TS.BUP, VIDEO_TS.VOB,
 * VTS_01_0.IFO, VTS_01_0.BUP, VTS_01_0.VOB, and for the title video part
 * `part` (1 to 9) VTS_01_1.VOB to VTS_01_9.VOB.  Written into `buffer` of
 * `size` bytes with its terminating zero.  Returns the name's length, or -1
 * (nothing written) for an argument out of range or a buffer too small.
 */
KESTREL_API int32_t kestrel_file_name(int32_t title, read_domain_t domain, int32_t part,
                                      char *buffer, size_t size);

/* The entries of a VOBU address map: the VOBU start sectors after its
 * header, as many as its last byte says.  -1 for a null map. */
KESTREL_API int32_t kestrel_vobu_count(const vobu_admap_t *map);

KESTREL_END_DECLS

#endif
