// Neighbour and neighbour-table messages of routing netlink as user space speaks them: the
// entry header with its state and flag bits and attributes, and the table header with its
// attributes, the nested parameter attributes and the configuration and statistics records.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Message types of the tables (the entry messages are RTM_NEWNEIGH .. RTM_GETNEIGH).
constexpr u16 RTM_NEWNEIGHTBL = 64;
constexpr u16 RTM_GETNEIGHTBL = 66;
constexpr u16 RTM_SETNEIGHTBL = 67;

// The header of types 28 to 30.
struct ndmsg {
	u8 ndm_family;
	u8 ndm_pad1;
	u16 ndm_pad2;
	int ndm_ifindex;
	u16 ndm_state;		// NUD_*
	u8 ndm_flags;		// NTF_*
	u8 ndm_type;
};
static_assert(sizeof(ndmsg) == 12);
static_assert(__builtin_offsetof(ndmsg, ndm_ifindex) == 4);
static_assert(__builtin_offsetof(ndmsg, ndm_state) == 8);
static_assert(__builtin_offsetof(ndmsg, ndm_flags) == 10);
static_assert(__builtin_offsetof(ndmsg, ndm_type) == 11);

// Entry states: one bit at a time (none is 0).
constexpr u8 NUD_NONE = 0x00;
constexpr u8 NUD_INCOMPLETE = 0x01;
constexpr u8 NUD_REACHABLE = 0x02;
constexpr u8 NUD_STALE = 0x04;
constexpr u8 NUD_DELAY = 0x08;
constexpr u8 NUD_PROBE = 0x10;
constexpr u8 NUD_FAILED = 0x20;
constexpr u8 NUD_NOARP = 0x40;
constexpr u8 NUD_PERMANENT = 0x80;

// Message flags.
constexpr u8 NTF_USE = 0x01;		// requests: start resolution
constexpr u8 NTF_PROXY = 0x08;
constexpr u8 NTF_ROUTER = 0x80;

// Attributes of types 28 to 30.
constexpr u16 NDA_DST = 1;
constexpr u16 NDA_LLADDR = 2;
constexpr u16 NDA_CACHEINFO = 3;
constexpr u16 NDA_PROBES = 4;
constexpr u16 NDA_MAX = 9;

// NDA_CACHEINFO: ages in 1/100 s and the holders besides the table.
struct nda_cacheinfo {
	u32 ndm_confirmed;
	u32 ndm_used;
	u32 ndm_updated;
	u32 ndm_refcnt;
};
static_assert(sizeof(nda_cacheinfo) == 16);

// The header of types 64 to 67.
struct ndtmsg {
	u8 ndtm_family;
	u8 ndtm_pad1;
	u16 ndtm_pad2;
};
static_assert(sizeof(ndtmsg) == 4);

// Table attributes.
constexpr u16 NDTA_NAME = 1;
constexpr u16 NDTA_THRESH1 = 2;
constexpr u16 NDTA_THRESH2 = 3;
constexpr u16 NDTA_THRESH3 = 4;
constexpr u16 NDTA_CONFIG = 5;
constexpr u16 NDTA_PARMS = 6;
constexpr u16 NDTA_STATS = 7;
constexpr u16 NDTA_GC_INTERVAL = 8;
constexpr u16 NDTA_MAX = 8;

// Attributes nested in NDTA_PARMS; times in milliseconds.
constexpr u16 NDTPA_IFINDEX = 1;
constexpr u16 NDTPA_REFCNT = 2;
constexpr u16 NDTPA_REACHABLE_TIME = 3;
constexpr u16 NDTPA_BASE_REACHABLE_TIME = 4;
constexpr u16 NDTPA_RETRANS_TIME = 5;
constexpr u16 NDTPA_GC_STALETIME = 6;
constexpr u16 NDTPA_DELAY_PROBE_TIME = 7;
constexpr u16 NDTPA_QUEUE_LEN = 8;
constexpr u16 NDTPA_APP_PROBES = 9;
constexpr u16 NDTPA_UCAST_PROBES = 10;
constexpr u16 NDTPA_MCAST_PROBES = 11;
constexpr u16 NDTPA_ANYCAST_DELAY = 12;
constexpr u16 NDTPA_PROXY_DELAY = 13;
constexpr u16 NDTPA_PROXY_QLEN = 14;
constexpr u16 NDTPA_LOCKTIME = 15;
constexpr u16 NDTPA_QUEUE_LENBYTES = 16;
constexpr u16 NDTPA_MAX = 16;

// NDTA_CONFIG.
struct ndt_config {
	u16 ndtc_key_len;
	u16 ndtc_entry_size;
	u32 ndtc_entries;
	u32 ndtc_last_flush;	// ms since the last forced collection
	u32 ndtc_last_rand;	// ms since the last reachable-time draw
	u32 ndtc_hash_rnd;
	u32 ndtc_hash_mask;	// buckets - 1
	u32 ndtc_hash_chain_gc;
	u32 ndtc_proxy_qlen;
};
static_assert(sizeof(ndt_config) == 32);
static_assert(__builtin_offsetof(ndt_config, ndtc_entries) == 4);
static_assert(__builtin_offsetof(ndt_config, ndtc_proxy_qlen) == 28);

// NDTA_STATS.
struct ndt_stats {
	u64 ndts_allocs;
	u64 ndts_destroys;
	u64 ndts_hash_grows;
	u64 ndts_res_failed;
	u64 ndts_lookups;
	u64 ndts_hits;
	u64 ndts_rcv_probes_mcast;
	u64 ndts_rcv_probes_ucast;
	u64 ndts_periodic_gc_runs;
	u64 ndts_forced_gc_runs;
};
static_assert(sizeof(ndt_stats) == 80);

} // namespace kernel
