// The one skeleton of the commands that write a title (extract, rip,
// subtitles), so that each keeps only what it makes of the title's blocks:
//
// - before anything is opened for writing, each output is checked: it is
//   never the disc, it is a file where the command must make one, and a file
//   there is replaced only with --force;
// - the disc is opened, and the title or menu with its angle and chapters
//   (title_request.h);
// - while a file is written, the terminating signals are caught: a command
//   looks at them between pieces of work (check_interrupted), and after one
//   every file it was writing goes, a line says so, and the process ends of
//   the signal (one of several writers a command runs inside its own
//   SignalGuard throws SignalStop instead, and the command ends it);
// - the progress line counts the bytes of the chapters played;
// - each file is written under a temporary name beside its own and takes its
//   name only once it is complete and on the disk: a failed or interrupted
//   command leaves nothing under the names asked for.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output_file.h"
#include "progress.h"
#include "title_request.h"
#include "tool.h"

namespace kestrel::tool {

// One thing a title writer writes.
struct TitleOutput {
  // Its name, as messages show it; "" is standard output.
  std::string path;
  // Why it must be a regular file ("the rip writes a file"); "" when a
  // device or a pipe it names is written in place.
  std::string file_only;
};

class TitleWriter {
 public:
  // Checks `outputs`, opens the disc and what `request` asks for, catches
  // the signals when one of the outputs is a file, and starts the progress
  // line.  Throws Failure, one line, when any of it cannot be.  Destroyed
  // before finish(), as when the command throws, it ends the progress line
  // as stopped, and every temporary file goes.
  TitleWriter(const TitleRequest &request, const std::vector<TitleOutput> &outputs);
  ~TitleWriter();
  TitleWriter(const TitleWriter &) = delete;
  TitleWriter &operator=(const TitleWriter &) = delete;

  const TitleRequest &request() const { return request_; }
  const ReaderPtr &reader() const { return reader_; }
  const PlayedTitle &played() const { return played_; }
  Progress &progress() { return progress_; }

  // Opens output `i` (as `outputs` numbers them) for writing and returns its
  // descriptor: a file under its temporary name, or standard output, or the
  // device or pipe it names.  A command opens its outputs once it knows it
  // has something to write.
  int open(std::size_t i);
  // Writes all of `data` to output `i`, or throws Failure naming it.
  void write(std::size_t i, const void *data, std::size_t size);
  // Between pieces of work: after a terminating signal, what was written
  // goes and the process ends of the signal.
  void check_interrupted();
  // Everything written: each output on the disk, then each file under its
  // name, the last output first (so that a file which refers to those after
  // it, an index, is only ever beside them), and the progress line done.
  void finish();

 private:
  struct Output;
  static std::vector<std::unique_ptr<Output>> checked(const TitleRequest &request,
                                                      const std::vector<TitleOutput> &outputs);

  const TitleRequest &request_;
  std::vector<std::unique_ptr<Output>> outputs_;
  ReaderPtr reader_;
  PlayedTitle played_;
  std::optional<SignalGuard> signals_;
  Progress progress_;
};

}  // namespace kestrel::tool
