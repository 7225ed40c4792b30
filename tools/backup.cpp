// `kestrel backup` copies every information file, backup and video object of
// a disc into OUTPUT/VIDEO_TS, title video objects split into their parts as
// on the disc.  Each file is read where the library says its bytes lie, and
// a scratched disc the way a rescue tool reads it (backup_rescue.h).  A block
// of an information file that never reads is taken from its backup file, and
// the other way round; what still fails is written as zeros and reported.
// Each file is written under a temporary name and renamed once complete, so
// an interrupted copy never leaves a truncated file under a final name; with
// --map, a map of every block lets a later run go on where this one stopped.
//
// This file is the command: the only place that prints, saves the map,
// answers signals and decides the exit status.
#include "backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "backup_copy.h"
#include "backup_map.h"
#include "backup_plan.h"
#include "backup_report.h"
#include "backup_rescue.h"
#include "command_line.h"
#include "output_file.h"
#include "progress.h"
#include "read_cache.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

namespace fs = std::filesystem;

// A signal stopped the copy; the map (if any) holds where it stood.
struct Interrupted {};

std::string error_text() { return std::strerror(errno); }

// Another backup given the same map would write the same partial files and
// the same map: the map is locked while a backup uses it.  The lock is a file
// beside the map, MAP.lock, held with flock (released by the system however
// the process ends) and removed when the backup is over.
class MapLock {
 public:
  explicit MapLock(const std::string &map) : path_(map + ".lock") {
    // A backup that ends between our open and our lock removes the file we
    // opened: the lock must be on the file the name still names.
    for (int attempt = 0; attempt < 3; ++attempt) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd_ < 0) throw Failure("cannot lock the map " + map + ": " + error_text());
      if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) throw Failure("the map " + map + " is in use by another backup");
        errno = error;
        throw Failure("cannot lock the map " + map + ": " + error_text());
      }
      struct stat held {
      }, named{};
      if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return;
      ::close(fd_);
      fd_ = -1;
    }
    throw Failure("cannot lock the map " + map);
  }
  ~MapLock() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  MapLock(const MapLock &) = delete;
  MapLock &operator=(const MapLock &) = delete;

 private:
  std::string path_;
  int fd_ = -1;
};

// Reads the map of an earlier run into `maps`, or throws naming the problem;
// nothing is written either way.
void load_map(const std::string &path, std::vector<FileMap> &maps) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read the map " + path + ": " + error_text());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw Failure("cannot read the map " + path);
  const MapProblem problem = read_map(text.str(), maps);
  if (problem.kind == MapProblem::Kind::kUnreadable)
    throw Failure(path + " line " + std::to_string(problem.line) +
                  " is not what a backup map holds; the map is refused and nothing is copied");
  if (problem.kind == MapProblem::Kind::kOtherFiles)
    throw Failure(path +
                  " is the map of another disc or another choice of titles: its files differ; "
                  "nothing was copied");
}

// Writes a map whole or not at all: a temporary file, then a rename.
void write_map(const std::string &path, const std::vector<FileMap> &maps) {
  const std::string temporary = path + ".tmp";
  std::FILE *out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) throw Failure("cannot write the map " + path + ": " + error_text());
  const std::string text = map_text(maps);
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0)
    throw Failure("cannot write the map " + path + ": " + error_text());
}

// A part's bytes, opened where the library says they lie: an image's
// descriptor serves all its files; a directory disc's file is opened for
// its copy alone.  An image behind a URL has no descriptor: its part is
// read through the image's cache, where the file system says it lies.
class Source {
 public:
  Source(const ReaderPtr &owned, const DiscFile &file, const Part &part) {
    disc_reader_t *reader = owned.get();
    if (ReadCache *cache = owned.get_deleter().remote.get()) {
      uint32_t size = 0;
      const uint32_t sector = UDFFindFile(reader, ("/VIDEO_TS/" + part.name).c_str(), &size);
      if (sector != 0 && size == part.size)
        remote_ = std::make_unique<RemoteSource>(*cache, int64_t{sector} * DVD_BLOCK_LEN, size);
      return;
    }
    char path[4096];
    int64_t size = 0;
    if (kestrel_file_location(reader, file.title, file.domain, part.number, path, sizeof path,
                              &base_, &size) != 0 ||
        size != part.size)
      return;
    // O_NONBLOCK: a FIFO under a file's name is refused below, not waited on.
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 &&
        (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) ||
         (S_ISREG(st.st_mode) && st.st_size >= base_ + size)))
      return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~Source() {
    if (fd_ >= 0) ::close(fd_);
  }
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  bool readable() const { return fd_ >= 0 || remote_; }
  int fd() const { return fd_; }
  off_t base() const { return static_cast<off_t>(base_); }
  // The part behind a URL, or null.
  RemoteSource *remote() const { return remote_.get(); }

 private:
  int fd_ = -1;
  int64_t base_ = 0;
  std::unique_ptr<RemoteSource> remote_;
};

class Copier : public RescueObserver {
 public:
  Copier(const BackupOptions &options, fs::path directory, std::vector<FileMap> &maps,
         int64_t total)
      : options_(options),
        directory_(std::move(directory)),
        maps_(maps),
        progress_(stderr, total, !options.quiet && ::isatty(STDERR_FILENO)) {
    rescue_options_.retries = options.retries;
  }

  // Copies the plan's parts, maps_ holding one entry for each in order.
  // Throws Interrupted after a terminating signal, the map saved.
  void copy(const ReaderPtr &reader, const std::vector<DiscFile> &plan) {
    std::size_t k = 0;
    for (const DiscFile &file : plan) {
      for (const Part &part : file.parts) copy_part(reader, file, part, maps_[k++]);
      if (file.domain == READ_DOMAIN_BUP) borrow_between_twins(file.title);
    }
  }

  void finish() { progress_.finish(); }
  const std::vector<std::string> &not_copied() const { return not_copied_; }
  int files() const { return files_; }
  int64_t bytes() const { return bytes_; }

 private:
  bool mapped() const { return !options_.map.empty(); }

  // Writes the map now, or with `due` only when two seconds have passed
  // since it was last written.
  void save_map(bool due = false) {
    if (!mapped()) return;
    const auto now = std::chrono::steady_clock::now();
    if (due && now - map_written_ < std::chrono::seconds(2)) return;
    write_map(options_.map, maps_);
    map_written_ = now;
  }

  [[noreturn]] void interrupted() {
    progress_.finish(false);
    save_map();
    throw Interrupted{};
  }

  void copy_part(const ReaderPtr &reader, const DiscFile &file, const Part &part, FileMap &entry) {
    if (SignalGuard::caught() != 0) interrupted();
    progress_.set_file(part.name);
    const Source source(reader, file, part);
    if (!source.readable()) not_copied_.push_back(part.name);
    struct stat st {};
    if (mapped() && entry.status == FileMap::Status::kDone) {
      if (::stat((directory_ / part.name).c_str(), &st) == 0 && st.st_size == part.size) {
        finish_done(source, part, entry);
        return;
      }
      entry.status = FileMap::Status::kUntried;  // not there as the map says: afresh
    }
    const fs::path partial = directory_ / (part.name + TempFile::kPartSuffix);
    const bool resume = mapped() && entry.status == FileMap::Status::kPartial &&
                        ::stat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                        st.st_size <= part.size;
    std::unique_ptr<TempFile> out =
        mapped()
            ? std::make_unique<TempFile>(directory_, part.name,
                                         resume ? TempFile::Part::kResume : TempFile::Part::kFresh)
            : std::make_unique<TempFile>(directory_, part.name);
    if (!resume) entry.start();
    // A block the map calls copied beyond what the partial file holds (the
    // map was saved after a write the system never finished) is read again.
    for (std::size_t b = resume ? static_cast<std::size_t>(st.st_size / DVD_BLOCK_LEN)
                                : entry.blocks.size();
         b < entry.blocks.size(); ++b)
      if (!is_lost(entry.blocks[b])) entry.blocks[b] = BlockState::kUntried;
    if (::ftruncate(out->fd(), part.size) != 0)
      throw Failure("cannot write " + (directory_ / part.name).string() + ": " + error_text());
    entry.status = FileMap::Status::kPartial;
    save_map();
    begin_file(entry);
    if (source.fd() >= 0) {
      FileSource from(source.fd(), source.base(), part.size);
      FileSink to(out->fd(), part.size, part.name.c_str());
      PartCopy fast(kernel_, source.fd(), source.base(), out->fd(), part.size, part.name.c_str());
      if (rescue(entry, from, to, &fast, rescue_options_, *this) == RescueResult::kStopped)
        interrupted();
    } else if (RemoteSource *from = source.remote()) {
      FileSink to(out->fd(), part.size, part.name.c_str());
      if (rescue(entry, *from, to, nullptr, rescue_options_, *this) == RescueResult::kStopped)
        interrupted();
    }
    if (SignalGuard::caught() != 0) interrupted();
    out->commit();
    entry.status = FileMap::Status::kDone;
    save_map();
    ++files_;
    bytes_ += part.size;
  }

  // A file an earlier run finished: its bad blocks tried again with
  // --retries, in place.  Over a network they are tried again anyway: what
  // failed there was the connection, not the disc.
  void finish_done(const Source &source, const Part &part, FileMap &entry) {
    begin_file(entry);
    entry.pass = kSteppedPass;
    const bool bad = std::any_of(entry.blocks.begin(), entry.blocks.end(), is_lost);
    RescueOptions again = rescue_options_;
    if (source.remote()) again.retries = std::max(again.retries, 1);
    if (bad && again.retries > 0 && source.readable()) {
      const fs::path path = directory_ / part.name;
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) throw Failure("cannot write " + path.string() + ": " + error_text());
      std::unique_ptr<FileSource> local;
      if (source.fd() >= 0)
        local = std::make_unique<FileSource>(source.fd(), source.base(), part.size);
      BlockSource &from = local ? static_cast<BlockSource &>(*local) : *source.remote();
      FileSink to(fd, part.size, part.name.c_str());
      const RescueResult result = [&] {
        try {
          return rescue(entry, from, to, nullptr, again, *this);
        } catch (...) {
          ::close(fd);
          throw;
        }
      }();
      ::close(fd);
      if (result == RescueResult::kStopped) interrupted();
    }
    save_map();
    ++files_;
    bytes_ += part.size;
  }

  // The file the rescue works on now: its bytes already copied count.
  void begin_file(const FileMap &entry) {
    current_ = &entry;
    file_done_ = entry.bytes_in(BlockState::kCopied) + entry.bytes_in(BlockState::kBorrowed);
    pass_ = 0;
    progress_.set_stage("");
    progress_.add(file_done_);
  }

  // The blocks of an information file that never read, from the same
  // blocks of its twin (.IFO from .BUP, and the other way round), once
  // both are copied: from the twin's copy, so that no block the rescue
  // found bad is read again, and none is read twice.
  void borrow_between_twins(int title) {
    const auto find = [&](read_domain_t domain) -> FileMap * {
      const std::string name = file_name(title, domain, 0);
      for (FileMap &m : maps_)
        if (m.name == name && m.status == FileMap::Status::kDone) return &m;
      return nullptr;
    };
    FileMap *ifo = find(READ_DOMAIN_IFO), *bup = find(READ_DOMAIN_BUP);
    if (ifo == nullptr || bup == nullptr) return;
    borrow(*ifo, *bup);
    borrow(*bup, *ifo);
    save_map();
  }

  void borrow(FileMap &to, const FileMap &from) {
    const fs::path to_path = directory_ / to.name, from_path = directory_ / from.name;
    int in = -1, out = -1;
    for (std::size_t b = 0; b < to.blocks.size() && b < from.blocks.size(); ++b) {
      if (to.blocks[b] != BlockState::kBad || from.blocks[b] != BlockState::kCopied) continue;
      if (in < 0) in = ::open(from_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (out < 0) out = ::open(to_path.c_str(), O_WRONLY | O_CLOEXEC);
      unsigned char block[DVD_BLOCK_LEN];
      const auto at = static_cast<off_t>(b) * DVD_BLOCK_LEN;
      const auto size = static_cast<std::size_t>(std::min<int64_t>(DVD_BLOCK_LEN, to.size - at));
      if (in < 0 || out < 0 || ::pread(in, block, size, at) != static_cast<ssize_t>(size) ||
          ::pwrite(out, block, size, at) != static_cast<ssize_t>(size))
        break;
      to.blocks[b] = BlockState::kBorrowed;
      to.borrowed_from = from.name;
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
  }

  // ---- What the rescue tells: stop, progress, the map ----

  bool stop() override { return SignalGuard::caught() != 0; }

  void begin(int pass, int64_t blocks) override {
    pass_ = pass;
    pass_blocks_ = blocks;
    pass_tried_ = 0;
  }

  void read(int pass, int64_t tried, int64_t copied) override {
    if (pass != pass_) begin(pass, 0);
    pass_tried_ += tried;
    const int64_t bytes = std::min<int64_t>(copied * DVD_BLOCK_LEN, current_->size - file_done_);
    file_done_ += bytes;
    if (progress_.due()) progress_.set_stage(stage());
    progress_.add(bytes);
    save_map(true);
  }

  // Which pass runs, how many blocks it has tried and how many are left for
  // it, and how many blocks have failed when read on their own: a failed
  // read of many blocks is no block found unreadable, and a block stepped
  // over has not been tried.  "" (the time left shows) while the first pass
  // meets no failure.
  std::string stage() const {
    static const char *const kPasses[] = {
        "", "reading forward", "reading what was stepped over", "trimming", "scraping", "retrying"};
    const std::vector<BlockState> &blocks = current_->blocks;
    const auto in = [&](BlockState state) {
      return std::count(blocks.begin(), blocks.end(), state);
    };
    if (pass_ == kForwardPass && in(BlockState::kUntrimmed) == 0) return "";
    int64_t left = 0;
    switch (pass_) {
      case kForwardPass:
        left = std::count(blocks.begin() + std::min<int64_t>(current_->position,
                                                             static_cast<int64_t>(blocks.size())),
                          blocks.end(), BlockState::kUntried);
        break;
      case kSteppedPass:
        left = in(BlockState::kUntried);
        break;
      case kTrimmingPass:
        left = in(BlockState::kUntrimmed);
        break;
      case kScrapingPass:
        left = in(BlockState::kUnscraped);
        break;
      default:
        left = std::max<int64_t>(pass_blocks_ - pass_tried_, 0);
        break;
    }
    const auto bad = in(BlockState::kBad);
    std::string text = "pass " + std::to_string(pass_) + " (" + kPasses[std::clamp(pass_, 0, 5)] +
                       "): " + std::to_string(pass_tried_) + " tried, " + std::to_string(left) +
                       " left";
    if (bad > 0) text += ", " + std::to_string(bad) + " unreadable";
    return text;
  }

  const BackupOptions &options_;
  fs::path directory_;
  std::vector<FileMap> &maps_;
  RescueOptions rescue_options_;
  KernelCopier kernel_;
  Progress progress_;
  std::chrono::steady_clock::time_point map_written_{};
  const FileMap *current_ = nullptr;
  int64_t file_done_ = 0;
  // The pass running, the blocks it began with and those it has tried.
  int pass_ = 0;
  int64_t pass_blocks_ = 0, pass_tried_ = 0;
  std::vector<std::string> not_copied_;
  int files_ = 0;
  int64_t bytes_ = 0;
};

}  // namespace

int cmd_backup(const BackupOptions &options) {
  ReaderPtr reader = open_disc(options.disc);
  const std::vector<DiscFile> plan = plan_backup(reader.get(), options);

  const fs::path directory = fs::path(options.output) / "VIDEO_TS";
  check_output_directory(options.disc, options.output, directory);
  std::vector<std::string> missing = left_out(reader.get(), plan, !options.title);
  // An entry for each output file, filled from the map of an earlier run
  // where there is one (which must be of this disc and this choice of files).
  std::vector<FileMap> maps;
  for (const DiscFile &file : plan)
    for (const Part &part : file.parts) {
      maps.emplace_back();
      maps.back().name = part.name;
      maps.back().size = part.size;
    }
  std::unique_ptr<MapLock> lock;
  if (!options.map.empty()) {
    lock = std::make_unique<MapLock>(options.map);
    struct stat map_stat {};
    if (::stat(options.map.c_str(), &map_stat) == 0) load_map(options.map, maps);
  }
  // Refuse before anything is written, so that a refused backup changes
  // nothing.
  int64_t total = 0;
  for (const FileMap &m : maps) {
    total += m.size;
    const fs::path target = directory / m.name;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || m.status == FileMap::Status::kDone) continue;
    if (S_ISDIR(st.st_mode)) throw Failure(target.string() + " is a directory");
    if (!options.force) throw Failure(target.string() + " exists; --force replaces it");
  }
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw Failure("cannot create " + directory.string() + ": " + error.message());

  SignalGuard signals;
  Copier copier(options, directory, maps, total);
  try {
    copier.copy(reader, plan);
  } catch (const Interrupted &) {
    const int files = copier.files();
    if (options.map.empty())
      std::fprintf(stderr,
                   "kestrel: interrupted; %d file%s completed, the file in progress removed\n",
                   files, files == 1 ? "" : "s");
    else
      std::fprintf(stderr,
                   "kestrel: interrupted; %d file%s completed, the map %s holds what was copied: "
                   "run again with --map to go on\n",
                   files, files == 1 ? "" : "s", options.map.c_str());
    lock.reset();
    SignalGuard::die_of_it();
  }
  copier.finish();

  const int64_t lost = report_damage(maps, plan, directory);
  if (!options.quiet)
    std::printf("copied %d file%s, %s, to %s\n", copier.files(), copier.files() == 1 ? "" : "s",
                Progress::size_text(static_cast<double>(copier.bytes())).c_str(),
                directory.c_str());
  report_scrambled(directory);
  for (const std::string &name : copier.not_copied()) missing.push_back(name);
  for (const std::string &name : missing)
    std::fprintf(stderr, "kestrel: %s is on the disc but could not be copied\n", name.c_str());
  const bool same = options.title || check_identifier(reader.get(), maps, directory, options.quiet);
  if (lost > 0)
    std::fprintf(stderr,
                 "kestrel: the backup is incomplete: %lld unreadable block%s written as zeros\n",
                 static_cast<long long>(lost), lost == 1 ? "" : "s");
  if (!missing.empty())
    std::fprintf(stderr,
                 "kestrel: the backup is incomplete: %zu file%s of the disc not copied in full\n",
                 missing.size(), missing.size() == 1 ? "" : "s");
  return lost > 0 || !missing.empty() || !same ? kFailure : kSuccess;
}

void setup_backup(CLI::App &app, CommandLine &line) {
  // --retries here counts passes over failing blocks; a URL's requests are
  // tried again as often as a URL's always are.
  CLI::App *backup =
      add_disc_command(app, line, "backup",
                       "copy the disc's VIDEO_TS files to OUTDIR/VIDEO_TS, byte for byte", false);
  const auto options = std::make_shared<BackupOptions>();
  backup->add_option("OUTDIR", options->output, "where VIDEO_TS is created")->required();
  backup
      ->add_option("--title", options->title,
                   "copy only the video manager and the title set of this title")
      ->check(CLI::Range(1, 99));
  backup->add_flag("--force", options->force, "replace files that exist");
  backup->add_flag("-q,--quiet", options->quiet, "no progress and no summary");
  backup
      ->add_option("--retries", options->retries,
                   "more passes over the blocks that still fail (default 0: each block is tried "
                   "once)")
      ->check(CLI::Range(0, 100));
  backup->add_option("--map", options->map,
                     "record what is copied in this file, and go on from it when it exists");
  backup->callback([&line, options] {
    options->disc = line.disc;
    line.run = [options] { return cmd_backup(*options); };
  });
}

}  // namespace kestrel::tool
