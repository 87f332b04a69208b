// What the multicast-routing files share: the table, its vif slots and forwarding entries.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/mroute/mr_common.h>
#include <kernel/net/mroute/mroute.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/time/timer.h>
#include <lib/list.h>

namespace kernel {

struct rtmsg;

struct net_device;
struct net_namespace;

constexpr u32 MRT_DEFAULT_TABLE = 253;
constexpr u32 MRT_TABLE_LIMIT = 1000000000;
static_assert(MR_MAX_IFACES == MAXVIFS);

struct ipmr_vif {
	net_device *vif_dev;
	u32 octets_in;
	u32 octets_out;
	u32 packets_in;
	u32 packets_out;
	u16 flags;
	u32 local;
	u32 remote;
	int link;
};

struct ipmr_entry {
	ipmr_entry *next;
	u32 group;
	u32 origin;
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
			u32 bytes;
			u32 pkts;
			u32 wrong_vif_count;
			u8 vif_ttls[MAXVIFS];
		} res;
	};
	rcu_head rcu;
};

struct ipmr_table {
	list_link link;
	u32 id;
	sock *mroute_socket;
	wheel_timer expiry_timer;
	ipmr_entry *unresolved;
	ipmr_entry *lines[MFC_LINES];
	ipmr_vif vifs[MAXVIFS];
	int vif_end;
	u32 unresolved_count;
	u8 assert_enabled;
};

// The unresolved list, its counts and queues, of every table.
extern spinlock mfc_unres_lock;

// ---- Tables (ipmr_table.cpp) ----
[[nodiscard]] ipmr_table *ipmr_table_find(u32 id);
[[nodiscard]] ipmr_table *ipmr_table_lookup_or_create(u32 id);
[[nodiscard]] ipmr_table *ipmr_default_table();
[[nodiscard]] unsigned mfc_line(u32 origin, u32 group);
[[nodiscard]] ipmr_entry *ipmr_find_entry(ipmr_table *t, u32 origin, u32 group);
[[nodiscard]] ipmr_entry *ipmr_find_wildcard_entry(ipmr_table *t, u32 group, int vif);
[[nodiscard]] ipmr_entry *ipmr_entry_alloc(gfp_t gfp);
void ipmr_entry_free(ipmr_entry *c);
[[nodiscard]] int ipmr_vif_of(const ipmr_table *t, const net_device *dev);
// The namespace's tables, in creation order (RTNL to change; readers under RCU).
extern list_link ipmr_tables;

// ---- Control (ipmr_control.cpp) ----
int ipmr_vif_remove(ipmr_table *t, int index, bool notify);
[[nodiscard]] int ipmr_control_init();
void ipmr_clean_tables(ipmr_table *t, bool all);
void ipmr_entry_set_ttls(ipmr_table *t, ipmr_entry *c, const u8 *ttls);

// ---- Forwarding (ipmr_forward.cpp) ----
void ipmr_forward_packet(ipmr_table *t, sk_buff *skb, ipmr_entry *c, bool local);
void ipmr_unresolved_resolve(ipmr_table *t, ipmr_entry *u, ipmr_entry *c);
void ipmr_unresolved_destroy(ipmr_table *t, ipmr_entry *c);
void ipmr_unresolved_expire(unsigned long data);
// Queues skb (a packet or a held query) on the unresolved entry of its flow, made and
// reported to the daemon when new: 0, or the error with skb freed.
int ipmr_unresolved_queue(ipmr_table *t, int vif, sk_buff *skb);

// ---- Route reports (ipmr_netlink.cpp) ----
void ipmr_route_notify(ipmr_table *t, ipmr_entry *c, int type);
// RTA_IIF, RTA_MULTIPATH and RTA_MFC_STATS of a resolved entry, the type made multicast:
// 1, -ENOENT (unresolved) or -EMSGSIZE.
[[nodiscard]] int ipmr_fill_route_attrs(ipmr_table *t, sk_buff *skb, const ipmr_entry *c,
					rtmsg *rtm);

// ---- Route queries (ipmr_route_query.cpp) ----
// A waiting item is a held route query, not a packet.
[[nodiscard]] bool ipmr_is_query(const sk_buff *skb);
// Sends a held query its answer: c's attributes, or (c null, or no room) an NLMSG_ERROR of
// -ETIMEDOUT (-EMSGSIZE). Takes skb.
void ipmr_query_answer(ipmr_table *t, sk_buff *skb, const ipmr_entry *c);
void ipmr_netlink_init();

// ---- Listings (ipmr_proc.cpp) ----
[[nodiscard]] int ipmr_proc_init();

} // namespace kernel
