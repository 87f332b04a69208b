// The snooping group database of a bridge: groups keyed by address and protocol, each with
// the entries of the ports (and, on ports that turn multicast into unicast, the hosts) that
// asked for it. Writers hold the bridge's multicast lock with softirqs off; forwarding reads
// the table, the groups' entry lists and the router-port list under RCU.
#pragma once

#include <kernel/errno.h>
#include <kernel/net/bridge/br_multicast_query.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <lib/hash.h>
#include <kernel/time/timer.h>

#include "../br_private.h"

namespace kernel {

constexpr u16 BR_PROTO_IPV4 = 0x0008;	// 0x0800 in network order
constexpr u16 BR_PROTO_IPV6 = 0xDD86;	// 0x86DD in network order

// The IPv4 address of a key as the word it is stored as.
inline u32
br_key_v4(const br_group_key &key)
{
	u32 w;
	__builtin_memcpy(&w, key.addr, 4);
	return w;
}

struct br_mdb_port_entry {
	bridge_port *port;
	br_mdb_port_entry *next;	// of the group, RCU
	list_link plist;		// in the port's entry list
	rcu_head rcu;
	wheel_timer timer;
	br_group_key key;
	u8 state;			// 0 temporary, 1 permanent
	u8 mac[6];
	u8 unicast;
};

struct br_mdb_group {
	hlist_node hlist[2];
	bridge_device *br;
	br_mdb_port_entry *ports;	// RCU
	rcu_head rcu;
	wheel_timer timer;
	br_group_key key;
	bool host_joined;
};

struct br_mdb_table {
	hlist_head *buckets;
	rcu_head rcu;
	br_mdb_table *old;
	u32 count;
	u32 size;
	u32 secret;
	u32 ver;
};

// The fixed order of ports in a group's entries and the router list: by the address of the
// port record, descending.
inline bool
br_port_order_before(const bridge_port *a, const bridge_port *b)
{
	return reinterpret_cast<uintptr_t>(a) > reinterpret_cast<uintptr_t>(b);
}

// Table and membership (br_multicast_table.cpp); all under the multicast lock.
[[nodiscard]] bool br_group_key_equal(const br_group_key &a, const br_group_key &b);
[[nodiscard]] br_mdb_group *br_mdb_find(br_mdb_table *t, const br_group_key &key);
[[nodiscard]] int br_snoop_join(bridge_device *br, bridge_port *p, const br_group_key &key,
				const u8 *mac) REQUIRES(br->multicast_lock);
void br_snoop_leave(bridge_device *br, bridge_port *p, const br_group_key &key, const u8 *mac)
	REQUIRES(br->multicast_lock);
void br_snoop_lower_group_timers(br_mdb_group *g, unsigned long when);
// Rebuilds the table with size buckets, under a fresh secret with reseed (or for the first
// table); 0 or -ENOMEM. The previous table must have been released.
[[nodiscard]] int br_mdb_table_rebuild(bridge_device *br, u32 size, bool reseed)
	REQUIRES(br->multicast_lock);
[[nodiscard]] br_mdb_group *br_mdb_group_create(bridge_device *br, bridge_port *p,
						const br_group_key &key)
	REQUIRES(br->multicast_lock);
[[nodiscard]] br_mdb_port_entry *br_mdb_port_entry_new(bridge_port *p, const br_group_key &key,
						      br_mdb_port_entry *next, u8 state,
						      const u8 *mac);
// Unlinks the entry at *pp from its group and its port, and frees it after a grace period.
void br_mdb_port_entry_unlink(bridge_device *br, br_mdb_group *g, br_mdb_port_entry **pp);

// MLD frames (br_multicast_mld.cpp): 0, or an error for which the frame is dropped.
[[nodiscard]] int br_snoop_mld_receive(bridge_device *br, bridge_port *p, sk_buff *skb,
				       const u8 *mac);

// Whether a querier is present for the family of proto (network order): heard from another
// bridge or router beyond its start-up delay, or the bridge's own. Inline: every group frame
// asks.
// Asked by the frame path, which reads the other querier's delay without the snooping lock.
inline bool
br_snoop_querier_present(const bridge_device *br, u16 proto)
{
	if (proto == BR_PROTO_IPV4)
		return time_after(jiffies, read_unlocked(&br->other_delay4)) &&
		       (br->multicast_querier || timer_pending(&br->other_querier4));
	if (proto == BR_PROTO_IPV6)
		return time_after(jiffies, read_unlocked(&br->other_delay6)) &&
		       (br->multicast_querier || timer_pending(&br->other_querier6));
	return false;
}

// Whether the bridge device itself is a multicast router: always, or learned from its own
// general queries.
inline bool
br_snoop_bridge_is_router(const bridge_device *br)
{
	return br->multicast_router == 2 ||
	       (br->multicast_router == 1 && timer_pending(&br->router_timer));
}

// The forwarding path's lookup of an IPv4 group (VLAN 0), without a whole key to build:
// the bucket's groups compared by address first, where they differ. RCU or the lock.
[[gnu::always_inline]] inline br_mdb_group *
br_mdb_find_v4(br_mdb_table *t, u32 addr)
{
	if (!t)
		return nullptr;
	const u32 bucket = hash_lookup3_2words(addr, 0, t->secret) & (t->size - 1);
	br_mdb_group *g;
	hlist_for_each_entry(g, &t->buckets[bucket], hlist[t->ver])
		if (br_key_v4(g->key) == addr && g->key.proto == BR_PROTO_IPV4 && !g->key.vid)
			return g;
	return nullptr;
}

// The checksum of a five-word IPv4 header, summed as 32-bit words with the carries folded
// back in: a valid header sums to all ones (the byte order of the words does not matter).
inline bool
br_ip5_header_sum_ok(const u8 *ip)
{
	u32 w[5];
	__builtin_memcpy(w, ip, sizeof w);
	u32 sum = w[0];
	for (unsigned i = 1; i < 5; i++) {
		sum += w[i];
		sum += sum < w[i];
	}
	sum = (sum & 0xFFFF) + (sum >> 16);
	sum = (sum & 0xFFFF) + (sum >> 16);
	return sum == 0xFFFF;
}

// The inspection of a group frame: a plain IPv4 data header (version 4, five words in the
// linear data, not IGMP) is checked here on its own words; everything else (IGMP, options,
// IPv6, other types) takes the full inspection of br_snoop_receive.
[[gnu::always_inline]] inline int
br_snoop_receive_inline(bridge_device *br, bridge_port *p, sk_buff *skb)
{
	if (skb->protocol == BR_PROTO_IPV4 && !br->multicast_disabled && skb_headlen(skb) >= 20) {
		const u8 *ip = skb->data;
		if (ip[0] == 0x45 && ip[9] != 2) {
			if (!br_ip5_header_sum_ok(ip))
				return -EINVAL;
			bridge_input_record *cb = BR_INPUT_SKB_CB(skb);
			cb->snoop_control = 0;
			// Groups beyond 224.0.0.0/24 go to router ports when no member asked.
			cb->routers_only = !(ip[16] == 224 && ip[17] == 0 && ip[18] == 0);
			return 0;
		}
	}
	return br_snoop_receive(br, p, skb);
}

// Querier election and router ports (br_multicast_querier.cpp).
void br_snoop_query_seen(bridge_device *br, bridge_port *p, const br_group_key &source,
			 unsigned long max_delay) REQUIRES(br->multicast_lock);
void br_snoop_port_router_expired(unsigned long data);
void br_snoop_nothing_expired(unsigned long data);
void br_snoop_other_querier4_timer(unsigned long data);
void br_snoop_other_querier6_timer(unsigned long data);

// The bridge's own queries (br_snoop_query.cpp).
// Builds one query (general for an all-zero address) and sends it out of p, or to the
// bridge device's own stack for p null.
void br_snoop_build_query(bridge_device *br, bridge_port *p, const br_group_key &key);
void br_snoop_start_querier(bridge_device *br, bool v4);
void br_snoop_own_query_init(bridge_device *br, bridge_port *p);
void br_snoop_own_query_stop(bridge_device *br, bridge_port *p);

// Notifications of membership changes (br_mdb_netlink.cpp): type 84 new, 85 deleted.
void br_mdb_group_event(bridge_device *br, const bridge_port *p, const br_group_key &key,
			int type);

} // namespace kernel
