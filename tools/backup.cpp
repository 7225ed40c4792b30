// `kestrel backup` copies every information file, backup and video object of
// a disc into OUTPUT/VIDEO_TS, title video objects split into their parts as
// on the disc.  A scratched disc is read the way a rescue tool reads it, so
// that its failing reads, which a drive answers only after seconds of
// retrying, are as few as they can be: what reads is copied first, a failed
// run is skipped by a growing step, failed runs are then narrowed from their
// edges, and only then is each block left tried once.  A block of an
// information file that never reads is taken from its backup file, and the
// other way round; what still fails is written as zeros and reported.
// Each file is written under a temporary name and renamed once complete, so
// an interrupted copy never leaves a truncated file under a final name.
#include "backup.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "output_file.h"
#include "progress.h"
#include "tool.h"
#include "writer.h"

namespace kestrel::tool {

namespace {

// One output file: a part of a disc file.
struct Part {
  std::string name;   // VIDEO_TS.IFO, VTS_01_1.VOB, ...
  int64_t size = 0;   // bytes
  int64_t first = 0;  // block of the disc file where it begins
};

// One disc file, by title and domain, and the output files it fills.
struct DiscFile {
  int title = 0;
  read_domain_t domain = READ_DOMAIN_IFO;
  std::vector<Part> parts;
};

// A run of blocks of an output file: blocks that did not read, or blocks
// of an information file taken from its twin (.IFO from .BUP, or the other
// way round), named in `from`.
struct BlockRun {
  std::string name;
  int64_t first = 0, count = 0;
  std::string from;
};

// Adds block `block` of `name` to `runs`, extending the last run when the
// block follows it.
void add_block(std::vector<BlockRun> &runs, const std::string &name, int64_t block,
               const std::string &from = {}) {
  if (!runs.empty() && runs.back().name == name && runs.back().from == from &&
      runs.back().first + runs.back().count == block) {
    ++runs.back().count;
    return;
  }
  runs.push_back({name, block, 1, from});
}

// "block 5" or "blocks 5-7".
std::string blocks_text(const BlockRun &run) {
  if (run.count == 1) return "block " + std::to_string(run.first);
  return "blocks " + std::to_string(run.first) + "-" + std::to_string(run.first + run.count - 1);
}

// What is known of each block of a part while it is rescued.
enum class Block : uint8_t {
  Copied,
  Untried,    // skipped after a failed run
  Untrimmed,  // in a run that failed as a whole
  Unscraped,  // between the failed edges of such a run
  Bad,        // failed on its own
};

std::string file_name(int title, read_domain_t domain, int part) {
  char name[16];
  if (title == 0) {
    std::snprintf(name, sizeof name, "VIDEO_TS.%s",
                  domain == READ_DOMAIN_IFO ? "IFO" : domain == READ_DOMAIN_BUP ? "BUP" : "VOB");
  } else {
    const int index = domain == READ_DOMAIN_TITLE_VOB ? part : 0;
    std::snprintf(name, sizeof name, "VTS_%02d_%d.%s", title, index,
                  domain == READ_DOMAIN_IFO ? "IFO" : domain == READ_DOMAIN_BUP ? "BUP" : "VOB");
  }
  return name;
}

// The files of one title set (0: the video manager) that the disc has.
void plan_title_set(disc_reader_t *reader, int title, std::vector<DiscFile> &plan) {
  for (read_domain_t domain :
       {READ_DOMAIN_IFO, READ_DOMAIN_BUP, READ_DOMAIN_MENU_VOB, READ_DOMAIN_TITLE_VOB}) {
    if (title == 0 && domain == READ_DOMAIN_TITLE_VOB) continue;
    file_stat_t stat;
    if (DVDFileStat(reader, title, domain, &stat) != 0) continue;
    DiscFile file{title, domain, {}};
    int64_t first = 0;
    for (int p = 0; p < stat.part_count; ++p) {
      file.parts.push_back({file_name(title, domain, p + 1), stat.part_sizes[p], first});
      first += (stat.part_sizes[p] + DVD_BLOCK_LEN - 1) / DVD_BLOCK_LEN;
    }
    plan.push_back(std::move(file));
  }
}

std::vector<DiscFile> plan_backup(disc_reader_t *reader, const BackupOptions &options) {
  std::vector<DiscFile> plan;
  plan_title_set(reader, 0, plan);
  // Without its video manager there is no disc to copy: say why.
  if (plan.empty()) open_video_manager(reader, options.disc);
  if (plan.empty()) throw Failure(options.disc + ": the disc has no VIDEO_TS files");
  if (!options.title) {
    for (int title = 1; title <= 99; ++title)
      if (has_title_set(reader, title)) plan_title_set(reader, title, plan);
    return plan;
  }
  IfoPtr vmg = open_video_manager(reader, options.disc);
  if (!vmg->tt_srpt || !vmg->tt_srpt->title)
    throw Failure(options.disc +
                  ": the disc's title table cannot be read, so titles cannot be found");
  const int count = vmg->tt_srpt->nr_of_srpts;
  const int title = *options.title;
  if (title < 1 || title > count)
    throw no_such_title(options.disc, title, static_cast<std::size_t>(count));
  const int set = vmg->tt_srpt->title[title - 1].title_set_nr;
  // Title set 0 is the video manager, which holds menus but no titles.
  if (set < 1 || set > 99)
    throw Failure(options.disc + ": title " + std::to_string(title) + " names title set " +
                  std::to_string(set) + ", which cannot hold titles");
  if (!has_title_set(reader, set))
    throw Failure(options.disc + ": title " + std::to_string(title) + " is in title set " +
                  std::to_string(set) + ", which the disc does not have");
  plan_title_set(reader, set, plan);
  return plan;
}

// The files the disc holds by name, in the title sets the plan covers, that
// the plan does not copy: a title part after a missing one, a part 2 without
// its part 1, a file the library refuses to read.  The plan comes from what
// opens; this comes from the directory, so that nothing on the disc is left
// out without a word.
std::vector<std::string> left_out(disc_reader_t *reader, const std::vector<DiscFile> &plan,
                                  bool whole_disc) {
  std::vector<int> sets;
  std::vector<std::string> planned;
  for (const DiscFile &file : plan) {
    if (sets.empty() || sets.back() != file.title) sets.push_back(file.title);
    for (const Part &part : file.parts) planned.push_back(part.name);
  }
  // A whole disc: every title set may have files, whether they open or not.
  if (whole_disc) {
    sets.clear();
    for (int set = 0; set <= 99; ++set) sets.push_back(set);
  }
  std::vector<std::string> missing;
  auto check = [&](int set, read_domain_t domain, int part) {
    const std::string name = file_name(set, domain, part);
    if (std::find(planned.begin(), planned.end(), name) != planned.end()) return;
    if (kestrel_file_present(reader, set, domain, part) != 0) missing.push_back(name);
  };
  for (int set : sets) {
    for (read_domain_t domain : {READ_DOMAIN_IFO, READ_DOMAIN_BUP, READ_DOMAIN_MENU_VOB})
      check(set, domain, 0);
    if (set > 0)
      for (int part = 1; part <= 9; ++part) check(set, READ_DOMAIN_TITLE_VOB, part);
  }
  return missing;
}

// Whether the directory at `path` is the one identified by `st`.
bool same_directory(const std::filesystem::path &path, const struct stat &st) {
  struct stat other {};
  return ::stat(path.c_str(), &other) == 0 && S_ISDIR(other.st_mode) && other.st_dev == st.st_dev &&
         other.st_ino == st.st_ino;
}

// The output's VIDEO_TS must be no directory the disc is read from (the disc
// directory itself, its VIDEO_TS or its video_ts, however reached), and, if
// it is a symbolic link, one that stays inside the output directory: the
// copy is written where the user asked, and never over its own source.
void check_output_directory(const std::string &disc, const std::string &output,
                            const std::filesystem::path &directory) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (::stat(directory.c_str(), &st) == 0 && is_directory(disc))
    for (const fs::path &source :
         {fs::path(disc), fs::path(disc) / "VIDEO_TS", fs::path(disc) / "video_ts"})
      if (same_directory(source, st))
        throw Failure(directory.string() + " is the disc's own VIDEO_TS directory");
  struct stat link {};
  if (::lstat(directory.c_str(), &link) != 0) return;  // made afresh
  if (S_ISLNK(link.st_mode)) {
    std::error_code target_error, base_error;
    const fs::path target = fs::canonical(directory, target_error);
    const fs::path base = fs::canonical(output, base_error);
    const auto [end, _] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (target_error || base_error || end != base.end() || target == base)
      throw Failure(directory.string() + " is a symbolic link out of " + output +
                    "; the copy is not written through it");
  }
}

// ---- The map -------------------------------------------------------------------

// What a map says of one output file: its size, and where it stands:
// "untried" (nothing of it yet), "partial" (NAME.kestrel-part holds what
// was copied) or "done" (under its final name, bad blocks zeros), with the
// state of each block for the last two.
struct MapEntry {
  std::string name;
  int64_t size = 0;
  std::string status = "untried";
  std::vector<Block> blocks;
};

const char *block_word(Block b) {
  switch (b) {
    case Block::Copied:
      return "copied";
    case Block::Bad:
      return "bad";
    default:
      return "untried";
  }
}

// The map as text: a header line, then for each output file a line
// "file NAME SIZE STATUS", followed for partial and done files by their
// runs, "copied|bad|untried FIRST-LAST" (blocks of the file, from 0).
std::string map_text(const std::vector<MapEntry> &entries) {
  std::string text = "kestrel backup map 1\n";
  for (const MapEntry &e : entries) {
    text += "file " + e.name + " " + std::to_string(e.size) + " " + e.status + "\n";
    if (e.status == "untried") continue;
    const auto blocks = static_cast<int64_t>(e.blocks.size());
    for (int64_t b = 0; b < blocks;) {
      const char *word = block_word(e.blocks[static_cast<size_t>(b)]);
      int64_t end = b;
      while (end + 1 < blocks && std::strcmp(block_word(e.blocks[static_cast<size_t>(end + 1)]), word) == 0)
        ++end;
      text += std::string(word) + " " + std::to_string(b) + "-" + std::to_string(end) + "\n";
      b = end + 1;
    }
  }
  return text;
}

// Reads a map into `planned`, the entries of this run's files in plan order:
// the map must list the same files with the same sizes in the same order
// (a map of another disc or another --title does not), and each file's runs
// must lie inside it.  Throws, naming the line, on anything else.
void read_map(const std::string &path, std::vector<MapEntry> &planned) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(std::fopen(path.c_str(), "r"),
                                                            std::fclose);
  if (!in) throw Failure("cannot read the map " + path + ": " + std::strerror(errno));
  const Failure other(path +
                      " is the map of another disc or another choice of titles: "
                      "its files differ; nothing was copied");
  char line[512];
  int number = 0;
  std::size_t files = 0;
  const auto bad = [&] {
    return Failure(path + " line " + std::to_string(number) +
                   " is not what a backup map holds; the map is refused and nothing is copied");
  };
  while (std::fgets(line, sizeof line, in.get()) != nullptr) {
    ++number;
    if (number == 1) {
      if (std::strcmp(line, "kestrel backup map 1\n") != 0) throw bad();
      continue;
    }
    char word[16], name[64], status[16];
    long long a = 0, b = 0;
    char end = 0;
    if (std::sscanf(line, "file %63s %lld %15s%c", name, &a, status, &end) == 4 && end == '\n') {
      const std::string st = status;
      if (st != "untried" && st != "partial" && st != "done") throw bad();
      if (files == planned.size() || planned[files].name != name || planned[files].size != a)
        throw other;
      MapEntry &e = planned[files++];
      e.status = st;
      // Sized by this run's file, not by the map's number.
      if (st != "untried")
        e.blocks.assign(static_cast<size_t>(e.size / DVD_BLOCK_LEN), Block::Untried);
      continue;
    }
    if (std::sscanf(line, "%15s %lld-%lld%c", word, &a, &b, &end) != 4 || end != '\n' ||
        files == 0 || planned[files - 1].status == "untried" || a < 0 || b < a ||
        b >= static_cast<long long>(planned[files - 1].blocks.size()))
      throw bad();
    const std::string w = word;
    if (w != "copied" && w != "bad" && w != "untried") throw bad();
    const Block value = w == "copied" ? Block::Copied : w == "bad" ? Block::Bad : Block::Untried;
    std::fill(planned[files - 1].blocks.begin() + a, planned[files - 1].blocks.begin() + b + 1,
              value);
  }
  if (std::ferror(in.get()) != 0 || number == 0) throw Failure("cannot read the map " + path);
  if (files != planned.size()) throw other;
}

// Writes a map whole or not at all: a temporary file, then a rename.
void write_map(const std::string &path, const std::vector<MapEntry> &entries) {
  const std::string temporary = path + ".tmp";
  std::FILE *out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) throw Failure("cannot write the map " + path + ": " + std::strerror(errno));
  const std::string text = map_text(entries);
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0)
    throw Failure("cannot write the map " + path + ": " + std::strerror(errno));
}

// Whether a kernel copy's error says the call is not possible here (between
// these file systems, or on this system), rather than that a read failed.
bool refused(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// A pipe through which the kernel moves a stretch of one file to the end of
// another, the bytes staying in the kernel.  1 MiB holds enough to make
// each move worth its two calls and still fits the processor's cache.
class SplicePipe {
 public:
  SplicePipe() = default;
  SplicePipe(const SplicePipe &) = delete;
  SplicePipe &operator=(const SplicePipe &) = delete;
  ~SplicePipe() { close(); }

  // Whether the pipe can be used.  It is made on first use, once: a system
  // that refuses it is not asked again.
  bool open() {
    if (!tried_) {
      tried_ = true;
      if (::pipe2(ends_, O_CLOEXEC) != 0) {
        ends_[0] = ends_[1] = -1;
        return false;
      }
      ::fcntl(ends_[1], F_SETPIPE_SZ, 1 << 20);  // a smaller pipe still works
      const int capacity = ::fcntl(ends_[1], F_GETPIPE_SZ);
      capacity_ = capacity > 0 ? static_cast<size_t>(capacity) : 4096;
    }
    return ends_[0] >= 0;
  }

  void close() {
    for (int &end : ends_)
      if (end >= 0) ::close(end), end = -1;
  }

  // Moves up to `size` bytes of `source` at `at` into the empty pipe: the
  // bytes moved, 0 at the source's end, -1 with errno when the read fails.
  ssize_t fill(int source, off_t at, size_t size) {
    loff_t from = at;
    return ::splice(source, &from, ends_[1], nullptr, std::min(size, capacity_), SPLICE_F_MOVE);
  }

  // Writes the `size` bytes in the pipe to `out` at its position; false,
  // with errno, when the write fails.
  bool drain(int out, size_t size) {
    while (size > 0) {
      const ssize_t n = ::splice(ends_[0], nullptr, out, nullptr, size, SPLICE_F_MOVE);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int ends_[2] = {-1, -1};
  bool tried_ = false;
  size_t capacity_ = 0;
};

class Copier {
 public:
  // `map`: what the map of an earlier run says of each output file, in plan
  // order (empty entries when there is none).
  Copier(disc_reader_t *reader, const BackupOptions &options, int64_t total,
         std::vector<MapEntry> map)
      : reader_(reader),
        options_(options),
        map_(std::move(map)),
        progress_(stderr, total, !options.quiet && ::isatty(STDERR_FILENO)) {
    // An image in a regular file can be copied from by the kernel.
    if (!is_directory(options.disc)) {
      image_fd_ = ::open(options.disc.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (image_fd_ >= 0 && (::fstat(image_fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(image_fd_);
        image_fd_ = -1;
      }
    }
  }
  ~Copier() {
    if (image_fd_ >= 0) ::close(image_fd_);
  }
  Copier(const Copier &) = delete;
  Copier &operator=(const Copier &) = delete;

  void copy(const DiscFile &file, const std::filesystem::path &directory) {
    FilePtr handle(DVDOpenFile(reader_, file.title, file.domain));
    for (const Part &part : file.parts) {
      progress_.set_file(part.name);
      MapEntry &entry = entry_of(part);
      if (mapped() && entry.status == "done" && finish_done(handle.get(), file, part, directory))
        continue;
      struct stat st {};
      const bool resume = mapped() && entry.status == "partial" &&
                          ::stat((directory / (part.name + TempFile::kPartSuffix)).c_str(), &st) == 0 &&
                          S_ISREG(st.st_mode) && st.st_size <= part.size;
      std::unique_ptr<TempFile> held = mapped()
                                           ? std::make_unique<TempFile>(
                                                 directory, part.name,
                                                 resume ? TempFile::Part::kResume
                                                        : TempFile::Part::kFresh)
                                           : std::make_unique<TempFile>(directory, part.name);
      TempFile &out = *held;
      if (!resume) entry.blocks.assign(static_cast<size_t>(part.size / DVD_BLOCK_LEN), Block::Untried);
      if (resume) {
        // The partial file holds what was written before the interruption;
        // a block the map calls copied beyond its end is read again.
        for (size_t b = static_cast<size_t>(st.st_size / DVD_BLOCK_LEN); b < entry.blocks.size(); ++b)
          if (entry.blocks[b] == Block::Copied) entry.blocks[b] = Block::Untried;
        if (::ftruncate(out.fd(), part.size) != 0)
          throw Failure("cannot write " + part.name + ": " + std::strerror(errno));
      }
      entry.status = "partial";
      save_map();
      if (handle && resume) {
        progress_.add(part.size);
        rescue(handle.get(), file, part, out.fd(), entry.blocks);
        // The bytes after the last whole block, which the map does not list.
        if (const int64_t tail = part.size % DVD_BLOCK_LEN) {
          unsigned char bytes[DVD_BLOCK_LEN];
          const int64_t last = part.size / DVD_BLOCK_LEN;
          read_tail(handle.get(), part, last, static_cast<int32_t>(tail), bytes);
          put(out.fd(), part, last, 1, bytes, static_cast<size_t>(tail));
        }
      } else if (handle) {
        copy_part(handle.get(), file, part, out.fd(), entry.blocks);
      } else {
        // The file is listed but does not open: it is all damage, and named
        // even when it has no blocks to count (a FIFO in a directory disc).
        zero_part(part, out.fd());
        not_copied_.push_back(part.name);
      }
      check_signal(out);
      if (const int error = writer_.drain())
        throw Failure("cannot write " + (directory / part.name).string() + ": " + std::strerror(error));
      out.commit();
      entry.status = "done";
      save_map();
      ++files_;
      bytes_ += part.size;
    }
  }

  // A file an earlier run finished: bad blocks of it tried again with
  // --retries, in place, and reported.  False when it is not there as the
  // map says, and is copied afresh.
  bool finish_done(disc_file_t *handle, const DiscFile &file, const Part &part,
                   const std::filesystem::path &directory) {
    MapEntry &entry = entry_of(part);
    const std::filesystem::path path = directory / part.name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size != part.size) return false;
    progress_.add(part.size);
    const bool bad = std::find(entry.blocks.begin(), entry.blocks.end(), Block::Bad) !=
                     entry.blocks.end();
    if (bad && options_.retries > 0 && handle != nullptr) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) throw Failure("cannot write " + path.string() + ": " + std::strerror(errno));
      try {
        retry_and_borrow(handle, file, part, fd, entry.blocks);
      } catch (...) {
        ::close(fd);
        throw;
      }
      ::close(fd);
    }
    for (int64_t b = 0; b < static_cast<int64_t>(entry.blocks.size()); ++b)
      if (entry.blocks[static_cast<size_t>(b)] != Block::Copied) record(part.name, b);
    save_map();
    ++files_;
    bytes_ += part.size;
    return true;
  }

  // The map's entry for a part (made when there is no map).
  MapEntry &entry_of(const Part &part) {
    for (MapEntry &e : map_)
      if (e.name == part.name) return e;
    map_.push_back({part.name, part.size, "untried", {}});
    return map_.back();
  }
  bool mapped() const { return !options_.map.empty(); }

  // Writes the map now.  `due`: only when a few seconds have passed since
  // it was last written, as the copy goes on.
  void save_map(bool due = false) {
    if (!mapped()) return;
    const auto now = std::chrono::steady_clock::now();
    if (due && now - map_written_ < std::chrono::seconds(2)) return;
    write_map(options_.map, map_);
    map_written_ = now;
  }

  void finish() { progress_.finish(); }
  const std::vector<BlockRun> &damage() const { return damage_; }
  const std::vector<BlockRun> &borrowed() const { return borrowed_; }
  const std::vector<std::string> &not_copied() const { return not_copied_; }
  int files() const { return files_; }
  int64_t bytes() const { return bytes_; }

 private:
  static constexpr int64_t kRun = Writer::kBufferSize / DVD_BLOCK_LEN;
  // The longest step over blocks after failed runs: 64 MiB.
  static constexpr int64_t kMaxSkip = int64_t{64} << 20 >> 11;

  // Copies a part as a rescue tool copies a failing disc.  The first pass
  // streams through the writer, zeros standing in for what did not read;
  // the later passes write what they recover in place.
  void copy_part(disc_file_t *handle, const DiscFile &file, const Part &part, int fd,
                 std::vector<Block> &state) {
    const int64_t blocks = part.size / DVD_BLOCK_LEN;
    // 0. Where the part is a stretch of a regular file, the kernel copies it
    // (no bytes through this process); the first error hands the rest to
    // the reads below.
    const int64_t copied = kernel_copy(part, fd);
    mark(state, 0, copied / DVD_BLOCK_LEN, Block::Copied);
    if (copied == part.size || SignalGuard::caught()) return;
    // 1. Forward in runs.  After a run fails, the next ones are skipped by a
    // step that doubles with each failure in a row: on a long scratch, each
    // failing read costs seconds, and the blocks beyond are tried later.
    // A kernel copy that failed has already paid for the first run's
    // failing read: that run is taken as failed without reading it again.
    bool known_bad = copied < part.size && kernel_failed_;
    int64_t skip = 0;
    for (int64_t at = copied / DVD_BLOCK_LEN; at < blocks && !SignalGuard::caught();) {
      const int64_t count = std::min(kRun, blocks - at);
      unsigned char *buffer = writer_.buffer();
      const bool read = !known_bad && read_blocks(handle, part, at, count, buffer);
      known_bad = false;
      if (!read) std::memset(buffer, 0, static_cast<size_t>(count * DVD_BLOCK_LEN));
      mark(state, at, count, read ? Block::Copied : Block::Untrimmed);
      writer_.submit(fd, static_cast<size_t>(count * DVD_BLOCK_LEN));
      progress_.add(count * DVD_BLOCK_LEN);
      save_map(true);
      at += count;
      if (read) {
        skip = 0;
        continue;
      }
      skip = skip == 0 ? kRun : std::min<int64_t>(skip * 2, kMaxSkip);
      for (const int64_t end = std::min(blocks, at + skip); at < end;) {
        const int64_t n = std::min(kRun, end - at);
        std::memset(writer_.buffer(), 0, static_cast<size_t>(n * DVD_BLOCK_LEN));
        writer_.submit(fd, static_cast<size_t>(n * DVD_BLOCK_LEN));
        progress_.add(n * DVD_BLOCK_LEN);
        at += n;
      }
    }
    if (SignalGuard::caught()) {
      // What the first pass left is tried by the next run: its blocks
      // queued are written first.
      writer_.drain();
      for (Block &b : state)
        if (b == Block::Untrimmed) b = Block::Untried;
      return;
    }
    if (const int64_t tail = part.size % DVD_BLOCK_LEN) {
      unsigned char *buffer = writer_.buffer();
      read_tail(handle, part, blocks, static_cast<int32_t>(tail), buffer);
      writer_.submit(fd, static_cast<size_t>(tail));
      progress_.add(tail);
    }
    // Every block read in the first pass: nothing is left to rescue.
    if (std::find(state.begin(), state.end(), Block::Untried) == state.end() &&
        std::find(state.begin(), state.end(), Block::Untrimmed) == state.end())
      return;
    if (const int error = writer_.drain())
      throw Failure("cannot write " + part.name + ": " + std::strerror(error));
    rescue(handle, file, part, fd, state);
  }

  // The passes after the first, over what the state says is left: also what
  // a run resumed from a map does.
  void rescue(disc_file_t *handle, const DiscFile &file, const Part &part, int fd,
              std::vector<Block> &state) {
    const auto blocks = static_cast<int64_t>(state.size());
    std::vector<unsigned char> scratch(static_cast<size_t>(kRun * DVD_BLOCK_LEN));
    // 2. The skipped stretches, in runs; a run that fails is left whole.
    for_each_stretch(state, Block::Untried, [&](int64_t first, int64_t last) {
      for (int64_t at = first; at <= last; at += kRun) {
        const int64_t count = std::min(kRun, last + 1 - at);
        const bool read = read_blocks(handle, part, at, count, scratch.data());
        if (read) put(fd, part, at, count, scratch.data());
        mark(state, at, count, read ? Block::Copied : Block::Untrimmed);
      }
    });
    // 3. Each failed run narrowed from its edges, block by block, until a
    // block fails on each side; what lies between is left for one try each.
    for_each_stretch(state, Block::Untrimmed, [&](int64_t first, int64_t last) {
      int64_t low = first, high = last;
      for (; low <= high; ++low)
        if (!rescue_block(handle, part, fd, state, low)) {
          ++low;
          break;
        }
      for (; high >= low; --high)
        if (!rescue_block(handle, part, fd, state, high)) {
          --high;
          break;
        }
      if (low <= high) mark(state, low, high - low + 1, Block::Unscraped);
    });
    // 4. Every block not yet tried on its own, once.
    for_each_stretch(state, Block::Unscraped, [&](int64_t first, int64_t last) {
      for (int64_t b = first; b <= last; ++b) rescue_block(handle, part, fd, state, b);
    });
    retry_and_borrow(handle, file, part, fd, state);
    for (int64_t b = 0; b < blocks; ++b)
      if (state[static_cast<size_t>(b)] != Block::Copied) record(part.name, b);
  }

  void retry_and_borrow(disc_file_t *handle, const DiscFile &file, const Part &part, int fd,
                        std::vector<Block> &state) {
    // 5. --retries more passes over what still fails.
    for (int pass = 0; pass < options_.retries; ++pass)
      for_each_stretch(state, Block::Bad, [&](int64_t first, int64_t last) {
        for (int64_t b = first; b <= last; ++b) rescue_block(handle, part, fd, state, b);
      });
    // 6. An information file's block from the same block of its twin.
    if (file.domain == READ_DOMAIN_IFO || file.domain == READ_DOMAIN_BUP)
      borrow_from_twin(file, part, fd, state);
  }

  // Where the part's bytes lie in a regular file: the directory disc's own
  // file, or the image at the file's extent.  -1 when they cannot be found
  // there as they are on the disc.
  int source_of(const Part &part, off_t &offset) const {
    offset = 0;
    if (image_fd_ >= 0) {
      uint32_t size = 0;
      const uint32_t start = UDFFindFile(reader_, ("/VIDEO_TS/" + part.name).c_str(), &size);
      if (start == 0 || size != part.size) return -1;
      offset = static_cast<off_t>(start) * DVD_BLOCK_LEN;
      return image_fd_;
    }
    if (!is_directory(options_.disc)) return -1;
    // The file the library reads: the first entry whose name matches,
    // whatever its case, in the disc's directory, then VIDEO_TS, then
    // video_ts.  Any other file of that name is not the disc's.
    namespace fs = std::filesystem;
    const fs::path disc(options_.disc);
    for (const fs::path &directory : {disc, disc / "VIDEO_TS", disc / "video_ts"}) {
      std::error_code error;
      for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
           entry.increment(error)) {
        if (::strcasecmp(entry->path().filename().c_str(), part.name.c_str()) != 0) continue;
        // O_NONBLOCK: a FIFO under the name is refused below, not waited on.
        const int fd = ::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == part.size)
          return fd;
        if (fd >= 0) ::close(fd);
        return -1;
      }
    }
    return -1;
  }

  // Copies the part from its regular file, in pieces (progress and
  // interruption are seen between them), without its bytes passing through
  // this process.  Where the source stands at a page boundary as the output
  // does, copy_file_range copies (and a file system that shares extents
  // shares them).  A file at an odd 2048-byte block of an image cannot be
  // shared, and copy_file_range moves it through a small pipe of its own at
  // near half speed; moving it through our own pipe of 1 MiB instead costs
  // no more than the aligned copy.  copy_file_range is refused between two
  // kinds of file system (an output on tmpfs or a USB stick's FAT, say):
  // the pipe copies then.  Where no pipe can be had, or the file system
  // refuses to splice, reads and writes through one buffer do it.  A refusal
  // is no failed read: only a failure hands the rest to the rescue.
  // Returns the bytes copied, a whole number of blocks unless the part is
  // complete; the output stands right after them.
  int64_t kernel_copy(const Part &part, int fd) {
    kernel_failed_ = false;
    off_t offset = 0;
    const int source = source_of(part, offset);
    if (source < 0) return 0;
    const bool aligned = offset % ::sysconf(_SC_PAGESIZE) == 0;
    constexpr int64_t kPiece = int64_t{8} << 20;
    int64_t done = 0;
    while (done < part.size && !SignalGuard::caught()) {
      ssize_t n = -1;
      const auto left = static_cast<size_t>(std::min(kPiece, part.size - done));
      if (aligned && !copy_range_refused_) {
        loff_t from = offset + done;
        n = ::copy_file_range(source, &from, fd, nullptr, left, 0);
        // The same two file systems refuse every file alike: asked once.
        if (n < 0 && done == 0 && refused(errno)) {
          copy_range_refused_ = true;
          continue;
        }
      } else if (pipe_.open()) {
        n = pipe_.fill(source, offset + done, left);
        if (n < 0 && done == 0 && refused(errno)) {
          pipe_.close();
          continue;
        }
        if (n > 0 && !pipe_.drain(fd, static_cast<size_t>(n)))
          throw Failure("cannot write " + part.name + ": " + std::strerror(errno));
      } else {
        if (!plain_buffer_)
          plain_buffer_.reset(
              static_cast<unsigned char *>(std::aligned_alloc(1 << 12, kPlainPiece)));
        if (!plain_buffer_) break;  // the reads below copy it then
        n = ::pread(source, plain_buffer_.get(), std::min(kPlainPiece, left), offset + done);
        if (n > 0 && ::write(fd, plain_buffer_.get(), static_cast<size_t>(n)) != n)
          throw Failure("cannot write " + part.name + ": " + std::strerror(errno));
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) kernel_failed_ = true;
      if (n <= 0) break;
      done += n;
      progress_.add(n);
    }
    if (source != image_fd_) ::close(source);
    if (done == part.size) return done;
    // The reads go on from the last whole block copied.
    const int64_t whole = done / DVD_BLOCK_LEN * DVD_BLOCK_LEN;
    if (whole != done) {
      progress_.add(whole - done);
      if (::ftruncate(fd, whole) != 0 || ::lseek(fd, whole, SEEK_SET) != whole)
        throw Failure("cannot write " + part.name + ": " + std::strerror(errno));
    }
    return whole;
  }

  static void mark(std::vector<Block> &state, int64_t first, int64_t count, Block value) {
    std::fill_n(state.begin() + first, count, value);
  }

  // Calls `each(first, last)` for every maximal stretch of blocks in `value`.
  template <typename Each>
  static void for_each_stretch(const std::vector<Block> &state, Block value, Each each) {
    const auto blocks = static_cast<int64_t>(state.size());
    for (int64_t b = 0; b < blocks;) {
      if (state[static_cast<size_t>(b)] != value) {
        ++b;
        continue;
      }
      int64_t end = b;
      while (end + 1 < blocks && state[static_cast<size_t>(end + 1)] == value) ++end;
      each(b, end);
      b = end + 1;
    }
  }

  // Reads blocks of a part; false when the read fails or comes short.
  static bool read_blocks(disc_file_t *handle, const Part &part, int64_t at, int64_t count,
                          unsigned char *buffer) {
    const int64_t offset = part.first + at;
    return offset + count <= INT32_MAX &&
           KestrelBlocks(handle, static_cast<int32_t>(offset), static_cast<size_t>(count),
                         buffer) == count;
  }

  void put(int fd, const Part &part, int64_t at, int64_t count, const unsigned char *data,
           size_t bytes = 0) {
    const auto size = bytes != 0 ? bytes : static_cast<size_t>(count * DVD_BLOCK_LEN);
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::pwrite(fd, data + done, size - done,
                                 static_cast<off_t>(at * DVD_BLOCK_LEN) + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Failure("cannot write " + part.name + ": " + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
  }

  // One block on its own: copied, or marked bad.
  bool rescue_block(disc_file_t *handle, const Part &part, int fd, std::vector<Block> &state,
                    int64_t b) {
    unsigned char block[DVD_BLOCK_LEN];
    const bool read = read_blocks(handle, part, b, 1, block);
    if (read) put(fd, part, b, 1, block);
    state[static_cast<size_t>(b)] = read ? Block::Copied : Block::Bad;
    save_map(true);
    return read;
  }

  // The blocks of an information file that did not read, from its backup
  // (or of the backup, from the information file), where that reads.
  void borrow_from_twin(const DiscFile &file, const Part &part, int fd, std::vector<Block> &state) {
    const read_domain_t twin_domain =
        file.domain == READ_DOMAIN_IFO ? READ_DOMAIN_BUP : READ_DOMAIN_IFO;
    if (std::find(state.begin(), state.end(), Block::Bad) == state.end()) return;
    FilePtr twin(DVDOpenFile(reader_, file.title, twin_domain));
    if (!twin) return;
    const Part whole{file_name(file.title, twin_domain, 0), int64_t{DVDFileSize(twin.get())} *
                                                               DVD_BLOCK_LEN, 0};
    for (int64_t b = 0; b < static_cast<int64_t>(state.size()); ++b) {
      if (state[static_cast<size_t>(b)] != Block::Bad || b * DVD_BLOCK_LEN >= whole.size) continue;
      unsigned char block[DVD_BLOCK_LEN];
      if (!read_blocks(twin.get(), whole, b, 1, block)) continue;
      put(fd, part, b, 1, block);
      state[static_cast<size_t>(b)] = Block::Copied;
      add_block(borrowed_, part.name, b, whole.name);
    }
  }

  // The bytes after a part's last whole block, which only a byte read reaches.
  void read_tail(disc_file_t *handle, const Part &part, int64_t block, int32_t size,
                 unsigned char *buffer) {
    const int64_t offset = (part.first + block) * DVD_BLOCK_LEN;
    bool read = false;
    for (int attempt = 0; attempt <= options_.retries && !read && offset <= INT32_MAX; ++attempt)
      read = DVDFileSeek(handle, static_cast<int32_t>(offset)) == offset &&
             KestrelBytes(handle, buffer, size) == size;
    if (!read) {
      std::memset(buffer, 0, static_cast<size_t>(size));
      record(part.name, block);
    }
  }

  void zero_part(const Part &part, int fd) {
    for (int64_t at = 0; at < part.size; at += Writer::kBufferSize) {
      const int64_t size = std::min<int64_t>(Writer::kBufferSize, part.size - at);
      std::memset(writer_.buffer(), 0, static_cast<size_t>(size));
      writer_.submit(fd, static_cast<size_t>(size));
      progress_.add(size);
    }
    const int64_t blocks = (part.size + DVD_BLOCK_LEN - 1) / DVD_BLOCK_LEN;
    for (int64_t b = 0; b < blocks; ++b) record(part.name, b);
  }

  void record(const std::string &name, int64_t block) { add_block(damage_, name, block); }

  // After a signal: the file in progress goes, then the signal does what it
  // would have done, so that a shell sees the copy was interrupted.
  void check_signal(TempFile &out) {
    if (SignalGuard::caught() == 0) return;
    writer_.drain();
    out.discard();
    progress_.finish(false);
    if (mapped()) {
      save_map();
      std::fprintf(stderr,
                   "kestrel: interrupted; %d file%s completed, the map %s holds what was copied: "
                   "run again with --map to go on\n",
                   files_, files_ == 1 ? "" : "s", options_.map.c_str());
    } else {
      std::fprintf(stderr,
                   "kestrel: interrupted; %d file%s completed, the file in progress removed\n",
                   files_, files_ == 1 ? "" : "s");
    }
    SignalGuard::die_of_it();
  }

  disc_reader_t *reader_;
  const BackupOptions &options_;
  std::vector<MapEntry> map_;
  std::chrono::steady_clock::time_point map_written_{};
  int image_fd_ = -1;
  bool kernel_failed_ = false;  // the last kernel copy ended on a failed read
  bool copy_range_refused_ = false;
  struct FreeBytes {
    void operator()(unsigned char *bytes) const { std::free(bytes); }
  };
  static constexpr size_t kPlainPiece = size_t{1} << 20;
  std::unique_ptr<unsigned char, FreeBytes> plain_buffer_;
  SplicePipe pipe_;
  Progress progress_;
  Writer writer_;
  std::vector<BlockRun> damage_;
  std::vector<BlockRun> borrowed_;
  std::vector<std::string> not_copied_;
  int files_ = 0;
  int64_t bytes_ = 0;
};

// The disc identifier of a disc, or "" when it has none.
std::string disc_id(disc_reader_t *reader) {
  unsigned char id[16];
  return DVDDiscID(reader, id) == 0 ? hex(id, sizeof id) : "";
}

}  // namespace

int cmd_backup(const BackupOptions &options) {
  ReaderPtr reader = open_disc(options.disc);
  const std::vector<DiscFile> plan = plan_backup(reader.get(), options);

  namespace fs = std::filesystem;
  const fs::path directory = fs::path(options.output) / "VIDEO_TS";
  check_output_directory(options.disc, options.output, directory);
  std::vector<std::string> missing = left_out(reader.get(), plan, !options.title);
  // With a map: an entry for each output file, filled from the map of an
  // earlier run where there is one (which must be of this disc and this
  // choice of files).
  std::vector<MapEntry> map;
  if (!options.map.empty()) {
    for (const DiscFile &file : plan)
      for (const Part &part : file.parts) map.push_back({part.name, part.size, "untried", {}});
    struct stat map_stat {};
    if (::stat(options.map.c_str(), &map_stat) == 0) read_map(options.map, map);
  }
  const auto resumed_done = [&](const std::string &name) {
    return std::any_of(map.begin(), map.end(), [&](const MapEntry &e) {
      return e.name == name && e.status == "done";
    });
  };
  // Refuse before anything is written, so that a refused backup changes
  // nothing.
  int64_t total = 0;
  for (const DiscFile &file : plan) {
    for (const Part &part : file.parts) {
      total += part.size;
      const fs::path target = directory / part.name;
      struct stat st {};
      if (::lstat(target.c_str(), &st) != 0 || resumed_done(part.name)) continue;
      if (S_ISDIR(st.st_mode)) throw Failure(target.string() + " is a directory");
      if (!options.force) throw Failure(target.string() + " exists; --force replaces it");
    }
  }
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw Failure("cannot create " + directory.string() + ": " + error.message());

  SignalGuard signals;
  Copier copier(reader.get(), options, total, std::move(map));
  for (const DiscFile &file : plan) copier.copy(file, directory);
  copier.finish();

  for (const BlockRun &b : copier.borrowed())
    std::fprintf(stderr, "kestrel: %s: %s unreadable, taken from %s\n", b.name.c_str(),
                 blocks_text(b).c_str(), b.from.c_str());
  int64_t lost = 0;
  for (const BlockRun &d : copier.damage()) {
    std::fprintf(stderr, "kestrel: %s: %s unreadable, written as zeros\n", d.name.c_str(),
                 blocks_text(d).c_str());
    lost += d.count;
  }
  if (!options.quiet)
    std::printf("copied %d file%s, %s, to %s\n", copier.files(), copier.files() == 1 ? "" : "s",
                Progress::size_text(static_cast<double>(copier.bytes())).c_str(),
                directory.c_str());
  for (const std::string &name : copier.not_copied()) missing.push_back(name);
  for (const std::string &name : missing)
    std::fprintf(stderr, "kestrel: %s is on the disc but could not be copied\n", name.c_str());
  if (lost > 0)
    std::fprintf(stderr, "kestrel: the backup is incomplete: %lld unreadable block%s written as zeros\n",
                 static_cast<long long>(lost), lost == 1 ? "" : "s");
  if (!missing.empty())
    std::fprintf(stderr, "kestrel: the backup is incomplete: %zu file%s of the disc not copied in full\n",
                 missing.size(), missing.size() == 1 ? "" : "s");
  if (lost > 0 || !missing.empty()) return kFailure;
  // A whole disc copied faithfully has the same identifier as the disc.  The
  // copy is read from its VIDEO_TS alone: stray files beside it in the
  // output directory are no part of it.
  if (!options.title) {
    const std::string expected = disc_id(reader.get());
    if (expected.empty()) {
      std::fprintf(stderr, "kestrel: the disc has no identifier, so the copy was not checked against it\n");
      return kSuccess;
    }
    ReaderPtr copy;
    try {
      copy = open_disc(directory.string());
    } catch (const Failure &) {
    }
    const std::string got = copy ? disc_id(copy.get()) : "";
    if (got != expected)
      throw Failure("the copy's disc identifier " + (got.empty() ? "cannot be computed" : got) +
                    " differs from the disc's " + expected);
    if (!options.quiet) std::printf("disc identifier %s, the same as the disc's\n", got.c_str());
  }
  return kSuccess;
}

}  // namespace kestrel::tool
