// Decoders of bit-packed records assign the bit reader's values to bit-fields
// of the same width.  GCC's -Wconversion reports every such assignment, since
// it cannot see that the bit reader returned no more bits than were asked for;
// these two marks silence it around the decoding, and nowhere else.
#pragma once

#define KESTREL_BITFIELDS_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wconversion\"")
#define KESTREL_BITFIELDS_END _Pragma("GCC diagnostic pop")
