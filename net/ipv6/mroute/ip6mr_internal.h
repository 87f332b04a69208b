// What the IPv6 multicast-routing files share: the namespace's table, its mifs and
// forwarding entries.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/mroute/mr_common.h>
#include "mroute6.h"
#include <kernel/net/core/skb_queue.h>
#include <kernel/time/timer.h>
#include <uapi/net/ipv6.h>

namespace kernel {

struct rtmsg;

struct net_device;
struct sk_buff;
struct sock;

constexpr u32 IP6MR_TABLE_ID = 254;
constexpr u32 MFC_NOTIFY = 2;
static_assert(MR_MAX_IFACES == MAXMIFS);

struct ip6mr_mif {
	net_device *dev;
	unsigned long bytes_in;
	unsigned long bytes_out;
	unsigned long pkts_in;
	unsigned long pkts_out;
	unsigned long rate_limit;
	u8 threshold;
	u16 flags;
	int link;
};

struct ip6mr_entry {
	ip6mr_entry *next;
	in6_addr group;
	in6_addr origin;
	u16 parent;
	u32 flags;
	union {
		struct {
			u32 expiry_time;
			skb_queue queue;
		} unres;
		struct {
			u32 assert_time;
			u32 min_vif;
			u32 end_vif;
			unsigned long bytes;
			unsigned long pkts;
			unsigned long wrong_if;
			u8 ttls[MAXMIFS];
		} res;
	};
	rcu_head rcu;
};

struct ip6mr_table {
	u32 id;
	sock *mroute_sk;
	wheel_timer expiry_timer;
	ip6mr_entry *unresolved;
	ip6mr_entry *lines[MFC_LINES];
	ip6mr_mif mifs[MAXMIFS];
	int maxvif;
	u32 unresolved_count;
	u8 assert_enabled;
};

// The unresolved list, its count and queues; also taken while linking mifs and entries, so
// that forwarding sees either the old or the new state.
extern spinlock mfc6_unres_lock;

// ---- Table and cache (ip6mr_table.cpp) ----
[[nodiscard]] ip6mr_table *ip6mr_table_of_net();
[[nodiscard]] unsigned mfc6_line(const in6_addr *origin, const in6_addr *group);
[[nodiscard]] ip6mr_entry *ip6mr_cache_lookup(ip6mr_table *t, const in6_addr *origin,
					      const in6_addr *group);
[[nodiscard]] ip6mr_entry *ip6mr_cache_lookup_any(ip6mr_table *t, const in6_addr *group,
						  int mif);
[[nodiscard]] ip6mr_entry *ip6mr_cache_lookup_any_parent(ip6mr_table *t, int mif);
[[nodiscard]] ip6mr_entry *ip6mr_entry_alloc(gfp_t gfp);
void ip6mr_entry_free(ip6mr_entry *c);
[[nodiscard]] int ip6mr_mif_of(const ip6mr_table *t, const net_device *dev);
void ip6mr_set_thresholds(ip6mr_table *t, ip6mr_entry *c, const u8 *ttls);

// ---- Control (ip6mr_control.cpp) ----
int ip6mr_mif_delete(ip6mr_table *t, int index);
void ip6mr_clean_tables(ip6mr_table *t, bool all);
[[nodiscard]] int ip6mr_control_init();

// ---- Forwarding (ip6mr_forward.cpp) ----
void ip6mr_forward(ip6mr_table *t, sk_buff *skb, ip6mr_entry *c);

// ---- Unresolved queue and upcalls (ip6mr_unresolved.cpp) ----
int ip6mr_report(ip6mr_table *t, sk_buff *pkt, int mif, u8 kind);
int ip6mr_queue_unresolved(ip6mr_table *t, int mif, sk_buff *skb);
void ip6mr_unresolved_destroy(ip6mr_table *t, ip6mr_entry *c);
void ip6mr_resolve_queued(ip6mr_table *t, ip6mr_entry *u, ip6mr_entry *c);
void ip6mr_expire_timer_fire(unsigned long data);

// ---- Route messages (ip6mr_netlink.cpp) ----
void ip6mr_netlink_notify(ip6mr_table *t, ip6mr_entry *c, int type);
// RTA_IIF, RTA_MULTIPATH and RTA_MFC_STATS of a resolved entry, the type made multicast:
// 1, -ENOENT (unresolved) or -EMSGSIZE.
[[nodiscard]] int ip6mr_fill_route_attrs(ip6mr_table *t, sk_buff *skb, const ip6mr_entry *c,
					 rtmsg *rtm);

// ---- Route queries (ip6mr_route_query.cpp) ----
// A waiting item is a held route query, not a packet.
[[nodiscard]] bool ip6mr_is_query(const sk_buff *skb);
// Sends a held query its answer: c's attributes, or (c null, or no room) an NLMSG_ERROR of
// -ETIMEDOUT (-EMSGSIZE). Takes skb.
void ip6mr_query_answer(ip6mr_table *t, sk_buff *skb, const ip6mr_entry *c);
void ip6mr_netlink_init();

// ---- Listings (ip6mr_proc.cpp) ----
[[nodiscard]] int ip6mr_proc_init();

} // namespace kernel
