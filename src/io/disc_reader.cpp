// Opening and closing a disc, the raw block read and the UDF cache switch.
#include "io/disc_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util/diagnostics.h"

namespace kestrel {
namespace {

// Shown in messages where the caller gave no path.
constexpr const char *kNoPath = "(null)";
constexpr const char *kStreamName = "(stream)";

// Absolute directory names are limited to 260 characters, terminator included.
constexpr std::size_t kMaxAbsolutePath = 260;

// Image mode: the whole disc is one block input.  `shown` names the disc in
// the message when the input cannot be opened.
disc_reader_t *open_image(const char *path, void *stream, stream_callbacks_t *callbacks,
                          const char *shown, const log_sink_t &log) {
  block_input_t *input = dvdinput_open(path, stream, callbacks, log);
  if (input == nullptr) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Can't open %s for reading\n", shown);
    return nullptr;
  }
  auto *reader = new (std::nothrow) disc_reader_t();
  if (reader == nullptr) {
    dvdinput_close(input);
    return nullptr;
  }
  reader->log = log;
  reader->log.in_logger = &reader->in_logger;
  reader->log.reported = &reader->messages;
  reader->is_image = 1;
  input->log = reader->log;
  reader->input.reset(input);
  reader->udf_cache_level = 1;
  try {
    if (path != nullptr) reader->image_path = path;
  } catch (const std::bad_alloc &) {
    delete reader;
    return nullptr;
  }
  return reader;
}

disc_reader_t *open_directory(const std::string &path, const log_sink_t &log) {
  auto *reader = new (std::nothrow) disc_reader_t();
  if (reader == nullptr) return nullptr;
  reader->log = log;
  reader->log.in_logger = &reader->in_logger;
  reader->log.reported = &reader->messages;
  try {
    reader->root_path = path;
  } catch (const std::bad_alloc &) {
    delete reader;
    return nullptr;
  }
  reader->udf_cache_level = 1;
  return reader;
}

// Whether the directory could be entered and its absolute name read into 260
// characters.  Checked without changing the process's current directory:
// entering needs search permission, and the absolute name is the one the
// system would report from inside it (links resolved).
bool directory_accessible(const std::string &path) {
  if (::access(path.c_str(), X_OK) != 0) return false;
  char *absolute = ::realpath(path.c_str(), nullptr);
  if (absolute == nullptr) return false;
  const bool fits = std::strlen(absolute) < kMaxAbsolutePath;
  std::free(absolute);
  return fits;
}

// A letter, a colon, then nothing or a single slash or backslash: "D:", "E:/".
bool is_drive_designator(const std::string &path) {
  if (path.size() < 2 || path.size() > 3) return false;
  if (!std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':') return false;
  return path.size() == 2 || path[2] == '/' || path[2] == '\\';
}

disc_reader_t *open_path(const char *given, const log_sink_t &log) {
  if (given == nullptr) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Could not open %s\n", kNoPath);
    return nullptr;
  }
  std::string path = given;

  // One trailing backslash is dropped ("C:\dvd\" becomes "C:\dvd"), unless it
  // follows a colon ("D:\" names a drive's root) or stands alone.
  if (path.size() > 1 && path.back() == '\\' && path[path.size() - 2] != ':') path.pop_back();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A name with a colon that does not exist as a file is a drive designator.
    if (path.find(':') != std::string::npos)
      return open_image(path.c_str(), nullptr, nullptr, path.c_str(), log);
    const int error = errno;
    report(log, KESTREL_LOG_ERROR, "libkestrel: Can't stat %s\n", path.c_str());
    errno = error;
    report_system_error(log, KESTREL_LOG_ERROR, "");
    report(log, KESTREL_LOG_ERROR, "libkestrel: Could not open %s\n", path.c_str());
    return nullptr;
  }

  if (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    return open_image(path.c_str(), nullptr, nullptr, path.c_str(), log);

  if (S_ISDIR(st.st_mode)) {
    if (!directory_accessible(path)) {
      report(log, KESTREL_LOG_ERROR, "libkestrel: Could not open %s\n", path.c_str());
      return nullptr;
    }
    if (is_drive_designator(path)) {
      if (disc_reader_t *reader = open_image(path.c_str(), nullptr, nullptr, path.c_str(), log))
        return reader;
    }
    return open_directory(path, log);
  }

  // Pipes, sockets and the like hold no disc.
  report(log, KESTREL_LOG_ERROR, "libkestrel: Could not open %s\n", path.c_str());
  return nullptr;
}

}  // namespace

namespace {

// Marks the reader busy while its input runs: a caller's stream callback that
// calls back into the same reader would move the stream under the read in
// progress, so such a nested call is refused.
class InputCall {
 public:
  explicit InputCall(disc_reader_t *reader) : reader_(reader), nested_(reader->in_callback) {
    if (nested_)
      report(reader->log, KESTREL_LOG_ERROR,
             "libkestrel: A stream callback called into its own reader; the call is refused.\n");
    reader_->in_callback = true;
  }
  ~InputCall() {
    if (!nested_) reader_->in_callback = false;
  }
  InputCall(const InputCall &) = delete;
  InputCall &operator=(const InputCall &) = delete;
  bool nested() const { return nested_; }

 private:
  disc_reader_t *reader_;
  bool nested_;
};

}  // namespace

int32_t DVDRawRead(disc_reader_t *reader, uint32_t block, int32_t count, unsigned char *data) {
  if (!reader->input) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel: Fatal error in block read.\n");
    return -1;
  }
  const InputCall call(reader);
  if (call.nested()) return -1;
  // Block numbers go to the input as signed 32-bit values; those at 2^31 and
  // beyond cannot be reached.
  const auto wanted = static_cast<int32_t>(block);
  const int32_t positioned = wanted < 0 ? -1 : dvdinput_seek_if_needed(reader->input.get(), wanted);
  if (wanted < 0 || positioned != wanted) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel: Can't seek to block %u\n", block);
    return wanted < 0 ? -1 : positioned;
  }
  return dvdinput_read(reader->input.get(), data, count);
}

bool called_from_logger(const disc_reader_t *reader, const char *function) {
  if (reader == nullptr || !reader->in_logger) return false;
  report(kStandardError, KESTREL_LOG_ERROR,
         "libkestrel: %s: the reader's logger called into its own reader; the call is "
         "refused.\n",
         function);
  return true;
}

int64_t DVDImageBlocks(disc_reader_t *reader) {
  if (!reader->input) return -1;
  const InputCall call(reader);
  if (call.nested()) return -1;
  return dvdinput_size_blocks(reader->input.get());
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

disc_reader_t *DVDOpen(const char *path) { return kestrel_open(path, nullptr, nullptr); }

disc_reader_t *DVDOpenStream(void *stream, stream_callbacks_t *callbacks) {
  return kestrel_open_stream(stream, callbacks, nullptr, nullptr);
}

disc_reader_t *kestrel_open(const char *path, kestrel_log_fn log, void *opaque) {
  try {
    return open_path(path, log_sink_t{log, opaque});
  } catch (...) {
    return nullptr;
  }
}

disc_reader_t *kestrel_open_stream(void *stream, stream_callbacks_t *callbacks, kestrel_log_fn log,
                                   void *opaque) {
  // A stream the library cannot position or read is refused as no stream.
  if (stream == nullptr || callbacks == nullptr || callbacks->seek == nullptr ||
      callbacks->read == nullptr)
    return kestrel_open(nullptr, log, opaque);
  try {
    return open_image(nullptr, stream, callbacks, kStreamName, log_sink_t{log, opaque});
  } catch (...) {
    return nullptr;
  }
}

void DVDClose(disc_reader_t *reader) {
  if (reader == nullptr || called_from_logger(reader, "DVDClose")) return;
  if (reader->open_streams > 0) {
    reader->close_pending = true;
    return;
  }
  delete reader;
}

int32_t DVDUDFCacheLevel(disc_reader_t *reader, int32_t level) {
  if (reader == nullptr || called_from_logger(reader, "DVDUDFCacheLevel")) return -1;
  if (level > 0)
    reader->udf_cache_level = 1;
  else if (level == 0)
    reader->udf_cache_level = 0;
  return reader->udf_cache_level;
}

}  // extern "C"
