// A big-endian bit reader over caller memory: the first bit read is bit 7 of
// the first byte.  Bytes are fetched only when bits of them are needed, so a
// read that ends exactly at the end of the caller's data never touches the
// byte after it.
#include "kestrel/bitreader.h"

#include <cstdio>
#include <cstdlib>

extern "C" {

int32_t kestrel_getbits_init(bitstream_state_t *state, const uint8_t *start) {
  if (state == nullptr || start == nullptr) return 0;
  state->start = start;
  state->byte_position = 0;
  state->bit_position = 0;
  state->byte = start[0];
  return 1;
}

uint32_t kestrel_getbits(bitstream_state_t *state, uint32_t number_of_bits) {
  // Widths are constants of the callers' record layouts: more than 32 is a
  // programming error, never a property of disc data.
  if (number_of_bits > 32) {
    std::printf("Number of bits > 32 in getbits\n");
    std::fflush(stdout);
    std::abort();
  }
  uint32_t n = number_of_bits;
  uint32_t result = 0;
  if (state->bit_position != 0) {
    const uint32_t left = 8 - state->bit_position;
    if (n <= left) {
      // Within the partly used byte.
      result = static_cast<uint32_t>(state->byte >> (8 - n));
      state->byte = static_cast<uint8_t>(state->byte << n);
      state->bit_position += n;
      if (state->bit_position == 8) {
        state->bit_position = 0;
        state->byte_position += 1;
      }
      return result;
    }
    result = static_cast<uint32_t>(state->byte >> state->bit_position);
    n -= left;
    state->bit_position = 0;
    state->byte_position += 1;
  }
  for (; n >= 8; n -= 8) result = (result << 8) | state->start[state->byte_position++];
  if (n > 0) {
    const uint8_t next = state->start[state->byte_position];
    result = (result << n) | static_cast<uint32_t>(next >> (8 - n));
    state->byte = static_cast<uint8_t>(next << n);
    state->bit_position = n;
  }
  return result;
}

}  // extern "C"
