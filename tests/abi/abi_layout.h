/* Sizes and in-memory packing of the public records, measured once by the C
 * compiler and once by the C++ compiler from the same source. */
#ifndef KESTREL_TEST_ABI_LAYOUT_H
#define KESTREL_TEST_ABI_LAYOUT_H

#include <stddef.h>

typedef struct abi_report {
  size_t sizes[20];
  size_t grown[6]; /* the records that grow: sizes the C and C++ builds agree on */
  size_t offsets[8];
  unsigned char video[2];
  unsigned char audio[8];
  unsigned char subp[6];
  unsigned char multichannel[5];
  unsigned char playback_type[2];
  unsigned char cell_playback[2];
  /* The records the library computes: program chains and sector places. */
  size_t chains_places[8];
  /* The records of kestrel/disc_titles.h, and where their arrays sit. */
  size_t disc_titles[10];
} abi_report;

#ifdef __cplusplus
extern "C" {
#endif
void abi_report_c(abi_report *report);
void abi_report_cxx(abi_report *report);
#ifdef __cplusplus
}
#endif

#endif
