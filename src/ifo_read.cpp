// The DVD-Video information files: VIDEO_TS.IFO (the video manager) and
// VTS_nn_0.IFO (one per title set), each with a .BUP backup.  Every table is
// read into its public record, numbers converted from big-endian, bit-packed
// records unpacked; values that break the format's rules are reported with
// CHECK_ZERO and CHECK_VALUE and kept as read.
//
// Counts, offsets and lengths come from the disc: no allocation or read is
// sized by them before they have been checked against what the file holds.
#include "kestrel/ifo_read.h"

#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "byteorder.h"
#include "diagnostics.h"
#include "disc_file.h"
#include "ifo_internal.h"
#include "kestrel/bitreader.h"
#include "user_ops.h"

namespace kestrel {
namespace {

// ---- Records and their release ----------------------------------------------------

// Public records are plain C allocations, released with free().
struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
// Owner for a block that holds no further allocations. Records with arrays of their own need a
// deleter that walks them, such as PttDeleter or PtlMaitDeleter.
template <typename T>
using CPtr = std::unique_ptr<T, FreeDeleter>;

// What the tables of one information file may allocate: this many times the
// file's size, and at least kTableBudgetFloor.  The tables of real discs take
// less than their file (their records are about as large as the bytes they
// come from); the margin is wide, and a file that claims more is crafted.
constexpr uint64_t kTableBudgetFactor = 16;
// The floor is 1 MiB and matters for small files: 10 blocks are 20480 bytes, times 16 gives
// 327680, so the floor applies. From 32 blocks on, the factor gives at least as much.
constexpr uint64_t kTableBudgetFloor = 1 << 20;

// A negative block count is taken as zero, so the cast to unsigned cannot turn it into an enormous
// budget. The result depends on the file size alone, which lets open_and_parse compute it again
// for its message.
uint64_t table_budget(const disc_file_t *file) {
  const auto bytes = static_cast<uint64_t>(std::max(file->size_blocks, 0)) * DVD_BLOCK_LEN;
  return std::max(kTableBudgetFloor, kTableBudgetFactor * bytes);
}

// Takes `bytes` from the file's table budget; false when it would run out.
bool charge(ifo_file_t *ifofile, uint64_t bytes) {
  table_reading_t &t = ifofile->file->tables;
  // The budget is set on the first charge and then counts down. Assigning a fresh table_reading_t,
  // as parse and guarded do, clears budget_set and so starts it anew.
  if (!t.budget_set) {
    t.budget_left = table_budget(ifofile->file);
    t.budget_set = true;
  }
  // A refused request takes nothing from the budget, but over_budget stays set. read_tables tests
  // that flag after each table, so the refusal counts even if the table's reader goes on and
  // returns success.
  if (bytes > t.budget_left) {
    t.over_budget = true;
    return false;
  }
  t.budget_left -= bytes;
  return true;
}

// A zero-filled allocation for a table, charged to the file's budget.  An
// allocation that fails marks the table reading as failed.
void *table_calloc(ifo_file_t *ifofile, std::size_t count, std::size_t size) {
  // An empty list still gets one zeroed element. calloc may return null for a size of zero, and
  // callers take null to mean failure.
  if (count == 0) count = 1;
  // The division finds an overflow of count * size before the product is formed and charged.
  // Neither refusal sets `failed`, which is kept for an allocation the machine could not provide.
  if (count > SIZE_MAX / size || !charge(ifofile, uint64_t{count} * size)) return nullptr;
  void *p = std::calloc(count, size);
  if (p == nullptr) ifofile->file->tables.failed = true;
  return p;
}

// The returned owner covers the time until the block is stored in a plain C record with release().
// From then on the free function or deleter of that record is responsible for it.
template <typename T>
CPtr<T> calloc_records(ifo_file_t *ifofile, std::size_t count = 1) {
  return CPtr<T>(static_cast<T *>(table_calloc(ifofile, count, sizeof(T))));
}

// ---- Positioning and reading ---------------------------------------------------------

// Positions the file at a byte offset; succeeds only on landing exactly there.
bool seek_to(ifo_file_t *ifofile, uint64_t offset) {
  // The seek works with signed 32-bit offsets, so a larger one is refused before the cast could
  // make it negative. With 2048-byte sectors the last sector that can be reached is 1048575.
  if (offset > INT32_MAX) return false;
  const auto wanted = static_cast<int32_t>(offset);
  return DVDFileSeek(ifofile->file, wanted) == wanted;
}

// Reads exactly `size` bytes at the position: a read counts only when it
// delivers a positive count, so a read of nothing fails too.  A failure is
// the medium's (and marks the reading failed) when the bytes lie inside what
// the file holds; past its end, it is the table's offset that is wrong.
bool read_bytes(ifo_file_t *ifofile, void *data, uint64_t size) {
  // A size that does not fit the signed count is refused without setting `failed`: it is treated
  // as a wrong length, not as a fault of the medium.
  if (size > INT32_MAX) return false;
  const int32_t got = KestrelBytes(ifofile->file, data, static_cast<int32_t>(size));
  if (got > 0) return true;
  const int64_t readable = DVDFileReadableBytes(ifofile->file);
  // With 100 bytes readable, a failed read of 50 sets `failed`, and read_tables will not accept
  // the table. A failed read of 500 leaves the flag clear unless the read itself returned a
  // negative count; an optional table is then dropped without a turn to the backup.
  if (got < 0 || readable < 0 || size <= static_cast<uint64_t>(readable))
    ifofile->file->tables.failed = true;
  return false;
}

// Whether `size` bytes can come from the position onward; checked before a
// length taken from the disc sizes an allocation.
bool holds(ifo_file_t *ifofile, uint64_t size) {
  // The usual order in the table readers is this test, then table_calloc, then read_bytes. A false
  // length on the disc is thus turned away before it costs memory or budget.
  const int64_t readable = DVDFileReadableBytes(ifofile->file);
  // When the remaining size cannot be told, the caller gets false as for a short file, but
  // `failed` records that the contents are not to blame.
  if (readable < 0) {
    ifofile->file->tables.failed = true;
    return false;
  }
  return size <= static_cast<uint64_t>(readable);
}

// The sector is widened before the multiplication. In 32 bits the product would wrap from sector
// 2097152 on, and the range test in seek_to would see a small, wrong offset.
uint64_t sector_offset(uint32_t sector) { return uint64_t{sector} * DVD_BLOCK_LEN; }

// ---- The bit reader over a local copy ------------------------------------------------

// Unpacks a bit-packed record from a copy of its raw bytes.  On a local buffer
// the bit reader cannot fail to start; if it did, that is an internal error.
class Bits {
 public:
  // Because of the copy, a caller may pass the very record it then overwrites, as read_video_attr
  // does. At most 24 bytes are taken, which is just enough for cell_playback_t. For a shorter
  // record the rest of the buffer is unset, so the widths read must not add up to more than size *
  // 8 bits.
  Bits(const void *raw, std::size_t size) {
    std::memcpy(copy_, raw, std::min(size, sizeof copy_));
    if (!kestrel_getbits_init(&state_, copy_)) std::abort();
  }
  // Each call consumes the next `width` bits, so the order of the assignments in the functions
  // below is the layout on the disc. Moving or dropping one of them shifts the fields that follow
  // it.
  uint32_t operator()(uint32_t width) { return kestrel_getbits(&state_, width); }

 private:
  uint8_t copy_[24];
  bitstream_state_t state_;
};

}  // namespace

// ---- Stream attributes ------------------------------------------------------------------

void read_video_attr(video_attr_t *attr) {
  // The input is the record itself, holding the two raw bytes that the caller copied in, and the
  // unpacked fields replace them. A second call on the same record would unpack already unpacked
  // data. The widths add up to 16 bits.
  Bits bits(attr, sizeof *attr);
  attr->mpeg_version = bits(2);
  attr->video_format = bits(2);
  attr->display_aspect_ratio = bits(2);
  attr->permitted_display_modes = bits(2);
  attr->ntsc_cc_1 = bits(1);
  attr->ntsc_cc_2 = bits(1);
  attr->unknown1 = bits(1);
  attr->reserved1 = bits(1);
  attr->picture_size = bits(2);
  attr->source_letterboxed = bits(1);
  attr->film_mode = bits(1);
}

// Works in place like read_video_attr. The widths add up to 64 bits, the 8 bytes that callers copy
// for an audio stream.
void read_audio_attr(audio_attr_t *attr) {
  Bits bits(attr, sizeof *attr);
  attr->audio_format = bits(3);
  attr->multichannel_extension = bits(1);
  attr->lang_type = bits(2);
  attr->application_mode = bits(2);
  attr->quant_drc = bits(2);
  attr->sample_frequency = bits(2);
  attr->unknown1 = bits(1);
  attr->channels = bits(3);
  // The code is read as one 16-bit number, so the first stored byte becomes the high one: the
  // bytes 0x65 0x6E give 0x656E.
  attr->lang_code = static_cast<uint16_t>(bits(16));
  attr->content_kind = static_cast<uint8_t>(bits(8));
  attr->unknown2 = static_cast<uint8_t>(bits(8));
  attr->unknown3 = static_cast<uint8_t>(bits(8));
  attr->app_info_a = bits(1);
  attr->app_info_b = bits(3);
  attr->app_info_c = bits(2);
  attr->app_info_d = bits(1);
  attr->app_info_e = bits(1);
}

// Works in place as well. The widths add up to 48 bits, the 6 bytes of a sub-picture slot; the
// length arithmetic in read_vts_atrt divides by the same 6.
void read_subp_attr(subp_attr_t *attr) {
  Bits bits(attr, sizeof *attr);
  attr->code_mode = bits(3);
  attr->unknown1 = bits(3);
  attr->type = bits(2);
  attr->unknown2 = static_cast<uint8_t>(bits(8));
  attr->lang_code = static_cast<uint16_t>(bits(16));
  attr->content_kind = static_cast<uint8_t>(bits(8));
  attr->unknown3 = static_cast<uint8_t>(bits(8));
}

// The widths add up to 40 bits. read_vtsi_mat calls this for its eight slots right before checking
// them, since the zero fields mean nothing until they are unpacked.
void read_multichannel_ext(multichannel_ext_t *ext) {
  // Only the first five bytes carry fields; zero6 stays as read.
  Bits bits(ext, 5);
  ext->zero1 = bits(7);
  ext->channel0_flag = bits(1);
  ext->zero2 = bits(7);
  ext->channel1_flag = bits(1);
  ext->zero3 = bits(4);
  ext->channel2_flag1 = bits(1);
  ext->channel2_flag2 = bits(1);
  ext->channel2_flag3 = bits(1);
  ext->channel2_flag4 = bits(1);
  ext->zero4 = bits(4);
  ext->channel3_flag1 = bits(1);
  ext->channel3_flag2 = bits(1);
  ext->channel3_flag3 = bits(1);
  ext->channel3_flag4 = bits(1);
  ext->zero5 = bits(4);
  ext->channel4_flag1 = bits(1);
  ext->channel4_flag2 = bits(1);
  ext->channel4_flag3 = bits(1);
  ext->channel4_flag4 = bits(1);
}

// ---- Management information tables ------------------------------------------------------

// The condition texts below are printed as written: keep their spelling.
// clang-format off

int read_vmgi_mat(ifo_file_t *ifofile) {
  // Cleared before anything can fail. Later readers take a non-null vmgi_mat as the sign of a
  // video manager file, so a failed attempt must not leave a pointer here.
  ifofile->vmgi_mat = nullptr;
  auto record = calloc_records<vmgi_mat_t>(ifofile);
  if (!record) return 0;
  uint8_t raw[sizeof(vmgi_mat_t)];
  if (!seek_to(ifofile, 0) || !read_bytes(ifofile, raw, sizeof raw)) return 0;
  // The identifier tells the two kinds of file apart. parse relies on the 0 returned here for a
  // title set file and then tries read_vtsi_mat on the same handle.
  if (std::memcmp(raw, "DVDVIDEO-VMG", 12) != 0) return 0;

  vmgi_mat_t *vmgi_mat = record.get();
  // The cursor moves on with each call, so the calls below must keep the order and widths of the
  // disc record. Reserved areas are copied rather than skipped, because the checks further down
  // look at them.
  BeCursor c(raw, sizeof raw);
  c.raw(vmgi_mat->vmg_identifier, 12);
  vmgi_mat->vmg_last_sector = c.u32();
  c.raw(vmgi_mat->zero_1, 12);
  vmgi_mat->vmgi_last_sector = c.u32();
  vmgi_mat->zero_2 = c.u8();
  vmgi_mat->specification_version = c.u8();
  vmgi_mat->vmg_category = c.u32();
  vmgi_mat->vmg_nr_of_volumes = c.u16();
  vmgi_mat->vmg_this_volume_nr = c.u16();
  vmgi_mat->disc_side = c.u8();
  c.raw(vmgi_mat->zero_3, 19);
  vmgi_mat->vmg_nr_of_title_sets = c.u16();
  c.raw(vmgi_mat->provider_identifier, 32);
  vmgi_mat->vmg_pos_code = c.u64();
  c.raw(vmgi_mat->zero_4, 24);
  vmgi_mat->vmgi_last_byte = c.u32();
  vmgi_mat->first_play_pgc = c.u32();
  c.raw(vmgi_mat->zero_5, 56);
  vmgi_mat->vmgm_vobs = c.u32();
  vmgi_mat->tt_srpt = c.u32();
  vmgi_mat->vmgm_pgci_ut = c.u32();
  vmgi_mat->ptl_mait = c.u32();
  vmgi_mat->vts_atrt = c.u32();
  vmgi_mat->txtdt_mgi = c.u32();
  vmgi_mat->vmgm_c_adt = c.u32();
  vmgi_mat->vmgm_vobu_admap = c.u32();
  c.raw(vmgi_mat->zero_6, 32);
  c.raw(&vmgi_mat->vmgm_video_attr, 2);
  vmgi_mat->zero_7 = c.u8();
  vmgi_mat->nr_of_vmgm_audio_streams = c.u8();
  c.raw(&vmgi_mat->vmgm_audio_attr, 8);
  c.raw(vmgi_mat->zero_8, 56);
  c.raw(vmgi_mat->zero_9, 17);
  vmgi_mat->nr_of_vmgm_subp_streams = c.u8();
  c.raw(&vmgi_mat->vmgm_subp_attr, 6);
  c.raw(vmgi_mat->zero_10, 162);

  // The raw copies above left these records in disc layout. They must be unpacked once, before a
  // caller looks at their fields.
  read_video_attr(&vmgi_mat->vmgm_video_attr);
  read_audio_attr(&vmgi_mat->vmgm_audio_attr);
  read_subp_attr(&vmgi_mat->vmgm_subp_attr);

  CHECK_ZERO(vmgi_mat->zero_1);
  CHECK_ZERO(vmgi_mat->zero_2);
  CHECK_ZERO(vmgi_mat->zero_3);
  CHECK_ZERO(vmgi_mat->zero_4);
  CHECK_ZERO(vmgi_mat->zero_5);
  CHECK_ZERO(vmgi_mat->zero_6);
  CHECK_ZERO(vmgi_mat->zero_7);
  CHECK_ZERO(vmgi_mat->zero_8);
  CHECK_ZERO(vmgi_mat->zero_9);
  CHECK_ZERO(vmgi_mat->zero_10);
  CHECK_VALUE(vmgi_mat->vmg_last_sector != 0);
  CHECK_VALUE(vmgi_mat->vmgi_last_sector != 0);
  CHECK_VALUE(vmgi_mat->vmgi_last_sector * 2 <= vmgi_mat->vmg_last_sector);
  CHECK_VALUE(vmgi_mat->vmg_nr_of_volumes != 0);
  CHECK_VALUE(vmgi_mat->vmg_this_volume_nr != 0);
  CHECK_VALUE(vmgi_mat->vmg_this_volume_nr <= vmgi_mat->vmg_nr_of_volumes);
  CHECK_VALUE(vmgi_mat->disc_side == 1 || vmgi_mat->disc_side == 2);
  CHECK_VALUE(vmgi_mat->vmg_nr_of_title_sets != 0);
  CHECK_VALUE(vmgi_mat->vmgi_last_byte >= 341);
  // The division gives the sector that holds the last byte. A last byte of 4095 lies in sector 1,
  // so vmgi_last_sector must be at least 1.
  CHECK_VALUE(vmgi_mat->vmgi_last_byte / DVD_BLOCK_LEN <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->first_play_pgc < vmgi_mat->vmgi_last_byte);
  // Zero stands for no menu video. Any other start must lie after the information tables and
  // before the last sector of the whole set.
  CHECK_VALUE(vmgi_mat->vmgm_vobs == 0 || (vmgi_mat->vmgm_vobs > vmgi_mat->vmgi_last_sector && vmgi_mat->vmgm_vobs < vmgi_mat->vmg_last_sector));
  CHECK_VALUE(vmgi_mat->tt_srpt <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->vmgm_pgci_ut <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->ptl_mait <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->vts_atrt <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->txtdt_mgi <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->vmgm_c_adt <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->vmgm_vobu_admap <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->nr_of_vmgm_audio_streams <= 1);
  CHECK_VALUE(vmgi_mat->nr_of_vmgm_subp_streams <= 1);

  // A record that broke some of the checks is handed over all the same. A return of 0 means that
  // the allocation, the read or the identifier failed.
  ifofile->vmgi_mat = record.release();
  return 1;
}

// Counterpart of read_vmgi_mat for a title set file. It seeks to byte 0 itself, so it does not
// matter where an earlier attempt left the position.
int read_vtsi_mat(ifo_file_t *ifofile) {
  ifofile->vtsi_mat = nullptr;
  auto record = calloc_records<vtsi_mat_t>(ifofile);
  if (!record) return 0;
  uint8_t raw[sizeof(vtsi_mat_t)];
  if (!seek_to(ifofile, 0) || !read_bytes(ifofile, raw, sizeof raw)) return 0;
  if (std::memcmp(raw, "DVDVIDEO-VTS", 12) != 0) return 0;

  vtsi_mat_t *vtsi_mat = record.get();
  BeCursor c(raw, sizeof raw);
  c.raw(vtsi_mat->vts_identifier, 12);
  vtsi_mat->vts_last_sector = c.u32();
  c.raw(vtsi_mat->zero_1, 12);
  vtsi_mat->vtsi_last_sector = c.u32();
  vtsi_mat->zero_2 = c.u8();
  vtsi_mat->specification_version = c.u8();
  vtsi_mat->vts_category = c.u32();
  // Reserved fields keep their disc bytes, whatever their width.
  c.raw(&vtsi_mat->zero_3, 2);
  c.raw(&vtsi_mat->zero_4, 2);
  vtsi_mat->zero_5 = c.u8();
  c.raw(vtsi_mat->zero_6, 19);
  c.raw(&vtsi_mat->zero_7, 2);
  c.raw(vtsi_mat->zero_8, 32);
  c.raw(&vtsi_mat->zero_9, 8);
  c.raw(vtsi_mat->zero_10, 24);
  vtsi_mat->vtsi_last_byte = c.u32();
  c.raw(&vtsi_mat->zero_11, 4);
  c.raw(vtsi_mat->zero_12, 56);
  vtsi_mat->vtsm_vobs = c.u32();
  vtsi_mat->vtstt_vobs = c.u32();
  vtsi_mat->vts_ptt_srpt = c.u32();
  vtsi_mat->vts_pgcit = c.u32();
  vtsi_mat->vtsm_pgci_ut = c.u32();
  vtsi_mat->vts_tmapt = c.u32();
  vtsi_mat->vtsm_c_adt = c.u32();
  vtsi_mat->vtsm_vobu_admap = c.u32();
  vtsi_mat->vts_c_adt = c.u32();
  vtsi_mat->vts_vobu_admap = c.u32();
  c.raw(vtsi_mat->zero_13, 24);
  c.raw(&vtsi_mat->vtsm_video_attr, 2);
  vtsi_mat->zero_14 = c.u8();
  vtsi_mat->nr_of_vtsm_audio_streams = c.u8();
  c.raw(&vtsi_mat->vtsm_audio_attr, 8);
  c.raw(vtsi_mat->zero_15, 56);
  c.raw(vtsi_mat->zero_16, 17);
  vtsi_mat->nr_of_vtsm_subp_streams = c.u8();
  c.raw(&vtsi_mat->vtsm_subp_attr, 6);
  c.raw(vtsi_mat->zero_17, 162);
  c.raw(&vtsi_mat->zero_18, 2);
  c.raw(&vtsi_mat->vts_video_attr, 2);
  vtsi_mat->zero_19 = c.u8();
  vtsi_mat->nr_of_vts_audio_streams = c.u8();
  c.raw(vtsi_mat->vts_audio_attr, sizeof vtsi_mat->vts_audio_attr);
  c.raw(vtsi_mat->zero_20, 17);
  vtsi_mat->nr_of_vts_subp_streams = c.u8();
  c.raw(vtsi_mat->vts_subp_attr, sizeof vtsi_mat->vts_subp_attr);
  c.raw(&vtsi_mat->zero_21, 2);
  c.raw(vtsi_mat->vts_mu_audio_attr, sizeof vtsi_mat->vts_mu_audio_attr);

  // Every slot is decoded, whatever the stream counts say.
  read_video_attr(&vtsi_mat->vtsm_video_attr);
  read_video_attr(&vtsi_mat->vts_video_attr);
  read_audio_attr(&vtsi_mat->vtsm_audio_attr);
  for (auto &attr : vtsi_mat->vts_audio_attr) read_audio_attr(&attr);
  read_subp_attr(&vtsi_mat->vtsm_subp_attr);
  for (auto &attr : vtsi_mat->vts_subp_attr) read_subp_attr(&attr);

  CHECK_ZERO(vtsi_mat->zero_1);
  CHECK_ZERO(vtsi_mat->zero_2);
  CHECK_ZERO(vtsi_mat->zero_3);
  CHECK_ZERO(vtsi_mat->zero_4);
  CHECK_ZERO(vtsi_mat->zero_5);
  CHECK_ZERO(vtsi_mat->zero_6);
  CHECK_ZERO(vtsi_mat->zero_7);
  CHECK_ZERO(vtsi_mat->zero_8);
  CHECK_ZERO(vtsi_mat->zero_9);
  CHECK_ZERO(vtsi_mat->zero_10);
  CHECK_ZERO(vtsi_mat->zero_11);
  CHECK_ZERO(vtsi_mat->zero_12);
  CHECK_ZERO(vtsi_mat->zero_13);
  CHECK_ZERO(vtsi_mat->zero_14);
  CHECK_ZERO(vtsi_mat->zero_15);
  CHECK_ZERO(vtsi_mat->zero_16);
  CHECK_ZERO(vtsi_mat->zero_17);
  CHECK_ZERO(vtsi_mat->zero_18);
  CHECK_ZERO(vtsi_mat->zero_19);
  CHECK_ZERO(vtsi_mat->zero_20);
  CHECK_ZERO(vtsi_mat->zero_21);
  CHECK_VALUE(vtsi_mat->vtsi_last_sector*2 <= vtsi_mat->vts_last_sector);
  // As in the video manager: a last byte of 2048 is already in sector 1, so vtsi_last_sector must
  // not be 0 then.
  CHECK_VALUE(vtsi_mat->vtsi_last_byte/DVD_BLOCK_LEN <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vtsm_vobs == 0 || (vtsi_mat->vtsm_vobs > vtsi_mat->vtsi_last_sector && vtsi_mat->vtsm_vobs < vtsi_mat->vts_last_sector));
  CHECK_VALUE(vtsi_mat->vtstt_vobs == 0 || (vtsi_mat->vtstt_vobs > vtsi_mat->vtsi_last_sector && vtsi_mat->vtstt_vobs < vtsi_mat->vts_last_sector));
  CHECK_VALUE(vtsi_mat->vts_ptt_srpt <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vts_pgcit <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vtsm_pgci_ut <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vts_tmapt <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vtsm_c_adt <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vtsm_vobu_admap <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vts_c_adt <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vts_vobu_admap <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->nr_of_vtsm_audio_streams <= 1);
  CHECK_VALUE(vtsi_mat->nr_of_vtsm_subp_streams <= 1);
  CHECK_VALUE(vtsi_mat->nr_of_vts_audio_streams <= 8);
  // With 3 streams, slots 3 to 7 must be zero. A count above 8 has just been reported and names no
  // unused slots, so the scan is left out.
  if (vtsi_mat->nr_of_vts_audio_streams <= 8)
    for (int i = vtsi_mat->nr_of_vts_audio_streams; i < 8; ++i) CHECK_ZERO(vtsi_mat->vts_audio_attr[i]);
  CHECK_VALUE(vtsi_mat->nr_of_vts_subp_streams <= 32);
  if (vtsi_mat->nr_of_vts_subp_streams <= 32)
    for (int i = vtsi_mat->nr_of_vts_subp_streams; i < 32; ++i) CHECK_ZERO(vtsi_mat->vts_subp_attr[i]);
  for (int i = 0; i < 8; ++i) {
    read_multichannel_ext(&vtsi_mat->vts_mu_audio_attr[i]);
    // A bit field has no address and no sizeof, so a check that works on the bytes of a member
    // cannot be applied to zero1 to zero5. zero6 lies outside the unpacked bytes and goes through
    // CHECK_ZERO.
    CHECK_ZERO_BITS(vtsi_mat->vts_mu_audio_attr[i].zero1);
    CHECK_ZERO_BITS(vtsi_mat->vts_mu_audio_attr[i].zero2);
    CHECK_ZERO_BITS(vtsi_mat->vts_mu_audio_attr[i].zero3);
    CHECK_ZERO_BITS(vtsi_mat->vts_mu_audio_attr[i].zero4);
    CHECK_ZERO_BITS(vtsi_mat->vts_mu_audio_attr[i].zero5);
    CHECK_ZERO(vtsi_mat->vts_mu_audio_attr[i].zero6);
  }

  ifofile->vtsi_mat = record.release();
  return 1;
}

// clang-format on

// ---- Title search tables ----------------------------------------------------------------

namespace {

// clang-format off

int read_tt_srpt(ifo_file_t *ifofile) {
  // A zero sector means that there is no title table. kManagerTables marks it as required, so
  // ifoOpen rejects a video manager without one.
  if (ifofile == nullptr || ifofile->vmgi_mat == nullptr || ifofile->vmgi_mat->tt_srpt == 0) return 0;
  if (!seek_to(ifofile, sector_offset(ifofile->vmgi_mat->tt_srpt))) return 0;
  auto table = calloc_records<tt_srpt_t>(ifofile);
  if (!table) return 0;
  tt_srpt_t *tt_srpt = table.get();
  uint8_t header[TT_SRPT_SIZE];
  if (!read_bytes(ifofile, header, sizeof header)) {
    report("libkestrel: Unable to read read TT_SRPT.\n");
    return 0;
  }
  BeCursor c(header, sizeof header);
  tt_srpt->nr_of_srpts = c.u16();
  c.raw(&tt_srpt->zero_1, 2);
  tt_srpt->last_byte = c.u32();
  // A missing length follows from the count.
  if (tt_srpt->last_byte == 0) tt_srpt->last_byte = tt_srpt->nr_of_srpts * 12U + 7;
  // Below 7 the length wraps past 4 GiB: no such body can be allocated.
  if (tt_srpt->last_byte < 7) return 0;
  // The number of bytes after the 8-byte header. Three titles with a missing length give last_byte
  // 3 * 12 + 7 = 43, and 43 + 1 - 8 = 36 bytes, which is three records.
  const uint32_t info_length = tt_srpt->last_byte + 1 - TT_SRPT_SIZE;
  if (!holds(ifofile, info_length)) {
    report("libkestrel: Unable to read read TT_SRPT.\n");
    return 0;
  }
  // This block is both the read buffer and, after the conversion, the title array itself. No
  // second allocation is made for the records.
  CPtr<uint8_t> body(static_cast<uint8_t *>(table_calloc(ifofile, info_length, 1)));
  if (!body) return 0;
  if (!read_bytes(ifofile, body.get(), info_length)) {
    report("libkestrel: Unable to read read TT_SRPT.\n");
    return 0;
  }
  // More titles are claimed than the body has room for, so the count is cut and the loops below
  // stay inside the block. With 36 bytes and a count of 5, three titles remain.
  if (tt_srpt->nr_of_srpts > info_length / 12) {
    report("libkestrel: data mismatch: info_length (%zd)!= nr_of_srpts (%d). Truncating.\n",
           static_cast<ssize_t>(info_length / 12), tt_srpt->nr_of_srpts);
    tt_srpt->nr_of_srpts = static_cast<uint16_t>(info_length / 12);
  }
  // The body's first nr_of_srpts records, converted in place.
  tt_srpt->title = reinterpret_cast<title_info_t *>(body.release());
  for (unsigned i = 0; i < tt_srpt->nr_of_srpts; ++i) {
    title_info_t *title = &tt_srpt->title[i];
    uint8_t raw[12];
    // Source and target are the same 12 bytes, hence the copy before converting. The four skipped
    // bytes hold no multi-byte number and stay in the record as read.
    std::memcpy(raw, title, sizeof raw);
    BeCursor t(raw, sizeof raw);
    t.skip(2);
    title->nr_of_ptts = t.u16();
    title->parental_id = t.u16();
    t.skip(2);
    title->title_set_sector = t.u32();
  }
  // The owner frees only the outer record, not the title array. An early return added between the
  // release of the body and this line would therefore lose that array.
  table.release();
  ifofile->tt_srpt = tt_srpt;

  CHECK_ZERO(tt_srpt->zero_1);
  CHECK_VALUE(tt_srpt->nr_of_srpts != 0);
  CHECK_VALUE(tt_srpt->nr_of_srpts < 100);
  for (unsigned i = 0; i < tt_srpt->nr_of_srpts; ++i) {
    // The playback type's bits, first bit read into the lowest memory bit.
    playback_type_t &pb_ty = tt_srpt->title[i].pb_ty;
    // The reader works on a copy of the byte, which the assignments below overwrite field by
    // field.
    Bits bits(&pb_ty, 1);
    pb_ty.zero_1 = bits(1);
    pb_ty.random_or_shuffle = bits(1);
    pb_ty.jump_link_call_in_cell_cmd = bits(1);
    pb_ty.jump_link_call_in_prepost_cmd = bits(1);
    pb_ty.jump_link_call_in_button_cmd = bits(1);
    pb_ty.jump_link_call_in_tt_dom_cmd = bits(1);
    pb_ty.chapter_search_or_play = bits(1);
    pb_ty.title_or_time_play = bits(1);
    CHECK_VALUE(tt_srpt->title[i].pb_ty.zero_1 == 0);
    CHECK_VALUE(tt_srpt->title[i].nr_of_angles != 0);
    CHECK_VALUE(tt_srpt->title[i].nr_of_angles < 10);
    CHECK_VALUE(tt_srpt->title[i].nr_of_ptts < 1000);
    CHECK_VALUE(tt_srpt->title[i].title_set_nr != 0);
    CHECK_VALUE(tt_srpt->title[i].title_set_nr < 100);
    CHECK_VALUE(tt_srpt->title[i].vts_ttn != 0);
    CHECK_VALUE(tt_srpt->title[i].vts_ttn < 100);
  }
  return 1;
}

// The loop goes by nr_of_srpts, so the count must match the title array whenever that array
// exists. read_vts_ptt_srpt settles the count before it allocates the array. Titles not reached
// yet have a null ptt, which free() accepts.
void free_vts_ptt_srpt(vts_ptt_srpt_t *table) {
  if (table == nullptr) return;
  if (table->title != nullptr)
    for (unsigned i = 0; i < table->nr_of_srpts; ++i) std::free(table->title[i].ptt);
  std::free(table->title_offsets);
  std::free(table->title);
  std::free(table);
}

// Lets an early return in read_vts_ptt_srpt free the part lists made so far. FreeDeleter would
// free the outer record alone.
struct PttDeleter {
  void operator()(vts_ptt_srpt_t *table) const { free_vts_ptt_srpt(table); }
};

int read_vts_ptt_srpt(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vtsi_mat == nullptr || ifofile->vtsi_mat->vts_ptt_srpt == 0) return 0;
  if (!seek_to(ifofile, sector_offset(ifofile->vtsi_mat->vts_ptt_srpt))) return 0;
  // The pointer passes from the plain owner to one with the deeper deleter. A failed allocation
  // comes through as null and is tested next.
  std::unique_ptr<vts_ptt_srpt_t, PttDeleter> table(calloc_records<vts_ptt_srpt_t>(ifofile).release());
  if (!table) return 0;
  vts_ptt_srpt_t *vts_ptt_srpt = table.get();
  uint8_t header[VTS_PTT_SRPT_SIZE];
  if (!read_bytes(ifofile, header, sizeof header)) {
    report("libkestrel: Unable to read PTT search table.\n");
    return 0;
  }
  BeCursor c(header, sizeof header);
  vts_ptt_srpt->nr_of_srpts = c.u16();
  c.raw(&vts_ptt_srpt->zero_1, 2);
  vts_ptt_srpt->last_byte = c.u32();
  CHECK_ZERO(vts_ptt_srpt->zero_1);
  CHECK_VALUE(vts_ptt_srpt->nr_of_srpts != 0);
  CHECK_VALUE(vts_ptt_srpt->nr_of_srpts < 100);

  // A missing length is taken to cover the header and the offset list: 2 titles give 2 * 4 + 7 =
  // 15, the last of 16 bytes.
  if (vts_ptt_srpt->last_byte == 0) vts_ptt_srpt->last_byte = vts_ptt_srpt->nr_of_srpts * 4U + 7;
  if (vts_ptt_srpt->last_byte < 7) return 0;  // a wrapped length
  const uint32_t last_byte = vts_ptt_srpt->last_byte;
  const uint32_t info_length = last_byte + 1 - VTS_PTT_SRPT_SIZE;
  if (!holds(ifofile, info_length)) {
    report("libkestrel: Unable to read PTT search table.\n");
    return 0;
  }
  // The body, table bytes 8 to last_byte, kept whole as title_offsets; its
  // first words are the titles' offsets.
  vts_ptt_srpt->title_offsets =
      static_cast<uint32_t *>(table_calloc(ifofile, (std::max<uint32_t>(info_length, 4) + 3) / 4, 4));
  if (vts_ptt_srpt->title_offsets == nullptr) return 0;
  // A byte view of the block just allocated. Its size was rounded up to whole words, with at least
  // one: a body of 10 bytes gets 3 words, so the 32-bit view stays inside the block.
  auto *body = reinterpret_cast<uint8_t *>(vts_ptt_srpt->title_offsets);
  if (!read_bytes(ifofile, body, info_length)) {
    report("libkestrel: Unable to read PTT search table.\n");
    return 0;
  }
  // The list of offsets must fit in the body before the next loop walks it. Unlike TT_SRPT, a
  // table that is too small is refused here, not cut.
  if (vts_ptt_srpt->nr_of_srpts > info_length / 4) {
    report("libkestrel: PTT search table too small.\n");
    return 0;
  }
  if (vts_ptt_srpt->nr_of_srpts == 0) {
    report("libkestrel: Zero entries in PTT search table.\n");
    return 0;
  }
  // Each title's first part must lie wholly inside the table; the titles
  // from the first that does not are dropped.
  for (unsigned i = 0; i < vts_ptt_srpt->nr_of_srpts; ++i) {
    const uint32_t offset = be32(body + 4 * i);
    // The sums are 64 bits wide, so an offset near 4 GiB cannot wrap and pass. With last_byte 99
    // the highest offset accepted is 96, since 96 + 4 = 100.
    if (uint64_t{offset} + 4 > uint64_t{last_byte} + 1) {
      vts_ptt_srpt->nr_of_srpts = static_cast<uint16_t>(i);
      break;
    }
    // The converted offset replaces its own big-endian word in the body. Later code must use
    // title_offsets for these words and must not convert them again.
    vts_ptt_srpt->title_offsets[i] = offset;
  }
  const unsigned titles = vts_ptt_srpt->nr_of_srpts;
  // The count may have dropped to 0 above. The array then has one zeroed element, and the table is
  // accepted without titles.
  vts_ptt_srpt->title = calloc_records<ptt_title_t>(ifofile, titles).release();
  if (vts_ptt_srpt->title == nullptr) return 0;

  for (unsigned i = 0; i < titles; ++i) {
    const uint32_t own = vts_ptt_srpt->title_offsets[i];
    // A list ends where the list of the next title starts, and the last one ends with the table.
    // Offsets 16 and 24 give n = 8, which is two parts of 4 bytes. The difference is taken as
    // signed so that offsets running backwards show up as a negative length.
    const uint32_t end = i + 1 < titles ? vts_ptt_srpt->title_offsets[i + 1] : last_byte + 1;
    const auto n = static_cast<int32_t>(end - own);
    ptt_title_t &title = vts_ptt_srpt->title[i];
    // A list that runs backwards, or starts inside the header (outside the
    // body kept), has no parts.
    if (n >= 0 && own >= VTS_PTT_SRPT_SIZE) {
      CHECK_VALUE(n % 4 == 0);
      title.nr_of_ptts = static_cast<uint16_t>(n / 4);
    }
    // A title without parts gets an array too, because table_calloc turns a count of 0 into 1. A
    // null pointer can thus mean nothing but a failed allocation.
    title.ptt = calloc_records<ptt_info_t>(ifofile, title.nr_of_ptts).release();
    if (title.ptt == nullptr) return 0;
    for (unsigned j = 0; j < title.nr_of_ptts; ++j) {
      // Offsets count from the start of the table, while the body begins after the 8-byte header.
      // Offset 16 is therefore byte 8 of the body.
      const uint8_t *part = body + (own - VTS_PTT_SRPT_SIZE) + 4 * j;
      title.ptt[j].pgcn = be16(part);
      title.ptt[j].pgn = be16(part + 2);
    }
  }
  for (unsigned i = 0; i < titles; ++i) {
    CHECK_VALUE(vts_ptt_srpt->title[i].nr_of_ptts < 1000);
    for (unsigned j = 0; j < vts_ptt_srpt->title[i].nr_of_ptts; ++j) {
      CHECK_VALUE(vts_ptt_srpt->title[i].ptt[j].pgcn != 0);
      CHECK_VALUE(vts_ptt_srpt->title[i].ptt[j].pgcn < 1000);
      CHECK_VALUE(vts_ptt_srpt->title[i].ptt[j].pgn != 0);
      CHECK_VALUE(vts_ptt_srpt->title[i].ptt[j].pgn < 100);
    }
  }
  ifofile->vts_ptt_srpt = table.release();
  return 1;
}

// clang-format on

}  // namespace

// ---- Program chains ------------------------------------------------------------------

// clang-format off

int read_pgc(ifo_file_t *ifofile, pgc_t *pgc, uint32_t offset) {
  // Fills a chain that the caller allocated and still owns. On failure the arrays attached so far
  // stay in pgc, and the caller must release them with free_pgc. `offset` is a byte position in
  // the file; the four table offsets read below count from it.
  uint8_t raw[PGC_SIZE];
  if (!seek_to(ifofile, offset) || !read_bytes(ifofile, raw, sizeof raw)) return 0;
  BeCursor c(raw, sizeof raw);
  c.raw(&pgc->zero_1, 2);
  pgc->nr_of_programs = c.u8();
  pgc->nr_of_cells = c.u8();
  c.raw(&pgc->playback_time, 4);
  {
    // A set bit forbids the operation; 7 reserved bits come first.
    Bits bits(raw + c.offset(), 4);
    c.skip(4);
    read_user_ops(pgc->prohibited_ops, bits);
  }
  for (auto &word : pgc->audio_control) word = c.u16();
  for (auto &word : pgc->subp_control) word = c.u32();
  pgc->next_pgc_nr = c.u16();
  pgc->prev_pgc_nr = c.u16();
  pgc->goup_pgc_nr = c.u16();
  pgc->still_time = c.u8();
  pgc->pg_playback_mode = c.u8();
  for (auto &colour : pgc->palette) colour = c.u32();
  pgc->command_tbl_offset = c.u16();
  pgc->program_map_offset = c.u16();
  pgc->cell_playback_offset = c.u16();
  pgc->cell_position_offset = c.u16();

  CHECK_ZERO(pgc->zero_1);
  CHECK_VALUE(pgc->nr_of_programs <= pgc->nr_of_cells);
  // A stream that is not available has an all-zero control word.
  for (int i = 0; i < 8; ++i)
    if (!(pgc->audio_control[i] & 0x8000)) CHECK_ZERO(pgc->audio_control[i]);
  for (int i = 0; i < 32; ++i)
    if (!(pgc->subp_control[i] & 0x80000000U)) CHECK_ZERO(pgc->subp_control[i]);
  // With no programs, the three tables that describe programs and cells should be absent; with
  // programs they should be present. A breach is only reported, so the code below tests offsets
  // and counts again before it uses them.
  if (pgc->nr_of_programs == 0) {
    CHECK_ZERO(pgc->still_time);
    CHECK_ZERO(pgc->pg_playback_mode);
    CHECK_VALUE(pgc->program_map_offset == 0);
    CHECK_VALUE(pgc->cell_playback_offset == 0);
    CHECK_VALUE(pgc->cell_position_offset == 0);
  } else {
    CHECK_VALUE(pgc->program_map_offset != 0);
    CHECK_VALUE(pgc->cell_playback_offset != 0);
    CHECK_VALUE(pgc->cell_position_offset != 0);
  }

  if (pgc->command_tbl_offset != 0) {
    pgc->command_tbl = calloc_records<pgc_command_tbl_t>(ifofile).release();
    if (pgc->command_tbl == nullptr) return 0;
    pgc_command_tbl_t *cmd_tbl = pgc->command_tbl;
    uint8_t header[PGC_COMMAND_TBL_SIZE];
    // The sum is formed in 64 bits and cannot wrap; seek_to then refuses a position it cannot
    // reach.
    if (!seek_to(ifofile, uint64_t{offset} + pgc->command_tbl_offset) ||
        !read_bytes(ifofile, header, sizeof header))
      return 0;
    BeCursor h(header, sizeof header);
    cmd_tbl->nr_of_pre = h.u16();
    cmd_tbl->nr_of_post = h.u16();
    cmd_tbl->nr_of_cell = h.u16();
    cmd_tbl->last_byte = h.u16();
    CHECK_VALUE(cmd_tbl->nr_of_pre + cmd_tbl->nr_of_post + cmd_tbl->nr_of_cell<= 255);
    // The three lists follow the header and one another.
    struct {
      uint16_t count;
      vm_cmd_t **list;
    } lists[] = {{cmd_tbl->nr_of_pre, &cmd_tbl->pre_cmds},
                 {cmd_tbl->nr_of_post, &cmd_tbl->post_cmds},
                 {cmd_tbl->nr_of_cell, &cmd_tbl->cell_cmds}};
    for (const auto &list : lists) {
      // An empty list takes up no bytes on the disc. It must be skipped, because read_bytes treats
      // a read of nothing as a failure. Its pointer stays null.
      if (list.count == 0) continue;
      CPtr<vm_cmd_t> commands = calloc_records<vm_cmd_t>(ifofile, list.count);
      // There is no seek between the lists, so they must be read in the order of the array above.
      // The commands are stored as raw bytes, without any byte-order conversion.
      if (!commands || !read_bytes(ifofile, commands.get(), uint64_t{list.count} * sizeof(vm_cmd_t))) {
        // A command table that fails halfway keeps none of its lists.
        for (const auto &done : lists) {
          // Lists not reached yet are null, and the list that failed still belongs to `commands`.
          // The pointers must be set to null here: free_pgc goes by the counts, which stay as
          // read, and would otherwise free the same lists again.
          std::free(*done.list);
          *done.list = nullptr;
        }
        return 0;
      }
      *list.list = commands.release();
    }
  }

  // The count is tested as well as the offset, since read_bytes would fail an empty read and with
  // it the whole chain. The entries are single bytes and need no conversion.
  if (pgc->program_map_offset != 0 && pgc->nr_of_programs != 0) {
    pgc->program_map = calloc_records<uint8_t>(ifofile, pgc->nr_of_programs).release();
    if (pgc->program_map == nullptr) return 0;
    if (!seek_to(ifofile, uint64_t{offset} + pgc->program_map_offset) ||
        !read_bytes(ifofile, pgc->program_map, pgc->nr_of_programs))
      return 0;
  }

  // The records are read straight into their final place and then unpacked one by one over their
  // own bytes. This works only as long as cell_playback_t has the size of the disc record: 4 bytes
  // of flags and counts, 4 of time and 16 of sector numbers.
  if (pgc->cell_playback_offset != 0 && pgc->nr_of_cells != 0) {
    pgc->cell_playback = calloc_records<cell_playback_t>(ifofile, pgc->nr_of_cells).release();
    if (pgc->cell_playback == nullptr) return 0;
    cell_playback_t *cell_playback = pgc->cell_playback;
    if (!seek_to(ifofile, uint64_t{offset} + pgc->cell_playback_offset) ||
        !read_bytes(ifofile, cell_playback, uint64_t{pgc->nr_of_cells} * sizeof(cell_playback_t)))
      return 0;
    for (int i = 0; i < pgc->nr_of_cells; ++i) {
      cell_playback_t &cell = cell_playback[i];
      Bits bits(&cell, sizeof cell);
      cell.block_mode = bits(2);
      cell.block_type = bits(2);
      cell.seamless_play = bits(1);
      cell.interleaved = bits(1);
      cell.stc_discontinuity = bits(1);
      cell.seamless_angle = bits(1);
      cell.zero_1 = bits(1);
      cell.playback_mode = bits(1);
      cell.restricted = bits(1);
      cell.cell_type = bits(5);
      cell.still_time = static_cast<uint8_t>(bits(8));
      cell.cell_cmd_nr = static_cast<uint8_t>(bits(8));
      cell.playback_time.hour = static_cast<uint8_t>(bits(8));
      cell.playback_time.minute = static_cast<uint8_t>(bits(8));
      cell.playback_time.second = static_cast<uint8_t>(bits(8));
      cell.playback_time.frame_u = static_cast<uint8_t>(bits(8));
      // The sector numbers come through the bit reader too, which puts them into host order. They
      // need no separate conversion.
      cell.first_sector = bits(32);
      cell.first_ilvu_end_sector = bits(32);
      cell.last_vobu_start_sector = bits(32);
      cell.last_sector = bits(32);
      // Together the two checks ask for first_sector <= last_vobu_start_sector <= last_sector. A
      // cell that breaks this is reported and kept.
      CHECK_VALUE(cell_playback[i].last_vobu_start_sector <= cell_playback[i].last_sector);
      CHECK_VALUE(cell_playback[i].first_sector <= cell_playback[i].last_vobu_start_sector);
    }
  }

  if (pgc->cell_position_offset != 0 && pgc->nr_of_cells != 0) {
    pgc->cell_position = calloc_records<cell_position_t>(ifofile, pgc->nr_of_cells).release();
    if (pgc->cell_position == nullptr) return 0;
    cell_position_t *cell_position = pgc->cell_position;
    if (!seek_to(ifofile, uint64_t{offset} + pgc->cell_position_offset) ||
        !read_bytes(ifofile, cell_position, uint64_t{pgc->nr_of_cells} * sizeof(cell_position_t)))
      return 0;
    for (int i = 0; i < pgc->nr_of_cells; ++i) {
      // Only vob_id_nr is converted. The two bytes are copied out first because the result is
      // written over them.
      uint8_t raw_id[2];
      std::memcpy(raw_id, &cell_position[i].vob_id_nr, 2);
      cell_position[i].vob_id_nr = be16(raw_id);
      CHECK_ZERO(cell_position[i].zero_1);
    }
  }
  return 1;
}

// clang-format on

void free_pgc(pgc_t **slot) {
  if (slot == nullptr) return;
  if (pgc_t *pgc = *slot) {
    // Each slot holds one reference. For two entries that share a chain, the first call lowers
    // ref_count from 2 to 1 and frees nothing, and the second frees the chain. The slot is set to
    // null in both cases.
    if (--pgc->ref_count <= 0) {
      if (pgc_command_tbl_t *table = pgc->command_tbl) {
        // A list exists only if its count is not zero, as in read_pgc. The counts must therefore
        // not be changed once the lists have been read.
        if (table->nr_of_pre) std::free(table->pre_cmds);
        if (table->nr_of_post) std::free(table->post_cmds);
        if (table->nr_of_cell) std::free(table->cell_cmds);
        std::free(table);
      }
      std::free(pgc->program_map);
      std::free(pgc->cell_playback);
      std::free(pgc->cell_position);
      std::free(pgc);
    }
  }
  *slot = nullptr;
}

// ---- Program chain tables --------------------------------------------------------------

namespace {

// The first reference belongs to the slot that receives the chain. Every further slot that shares
// it has to add one, as read_pgcit does.
pgc_t *new_pgc(ifo_file_t *ifofile) {
  auto *pgc = static_cast<pgc_t *>(table_calloc(ifofile, 1, sizeof(pgc_t)));
  if (pgc) pgc->ref_count = 1;
  return pgc;
}

// Chain tables are counted in the same way, since read_pgci_ut lets several language units share
// one.
pgcit_t *new_pgcit(ifo_file_t *ifofile) {
  auto *pgcit = static_cast<pgcit_t *>(table_calloc(ifofile, 1, sizeof(pgcit_t)));
  if (pgcit) pgcit->ref_count = 1;
  return pgcit;
}

}  // namespace

// clang-format off

int read_pgcit(ifo_file_t *ifofile, pgcit_t *pgcit, uint32_t offset) {
  // Fills a table that the caller allocated and must free if this returns 0. `offset` is the
  // position of the table in the file, and the start bytes of its entries count from there.
  uint8_t header[PGCIT_SIZE];
  if (!seek_to(ifofile, offset) || !read_bytes(ifofile, header, sizeof header)) return 0;
  BeCursor c(header, sizeof header);
  pgcit->nr_of_pgci_srp = c.u16();
  c.raw(&pgcit->zero_1, 2);
  pgcit->last_byte = c.u32();
  CHECK_ZERO(pgcit->zero_1);
  CHECK_VALUE(pgcit->nr_of_pgci_srp < 10000);

  const unsigned count = pgcit->nr_of_pgci_srp;
  // A work buffer outside the table budget. The count has 16 bits and an entry 8 bytes, so it
  // stays below 512 KiB. If the vector cannot get its memory, the exception ends in guarded.
  std::vector<uint8_t> raw(std::size_t{count} * PGCI_SRP_SIZE);
  if (count != 0 && !read_bytes(ifofile, raw.data(), raw.size())) return 0;
  // Until this point the count is set while the array is null, which is why free_pgcit tests the
  // pointer before it walks the entries.
  pgcit->pgci_srp = calloc_records<pgci_srp_t>(ifofile, count).release();
  if (pgcit->pgci_srp == nullptr) return 0;
  if (count == 0) return 1;

  for (unsigned i = 0; i < count; ++i) {
    Bits bits(raw.data() + std::size_t{i} * PGCI_SRP_SIZE, PGCI_SRP_SIZE);
    pgci_srp_t &srp = pgcit->pgci_srp[i];
    srp.entry_id = static_cast<uint8_t>(bits(8));
    srp.block_mode = bits(2);
    srp.block_type = bits(2);
    srp.zero_1 = bits(4);
    srp.ptl_id_mask = static_cast<uint16_t>(bits(16));
    srp.pgc_start_byte = bits(32);
    CHECK_VALUE(pgcit->pgci_srp[i].zero_1 == 0);
  }
  for (unsigned i = 0; i < count; ++i)
    CHECK_VALUE(pgcit->pgci_srp[i].pgc_start_byte + PGC_SIZE <= pgcit->last_byte+1);

  // Entries that point at the same byte share one program chain, read once.
  std::unordered_map<uint32_t, unsigned> first_at;
  for (unsigned i = 0; i < count; ++i) {
    pgci_srp_t &srp = pgcit->pgci_srp[i];
    // emplace leaves an existing key alone and returns its position, so `earlier` leads to the
    // first entry with this start byte. With starts 100, 400 and 100, entry 2 takes the chain of
    // entry 0, whose ref_count becomes 2.
    const auto [earlier, fresh] = first_at.emplace(srp.pgc_start_byte, i);
    if (!fresh) {
      srp.pgc = pgcit->pgci_srp[earlier->second].pgc;
      // The chain is null when the first entry at this byte could not be read. The later ones then
      // stay empty too, without a second attempt.
      if (srp.pgc != nullptr) srp.pgc->ref_count++;
      continue;
    }
    srp.pgc = new_pgc(ifofile);
    if (srp.pgc == nullptr) {
      // With no memory or budget for another chain, the table is undone. Shared chains lose one
      // reference per entry, and the array pointer is cleared so that free_pgcit does not walk
      // freed memory.
      for (unsigned j = 0; j < i; ++j) free_pgc(&pgcit->pgci_srp[j].pgc);
      std::free(pgcit->pgci_srp);
      pgcit->pgci_srp = nullptr;
      return 0;
    }
    if (!read_pgc(ifofile, srp.pgc, offset + srp.pgc_start_byte)) {
      report("libkestrel: Unable to read invalid PCG\n");
      // A chain that does not read costs its own entry and not the table, so users must expect a
      // null pgc. A fault of the medium is not lost by this: read_bytes has set `failed`, which
      // read_tables tests besides the return value.
      free_pgc(&srp.pgc);
    }
  }
  return 1;
}

// clang-format on

void free_pgcit(pgcit_t **slot) {
  if (slot == nullptr) return;
  if (pgcit_t *pgcit = *slot) {
    // While other units still refer to this table, its chains are left alone. With the last
    // reference, each entry gives up its own reference to its chain.
    if (--pgcit->ref_count <= 0) {
      if (pgcit->pgci_srp != nullptr)
        for (unsigned i = 0; i < pgcit->nr_of_pgci_srp; ++i) free_pgc(&pgcit->pgci_srp[i].pgc);
      std::free(pgcit->pgci_srp);
      std::free(pgcit);
    }
  }
  *slot = nullptr;
}

namespace {

int read_first_play_pgc(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vmgi_mat == nullptr) return 0;
  ifofile->first_play_pgc = nullptr;
  if (ifofile->vmgi_mat->first_play_pgc == 0) return 1;  // no first-play program chain
  // The chain is put into the handle before it is read, so that free_pgc can both release a
  // half-filled chain and clear the member.
  ifofile->first_play_pgc = new_pgc(ifofile);
  if (ifofile->first_play_pgc == nullptr) return 0;
  // first_play_pgc is already a byte offset in the file. It is not scaled by sector_offset as the
  // table sectors are.
  if (read_pgc(ifofile, ifofile->first_play_pgc, ifofile->vmgi_mat->first_play_pgc)) return 1;
  free_pgc(&ifofile->first_play_pgc);
  return 0;
}

int read_title_pgcit(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vtsi_mat == nullptr || ifofile->vtsi_mat->vts_pgcit == 0)
    return 0;
  ifofile->vts_pgcit = new_pgcit(ifofile);
  if (ifofile->vts_pgcit == nullptr) return 0;
  const uint64_t offset = sector_offset(ifofile->vtsi_mat->vts_pgcit);
  // The sector product is 64 bits wide, while read_pgcit takes a 32-bit offset. The range must be
  // tested before the cast, or a wrapped value could point at unrelated bytes.
  if (offset <= INT32_MAX && read_pgcit(ifofile, ifofile->vts_pgcit, static_cast<uint32_t>(offset)))
    return 1;
  free_pgcit(&ifofile->vts_pgcit);
  return 0;
}

// Units that were not reached have a null pgcit, which free_pgcit accepts. A shared table is freed
// with the last unit that refers to it.
void free_pgci_ut(pgci_ut_t *table) {
  if (table == nullptr) return;
  if (table->lu != nullptr)
    for (unsigned i = 0; i < table->nr_of_lus; ++i) free_pgcit(&table->lu[i].pgcit);
  std::free(table->lu);
  std::free(table);
}

// Lets an early return in read_pgci_ut give back the references handed out so far, along with the
// unit array and the table.
struct PgciUtDeleter {
  void operator()(pgci_ut_t *table) const { free_pgci_ut(table); }
};

// clang-format off

int read_pgci_ut(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return 0;
  uint32_t sector;
  // One reader serves both kinds of file: the management record that is present decides where the
  // menu table lies. After a parse at most one of the two is set, because read_vtsi_mat is tried
  // only when read_vmgi_mat has failed.
  if (ifofile->vmgi_mat != nullptr)
    sector = ifofile->vmgi_mat->vmgm_pgci_ut;
  else if (ifofile->vtsi_mat != nullptr)
    sector = ifofile->vtsi_mat->vtsm_pgci_ut;
  else
    return 0;
  if (sector == 0) return 1;  // no menus in this domain

  std::unique_ptr<pgci_ut_t, PgciUtDeleter> table(calloc_records<pgci_ut_t>(ifofile).release());
  if (!table) return 0;
  pgci_ut_t *pgci_ut = table.get();
  uint8_t header[PGCI_UT_SIZE];
  if (!seek_to(ifofile, sector_offset(sector)) || !read_bytes(ifofile, header, sizeof header)) return 0;
  BeCursor c(header, sizeof header);
  pgci_ut->nr_of_lus = c.u16();
  c.raw(&pgci_ut->zero_1, 2);
  pgci_ut->last_byte = c.u32();
  CHECK_ZERO(pgci_ut->zero_1);
  CHECK_VALUE(pgci_ut->nr_of_lus != 0);
  CHECK_VALUE(pgci_ut->nr_of_lus < 100);
  CHECK_VALUE((uint32_t)pgci_ut->nr_of_lus * PGCI_LU_SIZE < pgci_ut->last_byte);
  // The checks above only report. A table without units is refused here, and the vector and its
  // read below can count on at least one entry.
  if (pgci_ut->nr_of_lus == 0) return 0;

  const unsigned count = pgci_ut->nr_of_lus;
  std::vector<uint8_t> raw(std::size_t{count} * PGCI_LU_SIZE);
  if (!read_bytes(ifofile, raw.data(), raw.size())) return 0;
  pgci_ut->lu = calloc_records<pgci_lu_t>(ifofile, count).release();
  // The count is brought into line with the missing array before the deleter runs.
  if (pgci_ut->lu == nullptr) {
    pgci_ut->nr_of_lus = 0;
    return 0;
  }
  for (unsigned i = 0; i < count; ++i) {
    BeCursor u(raw.data() + std::size_t{i} * PGCI_LU_SIZE, PGCI_LU_SIZE);
    pgci_ut->lu[i].lang_code = u.u16();
    pgci_ut->lu[i].lang_extension = u.u8();
    pgci_ut->lu[i].exists = u.u8();
    pgci_ut->lu[i].lang_start_byte = u.u32();
  }
  for (unsigned i = 0; i < count; ++i) CHECK_VALUE((pgci_ut->lu[i].exists & 0x07) == 0);

  // Units that point at the same byte share one program chain table.
  std::unordered_map<uint32_t, unsigned> first_at;
  for (unsigned i = 0; i < count; ++i) {
    pgci_lu_t &lu = pgci_ut->lu[i];
    const auto [earlier, fresh] = first_at.emplace(lu.lang_start_byte, i);
    if (!fresh) {
      lu.pgcit = pgci_ut->lu[earlier->second].pgcit;
      // There is no null test as in read_pgcit. A unit whose table fails ends the whole reading
      // below, so an earlier unit is sure to have a table.
      lu.pgcit->ref_count++;
      continue;
    }
    lu.pgcit = new_pgcit(ifofile);
    if (lu.pgcit == nullptr) return 0;
    // Start bytes count from the beginning of the unit table. The sum is formed in 64 bits and
    // tested before it is narrowed.
    const uint64_t at = sector_offset(sector) + lu.lang_start_byte;
    // One bad unit fails the whole table, unlike a bad chain inside read_pgcit, which costs only
    // its entry. The unit's table is already in its slot, so the deleter finds it.
    if (at > INT32_MAX || !read_pgcit(ifofile, lu.pgcit, static_cast<uint32_t>(at))) return 0;
  }
  ifofile->pgci_ut = table.release();
  return 1;
}

// clang-format on

}  // namespace

// ---- Cell and VOBU address tables ------------------------------------------------------

namespace {

// clang-format off

int read_c_adt(ifo_file_t *ifofile, c_adt_t *c_adt, uint32_t sector) {
  // The record comes from read_address_table, which also releases it when this returns 0. The
  // early returns therefore have nothing to clean up in it.
  uint8_t header[C_ADT_SIZE];
  if (!seek_to(ifofile, sector_offset(sector)) || !read_bytes(ifofile, header, sizeof header)) return 0;
  BeCursor c(header, sizeof header);
  c_adt->nr_of_vobs = c.u16();
  c.raw(&c_adt->zero_1, 2);
  c_adt->last_byte = c.u32();
  // The sum also wraps to 0 for a last_byte of 0xFFFFFFFF, which this test catches as well. After
  // it, the subtraction below cannot wrap.
  if (c_adt->last_byte + 1 < C_ADT_SIZE) return 0;  // shorter than its header
  const uint32_t info_length = c_adt->last_byte + 1 - C_ADT_SIZE;
  CHECK_ZERO(c_adt->zero_1);
  CHECK_VALUE(info_length % sizeof(cell_adr_t) == 0);
  const uint32_t entries = info_length / sizeof(cell_adr_t);
  // A last_byte of 43 leaves 36 bytes, which is three entries of 12 bytes. If the header names 5
  // VOBs, the count is cut to 3, since not all of them could have an entry.
  if (entries < c_adt->nr_of_vobs) {
    report("libkestrel: *C_ADT nr_of_vobs > available info entries\n");
    c_adt->nr_of_vobs = static_cast<uint16_t>(entries);
  }
  if (!holds(ifofile, info_length)) return 0;
  // A trailing partial entry is read with the rest but not counted.
  CPtr<cell_adr_t> table(static_cast<cell_adr_t *>(table_calloc(ifofile, info_length, 1)));
  if (!table) return 0;
  // A table without entries is accepted. The read must be skipped for it, because read_bytes fails
  // an empty read.
  if (info_length != 0 && !read_bytes(ifofile, table.get(), info_length)) return 0;
  c_adt->cell_adr_table = table.release();
  for (uint32_t i = 0; i < entries; ++i) {
    cell_adr_t &cell = c_adt->cell_adr_table[i];
    uint8_t raw[sizeof(cell_adr_t)];
    // The entry is converted over its own bytes, so it is copied out first. The two bytes skipped
    // below are cell_id and zero_1, which are single bytes and already in place.
    std::memcpy(raw, &cell, sizeof raw);
    BeCursor e(raw, sizeof raw);
    cell.vob_id = e.u16();
    e.skip(2);
    cell.start_sector = e.u32();
    cell.last_sector = e.u32();
    CHECK_ZERO(c_adt->cell_adr_table[i].zero_1);
    CHECK_VALUE(c_adt->cell_adr_table[i].vob_id > 0);
    CHECK_VALUE(c_adt->cell_adr_table[i].vob_id <= c_adt->nr_of_vobs);
    CHECK_VALUE(c_adt->cell_adr_table[i].cell_id > 0);
    CHECK_VALUE(c_adt->cell_adr_table[i].start_sector < c_adt->cell_adr_table[i].last_sector);
  }
  return 1;
}

int read_vobu_admap(ifo_file_t *ifofile, vobu_admap_t *vobu_admap, uint32_t sector) {
  // The map may lie past the size the file system recorded for the file; the
  // forced seek lets an image-mode file reach it.
  const uint64_t offset = sector_offset(sector);
  // This test covers both casts below. An offset within INT32_MAX means that the sector, 2048
  // times smaller, fits too.
  if (offset > INT32_MAX) return 0;
  if (DVDFileSeekForce(ifofile->file, static_cast<int32_t>(offset), static_cast<int32_t>(sector)) !=
      static_cast<int32_t>(offset))
    return 0;
  uint8_t header[VOBU_ADMAP_SIZE];
  if (!read_bytes(ifofile, header, sizeof header)) return 0;
  vobu_admap->last_byte = be32(header);
  // As in read_c_adt, a last_byte of 0xFFFFFFFF wraps to 0 and is refused here.
  if (vobu_admap->last_byte + 1 < VOBU_ADMAP_SIZE) return 0;
  const uint32_t info_length = vobu_admap->last_byte + 1 - VOBU_ADMAP_SIZE;
  CHECK_VALUE(info_length % sizeof(uint32_t) == 0);
  if (!holds(ifofile, info_length)) return 0;
  CPtr<uint32_t> sectors(static_cast<uint32_t *>(table_calloc(ifofile, (std::max<uint32_t>(info_length, 4) + 3) / 4, 4)));
  if (!sectors) return 0;
  if (info_length != 0) {
    if (!read_bytes(ifofile, sectors.get(), info_length)) return 0;
    // Only whole words are converted. With 10 bytes of map, 3 words are allocated, 2 are
    // converted, and the last 2 bytes stay as read. Users should likewise count last_byte + 1 -
    // VOBU_ADMAP_SIZE in whole words.
    be32_in_place(sectors.get(), info_length / 4);
  }
  vobu_admap->vobu_start_sectors = sectors.release();
  return 1;
}

// clang-format on

void free_c_adt(c_adt_t **slot) {
  // The slot itself must not be null; the callers pass the address of a member of the handle. An
  // empty slot is left as it is.
  if (*slot == nullptr) return;
  std::free((*slot)->cell_adr_table);
  std::free(*slot);
  *slot = nullptr;
}

// Follows the same rule as free_c_adt: a valid slot, which may be empty. The sector array goes
// first, since the record holds the only pointer to it.
void free_vobu_admap(vobu_admap_t **slot) {
  if (*slot == nullptr) return;
  std::free((*slot)->vobu_start_sectors);
  std::free(*slot);
  *slot = nullptr;
}

// Reads a cell address table or VOBU address map into a member: a fresh
// record, released again if the read fails.
template <typename Record, typename Read, typename Free>
int read_address_table(ifo_file_t *ifofile, Record **member, uint32_t sector, Read read,
                       Free release) {
  *member = calloc_records<Record>(ifofile).release();
  if (*member == nullptr) return 0;
  // The member is already set while `read` runs. `read` and `release` must belong to the same
  // record type, because `release` has to free whatever `read` attached before it failed.
  if (read(ifofile, *member, sector)) return 1;
  release(member);
  return 0;
}

// Chooses the sector by the kind of file, as read_pgci_ut does. A zero sector is a success that
// leaves menu_c_adt untouched, so a caller must test the member and not just the return value.
int read_menu_c_adt(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return 0;
  uint32_t sector;
  if (ifofile->vmgi_mat != nullptr)
    sector = ifofile->vmgi_mat->vmgm_c_adt;
  else if (ifofile->vtsi_mat != nullptr)
    sector = ifofile->vtsi_mat->vtsm_c_adt;
  else
    return 0;
  if (sector == 0) return 1;  // no menu cells in this domain
  return read_address_table(ifofile, &ifofile->menu_c_adt, sector, read_c_adt, free_c_adt);
}

// Here a zero sector is a failure, unlike the menu table: kTitleSetTables lists the title's cell
// table as required.
int read_title_c_adt(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vtsi_mat == nullptr || ifofile->vtsi_mat->vts_c_adt == 0)
    return 0;
  return read_address_table(ifofile, &ifofile->vts_c_adt, ifofile->vtsi_mat->vts_c_adt, read_c_adt,
                            free_c_adt);
}

// The menu map follows read_menu_c_adt: the sector depends on the kind of file, and no map counts
// as success.
int read_menu_vobu_admap(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return 0;
  uint32_t sector;
  if (ifofile->vmgi_mat != nullptr)
    sector = ifofile->vmgi_mat->vmgm_vobu_admap;
  else if (ifofile->vtsi_mat != nullptr)
    sector = ifofile->vtsi_mat->vtsm_vobu_admap;
  else
    return 0;
  if (sector == 0) return 1;
  return read_address_table(ifofile, &ifofile->menu_vobu_admap, sector, read_vobu_admap,
                            free_vobu_admap);
}

// A title set without this map returns 0, and since the table is required, ifoOpen then rejects
// that copy of the file.
int read_title_vobu_admap(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vtsi_mat == nullptr || ifofile->vtsi_mat->vts_vobu_admap == 0)
    return 0;
  return read_address_table(ifofile, &ifofile->vts_vobu_admap, ifofile->vtsi_mat->vts_vobu_admap,
                            read_vobu_admap, free_vobu_admap);
}

// ---- Parental management table -------------------------------------------------------------

void free_ptl_mait(ptl_mait_t *table) {
  if (table == nullptr) return;
  if (table->countries != nullptr)
    for (unsigned i = 0; i < table->nr_of_countries; ++i) std::free(table->countries[i].pf_ptl_mai);
  std::free(table->countries);
  std::free(table);
}

// Lets an early return in read_ptl_mait free the level tables of the countries already done, which
// hang off the country array.
struct PtlMaitDeleter {
  void operator()(ptl_mait_t *table) const { free_ptl_mait(table); }
};

// clang-format off

int read_ptl_mait(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vmgi_mat == nullptr) return 0;
  if (ifofile->vmgi_mat->ptl_mait == 0) return 1;  // no parental table on this disc
  const uint64_t start = sector_offset(ifofile->vmgi_mat->ptl_mait);
  if (!seek_to(ifofile, start)) return 0;
  std::unique_ptr<ptl_mait_t, PtlMaitDeleter> table(calloc_records<ptl_mait_t>(ifofile).release());
  if (!table) return 0;
  ptl_mait_t *ptl_mait = table.get();
  uint8_t header[PTL_MAIT_SIZE];
  if (!read_bytes(ifofile, header, sizeof header)) return 0;
  BeCursor c(header, sizeof header);
  ptl_mait->nr_of_countries = c.u16();
  ptl_mait->nr_of_vtss = c.u16();
  ptl_mait->last_byte = c.u32();
  CHECK_VALUE(ptl_mait->nr_of_countries != 0);
  CHECK_VALUE(ptl_mait->nr_of_countries < 100);
  CHECK_VALUE(ptl_mait->nr_of_vtss != 0);
  CHECK_VALUE(ptl_mait->nr_of_vtss < 100);
  // The country records must fit between the header and the end of the table. A breach is
  // reported, and the reads below fail on their own if the file ends too soon.
  CHECK_VALUE(ptl_mait->nr_of_countries * PTL_MAIT_COUNTRY_SIZE <= ptl_mait->last_byte + 1 - PTL_MAIT_SIZE);

  const unsigned countries = ptl_mait->nr_of_countries;
  // The country count is not set until the records exist, so that a failure
  // releases only what is there.
  ptl_mait->nr_of_countries = 0;
  ptl_mait->countries = calloc_records<ptl_mait_country_t>(ifofile, countries).release();
  if (ptl_mait->countries == nullptr) return 0;
  ptl_mait->nr_of_countries = static_cast<uint16_t>(countries);
  if (countries == 0) {
    ifofile->ptl_mait = table.release();
    return 1;
  }
  // The country records follow the header directly, so they are read in sequence without a seek.
  // The level tables are left to a later loop because reaching them moves the position.
  for (unsigned i = 0; i < countries; ++i) {
    uint8_t raw[PTL_MAIT_COUNTRY_SIZE];
    if (!read_bytes(ifofile, raw, sizeof raw)) {
      report("libkestrel: Unable to read PTL_MAIT.\n");
      return 0;
    }
    BeCursor r(raw, sizeof raw);
    ptl_mait->countries[i].country_code = r.u16();
    r.raw(&ptl_mait->countries[i].zero_1, 2);
    ptl_mait->countries[i].pf_ptl_mai_start_byte = r.u16();
    r.raw(&ptl_mait->countries[i].zero_2, 2);
  }
  for (unsigned i = 0; i < countries; ++i) {
    CHECK_ZERO(ptl_mait->countries[i].zero_1);
    CHECK_ZERO(ptl_mait->countries[i].zero_2);
    CHECK_VALUE(ptl_mait->countries[i].pf_ptl_mai_start_byte + sizeof(pf_level_t) * (ptl_mait->nr_of_vtss + 1) <= ptl_mait->last_byte + 1);
  }
  // Each country's level table: 8 rows (level 8 first) of nr_of_vtss + 1
  // masks (the video manager first), stored transposed and reversed so that
  // entry j of pf_ptl_mai[v] is the mask of level j + 1 for column v.
  const unsigned columns = ptl_mait->nr_of_vtss + 1U;
  // The size of one country's whole table: a column holds 8 masks of 2 bytes, so 2 title sets give
  // 3 columns and 48 bytes.
  const std::size_t level_bytes = std::size_t{columns} * sizeof(pf_level_t);
  std::vector<uint8_t> staging;
  for (unsigned i = 0; i < countries; ++i) {
    if (!seek_to(ifofile, start + ptl_mait->countries[i].pf_ptl_mai_start_byte)) {
      report("libkestrel: Unable to seek PTL_MAIT table at index %d.\n", static_cast<int>(i));
      return 0;
    }
    if (!holds(ifofile, level_bytes)) {
      report("libkestrel: Unable to read PTL_MAIT table at index %d.\n", static_cast<int>(i));
      return 0;
    }
    staging.resize(level_bytes);
    if (!read_bytes(ifofile, staging.data(), staging.size())) {
      report("libkestrel: Unable to read PTL_MAIT table at index %d.\n", static_cast<int>(i));
      return 0;
    }
    // Allocated after the raw bytes have arrived, so a failed read has no level table to free.
    auto *levels = static_cast<pf_level_t *>(table_calloc(ifofile, columns, sizeof(pf_level_t)));
    if (levels == nullptr) return 0;
    // The row index runs against j. With 3 columns, level 8 of column 1 (j = 7) comes from row 0,
    // word 1, byte 2; level 1 of the same column (j = 0) comes from row 7, word 22, byte 44.
    for (unsigned v = 0; v < columns; ++v)
      for (unsigned j = 0; j < 8; ++j)
        levels[v][j] = be16(staging.data() + (std::size_t{7 - j} * columns + v) * 2);
    // Attached before the next country is read, so that a later failure frees it through the
    // deleter.
    ptl_mait->countries[i].pf_ptl_mai = levels;
  }
  ifofile->ptl_mait = table.release();
  return 1;
}

// clang-format on

// ---- Title set attribute table --------------------------------------------------------------

void free_vts_atrt(vts_atrt_t *table) {
  if (table == nullptr) return;
  // The attribute records hold no pointers of their own, so freeing the two arrays and the table
  // is enough. Either array may still be null after an early failure.
  std::free(table->vts);
  std::free(table->vts_atrt_offsets);
  std::free(table);
}

// Gives the early returns in read_vts_atrt the full release of table and arrays.
struct VtsAtrtDeleter {
  void operator()(vts_atrt_t *table) const { free_vts_atrt(table); }
};

// clang-format off

int read_vts_atrt(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vmgi_mat == nullptr || ifofile->vmgi_mat->vts_atrt == 0) return 0;
  const uint64_t start = sector_offset(ifofile->vmgi_mat->vts_atrt);
  if (!seek_to(ifofile, start)) return 0;
  std::unique_ptr<vts_atrt_t, VtsAtrtDeleter> table(calloc_records<vts_atrt_t>(ifofile).release());
  if (!table) return 0;
  vts_atrt_t *vts_atrt = table.get();
  uint8_t header[VTS_ATRT_SIZE];
  if (!read_bytes(ifofile, header, sizeof header)) return 0;
  BeCursor c(header, sizeof header);
  vts_atrt->nr_of_vtss = c.u16();
  c.raw(&vts_atrt->zero_1, 2);
  vts_atrt->last_byte = c.u32();
  CHECK_ZERO(vts_atrt->zero_1);
  CHECK_VALUE(vts_atrt->nr_of_vtss != 0);
  CHECK_VALUE(vts_atrt->nr_of_vtss < 100);
  // Each title set takes at least a 4-byte offset and a record of minimum size. The check reports
  // a length that is too small and does not stop the reading.
  CHECK_VALUE((uint32_t)vts_atrt->nr_of_vtss * (4 + VTS_ATTRIBUTES_MIN_SIZE) + VTS_ATRT_SIZE < vts_atrt->last_byte + 1);

  const unsigned count = vts_atrt->nr_of_vtss;
  vts_atrt->vts_atrt_offsets = calloc_records<uint32_t>(ifofile, count).release();
  if (vts_atrt->vts_atrt_offsets == nullptr) return 0;
  // An empty table succeeds, with both arrays allocated but without usable elements. Reading on
  // would fail, since read_bytes refuses an empty read.
  if (count == 0) {
    vts_atrt->vts = calloc_records<vts_attributes_t>(ifofile, 0).release();
    if (vts_atrt->vts == nullptr) return 0;
    ifofile->vts_atrt = table.release();
    return 1;
  }
  uint32_t *data = vts_atrt->vts_atrt_offsets;
  // No holds() test is needed before the allocation here: the count has 16 bits, so the list
  // cannot exceed 262140 bytes.
  if (!read_bytes(ifofile, data, std::size_t{count} * 4)) return 0;
  be32_in_place(data, count);
  for (unsigned i = 0; i < count; ++i)
    CHECK_VALUE(data[i] + VTS_ATTRIBUTES_MIN_SIZE < vts_atrt->last_byte + 1);
  // The records are allocated once the offsets they need have been read.
  vts_atrt->vts = calloc_records<vts_attributes_t>(ifofile, count).release();
  if (vts_atrt->vts == nullptr) return 0;

  for (unsigned n = 0; n < count; ++n) {
    const uint32_t offset = data[n];
    // Always the 542 bytes of a record with every sub-picture slot; bytes past
    // the record's own length are decoded alike but mean nothing.
    uint8_t raw[VTS_ATTRIBUTES_SIZE];
    // Offsets count from the start of the table and need not be in order, so there is a seek for
    // each record. One record that cannot be read fails the whole table.
    if (!seek_to(ifofile, start + offset) || !read_bytes(ifofile, raw, sizeof raw)) return 0;
    vts_attributes_t *vts_attributes = &vts_atrt->vts[n];
    BeCursor r(raw, sizeof raw);
    vts_attributes->last_byte = r.u32();
    vts_attributes->vts_cat = r.u32();
    r.raw(&vts_attributes->vtsm_video_attr, 2);
    vts_attributes->zero_1 = r.u8();
    vts_attributes->nr_of_vtsm_audio_streams = r.u8();
    r.raw(&vts_attributes->vtsm_audio_attr, 8);
    r.raw(vts_attributes->zero_2, 56);
    r.raw(vts_attributes->zero_3, 16);
    vts_attributes->zero_4 = r.u8();
    vts_attributes->nr_of_vtsm_subp_streams = r.u8();
    r.raw(&vts_attributes->vtsm_subp_attr, 6);
    r.raw(vts_attributes->zero_5, 162);
    r.raw(vts_attributes->zero_6, 2);
    r.raw(&vts_attributes->vtstt_video_attr, 2);
    vts_attributes->zero_7 = r.u8();
    vts_attributes->nr_of_vtstt_audio_streams = r.u8();
    r.raw(vts_attributes->vtstt_audio_attr, sizeof vts_attributes->vtstt_audio_attr);
    r.raw(vts_attributes->reserved, sizeof vts_attributes->reserved);
    vts_attributes->nr_of_vtstt_subp_streams = r.u8();
    r.raw(vts_attributes->vtstt_subp_attr, sizeof vts_attributes->vtstt_subp_attr);

    // Every slot is unpacked, whatever the stream counts say. The zero checks on unused slots
    // further down therefore look at unpacked fields.
    read_video_attr(&vts_attributes->vtsm_video_attr);
    read_audio_attr(&vts_attributes->vtsm_audio_attr);
    read_subp_attr(&vts_attributes->vtsm_subp_attr);
    read_video_attr(&vts_attributes->vtstt_video_attr);
    for (auto &attr : vts_attributes->vtstt_audio_attr) read_audio_attr(&attr);
    for (auto &attr : vts_attributes->vtstt_subp_attr) read_subp_attr(&attr);

    CHECK_ZERO(vts_attributes->zero_1);
    CHECK_ZERO(vts_attributes->zero_2);
    CHECK_ZERO(vts_attributes->zero_3);
    CHECK_ZERO(vts_attributes->zero_4);
    CHECK_ZERO(vts_attributes->zero_5);
    CHECK_ZERO(vts_attributes->zero_6);
    CHECK_ZERO(vts_attributes->zero_7);
    CHECK_VALUE(vts_attributes->nr_of_vtsm_audio_streams <= 1);
    CHECK_VALUE(vts_attributes->nr_of_vtsm_subp_streams <= 1);
    CHECK_VALUE(vts_attributes->nr_of_vtstt_audio_streams <= 8);
    if (vts_attributes->nr_of_vtstt_audio_streams <= 7)
      for (int i = vts_attributes->nr_of_vtstt_audio_streams; i < 8; ++i) CHECK_ZERO(vts_attributes->vtstt_audio_attr[i]);
    CHECK_VALUE(vts_attributes->nr_of_vtstt_subp_streams <= 32);
    CHECK_VALUE(vts_attributes->last_byte + 1 >= VTS_ATTRIBUTES_MIN_SIZE);
    // The sub-picture slots the record's own length covers.
    uint32_t nr_coded = 32;
    // The test keeps the unsigned subtraction from wrapping when the record is below the minimum
    // size; nr_coded then stays 32. A record 18 bytes longer than the minimum covers 18 / 6 = 3
    // slots.
    if (vts_attributes->last_byte + 1 >= VTS_ATTRIBUTES_MIN_SIZE)
      nr_coded = std::min<uint32_t>((vts_attributes->last_byte + 1 - VTS_ATTRIBUTES_MIN_SIZE) / 6, 32);
    CHECK_VALUE(vts_attributes->nr_of_vtstt_subp_streams <= nr_coded);
    // With 2 streams and 5 coded slots, slots 2 to 4 must be zero. Later slots were filled from
    // bytes beyond the record, so a non-zero value there is no fault.
    for (uint32_t i = vts_attributes->nr_of_vtstt_subp_streams; i < nr_coded; ++i) CHECK_ZERO(vts_attributes->vtstt_subp_attr[i]);
    CHECK_VALUE(offset + vts_atrt->vts[n].last_byte <= vts_atrt->last_byte + 1);
  }
  // The handle receives the table only after the last record, so a failed reading does not leave a
  // partial table in it.
  ifofile->vts_atrt = table.release();
  return 1;
}

// clang-format on

// ---- Time maps and text data --------------------------------------------------------------

void free_vts_tmapt(vts_tmapt_t *table) {
  if (table == nullptr) return;
  // read_vts_tmapt sets nr_of_tmaps only once the map array exists. Maps not reached yet have null
  // entries, which free() accepts.
  if (table->tmap != nullptr)
    for (unsigned i = 0; i < table->nr_of_tmaps; ++i) std::free(table->tmap[i].entries);
  std::free(table->tmap);
  std::free(table->tmap_offsets);
  std::free(table);
}

// Lets an early return in read_vts_tmapt free the entry lists of the maps already read.
struct VtsTmaptDeleter {
  void operator()(vts_tmapt_t *table) const { free_vts_tmapt(table); }
};

// clang-format off

int read_vts_tmapt(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vtsi_mat == nullptr) return 0;
  if (ifofile->vtsi_mat->vts_tmapt == 0) {
    ifofile->vts_tmapt = nullptr;
    return 1;
  }
  const uint64_t start = sector_offset(ifofile->vtsi_mat->vts_tmapt);
  if (!seek_to(ifofile, start)) return 0;
  std::unique_ptr<vts_tmapt_t, VtsTmaptDeleter> table(calloc_records<vts_tmapt_t>(ifofile).release());
  if (!table) return 0;
  vts_tmapt_t *vts_tmapt = table.get();
  uint8_t header[VTS_TMAPT_SIZE];
  if (!read_bytes(ifofile, header, sizeof header)) {
    report("libkestrel: Unable to read VTS_TMAPT.\n");
    return 0;
  }
  BeCursor c(header, sizeof header);
  // The count stays in a local until the map array has been allocated. The record itself says 0
  // until then, so count and array agree at each early return.
  const unsigned count = c.u16();
  c.raw(&vts_tmapt->zero_1, 2);
  vts_tmapt->last_byte = c.u32();
  CHECK_ZERO(vts_tmapt->zero_1);
  if (count == 0) {
    // Both arrays are stored before either is tested, so if one allocation fails the deleter still
    // frees the other.
    vts_tmapt->tmap = calloc_records<vts_tmap_t>(ifofile, 0).release();
    vts_tmapt->tmap_offsets = calloc_records<uint32_t>(ifofile, 0).release();
    if (vts_tmapt->tmap == nullptr || vts_tmapt->tmap_offsets == nullptr) return 0;
    ifofile->vts_tmapt = table.release();
    return 1;
  }
  vts_tmapt->tmap_offsets = calloc_records<uint32_t>(ifofile, count).release();
  if (vts_tmapt->tmap_offsets == nullptr) return 0;
  if (!read_bytes(ifofile, vts_tmapt->tmap_offsets, std::size_t{count} * 4)) {
    report("libkestrel: Unable to read VTS_TMAPT.\n");
    return 0;
  }
  be32_in_place(vts_tmapt->tmap_offsets, count);
  vts_tmapt->tmap = calloc_records<vts_tmap_t>(ifofile, count).release();
  if (vts_tmapt->tmap == nullptr) return 0;
  vts_tmapt->nr_of_tmaps = static_cast<uint16_t>(count);

  for (unsigned i = 0; i < count; ++i) {
    // Map offsets count from the start of the time map table. The 64-bit start keeps the sum from
    // wrapping.
    if (!seek_to(ifofile, start + vts_tmapt->tmap_offsets[i])) return 0;
    uint8_t map_header[VTS_TMAP_SIZE];
    if (!read_bytes(ifofile, map_header, sizeof map_header)) {
      report("libkestrel: Unable to read VTS_TMAP.\n");
      return 0;
    }
    vts_tmap_t &map = vts_tmapt->tmap[i];
    map.time_unit = map_header[0];
    map.zero_1 = map_header[1];
    map.nr_of_entries = be16(map_header + 2);
    CHECK_ZERO(vts_tmapt->tmap[i].zero_1);
    // A map without entries keeps a null pointer, unlike the empty lists of other tables, which
    // get one element. Users must go by nr_of_entries.
    if (map.nr_of_entries == 0) continue;
    const std::size_t bytes = std::size_t{map.nr_of_entries} * 4;
    // Up to 65535 entries may be claimed, so their 4-byte words are tested against the file before
    // the allocation.
    if (!holds(ifofile, bytes)) {
      report("libkestrel: Unable to read VTS_TMAP_ENT.\n");
      return 0;
    }
    map.entries = calloc_records<uint32_t>(ifofile, map.nr_of_entries).release();
    if (map.entries == nullptr) return 0;
    if (!read_bytes(ifofile, map.entries, bytes)) {
      report("libkestrel: Unable to read VTS_TMAP_ENT.\n");
      return 0;
    }
    be32_in_place(map.entries, map.nr_of_entries);
  }
  ifofile->vts_tmapt = table.release();
  return 1;
}

// clang-format on

int read_txtdt_mgi(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vmgi_mat == nullptr) return 0;
  // A disc without text data is a success, and the member stays as it was.
  if (ifofile->vmgi_mat->txtdt_mgi == 0) return 1;
  if (!seek_to(ifofile, sector_offset(ifofile->vmgi_mat->txtdt_mgi))) return 0;
  auto record = calloc_records<txtdt_mgi_t>(ifofile);
  if (!record) return 0;
  // Kept exactly as stored: no byte-order conversion.
  if (!read_bytes(ifofile, record.get(), sizeof(txtdt_mgi_t))) {
    report("libkestrel: Unable to read TXTDT_MGI.\n");
    return 0;
  }
  ifofile->txtdt_mgi = record.release();
  return 1;
}

// Exported readers never let an exception (out of memory in a work buffer)
// cross into C.
// A table read on its own, outside ifoOpen, gets a fresh budget.
template <typename Read>
int guarded(Read read, ifo_file_t *ifofile) {
  disc_file_t *file = ifofile != nullptr ? ifofile->file : nullptr;
  if (file == nullptr) return 0;
  // During parse, in_open is set, and the flags and the budget must carry over from one table to
  // the next. Resetting them here would give each table a full budget of its own.
  if (!file->tables.in_open) file->tables = table_reading_t{};
  try {
    return read(ifofile);
  } catch (...) {
    // Treated as a failure of the machine and not of the contents, so read_tables does not mistake
    // the table for an absent one and ifoOpen turns to the backup.
    file->tables.failed = true;
    return 0;
  }
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int ifoRead_TT_SRPT(ifo_file_t *ifofile) { return guarded(read_tt_srpt, ifofile); }
void ifoFree_TT_SRPT(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->tt_srpt == nullptr) return;
  // The titles are one block, the converted body, and hold no pointers. Two calls to free() are
  // therefore enough.
  std::free(ifofile->tt_srpt->title);
  std::free(ifofile->tt_srpt);
  ifofile->tt_srpt = nullptr;
}

int ifoRead_VTS_PTT_SRPT(ifo_file_t *ifofile) { return guarded(read_vts_ptt_srpt, ifofile); }
void ifoFree_VTS_PTT_SRPT(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return;
  free_vts_ptt_srpt(ifofile->vts_ptt_srpt);
  // Clearing the member matters because ifoClose calls this function again on the same handle.
  ifofile->vts_ptt_srpt = nullptr;
}

int ifoRead_FP_PGC(ifo_file_t *ifofile) { return guarded(read_first_play_pgc, ifofile); }
void ifoFree_FP_PGC(ifo_file_t *ifofile) {
  // free_pgc drops the handle's reference and clears the member itself.
  if (ifofile != nullptr) free_pgc(&ifofile->first_play_pgc);
}

int ifoRead_PGCIT(ifo_file_t *ifofile) { return guarded(read_title_pgcit, ifofile); }
void ifoFree_PGCIT(ifo_file_t *ifofile) {
  if (ifofile != nullptr) free_pgcit(&ifofile->vts_pgcit);
}

int ifoRead_PGCI_UT(ifo_file_t *ifofile) { return guarded(read_pgci_ut, ifofile); }
// Releases the menu chains of either kind of file, as both are kept in the same member.
void ifoFree_PGCI_UT(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return;
  free_pgci_ut(ifofile->pgci_ut);
  ifofile->pgci_ut = nullptr;
}

// The names without TITLE stand for the menu tables, here and for VOBU_ADMAP. The tables of the
// titles themselves have separate functions and members.
int ifoRead_C_ADT(ifo_file_t *ifofile) { return guarded(read_menu_c_adt, ifofile); }
void ifoFree_C_ADT(ifo_file_t *ifofile) {
  if (ifofile != nullptr) free_c_adt(&ifofile->menu_c_adt);
}

int ifoRead_TITLE_C_ADT(ifo_file_t *ifofile) { return guarded(read_title_c_adt, ifofile); }
void ifoFree_TITLE_C_ADT(ifo_file_t *ifofile) {
  if (ifofile != nullptr) free_c_adt(&ifofile->vts_c_adt);
}

int ifoRead_VOBU_ADMAP(ifo_file_t *ifofile) { return guarded(read_menu_vobu_admap, ifofile); }
void ifoFree_VOBU_ADMAP(ifo_file_t *ifofile) {
  if (ifofile != nullptr) free_vobu_admap(&ifofile->menu_vobu_admap);
}

int ifoRead_TITLE_VOBU_ADMAP(ifo_file_t *ifofile) {
  return guarded(read_title_vobu_admap, ifofile);
}
void ifoFree_TITLE_VOBU_ADMAP(ifo_file_t *ifofile) {
  if (ifofile != nullptr) free_vobu_admap(&ifofile->vts_vobu_admap);
}

int ifoRead_PTL_MAIT(ifo_file_t *ifofile) { return guarded(read_ptl_mait, ifofile); }
void ifoFree_PTL_MAIT(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return;
  free_ptl_mait(ifofile->ptl_mait);
  ifofile->ptl_mait = nullptr;
}

int ifoRead_VTS_ATRT(ifo_file_t *ifofile) { return guarded(read_vts_atrt, ifofile); }
void ifoFree_VTS_ATRT(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return;
  free_vts_atrt(ifofile->vts_atrt);
  ifofile->vts_atrt = nullptr;
}

int ifoRead_VTS_TMAPT(ifo_file_t *ifofile) { return guarded(read_vts_tmapt, ifofile); }
void ifoFree_VTS_TMAPT(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return;
  free_vts_tmapt(ifofile->vts_tmapt);
  ifofile->vts_tmapt = nullptr;
}

int ifoRead_TXTDT_MGI(ifo_file_t *ifofile) { return guarded(read_txtdt_mgi, ifofile); }
// The record is one block as read from the disc, so no deeper release is needed.
void ifoFree_TXTDT_MGI(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return;
  std::free(ifofile->txtdt_mgi);
  ifofile->txtdt_mgi = nullptr;
}

}  // extern "C"

// ---- Opening and closing --------------------------------------------------------------

namespace kestrel {
namespace {

// Closing goes through ifoClose, so an early return or an exception in the functions below
// releases the tables and the disc file together with the handle.
struct HandleCloser {
  void operator()(ifo_file_t *ifofile) const { ifoClose(ifofile); }
};
using HandlePtr = std::unique_ptr<ifo_file_t, HandleCloser>;

// Plain calloc, since ifoClose ends with free(). The zero fill is needed: the ifoFree functions
// and the choice between menu and title set records all depend on null members. This block is not
// charged to a budget, as there is no file yet.
HandlePtr new_handle() {
  return HandlePtr(static_cast<ifo_file_t *>(std::calloc(1, sizeof(ifo_file_t))));
}

// Opens the information file of a title, or its backup when the file itself
// does not open.
disc_file_t *open_information_file(disc_reader_t *reader, int title, bool *backup) {
  *backup = false;
  if (disc_file_t *file = DVDOpenFile(reader, title, READ_DOMAIN_IFO)) return file;
  *backup = true;
  // The flag stays true even if the backup does not open either, so the returned pointer has to be
  // tested first.
  return DVDOpenFile(reader, title, READ_DOMAIN_BUP);
}

// The file name shown in messages: at most 12 characters, longer names cut.
std::string message_name(int title, const char *extension) {
  // Room for 12 characters and the terminator, which VIDEO_TS.IFO and VTS_01_0.IFO fill exactly. A
  // three-digit title would lose the last letter of the extension.
  char name[13];
  if (title == 0)
    std::snprintf(name, sizeof name, "VIDEO_TS.%s", extension);
  else
    std::snprintf(name, sizeof name, "VTS_%02d_0.%s", title, extension);
  return name;
}

// The tables of each kind of file, in the order they are read.  A required
// table that fails rejects the file; the others are left out when they are
// absent or invalid.  A table that could not be read (the medium or the
// machine failed, not the disc's contents) sends the reader to the backup.
struct TableStep {
  // Returns non-zero on success; several readers also count an absent table as success.
  int (*read)(ifo_file_t *);
  // Must clear the member as well as free the table, because ifoClose will call it again on the
  // handle that is handed out.
  void (*release)(ifo_file_t *);
  bool required;
  const char *name;
};

// FP_PGC is required, yet its reader accepts a zero offset, so a disc without a first-play chain
// passes. TT_SRPT and VTS_ATRT return 0 for a zero sector and thereby reject the file.
constexpr TableStep kManagerTables[] = {
    {ifoRead_FP_PGC, ifoFree_FP_PGC, true, "FP_PGC"},
    {ifoRead_TT_SRPT, ifoFree_TT_SRPT, true, "TT_SRPT"},
    {ifoRead_PGCI_UT, ifoFree_PGCI_UT, false, "PGCI_UT"},
    {ifoRead_PTL_MAIT, ifoFree_PTL_MAIT, false, "PTL_MAIT"},
    {ifoRead_VTS_ATRT, ifoFree_VTS_ATRT, true, "VTS_ATRT"},
    {ifoRead_TXTDT_MGI, ifoFree_TXTDT_MGI, false, "TXTDT_MGI"},
    {ifoRead_C_ADT, ifoFree_C_ADT, false, "C_ADT"},
    {ifoRead_VOBU_ADMAP, ifoFree_VOBU_ADMAP, false, "VOBU_ADMAP"},
};

// PGCI_UT, C_ADT and VOBU_ADMAP stand in both lists, since their readers find the sector in
// whichever management record is present. The title tables read only vtsi_mat.
constexpr TableStep kTitleSetTables[] = {
    {ifoRead_VTS_PTT_SRPT, ifoFree_VTS_PTT_SRPT, true, "VTS_PTT_SRPT"},
    {ifoRead_PGCIT, ifoFree_PGCIT, true, "PGCIT"},
    {ifoRead_PGCI_UT, ifoFree_PGCI_UT, false, "PGCI_UT"},
    {ifoRead_VTS_TMAPT, ifoFree_VTS_TMAPT, false, "VTS_TMAPT"},
    {ifoRead_C_ADT, ifoFree_C_ADT, false, "C_ADT"},
    {ifoRead_VOBU_ADMAP, ifoFree_VOBU_ADMAP, false, "VOBU_ADMAP"},
    {ifoRead_TITLE_C_ADT, ifoFree_TITLE_C_ADT, true, "TITLE_C_ADT"},
    {ifoRead_TITLE_VOBU_ADMAP, ifoFree_TITLE_VOBU_ADMAP, true, "TITLE_VOBU_ADMAP"},
};

// How the tables of one file read: all of them; all but optional tables that
// could not be read (named in `omitted`); not at all; or not within the
// file's budget.
enum class Parse { Complete, Partial, Failed, OverBudget };

// The outcome of one attempt on one copy of a file. It owns the handle until someone calls
// release(), so an attempt that is not used closes itself at the end of open_complete.
struct Parsed {
  HandlePtr handle;
  std::string name;  // for messages: VIDEO_TS.IFO, VTS_01_0.BUP, ...
  // Tells a file that is missing from one that is invalid; open_complete words its message
  // accordingly.
  bool opened = false;
  Parse result = Parse::Failed;
  // These point at the names in the TableStep arrays, which are string literals, so there is
  // nothing to free.
  std::vector<const char *> omitted;
};

template <std::size_t N>
Parse read_tables(ifo_file_t *ifofile, const TableStep (&steps)[N],
                  std::vector<const char *> &omitted) {
  table_reading_t &t = ifofile->file->tables;
  for (const TableStep &step : steps) {
    // Cleared for each table, so that a fault in an optional one is not counted against the next.
    // over_budget is left alone, because the budget belongs to the file as a whole.
    t.failed = false;
    const bool read = step.read(ifofile) != 0;
    // Tested before the return value: read_pgcit, for one, drops a chain that was refused memory
    // and still returns 1.
    if (t.over_budget) return Parse::OverBudget;
    // Goes on if the table read, or if an optional one was absent or invalid; the latter is not
    // listed as omitted. With `failed` set, a return of 1 is not enough, because part of the table
    // may be missing.
    if (!t.failed && (read || !step.required)) continue;
    if (step.required) return Parse::Failed;
    // A table that failed to read may have kept what it read before the
    // failure: it goes whole or not at all.
    step.release(ifofile);
    omitted.push_back(step.name);
  }
  return omitted.empty() ? Parse::Complete : Parse::Partial;
}

// The kind of file follows its identifier, not the title number.  All the
// tables of one open share the file's budget.
Parse parse(ifo_file_t *ifofile, std::vector<const char *> &omitted) {
  table_reading_t &t = ifofile->file->tables;
  // The fresh state comes before the management record is read, since that record is charged to
  // the budget too.
  t = table_reading_t{};
  t.in_open = true;
  Parse result = Parse::Failed;
  if (read_vmgi_mat(ifofile))
    result = read_tables(ifofile, kManagerTables, omitted);
  else if (read_vtsi_mat(ifofile))
    result = read_tables(ifofile, kTitleSetTables, omitted);
  else if (t.over_budget)
    result = Parse::OverBudget;
  // From here on, a table read on its own through the exported functions starts with a fresh
  // budget.
  t.in_open = false;
  return result;
}

// Apart from an exceeded budget, failures are returned and not reported here, because
// open_complete may still succeed with the other copy.
Parsed open_and_parse(disc_reader_t *reader, int title, read_domain_t domain) {
  Parsed p;
  p.name = message_name(title, domain == READ_DOMAIN_IFO ? "IFO" : "BUP");
  p.handle = new_handle();
  if (!p.handle) return p;
  p.handle->file = DVDOpenFile(reader, title, domain);
  // The initial values of Parsed already describe this outcome: not opened, and Failed.
  if (p.handle->file == nullptr) return p;
  p.opened = true;
  p.result = parse(p.handle.get(), p.omitted);
  // The limit is computed again for the message, as budget_left holds only what remained. An
  // optional table can cause this result too: going over the budget rejects this copy of the file.
  if (p.result == Parse::OverBudget)
    report(
        "libkestrel: %s claims tables larger than %llu bytes, more than a file of its size "
        "can hold.\n",
        p.name.c_str(), static_cast<unsigned long long>(table_budget(p.handle->file)));
  return p;
}

// Hands over a file whose optional tables were partly left out, saying which.
ifo_file_t *with_omissions(Parsed &p) {
  for (const char *table : p.omitted)
    report(
        "libkestrel: Read error in %s of %s, and its backup did not read either: the table "
        "is left out.\n",
        table, p.name.c_str());
  // Ownership passes to the caller of ifoOpen, who gives it back with ifoClose.
  return p.handle.release();
}

ifo_file_t *open_complete(disc_reader_t *reader, int title) {
  // The order of preference is a complete information file, a complete backup, a partial
  // information file, a partial backup. The first attempt stays open while the backup is parsed,
  // since it may still be the one returned.
  Parsed first = open_and_parse(reader, title, READ_DOMAIN_IFO);
  if (first.opened && first.result == Parse::Complete) return first.handle.release();

  // The information file did not open, or has a fault: the backup may be
  // whole.  Its own failures are the ones reported.
  Parsed backup = open_and_parse(reader, title, READ_DOMAIN_BUP);
  if (backup.opened && backup.result == Parse::Complete) return backup.handle.release();
  // Neither copy is complete. The information file goes first, even if the backup would lack fewer
  // tables.
  if (first.opened && first.result == Parse::Partial) return with_omissions(first);
  if (!backup.opened) {
    report("libkestrel: Can't open file %s.\n", backup.name.c_str());
    return nullptr;
  }
  // Reached when the information file was missing, failed or went over its budget, so a partial
  // backup is the best that is left.
  if (backup.result == Parse::Partial) return with_omissions(backup);
  report("libkestrel: Invalid IFO for title %d (%s).\n", title, backup.name.c_str());
  return nullptr;
}

// Reads the management record alone; the tables are left to separate ifoRead calls. The backup is
// used only if the information file does not open. A file that opens but does not read is not
// tried again from the backup, as ifoOpen would do.
ifo_file_t *open_manager(disc_reader_t *reader) {
  HandlePtr ifofile = new_handle();
  if (!ifofile) return nullptr;
  bool backup = false;
  ifofile->file = open_information_file(reader, 0, &backup);
  if (ifofile->file == nullptr) {
    report("libkestrel: Can't open file VIDEO_TS.IFO.\n");
    return nullptr;
  }
  if (!read_vmgi_mat(ifofile.get())) {
    report("libkestrel,ifoOpenVMGI(): Invalid main menu IFO (VIDEO_TS.IFO).\n");
    return nullptr;
  }
  return ifofile.release();
}

// The title set counterpart of open_manager, with the same limits: the management record alone,
// and the backup only in place of a file that does not open.
ifo_file_t *open_title_set(disc_reader_t *reader, int title) {
  HandlePtr ifofile = new_handle();
  if (!ifofile) return nullptr;
  // Title 0 stands for the video manager, so title sets begin at 1, and the two digits in the file
  // name end at 99.
  if (title < 1 || title > 99) {
    report("libkestrel: ifoOpenVTSI invalid title (%d).\n", title);
    return nullptr;
  }
  bool backup = false;
  ifofile->file = open_information_file(reader, title, &backup);
  if (ifofile->file == nullptr) {
    report("libkestrel: Can't open file VTS_%02d_0.IFO.\n", title);
    return nullptr;
  }
  if (!read_vtsi_mat(ifofile.get()) || ifofile->vtsi_mat == nullptr) {
    report("libkestrel: Invalid IFO for title %d (VTS_%02d_0.IFO).\n", title, title);
    return nullptr;
  }
  return ifofile.release();
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

// The strings and vectors used while parsing can throw, which must not reach a C caller. By the
// time the handler runs, the owners on the stack have closed what was open. Null covers every kind
// of failure.
ifo_file_t *ifoOpen(disc_reader_t *reader, int title) {
  try {
    return open_complete(reader, title);
  } catch (...) {
    return nullptr;
  }
}

// The handle returned has only its file and vmgi_mat set. The other members are null until the
// matching ifoRead function fills them.
ifo_file_t *ifoOpenVMGI(disc_reader_t *reader) {
  try {
    return open_manager(reader);
  } catch (...) {
    return nullptr;
  }
}

// As with ifoOpenVMGI, the tables must be read one by one afterwards; here vtsi_mat is the record
// they start from.
ifo_file_t *ifoOpenVTSI(disc_reader_t *reader, int title) {
  try {
    return open_title_set(reader, title);
  } catch (...) {
    return nullptr;
  }
}

void ifoClose(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return;
  // The order among the tables is free, as none of them points into another and each function
  // accepts a table that was not read. This list has to grow with each new table member, or its
  // memory is lost on closing.
  ifoFree_VOBU_ADMAP(ifofile);
  ifoFree_TITLE_VOBU_ADMAP(ifofile);
  ifoFree_C_ADT(ifofile);
  ifoFree_TITLE_C_ADT(ifofile);
  ifoFree_TXTDT_MGI(ifofile);
  ifoFree_VTS_ATRT(ifofile);
  ifoFree_PTL_MAIT(ifofile);
  ifoFree_PGCI_UT(ifofile);
  ifoFree_TT_SRPT(ifofile);
  ifoFree_FP_PGC(ifofile);
  ifoFree_PGCIT(ifofile);
  ifoFree_VTS_PTT_SRPT(ifofile);
  ifoFree_VTS_TMAPT(ifofile);
  // The management records are single blocks without inner pointers. Only one of the two is
  // normally set, and free() accepts the null one.
  std::free(ifofile->vmgi_mat);
  ifofile->vmgi_mat = nullptr;
  std::free(ifofile->vtsi_mat);
  ifofile->vtsi_mat = nullptr;
  // The file must be closed while the handle still exists, because the handle holds the pointer to
  // it. After the last line the caller's own pointer is no longer valid.
  DVDCloseFile(ifofile->file);
  ifofile->file = nullptr;
  std::free(ifofile);
}

}  // extern "C"
