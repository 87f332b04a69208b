// Netfilter numbers user space sees: the verdicts a hook (or a queue reader) gives a packet,
// the protocol families that key the hook table, the logger and the settings, and the hook
// numbers of each family.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Verdicts. The low 8 bits are the verdict proper; a drop may carry an error number and a
// queue verdict its queue number in the high 16 bits.
constexpr u32 NF_DROP = 0;
constexpr u32 NF_ACCEPT = 1;
constexpr u32 NF_STOLEN = 2;	// the hook took the packet
constexpr u32 NF_QUEUE = 3;
constexpr u32 NF_REPEAT = 4;	// call the same hook again
constexpr u32 NF_STOP = 5;	// accept without running the remaining hooks
constexpr u32 NF_VERDICT_MASK = 0x000000ff;
constexpr u32 NF_VERDICT_QBITS = 16;
// A queue verdict with this bit goes on with the next hook when no queue reader is there.
constexpr u32 NF_VERDICT_FLAG_QUEUE_BYPASS = 0x00008000;

constexpr u32
NF_DROP_ERR(int err)
{
	return (u32(-err) << NF_VERDICT_QBITS) | NF_DROP;
}

constexpr u32
NF_QUEUE_NR(u32 queue)
{
	return (queue << NF_VERDICT_QBITS) | NF_QUEUE;
}

// Families of the hook table (0: all, where an operation allows it).
constexpr u8 NFPROTO_UNSPEC = 0;
constexpr u8 NFPROTO_IPV4 = 2;
constexpr u8 NFPROTO_ARP = 3;
constexpr u8 NFPROTO_BRIDGE = 7;
constexpr u8 NFPROTO_IPV6 = 10;
constexpr u8 NFPROTO_NUMPROTO = 13;

// Hook numbers of IPv4 and IPv6, of the bridge, and of ARP (input and output only).
constexpr unsigned NF_INET_PRE_ROUTING = 0;
constexpr unsigned NF_INET_LOCAL_IN = 1;
constexpr unsigned NF_INET_FORWARD = 2;
constexpr unsigned NF_INET_LOCAL_OUT = 3;
constexpr unsigned NF_INET_POST_ROUTING = 4;
constexpr unsigned NF_INET_NUMHOOKS = 5;
constexpr unsigned NF_BR_PRE_ROUTING = 0;
constexpr unsigned NF_BR_LOCAL_IN = 1;
constexpr unsigned NF_BR_FORWARD = 2;
constexpr unsigned NF_BR_LOCAL_OUT = 3;
constexpr unsigned NF_BR_POST_ROUTING = 4;
constexpr unsigned NF_ARP_IN = 0;
constexpr unsigned NF_ARP_OUT = 1;
constexpr unsigned NF_MAX_HOOKS = 8;

// The lowest priority of a hook: it runs first, and every caller's threshold lets it run.
constexpr int NF_IP_PRI_FIRST = -0x7fffffff - 1;

// The two kinds of logger a family can have side by side.
constexpr u32 NF_LOG_TYPE_LOG = 0;
constexpr u32 NF_LOG_TYPE_ULOG = 1;
constexpr u32 NF_LOG_TYPE_MAX = 2;

} // namespace kernel
