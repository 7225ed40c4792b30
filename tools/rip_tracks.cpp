#include "rip_tracks.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disc_info.h"
#include "languages.h"
#include "rip_forced.h"
#include "rip_input.h"

namespace kestrel::tool {

namespace {

// The MPEG clock the program stream's times count in.
constexpr AVRational kTicks = {1, 90000};

struct CodecCloser {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;

struct FrameFree {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};

// The sub-pictures' codec private data, as decoders of DVD sub-pictures read
// it (the form of a VobSub index): the frame size and the sixteen colours.
std::string subpicture_private(const TitleStreams &disc) {
  std::string text =
      "size: " + std::to_string(disc.width) + "x" + std::to_string(disc.height) + "\npalette:";
  for (int i = 0; i < 16; ++i) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "%s %06x", i == 0 ? "" : ",", disc.palette[i]);
    text += colour;
  }
  return text + "\n";
}

// What an MPEG video packet says of its picture: whether a group of
// pictures starts with it, and the picture's temporal reference, its place
// in display order within the group (-1 when no picture header is found).
struct PictureHeader {
  bool group = false;
  int temporal_reference = -1;
};

PictureHeader picture_header(const uint8_t *data, int size) {
  PictureHeader h;
  for (int i = 0; i + 5 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    if (data[i + 3] == 0xB8) h.group = true;  // group_start_code
    if (data[i + 3] == 0x00) {                // picture_start_code
      h.temporal_reference = data[i + 4] << 2 | data[i + 5] >> 6;
      return h;
    }
  }
  return h;
}

// Whether a packet of coded audio begins with its coding's frame sync word.
bool starts_frame(AVCodecID codec, const uint8_t *data, int size) {
  switch (codec) {
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
      return size >= 2 && data[0] == 0x0B && data[1] == 0x77;
    case AV_CODEC_ID_DTS:
      return size >= 4 && data[0] == 0x7F && data[1] == 0xFE && data[2] == 0x80 && data[3] == 0x01;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
      return size >= 2 && data[0] == 0xFF && (data[1] & 0xE0) == 0xE0;
    default:
      return true;
  }
}

// Of `count` samples at `rate` placed `length` ticks long, the timeline
// kept `placed` ticks, `cut` of them taken from the start: the samples to
// skip, and how many to keep.  A sample is kept when it starts at or after
// the first picture and before the last one ends.
struct Kept {
  int64_t skip = 0, count = 0;
};

Kept kept_samples(int rate, int64_t count, int64_t length, int64_t placed, int64_t cut) {
  Kept k;
  k.skip = std::min(count, (cut * rate + 89999) / 90000);
  k.count = count - k.skip;
  if (placed + cut < length)  // the title ends inside: the samples before it
    k.count = std::min(k.count, (placed * rate + 45000) / 90000);
  return k;
}

}  // namespace

TitleStreams title_streams(disc_reader_t *reader, const std::string &disc, int title) {
  TitleStreams t;
  t.what = disc + ": title " + std::to_string(title);
  open_video_manager(reader, disc);  // or the failure that says why there is none
  const TitleInfoPtr info(kestrel_title_info(reader, title, 1));
  if (!info || info->status != KESTREL_TITLE_COMPLETE || info->cell_count <= 0 ||
      info->video == nullptr || info->first_pgcn == 0)
    throw Failure(disc + ": title " + std::to_string(title) + "'s streams cannot be read");
  // The streams of the chain the title starts with, as info lists them.
  t.width = info->video->width;
  t.height = info->video->height;
  for (int32_t a = 0; a < info->audio_count; ++a) {
    const kestrel_audio_t &audio = *info->audio[a];
    if (audio.stream_id < 0) continue;
    t.audio.push_back({audio.number, audio.stream_id, audio.language,
                       bibliographic_language(audio.language),
                       audio.coding == KESTREL_AUDIO_LPCM ? audio.bits : 0});
  }
  // The sub-pictures of the picture as it is: 4:3, or 16:9 shown wide.
  const int mode = info->video->aspect == 3 ? KESTREL_SUBP_WIDE : KESTREL_SUBP_4_3;
  for (int32_t s = 0; s < info->subpicture_count; ++s) {
    const kestrel_subpicture_t &subpicture = *info->subpictures[s];
    const int id = subpicture.stream_ids[mode];
    if (id < 0) continue;
    t.subpictures.push_back({subpicture.number, id, subpicture.language,
                             bibliographic_language(subpicture.language), 0});
  }
  std::copy(std::begin(info->palette_rgb), std::end(info->palette_rgb), t.palette);
  return t;
}

void use_video_size(TitleStreams &disc, const AVFormatContext *in) {
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters *video = in->streams[i]->codecpar;
    if (is_stream(in->streams[i], 0xE0) && video->codec_type == AVMEDIA_TYPE_VIDEO &&
        video->width > 0 && video->height > 0) {
      disc.width = video->width;
      disc.height = video->height;
      return;
    }
  }
}

// One output track and where its packets come from.
struct Tracks::Track {
  int id = 0;  // the MPEG stream id it takes
  // Video: the presentation time of the current group's first picture in
  // display order, when a picture of the group has told it.
  int64_t group_start = kNoTime;
  TrackKind kind = TrackKind::kVideo;
  std::size_t index = 0;  // on the timeline
  AVStream *out = nullptr;
  CodecPtr decoder, encoder;  // LPCM of 20 or 24 bits
  std::unique_ptr<AVFrame, FrameFree> frame;
  std::unique_ptr<AVPacket, PacketFree> converted;
  // LPCM of 16 bits, swapped here: its channels, and what a packet left of
  // a sample frame.
  int channels = 0;
  std::vector<uint8_t> pending;
  // LPCM: its rate, and the samples written, so that each packet's length in
  // the MPEG clock is where the samples end less where they began, with no
  // rounding that adds up.
  int rate = 0;
  int64_t samples = 0;
  // Coded audio: the time a piece of a frame carried, for the frame after,
  // and how late the parser times the frames of that piece's pack.
  int64_t carried = kNoTime;
  int64_t late = 0;
  // The last decoding time written (the muxer takes none that goes back),
  // and where the packet being written was read.
  int64_t last_dts = kNoTime;
  int64_t pos = -1;
  // Sub-pictures with a track of their forced units alone: that track, and
  // what picks the units out.
  Track *forced_twin = nullptr;
  std::unique_ptr<ForcedUnits> forced_units;

  int64_t length_of(int64_t count) {
    const int64_t from = samples * 90000 / rate;
    samples += count;
    return samples * 90000 / rate - from;
  }
};

Tracks::Tracks(AVFormatContext *in, AVFormatContext *out, const TitleStreams &disc, int64_t end)
    : in_(in), out_(out), what_(disc.what) {
  timeline_.set_end(end);
  const auto find = [&](int id) -> AVStream * {
    for (unsigned i = 0; i < in->nb_streams; ++i)
      if (is_stream(in->streams[i], id)) return in->streams[i];
    return nullptr;
  };
  const auto add = [&](int id, TrackKind kind, const std::string &language) -> Track & {
    auto t = std::make_unique<Track>();
    t->id = id;
    t->kind = kind;
    t->index = tracks_.size();
    t->out = avformat_new_stream(out, nullptr);
    if (t->out == nullptr) throw std::bad_alloc();
    if (!language.empty()) av_dict_set(&t->out->metadata, "language", language.c_str(), 0);
    tracks_.push_back(std::move(t));
    return *tracks_.back();
  };

  // The video: MPEG video stream 0.
  const AVStream *video = find(0xE0);
  if (video == nullptr) throw Failure(disc.what + " holds no video stream");
  Track &v = add(0xE0, TrackKind::kVideo, "");
  check_av(avcodec_parameters_copy(v.out->codecpar, video->codecpar), "the video stream");
  v.out->codecpar->codec_tag = 0;
  v.out->disposition = AV_DISPOSITION_DEFAULT;

  bool first_audio = true;
  for (const DiscStream &a : disc.audio) {
    const AVStream *st = find(a.id);
    if (st == nullptr || st->codecpar->codec_id == AV_CODEC_ID_NONE) {
      std::fprintf(stderr,
                   "kestrel: audio stream %d (0x%02X) is not in the title's video; left out\n",
                   a.number, a.id);
      continue;
    }
    const int channels = st->codecpar->ch_layout.nb_channels;
    if (st->codecpar->codec_id != AV_CODEC_ID_PCM_DVD &&
        (st->codecpar->sample_rate <= 0 || channels < 1)) {
      // A damaged pack at the stream's start can make libavformat take it
      // for another coding, of which it then finds nothing.
      std::fprintf(stderr,
                   "kestrel: warning: audio stream %d (0x%02X): its coding cannot be told from "
                   "the title's video (a damaged pack?); left out\n",
                   a.number, a.id);
      continue;
    }
    Track &t = add(a.id, TrackKind::kAudio, a.language);
    if (st->codecpar->codec_id == AV_CODEC_ID_PCM_DVD) {
      if (st->codecpar->sample_rate <= 0 || channels < 1 || channels > 8)
        throw Failure("audio stream " + std::to_string(a.number) +
                      " (LPCM) tells no sample rate or channels");
      t.converted.reset(av_packet_alloc());
      if (!t.converted) throw std::bad_alloc();
    }
    if (st->codecpar->codec_id == AV_CODEC_ID_PCM_DVD && a.lpcm_bits == 16) {
      // DVD LPCM of 16 bits is big-endian samples, Matroska's PCM
      // little-endian: a byte swap, done here (a decoder and an encoder
      // would cost a third of the rip).
      t.channels = channels;
      t.rate = st->codecpar->sample_rate;
      AVCodecParameters &par = *t.out->codecpar;
      par.codec_type = AVMEDIA_TYPE_AUDIO;
      par.codec_id = AV_CODEC_ID_PCM_S16LE;
      par.sample_rate = t.rate;
      av_channel_layout_default(&par.ch_layout, channels);
      par.bits_per_coded_sample = 16;
      par.block_align = 2 * channels;
      par.bit_rate = int64_t{16} * channels * t.rate;
    } else if (st->codecpar->codec_id == AV_CODEC_ID_PCM_DVD) {
      // 20 and 24 bits come in groups of samples: decoded, and written as
      // little-endian integer PCM of 24 bits, 20 widened.  Lossless.
      const AVCodec *decoder = avcodec_find_decoder(AV_CODEC_ID_PCM_DVD);
      const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_PCM_S24LE);
      if (decoder == nullptr || encoder == nullptr) throw Failure("no PCM codecs in libavcodec");
      t.decoder.reset(avcodec_alloc_context3(decoder));
      t.encoder.reset(avcodec_alloc_context3(encoder));
      if (!t.decoder || !t.encoder) throw std::bad_alloc();
      check_av(avcodec_parameters_to_context(t.decoder.get(), st->codecpar), "LPCM");
      t.decoder->pkt_timebase = kTicks;
      check_av(avcodec_open2(t.decoder.get(), decoder, nullptr), "the LPCM decoder");
      t.rate = t.decoder->sample_rate;
      t.encoder->sample_rate = t.rate;
      check_av(av_channel_layout_copy(&t.encoder->ch_layout, &t.decoder->ch_layout), "LPCM");
      t.encoder->sample_fmt = AV_SAMPLE_FMT_S32;
      t.encoder->bits_per_raw_sample = 24;
      t.encoder->time_base = {1, t.rate};
      check_av(avcodec_open2(t.encoder.get(), encoder, nullptr), "the PCM encoder");
      check_av(avcodec_parameters_from_context(t.out->codecpar, t.encoder.get()), "PCM");
      t.frame.reset(av_frame_alloc());
      if (!t.frame) throw std::bad_alloc();
    } else {
      check_av(avcodec_parameters_copy(t.out->codecpar, st->codecpar), "an audio stream");
      t.out->codecpar->codec_tag = 0;
    }
    if (first_audio) t.out->disposition = AV_DISPOSITION_DEFAULT;
    first_audio = false;
  }

  // Every sub-picture stream the chain makes available, found or not yet:
  // its parameters are the disc's, and its packets come as they come.
  TitleStreams frame = disc;
  use_video_size(frame, in);
  const std::string extradata = subpicture_private(frame);
  const auto add_subpictures = [&](const DiscStream &s) -> Track & {
    Track &t = add(s.id, TrackKind::kSubtitle, s.language);
    t.out->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    t.out->codecpar->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    t.out->codecpar->width = frame.width;
    t.out->codecpar->height = frame.height;
    t.out->codecpar->extradata =
        static_cast<uint8_t *>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (t.out->codecpar->extradata == nullptr) throw std::bad_alloc();
    std::memcpy(t.out->codecpar->extradata, extradata.data(), extradata.size());
    t.out->codecpar->extradata_size = static_cast<int>(extradata.size());
    return t;
  };
  for (const DiscStream &s : disc.subpictures) {
    Track &t = add_subpictures(s);
    if (s.forced) t.out->disposition |= AV_DISPOSITION_FORCED;
    if (s.forced_unknown) {
      t.out->disposition |= AV_DISPOSITION_FORCED;
      t.forced_units = std::make_unique<ForcedUnits>();
    }
    if (s.forced_track) {
      // Right after its stream, the same packets, the forced units alone.
      Track &twin = add_subpictures(s);
      twin.out->disposition = AV_DISPOSITION_FORCED;
      av_dict_set(&twin.out->metadata, "title", forced_track_name(s.code).c_str(), 0);
      t.forced_twin = &twin;
      t.forced_units = std::make_unique<ForcedUnits>();
    }
  }
}

Tracks::~Tracks() = default;

Tracks::Track *Tracks::track_for(const AVStream *in) {
  for (const auto &t : tracks_)
    if (is_stream(in, t->id) &&
        (t->kind != TrackKind::kVideo || in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO))
      return t.get();
  return nullptr;
}

void Tracks::write(AVPacket *pkt, int index, const CellTime &cell) {
  if (pkt->stream_index < 0 || static_cast<unsigned>(pkt->stream_index) >= in_->nb_streams) return;
  const AVStream *in = in_->streams[pkt->stream_index];
  Track *t = track_for(in);
  if (t == nullptr) return;
  if (pkt->pos >= 0) t->pos = pkt->pos;
  // The title's times, in the MPEG clock.
  av_packet_rescale_ts(pkt, in->time_base, kTicks);
  int64_t pts = pkt->pts == AV_NOPTS_VALUE ? kNoTime : pkt->pts;
  int64_t dts = pkt->dts == AV_NOPTS_VALUE ? kNoTime : pkt->dts;
  if (t->channels > 0) {
    swap_lpcm(*t, pkt, index, cell);
    return;
  }
  if (t->decoder) {
    convert(*t, pkt, index, cell);  // placed when its length is known
    return;
  }
  if (t->kind == TrackKind::kVideo) pts = picture_time(*t, pkt, pts);
  if (t->kind == TrackKind::kAudio) {
    // The tail of a frame whose start lay before the range (or before a
    // damaged pack) is no frame; libavformat's parser gives it the time of
    // its pack, which is that of the first frame starting there, the next,
    // and times the frames after it in the pack one frame late.
    if (!starts_frame(in->codecpar->codec_id, pkt->data, pkt->size)) {
      t->carried = pts;
      t->late = 0;
      return;
    }
    if (pkt->pos >= 0) t->late = 0;  // a pack's first frame: its own time
    if (t->carried != kNoTime && pkt->pos < 0 && pts != kNoTime) t->late = pts - t->carried;
    t->carried = kNoTime;
    if (pts != kNoTime) pts -= t->late;
    if (dts != kNoTime) dts -= t->late;
  }
  int64_t duration = pkt->duration;
  if (!timeline_.place(t->index, t->kind, index, cell, pts, dts, duration)) return;
  // A coded audio frame that starts before the title's end is kept whole
  // (it cannot be cut); its duration says where the title ends, so that the
  // file ends with the last picture.
  pkt->duration = duration;
  pkt->pts = pts;
  pkt->dts = dts;
  if (t->forced_twin != nullptr)
    t->forced_units->add(pkt, [&](AVPacket *unit) { send(*t->forced_twin, unit); });
  else if (t->forced_units != nullptr)
    t->forced_units->add(pkt, [](AVPacket *) {});  // counted only
  send(*t, pkt);
}

// A picture's presentation time.  A program stream need not time every
// picture; one it does not is placed by its temporal reference, its place in
// display order within its group, from a picture of the group it does time.
int64_t Tracks::picture_time(Track &t, const AVPacket *pkt, int64_t pts) {
  const PictureHeader h = picture_header(pkt->data, pkt->size);
  if (h.group) t.group_start = kNoTime;
  const int64_t frame = pkt->duration > 0 ? pkt->duration : 3003;
  if (h.temporal_reference < 0) return pts;
  if (pts != kNoTime) {
    t.group_start = pts - h.temporal_reference * frame;
    return pts;
  }
  return t.group_start == kNoTime ? pts : t.group_start + h.temporal_reference * frame;
}

void Tracks::send(Track &t, AVPacket *pkt) {
  // A damaged pack (a stray stream id, a time stamp gone wrong) can give a
  // track a packet that goes back in time, which no muxer takes: left out,
  // with where it came from, and the rest written.
  const int64_t dts = pkt->dts;
  if (dts != AV_NOPTS_VALUE && t.last_dts != kNoTime && dts < t.last_dts) {
    left_out(t, dts, "goes back in time");
    av_packet_unref(pkt);
    return;
  }
  pkt->stream_index = t.out->index;
  pkt->pos = -1;
  av_packet_rescale_ts(pkt, kTicks, t.out->time_base);
  const int written = av_interleaved_write_frame(out_, pkt);
  if (written == AVERROR(EINVAL)) {
    left_out(t, dts, "cannot be written");
    return;
  }
  if (written < 0) check_av(written, "cannot write the Matroska file");
  if (dts != AV_NOPTS_VALUE) t.last_dts = dts;
}

void Tracks::left_out(const Track &t, int64_t dts, const char *why) {
  const int64_t sector = sector_of_ && t.pos >= 0 ? sector_of_(t.pos) : -1;
  std::string where = sector >= 0 ? "sector " + std::to_string(sector) : "an unknown sector";
  if (dts != AV_NOPTS_VALUE) where += " (" + clock_text(std::max<int64_t>(dts, 0), 3) + ")";
  std::fprintf(
      stderr,
      "kestrel: warning: %s: a packet of stream 0x%02X at %s %s (a damaged pack?); left out\n",
      what_.c_str(), t.id, where.c_str(), why);
}

// Big-endian 16-bit samples to little-endian, in place: sixteen bytes at a
// time where the machine has SSE2 (every x86-64 has), whatever the compiler
// makes of a loop, eight bytes at a time elsewhere.
void swap_samples(uint8_t *p, std::size_t bytes) {
  std::size_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= bytes; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i),
                     _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
  }
#endif
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    word = (word & 0x00FF00FF00FF00FFu) << 8 | (word >> 8 & 0x00FF00FF00FF00FFu);
    std::memcpy(p + i, &word, 8);
  }
  for (; i + 2 <= bytes; i += 2) std::swap(p[i], p[i + 1]);
}

// A packet of 16-bit LPCM: after its header of three bytes (frame number,
// then quantization, rate and channels, then dynamic range), big-endian
// samples, which need not end on a sample frame.  Written as little-endian
// whole frames, the rest kept for the next packet.
//
// The samples are swapped where the demultiplexer put them, the bytes left
// from the packet before (fewer than a sample frame) moved in over the
// header: one buffer per packet, and no allocation or copy of its own, which
// at the rate of LPCM packets (one per pack, the bulk of a title's bytes)
// costs a rip more than the swap.  Only when more bytes are left than the
// header holds (a frame of six channels or more) is a packet made.
void Tracks::swap_lpcm(Track &t, AVPacket *pkt, int index, const CellTime &cell) {
  if (pkt->size <= 3) return;
  // A packet that says it holds something else than the stream began with
  // cannot go into the track.
  if ((pkt->data[1] >> 6 & 3) != 0 || (pkt->data[1] & 7) + 1 != t.channels) return;
  constexpr std::size_t kHeader = 3;
  const auto size = static_cast<std::size_t>(pkt->size) - kHeader;
  const std::size_t frame = 2 * static_cast<std::size_t>(t.channels);
  const std::size_t held = t.pending.size();  // less than a frame
  const std::size_t whole = (held + size) / frame * frame;
  if (whole == 0) {
    t.pending.insert(t.pending.end(), pkt->data + kHeader, pkt->data + pkt->size);
    return;
  }
  // What goes before this packet's samples, and what is left after them.
  uint8_t head[16];
  if (held > 0) std::memcpy(head, t.pending.data(), held);
  t.pending.assign(pkt->data + kHeader + (whole - held), pkt->data + pkt->size);
  int64_t pts = pkt->pts == AV_NOPTS_VALUE ? kNoTime : pkt->pts;
  int64_t dts = pts;
  const int64_t length = t.length_of(static_cast<int64_t>(whole / frame));
  int64_t placed = length, cut = 0;
  if (!timeline_.place(t.index, t.kind, index, cell, pts, dts, placed, &cut)) return;
  // Before the first picture and after the last, the samples cut off.
  const Kept kept = kept_samples(t.rate, static_cast<int64_t>(whole / frame), length, placed, cut);
  AVPacket *out = pkt;
  uint8_t *samples = nullptr;
  if (held <= kHeader) {
    if (const int made = av_packet_make_writable(pkt); made < 0) check_av(made, "LPCM");
    samples = pkt->data + kHeader - held;
    av_packet_free_side_data(pkt);
    pkt->flags = 0;
  } else {
    out = t.converted.get();
    check_av(av_new_packet(out, static_cast<int>(whole)), "LPCM");
    samples = out->data;
    std::memcpy(samples + held, pkt->data + kHeader, whole - held);
  }
  if (held > 0) std::memcpy(samples, head, held);
  swap_samples(samples, whole);
  out->pts = out->dts = pts;
  out->duration = placed;
  out->data = samples + kept.skip * static_cast<int64_t>(frame);
  out->size = static_cast<int>(kept.count * static_cast<int64_t>(frame));
  if (kept.count > 0) send(t, out);
  av_packet_unref(out);
}

// An LPCM packet, decoded and encoded again as Matroska's PCM.  A DVD LPCM
// packet carries no length of its own: its samples are placed on the
// timeline once decoded, as any audio is.
void Tracks::convert(Track &t, AVPacket *pkt, int index, const CellTime &cell) {
  check_av(avcodec_send_packet(t.decoder.get(), pkt), "cannot decode LPCM");
  while (avcodec_receive_frame(t.decoder.get(), t.frame.get()) == 0) {
    int64_t pts = t.frame->pts == AV_NOPTS_VALUE ? kNoTime : t.frame->pts;
    int64_t dts = pts;
    const int64_t length = t.length_of(t.frame->nb_samples);
    int64_t placed = length, cut = 0;
    const Kept kept = timeline_.place(t.index, t.kind, index, cell, pts, dts, placed, &cut)
                          ? kept_samples(t.rate, t.frame->nb_samples, length, placed, cut)
                          : Kept{};
    if (kept.count <= 0) {
      av_frame_unref(t.frame.get());
      continue;
    }
    // Before the first picture and after the last, the samples cut off: the
    // decoder's samples are interleaved, in one plane.
    if (kept.skip > 0) {
      const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(t.frame->format)) *
                        t.frame->ch_layout.nb_channels;
      t.frame->data[0] += kept.skip * bytes;
      t.frame->extended_data[0] = t.frame->data[0];
    }
    t.frame->nb_samples = static_cast<int>(kept.count);
    t.frame->pts = av_rescale_q(pts, kTicks, t.encoder->time_base);
    check_av(avcodec_send_frame(t.encoder.get(), t.frame.get()), "cannot encode PCM");
    av_frame_unref(t.frame.get());
    while (avcodec_receive_packet(t.encoder.get(), t.converted.get()) == 0) {
      av_packet_rescale_ts(t.converted.get(), t.encoder->time_base, kTicks);
      send(t, t.converted.get());
      av_packet_unref(t.converted.get());
    }
  }
}

std::vector<uint64_t> Tracks::not_all_forced() const {
  std::vector<uint64_t> numbers;
  for (const auto &t : tracks_)
    if (t->forced_units != nullptr && t->forced_twin == nullptr &&
        (t->forced_units->shown() == 0 || t->forced_units->forced() < t->forced_units->shown()))
      // Matroska's muxer numbers the tracks from 1 in the streams' order.
      numbers.push_back(static_cast<uint64_t>(t->out->index) + 1);
  return numbers;
}

bool Tracks::audio_ended() const {
  return std::all_of(tracks_.begin(), tracks_.end(), [&](const auto &t) {
    return t->kind != TrackKind::kAudio || timeline_.ended(t->index);
  });
}

void Tracks::flush() {
  for (const auto &t : tracks_) {
    if (!t->encoder) continue;
    avcodec_send_frame(t->encoder.get(), nullptr);
    while (avcodec_receive_packet(t->encoder.get(), t->converted.get()) == 0) {
      av_packet_rescale_ts(t->converted.get(), t->encoder->time_base, kTicks);
      send(*t, t->converted.get());
      av_packet_unref(t->converted.get());
    }
  }
}

}  // namespace kestrel::tool
