// The discipline registry and the services disciplines share: kind registration and the
// default kind, lookups by handle, rate and size tables, the class hash, the watchdog with
// which a discipline waits for its next send time, classification through a filter chain,
// and the propagation of a shrink up the tree of disciplines.
//
// Locks: everything here but classification and the watchdog's expiry runs under RTNL.
#pragma once

#include <kernel/net/sched/sch_generic.h>
#include <kernel/time/hrtimer.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list.h>

namespace kernel {

// 0; -EEXIST for a kind of that id; -EINVAL for an incomplete table (missing slots of a
// complete one are filled with the noop ones).
[[nodiscard]] int register_qdisc(qdisc_ops *ops);
[[nodiscard]] int unregister_qdisc(qdisc_ops *ops);
// The kind named by a netlink kind attribute, or null.
[[nodiscard]] const qdisc_ops *qdisc_ops_find(const netlink_attr *kind);
// The "default_qdisc" setting: stored and reported; activation attaches fq_codel anyway.
void qdisc_get_default_name(char *name, size_t len);
[[nodiscard]] int qdisc_set_default_by_name(const char *name);
// The "default_qdisc" setting's handler: reads the default's id, a write sets it.
struct sysctl_table;
[[nodiscard]] int sysctl_default_qdisc_handler(const sysctl_table *table, int write,
					       user_ptr<void> buffer, size_t *lenp, s64 *ppos);

[[nodiscard]] qdisc *qdisc_find_by_handle(net_device *dev, u32 handle);
[[nodiscard]] qdisc *qdisc_class_leaf(qdisc *p, u32 classid);
void qdisc_list_add(qdisc *q);
void qdisc_list_del(qdisc *q);

// A shared rate table.
struct qdisc_rate_table {
	tc_ratespec rate;
	u32 data[256];
	qdisc_rate_table *next;
	int refcnt;
};
[[nodiscard]] qdisc_rate_table *qdisc_get_rtab(tc_ratespec *r, const netlink_attr *tab);
void qdisc_put_rtab(qdisc_rate_table *tab);

// A shared size table.
struct qdisc_size_table {
	rcu_head rcu;
	list_link list;
	tc_sizespec szopts;
	int refcnt;
	u16 data[];
};
[[nodiscard]] qdisc_size_table *tc_size_table_get(const netlink_attr *opt);	// or error
void qdisc_put_stab(qdisc_size_table *tab);
void __qdisc_calculate_pkt_len(sk_buff *skb, const qdisc_size_table *stab);

// The classes of a classful discipline, hashed by class identifier.
struct qdisc_class_key {
	u32 classid;
	hlist_node hnode;
};
struct qdisc_class_hash {
	hlist_head *hash;
	unsigned hashsize;
	unsigned hashmask;
	unsigned hashelems;
};
[[nodiscard]] int qdisc_class_hash_init(qdisc_class_hash *h);
void qdisc_class_hash_insert(qdisc_class_hash *h, qdisc_class_key *cl);
void qdisc_class_hash_remove(qdisc_class_hash *h, qdisc_class_key *cl);
void qdisc_class_hash_grow(qdisc *sch, qdisc_class_hash *h);
void qdisc_class_hash_destroy(qdisc_class_hash *h);
[[nodiscard]] qdisc_class_key *qdisc_class_find(const qdisc_class_hash *h, u32 id);

struct qdisc_watchdog {
	hrtimer timer;
	qdisc *sch;
};
void qdisc_watchdog_init(qdisc_watchdog *wd, qdisc *sch);
void qdisc_watchdog_schedule_ns(qdisc_watchdog *wd, u64 expires, bool throttle);
void qdisc_watchdog_cancel(qdisc_watchdog *wd);

void qdisc_warn_nonwc(const char *txt, qdisc *sch);

// Verdicts of a classification.
constexpr int TC_ACT_UNSPEC = -1;
constexpr int TC_ACT_OK = 0;
constexpr int TC_ACT_RECLASSIFY = 1;
constexpr int TC_ACT_SHOT = 2;
constexpr int TC_ACT_PIPE = 3;
constexpr int TC_ACT_STOLEN = 4;
constexpr int TC_ACT_QUEUED = 5;
constexpr int TC_ACT_REPEAT = 6;

struct tc_class_result {
	unsigned long cl;
	u32 classid;
};

struct tcf_filter_ops;

// One filter on a chain (sorted by priority); the kinds (none built in) fill classify.
struct tcf_filter {
	tcf_filter *next;
	void *root;
	int (*classify)(sk_buff *skb, const tcf_filter *tp, tc_class_result *res);
	u16 protocol;			// network order; ETH_P_ALL matches every protocol
	u32 prio;			// the high 16 bits
	u32 classid;			// the parent it was attached to
	qdisc *q;
	void *data;
	const tcf_filter_ops *ops;
	rcu_head rcu;
};
[[nodiscard]] int tc_classify_compat(sk_buff *skb, const tcf_filter *tp, tc_class_result *res);
[[nodiscard]] int tc_classify(sk_buff *skb, const tcf_filter *tp, tc_class_result *res);
// Destroys every filter of a chain, head first, and leaves the head null. RTNL.
void tcf_destroy_chain(tcf_filter **fl);

// Tells every ancestor of sch that it lost n packets and len bytes.
void qdisc_tree_reduce_backlog(qdisc *sch, int n, unsigned len);

// fifo children for other disciplines.
[[nodiscard]] int fifo_set_limit(qdisc *q, unsigned limit);
[[nodiscard]] qdisc *fifo_create_dflt(qdisc *sch, const qdisc_ops *ops, unsigned limit);	// or error

} // namespace kernel
