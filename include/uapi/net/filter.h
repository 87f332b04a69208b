// Classic packet-filter programs as user space hands them to SO_ATTACH_FILTER.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct sock_filter {
	u16 code;
	u8 jt;
	u8 jf;
	u32 k;
};
static_assert(sizeof(sock_filter) == 8);

constexpr unsigned BPF_MAXINSNS = 4096;
constexpr unsigned BPF_MEMWORDS = 16;

// Ancillary loads: absolute loads at SKF_AD_OFF + n.
constexpr s32 SKF_AD_OFF = -4096;
enum : s32 {
	SKF_AD_PROTOCOL = 0,
	SKF_AD_PKTTYPE = 4,
	SKF_AD_IFINDEX = 8,
	SKF_AD_NLATTR = 12,
	SKF_AD_NLATTR_NEST = 16,
	SKF_AD_MARK = 20,
	SKF_AD_QUEUE = 24,
	SKF_AD_HATYPE = 28,
	SKF_AD_RXHASH = 32,
	SKF_AD_CPU = 36,
	SKF_AD_ALU_XOR_X = 40,
	SKF_AD_VLAN_TAG = 44,
	SKF_AD_VLAN_TAG_PRESENT = 48,
	SKF_AD_PAY_OFFSET = 52,
	SKF_AD_RANDOM = 56,
	SKF_AD_MAX = 60,
};
// Packet loads relative to the network and the link-layer header.
constexpr s32 SKF_NET_OFF = -0x100000;
constexpr s32 SKF_LL_OFF = -0x200000;

} // namespace kernel
