/*
 * Starts child processes, gathers what they write until their output ends, and only then waits for
 * them. run_process and run_on_terminal share exec on the child's side and finish on the parent's,
 * and differ in whether pipes or a pseudo-terminal lie between. with_unlistable_directory may fork
 * as well, but there the child runs a function and sends its string back through a pipe.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char **environ;

namespace kestrel::test {

namespace {

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// null at the end is what execve needs to find the end of the list.
std::vector<char *> c_strings(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (std::string &s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void exec(std::vector<std::string> argv, const std::vector<std::string> &extra) {
  // The extra entries replace the inherited ones of the same names.
  const auto name_of = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
  // An extra LANG=C drops an inherited LANG=de_DE here, so the program sees the name once.
  std::vector<std::string> environment;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    if (std::none_of(extra.begin(), extra.end(),
                     [&](const std::string &x) { return name_of(x) == name_of(entry); }))
      environment.push_back(entry);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  const auto args = c_strings(argv);
  const auto env = c_strings(environment);
  ::execve(args[0], args.data(), env.data());
  // Reached only when execve failed. The message goes to the child's standard error, which the
  // caller captures, and 127 is the status shells use for this. _exit keeps the child from running
  // the exit handlers copied from the test.
  std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
  ::_exit(127);
}

void finish(pid_t pid, ProcessResult &result) {
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string> &argv,
                          const std::vector<std::string> &environment) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the program, and out of programs other threads start,
  // where an open write end would hold back end of file. The dup2 copies do not inherit the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    exec(argv, environment);
  }
  ::close(out[1]);
  ::close(err[1]);
  ProcessResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  // Both pipes are served together: reading one to its end first could hang while the child blocks
  // on the other, full one. End of file can come only because the parent has closed its own write
  // ends.
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe is no longer watched.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  finish(pid, result);
  return result;
}

std::string shell_output(const std::string &command) {
  std::string out;
  // If popen fails the result is an empty string; the command's exit status is not reported.
  if (FILE *p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

ProcessResult run_on_terminal(const std::vector<std::string> &argv) {
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) exec(argv, {});
  ProcessResult result;
  char buffer[65536];
  for (;;) {
    // The terminal carries both outputs in one stream, so `err` stays empty.
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n > 0) {
      result.out.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side
    }
  }
  ::close(terminal);
  finish(pid, result);
  return result;
}

std::string with_unlistable_directory(const std::string &locked,
                                      const std::function<std::string()> &work) {
  namespace fs = std::filesystem;
  // Mode 0311 leaves the owner write and search permission but no read permission.
  if (::chmod(locked.c_str(), 0311) != 0) return "<failed>";
  std::string result = "<failed>";
  if (::geteuid() != 0) {
    result = work();
  } else {
    // The scratch directories are private to their creator: nobody must be
    // able to enter them on the way to `locked`.
    const fs::path temp = fs::temp_directory_path();
    // For /tmp/a/b/locked this opens /tmp/a/b and /tmp/a, and stops before /tmp. They keep mode
    // 0755 afterwards.
    for (fs::path up = fs::path(locked).parent_path(); up != temp && up.has_relative_path();
         up = up.parent_path())
      ::chmod(up.c_str(), 0755);
    int pipe_fds[2];
    if (::pipe(pipe_fds) == 0) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(pipe_fds[0]);
        constexpr uid_t kNobody = 65534;
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        const std::string said = work();
        // A short write counts as a failure, so the parent never takes part of the string for the
        // whole.
        const bool written =
            ::write(pipe_fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 1);
      }
      ::close(pipe_fds[1]);
      std::string said;
      char buffer[4096];
      // Reads to end of file before waiting, since a string larger than the pipe holds would
      // otherwise block the child for good.
      for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
      ::close(pipe_fds[0]);
      int status = 0;
      if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
          WEXITSTATUS(status) == 0)
        result = said;
    }
  }
  ::chmod(locked.c_str(), 0755);
  return result;
}

}  // namespace kestrel::test
