// Navigation commands in words: the table of encoded commands (read from
// discs dvdauthor authored, or derived by hand from each instruction's
// published encoding), the records behind the texts, and the authored
// discs' own commands against the statements their authoring gave.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/handles.h"
#include "support/test_data.h"

namespace kestrel::test {
namespace {

vm_cmd_t command(const std::string &hex) {
  vm_cmd_t c{};
  std::istringstream in(hex);
  for (auto &byte : c.bytes) {
    unsigned value = 0;
    in >> std::hex >> value;
    byte = static_cast<uint8_t>(value);
  }
  return c;
}

std::string text(const vm_cmd_t &c) {
  char line[96];
  const int32_t n = kestrel_cmd_text(&c, line, sizeof line);
  EXPECT_GE(n, 0);
  EXPECT_LT(n, 96);
  return line;
}

struct Row {
  std::string bytes, text;
};

std::vector<Row> table() {
  std::vector<Row> rows;
  std::ifstream in(source_data_dir() + "/navigation-commands.tsv");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t'), second = line.find('\t', tab + 1);
    rows.push_back({line.substr(0, tab), line.substr(tab + 1, second - tab - 1)});
  }
  return rows;
}

TEST(Commands, EveryRowOfTheTableReadsAsItsText) {
  const std::vector<Row> rows = table();
  ASSERT_EQ(rows.size(), 110u);
  for (const Row &row : rows) {
    const vm_cmd_t c = command(row.bytes);
    EXPECT_EQ(text(c), row.text) << row.bytes;
    kestrel_cmd_t decoded;
    ASSERT_EQ(kestrel_cmd_decode(&c, &decoded), 0);
    EXPECT_EQ(decoded.kind == KESTREL_CMD_UNKNOWN, row.text.rfind("unknown", 0) == 0) << row.bytes;
    EXPECT_EQ(std::memcmp(decoded.bytes, c.bytes, 8), 0);
  }
}

// The records behind some texts: what a program reading them gets.
TEST(Commands, RecordsSayWhereAndWhat) {
  kestrel_cmd_t r;
  vm_cmd_t c = command("30 02 00 00 00 05 00 00");  // JumpTT 5
  kestrel_cmd_decode(&c, &r);
  EXPECT_EQ(r.kind, KESTREL_CMD_JUMP);
  EXPECT_EQ(r.jump.kind, KESTREL_JUMP_TT);
  EXPECT_EQ(r.jump.title, 5);
  EXPECT_EQ(r.cond.op, KESTREL_CMP_NONE);

  c = command("20 a5 00 03 00 01 08 02");  // if (g3 == 1) LinkPTTN 2 button=2
  kestrel_cmd_decode(&c, &r);
  EXPECT_EQ(r.kind, KESTREL_CMD_LINK);
  EXPECT_EQ(r.cond.op, KESTREL_CMP_EQ);
  EXPECT_EQ(r.cond.left, 3);
  EXPECT_EQ(r.cond.right.is_value, 1);
  EXPECT_EQ(r.cond.right.value, 1);
  EXPECT_EQ(r.link.kind, KESTREL_LINK_PTTN);
  EXPECT_EQ(r.link.number, 2);
  EXPECT_EQ(r.link.button, 2);

  c = command("30 66 00 01 01 85 04 05");  // if (g4 <= g5) JumpSS VTSM vts 1, title 1, audio menu
  kestrel_cmd_decode(&c, &r);
  EXPECT_EQ(r.jump.kind, KESTREL_JUMP_SS);
  EXPECT_EQ(r.jump.domain, KESTREL_DOMAIN_VTSM);
  EXPECT_EQ(r.jump.menu, 5);
  EXPECT_EQ(r.jump.title_set, 1);
  EXPECT_EQ(r.cond.right.is_value, 0);
  EXPECT_EQ(r.cond.right.value, 5);

  c = command("30 08 00 01 02 c0 00 00");  // CallSS VMGM pgc 1, resume cell 2
  kestrel_cmd_decode(&c, &r);
  EXPECT_EQ(r.jump.kind, KESTREL_CALL_SS);
  EXPECT_EQ(r.jump.domain, KESTREL_DOMAIN_VMGM_PGC);
  EXPECT_EQ(r.jump.pgc, 1);
  EXPECT_EQ(r.jump.resume_cell, 2);

  c = command("51 00 00 81 c0 00 00 00");  // SetSTN audio=1 subp=0 on
  kestrel_cmd_decode(&c, &r);
  EXPECT_EQ(r.kind, KESTREL_CMD_SET_SYSTEM);
  EXPECT_EQ(r.set.op, KESTREL_SYS_SETSTN);
  EXPECT_EQ(r.set.source.is_value, 1);
  EXPECT_EQ(r.set.stn_changes, 3);
  EXPECT_EQ(r.set.audio, 1);
  EXPECT_EQ(r.set.subpicture, 0x40);

  // The register form names the same numbers in the same bytes: the record
  // says they are registers.
  c = command("41 00 00 81 83 00 00 00");  // SetSTN audio=g1 subp=g3
  kestrel_cmd_decode(&c, &r);
  EXPECT_EQ(r.set.op, KESTREL_SYS_SETSTN);
  EXPECT_EQ(r.set.source.is_value, 0);
  EXPECT_EQ(r.set.stn_changes, 3);
  EXPECT_EQ(r.set.audio, 1);
  EXPECT_EQ(r.set.subpicture, 3);

  c = command("b1 61 00 07 02 03 00 09");  // if (g2 <= g3) { Set g1 = 7; LinkTopPGC }
  kestrel_cmd_decode(&c, &r);
  EXPECT_EQ(r.kind, KESTREL_CMD_C_SET_C_LINK);
  EXPECT_EQ(r.set.op, KESTREL_SET_MOV);
  EXPECT_EQ(r.set.dest, 1);
  EXPECT_EQ(r.set.source.is_value, 1);
  EXPECT_EQ(r.set.source.value, 7);
  EXPECT_EQ(r.cond.op, KESTREL_CMP_LE);
  EXPECT_EQ(r.link.sub, KESTREL_LINK_TO_TOP_PGC);

  // An undefined command keeps its bytes and nothing else.
  c = command("30 06 00 00 00 45 00 00");
  kestrel_cmd_decode(&c, &r);
  EXPECT_EQ(r.kind, KESTREL_CMD_UNKNOWN);
  EXPECT_EQ(r.jump.kind, 0);
  EXPECT_EQ(r.bytes[5], 0x45);
}

// Every first and second byte, with the other six all clear, all set and
// in a pattern: a text of fewer than 96 bytes, and for an unknown command
// exactly its bytes.
TEST(Commands, AnyBytesGiveOneShortLine) {
  const uint8_t fills[][6] = {{0, 0, 0, 0, 0, 0},
                              {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                              {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
                              {0x80, 0x97, 0x0F, 0x98, 0x10, 0x0D}};
  for (const auto &fill : fills)
    for (unsigned first = 0; first < 0x10000; ++first) {
      vm_cmd_t c{};
      c.bytes[0] = static_cast<uint8_t>(first >> 8);
      c.bytes[1] = static_cast<uint8_t>(first);
      std::memcpy(c.bytes + 2, fill, 6);
      char line[96];
      const int32_t n = kestrel_cmd_text(&c, line, sizeof line);
      ASSERT_GT(n, 0);
      ASSERT_LT(n, 96) << line;
      ASSERT_EQ(std::strlen(line), static_cast<std::size_t>(n));
      kestrel_cmd_t r;
      kestrel_cmd_decode(&c, &r);
      if (r.kind == KESTREL_CMD_UNKNOWN) {
        char hex[40];
        std::snprintf(hex, sizeof hex, "unknown (0x%02x%02x%02x%02x%02x%02x%02x%02x)", c.bytes[0],
                      c.bytes[1], c.bytes[2], c.bytes[3], c.bytes[4], c.bytes[5], c.bytes[6],
                      c.bytes[7]);
        ASSERT_STREQ(line, hex);
      }
    }
}

TEST(Commands, TextIsCutAndMeasuredAsSnprintfDoes) {
  const vm_cmd_t c = command("30 02 00 00 00 05 00 00");  // JumpTT 5: 8 characters
  EXPECT_EQ(kestrel_cmd_text(&c, nullptr, 0), 8);
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(kestrel_cmd_text(&c, small, sizeof small), 8);
  EXPECT_STREQ(small, "Jump");
  EXPECT_EQ(kestrel_cmd_text(nullptr, small, sizeof small), -1);
  EXPECT_EQ(kestrel_cmd_text(&c, nullptr, 4), -1);
  kestrel_cmd_t r;
  EXPECT_EQ(kestrel_cmd_decode(nullptr, &r), -1);
  EXPECT_EQ(kestrel_cmd_decode(&c, nullptr), -1);
}

// The sample disc's first-play chain, as its authoring wrote it:
// "g1 = 7; jump menu 1;" in the video manager; its title 1's chain "g2 = 3;"
// before and "call vmgm menu 1;" after.
TEST(Commands, TheAuthoredDiscsCommandsAreTheirStatements) {
  ReaderPtr reader = open_disc(authored_disc("sample").image());
  ASSERT_TRUE(reader);
  IfoPtr vmg(ifoOpen(reader.get(), 0));
  ASSERT_TRUE(vmg && vmg->first_play_pgc && vmg->first_play_pgc->command_tbl);
  const pgc_command_tbl_t &fp = *vmg->first_play_pgc->command_tbl;
  ASSERT_EQ(fp.nr_of_pre, 2);
  EXPECT_EQ(text(fp.pre_cmds[0]), "Set g1 = 7");
  EXPECT_EQ(text(fp.pre_cmds[1]), "JumpSS VMGM pgc 1");

  IfoPtr vts(ifoOpen(reader.get(), 1));
  ASSERT_TRUE(vts && vts->vts_pgcit && vts->vts_pgcit->nr_of_pgci_srp > 0);
  const pgc_t *pgc = vts->vts_pgcit->pgci_srp[0].pgc;
  ASSERT_TRUE(pgc && pgc->command_tbl);
  ASSERT_EQ(pgc->command_tbl->nr_of_pre, 1);
  EXPECT_EQ(text(pgc->command_tbl->pre_cmds[0]), "Set g2 = 3");
  ASSERT_EQ(pgc->command_tbl->nr_of_post, 1);
  EXPECT_EQ(text(pgc->command_tbl->post_cmds[0]), "CallSS VMGM pgc 1, resume cell 1");
}

}  // namespace
}  // namespace kestrel::test
