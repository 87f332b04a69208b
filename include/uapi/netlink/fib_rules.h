// Policy rules as routing-netlink messages carry them (types RTM_NEWRULE, RTM_DELRULE and
// RTM_GETRULE): the 12-byte rule header, the attribute types of the common rule, the
// actions and the flags. The families add attributes of their own in the same stream.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct fib_rule_hdr {
	u8 family;
	u8 dst_len;	// prefix lengths, in bits
	u8 src_len;
	u8 tos;
	u8 table;	// low 8 bits; FRA_TABLE carries the whole number
	u8 res1;	// reserved, 0
	u8 res2;
	u8 action;	// FR_ACT_*
	u32 flags;	// FIB_RULE_*
};
static_assert(sizeof(fib_rule_hdr) == 12);
static_assert(__builtin_offsetof(fib_rule_hdr, table) == 4);
static_assert(__builtin_offsetof(fib_rule_hdr, action) == 7);
static_assert(__builtin_offsetof(fib_rule_hdr, flags) == 8);

// Attribute types.
constexpr u16 FRA_UNSPEC = 0;
constexpr u16 FRA_DST = 1;		// the family's address
constexpr u16 FRA_SRC = 2;
constexpr u16 FRA_IIFNAME = 3;		// NUL-terminated, at most 15 characters
constexpr u16 FRA_GOTO = 4;		// u32: the preference a goto jumps to
constexpr u16 FRA_PRIORITY = 6;		// u32: the rule's preference
constexpr u16 FRA_FWMARK = 10;		// u32
constexpr u16 FRA_FLOW = 11;		// u32, the IPv4 realm
constexpr u16 FRA_SUPPRESS_IFGROUP = 13;	// u32
constexpr u16 FRA_SUPPRESS_PREFIXLEN = 14;	// u32
constexpr u16 FRA_TABLE = 15;		// u32
constexpr u16 FRA_FWMASK = 16;		// u32
constexpr u16 FRA_OIFNAME = 17;
constexpr u16 FRA_MAX = 17;

// Actions.
constexpr u8 FR_ACT_UNSPEC = 0;
constexpr u8 FR_ACT_TO_TBL = 1;		// look the flow up in a table
constexpr u8 FR_ACT_GOTO = 2;		// go on at the first rule of another preference
constexpr u8 FR_ACT_NOP = 3;
constexpr u8 FR_ACT_BLACKHOLE = 6;	// the families' own actions
constexpr u8 FR_ACT_UNREACHABLE = 7;
constexpr u8 FR_ACT_PROHIBIT = 8;
constexpr u8 FR_ACT_POLICY_FAILED = 12;

// Flags. The last three are reported in messages only, never kept in a rule.
constexpr u32 FIB_RULE_PERMANENT = 0x1;		// cannot be deleted
constexpr u32 FIB_RULE_INVERT = 0x2;		// matches what it would otherwise not
constexpr u32 FIB_RULE_UNRESOLVED = 0x4;	// a goto whose target does not exist
constexpr u32 FIB_RULE_IIF_DETACHED = 0x8;	// no device has the input interface's name
constexpr u32 FIB_RULE_OIF_DETACHED = 0x10;
constexpr u32 FIB_RULE_FIND_SADDR = 0x10000;	// the source is checked once selected

// The rule family the test image registers at boot, so that programs can drive the rule
// messages: addresses of 4 bytes, the table action, notifications to its own group.
constexpr u8 FIB_RULES_TEST_FAMILY = 127;
constexpr unsigned RTNLGRP_FIB_RULES_TEST = 17;

} // namespace kernel
