// The identity layer: recognising a disc without playing it, the disc
// identifier (an MD5 digest of its information files) and the volume labels
// of the ISO 9660 and UDF volume descriptors.  It stands on the information
// files (the identifier needs the title set count), the file layer and the
// UDF layer.
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "file/file_handle.h"
#include "ifo/ifo_cache.h"
#include "io/disc_reader.h"
#include "kestrel/disc_reader.h"
#include "kestrel/ifo_read.h"
#include "kestrel/udf.h"
#include "util/diagnostics.h"
#include "util/handles.h"
#include "util/md5.h"

namespace kestrel {
namespace {

// The ISO 9660 primary volume descriptor: block 16, two fields only.
constexpr uint32_t kIsoPrimaryVolumeBlock = 16;
constexpr std::size_t kIsoVolumeIdOffset = 40;
constexpr std::size_t kIsoVolumeIdSize = 32;
constexpr std::size_t kIsoVolumeSetOffset = 190;
constexpr std::size_t kIsoVolumeSetSize = 128;

// The digest covers the video manager and at most the first nine title sets.
constexpr int kMaxDigestedFiles = 10;

// Information files are read for the digest in pieces of this many bytes:
// enough for any real one in one read, and small enough that a file whose
// size the disc overstates costs no more than this in memory.
constexpr ssize_t kDigestPiece = ssize_t{1} << 16;

// Reads the first `length` bytes of a file, at most 2 GiB - 1 (the byte
// interface's reach), piece by piece from its position, digesting them into
// `ctx` unless it is null.  Returns what the last read returned: 0 or less
// when the file did not read whole, and 0 for a length of 0.
ssize_t read_pieces(disc_file_t *file, ssize_t length, unsigned char *piece, md5_ctx_t *ctx) {
  ssize_t got = length > INT32_MAX ? -1 : 0;
  for (ssize_t done = 0; got >= 0 && done < length; done += got) {
    const auto want = static_cast<int32_t>(std::min<ssize_t>(length - done, kDigestPiece));
    got = KestrelBytes(file, piece, want);
    if (got < want) break;
    if (ctx != nullptr) md5_update(ctx, piece, static_cast<std::size_t>(got));
  }
  return got;
}

int32_t disc_id(disc_reader_t *reader, unsigned char *discid) {
  // VIDEO_TS.IFO may carry a title set's identifier, and then opens as one:
  // without a video manager there is no title set count to go by.
  SharedIfo vmg = shared_ifo(reader, 0);
  if (vmg && vmg->vmgi_mat == nullptr) vmg.reset();
  if (!vmg) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel: DVDDiscId, failed to open VMG IFO!\n");
    return -1;
  }
  const int files = std::min(vmg->vmgi_mat->vmg_nr_of_title_sets + 1, kMaxDigestedFiles);
  vmg.reset();

  md5_ctx_t ctx;
  md5_init(&ctx);
  int counted = 0;
  for (int title = 0; title < files; ++title) {
    // A missing title set leaves no trace in the digest; one that is there but
    // cannot be opened fails the identifier, which would otherwise be another
    // disc's, stable-looking and wrong.
    FilePtr file(DVDOpenFile(reader, title, READ_DOMAIN_IFO));
    if (!file) {
      const NameLookup present = information_file_present(reader, title, READ_DOMAIN_IFO);
      if (present == NameLookup::Absent) continue;
      if (present == NameLookup::Unlisted) {
        // A directory that could not be listed is not one without the file:
        // leaving the title set out would give another disc's identifier.
        report(reader->log, KESTREL_LOG_ERROR,
               "libkestrel: DVDDiscId, could not list the directory of title set %d!\n", title);
        return -1;
      }
      report(reader->log, KESTREL_LOG_ERROR,
             "libkestrel: DVDDiscId, failed to open the information file of title set %d!\n",
             title);
      return -1;
    }
    const auto length = static_cast<ssize_t>(DVDFileSize(file.get())) * DVD_BLOCK_LEN;
    // The file is digested piece by piece: an information file may be large,
    // and holding it whole would cost its size in memory and page faults.
    // Left uninitialised: every byte digested is first read into it.
    std::unique_ptr<unsigned char[]> piece;
    try {
      piece.reset(
          new unsigned char[static_cast<std::size_t>(std::min<ssize_t>(length, kDigestPiece))]);
    } catch (const std::bad_alloc &) {
      report(reader->log, KESTREL_LOG_ERROR,
             "libkestrel: DVDDiscId, failed to allocate memory for file read!\n");
      return -1;
    }
    // An image that ends before the file does cannot give the file's last
    // bytes, and the identifier will fail at that read: the pieces before it
    // are read as always (a read error among them is the one reported) but
    // not digested, which for a file stating a gigabyte is most of the work.
    const bool past_image_end =
        reader->is_image && DVDFileStoredBytes(file.get()) < static_cast<uint64_t>(length);
    ssize_t got = read_pieces(file.get(), length, piece.get(), past_image_end ? nullptr : &ctx);
    // Every read arrived after all (a stream whose size understates it): the
    // file is read again and digested.
    if (past_image_end && got > 0) {
      if (DVDFileSeek(file.get(), 0) != 0) got = -1;
      if (got > 0) got = read_pieces(file.get(), length, piece.get(), &ctx);
    }
    if (got < 0 || (length > 0 && got == 0)) {
      report(reader->log, KESTREL_LOG_ERROR,
             "libkestrel: DVDDiscId read returned %zd bytes, wanted %zd\n", got, length);
      return -1;
    }
    ++counted;
  }
  md5_finish(&ctx);
  std::memcpy(discid, ctx.buffer, 16);
  return counted > 0 ? 0 : -1;
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int32_t DVDDiscID(disc_reader_t *reader, unsigned char *discid) {
  // 0 tells the caller the identifier was written: without one, it is -1.
  if (reader == nullptr || discid == nullptr || called_from_logger(reader, "DVDDiscID")) return -1;
  try {
    return disc_id(reader, discid);
  } catch (...) {
    return -1;
  }
}

int32_t DVDISOVolumeInfo(disc_reader_t *reader, char *volid, uint32_t volid_size,
                         unsigned char *volsetid, uint32_t volsetid_size) {
  if (reader == nullptr || !reader->is_image || called_from_logger(reader, "DVDISOVolumeInfo"))
    return -1;
  std::array<unsigned char, DVD_BLOCK_LEN> block;
  if (DVDRawRead(reader, kIsoPrimaryVolumeBlock, 1, block.data()) != 1) {
    report(reader->log, KESTREL_LOG_ERROR,
           "libkestrel: DVDISOVolumeInfo, failed to read ISO9660 Primary Volume Descriptor!\n");
    return -1;
  }
  if (volid != nullptr && volid_size > 0) {
    // The label is padded with spaces and ends at the first one.
    const unsigned char *field = block.data() + kIsoVolumeIdOffset;
    const auto space = std::find(field, field + kIsoVolumeIdSize, ' ');
    const auto length =
        std::min<std::size_t>(static_cast<std::size_t>(space - field), volid_size - 1);
    std::memcpy(volid, field, length);
    volid[length] = '\0';
  }
  if (volsetid != nullptr && volsetid_size > 0)
    std::memcpy(volsetid, block.data() + kIsoVolumeSetOffset,
                std::min<std::size_t>(volsetid_size, kIsoVolumeSetSize));
  return 0;
}

int32_t DVDUDFVolumeInfo(disc_reader_t *reader, char *volid, uint32_t volid_size,
                         unsigned char *volsetid, uint32_t volsetid_size) {
  if (reader == nullptr || !reader->is_image || called_from_logger(reader, "DVDUDFVolumeInfo"))
    return -1;
  if (volid != nullptr && volid_size > 0 && UDFGetVolumeIdentifier(reader, volid, volid_size) == 0)
    return -1;
  if (volsetid != nullptr && volsetid_size > 0 &&
      UDFGetVolumeSetIdentifier(reader, volsetid, volsetid_size) == 0)
    return -1;
  return 0;
}

}  // extern "C"
