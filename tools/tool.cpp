#include "tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "http_source.h"
#include "read_cache.h"

namespace kestrel::tool {

namespace {

// The command line's choice; see show_library_messages.
bool messages_shown = false;

const char *level_name(kestrel_log_level_t level) {
  switch (level) {
    case KESTREL_LOG_ERROR:
      return "error";
    case KESTREL_LOG_WARN:
      return "warning";
    case KESTREL_LOG_INFO:
      return "info";
    case KESTREL_LOG_DEBUG:
      return "debug";
  }
  return "message";
}

void library_message(void *opaque, kestrel_log_level_t level, const char *message) {
  if (level == KESTREL_LOG_ERROR && opaque != nullptr)
    static_cast<LibraryLog *>(opaque)->last_error = message;
  if (messages_shown) std::fprintf(stderr, "libkestrel: %s: %s\n", level_name(level), message);
}

// The system's text for an error, as a phrase: "no such file or directory".
std::string error_phrase(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Why the library could not open `path`, found the way it looked.
std::string open_failure(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path + ": " + error_phrase(errno);
  if (S_ISDIR(st.st_mode)) {
    if (::access(path.c_str(), R_OK | X_OK) != 0) return path + ": " + error_phrase(errno);
    return path + ": the directory cannot be opened as a disc";
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode))
    return path + ": not a disc image, a device or a directory";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return path + ": " + error_phrase(errno);
  ::close(fd);
  return path + ": cannot open the disc";
}

// Whether a directory holds a VIDEO_TS folder, or is one (any letter case,
// as the library looks for it).
bool has_video_ts_folder(const std::string &path) {
  namespace fs = std::filesystem;
  const auto is_video_ts = [](const fs::path &p) {
    std::string name = p.filename().string();
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "VIDEO_TS";
  };
  fs::path self = fs::path(path).lexically_normal();
  if (!self.has_filename()) self = self.parent_path();
  if (is_video_ts(self)) return true;
  std::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
    if (is_video_ts(it->path()) && it->is_directory(error)) return true;
  return false;
}

// Why an image or a device gave the library no UDF file system, in a
// person's words: the path is a file of a disc rather than a disc (then
// what to give instead), or the disc cannot be read (then the system's
// reason), or it holds no UDF file system.
std::string no_file_system(const std::string &path) {
  namespace fs = std::filesystem;
  unsigned char first[DVD_BLOCK_LEN], anchor[DVD_BLOCK_LEN];
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ssize_t head = -1, tail = -1;
  if (fd >= 0) {
    head = ::pread(fd, first, sizeof first, 0);
    // The anchor of a UDF volume, where a reader looks first.
    if (head >= 0) tail = ::pread(fd, anchor, sizeof anchor, 256 * off_t{DVD_BLOCK_LEN});
  }
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (fd < 0 || head < 0 || tail < 0)
    return path + ": the disc cannot be read: " + error_phrase(error);
  // The folder that holds VIDEO_TS, for a file found in it.
  fs::path folder = fs::absolute(path).lexically_normal().parent_path();
  std::string name = folder.filename().string();
  for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "VIDEO_TS") folder = folder.parent_path();
  const std::string instead = "; give the folder that holds VIDEO_TS: " + folder.string();
  const auto starts = [&](const char *bytes, std::size_t size) {
    return head >= static_cast<ssize_t>(size) && std::memcmp(first, bytes, size) == 0;
  };
  if (starts("DVDVIDEO-VMG", 12) || starts("DVDVIDEO-VTS", 12))
    return path + ": this is an information file of a disc, not a disc" + instead;
  // A video object file starts with an MPEG program stream pack.
  if (starts("\x00\x00\x01\xBA", 4))
    return path + ": this is a video object file of a disc, not a disc" + instead;
  return path + ": not a DVD-Video disc: no UDF file system";
}

// The last fetch that failed on this thread, for open_video_manager, which
// has the reader but not its log record: a reader's reads run on the thread
// that uses it.
thread_local std::string failed_here;

// A disc image behind a URL as the library's stream: where the library
// stands, and the cache it reads through.  A failed fetch is kept in the
// reader's log record for the command's one line; the callbacks never
// throw into the library.
struct RemoteStream {
  explicit RemoteStream(std::unique_ptr<RangeSource> source, LibraryLog *record)
      : cache(std::move(source)), log(record) {}
  ReadCache cache;
  LibraryLog *log;
  int64_t position = 0;
};

int remote_seek(void *opaque, uint64_t position) {
  auto &stream = *static_cast<RemoteStream *>(opaque);
  if (position > static_cast<uint64_t>(INT64_MAX)) return -1;
  stream.position = static_cast<int64_t>(position);
  return 0;
}

int remote_read(void *opaque, void *buffer, int size) {
  auto &stream = *static_cast<RemoteStream *>(opaque);
  if (size <= 0) return 0;
  try {
    const int64_t got =
        stream.cache.read(stream.position, static_cast<unsigned char *>(buffer), size);
    stream.position += got;
    return static_cast<int>(got);
  } catch (const Failure &failure) {
    stream.log->remote_failure = failure.what();
  } catch (const std::exception &) {
    stream.log->remote_failure = "out of memory";
  }
  failed_here = stream.log->remote_failure;
  return -1;
}

int64_t remote_size(void *opaque) { return static_cast<RemoteStream *>(opaque)->cache.size(); }

stream_callbacks_t remote_callbacks = {remote_seek, remote_read, remote_size};

// Where a file of the disc lies on the image, in bytes; length 0 when it is
// not found.
ByteRange file_extent(disc_reader_t *reader, const std::string &name) {
  uint32_t size = 0;
  const uint32_t sector = UDFFindFile(reader, ("/VIDEO_TS/" + name).c_str(), &size);
  if (sector == 0) return {};
  return {int64_t{sector} * DVD_BLOCK_LEN, int64_t{size}};
}

std::string disc_file_name(int set, read_domain_t domain, int part) {
  char name[16];
  return kestrel_file_name(set, domain, part, name, sizeof name) < 0 ? std::string() : name;
}

// Opens the image behind `url`, shown as `name`.
ReaderPtr open_remote(const std::string &name, const std::string &url) {
  auto log = std::make_shared<LibraryLog>();
  std::shared_ptr<RemoteStream> stream;
  try {
    stream = std::make_shared<RemoteStream>(std::make_unique<HttpSource>(url, network_options()),
                                            log.get());
  } catch (const Failure &failure) {
    throw Failure(name + ": " + failure.what());
  }
  // The handle keeps the stream alive through the cache it names: the
  // stream outlives the reader, as the library asks.
  std::shared_ptr<ReadCache> cache(stream, &stream->cache);
  ReaderPtr reader(kestrel_open_stream(stream.get(), &remote_callbacks, library_message, log.get()),
                   ReaderCloser{log, cache});
  if (!reader) {
    if (!log->remote_failure.empty()) throw Failure(name + ": " + log->remote_failure);
    throw Failure(name + ": cannot open the disc");
  }
  // Every information file the commands read, in one request: the video
  // manager's and each title set's.
  std::vector<ByteRange> ranges;
  for (int set = 0; set <= 99; ++set)
    if (const ByteRange r = file_extent(reader.get(), disc_file_name(set, READ_DOMAIN_IFO, 0));
        r.length > 0)
      ranges.push_back(r);
  plan_reads(reader, std::move(ranges));
  return reader;
}

}  // namespace

void show_library_messages(bool shown) { messages_shown = shown; }

void plan_reads(const ReaderPtr &reader, std::vector<ByteRange> ranges) {
  ReadCache *cache = reader.get_deleter().remote.get();
  if (cache == nullptr) return;
  const int64_t size = cache->size();
  // Sorted, inside the image, overlaps joined: what the cache takes.
  std::erase_if(ranges, [&](const ByteRange &r) {
    return r.length <= 0 || r.offset < 0 || r.offset >= size;
  });
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange &a, const ByteRange &b) { return a.offset < b.offset; });
  std::vector<ByteRange> joined;
  for (ByteRange r : ranges) {
    r.length = std::min(r.length, size - r.offset);
    if (!joined.empty() && r.offset <= joined.back().offset + joined.back().length)
      joined.back().length =
          std::max(joined.back().length, r.offset + r.length - joined.back().offset);
    else
      joined.push_back(r);
  }
  if (!joined.empty()) cache->plan(std::move(joined));
}

std::vector<ByteRange> title_video_ranges(const ReaderPtr &reader, int set,
                                          const std::vector<uint32_t> &starts, int32_t blocks) {
  std::vector<ByteRange> ranges;
  if (!reader.get_deleter().remote) return ranges;
  file_stat_t stat;
  if (DVDFileStat(reader.get(), set, READ_DOMAIN_TITLE_VOB, &stat) != 0) return ranges;
  // Each part where it lies, and the title video's sectors it holds.
  std::vector<ByteRange> parts;
  for (int p = 0; p < stat.part_count && p < 9; ++p)
    parts.push_back(file_extent(reader.get(), disc_file_name(set, READ_DOMAIN_TITLE_VOB, p + 1)));
  for (const uint32_t start : starts) {
    int64_t at = int64_t{start} * DVD_BLOCK_LEN;
    for (const ByteRange &part : parts) {
      if (at < part.length) {
        ranges.push_back({part.offset + at,
                          std::min<int64_t>(int64_t{blocks} * DVD_BLOCK_LEN, part.length - at)});
        break;
      }
      at -= part.length;
    }
  }
  return ranges;
}

bool library_messages_shown() { return messages_shown; }

ReaderPtr open_disc(const std::string &path) {
  // An empty argument (an unset shell variable, say) names no file at all;
  // "kestrel: : no such file or directory" would hide that.
  if (path.empty())
    throw Failure("the disc path is empty; name a disc image, a device or a directory");
  if (is_url(path)) {
    const std::string url = url_of(path);
    return open_remote(url == path ? printable_url(path) : path, url);
  }
  auto log = std::make_shared<LibraryLog>();
  ReaderPtr reader(kestrel_open(path.c_str(), library_message, log.get()),
                   ReaderCloser{log, nullptr});
  if (!reader) throw Failure(open_failure(path));
  return reader;
}

std::string library_error(const ReaderPtr &reader) {
  const LibraryLog *log = reader.get_deleter().log.get();
  if (log == nullptr) return "";
  // "Title 1: title set 1 has no title video." -> "title 1: title set 1 has
  // no title video": the library writes sentences, the tool's line a phrase.
  std::string text = log->remote_failure.empty() ? log->last_error : log->remote_failure;
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

IfoPtr open_video_manager(disc_reader_t *reader, const std::string &disc) {
  failed_here.clear();
  IfoPtr vmg(ifoOpen(reader, 0));
  if (vmg && vmg->vmgi_mat) return vmg;
  // The network's reason, when a read failed, is the one to give; no local
  // file's hints apply to an image behind a URL.
  if (is_url(disc) && !failed_here.empty()) throw Failure(disc + ": " + failed_here);
  // The files are there but do not read as a video manager: damaged, or not
  // what their names say.
  if (kestrel_file_present(reader, 0, READ_DOMAIN_IFO, 0) == 1 ||
      kestrel_file_present(reader, 0, READ_DOMAIN_BUP, 0) == 1)
    throw Failure(disc + ": the information file VIDEO_TS.IFO cannot be read, nor its backup");
  if (is_directory(disc)) {
    if (!has_video_ts_folder(disc))
      throw Failure(disc + ": no VIDEO_TS folder here; this is not a DVD-Video directory");
    throw Failure(disc + ": VIDEO_TS holds no VIDEO_TS.IFO or VIDEO_TS.BUP");
  }
  char label[33];
  if (UDFGetVolumeIdentifier(reader, label, sizeof label) == 0) {
    if (is_url(disc)) throw Failure(disc + ": not a DVD-Video disc: no UDF file system");
    throw Failure(no_file_system(disc));
  }
  throw Failure(disc + ": not a DVD-Video disc: no VIDEO_TS.IFO on its file system");
}

bool is_directory(const std::string &path) {
  if (is_url(path)) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<int> title_chains(disc_reader_t *reader, int title) {
  kestrel_stream_cell_t *cells = nullptr;
  const int32_t count = kestrel_title_cells(reader, title, 1, &cells);
  const CellsPtr held(cells);
  std::vector<int> chains;
  for (int32_t i = 0; i < count; ++i)
    if (std::find(chains.begin(), chains.end(), cells[i].pgcn) == chains.end())
      chains.push_back(cells[i].pgcn);
  return chains;
}

bool has_title_set(disc_reader_t *reader, int set) {
  file_stat_t stat;
  return DVDFileStat(reader, set, READ_DOMAIN_IFO, &stat) == 0 ||
         DVDFileStat(reader, set, READ_DOMAIN_BUP, &stat) == 0;
}

void require_title_set(disc_reader_t *reader, const std::string &disc, int set) {
  if (set == 0 || has_title_set(reader, set)) return;
  throw Failure(disc + ": there is no title set " + std::to_string(set));
}

std::string language_code(uint16_t code) {
  const auto letter = [](unsigned value) { return value >= 'a' && value <= 'z'; };
  const unsigned first = code >> 8, second = code & 0xFFu;
  if (!letter(first | 0x20u) || !letter(second | 0x20u)) return "";
  return {static_cast<char>(first), static_cast<char>(second)};
}

std::string number_runs(const std::vector<int> &numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    text += (text.empty() ? "" : ", ") + std::to_string(numbers[i]);
    if (j > i) text += (j == i + 1 ? ", " : "-") + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

std::string printable(const uint8_t *bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
      text += static_cast<char>(bytes[i]);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", bytes[i]);
      text += escape;
    }
  }
  return text;
}

void print_escaped(const std::function<void()> &print) {
  std::fflush(stdout);
  std::FILE *held = std::tmpfile();
  const int saved = held ? ::dup(STDOUT_FILENO) : -1;
  if (saved < 0 || ::dup2(::fileno(held), STDOUT_FILENO) < 0) {
    if (held) std::fclose(held);
    if (saved >= 0) ::close(saved);
    throw Failure("cannot hold the output for escaping: " + std::string(std::strerror(errno)));
  }
  // Standard output comes back however `print` ends; what it wrote before a
  // failure is still passed on.
  struct Restore {
    int saved;
    ~Restore() {
      std::fflush(stdout);
      ::dup2(saved, STDOUT_FILENO);
      ::close(saved);
    }
  };
  std::exception_ptr failure;
  {
    const Restore restore{saved};
    try {
      print();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  std::rewind(held);
  char buffer[65536];
  std::string out;
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, held)) > 0;) {
    out.clear();
    for (size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<uint8_t>(buffer[i]);
      if (byte == '\n' || byte == '\t' || byte == '\\')
        out += static_cast<char>(byte);
      else
        out += printable(&byte, 1);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fclose(held);
  if (failure) std::rethrow_exception(failure);
}

std::string dstring_text(const uint8_t *bytes, size_t size) {
  const size_t used = bytes[size - 1];
  if (bytes[0] == 8 && used >= 1 && used < size) return printable(bytes + 1, used - 1);
  return printable(bytes, size);
}

std::string hex(const unsigned char *bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

void flush_output() {
  if (std::fflush(stdout) != 0) throw Failure("cannot write to standard output");
}

Failure no_such_title(const std::string &disc, int title, std::size_t count) {
  return Failure(disc + ": there is no title " + std::to_string(title) + "; the disc has " +
                 std::to_string(count) + (count == 1 ? " title" : " titles"));
}

}  // namespace kestrel::tool
