// Filter and action messages as user space sees them: the message types, the action
// header and attributes, and the wire form of an extended-match tree. Filter messages
// share the discipline messages' header (tcmsg) and top-level attributes (uapi/netlink/pkt_sched.h).
#pragma once

#include <kernel/types.h>

namespace kernel {

// Filter messages; the header's info holds the priority (high 16 bits) and the protocol
// (low 16 bits, network order).
constexpr unsigned short RTM_NEWTFILTER = 44;
constexpr unsigned short RTM_DELTFILTER = 45;
constexpr unsigned short RTM_GETTFILTER = 46;

// Action messages.
constexpr unsigned short RTM_NEWACTION = 48;
constexpr unsigned short RTM_DELACTION = 49;
constexpr unsigned short RTM_GETACTION = 50;

// The header of every action message.
struct tcamsg {
	unsigned char tca_family;
	unsigned char tca__pad1;
	unsigned short tca__pad2;
};
static_assert(sizeof(tcamsg) == 4);

// The one top-level attribute of an action message: the table of actions, whose nested
// attributes are positions 1 to TCA_ACT_MAX_PRIO.
constexpr unsigned short TCA_ACT_TAB = 1;
constexpr unsigned TCAA_MAX = TCA_ACT_TAB;
constexpr unsigned TCA_ACT_MAX_PRIO = 32;

// Attributes of one action in the table.
enum : unsigned short {
	TCA_ACT_UNSPEC = 0,
	TCA_ACT_KIND = 1,
	TCA_ACT_OPTIONS = 2,
	TCA_ACT_INDEX = 3,
	TCA_ACT_STATS = 4,
};
constexpr unsigned TCA_ACT_MAX = 5;	// types parsed in an action's attributes
// The extensions' type (and an action's) when the action came from a filter's old-style
// policer attribute.
constexpr u32 TCA_OLD_COMPAT = TCA_ACT_MAX + 1;

// An extended-match tree: attribute 1 is the header, attribute 2 the nested list whose
// i-th attribute (type i, from 1) is a match header followed by the match's data.
enum : unsigned short {
	TCA_EMATCH_TREE_UNSPEC = 0,
	TCA_EMATCH_TREE_HDR = 1,
	TCA_EMATCH_TREE_LIST = 2,
};
constexpr unsigned TCA_EMATCH_TREE_MAX = TCA_EMATCH_TREE_LIST;

struct tcf_ematch_tree_hdr {
	u16 nmatches;
	u16 progid;
};
static_assert(sizeof(tcf_ematch_tree_hdr) == 4);

struct tcf_ematch_hdr {
	u16 matchid;
	u16 kind;		// TCF_EM_CONTAINER: the data is the u32 index to jump to
	u16 flags;
	u16 pad;
};
static_assert(sizeof(tcf_ematch_hdr) == 8);
static_assert(__builtin_offsetof(tcf_ematch_hdr, flags) == 4);

constexpr u16 TCF_EM_CONTAINER = 0;

// Match flags: bits 0-1 relate a match to the next one.
constexpr u16 TCF_EM_REL_END = 0;
constexpr u16 TCF_EM_REL_AND = 1;
constexpr u16 TCF_EM_REL_OR = 2;
constexpr u16 TCF_EM_REL_MASK = 3;
constexpr u16 TCF_EM_INVERT = 0x4;
constexpr u16 TCF_EM_SIMPLE = 0x8;	// the data is a 32-bit value, kept in place

} // namespace kernel
