/*
 * libkestrel: disc access.
 *
 * A disc is opened with DVDOpen (an image file, a block or character device,
 * a drive designator or a directory holding VIDEO_TS) and released with
 * DVDClose.  Its files are opened by title number and domain and read by
 * whole 2048-byte blocks or by bytes at a position.
 *
 * Threads: a reader and everything opened from it (its files, information
 * files, and title and menu streams) belong to one thread at a time.  Calls
 * on any of them must not overlap with another call on the same reader or on
 * anything opened from it, whatever the object: two streams of one reader
 * cannot be read on two threads at once.  Different readers share nothing
 * and may be used on different threads; a program that reads one disc on
 * several threads opens a reader for each.
 *
 * A reader takes its disc as unchanging while it is open: besides what it
 * learns of the file system, it keeps each information file that its own
 * higher-level calls (kestrel_title_info, kestrel_disc_titles, DVDDiscID)
 * read whole and without a message, until DVDClose.  A file that gave any
 * message is read again at each call, with the same messages.  ifoOpen
 * always reads the file afresh and gives the caller a record of its own.
 */
#ifndef KESTREL_DISC_READER_H
#define KESTREL_DISC_READER_H

#include <stddef.h>
#include <stdint.h>

#include "kestrel/api.h"

KESTREL_BEGIN_DECLS

/* One logical block of a DVD. */
#define DVD_BLOCK_LEN 2048

/* An open disc (opaque). */
typedef struct disc_reader_t disc_reader_t;

/* An open file of a disc (opaque). */
typedef struct disc_file_t disc_file_t;

/* Which file of a title DVDOpenFile and DVDFileStat address. */
typedef enum {
  READ_DOMAIN_IFO = 0,      /* information file, VIDEO_TS.IFO or VTS_nn_0.IFO */
  READ_DOMAIN_BUP = 1,      /* its backup, .BUP */
  READ_DOMAIN_MENU_VOB = 2, /* menu video objects, VIDEO_TS.VOB or VTS_nn_0.VOB */
  READ_DOMAIN_TITLE_VOB = 3 /* title video objects, VTS_nn_1.VOB to VTS_nn_9.VOB */
} read_domain_t;

/* Sizes of one file of a disc, filled by DVDFileStat. */
typedef struct file_stat_t {
  int64_t size;          /* total size in bytes */
  int32_t part_count;    /* number of parts, 1 to 9 */
  int64_t part_sizes[9]; /* size of each part; the first part_count are set */
} file_stat_t;

/*
 * A caller-supplied stream for DVDOpenStream: a disc image read through the
 * caller's own I/O (a network share, an archive, a container).  Every
 * function receives the caller's opaque stream pointer.  The library never
 * closes or frees the stream; it must outlive the reader, and DVDClose leaves
 * it to the caller.
 *
 *   seek: position the stream at a byte offset from its start (always a
 *         multiple of 2048).  Return 0 on success, a negative value on
 *         failure; the read that needed it then fails with a message.
 *   read: read up to size bytes into buffer.  Return the number of bytes
 *         read (fewer than asked is fine: the library asks again for the
 *         rest), 0 at the end of the stream, a negative value on failure
 *         (the read fails with a message).
 *   size: optional, may be NULL.  Return the stream's size in bytes, or a
 *         negative value when unknown.  With it, the library bounds what it
 *         reads by the end of the image, as it does for files.
 *
 * A record whose seek or read is NULL is refused.  The callbacks of one
 * stream are called from the thread that uses its reader only, and must not
 * call into that reader themselves: such a nested call is refused with -1 and
 * a message.  The library does not assume the stream stands where the last
 * read left it, and seeks again before each read.
 */
typedef struct stream_callbacks_t {
  int (*seek)(void *stream, uint64_t position);
  int (*read)(void *stream, void *buffer, int size);
  int64_t (*size)(void *stream);
} stream_callbacks_t;

/*
 * Opening and closing a disc.  Files and information files opened from a
 * reader are closed before it.  A title or menu stream keeps its reader: a
 * DVDClose while streams are open releases the reader when the last of them
 * closes (until then the reader's logger may still be called, for the
 * streams' messages).  DVDClose of null does nothing.
 */
KESTREL_API disc_reader_t *DVDOpen(const char *path);
KESTREL_API disc_reader_t *DVDOpenStream(void *stream, stream_callbacks_t *callbacks);

/*
 * Opening a disc with a logger of its own.
 *
 * DVDOpen and DVDOpenStream write the reader's diagnostics to standard error.
 * kestrel_open and kestrel_open_stream open the same way, but hand every
 * diagnostic of that reader to `log` instead, one call per diagnostic: those
 * of opening it, of its files and UDF lookups, of ifoOpen and the table
 * readers on it, of the disc identifier, the labels and ifo_print's open
 * failure.  Nothing of that reader then reaches standard error.  A null `log`
 * is DVDOpen / DVDOpenStream exactly.
 *
 * The message is the text standard error would receive, without its leading
 * "libkestrel: " (also "libkestrel:" and "libkestrel," where a message names
 * a function directly after it) and without the line breaks that begin and
 * end it; a diagnostic of several lines keeps the breaks between them.  It is
 * valid during the call only.  `opaque` is passed back untouched.
 *
 * Levels:
 *   KESTREL_LOG_ERROR  the call that reports it fails or loses data: a disc,
 *                      file or table that cannot be opened or read, a read
 *                      or seek error, an allocation failure, a refused call;
 *   KESTREL_LOG_WARN   the disc breaks a rule and the library goes on: a zero
 *                      or value check, a table refused, cut short or repaired,
 *                      a size recorded on the disc that is not believed;
 *   KESTREL_LOG_INFO, KESTREL_LOG_DEBUG  not used yet; a logger should accept
 *                      them and any level it does not know.
 *
 * The logger runs on the thread that is using the reader, inside the
 * library's call.  It must not call into the same reader, or anything opened
 * from it: such a call is refused (it returns its failure result and does
 * nothing), and a line saying so goes to standard error, since the logger
 * is busy.  Different readers may have different loggers on different
 * threads; they share nothing.
 * Functions that take no reader (the packet decoders, the bit reader, the
 * printers of packets and attributes) keep writing to standard error.
 */
typedef enum {
  KESTREL_LOG_ERROR = 1,
  KESTREL_LOG_WARN,
  KESTREL_LOG_INFO,
  KESTREL_LOG_DEBUG
} kestrel_log_level_t;

typedef void (*kestrel_log_fn)(void *opaque, kestrel_log_level_t level, const char *message);

KESTREL_API disc_reader_t *kestrel_open(const char *path, kestrel_log_fn log, void *opaque);
KESTREL_API disc_reader_t *kestrel_open_stream(void *stream, stream_callbacks_t *callbacks,
                                               kestrel_log_fn log, void *opaque);
KESTREL_API void DVDClose(disc_reader_t *reader);
KESTREL_API int32_t DVDUDFCacheLevel(disc_reader_t *reader, int32_t level);

/* File handles. */
KESTREL_API disc_file_t *DVDOpenFile(disc_reader_t *reader, int32_t title, read_domain_t domain);
KESTREL_API void DVDCloseFile(disc_file_t *file);
KESTREL_API int32_t DVDFileSize(disc_file_t *file);
KESTREL_API int32_t DVDFileStat(disc_reader_t *reader, int32_t title, read_domain_t domain,
                                file_stat_t *stat);

/* Block and byte reading. */
KESTREL_API int32_t KestrelBlocks(disc_file_t *file, int32_t offset, size_t block_count,
                                  unsigned char *data);
KESTREL_API int32_t DVDFileSeek(disc_file_t *file, int32_t offset);
KESTREL_API int32_t DVDFileSeekForce(disc_file_t *file, int32_t offset, int32_t force_size);
KESTREL_API int32_t KestrelBytes(disc_file_t *file, void *data, int32_t size);

/*
 * Whether a disc holds a file by name (since version 4.1).  Returns 1 when the
 * name of a title's file of a domain is in the disc's VIDEO_TS directory,
 * whether or not the library can then read the file (a file the UDF file
 * system records in scattered extents is there, but does not open); 0 when
 * it is not; -1 when that cannot be told: a directory that is there could
 * not be listed, or the arguments name no file (a null reader, a title
 * outside 0-99, an unknown domain, or a part outside 1-9 for title video
 * objects).  `part` picks a part of the title video objects (title 1 to 99)
 * and is ignored for the other domains.  A copier compares what it could
 * open with this, so that no file of the disc is left out unnoticed.
 */
KESTREL_API int32_t kestrel_file_present(disc_reader_t *reader, int32_t title, read_domain_t domain,
                                         int32_t part);

/*
 * Where the bytes of one file of a disc lie (since version 4.5), for a
 * program that reads them itself: a copier that reads around damage, or
 * hands the copying to the operating system.  `part` picks a part of the
 * title video objects (1 to 9) and is ignored for the other domains.
 *
 * The file's bytes start at byte *offset of the file whose path is written to
 * `path` (`path_size` bytes at most, the terminating NUL included), and it
 * holds *size bytes.  In image mode that file is the image or device the
 * reader opened (by the path it was given), and *offset the file's first
 * block on it; in directory mode it is the file's own file, the very one the
 * library reads for it, and *offset is 0.
 *
 * Returns 0; -1 when the disc has no such file or the library cannot read it
 * (a file the UDF file system records in scattered extents), when the reader
 * reads a caller's stream (there is no path), when the arguments name no
 * file, or when the path does not fit; nothing is written then.
 */
KESTREL_API int32_t kestrel_file_location(disc_reader_t *reader, int32_t title,
                                          read_domain_t domain, int32_t part, char *path,
                                          size_t path_size, int64_t *offset, int64_t *size);

/* Disc identity and volume labels. */
KESTREL_API int32_t DVDDiscID(disc_reader_t *reader, unsigned char *discid);
KESTREL_API int32_t DVDISOVolumeInfo(disc_reader_t *reader, char *volid, uint32_t volid_size,
                                     unsigned char *volsetid, uint32_t volsetid_size);
KESTREL_API int32_t DVDUDFVolumeInfo(disc_reader_t *reader, char *volid, uint32_t volid_size,
                                     unsigned char *volsetid, uint32_t volsetid_size);

KESTREL_END_DECLS

#endif /* KESTREL_DISC_READER_H */
