// Runs a program as a user would, and keeps what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace kestrel::test {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when a signal ended it
  int signal = 0;   // the signal that ended it, or 0
  std::string out, err;
};

// Runs `argv` (argv[0] a path) with extra environment entries NAME=VALUE
// (replacing inherited ones of those names),
// standard input from /dev/null and both outputs captured through pipes.
ProcessResult run_process(const std::vector<std::string> &argv,
                          const std::vector<std::string> &environment = {});

// The same on a pseudo-terminal: standard output and standard error are the
// terminal, and everything written to it comes back in `out`.
ProcessResult run_on_terminal(const std::vector<std::string> &argv);

}  // namespace kestrel::test
