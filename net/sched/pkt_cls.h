// Filters: the kinds that classify packets on a discipline's chains, the extensions a
// filter element carries (its actions), and extended-match trees that kinds evaluate.
// No filter or match kind is built in; kinds (modules) register their tables here. The
// filter record itself (tcf_filter) and classification are in kernel/net/sched/pkt_sched.h.
//
// Locks: registrations and every request run under RTNL; the packet path reads chains
// under RCU, so filters are linked and unlinked with bottom halves off and freed after a
// grace period.
#pragma once

#include <kernel/net/sched/act_api.h>
#include <kernel/net/sched/pkt_sched.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/netlink/pkt_cls.h>
#include <uapi/netlink/pkt_sched.h>

namespace kernel {

struct module;
struct net_namespace;
struct netlink_attr;
struct sk_buff;

// Walks a filter's elements: like qdisc_walker, fn's negative result stops the walk.
struct tcf_walker {
	int stop;
	int skip;
	int count;
	int (*fn)(tcf_filter *tp, unsigned long elem, tcf_walker *w);
};

// A filter kind. Every slot but put, walk and dump is required; the core never calls put.
struct tcf_filter_ops {
	tcf_filter_ops *next;		// registry link
	char kind[16];
	// A verdict (TC_ACT_*) with res filled, or negative for no match.
	int (*classify)(sk_buff *skb, const tcf_filter *tp, tc_class_result *res);
	int (*init)(tcf_filter *tp);
	void (*destroy)(tcf_filter *tp);
	unsigned long (*get)(tcf_filter *tp, u32 handle);	// 0: no element of that handle
	void (*put)(tcf_filter *tp, unsigned long elem);
	// Creates or changes one element; base is the parent class (0: the discipline).
	int (*change)(net_namespace *net, sk_buff *in_skb, tcf_filter *tp, unsigned long base,
		      u32 handle, netlink_attr **tca, unsigned long *elem, int ovr);
	int (*delete_elem)(tcf_filter *tp, unsigned long elem);
	void (*walk)(tcf_filter *tp, tcf_walker *w);
	// Fills the header's handle and appends the element's options: the length or -1.
	int (*dump)(net_namespace *net, tcf_filter *tp, unsigned long elem, sk_buff *skb,
		    tcmsg *t);
	module *owner;
};

// ---- Kinds and chains (cls_api.cpp) ----

// 0, or -EEXIST for a kind name already registered; appended at the end.
[[nodiscard]] int register_tcf_proto_ops(tcf_filter_ops *ops);
// Waits for pending RCU callbacks first: 0, or -ENOENT when not registered.
int unregister_tcf_proto_ops(tcf_filter_ops *ops);
// The kind named by a kind attribute with a module reference, or null.
[[nodiscard]] const tcf_filter_ops *tcf_filter_ops_find(const netlink_attr *kind);
// The kind's destroy, its module released, the record freed after a grace period.
void tcf_proto_destroy(tcf_filter *tp);

// ---- Extensions (cls_exts.cpp) ----

struct tcf_exts {
	u32 type;			// TCA_OLD_COMPAT when the actions came from a policer
	list_link actions;
	int action;			// the kind's attribute number for actions, 0 = none
	int police;			// for an old-style policer, 0 = none
};

inline void
tcf_exts_init(tcf_exts *exts, int action, int police)
{
	exts->type = 0;
	list_init(&exts->actions);
	exts->action = action;
	exts->police = police;
}

// Creates the (bound) actions the attribute table names into an emptied exts: 0 or an
// error (-EAGAIN: RTNL was let go for a module request; start the request again).
[[nodiscard]] int tcf_exts_validate(net_namespace *net, tcf_filter *tp, netlink_attr **tb,
				    netlink_attr *rate_tlv, tcf_exts *exts, int ovr)
	REQUIRES(rtnl_mutex);
// Moves src's actions into dst and releases dst's previous ones.
void tcf_exts_change(tcf_filter *tp, tcf_exts *dst, tcf_exts *src);
// Releases every action (as bound) and empties the list.
void tcf_exts_destroy(tcf_filter *tp, tcf_exts *exts);
[[nodiscard]] int tcf_exts_dump(sk_buff *skb, tcf_exts *exts);		// 0 or -1
[[nodiscard]] int tcf_exts_dump_stats(sk_buff *skb, tcf_exts *exts);	// 0 or -1

// ---- Extended matches (ematch.cpp) ----

struct tcf_em_entry;
struct tcf_pkt_info;		// what the filter kind passes on to its matches

// A match kind; match is required.
struct tcf_em_ops {
	int kind;
	int datalen;			// the least data a match needs, 0 = any
	int (*change)(net_namespace *net, void *data, int len, tcf_em_entry *m);
	int (*match)(sk_buff *skb, tcf_em_entry *m, tcf_pkt_info *info);
	void (*destroy)(tcf_em_entry *m);
	int (*dump)(sk_buff *skb, tcf_em_entry *m);
	module *owner;
	list_link link;
};

// One match of a tree; a container has no kind and jumps to the match its data names.
struct tcf_em_entry {
	tcf_em_ops *ops;
	unsigned long data;		// a copy of the data, or the value itself (simple, container)
	u32 datalen;
	u16 matchid;
	u16 flags;			// TCF_EM_*
	net_namespace *net;
};

struct tcf_em_tree {
	tcf_ematch_tree_hdr hdr;
	tcf_em_entry *matches;
};

// 0; -EINVAL without a match operation; -EEXIST for a kind number taken.
[[nodiscard]] int tcf_em_register(tcf_em_ops *ops);
void tcf_em_unregister(tcf_em_ops *ops);
// Fills tree from a tree attribute (null: an empty tree): 0 or an error, with nothing
// kept on failure (-EAGAIN: RTNL was let go for a module request).
[[nodiscard]] int tcf_em_tree_validate(tcf_filter *tp, netlink_attr *nla, tcf_em_tree *tree)
	REQUIRES(rtnl_mutex);
void tcf_em_tree_destroy(tcf_em_tree *tree);
[[nodiscard]] int tcf_em_tree_dump(sk_buff *skb, tcf_em_tree *tree, int tlv);	// 0 or -1
// 1 match, 0 no match, -1 when the containers nest too deep. Packet path.
[[nodiscard]] int __tcf_em_tree_match(sk_buff *skb, tcf_em_tree *tree, tcf_pkt_info *info);

} // namespace kernel
