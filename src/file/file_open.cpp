// Opening, sizing and closing the files of a disc.
//
// A disc holds, in VIDEO_TS, one group of files for the video manager (title
// 0) and one for each title set: the information file (.IFO), its backup
// (.BUP), the menu video objects and the title video objects, the last split
// into up to nine part files.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "file/disc_names.h"
#include "file/file_handle.h"
#include "io/disc_reader.h"
#include "kestrel/udf.h"
#include "udf/udf_reader.h"
#include "util/diagnostics.h"

namespace kestrel {
namespace {

constexpr int kMaxParts = 9;

using FilePtr = std::unique_ptr<disc_file_t>;

struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

// A folder with more entries than this is not kept in memory; it is listed
// again for each lookup.  A DVD's VIDEO_TS holds at most a few hundred.
constexpr std::size_t kMaxListedNames = 4096;

// Lists one folder: Found with its names, Absent when it is not there (or is
// no folder), Unlisted when it is but cannot be opened or read to its end.
NameLookup list_directory(const std::string &directory, std::vector<std::string> &names) {
  names.clear();
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
  if (!dir) return errno == ENOENT || errno == ENOTDIR ? NameLookup::Absent : NameLookup::Unlisted;
  for (;;) {
    errno = 0;
    const dirent *entry = ::readdir(dir.get());
    if (entry == nullptr) return errno == 0 ? NameLookup::Found : NameLookup::Unlisted;
    names.emplace_back(entry->d_name);
  }
}

// Looks for `name` among the entries of one directory, listed once per
// reader.  A directory that does not exist (or is not one) simply holds no
// such name; one that exists but cannot be opened or read to its end gives no
// answer, and is listed again next time.
NameLookup find_in_directory(disc_reader_t *reader, const std::string &directory, const char *name,
                             std::string &full_path) {
  if (directory.size() + 1 > kMaxPathLength) return NameLookup::Absent;
  std::vector<std::string> fresh;
  const std::vector<std::string> *names = nullptr;
  if (const auto kept = reader->listings.find(directory); kept != reader->listings.end()) {
    names = &kept->second;
  } else {
    const NameLookup listed = list_directory(directory, fresh);
    if (listed == NameLookup::Unlisted) return listed;
    if (fresh.size() <= kMaxListedNames)
      names = &reader->listings.emplace(directory, std::move(fresh)).first->second;
    else
      names = &fresh;
  }
  for (const std::string &entry : *names) {
    if (::strcasecmp(entry.c_str(), name) != 0) continue;
    const bool slash = !directory.empty() && directory.back() == '/';
    std::string path = directory + (slash ? "" : "/") + entry;
    if (path.size() + 1 > kMaxPathLength) return NameLookup::Absent;  // too long to name
    full_path = std::move(path);
    return NameLookup::Found;
  }
  return NameLookup::Absent;
}

// What stat says of a part file: its size, and the bytes its file system
// really holds for it (st_blocks, where the file system reports them).
struct PartSize {
  int64_t size = 0;
  int64_t stored = -1;
};

// The size of a file found in the directory.  A file that cannot be stat'ed
// is reported under the name it was looked up by.
bool part_size(const log_sink_t &log, const std::string &full, const std::string &name,
               PartSize &part) {
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Can't stat() %s.\n", name.c_str());
    return false;
  }
  part.size = st.st_size;
  // A sparse file holds fewer bytes than its size; a file system that reports
  // no blocks at all (some do for tiny or remote files) tells nothing.
  part.stored =
      st.st_blocks > 0 ? std::min<int64_t>(st.st_size, int64_t{st.st_blocks} * 512) : st.st_size;
  return true;
}

bool part_size(const log_sink_t &log, const std::string &full, const std::string &name,
               int64_t &size) {
  PartSize part;
  if (!part_size(log, full, name, part)) return false;
  size = part.size;
  return true;
}

// A disc file is addressed in signed 32-bit blocks (4 TiB): a larger one
// (a directory file that claims it, whatever it holds) cannot be read right.
bool addressable(const log_sink_t &log, int64_t total_bytes, const std::string &name) {
  if (total_bytes / DVD_BLOCK_LEN <= INT32_MAX) return true;
  report(log, KESTREL_LOG_ERROR,
         "libkestrel: %s is larger than a disc file can be (2^31 blocks).\n", name.c_str());
  return false;
}

int32_t blocks_of(int64_t bytes) { return static_cast<int32_t>(bytes / DVD_BLOCK_LEN); }

disc_file_t *DVDOpenFileUDF(disc_reader_t *reader, const std::string &name) {
  uint32_t size = 0;
  const uint32_t start = UDFFindFile(reader, name.c_str(), &size);
  if (start == 0) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel:DVDOpenFileUDF:UDFFindFile %s failed\n",
           name.c_str());
    return nullptr;
  }
  FilePtr file(new (std::nothrow) disc_file_t());
  if (!file) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel:DVDOpenFileUDF:malloc failed\n");
    return nullptr;
  }
  file->reader = reader;
  file->start_block = file->part_start[0] = start;
  file->size_blocks = file->part_blocks[0] = static_cast<int32_t>(size / DVD_BLOCK_LEN);

  // A small information file is read once and then served from memory.  A copy
  // that cannot be made or read whole is simply not kept.
  if (size < kMaxCachedFile) {
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
    if (copy && DVDRawRead(reader, start, file->size_blocks, copy.get()) == file->size_blocks) {
      file->cached_data = std::move(copy);
      file->cached_size = size;
    }
  }
  return file.release();
}

disc_file_t *DVDOpenFilePath(disc_reader_t *reader, const std::string &name) {
  std::string full;
  if (!findDVDFile(reader, name.c_str(), full)) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel:DVDOpenFilePath:findDVDFile %s failed\n",
           name.c_str());
    return nullptr;
  }
  std::unique_ptr<block_input_t, block_input_closer> input(
      dvdinput_open_file(full.c_str(), reader->log));
  if (!input) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel:DVDOpenFilePath:dvdinput_open %s failed\n",
           full.c_str());
    return nullptr;
  }
  FilePtr file(new (std::nothrow) disc_file_t());
  if (!file) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel:DVDOpenFilePath:dvd_file malloc failed\n");
    return nullptr;
  }
  PartSize part;
  if (!part_size(reader->log, full, name, part) || !addressable(reader->log, part.size, name))
    return nullptr;
  file->reader = reader;
  file->part_inputs[0] = std::move(input);
  file->part_blocks[0] = file->size_blocks = blocks_of(part.size);
  file->stored_bytes = part.stored;
  return file.release();
}

disc_file_t *DVDOpenVideoObjectsUDF(disc_reader_t *reader, int title, bool menu) {
  uint32_t size = 0;
  const uint32_t start = UDFFindFile(
      reader, disc_file_path(title, menu ? READ_DOMAIN_MENU_VOB : READ_DOMAIN_TITLE_VOB, 1).c_str(),
      &size);
  if (start == 0) return nullptr;
  FilePtr file(new (std::nothrow) disc_file_t());
  if (!file) return nullptr;
  file->reader = reader;
  file->start_block = file->part_start[0] = start;
  file->size_blocks = file->part_blocks[0] = static_cast<int32_t>(size / DVD_BLOCK_LEN);
  // Each part is read from its own extent; the list ends at the first part
  // that is missing.  (Nine parts of at most 4 GiB each stay far below the
  // 2^31 blocks a file can address.)
  if (!menu) {
    for (int part = 2; part <= kMaxParts; ++part) {
      const uint32_t first =
          UDFFindFile(reader, disc_file_path(title, READ_DOMAIN_TITLE_VOB, part).c_str(), &size);
      if (first == 0) break;
      const auto slot = static_cast<std::size_t>(part - 1);
      file->part_start[slot] = first;
      file->part_blocks[slot] = static_cast<int32_t>(size / DVD_BLOCK_LEN);
      file->size_blocks += file->part_blocks[slot];
    }
  }
  return file.release();
}

disc_file_t *DVDOpenVideoObjectsPath(disc_reader_t *reader, int title, bool menu) {
  FilePtr file(new (std::nothrow) disc_file_t());
  if (!file) return nullptr;
  file->reader = reader;
  const int first = menu ? 0 : 1;
  const int last = menu ? 0 : kMaxParts;
  int64_t total = 0, stored = 0;
  for (int part = first; part <= last; ++part) {
    const read_domain_t domain = menu ? READ_DOMAIN_MENU_VOB : READ_DOMAIN_TITLE_VOB;
    const std::string name = disc_file_name(title, domain, part);
    std::string full;
    const NameLookup found = find_disc_file(reader, name.c_str(), full);
    if (found == NameLookup::Unlisted) {
      // Whether the title goes on cannot be told: ending it here would hand
      // out a shorter file as if it were whole.
      report(reader->log, KESTREL_LOG_ERROR,
             "libkestrel: Could not list the directory that may hold %s.\n", name.c_str());
      return nullptr;
    }
    if (found == NameLookup::Absent) break;
    PartSize size;
    if (!part_size(reader->log, full, name, size)) break;
    total += size.size;
    stored += size.stored;
    if (!addressable(reader->log, total, name)) return nullptr;
    // A part that cannot be opened keeps its size; reads that fall into it fail.
    const auto slot = static_cast<std::size_t>(std::max(part, 1) - 1);
    file->part_blocks[slot] = blocks_of(size.size);
    file->part_inputs[slot].reset(dvdinput_open_file(full.c_str(), reader->log));
    file->size_blocks += blocks_of(size.size);
  }
  file->stored_bytes = stored;
  // Without part 1 there is no file; the parts opened after it close with it.
  if (!file->part_inputs[0]) return nullptr;
  return file.release();
}

int stat_information_file(disc_reader_t *reader, const std::string &name, file_stat_t *stat) {
  int64_t size = 0;
  if (reader->is_image) {
    uint32_t found = 0;
    if (UDFFindFile(reader, name.c_str(), &found) == 0) return -1;
    size = found;
  } else {
    std::string full;
    if (!findDVDFile(reader, name.c_str(), full)) return -1;
    if (!part_size(reader->log, full, name, size)) {
      return -1;
    }
  }
  stat->size = size;
  stat->part_count = 1;
  stat->part_sizes[0] = size;
  return 0;
}

// Sums the sizes of a title's menu or title video objects: the first part
// must be there, and the list ends at the first part that is missing.
// `size_of(part, size)` finds one part.
template <typename SizeOf>
int stat_video_objects(bool menu, file_stat_t *stat, SizeOf size_of) {
  const int first = menu ? 0 : 1;
  const int last = menu ? 0 : kMaxParts;
  int count = 0;
  int64_t total = 0;
  for (int part = first; part <= last; ++part) {
    int64_t size = 0;
    if (!size_of(part, size)) {
      if (count == 0) return -1;
      break;
    }
    stat->part_sizes[count++] = size;
    total += size;
  }
  stat->size = total;
  stat->part_count = count;
  return 0;
}

int DVDStatVideoObjectsUDF(disc_reader_t *reader, int title, bool menu, file_stat_t *stat) {
  const read_domain_t domain = menu ? READ_DOMAIN_MENU_VOB : READ_DOMAIN_TITLE_VOB;
  return stat_video_objects(menu, stat, [&](int part, int64_t &size) {
    uint32_t found = 0;
    if (UDFFindFile(reader, disc_file_path(title, domain, part).c_str(), &found) == 0) return false;
    size = found;
    return true;
  });
}

int DVDStatVideoObjectsPath(disc_reader_t *reader, int title, bool menu, file_stat_t *stat) {
  const read_domain_t domain = menu ? READ_DOMAIN_MENU_VOB : READ_DOMAIN_TITLE_VOB;
  return stat_video_objects(menu, stat, [&](int part, int64_t &size) {
    const std::string name = disc_file_name(title, domain, part);
    std::string full;
    return find_disc_file(reader, name.c_str(), full) == NameLookup::Found &&
           part_size(reader->log, full, name, size);
  });
}

disc_file_t *open_file(disc_reader_t *reader, int32_t title, int domain) {
  if (reader == nullptr || title < 0) return nullptr;
  switch (domain) {
    case READ_DOMAIN_IFO:
    case READ_DOMAIN_BUP: {
      const std::string name = disc_file_path(title, static_cast<read_domain_t>(domain));
      return reader->is_image ? DVDOpenFileUDF(reader, name) : DVDOpenFilePath(reader, name);
    }
    case READ_DOMAIN_MENU_VOB:
      return reader->is_image ? DVDOpenVideoObjectsUDF(reader, title, true)
                              : DVDOpenVideoObjectsPath(reader, title, true);
    case READ_DOMAIN_TITLE_VOB:
      if (title == 0) return nullptr;
      return reader->is_image ? DVDOpenVideoObjectsUDF(reader, title, false)
                              : DVDOpenVideoObjectsPath(reader, title, false);
  }
  report(reader->log, KESTREL_LOG_ERROR, "libkestrel: Invalid domain for file open.\n");
  return nullptr;
}

int32_t stat_file(disc_reader_t *reader, int32_t title, int domain, file_stat_t *stat) {
  if (reader == nullptr || title < 0 || stat == nullptr) {
    errno = EINVAL;
    return -1;
  }
  switch (domain) {
    case READ_DOMAIN_IFO:
    case READ_DOMAIN_BUP:
      return stat_information_file(reader,
                                   disc_file_path(title, static_cast<read_domain_t>(domain)), stat);
    case READ_DOMAIN_MENU_VOB:
      return reader->is_image ? DVDStatVideoObjectsUDF(reader, title, true, stat)
                              : DVDStatVideoObjectsPath(reader, title, true, stat);
    case READ_DOMAIN_TITLE_VOB:
      if (title == 0) return -1;
      return reader->is_image ? DVDStatVideoObjectsUDF(reader, title, false, stat)
                              : DVDStatVideoObjectsPath(reader, title, false, stat);
  }
  report(reader->log, KESTREL_LOG_ERROR, "libkestrel: Invalid domain for file stat.\n");
  errno = EINVAL;
  return -1;
}

// A C caller may pass any int as the domain, and an enumeration holding a
// value outside its range is undefined in C++: the argument is read as the int
// it is, and only a value in range is ever used as the enumeration.
int domain_number(const read_domain_t &domain) {
  static_assert(sizeof(read_domain_t) == sizeof(int));
  int number = 0;
  std::memcpy(&number, &domain, sizeof number);
  return number;
}

}  // namespace

NameLookup file_present(disc_reader_t *reader, const std::string &path) {
  if (reader->is_image) {
    uint32_t block = 0, size = 0;
    return UDFLookupFile(reader, path.c_str(), &block, &size) != UdfLookup::Absent
               ? NameLookup::Found
               : NameLookup::Absent;
  }
  std::string full;
  return find_disc_file(reader, path.c_str(), full);
}

NameLookup information_file_present(disc_reader_t *reader, int title, read_domain_t domain) {
  return file_present(reader, disc_file_path(title, domain));
}

NameLookup find_disc_file(disc_reader_t *reader, const char *name, std::string &full_path) {
  constexpr char kPrefix[] = "/VIDEO_TS/";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0) name += sizeof kPrefix - 1;
  const std::string &root = reader->root_path;
  bool unlisted = false;
  for (const std::string &dir : {root, root + "/VIDEO_TS/", root + "/video_ts/"}) {
    const NameLookup found = find_in_directory(reader, dir, name, full_path);
    if (found == NameLookup::Found) return found;
    unlisted = unlisted || found == NameLookup::Unlisted;
  }
  return unlisted ? NameLookup::Unlisted : NameLookup::Absent;
}

int findDVDFile(disc_reader_t *reader, const char *name, std::string &full_path) {
  return find_disc_file(reader, name, full_path) == NameLookup::Found ? 1 : 0;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

disc_file_t *DVDOpenFile(disc_reader_t *reader, int32_t title, read_domain_t domain) {
  if (called_from_logger(reader, "DVDOpenFile")) return nullptr;
  try {
    return open_file(reader, title, domain_number(domain));
  } catch (...) {
    return nullptr;
  }
}

void DVDCloseFile(disc_file_t *file) {
  if (file != nullptr && called_from_logger(file->reader, "DVDCloseFile")) return;
  delete file;
}

int32_t DVDFileSize(disc_file_t *file) { return file ? file->size_blocks : -1; }

int32_t kestrel_file_present(disc_reader_t *reader, int32_t title, read_domain_t domain,
                             int32_t part) {
  const int number = domain_number(domain);
  if (reader == nullptr || title < 0 || title > 99 || number < READ_DOMAIN_IFO ||
      number > READ_DOMAIN_TITLE_VOB || called_from_logger(reader, "kestrel_file_present"))
    return -1;
  const auto which = static_cast<read_domain_t>(number);
  if (which == READ_DOMAIN_TITLE_VOB && (title == 0 || part < 1 || part > kMaxParts)) return -1;
  try {
    switch (file_present(reader,
                         disc_file_path(title, which, which == READ_DOMAIN_TITLE_VOB ? part : 0))) {
      case NameLookup::Found:
        return 1;
      case NameLookup::Absent:
        return 0;
      case NameLookup::Unlisted:
        return -1;
    }
    return -1;
  } catch (...) {
    return -1;
  }
}

int32_t kestrel_file_location(disc_reader_t *reader, int32_t title, read_domain_t domain,
                              int32_t part, char *path, size_t path_size, int64_t *offset,
                              int64_t *size) {
  const int number = domain_number(domain);
  if (reader == nullptr || path == nullptr || offset == nullptr || size == nullptr || title < 0 ||
      title > 99 || number < READ_DOMAIN_IFO || number > READ_DOMAIN_TITLE_VOB ||
      called_from_logger(reader, "kestrel_file_location"))
    return -1;
  const auto which = static_cast<read_domain_t>(number);
  if (which == READ_DOMAIN_TITLE_VOB && (title == 0 || part < 1 || part > kMaxParts)) return -1;
  const int picked = which == READ_DOMAIN_TITLE_VOB ? part : 0;
  try {
    std::string where;
    int64_t at = 0, bytes = 0;
    if (reader->is_image) {
      // The extent the UDF file system records for the file; a caller's
      // stream has no path to give.
      if (reader->image_path.empty()) return -1;
      uint32_t found = 0;
      const uint32_t start =
          UDFFindFile(reader, disc_file_path(title, which, picked).c_str(), &found);
      if (start == 0) return -1;
      where = reader->image_path;
      at = int64_t{start} * DVD_BLOCK_LEN;
      bytes = found;
    } else {
      // The file the library itself reads for the name.
      const std::string name = disc_file_name(title, which, picked);
      if (find_disc_file(reader, name.c_str(), where) != NameLookup::Found ||
          !part_size(reader->log, where, name, bytes))
        return -1;
    }
    if (where.size() >= path_size) return -1;
    std::memcpy(path, where.c_str(), where.size() + 1);
    *offset = at;
    *size = bytes;
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t DVDFileStat(disc_reader_t *reader, int32_t title, read_domain_t domain, file_stat_t *stat) {
  if (called_from_logger(reader, "DVDFileStat")) return -1;
  try {
    return stat_file(reader, title, domain_number(domain), stat);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
