/* A program of another project, built against an installed libkestrel: it
 * prints a disc's title count and identifier.  C99, public headers only. */
#include <kestrel/kestrel.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: consumer DISC\n");
    return 2;
  }
  disc_reader_t *disc = DVDOpen(argv[1]);
  if (disc == NULL) return 1;
  ifo_file_t *vmg = ifoOpen(disc, 0);
  unsigned char id[16];
  int status = 1;
  if (vmg != NULL && vmg->tt_srpt != NULL && DVDDiscID(disc, id) == 0) {
    printf("titles %d\nid ", vmg->tt_srpt->nr_of_srpts);
    for (int i = 0; i < 16; ++i) printf("%02x", id[i]);
    printf("\n");
    status = 0;
  }
  ifoClose(vmg);
  DVDClose(disc);
  return status;
}
