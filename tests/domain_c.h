/* DVDOpenFile and DVDFileStat called from C with a domain given as an int. */
#ifndef KESTREL_TESTS_DOMAIN_C_H
#define KESTREL_TESTS_DOMAIN_C_H

#include "kestrel/kestrel.h"

#ifdef __cplusplus
extern "C" {
#endif

disc_file_t *open_file_from_c(disc_reader_t *reader, int32_t title, int domain);
int32_t stat_file_from_c(disc_reader_t *reader, int32_t title, int domain, file_stat_t *stat);

#ifdef __cplusplus
}
#endif

#endif
