// The multicast-routing interface of a raw IGMP socket: the MRT_* options (level IPPROTO_IP),
// the records they take, the counter ioctls' records and the upcall kinds.
#pragma once

#include <kernel/types.h>

namespace kernel {

enum : int {
	MRT_BASE = 200,
	MRT_INIT = MRT_BASE,
	MRT_DONE,
	MRT_ADD_VIF,
	MRT_DEL_VIF,
	MRT_ADD_MFC,
	MRT_DEL_MFC,
	MRT_VERSION,
	MRT_ASSERT,
	MRT_PIM,
	MRT_TABLE,
	MRT_ADD_MFC_PROXY,
	MRT_DEL_MFC_PROXY,
	MRT_MAX = MRT_DEL_MFC_PROXY,
};

constexpr int MAXVIFS = 32;

// What MRT_VERSION (and MRT6_VERSION) reads: version 3.5 of the interface.
constexpr int MRT_VERSION_NUMBER = 0x0305;

// vifctl::vifc_flags, and the slot flags /proc/net/ip_mr_vif shows.
enum : u16 {
	VIFF_TUNNEL = 0x0001,
	VIFF_USE_IFINDEX = 0x0008,
	VIFF_STATIC = 0x8000,
};

// The kind byte of an upcall.
enum : u8 {
	IGMPMSG_NOCACHE = 1,
	IGMPMSG_WRONGVIF = 2,
};

struct vifctl {
	u16 vifc_vifi;
	u8 vifc_flags;
	u8 vifc_threshold;
	u32 vifc_rate_limit;
	u32 vifc_lcl;			// address, or with VIFF_USE_IFINDEX the interface index
	u32 vifc_rmt;
};
static_assert(sizeof(vifctl) == 16);

struct mfcctl {
	u32 mfcc_origin;
	u32 mfcc_mcastgrp;
	u16 mfcc_parent;
	u8 mfcc_ttls[MAXVIFS];
	u8 pad[2];
	u32 mfcc_pkt_cnt;
	u32 mfcc_byte_cnt;
	u32 mfcc_wrong_if;
	u32 mfcc_expire;
};
static_assert(sizeof(mfcctl) == 60);

// SIOCGETVIFCNT's record.
struct sioc_vif_req {
	u16 vifi;
	u8 pad[2];
	u32 icount;
	u32 ocount;
	u32 ibytes;
	u32 obytes;
};
static_assert(sizeof(sioc_vif_req) == 20);

// SIOCGETSGCNT's record.
struct sioc_sg_req {
	u32 src;
	u32 grp;
	u32 pktcnt;
	u32 bytecnt;
	u32 wrong_if;
};
static_assert(sizeof(sioc_sg_req) == 20);

} // namespace kernel
