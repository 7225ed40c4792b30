#include "title_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "scrambled.h"

namespace kestrel::tool {

// Where an output goes: standard output; a device or pipe, written in place;
// or a regular file, written under a temporary name beside it and renamed
// once complete.
struct TitleWriter::Output {
  std::string name;  // as messages show it: the path as given
  std::string path;  // "": standard output
  bool is_file = false;
  std::unique_ptr<TempFile> file;
  int fd = -1;  // once open

  explicit Output(const TitleOutput &output)
      : name(output.path.empty() ? "standard output" : output.path), path(output.path) {
    struct stat st {};
    is_file = !path.empty() && !(::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
  }
  ~Output() {
    if (fd >= 0 && !file && fd != STDOUT_FILENO) ::close(fd);
  }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  int open() {
    if (fd >= 0) return fd;
    if (path.empty()) {
      fd = STDOUT_FILENO;
    } else if (!is_file) {
      fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) throw Failure("cannot open " + name + ": " + std::strerror(errno));
    } else {
      // Through a link, the file it names is replaced, and the link kept.
      const std::filesystem::path target = output_target(path);
      file = std::make_unique<TempFile>(output_directory(target), target.filename().string(), 0644);
      fd = file->fd();
    }
    return fd;
  }
};

TitleWriter::TitleWriter(const TitleRequest &request, const std::vector<TitleOutput> &outputs)
    : request_(request),
      outputs_(checked(request, outputs)),
      reader_(open_disc(request.disc)),
      played_(open_played(reader_, request)),
      progress_(stderr, played_.bytes, !request.quiet && ::isatty(STDERR_FILENO) != 0) {
  // Only a file is worth the catching: on standard output and devices a
  // signal does what it always does.
  for (const auto &output : outputs_)
    if (output->is_file && !signals_) signals_.emplace();
  // A scrambled title is refused before any output is opened.
  refuse_scrambled(reader_, request_, played_);
  progress_.set_file(played_.what);
}

// Before anything is opened for writing: no output is the disc, each is a
// file where it must be one, and a file there is replaced only when asked.
std::vector<std::unique_ptr<TitleWriter::Output>> TitleWriter::checked(
    const TitleRequest &request, const std::vector<TitleOutput> &outputs) {
  std::vector<std::unique_ptr<Output>> checked;
  for (const TitleOutput &output : outputs) {
    if (!output.path.empty()) {
      refuse_disc_output(request.disc, output.path);
      if (!output.file_only.empty()) refuse_non_file(output.path, output.file_only);
      refuse_existing(output_target(output.path), request.force);
    }
    checked.push_back(std::make_unique<Output>(output));
  }
  return checked;
}

TitleWriter::~TitleWriter() {
  // Stopped short: the line says so, and each TempFile removes its file.
  if (!progress_.finished()) progress_.finish(false);
}

int TitleWriter::open(std::size_t i) { return outputs_.at(i)->open(); }

void TitleWriter::write(std::size_t i, const void *data, std::size_t size) {
  Output &output = *outputs_.at(i);
  write_all(output.open(), static_cast<const unsigned char *>(data), size, output.name);
}

void TitleWriter::check_interrupted() {
  if (!signals_ || SignalGuard::caught() == 0) return;
  std::string names;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i]->file) outputs_[i]->file->discard();
    names += (i == 0 ? "" : i + 1 == outputs_.size() ? " and " : ", ") + outputs_[i]->name;
  }
  progress_.finish(false);
  // One of several files over time: whoever writes them all says so.
  if (SignalGuard::nested()) throw SignalStop();
  std::fprintf(stderr, "kestrel: interrupted; %s %s not written\n", names.c_str(),
               outputs_.size() == 1 ? "was" : "were");
  SignalGuard::die_of_it();
}

void TitleWriter::finish() {
  for (const auto &output : outputs_) {
    // A descriptor that cannot be synced (a pipe, some devices) has nothing
    // to wait for.
    if (output->fd < 0 || output->fd == STDOUT_FILENO) continue;
    if (::fsync(output->fd) != 0 && errno != EINVAL && errno != EROFS)
      throw Failure("cannot write " + output->name + ": " + std::strerror(errno));
  }
  check_interrupted();
  for (auto output = outputs_.rbegin(); output != outputs_.rend(); ++output)
    if ((*output)->file) (*output)->file->commit();
  progress_.finish();
}

}  // namespace kestrel::tool
