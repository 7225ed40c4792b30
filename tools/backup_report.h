// What a backup says once it has copied, on standard error (and the
// identifier's line on standard output): the blocks that did not read, each
// run named by what it hits, and whether the copy has the disc's identifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "backup_map.h"
#include "backup_plan.h"
#include "tool.h"

namespace kestrel::tool {

// Says every run of blocks taken from a twin file and every run lost, a lost
// run of a video object with what it hits (from the copy in `directory`,
// opened as a disc); returns the blocks lost.
int64_t report_damage(const std::vector<FileMap> &maps, const std::vector<DiscFile> &plan,
                      const std::filesystem::path &directory);

// Says in one line, when the video of the copy in `directory` is scrambled
// (CSS), which title sets are, sampled as info samples them.
void report_scrambled(const std::filesystem::path &directory);

// Whether the copy in `directory` has the disc's identifier, said as a
// line; false when it differs or cannot be known.  `quiet`: no line on
// standard output.
bool check_identifier(disc_reader_t *reader, const std::vector<FileMap> &maps,
                      const std::filesystem::path &directory, bool quiet);

}  // namespace kestrel::tool
