// `kestrel backup`: a faithful copy of a disc's VIDEO_TS files.
#pragma once

#include <optional>
#include <string>

namespace kestrel::tool {

struct BackupOptions {
  std::string disc;
  std::string output;        // the copy goes to OUTPUT/VIDEO_TS
  std::optional<int> title;  // only the video manager and this title's title set
  bool force = false;        // replace files that exist
  bool quiet = false;        // no progress, no summary
  int retries = 0;           // passes over the blocks that still fail, after the first
  std::string map;           // the map file: what is copied, bad, not tried; resumes
};

int cmd_backup(const BackupOptions &options);

}  // namespace kestrel::tool
