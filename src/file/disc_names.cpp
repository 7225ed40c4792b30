#include "file/disc_names.h"

#include <cstdio>

namespace kestrel {

std::string disc_file_name(int title, read_domain_t domain, int part) {
  const char *extension = domain == READ_DOMAIN_IFO   ? "IFO"
                          : domain == READ_DOMAIN_BUP ? "BUP"
                                                      : "VOB";
  const int number = domain == READ_DOMAIN_TITLE_VOB ? part : 0;
  // Built by hand for the names a disc can hold (this runs for every file
  // looked up, and a formatted print costs more than the lookup around it).
  if (title == 0) return std::string("VIDEO_TS.") + extension;
  if (title >= 1 && title <= 99 && number >= 0 && number <= 9) {
    std::string name = "VTS_00_0.";
    name[4] = static_cast<char>('0' + title / 10);
    name[5] = static_cast<char>('0' + title % 10);
    name[7] = static_cast<char>('0' + number);
    return name + extension;
  }
  char name[64];
  if (title == 0)
    std::snprintf(name, sizeof name, "VIDEO_TS.%s", extension);
  else
    std::snprintf(name, sizeof name, "VTS_%02d_%d.%s", title, number, extension);
  return name;
}

std::string disc_file_path(int title, read_domain_t domain, int part) {
  return "/VIDEO_TS/" + disc_file_name(title, domain, part);
}

}  // namespace kestrel
