// The multicast-routing interface of a raw ICMPv6 socket: the MRT6_* options (level
// IPPROTO_IPV6), the records they take, the counter ioctls' records and the upcall.
#pragma once

#include <kernel/types.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

enum : int {
	MRT6_BASE = 200,
	MRT6_INIT = MRT6_BASE,
	MRT6_DONE,
	MRT6_ADD_MIF,
	MRT6_DEL_MIF,
	MRT6_ADD_MFC,
	MRT6_DEL_MFC,
	MRT6_VERSION,
	MRT6_ASSERT,
	MRT6_PIM,
	MRT6_TABLE,
	MRT6_ADD_MFC_PROXY,
	MRT6_DEL_MFC_PROXY,
	MRT6_MAX = MRT6_DEL_MFC_PROXY,
};

constexpr int MAXMIFS = 32;

// mif6ctl::mif6c_flags, and the mif flags /proc/net/ip6_mr_vif shows.
enum : u16 {
	MIFF_REGISTER = 0x0001,
	MIFF_STATIC = 0x8000,
};

// The kind byte of an upcall.
enum : u8 {
	MRT6MSG_NOCACHE = 1,
	MRT6MSG_WRONGMIF = 2,
	MRT6MSG_WHOLEPKT = 3,
};

struct mif6ctl {
	u16 mif6c_mifi;
	u8 mif6c_flags;
	u8 vifc_threshold;
	u16 mif6c_pifi;		// the physical interface's index
	u8 pad[2];
	u32 vifc_rate_limit;
};
static_assert(sizeof(mif6ctl) == 12);

// The output interfaces: bit v of word v / 32; only the mifs' 32 bits are read.
struct if_set {
	u32 ifs_bits[8];
};
static_assert(sizeof(if_set) == 32);

struct mf6cctl {
	sockaddr_in6 mf6cc_origin;
	sockaddr_in6 mf6cc_mcastgrp;
	u16 mf6cc_parent;
	u8 pad[2];
	if_set mf6cc_ifset;
};
static_assert(sizeof(mf6cctl) == 92);

// SIOCGETMIFCNT_IN6's record.
struct sioc_mif_req6 {
	u16 mifi;
	u8 pad[2];
	u32 icount;
	u32 ocount;
	u32 ibytes;
	u32 obytes;
};
static_assert(sizeof(sioc_mif_req6) == 20);

// SIOCGETSGCNT_IN6's record.
struct sioc_sg_req6 {
	sockaddr_in6 src;
	sockaddr_in6 grp;
	u32 pktcnt;
	u32 bytecnt;
	u32 wrong_if;
};
static_assert(sizeof(sioc_sg_req6) == 68);

// What follows the copy of the packet's IPv6 header in an upcall.
struct mrt6msg {
	u8 im6_mbz;
	u8 im6_msgtype;
	u16 im6_mif;		// host order
	u32 im6_pad;
	in6_addr im6_src;
	in6_addr im6_dst;
};
static_assert(sizeof(mrt6msg) == 40);

constexpr unsigned SIOCGETMIFCNT_IN6 = 0x89e0;
constexpr unsigned SIOCGETSGCNT_IN6 = 0x89e1;

} // namespace kernel
