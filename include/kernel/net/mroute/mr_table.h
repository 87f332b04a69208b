// Multicast routing of both families: the tables a user-space routing daemon drives (vif
// slots, a 64-line hash of resolved entries, the queue of unresolved flows), their route
// reports and listings. The shared code in net/core/mroute keeps them; a family (IPv4's in
// net/ipv4/mroute, IPv6's in net/ipv6/mroute) gives its numbers and the steps that read
// its packets and devices through its mr_family, and does its own forwarding.
//
// Locks: RTNL orders every change of a table; mr_unres_lock guards the unresolved lists,
// their counts and queues, and is also held while vif slots and entry chains change, so
// that forwarding (under RCU) sees either the old or the new state.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list.h>
#include <uapi/net/ipv6.h>

namespace kernel {

struct kmem_cache;
struct net_device;
struct netlink_callback;
struct rtmsg;
struct seq_file;
struct sk_buff;
struct sock;

constexpr unsigned MFC_LINES = 64;
constexpr u16 MFC_UNRESOLVED_PARENT = 0xffff;
constexpr unsigned MFC_UNRESOLVED_MAX = 10;
constexpr unsigned MFC_QUEUE_MAX = 4;
constexpr unsigned long MFC_UNRESOLVED_LIFE = 1000;	// jiffies
constexpr unsigned long MFC_ASSERT_INTERVAL = 300;
constexpr u32 MFC_STATIC = 1;
constexpr unsigned MR_MAX_IFACES = 32;

// An entry's address: a4 for IPv4, a6 for IPv6; all zero is "any".
union mr_addr {
	u32 a4;
	in6_addr a6;
};

// One vif slot; a slot is in use while it has a device (holding a reference).
struct mr_vif {
	net_device *dev;
	unsigned long bytes_in;
	unsigned long bytes_out;
	unsigned long pkts_in;
	unsigned long pkts_out;
	unsigned long rate_limit;	// as the daemon gave it; not applied
	u32 local;			// IPv4: the addresses the listing shows
	u32 remote;
	u16 flags;			// the daemon's flags, VIFF_STATIC when not its socket's
	u8 threshold;			// as the daemon gave it; not applied
	int link;			// the device's interface index
};

// One forwarding entry: (S,G), (*,G) with origin any, or (*,*) with both any. A resolved
// entry sits on its hash line, an unresolved one (parent MFC_UNRESOLVED_PARENT) on the
// table's unresolved list; freed after an RCU grace period.
struct mr_entry {
	mr_entry *next;
	mr_addr group;
	mr_addr origin;
	u16 parent;
	u32 flags;		// MFC_STATIC, and the family's query_mark
	union {
		struct {
			u32 expiry_time;
			skb_queue queue;	// packets and held route queries
		} unres;
		struct {
			u32 assert_time;
			u32 min_vif;
			u32 end_vif;
			unsigned long bytes;
			unsigned long pkts;
			unsigned long wrong_if;
			u8 ttls[MR_MAX_IFACES];	// 255: not forwarded on that vif
		} res;
	};
	rcu_head rcu;
};

struct mr_family;

struct mr_table {
	list_link link;			// on the family's tables
	const mr_family *family;
	u32 id;
	sock *mroute_sk;		// the daemon's socket, or null
	wheel_timer expiry_timer;	// the first unresolved entry's expiry
	mr_entry *unresolved;
	mr_entry *lines[MFC_LINES];
	mr_vif vifs[MR_MAX_IFACES];
	int vif_end;			// one past the highest slot with a device
	u32 unresolved_count;
	u8 assert_enabled;
};

// What a family gives the shared code. Every step is set.
struct mr_family {
	u8 rtnl_family;			// of its route messages
	u8 addr_len;			// 4 or 16
	u8 nocache_kind;		// the upcall kind for a flow without an entry
	unsigned rtnl_group;		// where entry changes are reported
	u32 default_table;		// the one the listings show
	u32 query_mark;			// flags a route query asking for notification sets
	unsigned unresolved_message_size;	// the buffer of an unresolved entry's report
	unsigned query_header_len;	// the version-0 header a held route query keeps
	const char *vif_file;		// in /proc/net, with the titles of their first lines
	const char *vif_title;
	const char *cache_file;
	const char *cache_title;
	const char *log_name;		// what its warnings start with
	list_link *tables;		// its tables, in creation order (RTNL; readers RCU)
	kmem_cache **entry_cache;	// where its entries come from
	void (*entry_rcu_free)(rcu_head *head);	// gives an entry back to that cache

	// The hash line of (origin, group).
	unsigned (*line)(const mr_addr *origin, const mr_addr *group);
	// Whether a new entry may have group (any, or a multicast address).
	bool (*group_valid)(const mr_addr *group);
	// The flow of a waiting packet.
	void (*flow_of)(const sk_buff *skb, mr_addr *origin, mr_addr *group);
	// Writes the header of a held route query at skb's data (the room is there) and sets
	// skb's protocol.
	void (*put_query_header)(sk_buff *skb, const mr_addr *origin, const mr_addr *group);
	// The daemon's upcall of kind about pkt, arrived on vif: 0 or the error; pkt is kept.
	int (*report)(mr_table *t, sk_buff *pkt, int vif, u8 kind);
	// Sends a packet that waited on an unresolved entry out by c, under RCU with bottom
	// halves off; takes skb.
	void (*forward)(mr_table *t, sk_buff *skb, mr_entry *c);
	// The multicast-forwarding count of dev (null: of the whole namespace) changes by
	// delta; under RTNL.
	void (*mc_forwarding)(net_device *dev, int delta);
	// The columns of a vif line after the flags (may be null), and the group and origin
	// columns that start an entry's line.
	void (*show_vif)(seq_file *m, const mr_vif *v);
	void (*show_flow)(seq_file *m, const mr_entry *c);
	// The routing netlink dump of its route family: mr_route_dump with the family.
	int (*route_dump)(sk_buff *skb, netlink_callback *cb);
};

extern spinlock mr_unres_lock;

// The namespace multicast routing serves (there is one).
[[nodiscard]] inline net_namespace *
mr_net()
{
	return &init_net;
}

// ---- Families (mr_family.cpp) ----
// Makes the family's listings, answers its route dumps and removes its vifs with their
// devices: 0 or the error, with nothing of it left. At start-up, once per family.
[[nodiscard]] int mr_family_register(const mr_family *f);

// ---- Tables, entries, thresholds (mr_table.cpp) ----
// A new empty table on the family's list: the table, or null without memory. RTNL.
[[nodiscard]] mr_table *mr_table_create(const mr_family *f, u32 id);
[[nodiscard]] mr_table *mr_table_find(const mr_family *f, u32 id);

[[nodiscard, gnu::always_inline]] inline bool
mr_addr_equal(const mr_family *f, const mr_addr *a, const mr_addr *b)
{
	if (f->addr_len == 4)
		return a->a4 == b->a4;
	const u32 *x = a->a6.s6_addr32, *y = b->a6.s6_addr32;
	return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}

[[nodiscard, gnu::always_inline]] inline bool
mr_addr_any(const mr_family *f, const mr_addr *a)
{
	if (f->addr_len == 4)
		return !a->a4;
	const u32 *x = a->a6.s6_addr32;
	return (x[0] | x[1] | x[2] | x[3]) == 0;
}

// The lookups of the packet path, under RCU: the (origin, group) entry; for a packet to
// group arriving on vif, the (*,G) entry that forwards it, else the (*,*) one.
[[nodiscard]] mr_entry *mr_find_entry(mr_table *t, const mr_addr *origin,
				      const mr_addr *group);
// The same with its hash line given, for a family's packet path that knows it.
[[nodiscard]] mr_entry *mr_find_on_line(mr_table *t, unsigned line, const mr_addr *origin,
					const mr_addr *group);
[[nodiscard]] mr_entry *mr_find_wildcard(mr_table *t, const mr_addr *group, int vif);
[[nodiscard]] mr_entry *mr_find_any_any(mr_table *t, int vif);
// A zeroed entry, or null.
[[nodiscard]] mr_entry *mr_entry_alloc(const mr_family *f, gfp_t gfp);
void mr_entry_free(const mr_family *f, mr_entry *c);
// The slot of dev, or -1.
[[nodiscard]] int mr_vif_of(const mr_table *t, const net_device *dev);
// The thresholds of a resolved entry from the daemon's vector: only slots in use with 1 to
// 254 keep theirs, the rest get 255; min_vif and end_vif bound the kept ones (MR_MAX_IFACES
// and 0 when none).
void mr_set_ttls(mr_table *t, mr_entry *c, const u8 *ttls);

// An assert upcall for an entry whose last one was at *last is due at now: records now.
[[nodiscard]] inline bool
mr_assert_due(u32 *last, u32 now)
{
	if (static_cast<s32>(now - (*last + u32(MFC_ASSERT_INTERVAL))) <= 0)
		return false;
	*last = now;
	return true;
}

// ---- The unresolved queue and upcalls (mr_unresolved.cpp) ----
// Delivers the family's upcall msg about pkt (whose route it takes a reference to) to t's
// daemon: 0, or the error with msg freed.
int mr_upcall_deliver(mr_table *t, const sk_buff *pkt, sk_buff *msg);
// Queues skb (a packet or a held query) on the unresolved entry of its flow, made and
// reported to the daemon when new: 0, or the error with skb freed.
int mr_queue_unresolved(mr_table *t, int vif, sk_buff *skb);
// Takes the unresolved entry of (origin, group) off the list: it, or null.
[[nodiscard]] mr_entry *mr_take_unresolved(mr_table *t, const mr_addr *origin,
					   const mr_addr *group);
// Sends what waited on u by c (queries their answers), then frees u.
void mr_resolve_queued(mr_table *t, mr_entry *u, mr_entry *c);
// Answers u's queries with a time-out and drops its packets, then frees u.
void mr_unresolved_destroy(mr_table *t, mr_entry *u);
// The expiry timer's function; its data is the table.
void mr_unresolved_expire(unsigned long data);

// ---- The daemon's control (mr_control.cpp), under RTNL ----
// The daemon's socket starts or stops serving t; stopping removes its vifs and entries
// (the static ones stay).
void mr_daemon_attach(mr_table *t, sock *sk);
void mr_daemon_detach(mr_table *t) REQUIRES(rtnl_mutex);
[[nodiscard]] bool mr_is_daemon(const mr_table *t, const sock *sk);
// Fills slot index (free, below MR_MAX_IFACES) with dev, whose reference and all-multicast
// count the slot takes over, with the daemon's flags and parameters in init; dev's
// multicast-forwarding count goes up.
void mr_vif_publish(mr_table *t, int index, net_device *dev, const mr_vif *init);
// Empties slot index: 0, or -EADDRNOTAVAIL when it has no device.
int mr_vif_remove(mr_table *t, int index) REQUIRES(rtnl_mutex);
// Adds or updates the entry (origin, group) from parent with ttls; with a parent of 0 or
// more only the entry of that parent matches. 0, -ENFILE (parent not a slot), -EINVAL (not
// a group), -ENOMEM.
[[nodiscard]] int mr_entry_add(mr_table *t, const mr_addr *origin, const mr_addr *group,
			       u16 parent, const u8 *ttls, bool from_daemon, int match_parent);
// 0 or -ENOENT.
[[nodiscard]] int mr_entry_delete(mr_table *t, const mr_addr *origin, const mr_addr *group,
				  int match_parent);
// Removes the vifs and entries (only those not static unless all) and the unresolved queue.
void mr_clean_table(mr_table *t, bool all) REQUIRES(rtnl_mutex);
// MRT_ASSERT's int: 0, -EINVAL (length), -EFAULT.
[[nodiscard]] int mr_set_assert(mr_table *t, user_ptr<const void> optval, unsigned optlen);
// The options a daemon reads, MRT_VERSION and MRT_ASSERT (IPv6's have the same numbers):
// the caller's length, clamped to an int (a negative one refused), and that many bytes of
// the value. 0 or -ENOPROTOOPT (another option), -EINVAL, -EFAULT.
[[nodiscard]] int mr_get_option(mr_table *t, int option, user_ptr<void> optval,
				user_ptr<int> optlen);
// The vif counter ioctl's record at where (both families' have one layout): 0, -EFAULT,
// -EINVAL (index past the slots), -EADDRNOTAVAIL (free slot).
[[nodiscard]] int mr_vif_counters(mr_table *t, user_ptr<void> where);
// The packet, byte and wrong-interface counts of (origin, group): 0 or -EADDRNOTAVAIL.
[[nodiscard]] int mr_entry_counters(mr_table *t, const mr_addr *origin, const mr_addr *group,
				    u32 counts[3]);
// The source-group counter ioctl: reads the family's request at where (addr_of turns its
// src and grp into mr_addrs) and writes it back with the entry's counts: 0, -EFAULT or
// -EADDRNOTAVAIL.
template <typename Request, typename AddrOf>
[[nodiscard]] int
mr_sg_counters(mr_table *t, user_ptr<void> where, AddrOf addr_of)
{
	Request sr;
	if (copy_from_user(&sr, where, sizeof sr))
		return -EFAULT;
	const mr_addr origin = addr_of(sr.src), group = addr_of(sr.grp);
	u32 counts[3];
	if (int err = mr_entry_counters(t, &origin, &group, counts))
		return err;
	sr.pktcnt = counts[0];
	sr.bytecnt = counts[1];
	sr.wrong_if = counts[2];
	return copy_to_user(where, &sr, sizeof sr) ? -EFAULT : 0;
}

// ---- Route messages and queries (mr_netlink.cpp) ----
// RTA_IIF, RTA_MULTIPATH and RTA_MFC_STATS of a resolved entry, the type made multicast:
// 1, -ENOENT (unresolved) or -EMSGSIZE.
[[nodiscard]] int mr_fill_route_attrs(mr_table *t, sk_buff *skb, const mr_entry *c,
				      rtmsg *rtm);
// Reports c's change (RTM_NEWROUTE or RTM_DELROUTE) to the family's group.
void mr_route_notify(mr_table *t, const mr_entry *c, int type);
// The dump of every table's entries; resumes at (table, line, entry) kept in args[0..2],
// the unresolved list counting as line MFC_LINES.
int mr_route_dump(const mr_family *f, sk_buff *skb, netlink_callback *cb);
// Completes the route message in skb (rtm its header) for the flow (origin, group) from t:
// 1; without an entry and skb->dev a vif, holds a copy of the message on the flow's
// unresolved entry for the asker's portid: 0; else -EAGAIN (nowait), -ENODEV, -ENOMEM,
// -ENOBUFS or -EMSGSIZE.
[[nodiscard]] int mr_route_query(mr_table *t, sk_buff *skb, rtmsg *rtm, const mr_addr *origin,
				 const mr_addr *group, u32 portid, bool nowait);
// A waiting item is a held route query, not a packet.
[[nodiscard]] bool mr_is_query(const sk_buff *skb);
// Sends a held query its answer: c's attributes, or (c null, or no room) an NLMSG_ERROR of
// -ETIMEDOUT (-EMSGSIZE). Takes skb.
void mr_query_answer(mr_table *t, sk_buff *skb, const mr_entry *c);

// ---- Listings (mr_proc.cpp) ----
// The family's vif and cache files in /proc/net: 0 or -ENOMEM.
[[nodiscard]] int mr_proc_init(const mr_family *f);
void mr_proc_exit(const mr_family *f);

} // namespace kernel
