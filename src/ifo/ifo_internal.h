// The information-file reader's internal operations, shared with the tests.
#pragma once

#include <cstdint>

#include "kestrel/ifo_types.h"

namespace kestrel {

// Stream attribute decoders: the record holds the raw disc bytes and is
// decoded in place into the in-memory packing.
void read_video_attr(video_attr_t *attr);
void read_audio_attr(audio_attr_t *attr);
void read_subp_attr(subp_attr_t *attr);
void read_multichannel_ext(multichannel_ext_t *ext);

// Management tables: 1 when the file carries the right identifier (the member
// then holds the record), 0 otherwise (the member null).
int read_vmgi_mat(ifo_file_t *ifofile);
int read_vtsi_mat(ifo_file_t *ifofile);

// A program chain at a byte offset of the file, into a zero-filled record
// whose ref_count is 1.  On failure the sub-tables read so far stay attached.
int read_pgc(ifo_file_t *ifofile, pgc_t *pgc, uint32_t offset);
// Gives up the owner's reference; the record goes with the last one.  Always
// leaves the owner's pointer null.
void free_pgc(pgc_t **slot);

int read_pgcit(ifo_file_t *ifofile, pgcit_t *pgcit, uint32_t offset);
void free_pgcit(pgcit_t **slot);

}  // namespace kestrel
