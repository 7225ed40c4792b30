/*
 * libkestrel: a big-endian bit reader over caller memory.
 *
 * Bits are read most significant first; a field that spans bytes takes its
 * high bits from the earlier byte.  The reader holds no length: the caller
 * never asks for more bits than it handed over.
 */
#ifndef KESTREL_BITREADER_H
#define KESTREL_BITREADER_H

#include <stdint.h>

#include "kestrel/api.h"

KESTREL_BEGIN_DECLS

/* The reader's state; callers allocate it and never touch its fields. */
typedef struct bitstream_state_t {
  const uint8_t *start;   /* first byte of the buffer */
  uint32_t byte_position; /* byte holding the next unread bit */
  uint32_t bit_position;  /* bits of that byte already consumed, 0 to 7 */
  uint8_t byte;           /* that byte shifted left by bit_position */
} bitstream_state_t;

/* Returns 1, or 0 (writing nothing) for a null state or buffer. */
KESTREL_API int32_t kestrel_getbits_init(bitstream_state_t *state, const uint8_t *start);

/* Returns the next number_of_bits bits (0 to 32), right-aligned.  More than 32
 * is a programming error and ends the process. */
KESTREL_API uint32_t kestrel_getbits(bitstream_state_t *state, uint32_t number_of_bits);

KESTREL_END_DECLS

#endif /* KESTREL_BITREADER_H */
