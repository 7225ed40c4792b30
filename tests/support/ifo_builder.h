// Information files for tests: copies of real disc directories to damage in
// one place, and synthetic files with a sound management table and tables
// placed at sectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "handles.h"
#include "kestrel/kestrel.h"
#include "temp_dir.h"

namespace kestrel::test {

// A disc's VIDEO_TS directory copied into a scratch directory.
class CopiedDisc {
 public:
  explicit CopiedDisc(const std::string &video_ts);
  std::string root() const { return dir_.str(); }
  std::string file(const std::string &name) const { return dir_ / ("VIDEO_TS/" + name); }
  // Overwrites bytes of a file at an offset.
  void patch(const std::string &name, uint64_t offset, const Bytes &bytes) const;
  void patch_be16(const std::string &name, uint64_t offset, uint16_t value) const;
  void patch_be32(const std::string &name, uint64_t offset, uint32_t value) const;
  // Puts a table into an information file (NAME.IFO) and its backup
  // (NAME.BUP), at the end, with the management table's field pointing at it.
  void put_table(const std::string &ifo, uint32_t pointer_field, const Bytes &table) const;
  void remove(const std::string &name) const;
  void copy(const std::string &from, const std::string &to) const;
  ReaderPtr open() const { return open_disc(root()); }

 private:
  TempDir dir_;
};

// Puts a command in place of first play's second pre command, in the copied
// sample disc's VIDEO_TS.IFO and its backup.  That command is the authoring's
// "jump menu 1" (a JumpSS); false, and nothing written, when it is not.
bool replace_first_play_second_pre(const CopiedDisc &disc, const Bytes &command);

// Management table field offsets used to place tables.
enum : uint32_t {
  kVmgTtSrpt = 196,
  kVmgPgciUt = 200,
  kVmgPtlMait = 204,
  kVmgVtsAtrt = 208,
  kVmgTxtdtMgi = 212,
  kVmgCAdt = 216,
  kVmgVobuAdmap = 220,
  kVmgFirstPlayPgc = 132,
  kVtsPttSrpt = 200,
  kVtsPgcit = 204,
  kVtsPgciUt = 208,
  kVtsTmapt = 212,
  kVtsMenuCAdt = 216,
  kVtsMenuVobuAdmap = 220,
  kVtsCAdt = 224,
  kVtsVobuAdmap = 228,
};

// A synthetic information file: a management table that passes every check,
// and tables placed at sectors with their pointers set.
class IfoFile {
 public:
  static IfoFile manager();    // VIDEO_TS.IFO, one title set
  static IfoFile title_set();  // VTS_01_0.IFO
  // Places a table at a sector and points the management field at it.
  IfoFile &table(uint32_t pointer_field, uint32_t sector, const Bytes &bytes);
  ByteWriter &bytes() { return w_; }
  // Writes the file (padded to whole blocks) into dir/VIDEO_TS under its name
  // and opens it with ifoOpenVMGI or ifoOpenVTSI.
  ifo_file_t *open(const TempDir &dir, ReaderPtr &reader) const;

 private:
  bool manager_ = true;
  ByteWriter w_;
};

using api::IfoPtr;

// A sound information file (the file at `path`) with `table` appended at the
// next whole sector and the management field `pointer_field` pointing at it.
Bytes with_table(const std::string &path, uint32_t pointer_field, const Bytes &table);

// Diagnostics name a line of the library's source; tests compare the text
// with the line numbers replaced by "N".
std::string without_line_numbers(const std::string &text);

// The text of a failed CHECK_VALUE in a library source file ("ifo_read" or
// "nav_read"), with its line number replaced by "N".
std::string value_check_text(const std::string &source, const std::string &condition);

// A program chain's fixed part (236 bytes) with the given counts and table
// offsets, followed by nothing: callers append the tables.
Bytes pgc_bytes(uint8_t programs, uint8_t cells, uint16_t command_table, uint16_t program_map,
                uint16_t cell_playback, uint16_t cell_position);

// A menu language unit table (a PGCI_UT) made to cost a search: `units`
// language units all name one chain table of `chains` chains (at most
// 9,999), each linking to the next (LinkPGCN) and the last jumping to
// `title` (JumpTT).  The first chain is the title menu.  No chain has cells.
// 99 units of 9,998 chains make a table of 2.5 MB.
Bytes linked_menu_chains(int units, int chains, uint8_t title);

// A menu chain without cells, for menu_chains: its entry id (0x80 | menu
// for an entry chain: 0x82 title, 0x83 root; 0 for none) and its commands,
// 8 bytes each.
struct MenuChainSpec {
  uint8_t entry_id = 0;
  std::vector<Bytes> pre, post;
};

// A menu language unit table (a PGCI_UT) of one English unit whose chains
// are `chains`, in order (chain 1 first).
Bytes menu_chains(const std::vector<MenuChainSpec> &chains);

}  // namespace kestrel::test
