#include "scrambled.h"

#include <algorithm>

namespace kestrel::tool {

namespace {

// Stream ids (ISO/IEC 13818-1) whose PES packets have no MPEG-2 header
// after their length, and so no scrambling bits: the program stream map,
// padding, private stream 2 (a DVD's navigation packets), ECM, EMM, DSM-CC,
// H.222.1 type E and the program stream directory.
bool has_pes_header(unsigned char id) {
  switch (id) {
    case 0xBC:
    case 0xBE:
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF:
      return false;
    default:
      return id >= 0xBD;
  }
}

}  // namespace

PackScrambling pack_scrambling(const unsigned char *block, std::size_t size) {
  // The pack header: 00 00 01 BA, then the system clock reference starting
  // '01' (an MPEG-1 pack starts '0010' and its packets have no scrambling
  // bits), the mux rate, and in the low three bits of its 14th byte the
  // stuffing bytes that follow.
  constexpr std::size_t kPackHeader = 14;
  if (size < kPackHeader || block[0] != 0 || block[1] != 0 || block[2] != 1 || block[3] != 0xBA ||
      (block[4] & 0xC0) != 0x40)
    return PackScrambling::kNotPack;
  std::size_t at = kPackHeader + (block[13] & 0x07);
  // Packet after packet: a start code, an id and a 16-bit length.  Each
  // step moves at least six bytes on, so a block of 2048 holds at most 339.
  while (at <= size && size - at >= 6) {
    const unsigned char *p = block + at;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) break;
    const unsigned char id = p[3];
    if (id == 0xB9) break;  // the program end code
    const std::size_t length = (std::size_t{p[4]} << 8) | p[5];
    // The byte after the length starts '10' in an MPEG-2 PES header; its
    // bits 5-4 are PES_scrambling_control, 00 for a clear payload.
    if (has_pes_header(id) && length >= 1 && size - at > 6 && (p[6] & 0xC0) == 0x80 &&
        (p[6] & 0x30) != 0)
      return PackScrambling::kScrambled;
    if (length > size - at - 6) break;  // runs past the block
    at += 6 + length;
  }
  return PackScrambling::kClear;
}

int32_t first_scrambled(const unsigned char *blocks, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (pack_scrambling(blocks + static_cast<std::size_t>(i) * DVD_BLOCK_LEN, DVD_BLOCK_LEN) ==
        PackScrambling::kScrambled)
      return i;
  return -1;
}

ScrambleSample &ScrambleSample::operator+=(const ScrambleSample &other) {
  if (scrambled == 0 && other.scrambled != 0) first_scrambled = other.first_scrambled;
  packs += other.packs;
  scrambled += other.scrambled;
  return *this;
}

ScrambleSample sample_scrambling(disc_reader_t *reader, int set, read_domain_t domain,
                                 const std::vector<uint32_t> &starts) {
  ScrambleSample sample;
  const FilePtr file(DVDOpenFile(reader, set, domain));
  if (!file) return sample;
  const int32_t blocks = DVDFileSize(file.get());
  std::vector<unsigned char> data(static_cast<std::size_t>(kSampleBlocks) * DVD_BLOCK_LEN);
  for (const uint32_t start : starts) {
    if (blocks <= 0 || start >= static_cast<uint32_t>(blocks)) continue;
    const int32_t want = std::min<int32_t>(kSampleBlocks, blocks - static_cast<int32_t>(start));
    const int32_t got = KestrelBlocks(file.get(), static_cast<int32_t>(start),
                                      static_cast<std::size_t>(want), data.data());
    for (int32_t i = 0; i < got; ++i) {
      const PackScrambling s =
          pack_scrambling(data.data() + static_cast<std::size_t>(i) * DVD_BLOCK_LEN, DVD_BLOCK_LEN);
      if (s == PackScrambling::kNotPack) continue;
      ++sample.packs;
      if (s != PackScrambling::kScrambled) continue;
      if (sample.scrambled++ == 0) sample.first_scrambled = start + static_cast<uint32_t>(i);
    }
  }
  return sample;
}

void add_first_cell(std::vector<uint32_t> &cells, uint32_t sector) {
  if (cells.size() < kSampledCells && std::find(cells.begin(), cells.end(), sector) == cells.end())
    cells.push_back(sector);
}

std::vector<std::vector<uint32_t>> first_cells(disc_reader_t *reader) {
  std::vector<std::vector<uint32_t>> starts(100);
  const IfoPtr vmg(ifoOpen(reader, 0));
  if (!vmg || vmg->tt_srpt == nullptr || vmg->tt_srpt->title == nullptr) return starts;
  // The first cell of each title, a few for each title set: where a player
  // starts, and where a scrambled title set shows it at once.
  for (int t = 1; t <= vmg->tt_srpt->nr_of_srpts && t <= 99; ++t) {
    const int set = vmg->tt_srpt->title[t - 1].title_set_nr;
    if (set < 1 || set > 99 || starts[static_cast<std::size_t>(set)].size() >= kSampledCells)
      continue;
    kestrel_stream_cell_t *got = nullptr;
    const int32_t count = kestrel_title_cells(reader, t, 1, &got);
    const CellsPtr cells(got);
    if (count > 0 && cells)
      add_first_cell(starts[static_cast<std::size_t>(set)], cells.get()[0].first_sector);
  }
  return starts;
}

std::vector<ScrambleSample> sample_title_sets(disc_reader_t *reader,
                                              const std::vector<std::vector<uint32_t>> &starts) {
  std::vector<ScrambleSample> samples(std::max<std::size_t>(starts.size(), 1));
  for (std::size_t set = 1; set < starts.size() && set <= 99; ++set)
    if (!starts[set].empty())
      samples[set] =
          sample_scrambling(reader, static_cast<int>(set), READ_DOMAIN_TITLE_VOB, starts[set]);
  return samples;
}

Failure scrambled_failure(const std::string &disc, const std::string &what, uint32_t sector,
                          const std::string &where) {
  return Failure(disc + ": " + what + " is scrambled (CSS) at sector " + std::to_string(sector) +
                 where +
                 ": kestrel reads discs as they are and does not descramble; kestrel backup can "
                 "still copy the disc, its bytes as they are");
}

void refuse_scrambled(const ReaderPtr &reader, const TitleRequest &request,
                      const PlayedTitle &played) {
  kestrel_stream_position_t at{};
  if (kestrel_stream_position(played.stream.get(), &at) != 0) return;
  int set = request.menu ? request.menu->set : 0;
  if (!request.menu) {
    const IfoPtr vmg(ifoOpen(reader.get(), 0));
    if (!vmg || vmg->tt_srpt == nullptr || vmg->tt_srpt->title == nullptr || request.title < 1 ||
        request.title > vmg->tt_srpt->nr_of_srpts)
      return;
    set = vmg->tt_srpt->title[request.title - 1].title_set_nr;
  }
  const ScrambleSample sample = sample_scrambling(
      reader.get(), set, request.menu ? READ_DOMAIN_MENU_VOB : READ_DOMAIN_TITLE_VOB, {at.sector});
  if (sample.scrambled > 0)
    throw scrambled_failure(request.disc, played.what, sample.first_scrambled);
}

}  // namespace kestrel::tool
