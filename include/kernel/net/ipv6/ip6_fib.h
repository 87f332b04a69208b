// The IPv6 routing tree: tables of a binary prefix tree over destination prefixes whose
// nodes may carry a second tree over source prefixes, with the routes (ipv6_route) of a
// node in one list ordered by metric. Insertion follows the request's create, replace and
// exclusive flags and makes equal-cost siblings of gateway routes; deletion repairs the tree
// and corrects the walkers suspended on it. Walkers are resumable (dumps, /proc, cleaning);
// the node serials invalidate routes that sockets cached.
//
// Locks: a table's lock (taken with bottom halves off) covers its tree and lists; the walker
// list has its own. Lookups only read pointers under the table lock and allocate nothing.
#pragma once

#include <lib/atomic.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <kernel/net/ipv6/ipv6.h>
#include <uapi/net/ipv6_route.h>

namespace kernel {

struct fib6_tree_node;
struct fib6_route_table;
struct inet6_device;
struct neighbour;
struct net_namespace;
struct netlink_attr;
struct netlink_dump_state;
struct nlmsghdr;
struct sk_buff;

// A prefix: the address (bits past plen are clear in stored keys) and its length.
struct ipv6_prefix_key {
	in6_addr addr;
	int plen;
};

// dst::flags bit of IPv6: the destination is one address (length 128).
constexpr u16 DST_HOST = 0x0001;

// An IPv6 route: a destination entry extended with its place in the tree. The tree holds
// tree_refs (one for list membership, one per node that uses the route as its holder); the
// last tree put hands the entry to the destination layer's free.
struct ipv6_route {
	dst base;			// first: routes are destination entries
	fib6_route_table *table;	// null for untabled routes
	fib6_tree_node *node;		// null while not linked
	in6_addr gateway;
	list_link siblings;		// equal-cost routes of one prefix and metric
	u32 sibling_count;
	atomic_t tree_refs;
	ipv6_prefix_key dst_key;
	u32 flags;			// RTF_* (uapi/net/ipv6_route.h)
	ipv6_prefix_key src_key;
	ipv6_prefix_key prefsrc;	// plen 128: addr is the source to use
	inet6_device *idev;		// a counted reference, or null
	uintptr_t peer;			// bit 0: an inet_peer_base; else the bound inet_peer
	neighbour *nexthop_neigh;	// a counted reference, or null: the entry last sent to
	u32 metric;
	u16 nfheader_len;
	u8 protocol;			// RTPROT_*
};

inline ipv6_route *
ipv6_route_next(const ipv6_route *rt)
{
	return reinterpret_cast<ipv6_route *>(rt->base.next);
}

// Node flags.
constexpr u16 RTN_TL_ROOT = 0x0001;	// a table's root
constexpr u16 RTN_ROOT = 0x0002;	// a table's or a source subtree's root
constexpr u16 RTN_RTINFO = 0x0004;	// the leaf list holds the node's own routes

// A tree node. Without routes of its own the leaf is a holder: a route of the subtree
// that only lends the node its key.
struct fib6_tree_node {
	fib6_tree_node *parent;
	fib6_tree_node *left;		// next bit clear
	fib6_tree_node *right;		// next bit set
	fib6_tree_node *subtree;	// the source-prefix tree, or null
	ipv6_route *leaf;
	u16 bit;			// the prefix length the node sits at
	u16 flags;			// RTN_*
	s32 serial;
	ipv6_route *rr_ptr;		// where selection starts among equal metrics
};

constexpr u32 RT6_TABLE_MAIN = 254;
constexpr u32 RT6_TABLE_LOCAL = 255;
constexpr unsigned FIB6_TABLE_HASHSZ = 256;

struct fib6_route_table {
	hlist_node hash_link;
	u32 id;
	fib6_tree_node root;		// bit 0, flags TL_ROOT|ROOT|RTINFO, leaf the null entry
	inet_peer_base peers;		// the writable metrics of host routes
	spinlock lock;
};

// Walker states.
enum : u8 {
	FWS_S = 0,	// start, or the source subtree
	FWS_L = 1,	// the left child
	FWS_R = 2,	// the right child
	FWS_C = 3,	// the node's routes
	FWS_U = 4,	// up to the parent
};

// A resumable walk over a tree. Registered while suspended so that deletions correct it.
struct fib6_tree_walker {
	list_link link;
	fib6_tree_node *root;
	fib6_tree_node *node;
	ipv6_route *leaf;
	u8 state;
	bool prune;
	unsigned skip;
	unsigned count;
	int (*step)(fib6_tree_walker *w);
	void *arg;
};

struct fib6_clean_walk {
	fib6_tree_walker w;
	int (*func)(ipv6_route *rt, void *arg);	// -1: delete the route, 0: keep it
	s32 serial;				// 0: leave the serials alone
	void *arg;
	net_namespace *net;
};

// The notification context of a change: the request (null for kernel-made routes).
struct fib6_notify_info {
	const nlmsghdr *nlh;
	net_namespace *net;
	u32 portid;
};

// /proc/net/rt6_stats counters; only route_nodes, entries and discarded ever change.
struct fib6_route_stats {
	u32 nodes;
	u32 route_nodes;
	u32 allocated;
	u32 entries;
	u32 cache;
	u32 discarded;
};

// A remembered answer of the default rules: valid while the namespace's lookup generation
// has not moved since it was kept.
struct ipv6_route_kept {
	u32 generation;				// 0: empty
	int flags;				// the lookup flags, with reachability's
	ipv6_route *rt;				// not held: in a tree while the generation stands
	const struct net_device *dev;		// rt's device when kept
	ipv6_route *local_miss;			// the null entry when rt is not the local table's
};
// A recent answer of the default rules for one flow (route_memo.cpp). The key first, so
// that a hit reads the slot in order.
struct ipv6_route_memo {
	u32 key[10];				// the flow's interfaces and addresses
	const void *lookup;			// the per-table lookup function
	ipv6_route_kept answer;
	// An input memo's: the output answer for its flow reversed (from the local address
	// back to its source, by its interface), as the answer to a packet of the flow is
	// sent; empty until such an answer has been looked up.
	ipv6_route_kept reply;
};
constexpr unsigned IPV6_ROUTE_MEMO_SLOTS = 16;

// The routing state of a namespace.
struct fib6_netns {
	atomic_t serial;
	u32 lookup_generation;			// moves with every change of any table's routes
	ipv6_route_memo memo[IPV6_ROUTE_MEMO_SLOTS];
	// The slot that answered the last packet received and that packet's lookup flags: the
	// next packet of its flow is answered from it unhashed. Cleared when the slot is kept anew.
	ipv6_route_memo *last_input = nullptr;
	int last_input_flags = 0;
	hlist_head table_hash[FIB6_TABLE_HASHSZ];
	fib6_route_table *main;
	fib6_route_table *local;
	struct fib_rules_family_ops *rules_ops;	// the policy rules of family 10
	bool has_custom_rules;			// a rule was ever added or deleted
	fib6_route_stats stats;
	wheel_timer gc_timer;
	unsigned long last_gc;
	spinlock gc_lock;
};

// ---- The tree (fib6_tree.cpp) ----

// Inserts rt below root with the request's flags: 0, -ENOMEM, -EEXIST, -ENOENT or -EINVAL
// (a metric attribute). On failure the route is freed. Table lock held; never sleeps.
[[nodiscard]] int fib6_insert_route(fib6_tree_node *root, ipv6_route *rt,
				    const fib6_notify_info *info, const netlink_attr *mx,
				    int mx_len);
// Unlinks rt and drops the tree's reference: 0, or -ENOENT when it is in no tree or is the
// null entry. Table lock held; never sleeps.
int fib6_remove_route(ipv6_route *rt, const fib6_notify_info *info);
// The node selection starts from; root when nothing matches. Table lock held.
[[nodiscard]] fib6_tree_node *fib6_longest_match(fib6_tree_node *root, const in6_addr *daddr,
						 const in6_addr *saddr);
// The node of exactly this prefix pair when it has routes, else null. Table lock held.
[[nodiscard]] fib6_tree_node *fib6_exact_node(fib6_tree_node *root, const in6_addr *daddr,
					      int dst_len, const in6_addr *saddr, int src_len);

// ---- Walkers and whole-table work (fib6_walk.cpp) ----

// Starts w at w->root: 0 when the walk ended, the step's non-zero result when it stopped;
// a suspended (positive) walker stays registered.
int fib6_walk_start(fib6_tree_walker *w);
int fib6_walk_resume(fib6_tree_walker *w);
void fib6_walker_register(fib6_tree_walker *w);
void fib6_walker_unregister(fib6_tree_walker *w);
// Calls func on every route of every table, deleting those it answers -1 for. Takes each
// table's lock.
void fib6_clean_all_tables(net_namespace *net, int (*func)(ipv6_route *rt, void *arg),
			   void *arg);
// Stamps a new serial on every node, so every cached route fails its check.
void fib6_renumber_all_nodes(net_namespace *net);
// Deletes the clones at and just below node. Table lock held.
void fib6_prune_clone_routes(net_namespace *net, fib6_tree_node *node);
// Ages expiring routes and idle clones; timeout 0 means gc_interval.
void fib6_collect_garbage(unsigned long timeout, net_namespace *net, bool force);
void fib6_gc_timer_kick(net_namespace *net);
// The RTM_GETROUTE dump of family 10: the reply's length or a negative error.
int fib6_netlink_dump(sk_buff *skb, netlink_dump_state *cb);

// ---- Tables (fib6_table.cpp) ----

[[nodiscard]] fib6_route_table *fib6_find_table(net_namespace *net, u32 id);
// Null when no memory. Never sleeps.
[[nodiscard]] fib6_route_table *fib6_find_or_create_table(net_namespace *net, u32 id);
[[nodiscard]] s32 fib6_next_serial(net_namespace *net);
[[nodiscard]] fib6_netns *fib6_state(const net_namespace *net);
// Every remembered lookup answer of the namespace is void from here on. Table lock held.
inline void
fib6_lookup_changed(fib6_netns *fib)
{
	if (++fib->lookup_generation != 0)
		return;
	// Wrapped: memos kept 2^32 changes ago would look current again.
	fib->lookup_generation = 1;
	for (ipv6_route_memo &m : fib->memo)
		m.answer.generation = m.reply.generation = 0;
}
// Tree nodes (the cache "fib6_nodes"), zeroed; null when no memory. Never sleeps.
[[nodiscard]] fib6_tree_node *fib6_node_alloc();
void fib6_node_free(fib6_tree_node *node);
// Subsystem start and stop, from the route subsystem's.
[[nodiscard]] int fib6_subsystem_init();
void fib6_subsystem_exit();
// The walker list, for the tree's corrections.
extern list_link fib6_walkers;
extern spinlock fib6_walker_lock;

} // namespace kernel
