// Traffic-control numbers and records user space sees: handles, the header of discipline
// and class messages, the discipline attributes, the fifo and fq_codel options, the rate
// and size specifications, and the statistics attributes.
#pragma once

#include <kernel/types.h>

namespace kernel {

// The band of a packet's priority (SO_PRIORITY) that a protocol's own control traffic
// takes.
constexpr u32 TC_PRIO_CONTROL = 7;

// Handles: major in the high 16 bits, minor in the low 16.
constexpr u32 TC_H_MAJ_MASK = 0xFFFF0000u;
constexpr u32 TC_H_MIN_MASK = 0x0000FFFFu;
constexpr u32 TC_H_UNSPEC = 0;
constexpr u32 TC_H_ROOT = 0xFFFFFFFFu;
constexpr u32 TC_H_INGRESS = 0xFFFFFFF1u;

constexpr u32
TC_H_MAJ(u32 h)
{
	return h & TC_H_MAJ_MASK;
}
constexpr u32
TC_H_MIN(u32 h)
{
	return h & TC_H_MIN_MASK;
}
constexpr u32
TC_H_MAKE(u32 maj, u32 min)
{
	return (maj & TC_H_MAJ_MASK) | (min & TC_H_MIN_MASK);
}

// The routing-netlink messages of traffic control and their multicast group.
constexpr unsigned short RTM_NEWQDISC = 36;
constexpr unsigned short RTM_DELQDISC = 37;
constexpr unsigned short RTM_GETQDISC = 38;
constexpr unsigned short RTM_NEWTCLASS = 40;
constexpr unsigned short RTM_DELTCLASS = 41;
constexpr unsigned short RTM_GETTCLASS = 42;
constexpr unsigned RTNLGRP_TC = 4;

// The header of every discipline, class and filter message.
struct tcmsg {
	unsigned char tcm_family;
	unsigned char tcm__pad1;
	unsigned short tcm__pad2;
	int tcm_ifindex;
	u32 tcm_handle;
	u32 tcm_parent;
	u32 tcm_info;
};
static_assert(sizeof(tcmsg) == 20);
static_assert(__builtin_offsetof(tcmsg, tcm_ifindex) == 4);
static_assert(__builtin_offsetof(tcmsg, tcm_info) == 16);

// Attributes of a discipline or class message.
enum : unsigned short {
	TCA_UNSPEC = 0,
	TCA_KIND = 1,
	TCA_OPTIONS = 2,
	TCA_STATS = 3,
	TCA_XSTATS = 4,
	TCA_RATE = 5,
	TCA_FCNT = 6,
	TCA_STATS2 = 7,
	TCA_STAB = 8,
};
constexpr unsigned TCA_MAX = TCA_STAB;

// Options of pfifo, bfifo and pfifo_head_drop.
struct tc_fifo_qopt {
	u32 limit;
};
static_assert(sizeof(tc_fifo_qopt) == 4);

// Options of fq_codel, each a u32.
enum : unsigned short {
	TCA_FQ_CODEL_UNSPEC = 0,
	TCA_FQ_CODEL_TARGET = 1,
	TCA_FQ_CODEL_LIMIT = 2,
	TCA_FQ_CODEL_INTERVAL = 3,
	TCA_FQ_CODEL_ECN = 4,
	TCA_FQ_CODEL_FLOWS = 5,
	TCA_FQ_CODEL_QUANTUM = 6,
};
constexpr unsigned TCA_FQ_CODEL_MAX = TCA_FQ_CODEL_QUANTUM;

// fq_codel's extended statistics.
enum : u32 { TCA_FQ_CODEL_XSTATS_QDISC = 0, TCA_FQ_CODEL_XSTATS_CLASS = 1 };
struct tc_fq_codel_qd_stats {
	u32 maxpacket;
	u32 drop_overlimit;
	u32 ecn_mark;
	u32 new_flow_count;
	u32 new_flows_len;
	u32 old_flows_len;
};
struct tc_fq_codel_cl_stats {
	s32 deficit;
	u32 ldelay;		// microseconds
	u32 count;
	u32 lastcount;
	u32 dropping;
	s32 drop_next;	// microseconds, negative when overdue
};
struct tc_fq_codel_xstats {
	u32 type;
	union {
		tc_fq_codel_qd_stats qdisc_stats;
		tc_fq_codel_cl_stats class_stats;
	};
};
static_assert(sizeof(tc_fq_codel_xstats) == 28);

// A rate specification, as discipline options carry it next to a 1024-byte table.
struct tc_ratespec {
	unsigned char cell_log;
	unsigned char linklayer;	// TC_LINKLAYER_*
	unsigned short overhead;
	short cell_align;
	unsigned short mpu;
	u32 rate;			// bytes per second
};
static_assert(sizeof(tc_ratespec) == 12);
enum : unsigned char { TC_LINKLAYER_UNAWARE = 0, TC_LINKLAYER_ETHERNET = 1, TC_LINKLAYER_ATM = 2 };
constexpr unsigned char TC_LINKLAYER_MASK = 0x0F;
constexpr unsigned TC_RTAB_SIZE = 1024;

// A size specification: attribute 1 of the size-table attribute; 2 holds the u16 table.
struct tc_sizespec {
	unsigned char cell_log;
	unsigned char size_log;
	short cell_align;
	int overhead;
	unsigned linklayer;
	unsigned mpu;
	unsigned mtu;
	unsigned tsize;
};
static_assert(sizeof(tc_sizespec) == 24);
enum : unsigned short { TCA_STAB_UNSPEC = 0, TCA_STAB_BASE = 1, TCA_STAB_DATA = 2 };

// Statistics attributes inside TCA_STATS2.
enum : unsigned short {
	TCA_STATS_UNSPEC = 0,
	TCA_STATS_BASIC = 1,
	TCA_STATS_RATE_EST = 2,
	TCA_STATS_QUEUE = 3,
	TCA_STATS_APP = 4,
	TCA_STATS_RATE_EST64 = 5,
};

struct gnet_stats_basic {
	u64 bytes;
	u32 packets;
	u32 pad;
};
static_assert(sizeof(gnet_stats_basic) == 16);

struct gnet_stats_rate_est {
	u32 bps;
	u32 pps;
};
static_assert(sizeof(gnet_stats_rate_est) == 8);

struct gnet_stats_rate_est64 {
	u64 bps;
	u64 pps;
};
static_assert(sizeof(gnet_stats_rate_est64) == 16);

struct gnet_stats_queue {
	u32 qlen;
	u32 backlog;
	u32 drops;
	u32 requeues;
	u32 overlimits;
};
static_assert(sizeof(gnet_stats_queue) == 20);

// The estimator parameters of TCA_RATE.
struct gnet_estimator {
	signed char interval;	// -2 .. 3: a period of 2^interval seconds
	unsigned char ewma_log;
};
static_assert(sizeof(gnet_estimator) == 2);

// The legacy flat statistics record (TCA_STATS).
struct tc_stats {
	u64 bytes;
	u32 packets;
	u32 drops;
	u32 overlimits;
	u32 bps;
	u32 pps;
	u32 qlen;
	u32 backlog;
};
static_assert(sizeof(tc_stats) == 40);

} // namespace kernel
