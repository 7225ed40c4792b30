/*
 * libkestrel: navigation commands in words (since version 4.6).
 *
 * A program chain's pre-, post- and cell commands and each button of a
 * menu hold 8-byte navigation commands (vm_cmd_t).  These functions decode
 * one into a record and into one line of text, such as "JumpTT 5",
 * "if (g3 == 1) LinkPTTN 2 button=2", "SetSTN audio=1 subp=0 on" or
 * "CallSS VTSM root menu, resume cell 1".  They disassemble: nothing is
 * executed, no register is read, and where a command goes is said as the
 * bytes say it.
 *
 * A command is read as one big-endian 64-bit number.  The top three bits
 * choose the group: 0 special (NOP, Goto, Break, SetTmpPML), 1 links
 * (within the domain) and jumps and calls (out of it), 2 SetSystem (stream
 * numbers, timers, register modes, the highlighted button), 3 Set
 * (arithmetic on a general register), 4 to 6 a set, a compare and a link in
 * one command.  Registers are named g0-g15 (general, codes 0x00-0x0F) and
 * s0-s23 (system, codes 0x80-0x97).
 *
 * A command whose fields hold a value the format does not define (group 7,
 * an undefined instruction, a register code outside those ranges, a
 * condition and a link where they cannot both be) is kind
 * KESTREL_CMD_UNKNOWN, its text "unknown (0x" and 16 hex digits ")"; its
 * bytes are kept.  Fields a form does not use are not checked.
 *
 * The functions keep no state and allocate nothing: any thread may call them.
 */
#ifndef KESTREL_COMMANDS_H
#define KESTREL_COMMANDS_H

#include <stddef.h>
#include <stdint.h>

#include "kestrel/api.h"
#include "kestrel/ifo_types.h"

KESTREL_BEGIN_DECLS

/* What a command is: its group, and for group 0 its instruction. */
typedef enum kestrel_cmd_kind_t {
  KESTREL_CMD_UNKNOWN = 0,
  KESTREL_CMD_NOP,          /* does nothing (a condition may still be encoded) */
  KESTREL_CMD_GOTO,         /* continue at `line` of the sequence */
  KESTREL_CMD_BREAK,        /* end the sequence */
  KESTREL_CMD_SET_TMP_PML,  /* ask for parental `level`, then go to `line` */
  KESTREL_CMD_LINK,         /* group 1 link: `link` */
  KESTREL_CMD_JUMP,         /* group 1 jump, call or exit: `jump` */
  KESTREL_CMD_SET_SYSTEM,   /* group 2: `set`, with `link` */
  KESTREL_CMD_SET,          /* group 3: `set`, with `link` */
  KESTREL_CMD_SET_C_LINK,   /* group 4: set, then compare the register, link if true */
  KESTREL_CMD_C_SET_C_LINK, /* group 5: compare; if true set and link */
  KESTREL_CMD_C_SET_LINK    /* group 6: compare; if true set; link in any case */
} kestrel_cmd_kind_t;

/* Compare operations (`cond.op`). */
#define KESTREL_CMP_NONE 0 /* no condition */
#define KESTREL_CMP_AND 1  /* left & right is not zero */
#define KESTREL_CMP_EQ 2
#define KESTREL_CMP_NE 3
#define KESTREL_CMP_GE 4
#define KESTREL_CMP_GT 5
#define KESTREL_CMP_LE 6
#define KESTREL_CMP_LT 7

/* Set operations (`set.op` of groups 3 to 6; 0 = no set, groups 4 and 5). */
#define KESTREL_SET_MOV 1
#define KESTREL_SET_SWP 2
#define KESTREL_SET_ADD 3
#define KESTREL_SET_SUB 4
#define KESTREL_SET_MUL 5
#define KESTREL_SET_DIV 6
#define KESTREL_SET_MOD 7
#define KESTREL_SET_RND 8
#define KESTREL_SET_AND 9
#define KESTREL_SET_OR 10
#define KESTREL_SET_XOR 11

/* SetSystem instructions (`set.op` of group 2; 0 = NOP). */
#define KESTREL_SYS_SETSTN 1
#define KESTREL_SYS_SETNVTMR 2
#define KESTREL_SYS_SETGPRMMD 3
#define KESTREL_SYS_SETAMXMD 4
#define KESTREL_SYS_SETHL_BTNN 6

/* Link kinds (`link.kind`). */
#define KESTREL_LINK_NONE 0
#define KESTREL_LINK_SUB 1 /* `link.sub`: one of the KESTREL_LINK_TO_* codes */
#define KESTREL_LINK_PGCN 4
#define KESTREL_LINK_PTTN 5
#define KESTREL_LINK_PGN 6
#define KESTREL_LINK_CN 7

/* Link sub-instructions (`link.sub`). */
#define KESTREL_LINK_TO_NOLINK 0x00
#define KESTREL_LINK_TO_TOP_CELL 0x01
#define KESTREL_LINK_TO_NEXT_CELL 0x02
#define KESTREL_LINK_TO_PREV_CELL 0x03
#define KESTREL_LINK_TO_TOP_PG 0x05
#define KESTREL_LINK_TO_NEXT_PG 0x06
#define KESTREL_LINK_TO_PREV_PG 0x07
#define KESTREL_LINK_TO_TOP_PGC 0x09
#define KESTREL_LINK_TO_NEXT_PGC 0x0A
#define KESTREL_LINK_TO_PREV_PGC 0x0B
#define KESTREL_LINK_TO_GO_UP_PGC 0x0C
#define KESTREL_LINK_TO_TAIL_PGC 0x0D
#define KESTREL_LINK_TO_RSM 0x10

/* Jumps (`jump.kind`). */
#define KESTREL_JUMP_EXIT 1
#define KESTREL_JUMP_TT 2      /* title `jump.title` of the disc */
#define KESTREL_JUMP_VTS_TT 3  /* title `jump.title` of the current title set */
#define KESTREL_JUMP_VTS_PTT 5 /* chapter `jump.chapter` of that title */
#define KESTREL_JUMP_SS 6      /* to first play or a menu: `jump.domain` */
#define KESTREL_CALL_SS 8      /* the same, to come back to `jump.resume_cell` */

/* Where JumpSS and CallSS go (`jump.domain`). */
#define KESTREL_DOMAIN_FP 0        /* the first-play program chain */
#define KESTREL_DOMAIN_VMGM_MENU 1 /* the video manager's title menu */
#define KESTREL_DOMAIN_VTSM 2      /* a title set menu: `jump.menu` 3-7 */
#define KESTREL_DOMAIN_VMGM_PGC 3  /* the video manager's program chain `jump.pgc` */

/* A register, or a 16-bit value, as a command names it. */
typedef struct kestrel_cmd_operand_t {
  uint8_t is_value; /* 1: `value` is a number; 0: it is a register code */
  uint16_t value;
} kestrel_cmd_operand_t;

typedef struct kestrel_cmd_t {
  kestrel_cmd_kind_t kind;
  struct {
    uint8_t op;   /* KESTREL_CMP_*; NONE: the command always runs */
    uint8_t left; /* register code */
    kestrel_cmd_operand_t right;
  } cond;
  struct {
    uint8_t op;   /* KESTREL_SET_* (groups 3-6) or KESTREL_SYS_* (group 2) */
    uint8_t dest; /* general register 0-15 (Set, SetGPRMMD) */
    kestrel_cmd_operand_t source;
    /* SetSTN: which of audio (bit 0), sub-picture (bit 1) and angle (bit 2)
     * change, and to what.  `source.is_value` tells the two forms apart: 1,
     * they are stream numbers, the sub-picture's stream in bits 0-5 and its
     * display flag in bit 6 ("SetSTN audio=1"); 0, each is the number of the
     * general register that holds it ("SetSTN audio=g1").  `source.value` is
     * 0. */
    uint8_t stn_changes;
    uint8_t audio, subpicture, angle;
    uint8_t counter; /* SetGPRMMD: 1 = counter mode */
    uint16_t pgc;    /* SetNVTMR: the chain played when the timer ends */
  } set;
  struct {
    uint8_t kind;    /* KESTREL_LINK_* */
    uint8_t sub;     /* KESTREL_LINK_TO_* when kind is KESTREL_LINK_SUB */
    uint16_t number; /* program chain, chapter, program or cell */
    uint8_t button;  /* the button to highlight, 0 = keep the current one */
  } link;
  struct {
    uint8_t kind;        /* KESTREL_JUMP_* or KESTREL_CALL_SS */
    uint8_t title;       /* JumpTT, JumpVTS_TT, JumpVTS_PTT; JumpSS to a title set menu */
    uint16_t chapter;    /* JumpVTS_PTT */
    uint8_t domain;      /* KESTREL_DOMAIN_* */
    uint8_t menu;        /* menu id: 2 title, 3 root, 4 sub-picture, 5 audio, 6 angle, 7 chapter */
    uint8_t title_set;   /* JumpSS to a title set menu */
    uint16_t pgc;        /* KESTREL_DOMAIN_VMGM_PGC */
    uint8_t resume_cell; /* CallSS: the cell RSM plays, 0 = the point of the call */
  } jump;
  uint8_t line;     /* Goto, SetTmpPML: the command of the sequence, from 1 */
  uint8_t level;    /* SetTmpPML: the parental level */
  uint8_t bytes[8]; /* the command as stored */
} kestrel_cmd_t;

/*
 * Decodes `command` into `out` (cleared first).  Returns 0, also for a
 * command of kind KESTREL_CMD_UNKNOWN; -1 when an argument is null.
 */
KESTREL_API int32_t kestrel_cmd_decode(const vm_cmd_t *command, kestrel_cmd_t *out);

/*
 * The command's text, one line without a line break, into `text` (`size`
 * bytes, always terminated when size > 0; cut short when too small).
 * Returns the length of the whole text (as snprintf does: a result >= size
 * means it was cut), or -1 when `command` is null.  `text` may be null when
 * `size` is 0, to learn the length.  96 bytes hold every text.
 */
KESTREL_API int32_t kestrel_cmd_text(const vm_cmd_t *command, char *text, size_t size);

KESTREL_END_DECLS

#endif /* KESTREL_COMMANDS_H */
