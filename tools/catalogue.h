// `kestrel info` on many discs in one command: a catalogue.  Discs are read
// several at once, one reader on each thread, and written in the order
// given; with --json each is one line (JSON Lines), a failure's document in
// its place.
#pragma once

#include <string>
#include <vector>

#include "disc_info.h"

namespace kestrel::tool {

// What info shows of a disc, as asked: read_disc_info, then the titles too
// short to show left out, then the one title asked for (`title`, 0 for
// all); Failure when the disc cannot be read or has no such title.
DiscInfo info_as_asked(const std::string &disc, int title, double min_duration);

// How a disc is named in what info writes: the argument as given, but a
// URL without its query and fragment (signatures, tokens) or the name and
// password before its host.
std::string shown_disc(const std::string &disc);

// The cause of a failure with the disc's name before it taken off, as a
// failure's document holds it.
std::string failure_cause(const std::string &disc, const std::string &message);

// A JSON text with the white space between its tokens taken out: the same
// document on one line.
std::string compact_json(const std::string &text);

// The discs listed in a file, one a line ("-": standard input); empty lines
// are skipped, a line's ending (LF or CR LF) is not part of it.
std::vector<std::string> read_disc_list(const std::string &file);

struct CatalogueRequest {
  std::vector<std::string> discs;
  bool json = false;
  int title = 0;
  double min_duration = 0;
  // Discs read at once; 0: as many as the machine has cores (four times as
  // many when a disc is a URL, whose reads wait on the network).
  unsigned jobs = 0;
};

// Writes each disc's info to standard output in the order given: with
// --json one compact document a line, a failure's document for a disc that
// failed (its line on standard error as well); as text, the discs' texts one
// after another with an empty line between.  A progress line on standard
// error when it is a terminal.  kFailure when any disc failed.
int run_catalogue(const CatalogueRequest &request);

}  // namespace kestrel::tool
