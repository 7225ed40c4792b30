/*
 * Makes information files for tests, either by copying a disc's files and changing bytes in the
 * copy, or by laying out big-endian records at computed offsets in a ByteWriter. The table makers
 * return plain bytes whose offsets count from the table's own start or from a chain table inside
 * it, so a result fits at any sector. IfoFile::table, with_table and put_table then place it and
 * set the management field that points at it. The text helpers give the form in which diagnostics
 * are compared.
 */
#include "ifo_builder.h"

#include <filesystem>
#include <regex>

namespace kestrel::test {

namespace fs = std::filesystem;

CopiedDisc::CopiedDisc(const std::string &video_ts) {
  fs::create_directories(dir_.path() / "VIDEO_TS");
  // Only the top level is copied, and copy_file throws on an entry that is not a regular file.
  for (const auto &entry : fs::directory_iterator(video_ts))
    fs::copy_file(entry.path(), dir_.path() / "VIDEO_TS" / entry.path().filename());
}

void CopiedDisc::patch(const std::string &name, uint64_t offset, const Bytes &bytes) const {
  write_at(file(name), offset, bytes);
}

// High byte first: 0x1234 is written as 0x12, 0x34.
void CopiedDisc::patch_be16(const std::string &name, uint64_t offset, uint16_t value) const {
  patch(name, offset, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

void CopiedDisc::patch_be32(const std::string &name, uint64_t offset, uint32_t value) const {
  patch(name, offset,
        {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
         static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

bool replace_first_play_second_pre(const CopiedDisc &disc, const Bytes &command) {
  // First play's chain lies at the offset in byte 132 of the file, its
  // command table at the offset in byte 228 of the chain; the table's 8
  // bytes of header come before the first pre command, 8 bytes long.
  const Bytes ifo = read_file(disc.file("VIDEO_TS.IFO"));
  // Reads a big-endian number: bytes 0x01, 0x02 give 258.
  const auto be = [&](std::size_t at, int bytes) {
    std::size_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | ifo.at(at + static_cast<std::size_t>(i));
    return v;
  };
  const std::size_t first_play = be(kVmgFirstPlayPgc, 4);
  // The first 8 skips the table's header, the second the first pre command. With the command table
  // at 236 in the chain, this is first_play + 252.
  const std::size_t second_pre = first_play + be(first_play + 228, 2) + 8 + 8;
  // Only the command's first two bytes are compared, and before any write, so a false return
  // leaves both files as they were.
  if (be(second_pre, 2) != 0x3006u) return false;
  for (const char *name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) disc.patch(name, second_pre, command);
  return true;
}

void CopiedDisc::put_table(const std::string &ifo, uint32_t pointer_field,
                           const Bytes &table) const {
  // Built from the IFO alone and written to both names, so the backup ends up identical to it,
  // whatever it held before.
  const Bytes bytes = with_table(file(ifo), pointer_field, table);
  write_file(file(ifo), bytes);
  write_file(file(ifo.substr(0, ifo.size() - 3) + "BUP"), bytes);
}

void CopiedDisc::remove(const std::string &name) const { fs::remove(file(name)); }

void CopiedDisc::copy(const std::string &from, const std::string &to) const {
  // Without overwrite_existing, copy_file would throw when `to` is already there.
  fs::copy_file(file(from), file(to), fs::copy_options::overwrite_existing);
}

IfoFile IfoFile::manager() {
  IfoFile f;
  f.manager_ = true;
  f.w_.text(0, "DVDVIDEO-VMG");
  f.w_.be32(12, 1000);  // vmg_last_sector
  f.w_.be32(28, 100);   // vmgi_last_sector
  f.w_.be16(38, 1).be16(40, 1).u8(42, 1).be16(62, 1);
  f.w_.be32(128, 1023);  // vmgi_last_byte
  // The management table fills sector 0, so the first sector free for a table is 1.
  f.w_.resize(2048);
  return f;
}

IfoFile IfoFile::title_set() {
  IfoFile f;
  f.manager_ = false;
  f.w_.text(0, "DVDVIDEO-VTS");
  f.w_.be32(12, 1000);  // vts_last_sector
  f.w_.be32(28, 100);   // vtsi_last_sector
  f.w_.be32(128, 1023);
  f.w_.resize(2048);
  return f;
}

// The sector counts from the start of the file: sector 2 puts the table at byte 4096. Sector 0
// would overwrite the management table itself.
IfoFile &IfoFile::table(uint32_t pointer_field, uint32_t sector, const Bytes &bytes) {
  w_.be32(pointer_field, sector);
  w_.put(std::size_t{sector} * 2048, bytes);
  return *this;
}

ifo_file_t *IfoFile::open(const TempDir &dir, ReaderPtr &reader) const {
  Bytes bytes = w_.bytes();
  // Rounds up to whole blocks: 2049 bytes become 4096, while 2048 stay 2048. Only this copy is
  // padded, so more tables can be added to w_ later.
  bytes.resize((bytes.size() + 2047) / 2048 * 2048);
  fs::create_directories(dir.path() / "VIDEO_TS");
  write_file(dir / (manager_ ? "VIDEO_TS/VIDEO_TS.IFO" : "VIDEO_TS/VTS_01_0.IFO"), bytes);
  // The reader goes back through the parameter because the caller has to keep it along with the
  // file opened from it.
  reader = open_disc(dir.str());
  return manager_ ? ifoOpenVMGI(reader.get()) : ifoOpenVTSI(reader.get(), 1);
}

Bytes with_table(const std::string &path, uint32_t pointer_field, const Bytes &table) {
  constexpr uint32_t kSector = 2048;
  ByteWriter w;
  w.put(0, read_file(path));
  // The first sector wholly past the file's end: 5000 bytes give sector 3, so the table starts at
  // byte 6144.
  const auto sector = static_cast<uint32_t>((w.size() + kSector - 1) / kSector);
  w.put(std::size_t{sector} * kSector, table);
  w.be32(pointer_field, sector);
  // Pads the end to a whole sector: a table of 100 bytes at 6144 ends at 6244, and the file grows
  // to 8192.
  w.resize((w.size() + kSector - 1) / kSector * kSector);
  return w.bytes();
}

// Turns "src/ifo_read.cpp:812" into "src/ifo_read.cpp:N". Only the three sources named in the
// pattern are changed; other numbers in the text stay.
std::string without_line_numbers(const std::string &text) {
  static const std::regex line(R"((src/(?:ifo_read|nav_read|ifo_print)\.cpp):[0-9]+)");
  return std::regex_replace(text, line, "$1:N");
}

// The line breaks around the message are part of the expected text, and the N matches what
// without_line_numbers leaves.
std::string value_check_text(const std::string &source, const std::string &condition) {
  return "\n*** libkestrel: CHECK_VALUE failed in src/" + source + ".cpp:N ***\n*** for " +
         condition + " ***\n\n";
}

Bytes pgc_bytes(uint8_t programs, uint8_t cells, uint16_t command_table, uint16_t program_map,
                uint16_t cell_playback, uint16_t cell_position) {
  // Offsets count from the chain's first byte, so 236 means a table directly behind this part.
  // Fields not set here stay zero.
  ByteWriter w(236);
  w.u8(2, programs).u8(3, cells);
  w.be16(228, command_table)
      .be16(230, program_map)
      .be16(232, cell_playback)
      .be16(234, cell_position);
  return w.bytes();
}

Bytes linked_menu_chains(int units, int chains, uint8_t title) {
  constexpr std::size_t kUnit = 8, kRecord = 8, kChain = 236 + 8 + 8;  // chain, table, 1 command
  ByteWriter w;
  // The chain table follows the unit records: 2 units put it at 8 + 16 = 24.
  const std::size_t table = 8 + kUnit * static_cast<std::size_t>(units);
  w.be16(0, static_cast<uint16_t>(units));
  // Since the units share one table, more units multiply the chains a search meets while adding
  // only 8 bytes each.
  for (int u = 0; u < units; ++u)  // English, with a title menu, all at one table
    w.be16(8 + kUnit * u, 0x656E)
        .u8(8 + kUnit * u + 3, 0x80)
        .be32(8 + kUnit * u + 4, static_cast<uint32_t>(table));
  // Counted from the chain table, not from the start of the bytes: 3 chains give 8 + 24 = 32.
  const std::size_t first_chain = kRecord + kRecord * static_cast<std::size_t>(chains);
  w.be16(table, static_cast<uint16_t>(chains));
  for (int k = 0; k < chains; ++k) {
    const std::size_t record = table + kRecord + kRecord * k;
    const std::size_t chain = first_chain + kChain * k;
    w.u8(record, k == 0 ? 0x82 : 0x00).be32(record + 4, static_cast<uint32_t>(chain));
    w.put(table + chain, pgc_bytes(0, 0, 236, 0, 0, 0));
    const std::size_t commands = table + chain + 236;
    // The value at byte 6 is the offset of the table's last byte, not its size: 8 of header and 8
    // of command give 15.
    w.be16(commands, 1).be16(commands + 6, 8 + 8 - 1);  // one pre command
    // k counts from 0 but chains are numbered from 1, so this chain is k + 1 and the next k + 2.
    if (k + 1 < chains)                                 // LinkPGCN k + 2
      w.put(commands + 8, {0x20, 0x04, 0, 0, 0, 0, static_cast<uint8_t>((k + 2) >> 8),
                           static_cast<uint8_t>(k + 2)});
    else  // JumpTT title
      w.put(commands + 8, {0x30, 0x02, 0, 0, 0, title, 0, 0});
  }
  w.be32(table + 4, static_cast<uint32_t>(first_chain + kChain * chains - 1));
  // Taken last, when the bytes have their full size. With 2 units and 3 chains the size is 24 + 32
  // + 3 * 252 = 812, so 811 is stored.
  w.be32(4, static_cast<uint32_t>(w.size() - 1));
  return w.bytes();
}

Bytes menu_chains(const std::vector<MenuChainSpec> &chains) {
  constexpr std::size_t kUnits = 8 + 8, kRecord = 8;
  ByteWriter w;
  w.be16(0, 1).be16(8, 0x656E).be32(12, static_cast<uint32_t>(kUnits));  // one English unit
  const std::size_t table = kUnits;
  w.be16(table, static_cast<uint16_t>(chains.size()));
  // Chains differ in length with their commands, so this offset is carried along instead of
  // computed from k.
  std::size_t at = kRecord + kRecord * chains.size();  // the first chain, from the table
  for (std::size_t k = 0; k < chains.size(); ++k) {
    const MenuChainSpec &c = chains[k];
    w.u8(table + kRecord + kRecord * k, c.entry_id)
        .be32(table + kRecord + kRecord * k + 4, static_cast<uint32_t>(at));
    w.put(table + at, pgc_bytes(0, 0, 236, 0, 0, 0));
    const std::size_t commands = table + at + 236;
    const std::size_t count = c.pre.size() + c.post.size();
    // Two pre commands and one post give 8 + 24 - 1 = 31 as the last byte.
    w.be16(commands, static_cast<uint16_t>(c.pre.size()))
        .be16(commands + 2, static_cast<uint16_t>(c.post.size()))
        .be16(commands + 6, static_cast<uint16_t>(8 + 8 * count - 1));
    std::size_t command = commands + 8;
    // Post commands follow the pre commands without a gap. The step is 8 whatever the entry's
    // size, so each must be exactly 8 bytes long.
    for (const std::vector<Bytes> *list : {&c.pre, &c.post})
      for (const Bytes &bytes : *list) {
        w.put(command, bytes);
        command += 8;
      }
    at += 236 + 8 + 8 * count;
  }
  w.u8(11, 0x80);  // the unit has menus, as linked_menu_chains says
  // After the loop `at` is one past the last chain, so one less is the table's last byte.
  w.be32(table + 4, static_cast<uint32_t>(at - 1));
  w.be32(4, static_cast<uint32_t>(w.size() - 1));
  return w.bytes();
}

}  // namespace kestrel::test
