#include "rip_input.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kestrel::tool {

namespace {

// What libavformat asks for at once: whole blocks of 2048 bytes.
constexpr int kBufferSize = 64 * DVD_BLOCK_LEN;

}  // namespace

TitleInput::TitleInput(const ReaderPtr &reader, const TitleRequest &options,
                       const PlayedTitle &played, bool read_on)
    : stream_(played.stream.get()),
      blocks_(reader, options, played),
      read_on_(read_on ? kReadOnBlocks : 0) {
  kestrel_stream_t *stream = stream_;
  const int last = played.last;
  // Each cell placed after those before it, from the first one played: the
  // library's cell starts (the stream's clock), less the first one's.
  const TitleInfoPtr info(kestrel_title_info(reader.get(), options.title, options.angle));
  if (!info || info->status != KESTREL_TITLE_COMPLETE)
    throw Failure(options.disc + ": title " + std::to_string(options.title) +
                  "'s cells cannot be read: " + library_error(reader));
  kestrel_stream_position_t at{};
  const int first = kestrel_stream_position(stream, &at) == 0 ? at.cell_index : 0;
  const int64_t origin = first < info->cell_count ? info->cells[first]->start_ticks : 0;
  for (int32_t i = 0; i < info->cell_count; ++i) {
    const kestrel_title_cell_t &cell = *info->cells[i];
    CellTime c;
    c.start = i > first ? cell.start_ticks - origin : 0;
    if (i >= first && cell.cell.chapter <= last)
      end_ = std::max(end_, cell.start_ticks - origin + std::max<int64_t>(cell.ticks, 0));
    c.past = i >= first && cell.cell.chapter > last;
    cells_.push_back(c);
  }
  auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
  if (buffer != nullptr)
    io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &TitleInput::read, nullptr, nullptr);
  if (io_ == nullptr) {
    av_free(buffer);
    throw std::bad_alloc();
  }
}

TitleInput::~TitleInput() {
  if (io_ != nullptr) av_freep(&io_->buffer);
  avio_context_free(&io_);
}

int TitleInput::cell_at(int64_t pos) const {
  if (pos < 0 || runs_.empty()) return -1;
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), std::pair{pos, INT32_MAX});
  return after == runs_.begin() ? -1 : std::prev(after)->second;
}

int64_t TitleInput::sector_at(int64_t pos) const {
  if (pos < 0 || sectors_.empty()) return -1;
  const auto after = std::upper_bound(sectors_.begin(), sectors_.end(), std::pair{pos, INT64_MAX});
  if (after == sectors_.begin() || pos >= offset_) return -1;
  const auto &run = *std::prev(after);
  return run.second + (pos - run.first) / DVD_BLOCK_LEN;
}

// A run goes on while the sectors read follow one another.
void TitleInput::note_sectors(int64_t sector) {
  if (sectors_.empty() ||
      sectors_.back().second + (offset_ - sectors_.back().first) / DVD_BLOCK_LEN != sector)
    sectors_.emplace_back(offset_, sector);
}

int TitleInput::read(void *opaque, uint8_t *buffer, int size) {
  auto &in = *static_cast<TitleInput *>(opaque);
  // A request smaller than a block is served from one block read whole.
  if (in.held_at_ >= in.held_.size() && size < DVD_BLOCK_LEN) {
    in.held_.resize(DVD_BLOCK_LEN);
    const int got = in.read_blocks(in.held_.data(), 1);
    if (got <= 0) return got == 0 ? AVERROR_EOF : got;
    in.held_at_ = 0;
  }
  if (in.held_at_ < in.held_.size()) {
    const auto n =
        std::min<std::size_t>(static_cast<std::size_t>(size), in.held_.size() - in.held_at_);
    std::memcpy(buffer, in.held_.data() + in.held_at_, n);
    in.held_at_ += n;
    return static_cast<int>(n);
  }
  const int got = in.read_blocks(buffer, size / DVD_BLOCK_LEN);
  return got <= 0 ? (got == 0 ? AVERROR_EOF : got) : got * DVD_BLOCK_LEN;
}

// Whole blocks: their number, 0 at the end of the chapters played, or an
// error code when reading stopped on damage (failure() says where).
int TitleInput::read_blocks(uint8_t *buffer, int blocks) {
  kestrel_stream_position_t at{};
  int32_t got = blocks_.read(buffer, blocks);
  if (got < 0) return AVERROR(EIO);
  if (got > 0) {
    at = blocks_.at();
    range_bytes_ += int64_t{got} * DVD_BLOCK_LEN;
  }
  if (got == 0) got = read_on(buffer, blocks, at);
  if (got == 0) return 0;
  // One read stays in one cell; at the cell's first block stands its first
  // VOBU's navigation pack, which says when the cell's video starts.
  int cell = at.cell_index;
  if (blocks_.skips() != skips_ && cell >= 0 && static_cast<std::size_t>(cell) < cells_.size()) {
    skips_ = blocks_.skips();
    renumbered_ = cell;
    renumbered_as_ = static_cast<int>(cells_.size());
    cells_.push_back(cells_[static_cast<std::size_t>(cell)]);
  }
  const int real = cell;
  if (cell == renumbered_) cell = renumbered_as_;
  if (runs_.empty() || runs_.back().second != cell) runs_.emplace_back(offset_, cell);
  note_sectors(at.sector);
  const kestrel_stream_cell_t *cells = nullptr;
  const int32_t count = kestrel_stream_cells(stream_, &cells);
  pci_t pci;
  dsi_t dsi;
  if (real >= 0 && real < count && at.sector == cells[real].first_sector &&
      kestrel_nav_pack(buffer, &pci, nullptr) == 0)
    cells_[static_cast<std::size_t>(cell)].first_pts = pci.pci_gi.vobu_s_ptm;
  // A cell whose first VOBU was lost to damage (--keep-going): the first
  // pack read of it says when the cell's video starts, as its own first
  // picture's time less the time elapsed in the cell.
  else if (real >= 0 && real < count && cells_[static_cast<std::size_t>(cell)].first_pts < 0 &&
           kestrel_nav_pack(buffer, &pci, &dsi) == 0)
    cells_[static_cast<std::size_t>(cell)].first_pts =
        std::max<int64_t>(int64_t{pci.pci_gi.vobu_s_ptm} - kestrel_time_pts(&dsi.dsi_gi.c_eltm), 0);
  offset_ += int64_t{got} * DVD_BLOCK_LEN;
  return got;
}

// The range is read: on into the cells after it, straight from the stream
// (not through TitleBlocks, whose damage is the range's).
int32_t TitleInput::read_on(uint8_t *buffer, int32_t blocks, kestrel_stream_position_t &at) {
  if (read_on_ <= 0 || blocks_.failed() || kestrel_stream_position(stream_, &at) != 0 ||
      at.cell_index < 0 || static_cast<std::size_t>(at.cell_index) >= cells_.size() ||
      !cells_[static_cast<std::size_t>(at.cell_index)].past) {
    read_on_ = 0;
    return 0;
  }
  const int32_t got = kestrel_stream_read(stream_, buffer, std::min(blocks, read_on_));
  // Its packs, up to the first block that is none.
  int32_t packs = 0;
  while (packs < got && is_pack(buffer + static_cast<std::size_t>(packs) * DVD_BLOCK_LEN)) ++packs;
  read_on_ = packs < got || got <= 0 ? 0 : read_on_ - packs;
  return packs;
}

void show_libav_messages() {
  av_log_set_level(library_messages_shown() ? AV_LOG_INFO : AV_LOG_QUIET);
}

void check_av(int result, const std::string &doing) {
  if (result >= 0) return;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(result, text, sizeof text);
  throw Failure(doing + ": " + text);
}

TitleDemuxer::TitleDemuxer(const ReaderPtr &reader, const TitleRequest &options,
                           const PlayedTitle &played, bool read_on)
    : input_(reader, options, played, read_on), what_(options.disc + ": " + played.what) {
  // Its streams known from a long look ahead, since an audio stream may
  // begin late.
  format_ = avformat_alloc_context();
  if (format_ == nullptr) throw std::bad_alloc();
  format_->pb = input_.io();
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->probesize = int64_t{64} << 20;
  format_->max_analyze_duration = int64_t{30} * AV_TIME_BASE;
  // A failed open frees the context.
  const int opened = avformat_open_input(&format_, nullptr, av_find_input_format("mpeg"), nullptr);
  if (opened < 0 && input_.failed()) throw input_.failure();
  check_av(opened, what_ + " cannot be read as a program stream");
  // The look ahead may meet damage and still succeed, with the streams that
  // begin past it missing: damage met while probing stops the command here,
  // whatever the probe returned, before any stream is taken for absent.
  avformat_find_stream_info(format_, nullptr);
  if (input_.failed()) {
    avformat_close_input(&format_);
    throw input_.failure();
  }
}

TitleDemuxer::~TitleDemuxer() { avformat_close_input(&format_); }

bool TitleDemuxer::next(AVPacket *pkt, int &cell) {
  const int result = av_read_frame(format_, pkt);
  if (input_.failed()) {
    av_packet_unref(pkt);
    throw input_.failure();
  }
  if (result == AVERROR_EOF) return false;
  if (result < 0) check_av(result, what_ + " cannot be demultiplexed");
  const auto stream = static_cast<std::size_t>(pkt->stream_index);
  if (stream >= last_cell_.size()) last_cell_.resize(stream + 1, -1);
  if (pkt->pos >= 0) last_cell_[stream] = input_.cell_at(pkt->pos);
  cell = last_cell_[stream];
  return true;
}

void TitleDemuxer::read_all(Progress &progress, const std::function<void()> &between,
                            const std::function<void(AVPacket *, int)> &each) {
  struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
  };
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (!pkt) throw std::bad_alloc();
  int64_t shown = 0;
  for (;;) {
    between();
    int cell = -1;
    try {
      if (!next(pkt.get(), cell)) break;
    } catch (const Failure &) {
      progress.finish(false);
      throw;
    }
    each(pkt.get(), cell);
    av_packet_unref(pkt.get());
    progress.add(input_.range_bytes() - shown);
    shown = input_.range_bytes();
  }
}

}  // namespace kestrel::tool
