/* Calls from C, where a domain is any int the caller passes: the library must
 * check its range before it is ever used as the enumeration. */
#include "domain_c.h"

disc_file_t *open_file_from_c(disc_reader_t *reader, int32_t title, int domain) {
  return DVDOpenFile(reader, title, (read_domain_t)domain);
}

int32_t stat_file_from_c(disc_reader_t *reader, int32_t title, int domain, file_stat_t *stat) {
  return DVDFileStat(reader, title, (read_domain_t)domain, stat);
}
