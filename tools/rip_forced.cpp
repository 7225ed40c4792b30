#include "rip_forced.h"

#include <new>

#include "languages.h"
#include "subpicture_units.h"

namespace kestrel::tool {

void mark_forced(TitleStreams &disc, const std::vector<ScannedStream> &scanned, bool forced_track) {
  for (DiscStream &s : disc.subpictures)
    for (const ScannedStream &found : scanned)
      if (found.id == s.id) {
        s.forced = found.all_forced();
        s.forced_track = forced_track && found.forced() > 0 && !found.all_forced();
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
