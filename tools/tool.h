// What every command of the kestrel tool shares: owning handles for the C
// API's records, the error that ends a command, and the disc's text fields.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "handles.h"
#include "kestrel/kestrel.h"

namespace kestrel::tool {

// A command that cannot do its work throws this; the message becomes one line
// "kestrel: MESSAGE" on standard error and the exit status 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The failure of a command asked for a title the disc does not have: "DISC:
// there is no title N; the disc has M titles".
Failure no_such_title(const std::string &disc, int title, std::size_t count);

// Flushes standard output, or throws when what was written did not get out.
void flush_output();

// Exit statuses.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// What the library said last of a reader at the error level, kept so that a
// command's one line can give the cause, which -v would show in full.
struct LibraryLog {
  std::string last_error;
  // For a disc read over the network: why the last read that failed could
  // not be fetched ("the server answered 403 Forbidden"), which says more
  // than the library's read error.
  std::string remote_failure;
};

class ReadCache;

struct ReaderCloser {
  // The reader's logger's record; it lives as long as the reader.
  std::shared_ptr<LibraryLog> log;
  // For a disc read over the network, the cache its stream reads through;
  // null for a local disc.  Declared after `log`, so released before it, and
  // after the reader (the deleter outlives the reader it closes).
  std::shared_ptr<ReadCache> remote;
  void operator()(disc_reader_t *reader) const { DVDClose(reader); }
};
// A reader with its logger's record; the other records' handles are the
// shared ones.
using ReaderPtr = std::unique_ptr<disc_reader_t, ReaderCloser>;
using api::CellsPtr;
using api::ChainsPtr;
using api::DiscTitlesPtr;
using api::FilePtr;
using api::IfoPtr;
using api::StreamPtr;
using api::TitleInfoPtr;

// Whether the library's own diagnostics are shown (-v): each on standard
// error with its level, "libkestrel: warning: ...".  Otherwise they are held
// back, and a failure is told in the tool's one line alone.  Set once from the
// command line, before any command runs.
void show_library_messages(bool shown);
// Whether they are (-v): libavformat's own messages go the same way.
bool library_messages_shown();

// Opens a disc with the tool's logger, or throws a failure that says why in a
// person's words: the path is not there, cannot be read, is no disc.  An
// http:// or https:// URL (or the name disc_argument gave one) is read
// through the library's stream callbacks over a ReadCache, which is told at
// once where the information files lie.
ReaderPtr open_disc(const std::string &path);

struct ByteRange;
// Tells a disc read over the network the byte ranges about to be read, so
// that they come in one request; nothing for a local disc.
void plan_reads(const ReaderPtr &reader, std::vector<ByteRange> ranges);

// The byte ranges on the image of `blocks` blocks from each of `starts`,
// sectors of title set `set`'s title video (its parts one after another),
// for plan_reads; empty for a local disc.
std::vector<ByteRange> title_video_ranges(const ReaderPtr &reader, int set,
                                          const std::vector<uint32_t> &starts, int32_t blocks);

// The library's last error message for a reader opened by open_disc, as a
// phrase for the tool's one line ("title set 1 has no title video"), or ""
// when it reported none.
std::string library_error(const ReaderPtr &reader);

// The disc's video manager (VIDEO_TS.IFO, or its backup), or a failure that
// says why there is none: not a DVD-Video disc, no VIDEO_TS, or an
// information file that cannot be read.
IfoPtr open_video_manager(disc_reader_t *reader, const std::string &disc);

// Whether a path names a directory: the library reads a directory as a
// VIDEO_TS tree and anything else (image, device, drive, URL) as an image.
bool is_directory(const std::string &path);

// Whether the disc has title set `set` (1 to 99): its information file or
// the backup of it is there.
bool has_title_set(disc_reader_t *reader, int set);

// Throws unless the disc has title set `set` (0 is the video manager, which
// every disc has once it opens).
void require_title_set(disc_reader_t *reader, const std::string &disc, int set);

// The entries of a VOBU address map, as the library counts them.
inline uint32_t vobu_count(const vobu_admap_t &map) {
  return static_cast<uint32_t>(std::max<int32_t>(kestrel_vobu_count(&map), 0));
}

// The program chains title `title` plays (at angle 1, as the library's play
// order has it), each once, in the order it first plays them; empty when
// the title has no play order.
std::vector<int> title_chains(disc_reader_t *reader, int title);

// A stream's or menu's two-letter language code, or "" when none is recorded
// or the bytes are not letters.
std::string language_code(uint16_t code);

// Numbers in increasing order as runs: "2-99", "1, 3-5, 9".
std::string number_runs(const std::vector<int> &numbers);

// Bytes from the disc as text: printable ASCII as it is, anything else as \xNN.
std::string printable(const uint8_t *bytes, size_t size);

// Runs `print`, which writes to standard output (the library's printers do),
// and passes what it wrote on with every byte that is not printable escaped
// as printable() does, line breaks and tabs kept: text from a disc may carry
// terminal control sequences.
void print_escaped(const std::function<void()> &print);

// A UDF d-string of `size` bytes (compression id 8, characters, used length
// in the last byte) as printable text; anything else is shown raw.
std::string dstring_text(const uint8_t *bytes, size_t size);

// The 16 bytes of a disc identifier in lower-case hexadecimal.
std::string hex(const unsigned char *bytes, size_t size);

}  // namespace kestrel::tool
