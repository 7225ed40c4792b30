// Runs a program as a user would, and keeps what it printed and how it ended.
#pragma once

#include <functional>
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

// Runs a shell command line and returns what it wrote to standard output
// (its standard error goes where the test's does).
std::string shell_output(const std::string &command);

// The same on a pseudo-terminal: standard output and standard error are the
// terminal, and everything written to it comes back in `out`.
ProcessResult run_on_terminal(const std::vector<std::string> &argv);

// Runs `work` while the directory `locked` has mode 0311: it can be entered
// but not listed, and opendir fails with EACCES.  Root may list anything, so
// as root `work` runs in a child process under the user nobody (the scratch
// directories above `locked` are opened to others for it).  Returns what
// `work` returned, or "<failed>".
std::string with_unlistable_directory(const std::string &locked,
                                      const std::function<std::string()> &work);

}  // namespace kestrel::test
