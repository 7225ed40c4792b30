// kestrel extract: a title's or a menu's program stream, in play order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "disc_info.h"
#include "output_file.h"
#include "progress.h"
#include "title_blocks.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

// Where the stream goes: standard output; a device or pipe named by -o,
// written in place; or a regular file, written under a temporary name beside
// it and renamed once complete, so that a failed or interrupted extract
// leaves nothing under the name asked for.
class Output {
 public:
  explicit Output(const std::string &path) : name_(path.empty() ? "standard output" : path) {
    if (path.empty()) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd_ < 0) throw Failure("cannot open " + name_ + ": " + std::strerror(errno));
      return;
    }
    // Through a link, the file it names is replaced, and the link kept.
    const std::filesystem::path target = output_target(path);
    file_ = std::make_unique<TempFile>(output_directory(target), target.filename().string(), 0644);
    fd_ = file_->fd();
  }
  ~Output() {
    if (!file_ && fd_ != STDOUT_FILENO) ::close(fd_);
  }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  int fd() const { return fd_; }
  const std::string &name() const { return name_; }
  bool is_file() const { return file_ != nullptr; }

  // Everything written: to the disk, under its final name.
  void finish() {
    if (fd_ != STDOUT_FILENO && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
      throw Failure("cannot write " + name_ + ": " + std::strerror(errno));
    if (file_) file_->commit();
  }
  // Interrupted: what was written goes.
  void discard() {
    if (file_) file_->discard();
  }

 private:
  std::string name_;
  int fd_ = STDOUT_FILENO;
  std::unique_ptr<TempFile> file_;
};

std::string menu_name(const MenuCoordinates &m) {
  return "menu " + std::to_string(m.set) + ":" + std::to_string(m.unit) + ":" +
         std::to_string(m.pgc);
}

// Whether a menu's coordinates name a program chain the disc has.
bool menu_exists(disc_reader_t *reader, const MenuCoordinates &m) {
  if (m.set != 0 && !has_title_set(reader, m.set)) return false;
  IfoPtr ifo(ifoOpen(reader, m.set));
  const pgci_ut_t *units = ifo ? ifo->pgci_ut : nullptr;
  if (units == nullptr || units->lu == nullptr || m.unit < 1 || m.unit > units->nr_of_lus)
    return false;
  const pgcit_t *chains = units->lu[m.unit - 1].pgcit;
  return chains != nullptr && m.pgc >= 1 && m.pgc <= chains->nr_of_pgci_srp;
}

// Why the stream of a title or a menu did not open, as one line.
Failure open_failure(const ExtractOptions &options, const ReaderPtr &reader,
                     const std::string &what) {
  const std::string cause = library_error(reader);
  if (options.menu) {
    if (!menu_exists(reader.get(), *options.menu))
      return Failure(options.disc + ": there is no " + what);
  } else {
    // Name what is missing: the title, or its angle.
    IfoPtr vmg = open_video_manager(reader.get(), options.disc);
    const int count = vmg->tt_srpt && vmg->tt_srpt->title ? vmg->tt_srpt->nr_of_srpts : 0;
    if (options.title < 1 || options.title > count)
      return no_such_title(options.disc, options.title, static_cast<std::size_t>(count));
    const TitleInfoPtr title(kestrel_title_info(reader.get(), options.title, 1));
    const int angles = title ? title->angles : 1;
    if (options.angle > angles)
      return Failure(options.disc + ": title " + std::to_string(options.title) + " has " +
                     std::to_string(angles) + (angles == 1 ? " angle" : " angles") +
                     "; there is no angle " + std::to_string(options.angle));
  }
  // The library said why: "title 1: title set 1 has no title video".
  if (!cause.empty()) return Failure(options.disc + ": " + cause);
  return Failure(options.disc + ": " + what + " cannot be played");
}

}  // namespace

bool parse_chapter_range(const std::string &text, int &first, std::optional<int> &last) {
  // A chapter number: decimal digits alone, 1 to 999.
  const auto number = [](std::string_view digits, int &value) {
    if (digits.empty() || digits.size() > 3) return false;
    value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return value >= 1;
  };
  const std::string_view all(text);
  const std::size_t dash = all.find('-');
  if (!number(all.substr(0, dash), first)) return false;
  if (dash == std::string_view::npos) {
    last = first;
    return true;
  }
  const std::string_view rest = all.substr(dash + 1);
  if (rest.empty()) {
    last.reset();
    return true;
  }
  int to = 0;
  if (!number(rest, to) || to < first) return false;
  last = to;
  return true;
}

Played open_played(const ReaderPtr &reader, const ExtractOptions &options) {
  open_video_manager(reader.get(), options.disc);
  Played p;
  p.stream.reset(options.menu ? kestrel_menu_open(reader.get(), options.menu->set,
                                                  options.menu->unit, options.menu->pgc)
                              : kestrel_title_open(reader.get(), options.title, options.angle));
  p.what = options.menu ? menu_name(*options.menu) : "title " + std::to_string(options.title);
  p.menu = options.menu.has_value();
  if (!p.stream) throw open_failure(options, reader, p.what);

  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t count = kestrel_stream_cells(p.stream.get(), &cells);
  // A menu program chain may hold navigation commands alone (a chapter menu
  // an authoring tool adds, say): there is nothing to extract.
  if (count == 0) throw Failure(options.disc + ": " + p.what + " holds commands only, no video");
  for (int32_t i = 0; i < count; ++i) p.last = std::max(p.last, cells[i].chapter);
  if (options.first_chapter != 0) {
    p.first = options.first_chapter;
    const int to = options.last_chapter.value_or(p.last);
    if (p.first > p.last || to > p.last || to < p.first)
      throw Failure(options.disc + ": " + p.what + " has " + std::to_string(p.last) +
                    (p.last == 1 ? " chapter" : " chapters") + "; there is no chapter " +
                    std::to_string(p.first > p.last ? p.first : to));
    p.last = to;
    // A menu's programs may leave a number out (a program map that names
    // one cell twice): without the seek, the stream would start elsewhere.
    if (kestrel_stream_seek_chapter(p.stream.get(), p.first) != 0)
      throw Failure(options.disc + ": " + p.what + " has no chapter " + std::to_string(p.first));
  }
  for (int32_t i = 0; i < count; ++i)
    if (cells[i].chapter >= p.first && cells[i].chapter <= p.last)
      p.bytes += int64_t{cells[i].last_sector - cells[i].first_sector + 1} * DVD_BLOCK_LEN;
  return p;
}

Failure stream_stopped(const ReaderPtr &reader, const std::string &disc, const Played &played,
                       const kestrel_stream_position_t &at) {
  const std::string cause = library_error(reader);
  const std::string &what = played.what;
  const int64_t frame = kestrel_frame_ticks(at.rate);
  std::string where =
      " (" + std::string(played.menu ? "program " : "chapter ") + std::to_string(at.chapter);
  if (frame > 0) where += ", " + clock_text(at.stream_frames * frame, 3);
  where += ")";
  return Failure(disc + ": " + what + " stops at sector " + std::to_string(at.sector) + where +
                 ": " + (cause.empty() ? "the disc cannot be read there" : cause));
}

int cmd_extract(const ExtractOptions &options) {
  // Before anything is opened for writing: the output is never the disc, and
  // a file there is replaced only when asked.
  if (!options.output.empty()) {
    refuse_disc_output(options.disc, options.output);
    refuse_existing(output_target(options.output), options.force);
  }
  ReaderPtr reader = open_disc(options.disc);
  Played played = open_played(reader, options);
  const std::string &what = played.what;
  const int64_t total = played.bytes;

  Output output(options.output);
  // Only a file is worth the catching: on standard output and devices a
  // signal does what it always does.
  std::optional<SignalGuard> signals;
  if (output.is_file()) signals.emplace();
  Progress progress(stderr, total, !options.quiet && ::isatty(STDERR_FILENO) != 0);
  progress.set_file(what);
  constexpr int32_t kRun = 512;  // 1 MiB a request
  std::vector<unsigned char> buffer(static_cast<std::size_t>(kRun) * DVD_BLOCK_LEN);
  // After a signal, what was written goes, and the signal ends the process.
  const auto stop_if_interrupted = [&] {
    if (!signals || SignalGuard::caught() == 0) return;
    output.discard();
    progress.finish(false);
    std::fprintf(stderr, "kestrel: interrupted; %s was not written\n", output.name().c_str());
    SignalGuard::die_of_it();
  };
  // Damage stops it, the output discarded (a file's temporary one goes with
  // the throw).
  TitleBlocks blocks(reader, options, played);
  for (;;) {
    stop_if_interrupted();
    const int32_t got = blocks.read(buffer.data(), kRun);
    if (got == 0) break;
    if (got < 0) {
      progress.finish(false);
      throw blocks.failure();
    }
    write_all(output.fd(), buffer.data(), static_cast<std::size_t>(got) * DVD_BLOCK_LEN,
              output.name());
    progress.add(int64_t{got} * DVD_BLOCK_LEN);
  }
  stop_if_interrupted();
  output.finish();
  progress.finish();
  return kSuccess;
}

}  // namespace kestrel::tool
