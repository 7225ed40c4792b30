// Opening, sizing and closing the files of a disc.
//
// A disc holds, in VIDEO_TS, one group of files for the video manager (title
// 0) and one for each title set: the information file (.IFO), its backup
// (.BUP), the menu video objects and the title video objects, the last split
// into up to nine part files.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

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

// Looks for `name` among the entries of one directory.
bool find_in_directory(const std::string &directory, const char *name, std::string &full_path) {
  if (directory.size() + 1 > kMaxPathLength) return false;
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
  if (!dir) return false;
  while (const dirent *entry = ::readdir(dir.get())) {
    if (::strcasecmp(entry->d_name, name) != 0) continue;
    const bool slash = !directory.empty() && directory.back() == '/';
    std::string path = directory + (slash ? "" : "/") + entry->d_name;
    if (path.size() + 1 > kMaxPathLength) return false;  // too long to name: not found
    full_path = std::move(path);
    return true;
  }
  return false;
}

// The size of a file found in the directory.  A file that cannot be stat'ed
// is reported under the name it was looked up by.
bool part_size(const std::string &full, const std::string &name, int64_t &size) {
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) {
    report("libkestrel: Can't stat() %s.\n", name.c_str());
    return false;
  }
  size = st.st_size;
  return true;
}

int32_t blocks_of(int64_t bytes) { return static_cast<int32_t>(bytes / DVD_BLOCK_LEN); }

disc_file_t *DVDOpenFileUDF(disc_reader_t *reader, const std::string &name) {
  uint32_t size = 0;
  const uint32_t start = UDFFindFile(reader, name.c_str(), &size);
  if (start == 0) {
    report("libkestrel:DVDOpenFileUDF:UDFFindFile %s failed\n", name.c_str());
    return nullptr;
  }
  FilePtr file(new (std::nothrow) disc_file_t());
  if (!file) {
    report("libkestrel:DVDOpenFileUDF:malloc failed\n");
    return nullptr;
  }
  file->reader = reader;
  file->start_block = start;
  file->size_blocks = static_cast<int32_t>(size / DVD_BLOCK_LEN);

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
    report("libkestrel:DVDOpenFilePath:findDVDFile %s failed\n", name.c_str());
    return nullptr;
  }
  std::unique_ptr<block_input_t, block_input_closer> input(dvdinput_open_file(full.c_str()));
  if (!input) {
    report("libkestrel:DVDOpenFilePath:dvdinput_open %s failed\n", full.c_str());
    return nullptr;
  }
  FilePtr file(new (std::nothrow) disc_file_t());
  if (!file) {
    report("libkestrel:DVDOpenFilePath:dvd_file malloc failed\n");
    return nullptr;
  }
  int64_t size = 0;
  if (!part_size(full, name, size)) {
    return nullptr;
  }
  file->reader = reader;
  file->part_inputs[0] = std::move(input);
  file->part_blocks[0] = file->size_blocks = blocks_of(size);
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
  file->start_block = start;
  file->size_blocks = static_cast<int32_t>(size / DVD_BLOCK_LEN);
  // The parts follow one another on the disc and are read as one run from
  // part 1's first block; the list ends at the first part that is missing.
  if (!menu) {
    for (int part = 2; part <= kMaxParts; ++part) {
      if (UDFFindFile(reader, disc_file_path(title, READ_DOMAIN_TITLE_VOB, part).c_str(), &size) ==
          0)
        break;
      file->size_blocks += static_cast<int32_t>(size / DVD_BLOCK_LEN);
    }
  }
  return file.release();
}

disc_file_t *DVDOpenVideoObjectsPath(disc_reader_t *reader, int title, bool menu) {
  FilePtr file(new (std::nothrow) disc_file_t());
  if (!file) return nullptr;
  file->reader = reader;
  if (menu) {
    const std::string name = disc_file_name(title, READ_DOMAIN_MENU_VOB);
    std::string full;
    if (!findDVDFile(reader, name.c_str(), full)) return nullptr;
    file->part_inputs[0].reset(dvdinput_open_file(full.c_str()));
    if (!file->part_inputs[0]) return nullptr;
    int64_t size = 0;
    if (!part_size(full, name, size)) {
      return nullptr;
    }
    file->part_blocks[0] = file->size_blocks = blocks_of(size);
    return file.release();
  }
  for (int part = 1; part <= kMaxParts; ++part) {
    const std::string name = disc_file_name(title, READ_DOMAIN_TITLE_VOB, part);
    std::string full;
    if (!findDVDFile(reader, name.c_str(), full)) break;
    int64_t size = 0;
    if (!part_size(full, name, size)) {
      break;
    }
    // A part that cannot be opened keeps its size; reads that fall into it fail.
    const auto slot = static_cast<std::size_t>(part - 1);
    file->part_blocks[slot] = blocks_of(size);
    file->part_inputs[slot].reset(dvdinput_open_file(full.c_str()));
    file->size_blocks += blocks_of(size);
  }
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
    if (!part_size(full, name, size)) {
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
    return findDVDFile(reader, name.c_str(), full) && part_size(full, name, size);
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
  report("libkestrel: Invalid domain for file open.\n");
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
  report("libkestrel: Invalid domain for file stat.\n");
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

bool information_file_present(disc_reader_t *reader, int title, read_domain_t domain) {
  const std::string name = disc_file_path(title, domain);
  if (reader->is_image) {
    uint32_t block = 0, size = 0;
    return UDFLookupFile(reader, name.c_str(), &block, &size) != UdfLookup::Absent;
  }
  std::string full;
  return findDVDFile(reader, name.c_str(), full) != 0;
}

int findDVDFile(disc_reader_t *reader, const char *name, std::string &full_path) {
  constexpr char kPrefix[] = "/VIDEO_TS/";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0) name += sizeof kPrefix - 1;
  const std::string &root = reader->root_path;
  for (const std::string &dir : {root, root + "/VIDEO_TS/", root + "/video_ts/"})
    if (find_in_directory(dir, name, full_path)) return 1;
  return 0;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

disc_file_t *DVDOpenFile(disc_reader_t *reader, int32_t title, read_domain_t domain) {
  try {
    return open_file(reader, title, domain_number(domain));
  } catch (...) {
    return nullptr;
  }
}

void DVDCloseFile(disc_file_t *file) { delete file; }

int32_t DVDFileSize(disc_file_t *file) { return file ? file->size_blocks : -1; }

int32_t DVDFileStat(disc_reader_t *reader, int32_t title, read_domain_t domain, file_stat_t *stat) {
  try {
    return stat_file(reader, title, domain_number(domain), stat);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
