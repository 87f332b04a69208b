// The snooping group database of a bridge: groups keyed by address and protocol, each with
// the entries of the ports (and, on ports that turn multicast into unicast, the hosts) that
// asked for it. Writers hold the bridge's multicast lock with softirqs off; forwarding reads
// the table, the groups' entry lists and the router-port list under RCU.
#pragma once

#include "br_private.h"

namespace kernel {

constexpr u16 BR_PROTO_IPV4 = 0x0008;	// 0x0800 in network order
constexpr u16 BR_PROTO_IPV6 = 0xDD86;	// 0x86DD in network order

struct br_group_key {
	u8 addr[16];			// IPv4 in the first 4 bytes, network order
	u16 proto;			// network order
	u16 vid;
};
static_assert(sizeof(br_group_key) == 20);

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

// Table and membership (br_multicast_table.cpp); all under the multicast lock.
[[nodiscard]] bool br_group_key_equal(const br_group_key &a, const br_group_key &b);
[[nodiscard]] br_mdb_group *br_mdb_find(br_mdb_table *t, const br_group_key &key);
[[nodiscard]] int br_snoop_join(bridge_device *br, bridge_port *p, const br_group_key &key,
				const u8 *mac);
void br_snoop_leave(bridge_device *br, bridge_port *p, const br_group_key &key, const u8 *mac);
void br_snoop_lower_group_timers(br_mdb_group *g, unsigned long when);
[[nodiscard]] bool br_port_order_before(const bridge_port *a, const bridge_port *b);

// Querier election and router ports (br_multicast_querier.cpp).
void br_snoop_query_seen(bridge_device *br, bridge_port *p, const br_group_key &source,
			 unsigned long max_delay);
[[nodiscard]] bool br_snoop_querier_present(const bridge_device *br, u16 proto);
[[nodiscard]] bool br_snoop_bridge_is_router(const bridge_device *br);
void br_snoop_port_router_expired(unsigned long data);
void br_snoop_nothing_expired(unsigned long data);

} // namespace kernel
