// kestrel extract: a title's or a menu's program stream, in play order.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "progress.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

struct StreamCloser {
  void operator()(kestrel_stream_t *stream) const { kestrel_stream_close(stream); }
};
using StreamPtr = std::unique_ptr<kestrel_stream_t, StreamCloser>;

// Writes all of a buffer to a descriptor, or throws.
void write_all(int fd, const unsigned char *data, std::size_t size, const std::string &name) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure("cannot write " + name + ": " + std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

int cmd_extract(const ExtractOptions &options) {
  ReaderPtr reader = open_disc(options.disc);
  open_video_manager(reader.get(), options.disc);
  StreamPtr stream(options.menu
                       ? kestrel_menu_open(reader.get(), options.menu->set, options.menu->unit,
                                           options.menu->pgc)
                       : kestrel_title_open(reader.get(), options.title, options.angle));
  const std::string what =
      options.menu ? "menu " + std::to_string(options.menu->set) + ":" +
                         std::to_string(options.menu->unit) + ":" +
                         std::to_string(options.menu->pgc)
                   : "title " + std::to_string(options.title);
  if (!stream) {
    if (options.menu) throw Failure(options.disc + ": there is no " + what);
    // Name what is missing: the title, or its angle.
    IfoPtr vmg = open_video_manager(reader.get(), options.disc);
    const int count = vmg->tt_srpt ? vmg->tt_srpt->nr_of_srpts : 0;
    if (options.title < 1 || options.title > count)
      throw no_such_title(options.disc, options.title, static_cast<std::size_t>(count));
    const int angles = std::max<int>(vmg->tt_srpt->title[options.title - 1].nr_of_angles, 1);
    if (options.angle > angles)
      throw Failure(options.disc + ": title " + std::to_string(options.title) + " has " +
                    std::to_string(angles) + (angles == 1 ? " angle" : " angles") +
                    "; there is no angle " + std::to_string(options.angle));
    throw Failure(options.disc + ": " + what + " cannot be played: its tables are damaged");
  }

  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t count = kestrel_stream_cells(stream.get(), &cells);
  int first = 1, last = 0;
  for (int32_t i = 0; i < count; ++i) last = std::max(last, cells[i].chapter);
  if (options.first_chapter != 0) {
    first = options.first_chapter;
    const int to = options.last_chapter != 0 ? options.last_chapter : first;
    if (first > last || to > last || to < first)
      throw Failure(options.disc + ": " + what + " has " + std::to_string(last) +
                    (last == 1 ? " chapter" : " chapters") + "; there is no chapter " +
                    std::to_string(first > last ? first : to));
    last = to;
    // A menu's programs may leave a number out (a program map that names
    // one cell twice): without the seek, the stream would start elsewhere.
    if (kestrel_stream_seek_chapter(stream.get(), first) != 0)
      throw Failure(options.disc + ": " + what + " has no chapter " + std::to_string(first));
  }
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i)
    if (cells[i].chapter >= first && cells[i].chapter <= last)
      total += int64_t{cells[i].last_sector - cells[i].first_sector + 1} * DVD_BLOCK_LEN;

  int fd = STDOUT_FILENO;
  std::string name = "standard output";
  if (!options.output.empty()) {
    name = options.output;
    fd = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw Failure("cannot create " + name + ": " + std::strerror(errno));
  }
  struct Close {
    int fd;
    ~Close() {
      if (fd != STDOUT_FILENO) ::close(fd);
    }
  } close_output{fd};

  Progress progress(stderr, total, !options.quiet && ::isatty(STDERR_FILENO) != 0);
  progress.set_file(what);
  constexpr int32_t kRun = 512;  // 1 MiB a request
  std::vector<unsigned char> buffer(static_cast<std::size_t>(kRun) * DVD_BLOCK_LEN);
  for (;;) {
    kestrel_stream_position_t at;
    if (kestrel_stream_position(stream.get(), &at) != 0 || at.chapter > last) break;
    const int32_t got = kestrel_stream_read(stream.get(), buffer.data(), kRun);
    if (got == 0) break;
    if (got < 0) {
      progress.finish(false);
      throw Failure(options.disc + ": " + what + " stops at sector " + std::to_string(at.sector) +
                    ": the disc cannot be read there, or its units are broken (-v says more)");
    }
    write_all(fd, buffer.data(), static_cast<std::size_t>(got) * DVD_BLOCK_LEN, name);
    progress.add(int64_t{got} * DVD_BLOCK_LEN);
  }
  progress.finish();
  if (fd != STDOUT_FILENO && ::fsync(fd) != 0 && errno != EINVAL)
    throw Failure("cannot write " + name + ": " + std::strerror(errno));
  return kSuccess;
}

}  // namespace kestrel::tool
