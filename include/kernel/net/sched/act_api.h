// Actions: what filters apply to the packets they classify. No action kind is built in;
// kinds (modules) register a tcf_action_ops and keep their instances in the kind's hash.
// An instance (tcf_action_state, which a kind's record starts with) is shared by every
// list that names its index: its reference count counts all holders, its bind count the
// filters among them. A tcf_action is one use of an instance in a list.
//
// Locks: registration, creation, release and the action messages run under RTNL; hash
// insertion, removal, searches and dump walks run with bottom halves off; tcf_action_exec
// runs in the packet path. Instances are freed after an RCU grace period.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/core/gen_stats.h>
#include <kernel/net/sched/pkt_sched.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/netlink/pkt_cls.h>

namespace kernel {

struct module;
struct net_namespace;
struct netlink_attr;
struct netlink_dump_state;
struct sk_buff;
struct tcf_action;

// What init returns besides an error, and what a release reports.
constexpr int ACT_P_CREATED = 1;
constexpr int ACT_P_DELETED = 1;

// The bits of the packet's verdict word that action execution reads and writes.
constexpr u16 TC_VERD_NCLS = 0x100;	// skip classification (an earlier pass set it)
constexpr u16 TC_VERD_MUNGED = 0x1;	// an action changed the packet
constexpr u16 TC_VERD_OK2MUNGE = 0x2;	// the packet may be changed

// A kind's instances: an instance with index x lives in bucket x & mask.
struct tcf_action_hash {
	hlist_head *buckets;
	u32 mask;
	u32 index;			// the last index handed out
};

// The shared instance record every kind's record starts with.
struct tcf_action_state {
	hlist_node hnode;
	u32 index;
	int refcnt;
	int bindcnt;			// references held by filters
	u32 capab;
	int action;			// a verdict, for the kind's use
	u64 tm_install;			// jiffies
	u64 tm_lastuse;
	u64 tm_expires;
	stats_basic bstats;
	stats_queue qstats;
	stats_rate_est rate_est;
	spinlock lock;
	rcu_head rcu;
};

// A kind. act, dump and init are required; registration fills lookup and walk with
// tcf_hash_search and tcf_generic_walker when they are null, and creates the hash.
struct tcf_action_ops {
	list_link list;
	tcf_action_hash *hinfo;
	char kind[16];
	u32 type;			// unique among kinds
	module *owner;
	int (*act)(sk_buff *skb, const tcf_action *a, tc_class_result *res);	// a verdict
	int (*dump)(sk_buff *skb, tcf_action *a, int bind, int ref);	// positive on success
	void (*cleanup)(tcf_action *a, int bind);	// before the instance goes; may be null
	int (*lookup)(tcf_action *a, u32 index);	// 1 with a->priv set, or 0
	// ACT_P_CREATED for a new instance (which keeps the kind's module reference), 0 when
	// an existing one was taken, or a negative error.
	int (*init)(net_namespace *net, netlink_attr *nla, netlink_attr *est, tcf_action *a,
		    int ovr, int bind);
	// RTM_DELACTION deletes every instance, RTM_GETACTION dumps from cb->args[0]: a count
	// or a negative error.
	int (*walk)(sk_buff *skb, netlink_dump_state *cb, int type, tcf_action *a);
};

struct tcf_action {
	tcf_action_state *priv;
	const tcf_action_ops *ops;
	u32 type;			// TCA_OLD_COMPAT for a filter's old-style policer
	u32 order;			// position in its list, from 1
	list_link list;
};

// ---- Kinds (act_registry.cpp) ----

// 0; -EINVAL without act, dump or init; -ENOMEM; -EEXIST for a type or kind name taken.
[[nodiscard]] int tcf_register_action(tcf_action_ops *ops, u32 mask);
// 0 (the hash freed) or -ENOENT when not registered.
int tcf_unregister_action(tcf_action_ops *ops);
// The kind of that name (or named by a kind attribute) with a module reference, or null.
[[nodiscard]] const tcf_action_ops *tc_lookup_action_n(const char *kind);
[[nodiscard]] const tcf_action_ops *tc_lookup_action(const netlink_attr *kind);

// ---- Instances (act_hash.cpp) ----

[[nodiscard]] u32 tcf_hash_new_index(tcf_action_hash *hinfo);
// A zeroed record of size bytes in a->priv, one reference (and one bind with bind), the
// given index or a new one: 0, -ENOMEM or the estimator's error. Not yet in the hash.
[[nodiscard]] int tcf_hash_create(u32 index, netlink_attr *est, tcf_action *a, int size,
				  int bind);
void tcf_hash_insert(tcf_action *a);
// 1 with a->priv set to the instance of that index, else 0.
[[nodiscard]] int tcf_hash_search(tcf_action *a, u32 index);
// The same for a non-zero index, taking a reference (and a bind with bind).
[[nodiscard]] int tcf_hash_check(u32 index, tcf_action *a, int bind);
// Frees an instance tcf_hash_create made that never went into the hash.
void tcf_hash_cleanup(tcf_action *a, netlink_attr *est);
// Drops a reference (and a bind with bind): ACT_P_DELETED when the instance went, 0 when
// it stays, -EPERM when releasing unbound what a filter holds.
[[nodiscard]] int tcf_hash_release(tcf_action *a, int bind);
void tcf_hash_destroy(tcf_action *a);
// The default walk.
[[nodiscard]] int tcf_generic_walker(sk_buff *skb, netlink_dump_state *cb, int type, tcf_action *a);

// ---- Lists (act_list.cpp) ----

// Runs the actions of the list in order: the last verdict, TC_ACT_UNSPEC for an empty
// list, TC_ACT_OK at once when the packet says to skip classification. Packet path.
[[nodiscard]] int tcf_action_exec(sk_buff *skb, const list_link *actions,
				  tc_class_result *res);
// One action from a table entry (or, with a name, the whole attribute is the kind's
// options): the action or an error pointer; -EAGAIN after a module request (RTNL was let
// go: start the request again).
[[nodiscard]] tcf_action *tcf_action_create_one(net_namespace *net, netlink_attr *nla,
						netlink_attr *est, const char *name, int ovr,
						int bind) REQUIRES(rtnl_mutex);
// The actions of positions 1, 2, ... of a table appended to actions: 0, or an error with
// whatever was made released again.
[[nodiscard]] int tcf_action_create_list(net_namespace *net, netlink_attr *nla,
					 netlink_attr *est, const char *name, int ovr, int bind,
					 list_link *actions) REQUIRES(rtnl_mutex);
// Releases each action's instance and frees the records: the last release's result, or
// the first error (the records from there on stay on the list).
int tcf_action_list_release(list_link *actions, int bind);
// Frees the records of a list, leaving the instances as they are.
void tcf_action_list_free(list_link *actions);
[[nodiscard]] int tcf_action_dump_1(sk_buff *skb, tcf_action *a, int bind, int ref);
[[nodiscard]] int tcf_action_dump_list(sk_buff *skb, const list_link *actions, int bind,
				       int ref);
// The instance's counters: nested TCA_ACT_STATS, or with compat the legacy attributes
// (old-style policers only; nothing for the others). 0 or -1.
[[nodiscard]] int tcf_action_put_stats(sk_buff *skb, tcf_action *a, int compat);

} // namespace kernel
