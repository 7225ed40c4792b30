// What a backup copies: the files of the disc by title set and domain, each
// title video object split into its parts as on the disc, and the checks
// that make sure nothing of the disc is left out and nothing is written over
// it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backup.h"
#include "kestrel/kestrel.h"

namespace kestrel::tool {

// One output file: a part of a disc file.
struct Part {
  std::string name;  // VIDEO_TS.IFO, VTS_01_1.VOB, ...
  int64_t size = 0;  // bytes
  int number = 1;    // the part, 1 to 9 (1 for files of one part)
};

// One disc file, by title and domain, and the output files it fills.
struct DiscFile {
  int title = 0;
  read_domain_t domain = READ_DOMAIN_IFO;
  std::vector<Part> parts;
};

// The name of a title's file of a domain: VIDEO_TS.IFO, VTS_01_1.VOB, ...
std::string file_name(int title, read_domain_t domain, int part);

// The files to copy: the video manager's, then every title set's (or only the
// set of --title), in the order they are copied.
std::vector<DiscFile> plan_backup(disc_reader_t *reader, const BackupOptions &options);

// The files the disc holds by name, in the title sets the plan covers, that
// the plan does not copy.
std::vector<std::string> left_out(disc_reader_t *reader, const std::vector<DiscFile> &plan,
                                  bool whole_disc);

// Throws unless OUTPUT/VIDEO_TS may be written: it is no directory the disc
// is read from, and no link out of OUTPUT.
void check_output_directory(const std::string &disc, const std::string &output,
                            const std::filesystem::path &directory);

}  // namespace kestrel::tool
