// Navigation commands: the 8 bytes of a program chain's or a button's
// command, decoded into a record and written as one line.  Nothing runs: a
// command is read as the virtual machine of a player would read it, and
// said in words.
#include "kestrel/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/diagnostics.h"

namespace kestrel {

namespace {

// The command as one big-endian number, with its fields by byte and bit.
struct Bytes {
  // Borrowed, not copied: decode points this at the bytes inside the record being filled, so a
  // decoder may write any other field but must leave the record's bytes alone while it still reads
  // from them.
  const uint8_t *b;
  uint8_t byte(int i) const { return b[i]; }
  // High byte first whatever the host's byte order: 0x12 followed by 0x34 gives 0x1234. It reads
  // b[i + 1], so i may be 6 at most.
  uint16_t word(int i) const { return static_cast<uint16_t>(b[i] << 8 | b[i + 1]); }
  // The top three bits of byte 0 choose the decoder. For a first byte of 0x71 the group is 3, the
  // direct bit is set and the operation is 1.
  int group() const { return b[0] >> 5; }
  // In group 1 this bit tells a jump from a link; in groups 2 to 6 it says that the source is a
  // value rather than a register.
  bool direct() const { return (b[0] & 0x10) != 0; }
  int op() const { return b[0] & 0x0F; }
  bool immediate_compare() const { return (b[1] & 0x80) != 0; }
  int compare() const { return (b[1] >> 4) & 7; }
  // The meaning depends on the group: a special instruction in group 0, a link or jump kind in
  // groups 1 to 3, and the destination register in groups 4 to 6.
  int low() const { return b[1] & 0x0F; }
};

// Register codes: 0x00-0x0F the general registers, 0x80-0x97 the system ones.
bool is_register(unsigned code) { return code <= 0x0F || (code >= 0x80 && code <= 0x97); }

// Link sub-instructions the format defines.
bool is_sub_link(unsigned code) {
  // The gaps 0x04, 0x08, 0x0E and 0x0F are refused. The blank names in link_text stand at the
  // first two of them, so the two places must change together.
  return code <= 0x03 || (code >= 0x05 && code <= 0x07) || (code >= 0x09 && code <= 0x0D) ||
         code == 0x10;
}

// A command the format does not define: everything but its bytes goes.
bool unknown(kestrel_cmd_t &c) {
  // The bytes are saved first because clearing the record wipes them too. Clearing is needed since
  // a decoder may fail halfway, with a condition, link or operand already stored that would
  // otherwise be taken for decoded data.
  uint8_t bytes[8];
  std::memcpy(bytes, c.bytes, sizeof bytes);
  c = kestrel_cmd_t{};
  std::memcpy(c.bytes, bytes, sizeof bytes);
  c.kind = KESTREL_CMD_UNKNOWN;
  return false;
}

// A condition: compare op, left register, right register or value.
bool condition(kestrel_cmd_t &c, int op, unsigned left, bool immediate, uint16_t right) {
  // The operation is stored before the early return, so an unconditional command records that it
  // has no compare. Its operand bytes are then left unchecked, as they may serve another purpose.
  c.cond.op = static_cast<uint8_t>(op);
  if (op == KESTREL_CMP_NONE) return true;
  // The left side is a register in both forms; the right side is checked only when it names one. A
  // left code of 0x85 passes as a system register, while 0x20 lies between the two ranges and
  // makes the command unknown.
  if (!is_register(left) || (!immediate && !is_register(right))) return false;
  c.cond.left = static_cast<uint8_t>(left);
  c.cond.right = {static_cast<uint8_t>(immediate), right};
  return true;
}

// A link as bytes 6-7 hold it, of kind `kind` (a link instruction or a link
// kind of groups 2 and 3).
bool link(kestrel_cmd_t &c, const Bytes &x, int kind) {
  c.link.kind = static_cast<uint8_t>(kind);
  // The upper six bits of byte 6 are taken as the button up front; the kinds that have no button
  // clear it again below. With bytes 0x0D 0x2C the button is 3, and a PTTN link gets chapter 1 *
  // 256 + 44 = 300.
  c.link.button = static_cast<uint8_t>(x.byte(6) >> 2);
  switch (kind) {
    case KESTREL_LINK_NONE:
      c.link.button = 0;
      return true;
    case KESTREL_LINK_SUB:
      c.link.sub = x.byte(7);
      return is_sub_link(x.byte(7));
    case KESTREL_LINK_PGCN:
      // The program chain number takes all of bytes 6 and 7, so the bits read above as a button
      // are really part of the number.
      c.link.button = 0;
      c.link.number = x.word(6);
      return true;
    case KESTREL_LINK_PTTN:
      // A 10-bit chapter under a 6-bit button, as every authoring tool
      // writes it (chapters go to 999).
      c.link.number = static_cast<uint16_t>((x.byte(6) & 3) << 8 | x.byte(7));
      return true;
    case KESTREL_LINK_PGN:
    case KESTREL_LINK_CN:
      c.link.number = x.byte(7);
      return true;
    default:
      return false;
  }
}

// A set operation of groups 3-6: defined ops only, a swap only with a register.
bool set_op(kestrel_cmd_t &c, int op, bool zero_allowed, bool immediate) {
  // Zero means that nothing is set. Groups 4 and 5 allow it, since their compare and link still
  // have work to do; groups 3 and 6 refuse it.
  c.set.op = static_cast<uint8_t>(op);
  if (op == 0) return zero_allowed;
  if (op > KESTREL_SET_XOR) return false;
  // A swap writes to both of its sides, and an immediate value is no place to write to.
  return !(op == KESTREL_SET_SWP && immediate);
}

// Stores the right side of a set, as a value or as a register code that must be in range. Callers
// skip it when the operation is 0, so stray source bytes do not make such a command unknown.
bool source(kestrel_cmd_t &c, bool immediate, uint16_t value) {
  if (!immediate && !is_register(value)) return false;
  c.set.source = {static_cast<uint8_t>(immediate), value};
  return true;
}

bool decode_special(kestrel_cmd_t &c, const Bytes &x) {
  // The left register is byte 3, and the right side is either the word in bytes 4-5 or the
  // register in byte 5. With byte 1 = 0xA1, byte 3 = 3, bytes 4-5 = 5 and byte 7 = 10, the compare
  // is 2 and the instruction 1, which reads "if (g3 == 5) Goto 10".
  if (!condition(c, x.compare(), x.byte(3), x.immediate_compare(),
                 x.immediate_compare() ? x.word(4) : x.byte(5)))
    return false;
  switch (x.low()) {
    case 0:
      c.kind = KESTREL_CMD_NOP;
      return true;
    case 1:
      c.kind = KESTREL_CMD_GOTO;
      c.line = x.byte(7);
      return true;
    case 2:
      c.kind = KESTREL_CMD_BREAK;
      return true;
    case 3:
      c.kind = KESTREL_CMD_SET_TMP_PML;
      c.level = static_cast<uint8_t>(x.byte(6) & 0x0F);
      c.line = x.byte(7);
      return true;
    default:
      return false;
  }
}

bool decode_link(kestrel_cmd_t &c, const Bytes &x) {
  if (!condition(c, x.compare(), x.byte(3), x.immediate_compare(),
                 x.immediate_compare() ? x.word(4) : x.byte(5)))
    return false;
  // A link kind of 0 does nothing, but the condition decoded above stays in the record and is
  // still written before the NOP.
  if (x.low() == 0) {
    c.kind = KESTREL_CMD_NOP;
    return true;
  }
  c.kind = KESTREL_CMD_LINK;
  if (x.low() != KESTREL_LINK_SUB && (x.low() < KESTREL_LINK_PGCN || x.low() > KESTREL_LINK_CN))
    return false;
  return link(c, x, x.low());
}

bool decode_jump(kestrel_cmd_t &c, const Bytes &x) {
  // Operands fill bytes 2-5: a condition compares two registers only.
  if (x.immediate_compare()) return false;
  // The registers to compare sit in bytes 6 and 7, which the jump operands below leave free.
  if (!condition(c, x.compare(), x.byte(6), false, x.byte(7))) return false;
  if (x.low() == 0) {
    c.kind = KESTREL_CMD_NOP;
    return true;
  }
  c.kind = KESTREL_CMD_JUMP;
  c.jump.kind = static_cast<uint8_t>(x.low());
  switch (x.low()) {
    case KESTREL_JUMP_EXIT:
      return true;
    case KESTREL_JUMP_TT:
    case KESTREL_JUMP_VTS_TT:
      c.jump.title = x.byte(5);
      return true;
    case KESTREL_JUMP_VTS_PTT:
      c.jump.title = x.byte(5);
      // The chapter is a full 16-bit word here, unlike the 10-bit one that a PTTN link shares with
      // its button.
      c.jump.chapter = x.word(2);
      return true;
    case KESTREL_JUMP_SS:
    case KESTREL_CALL_SS: {
      const bool call = x.low() == KESTREL_CALL_SS;
      // Byte 4 has two uses: the resume cell of a call, or the title set of a jump to a title
      // set's menu. That is why the title set and title are read below only when this is not a
      // call.
      if (call) c.jump.resume_cell = x.byte(4);
      // Byte 5 packs the domain into its top two bits and the menu into its low four: 0x83 gives
      // domain 2 and menu 3.
      c.jump.domain = static_cast<uint8_t>(x.byte(5) >> 6);
      const int menu = x.byte(5) & 0x0F;
      switch (c.jump.domain) {
        case KESTREL_DOMAIN_FP:
          return true;
        case KESTREL_DOMAIN_VMGM_MENU:
          c.jump.menu = static_cast<uint8_t>(menu);
          return menu == 2;  // the video manager has only the title menu
        case KESTREL_DOMAIN_VTSM:
          c.jump.menu = static_cast<uint8_t>(menu);
          if (!call) {
            c.jump.title_set = x.byte(4);
            c.jump.title = x.byte(3);
          }
          // These are the menus from root to chapter in menu_name's table; any other number makes
          // the whole command unknown.
          return menu >= 3 && menu <= 7;
        default:  // KESTREL_DOMAIN_VMGM_PGC
          c.jump.pgc = x.word(2);
          return true;
      }
    }
    default:
      return false;
  }
}

bool decode_set_system(kestrel_cmd_t &c, const Bytes &x) {
  c.kind = KESTREL_CMD_SET_SYSTEM;
  // A condition compares two registers in bytes 6-7, where a link would be:
  // one or the other.
  if (x.immediate_compare()) return false;
  if (x.compare() != KESTREL_CMP_NONE && x.low() != KESTREL_LINK_NONE) return false;
  if (!condition(c, x.compare(), x.byte(6), false, x.byte(7))) return false;
  // The link is decoded only when there is no compare, because bytes 6-7 then belong to it. With a
  // compare present, the check above has made sure that no link is asked for, and the link fields
  // stay cleared.
  if (x.compare() == KESTREL_CMP_NONE && !link(c, x, x.low())) return false;
  const bool direct = x.direct();
  c.set.op = static_cast<uint8_t>(x.op());
  switch (x.op()) {
    // No system register is set, but the command is still valid, since it may carry a link or a
    // condition.
    case 0:
      return true;
    case KESTREL_SYS_SETSTN: {
      // The same bytes name streams or the registers that hold them: the
      // record must say which, or a caller would take register 1 for
      // stream 1.
      c.set.source.is_value = static_cast<uint8_t>(direct);
      const uint8_t fields[3] = {x.byte(3), x.byte(4), x.byte(5)};
      uint8_t *values[3] = {&c.set.audio, &c.set.subpicture, &c.set.angle};
      for (int i = 0; i < 3; ++i) {
        // Bit 7 marks a stream as one to change, and stn_changes gets one bit for each: 1 for
        // audio, 2 for sub-picture, 4 for angle. Bytes 3-5 of 0x81 0x00 0x82 in the direct form
        // change audio to 1 and angle to 2, so stn_changes is 5.
        if ((fields[i] & 0x80) == 0) continue;
        c.set.stn_changes = static_cast<uint8_t>(c.set.stn_changes | 1 << i);
        *values[i] = static_cast<uint8_t>(fields[i] & 0x7F);
        if (!direct && *values[i] > 15) return false;  // a general register
      }
      return true;
    }
    case KESTREL_SYS_SETNVTMR:
      // The mask keeps the register form within g0-g15, so no range check is needed. The direct
      // form takes the whole word in bytes 2-3.
      c.set.source = {static_cast<uint8_t>(direct),
                      direct ? x.word(2) : static_cast<uint16_t>(x.byte(3) & 0x0F)};
      c.set.pgc = x.word(4);
      return true;
    case KESTREL_SYS_SETGPRMMD:
      c.set.source = {static_cast<uint8_t>(direct),
                      direct ? x.word(2) : static_cast<uint16_t>(x.byte(3) & 0x0F)};
      // Byte 5 holds both the destination and the mode: 0x83 names g3 and, through bit 7, makes it
      // a counter.
      c.set.dest = static_cast<uint8_t>(x.byte(5) & 0x0F);
      c.set.counter = static_cast<uint8_t>(x.byte(5) >> 7);
      return true;
    case KESTREL_SYS_SETAMXMD:
    case KESTREL_SYS_SETHL_BTNN:
      c.set.source = {static_cast<uint8_t>(direct),
                      direct ? x.word(4) : static_cast<uint16_t>(x.byte(5) & 0x0F)};
      return true;
    default:
      return false;
  }
}

bool decode_set(kestrel_cmd_t &c, const Bytes &x) {
  c.kind = KESTREL_CMD_SET;
  if (!set_op(c, x.op(), false, x.direct())) return false;
  // The condition's right operand and the link share bytes 6-7.
  if (x.compare() != KESTREL_CMP_NONE && x.low() != KESTREL_LINK_NONE) return false;
  // The left side comes from byte 2 here, because byte 3 names the destination and bytes 4-5 hold
  // the source.
  if (!condition(c, x.compare(), x.byte(2), x.immediate_compare(),
                 x.immediate_compare() ? x.word(6) : x.byte(7)))
    return false;
  if (x.compare() == KESTREL_CMP_NONE && !link(c, x, x.low())) return false;
  // The destination has a whole byte, so it is checked rather than masked: a system register code
  // such as 0x81 must be refused, not turned into g1.
  if (x.byte(3) > 15) return false;
  c.set.dest = x.byte(3);
  return source(c, x.direct(), x.direct() ? x.word(4) : x.byte(5));
}

bool decode_set_compare_link(kestrel_cmd_t &c, const Bytes &x) {
  c.kind = KESTREL_CMD_SET_C_LINK;
  if (!set_op(c, x.op(), true, x.direct())) return false;
  // The low four bits of byte 1 name the destination, which is thus in g0-g15 without a check.
  // That leaves no room for a link kind, so the link at the end is always a sub-instruction.
  c.set.dest = static_cast<uint8_t>(x.low());
  if (c.set.op != 0 && !source(c, x.direct(), x.direct() ? x.word(2) : x.byte(3))) return false;
  // The register just set is compared.
  if (!condition(c, x.compare(), static_cast<unsigned>(x.low()), x.immediate_compare(),
                 x.immediate_compare() ? x.word(4) : x.byte(5)))
    return false;
  return link(c, x, KESTREL_LINK_SUB);
}

bool decode_compare_set_link(kestrel_cmd_t &c, const Bytes &x, bool group5) {
  c.kind = group5 ? KESTREL_CMD_C_SET_C_LINK : KESTREL_CMD_C_SET_LINK;
  if (!set_op(c, x.op(), group5, x.direct())) return false;
  c.set.dest = static_cast<uint8_t>(x.low());
  if (x.direct()) {
    // The source takes bytes 2-3: the compare is of two registers, 4 and 5.
    if (x.immediate_compare()) return false;
    if (c.set.op != 0 && !source(c, true, x.word(2))) return false;
    if (!condition(c, x.compare(), x.byte(4), false, x.byte(5))) return false;
  } else {
    // The register form reads its source from byte 2, not byte 3 as group 4 does, because byte 3
    // is the left side of the compare.
    if (c.set.op != 0 && !source(c, false, x.byte(2))) return false;
    if (!condition(c, x.compare(), x.byte(3), x.immediate_compare(),
                   x.immediate_compare() ? x.word(4) : x.byte(5)))
      return false;
  }
  return link(c, x, KESTREL_LINK_SUB);
}

// Sends the command to the decoder of its group; group 7 has none. A false result may leave the
// record partly filled, so the caller must pass it to unknown before using it.
bool decode(kestrel_cmd_t &c) {
  const Bytes x{c.bytes};
  switch (x.group()) {
    case 0:
      return decode_special(c, x);
    case 1:
      return x.direct() ? decode_jump(c, x) : decode_link(c, x);
    case 2:
      return decode_set_system(c, x);
    case 3:
      return decode_set(c, x);
    case 4:
      return decode_set_compare_link(c, x);
    case 5:
      return decode_compare_set_link(c, x, true);
    case 6:
      return decode_compare_set_link(c, x, false);
    default:
      return false;
  }
}

// ---- Text -------------------------------------------------------------------

std::string number(unsigned n) { return decimal(n); }

// g0-g15 or s0-s23.  Built by appending: GCC 12 at -O2 warns, wrongly, of
// overlapping copies in `"g" + std::string`.
std::string reg(unsigned code) {
  // Relies on the decoders having refused codes outside the two ranges: 0x0A becomes g10 and 0x85
  // becomes s5, but a code between the ranges would make the subtraction wrap.
  std::string text(1, code <= 0x0F ? 'g' : 's');
  text += number(code <= 0x0F ? code : code - 0x80);
  return text;
}

std::string operand(const kestrel_cmd_operand_t &o) {
  return o.is_value ? number(o.value) : reg(o.value);
}

std::string condition_text(const kestrel_cmd_t &c) {
  // Indexed by the three-bit compare code, so the order of the entries matters; the mask below
  // keeps the index within the eight.
  static const char *const ops[] = {"", "&", "==", "!=", ">=", ">", "<=", "<"};
  return "if (" + reg(c.cond.left) + " " + ops[c.cond.op & 7] + " " + operand(c.cond.right) + ")";
}

// Button 0 means that the link selects none, and nothing is written for it.
std::string button(unsigned b) { return b != 0 ? " button=" + number(b) : ""; }

std::string link_text(const kestrel_cmd_t &c) {
  switch (c.link.kind) {
    case KESTREL_LINK_SUB: {
      static const char *const names[] = {"LinkNoLink",
                                          "LinkTopCell",
                                          "LinkNextCell",
                                          "LinkPrevCell",
                                          "",
                                          "LinkTopPG",
                                          "LinkNextPG",
                                          "LinkPrevPG",
                                          "",
                                          "LinkTopPGC",
                                          "LinkNextPGC",
                                          "LinkPrevPGC",
                                          "LinkGoUpPGC",
                                          "LinkTailPGC"};
      // The resume code is tested first because it lies beyond the table, which ends at 13.
      const std::string name = c.link.sub == KESTREL_LINK_TO_RSM ? "RSM"
                               : c.link.sub < 14                 ? names[c.link.sub]
                                                                 : "";
      return name + button(c.link.button);
    }
    case KESTREL_LINK_PGCN:
      return "LinkPGCN " + number(c.link.number);
    case KESTREL_LINK_PTTN:
      return "LinkPTTN " + number(c.link.number) + button(c.link.button);
    case KESTREL_LINK_PGN:
      return "LinkPGN " + number(c.link.number) + button(c.link.button);
    case KESTREL_LINK_CN:
      return "LinkCN " + number(c.link.number) + button(c.link.button);
    default:
      return "";
  }
}

const char *menu_name(unsigned id) {
  static const char *const names[] = {
      "",           "",           "title menu",  "root menu", "sub-picture menu",
      "audio menu", "angle menu", "chapter menu"};
  return id < 8 ? names[id] : "";
}

std::string jump_text(const kestrel_cmd_t &c) {
  const auto &j = c.jump;
  switch (j.kind) {
    case KESTREL_JUMP_EXIT:
      return "Exit";
    case KESTREL_JUMP_TT:
      return "JumpTT " + number(j.title);
    case KESTREL_JUMP_VTS_TT:
      return "JumpVTS_TT " + number(j.title);
    case KESTREL_JUMP_VTS_PTT:
      return "JumpVTS_PTT title " + number(j.title) + ", chapter " + number(j.chapter);
    // Jump and call share this branch, since decode_jump lets no other kind through.
    default: {
      const bool call = j.kind == KESTREL_CALL_SS;
      std::string text = call ? "CallSS " : "JumpSS ";
      switch (j.domain) {
        case KESTREL_DOMAIN_FP:
          text += "FP";
          break;
        case KESTREL_DOMAIN_VMGM_MENU:
          text += "VMGM title menu";
          break;
        case KESTREL_DOMAIN_VTSM:
          // The explicit string is needed: two character pointers cannot be added, and both arms
          // of the choice must come to one type.
          text += call ? std::string("VTSM ") + menu_name(j.menu)
                       : "VTSM vts " + number(j.title_set) + ", title " + number(j.title) + ", " +
                             menu_name(j.menu);
          break;
        default:
          text += "VMGM pgc " + number(j.pgc);
      }
      return call ? text + ", resume cell " + number(j.resume_cell) : text;
    }
  }
}

std::string set_text(const kestrel_cmd_t &c) {
  const std::string dest = reg(c.set.dest);
  const std::string from = operand(c.set.source);
  switch (c.set.op) {
    case KESTREL_SET_MOV:
      return "Set " + dest + " = " + from;
    case KESTREL_SET_SWP:
      return "Set " + dest + " <-> " + from;
    case KESTREL_SET_RND:
      return "Set " + dest + " = rnd(" + from + ")";
    default: {
      static const char *const ops[] = {
          "", "", "", "+=", "-=", "*=", "/=", "%=", "", "&=", "|=", "^="};
      return "Set " + dest + " " + ops[c.set.op < 12 ? c.set.op : 0] + " " + from;
    }
  }
}

std::string set_system_text(const kestrel_cmd_t &c) {
  const auto &s = c.set;
  switch (s.op) {
    case KESTREL_SYS_SETSTN: {
      std::string text = "SetSTN";
      const bool direct = s.source.is_value != 0;
      // The same byte reads as a stream number or a register: 1 is written as "1" in the direct
      // form and as "g1" in the other.
      const auto value = [&](uint8_t v) { return direct ? number(v) : reg(v); };
      if (s.stn_changes & 1) text += " audio=" + value(s.audio);
      if (s.stn_changes & 2) {
        // A direct sub-picture value holds the stream in its low six bits and the display switch
        // in bit 0x40, so 0x43 is written as "subp=3 on". The register form knows only the
        // register, and says nothing of on or off.
        text += " subp=" + (direct ? number(s.subpicture & 0x3F) : reg(s.subpicture));
        if (direct) text += (s.subpicture & 0x40) ? " on" : " off";
      }
      if (s.stn_changes & 4) text += " angle=" + value(s.angle);
      return text;
    }
    case KESTREL_SYS_SETNVTMR:
      return "SetNVTMR timer=" + operand(s.source) + " pgc=" + number(s.pgc);
    case KESTREL_SYS_SETGPRMMD:
      return "SetGPRMMD " + reg(s.dest) + " = " + operand(s.source) +
             (s.counter ? " counter" : " register");
    case KESTREL_SYS_SETAMXMD: {
      if (!s.source.is_value) return "SetAMXMD " + reg(s.source.value);
      char mode[16];
      std::snprintf(mode, sizeof mode, "0x%04x", s.source.value);
      return std::string("SetAMXMD ") + mode;
    }
    case KESTREL_SYS_SETHL_BTNN:
      if (!s.source.is_value) return "SetHL_BTNN " + reg(s.source.value);
      // The button number sits in the upper six bits, so a plain button is a multiple of 1024:
      // 3072 is written as button 3. Any other value, such as 3073, is written whole so that its
      // low bits are not lost.
      return s.source.value % 1024 == 0 ? "SetHL_BTNN button=" + number(s.source.value / 1024)
                                        : "SetHL_BTNN value=" + number(s.source.value);
    default:
      return "NOP";
  }
}

std::string text_of(const kestrel_cmd_t &c) {
  const std::string cond = c.cond.op != KESTREL_CMP_NONE ? condition_text(c) + " " : "";
  // Only the system and plain set commands use this, as their link is optional; the combined kinds
  // below place the link text themselves.
  const std::string then_link = c.link.kind != KESTREL_LINK_NONE ? "; " + link_text(c) : "";
  switch (c.kind) {
    case KESTREL_CMD_NOP:
      return cond + "NOP";
    case KESTREL_CMD_GOTO:
      return cond + "Goto " + number(c.line);
    case KESTREL_CMD_BREAK:
      return cond + "Break";
    case KESTREL_CMD_SET_TMP_PML:
      return cond + "SetTmpPML level=" + number(c.level) + ", Goto " + number(c.line);
    case KESTREL_CMD_LINK:
      return cond + link_text(c);
    case KESTREL_CMD_JUMP:
      return cond + jump_text(c);
    case KESTREL_CMD_SET_SYSTEM:
      return cond + set_system_text(c) + then_link;
    case KESTREL_CMD_SET:
      return cond + set_text(c) + then_link;
    case KESTREL_CMD_SET_C_LINK: {
      // Set first, then the compare of the register set, then the link.
      std::string text = c.set.op != 0 ? set_text(c) + "; " : "";
      return text + cond + link_text(c);
    }
    case KESTREL_CMD_C_SET_C_LINK:
      if (c.set.op == 0) return cond + link_text(c);
      if (c.cond.op == KESTREL_CMP_NONE) return set_text(c) + "; " + link_text(c);
      // The braces show that the condition governs both the set and the link. The kind below has
      // none: there the condition covers the set alone, and the link follows in either case.
      return cond + "{ " + set_text(c) + "; " + link_text(c) + " }";
    case KESTREL_CMD_C_SET_LINK:
      return cond + set_text(c) + "; " + link_text(c);
    default: {
      // The text takes 28 characters and a terminator: 11 up to the "0x", 16 digits and the
      // closing bracket.
      char text[40];
      std::snprintf(text, sizeof text, "unknown (0x%02x%02x%02x%02x%02x%02x%02x%02x)", c.bytes[0],
                    c.bytes[1], c.bytes[2], c.bytes[3], c.bytes[4], c.bytes[5], c.bytes[6],
                    c.bytes[7]);
      return text;
    }
  }
}

}  // namespace

}  // namespace kestrel

extern "C" {

int32_t kestrel_cmd_decode(const vm_cmd_t *command, kestrel_cmd_t *out) {
  if (command == nullptr || out == nullptr) return -1;
  *out = kestrel_cmd_t{};
  // Copied before decoding, since the decoders read from the record itself; the bytes thus stay
  // available to the caller even for an unknown command.
  std::memcpy(out->bytes, command->bytes, sizeof out->bytes);
  // An undefined command is not an error to the caller: the result is still 0, and the record's
  // kind tells. Only a null argument gives -1.
  if (!kestrel::decode(*out)) kestrel::unknown(*out);
  return 0;
}

int32_t kestrel_cmd_text(const vm_cmd_t *command, char *text, size_t size) {
  // A null text is accepted with size 0, which lets a caller ask for the length before providing a
  // buffer.
  if (command == nullptr || (text == nullptr && size > 0)) return -1;
  // Building the strings may throw, and an exception must not leave a function that C code calls.
  try {
    kestrel_cmd_t decoded;
    kestrel_cmd_decode(command, &decoded);
    const std::string line = kestrel::text_of(decoded);
    if (size > 0) {
      // One byte is kept for the terminator. With size 5, "Goto 10" is cut to "Goto", yet the
      // result is 7, the full length, so a result of size or more tells the caller that the text
      // was cut.
      const std::size_t n = std::min(line.size(), size - 1);
      std::memcpy(text, line.data(), n);
      text[n] = '\0';
    }
    return static_cast<int32_t>(line.size());
  } catch (...) {  // allocation: nothing is written
    // Leaves an empty, terminated string for a caller that does not look at the result; with size
    // 0 the pointer may be null and is not touched.
    if (size > 0) text[0] = '\0';
    return -1;
  }
}

}  // extern "C"
