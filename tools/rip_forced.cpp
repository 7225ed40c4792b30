#include "rip_forced.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "languages.h"
#include "subpicture_units.h"
#include "tool.h"

namespace kestrel::tool {

void mark_forced(TitleStreams &disc, const std::vector<ScannedStream> &scanned, bool forced_track) {
  for (DiscStream &s : disc.subpictures)
    for (const ScannedStream &found : scanned)
      if (found.id == s.id) {
        s.forced = found.all_forced();
        s.forced_track = forced_track && found.forced() > 0 && !found.all_forced();
      }
}

namespace {

// An EBML element's head at `p` (before `end`): its id with its marker bits,
// as the format writes ids, and its size; false when the head does not fit
// or is malformed.  `size` is -1 for an element of unknown size.
bool ebml_head(const uint8_t *&p, const uint8_t *end, uint32_t &id, int64_t &size) {
  if (p >= end || *p == 0) return false;
  int length = 1;
  while (length <= 4 && (*p & (0x80 >> (length - 1))) == 0) ++length;
  if (length > 4 || end - p < length) return false;
  id = 0;
  for (int i = 0; i < length; ++i) id = id << 8 | p[i];
  p += length;
  if (p >= end || *p == 0) return false;
  length = 1;
  while ((*p & (0x80 >> (length - 1))) == 0) ++length;
  if (end - p < length) return false;
  uint64_t value = *p & (0xFFu >> length);
  bool unknown = value == (0xFFu >> length);
  for (int i = 1; i < length; ++i) {
    unknown = unknown && p[i] == 0xFF;
    value = value << 8 | p[i];
  }
  p += length;
  size = unknown ? -1 : static_cast<int64_t>(value);
  return true;
}

}  // namespace

void clear_forced_flags(int fd, const std::vector<uint64_t> &tracks, const std::string &where) {
  if (tracks.empty()) return;
  // The header and its Tracks element lie well inside the first megabyte:
  // the muxer writes them before the first cluster.
  std::vector<uint8_t> head(1 << 20);
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  if (got < 0) throw Failure(where + ": " + std::strerror(errno));
  const uint8_t *const begin = head.data();
  const uint8_t *end = begin + got;
  const uint8_t *p = begin;
  uint32_t id = 0;
  int64_t size = 0;
  // The EBML header, then the Segment, whose children come in turn.
  const auto skip = [&] { return size >= 0 && end - p >= size ? (p += size, true) : false; };
  std::vector<off_t> flags;
  std::vector<uint64_t> found;
  bool tracks_read = false;
  if (ebml_head(p, end, id, size) && id == 0x1A45DFA3 && skip() && ebml_head(p, end, id, size) &&
      id == 0x18538067) {
    if (size >= 0 && end - p > size) end = p + size;
    while (!tracks_read && ebml_head(p, end, id, size)) {
      if (id != 0x1654AE6B) {  // not Tracks: passed over
        if (!skip()) break;
        continue;
      }
      if (size < 0 || end - p < size) break;
      const uint8_t *const tracks_end = p + size;
      while (p < tracks_end && ebml_head(p, tracks_end, id, size) && size >= 0 &&
             tracks_end - p >= size) {
        const uint8_t *const entry_end = p + size;
        if (id == 0xAE) {  // a TrackEntry: its number and its FlagForced
          uint64_t number = 0;
          off_t flag = -1;
          while (p < entry_end && ebml_head(p, entry_end, id, size) && size >= 0 &&
                 entry_end - p >= size) {
            if (id == 0xD7 && size >= 1 && size <= 8) {
              number = 0;
              for (int64_t i = 0; i < size; ++i) number = number << 8 | p[i];
            }
            if (id == 0x55AA && size == 1) flag = static_cast<off_t>(p - begin);
            p += size;
          }
          if (flag >= 0 && std::find(tracks.begin(), tracks.end(), number) != tracks.end()) {
            flags.push_back(flag);
            found.push_back(number);
          }
        }
        p = entry_end;
      }
      tracks_read = true;
    }
  }
  if (found.size() != tracks.size())
    throw Failure(where +
                  ": its Tracks element does not hold the forced flags it was written with");
  for (const off_t at : flags) {
    const uint8_t zero = 0;
    if (::pwrite(fd, &zero, 1, at) != 1) throw Failure(where + ": " + std::strerror(errno));
  }
}

std::string forced_track_name(const std::string &code) {
  const std::string name = language_name(code);
  return name.empty() ? "Forced" : name + " (forced)";
}

ForcedUnits::ForcedUnits() = default;
ForcedUnits::~ForcedUnits() = default;

void ForcedUnits::add(const AVPacket *pkt, const std::function<void(AVPacket *)> &send) {
  if (pkt->size <= 0) return;
  if (held_.empty()) {
    // A unit starts with its size; a piece shorter than that field is no
    // unit's start.
    if (pkt->size < 2) return;
    size_ = static_cast<std::size_t>(pkt->data[0]) << 8 | pkt->data[1];
    unit_.clear();
  }
  std::unique_ptr<AVPacket, PacketFree> copy(av_packet_clone(pkt));
  if (!copy) throw std::bad_alloc();
  held_.push_back(std::move(copy));
  unit_.insert(unit_.end(), pkt->data, pkt->data + pkt->size);
  // Whole, or a size no unit can have, or more bytes than any unit holds.
  if (size_ >= 4 && unit_.size() < size_ && unit_.size() <= 0xFFFF) return;
  SubpictureControl control;
  if (size_ >= 4 && unit_.size() >= size_) control = read_subpicture_control(unit_.data(), size_);
  const bool forced = control.shown && control.forced;
  shown_ += control.shown ? 1 : 0;
  forced_ += forced ? 1 : 0;
  if (forced)
    for (auto &p : held_) send(p.get());
  held_.clear();
  unit_.clear();
}

}  // namespace kestrel::tool
