// What every command that writes files shares: a file written under a
// temporary name and renamed once complete, the terminating signals caught
// meanwhile so that the temporary file can go, and the refusal to write over
// the disc being read.
#pragma once

#include <csignal>
#include <filesystem>
#include <string>

namespace kestrel::tool {

// Catches the terminating signals (Ctrl-C, a closed pipe, a file size limit,
// ...) while it lives, so that a command can remove what it was writing;
// restores what was there before.  Guards nest: the outermost catches and
// restores; one made while it lives (by each of the files a command writes
// over time, on any thread) leaves the signals to it.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard &) = delete;
  SignalGuard &operator=(const SignalGuard &) = delete;

  // The signal caught, or 0.  Commands look at it between pieces of work.
  static int caught();
  // Whether an outer guard lives: the one who made it ends the process once
  // every file in progress is gone, so an inner writer only stops
  // (throwing SignalStop).
  static bool nested();
  // Ends the process as the signal caught would have, so that a shell sees
  // the command was interrupted.
  [[noreturn]] static void die_of_it();

 private:
  static constexpr int kSignals = 10;
  struct sigaction previous_[kSignals] {};
  bool outermost_ = false;
};

// Thrown by a writer inside an outer SignalGuard once a signal is caught:
// its own file is gone, and the outer guard's owner ends the process.
struct SignalStop {};

// A file written under a temporary name in its directory; it takes its final
// name at commit() and is removed if it never does.
class TempFile {
 public:
  // NAME.kestrel-XXXXXX, made afresh.  `mode` is the final file's, before the
  // process's umask.
  TempFile(const std::filesystem::path &directory, const std::string &name, unsigned mode = 0666);
  // NAME.kestrel-part, a name a later run can find again, kept when the
  // command is interrupted: kResume opens the one a previous run left,
  // kFresh starts it empty.
  enum class Part { kFresh, kResume };
  TempFile(const std::filesystem::path &directory, const std::string &name, Part part);
  static constexpr const char *kPartSuffix = ".kestrel-part";
  ~TempFile() { discard(); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  int fd() const { return fd_; }
  // Renames the file to its final name; throws Failure when that fails.
  void commit();
  // Removes a temporary file made afresh; a NAME.kestrel-part is kept.
  void discard();

 private:
  bool close_fd();
  std::filesystem::path final_;
  std::string path_;
  int fd_ = -1;
  bool keep_ = false;
  unsigned mode_ = 0666;
};

// Writes all of a buffer to a descriptor, or throws Failure naming `name`.
void write_all(int fd, const unsigned char *data, std::size_t size, const std::string &name);

// Where a file named `path` is written: through a link, at the file it
// names (the link is kept); the name as given when it cannot be resolved.
std::filesystem::path output_target(const std::filesystem::path &path);

// The directory its temporary file is made in: its own.
inline std::filesystem::path output_directory(const std::filesystem::path &target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// Throws Failure when `path` is there and is not a regular file (a
// directory, a device, a pipe): a writer that must make a file, seek in it,
// or rename it into place cannot write there.  `why` ends the line: "the
// rip writes a file".
void refuse_non_file(const std::filesystem::path &path, const std::string &why);

// Throws Failure when a file is already at `path` and `force` is not set:
// "PATH exists; --force replaces it", the same words for every writer.
// Only a file is replaced; a device or a pipe is written to, not replaced,
// so it is never refused here.
void refuse_existing(const std::filesystem::path &path, bool force);

// Throws Failure unless `output` may be written while `disc` is read: it
// must not be the disc image or device itself, nor a file of a directory
// disc, however it is reached (a link, another name of the same file).
void refuse_disc_output(const std::string &disc, const std::string &output);

}  // namespace kestrel::tool
