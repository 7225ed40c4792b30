/*
 * libkestrel: lookups on the UDF file system of a disc image.
 */
#ifndef KESTREL_UDF_H
#define KESTREL_UDF_H

#include <stdint.h>

#include "kestrel/api.h"
#include "kestrel/disc_reader.h"

KESTREL_BEGIN_DECLS

/*
 * Resolves a path such as "/VIDEO_TS/VTS_01_0.IFO" (letter case ignored) to
 * the absolute block of the file's first block; *size receives its size in
 * bytes.  Returns 0 when the file is not found or cannot be read.
 */
KESTREL_API uint32_t UDFFindFile(disc_reader_t *reader, const char *filename, uint32_t *size);

/* The volume identifier of the primary volume descriptor, decoded; returns
 * the number of bytes it uses (0 to 31), or 0 on failure. */
KESTREL_API int UDFGetVolumeIdentifier(disc_reader_t *reader, char *volid, unsigned int volid_size);

/* The 128 raw bytes of the volume set identifier; returns 128, or 0 on
 * failure.  No terminator is added. */
KESTREL_API int UDFGetVolumeSetIdentifier(disc_reader_t *reader, uint8_t *volsetid,
                                          unsigned int volsetid_size);

KESTREL_END_DECLS

#endif /* KESTREL_UDF_H */
