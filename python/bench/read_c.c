/* The C side of read_throughput.py: title TITLE of DISC read PASSES times
 * (back to chapter 1 between passes) with 1 MiB buffers; prints the bytes
 * read and the seconds the reading took, the opening not counted. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kestrel/kestrel.h"

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  disc_reader_t *reader = DVDOpen(argv[1]);
  if (reader == NULL) return 1;
  kestrel_stream_t *stream = kestrel_title_open(reader, atoi(argv[2]), 1);
  if (stream == NULL) return 1;
  const int passes = atoi(argv[3]);
  static unsigned char buffer[1 << 20];
  long long total = 0;
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (int pass = 0; pass < passes; ++pass) {
    kestrel_stream_seek_chapter(stream, 1);
    int32_t n;
    while ((n = kestrel_stream_read(stream, buffer, (1 << 20) / DVD_BLOCK_LEN)) > 0)
      total += (long long)n * DVD_BLOCK_LEN;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("%lld %.9f\n", total, (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  kestrel_stream_close(stream);
  DVDClose(reader);
  return 0;
}
