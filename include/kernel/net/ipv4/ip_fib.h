// IPv4 routing tables: the route information many routes share (fib_info with its nexthops),
// the tables of a namespace with the trie inside each, the lookup every route decision ends
// in, address classification and source validation, the kernel routes of interface
// addresses, and the notifier entry points that mark routes dead and purge them.
//
// Locks: tables, route information and rules change under RTNL; lookups, classification and
// source validation run under RCU from any context and take no lock. The attribute,
// preferred-source and device hashes of route information change under the info lock with
// bottom halves off.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

struct fib_info;
struct fib_rules_family_ops;
struct fib_table;
struct flow_key;
struct in_address;
struct in_device;
struct ipv4_route;
struct net_device;
struct net_namespace;
struct netlink_callback;
struct nexthop_exception_bucket;
struct nla_policy;
template <size_t N> struct nla_policy_table;
struct nlmsghdr;
struct sk_buff;
struct sock;
struct trie_head;

constexpr unsigned FIB_METRICS_MAX = 15;	// RTAX_* 1 to 15, metric n at index n - 1

// One route request, filled from routing netlink, the route ioctl or an interface address.
struct route_config {
	u8 dst_len;
	u8 tos;
	u8 protocol;		// RTPROT_*
	u8 scope;		// RT_SCOPE_*
	u8 type;		// RTN_*
	u32 table;
	u32 dst;		// network order
	u32 gateway;		// network order, 0 for none
	int oif;
	u32 flags;		// RTNH_F_* in the low byte, rtm_flags above
	u32 priority;
	u32 prefsrc;		// network order, 0 for none
	const void *metrics;	// RTA_METRICS payload, or null
	int metrics_len;
	const void *multipath;	// RTA_MULTIPATH payload, or null
	int multipath_len;
	u32 flow;		// RTA_FLOW class tag
	u32 nlflags;		// NLM_F_EXCL, NLM_F_REPLACE, NLM_F_CREATE, NLM_F_APPEND
	const nlmsghdr *nlh;	// the requester, or null for the kernel's own routes
	net_namespace *net;
	u32 portid;
};

// fib_nexthop::flags and fib_info::flags (the low byte is the request's RTNH_F_* bits).
constexpr u32 FIB_NH_DEAD = RTNH_F_DEAD;
constexpr u32 FIB_NH_PERVASIVE = RTNH_F_PERVASIVE;
constexpr u32 FIB_NH_ONLINK = RTNH_F_ONLINK;

// One way out of a route. The device hash links it while it has a device; route decisions
// cache their entries in it (output_cache, input_cache, exceptions; owned by
// net/ipv4/route).
struct fib_nexthop {
	net_device *dev;		// referenced, or null
	hlist_node dev_link;
	fib_info *parent;
	u32 flags;			// FIB_NH_*
	u8 scope;			// RT_SCOPE_LINK via a gateway, HOST direct, NOWHERE local
	int weight;			// at least 1
	int power;			// multipath credit left (multipath lock)
	u32 class_tag;
	int oif;
	u32 gateway;			// network order, 0: the destination is on the link
	u32 source;			// cached preferred source, network order
	int source_generation;		// the address generation source was computed in
	ipv4_route *output_cache;
	ipv4_route *input_cache;
	nexthop_exception_bucket *exceptions;	// path MTU and redirects learned, or null
};

// The attributes routes share. tree_refs counts the aliases in tables (RTNL); client_refs
// the lookup results holding it plus one while any alias does. The last alias unhashes it
// and marks it dead; the last client reference frees it after a grace period.
struct fib_info {
	hlist_node hash_link;
	hlist_node source_link;
	net_namespace *net;
	int tree_refs GUARDED_BY(rtnl_mutex);
	atomic_t client_refs;
	u32 flags;			// FIB_NH_DEAD when no nexthop lives
	u8 dead;			// left the hashes, or never entered them
	u8 protocol;
	u8 scope;
	u8 type;
	u32 prefsrc;			// network order, 0 for none
	u32 priority;
	u32 *metrics;			// FIB_METRICS_MAX values, or fib_default_metrics
	int nexthop_count;
	int power;			// multipath credit left (multipath lock)
	rcu_head rcu;
	fib_nexthop nexthops[];
};

// The shared all-zero metrics of routes that have none.
extern u32 fib_default_metrics[FIB_METRICS_MAX];

// A routing table: its id, the default-route choice of fib_default_route_select, the
// number of /0 routes in it, and its trie.
// What a table's prefixes are, summed up so that most misses are known without the trie:
// the prefix lengths in use and a counting filter over (prefix, length) pairs. Kept by the
// trie's writers under RTNL, read by lookups under RCU; probed only for the local table,
// which holds this host's own and broadcast addresses and which nearly every lookup misses.
constexpr unsigned FIB_FILTER_BUCKETS = 128;
constexpr unsigned FIB_FILTER_MAX_LENGTHS = 4;	// more and a probe costs what it saves

struct fib_prefix_filter {
	bool probed;			// the table's lookups consult it
	bool usable;			// probed, and few enough lengths in use
	u32 lengths;			// bit p - 1: some prefix of length p, 1 to 32
	u32 length_count[33];		// prefix entries by length
	u8 bucket_count[FIB_FILTER_BUCKETS];	// entries by bucket; 255 stays for good
};

struct fib_table {
	hlist_node hash_link;
	u32 id;
	int default_choice;		// -1: none chosen yet
	int default_count GUARDED_BY(rtnl_mutex);
	// Routes that route as local, broadcast, anycast, multicast.
	int non_unicast_count GUARDED_BY(rtnl_mutex);
	trie_head *root;
	fib_prefix_filter filter;
};

// Whether a route of type counts in fib_table::non_unicast_count: it routes (no lookup
// error) and not as unicast. Lookups that care only whether an answer is unicast skip a
// table where the count is 0.
[[nodiscard]] constexpr bool
fib_route_type_non_unicast(u8 type)
{
	return type != RTN_UNICAST && type <= RTN_MULTICAST;
}

// What a lookup found. The selected nexthop is fi->nexthops[nexthop_index].
struct fib_lookup_result {
	u8 prefix_len;
	u8 nexthop_index;
	u8 type;			// RTN_*
	u8 scope;
	u32 class_tag;			// of the rule that answered
	fib_info *fi;
	fib_table *table;
	list_link *alias_list;		// the matching prefix's routes
};

constexpr int FIB_LOOKUP_NO_REFERENCE = 0x1;

// The IPv4 routing state of a namespace (net_namespace::fib).
struct fib_netns {
	hlist_head table_hash[256];	// chain id & 255, newest first
	fib_table *local;
	fib_table *main;
	fib_table *fallback;		// table 253, "default"
	bool has_custom_rules;		// once set, lookups walk the rules
	int class_tag_users;
	fib_rules_family_ops *rules_ops;
	sock *lookup_sock;		// the FIB-lookup netlink socket
	atomic_t address_generation;	// bumped on every address change
};

// ---- The trie of a table (fib_trie.cpp) ----

// The table's route for fl (destination, TOS, scope, output interface): 0 with result
// filled, the route type's error, or -EAGAIN when nothing matches. Without
// FIB_LOOKUP_NO_REFERENCE a client reference on result->fi is taken. RCU; never sleeps.
[[nodiscard]] int fib_table_lookup(fib_table *table, const flow_key *fl,
				   fib_lookup_result *result, int flags);
// RTNL held; 0 or a negative error.
[[nodiscard]] int fib_table_add_route(fib_table *table, route_config *cfg) REQUIRES(rtnl_mutex);
[[nodiscard]] int fib_table_remove_route(fib_table *table, route_config *cfg)
	REQUIRES(rtnl_mutex);
// Removes the routes whose information is dead; the number removed. RTNL held.
int fib_table_purge_dead(fib_table *table) REQUIRES(rtnl_mutex);
// Routes as RTM_NEWROUTE messages from the resume point in cb->args[2..5]: the buffer's
// length, or -1 when it filled up. RTNL held.
int fib_table_dump_routes(fib_table *table, sk_buff *skb, netlink_callback *cb);
// An empty table, or null. RTNL held.
[[nodiscard]] fib_table *fib_table_new(u32 id) REQUIRES(rtnl_mutex);
// Frees an emptied table (routes purged first).
void fib_table_release(fib_table *table);
// Removes every route of the table. RTNL held.
void fib_table_flush_all(fib_table *table) REQUIRES(rtnl_mutex);

// ---- Route information (fib_info.cpp, fib_nexthop.cpp) ----

// The shared record for cfg, its tree reference counted for the caller, or an error
// pointer. RTNL held; may sleep.
[[nodiscard]] fib_info *fib_info_create(route_config *cfg) REQUIRES(rtnl_mutex);
// Drops one tree reference; the last unhashes the record. RTNL held.
void fib_info_release(fib_info *fi) REQUIRES(rtnl_mutex);
// Frees a dead record after a grace period.
void fib_info_free(fib_info *fi);
inline void
fib_info_hold(fib_info *fi)
{
	atomic_inc(&fi->client_refs);
}
// Drops a client reference taken by a lookup.
void fib_info_put(fib_info *fi);
// 0 when cfg's priority, interface, gateway and multipath list match fi, 1 when not,
// -EINVAL for a malformed multipath list.
[[nodiscard]] int fib_nexthops_match(const route_config *cfg, const fib_info *fi);
// force 0: dev went down; 1: it lost its last address; 2: it unregisters. The number of
// records that became dead. RTNL held.
int fib_mark_dead_by_device(net_device *dev, int force) REQUIRES(rtnl_mutex);
int fib_revive_device_nexthops(net_device *dev) REQUIRES(rtnl_mutex);
int fib_mark_dead_by_source(net_namespace *net, u32 address) REQUIRES(rtnl_mutex);
// Route choices a route decision makes on a result.
void fib_default_route_select(fib_lookup_result *result);
void fib_multipath_select(fib_lookup_result *result);
// 0 when a live nexthop on dev uses gateway, else -1.
[[nodiscard]] int fib_gateway_is_default(u32 gateway, net_device *dev);
// The nexthop's preferred source, recomputed for the namespace's address generation.
u32 fib_nexthop_update_source(net_namespace *net, fib_nexthop *nh);
// The result's preferred source: the route's, else its nexthop's (recomputed when stale).
[[nodiscard]] u32 fib_result_prefsrc(net_namespace *net, fib_lookup_result *result);
// One route message: its length or -EMSGSIZE.
int fib_route_message_fill(sk_buff *skb, u32 portid, u32 seq, int event, u32 table_id,
			   u8 type, u32 dst, int dst_len, u8 tos, fib_info *fi,
			   unsigned nlflags);
// Announces a route to RTNLGRP_IPV4_ROUTE (and the requester when it asked for an echo).
void fib_route_notify(int event, u32 dst, u8 type, u8 tos, fib_info *fi, int dst_len,
		      u32 table_id, const route_config *cfg, unsigned nlflags);
// The lookup error of a route type: 0 for the types that route.
[[nodiscard]] int fib_route_type_error(u8 type);

// ---- Tables and front end (fib_frontend.cpp) ----

[[nodiscard]] inline fib_netns *
fib_net(const net_namespace *net)
{
	return net->fib;
}

// The table id (0 is main), or null. RCU or RTNL.
[[nodiscard]] fib_table *fib_table_find(net_namespace *net, u32 id);
// The table, made when missing; null when memory ran out. RTNL held.
[[nodiscard]] fib_table *fib_table_create(net_namespace *net, u32 id) REQUIRES(rtnl_mutex);
// The route for fl through the rules or the local, main and default tables: 0 or a
// negative error; no reference on result->fi. RCU; never sleeps.
[[nodiscard]] int fib_route_lookup(net_namespace *net, flow_key *fl, fib_lookup_result *result);
// The RTN_* class of address (network order) on this host.
[[nodiscard]] unsigned inet_addr_type(net_namespace *net, u32 address);
[[nodiscard]] unsigned inet_dev_addr_type(net_namespace *net, const net_device *dev,
					  u32 address);
// The reverse-path check of a packet from src to dst received on dev (oif: the forward
// route's output interface, 0 for local input): 0, 1 when src is directly reachable on dev,
// -EINVAL or -EXDEV. *class_tag gets the realms. RCU.
[[nodiscard]] int fib_validate_source(sk_buff *skb, u32 src, u32 dst, u8 tos, int oif,
				      net_device *dev, in_device *idev, u32 *class_tag);
// Whether fib_validate_source for a packet on idev, with an output interface other than
// the receiving one, answers from the tables alone: no filtering, no realms, and either local
// sources accepted or only the local table able to refuse one. Such an answer stands until
// the routes change (a flush). RCU.
[[nodiscard]] bool fib_validate_source_by_tables(net_namespace *net, const in_device *idev);
// The local address to answer skb from. RCU.
[[nodiscard]] u32 fib_reply_spec_dst(sk_buff *skb);
// The kernel routes of an interface address: added, and removed (iprim: the primary being
// removed when secondaries go with it, or null). RTNL held.
void fib_add_ifaddr(in_address *ifa) REQUIRES(rtnl_mutex);
void fib_del_ifaddr(in_address *ifa, in_address *iprim) REQUIRES(rtnl_mutex);
void fib_disable_device(net_device *dev, int force) REQUIRES(rtnl_mutex);
void fib_flush_dead(net_namespace *net) REQUIRES(rtnl_mutex);
// SIOCADDRT and SIOCDELRT; takes RTNL.
[[nodiscard]] int fib_route_ioctl(net_namespace *net, unsigned cmd, uintptr_t user_arg)
	EXCLUDES(rtnl_mutex);
// The namespace's address generation, and its bump on an address change.
[[nodiscard]] int fib_address_generation(const net_namespace *net);
void fib_address_generation_bump(net_namespace *net);
// The attribute rules of IPv4 route messages.
extern const nla_policy_table<RTA_MAX + 1> rtm_ipv4_policy;

// Boot set-up: caches, netlink handlers, notifiers, per-namespace state. 0 or an error.
[[nodiscard]] int fib_boot_init();

// ---- Policy rules (fib_rules.cpp) ----

// The rule-based lookup: 0, a route-type error or -ENETUNREACH. RCU.
[[nodiscard]] int __fib_lookup(net_namespace *net, flow_key *fl, fib_lookup_result *result);
[[nodiscard]] int fib4_rules_net_init(net_namespace *net);
void fib4_rules_net_exit(net_namespace *net);

} // namespace kernel
