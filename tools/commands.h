// The kestrel tool's commands.  Each returns its exit status, or throws
// Failure with a one-line reason.
#pragma once

#include <string>

namespace kestrel::tool {

int cmd_open(const std::string &disc);
int cmd_volume(const std::string &disc);
int cmd_files(const std::string &disc);
int cmd_cat(const std::string &disc, int set, const std::string &domain);
int cmd_id(const std::string &disc);
int cmd_titles(const std::string &disc);
int cmd_nav(const std::string &disc, int set, bool dump);
int cmd_dump(const std::string &disc, int set);
// With a title number (not 0), that title alone.
int cmd_info(const std::string &disc, bool json, int title);
// A title's chapters as a chapter file: "ffmetadata", "ogm" or "xml".
int cmd_chapters(const std::string &disc, int title, const std::string &format);

}  // namespace kestrel::tool
