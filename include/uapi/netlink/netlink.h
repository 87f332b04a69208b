// Netlink as user space sees it: the message header every message starts with, its flags
// and control types, the acknowledgement record, the socket address, the protocol numbers
// and the options of level SOL_NETLINK. All fields are in the processor's byte order.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Protocols (the third argument of socket(AF_NETLINK, ...)).
constexpr int NETLINK_ROUTE = 0;
constexpr int NETLINK_USERSOCK = 2;
constexpr int NETLINK_SOCK_DIAG = 4;
constexpr int NETLINK_NFLOG = 5;
constexpr int NETLINK_XFRM = 6;
constexpr int NETLINK_FIB_LOOKUP = 10;
constexpr int NETLINK_NETFILTER = 12;
constexpr int NETLINK_KOBJECT_UEVENT = 15;
constexpr int NETLINK_GENERIC = 16;
constexpr int MAX_LINKS = 32;

struct nlmsghdr {
	u32 nlmsg_len;		// header plus payload, trailing padding not counted
	u16 nlmsg_type;
	u16 nlmsg_flags;
	u32 nlmsg_seq;
	u32 nlmsg_pid;		// port id
};
static_assert(sizeof(nlmsghdr) == 16);
static_assert(__builtin_offsetof(nlmsghdr, nlmsg_type) == 4);
static_assert(__builtin_offsetof(nlmsghdr, nlmsg_flags) == 6);
static_assert(__builtin_offsetof(nlmsghdr, nlmsg_seq) == 8);
static_assert(__builtin_offsetof(nlmsghdr, nlmsg_pid) == 12);

// Header flags.
constexpr u16 NLM_F_REQUEST = 0x1;
constexpr u16 NLM_F_MULTI = 0x2;
constexpr u16 NLM_F_ACK = 0x4;
constexpr u16 NLM_F_ECHO = 0x8;
constexpr u16 NLM_F_DUMP_INTR = 0x10;
// Get requests.
constexpr u16 NLM_F_ROOT = 0x100;
constexpr u16 NLM_F_MATCH = 0x200;
constexpr u16 NLM_F_ATOMIC = 0x400;
constexpr u16 NLM_F_DUMP = NLM_F_ROOT | NLM_F_MATCH;
// New requests.
constexpr u16 NLM_F_REPLACE = 0x100;
constexpr u16 NLM_F_EXCL = 0x200;
constexpr u16 NLM_F_CREATE = 0x400;
constexpr u16 NLM_F_APPEND = 0x800;

// Control types; protocols number theirs from NLMSG_MIN_TYPE.
constexpr u16 NLMSG_NOOP = 1;
constexpr u16 NLMSG_ERROR = 2;
constexpr u16 NLMSG_DONE = 3;
constexpr u16 NLMSG_OVERRUN = 4;
constexpr u16 NLMSG_MIN_TYPE = 16;

constexpr u32 NLMSG_ALIGNTO = 4;

constexpr u32
NLMSG_ALIGN(u32 len)
{
	return (len + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1);
}

constexpr u32 NLMSG_HDRLEN = NLMSG_ALIGN(sizeof(nlmsghdr));

constexpr u32
NLMSG_LENGTH(u32 payload)
{
	return payload + NLMSG_HDRLEN;
}

constexpr u32
NLMSG_SPACE(u32 payload)
{
	return NLMSG_ALIGN(NLMSG_LENGTH(payload));
}

// The payload of an NLMSG_ERROR message: 0 acknowledges, a negative error refuses; the
// request's header follows (and, with an error, the rest of the request).
struct nlmsgerr {
	int error;
	nlmsghdr msg;
};
static_assert(sizeof(nlmsgerr) == 20);
static_assert(__builtin_offsetof(nlmsgerr, msg) == 4);

struct sockaddr_nl {
	u16 nl_family;		// AF_NETLINK
	u16 nl_pad;
	u32 nl_pid;		// port id
	u32 nl_groups;		// bit n: group n + 1
};
static_assert(sizeof(sockaddr_nl) == 12);
static_assert(__builtin_offsetof(sockaddr_nl, nl_pid) == 4);
static_assert(__builtin_offsetof(sockaddr_nl, nl_groups) == 8);

// Options of level SOL_NETLINK.
constexpr int SOL_NETLINK = 270;
constexpr int NETLINK_ADD_MEMBERSHIP = 1;
constexpr int NETLINK_DROP_MEMBERSHIP = 2;
constexpr int NETLINK_PKTINFO = 3;
constexpr int NETLINK_BROADCAST_ERROR = 4;
constexpr int NETLINK_NO_ENOBUFS = 5;
constexpr int NETLINK_RX_RING = 6;
constexpr int NETLINK_TX_RING = 7;

// The control message NETLINK_PKTINFO adds to a receive (level SOL_NETLINK, this type).
struct nl_pktinfo {
	u32 group;
};
static_assert(sizeof(nl_pktinfo) == 4);

// The link type of a netlink monitoring device.
constexpr u16 ARPHRD_NETLINK = 824;

} // namespace kernel
