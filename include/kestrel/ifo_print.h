/*
 * libkestrel: human-readable dumps of information files, to standard output.
 */
#ifndef KESTREL_IFO_PRINT_H
#define KESTREL_IFO_PRINT_H

#include "kestrel/api.h"
#include "kestrel/disc_reader.h"
#include "kestrel/ifo_types.h"

KESTREL_BEGIN_DECLS

/* Dumps the video manager (title 0) or a title set (1 to 99). */
KESTREL_API void ifo_print(disc_reader_t *reader, int title);

/* Prints a playing time. */
KESTREL_API void kestrel_print_time(const bcd_time_t *time);

KESTREL_END_DECLS

#endif /* KESTREL_IFO_PRINT_H */
