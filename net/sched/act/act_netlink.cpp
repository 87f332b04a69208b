// Action messages: new actions from a table, get and delete of the instances a table
// names, the flush of every instance of a kind, the dump of a kind's instances, and the
// notifications to the traffic-control group. Every handler and dump runs under RTNL;
// creation lets go of it only around the module request for a missing kind, so a request
// that loaded a module is handled again from the start.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/sched/act_api.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/pkt_cls.h>
#include <uapi/netlink/pkt_sched.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

tcamsg *
tcamsg_of(const nlmsghdr *n)
{
	return static_cast<tcamsg *>(nlmsg_data(n));
}

int
parse_nested(netlink_attr **tb, int maxtype, const netlink_attr *nla)
{
	return nla_parse(tb, maxtype, static_cast<const netlink_attr *>(nla_data(nla)), nla_len(nla),
			 nullptr);
}

// ---- Messages ----

int
tc_action_fill_msg(sk_buff *skb, const list_link *actions, u32 portid, u32 seq, u16 flags,
		   int event, int bind, int ref)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(tcamsg), flags);
	if (!nlh)
		return -1;
	*tcamsg_of(nlh) = {};
	netlink_attr *nest = nla_nest_start(skb, TCA_ACT_TAB);
	if (!nest || tcf_action_dump_list(skb, actions, bind, ref) < 0) {
		nlmsg_trim(skb, nlh);
		return -1;
	}
	nla_nest_end(skb, nest);
	return nlmsg_end(skb, nlh);
}

// To the group, echoed when asked: 0 when sent (the echo counts bytes), or the error.
int
tc_action_send(sk_buff *skb, const nlmsghdr *n, u32 portid)
{
	const int err = rtnl_send_to_group(skb, &init_net, portid, RTNLGRP_TC,
					   n->nlmsg_flags & NLM_F_ECHO);
	return err > 0 ? 0 : err;
}

// A message about the list to the group (or, unicast, to the requester alone).
int
tc_action_notify(const nlmsghdr *n, const list_link *actions, u32 portid, u16 flags, int event,
		 int ref, bool unicast)
{
	sk_buff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (tc_action_fill_msg(skb, actions, portid, n->nlmsg_seq, flags, event, 0, ref) <= 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return unicast ? rtnl_unicast(skb, &init_net, portid) : tc_action_send(skb, n, portid);
}

// ---- New ----

int
tc_action_add(const nlmsghdr *n, netlink_attr *table, u32 portid, int ovr) REQUIRES(rtnl_mutex)
{
	list_link actions;
	list_init(&actions);
	int err = tcf_action_create_list(&init_net, table, nullptr, nullptr, ovr, 0, &actions);
	if (err)
		return err;
	err = tc_action_notify(n, &actions, portid, n->nlmsg_flags, RTM_NEWACTION, 0, false);
	// The instances stay in their hash with their references; the records are done.
	tcf_action_list_free(&actions);
	return err;
}

// ---- Get and delete ----

tcf_action *
tcf_action_get_1(netlink_attr *nla)
{
	netlink_attr *tb[TCA_ACT_MAX + 1];
	const int err = parse_nested(tb, TCA_ACT_MAX, nla);
	if (err < 0)
		return ERR_PTR<tcf_action>(err);
	if (!tb[TCA_ACT_INDEX] || nla_len(tb[TCA_ACT_INDEX]) < int(sizeof(u32)))
		return ERR_PTR<tcf_action>(-EINVAL);
	const u32 index = nla_get_u32(tb[TCA_ACT_INDEX]);
	auto *a = static_cast<tcf_action *>(kzalloc(sizeof(tcf_action), GFP_KERNEL));
	if (!a)
		return ERR_PTR<tcf_action>(-ENOMEM);
	list_init(&a->list);
	a->ops = tc_lookup_action(tb[TCA_ACT_KIND]);
	if (!a->ops) {
		kfree(a);
		return ERR_PTR<tcf_action>(-EINVAL);
	}
	const int found = a->ops->lookup(a, index);
	module_put(a->ops->owner);
	if (!found) {
		kfree(a);
		return ERR_PTR<tcf_action>(-ENOENT);
	}
	return a;
}

// A deletion goes all at once or not at all: an instance a filter holds refuses the whole
// request before anything goes, and one named twice would be freed twice.
int
tc_action_delete_check(list_link *actions)
{
	tcf_action *a, *b;
	list_for_each_entry(a, actions, list) {
		if (a->priv->bindcnt > 0)
			return -EPERM;
		list_for_each_entry(b, actions, list) {
			if (b == a)
				break;
			if (b->priv == a->priv)
				return -EINVAL;
		}
	}
	return 0;
}

int
tc_action_delete(const nlmsghdr *n, list_link *actions, u32 portid)
{
	int err = tc_action_delete_check(actions);
	if (err)
		return err;
	sk_buff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (tc_action_fill_msg(skb, actions, portid, n->nlmsg_seq, 0, RTM_DELACTION, 0, 1) <= 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	err = tcf_action_list_release(actions, 0);
	if (err < 0) {
		kfree_skb(skb);
		return err;
	}
	return tc_action_send(skb, n, portid);
}

// The deletion message of a flush around the kind's walk: the number of instances
// deleted (0: the message is not sent), or an error.
int
tc_action_flush_fill(sk_buff *skb, const nlmsghdr *n, tcf_action *a, u32 portid)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, n->nlmsg_seq, RTM_DELACTION, sizeof(tcamsg), 0);
	if (!nlh)
		return -EINVAL;
	*tcamsg_of(nlh) = {};
	netlink_attr *nest = nla_nest_start(skb, TCA_ACT_TAB);
	if (!nest)
		return -EINVAL;
	netlink_dump_state dcb = {};
	const int count = a->ops->walk(skb, &dcb, RTM_DELACTION, a);
	if (count <= 0)
		return count;
	nla_nest_end(skb, nest);
	(void)nlmsg_end(skb, nlh);
	nlh->nlmsg_flags |= NLM_F_ROOT;
	return count;
}

int
tc_action_flush(const nlmsghdr *n, netlink_attr *entry, u32 portid)
{
	sk_buff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	netlink_attr *tb[TCA_ACT_MAX + 1];
	int err = parse_nested(tb, TCA_ACT_MAX, entry);
	if (err >= 0) {
		tcf_action a = {};
		list_init(&a.list);
		a.ops = tc_lookup_action(tb[TCA_ACT_KIND]);
		if (!a.ops) {
			err = -EINVAL;
		} else {
			err = tc_action_flush_fill(skb, n, &a, portid);
			module_put(a.ops->owner);
		}
	}
	if (err <= 0) {
		kfree_skb(skb);
		return err;
	}
	return tc_action_send(skb, n, portid);
}

int
tc_action_get_or_delete(const nlmsghdr *n, netlink_attr *table, u32 portid)
{
	netlink_attr *tb[TCA_ACT_MAX_PRIO + 1];
	int err = parse_nested(tb, TCA_ACT_MAX_PRIO, table);
	if (err < 0)
		return err;
	const bool del = n->nlmsg_type == RTM_DELACTION;
	if (del && (n->nlmsg_flags & NLM_F_ROOT))
		return tb[1] ? tc_action_flush(n, tb[1], portid) : -EINVAL;
	list_link actions;
	list_init(&actions);
	for (unsigned i = 1; i <= TCA_ACT_MAX_PRIO && tb[i]; i++) {
		tcf_action *a = tcf_action_get_1(tb[i]);
		if (IS_ERR(a)) {
			err = int(PTR_ERR(a));
			goto out;
		}
		a->order = i;
		list_add_tail(&a->list, &actions);
	}
	err = del ? tc_action_delete(n, &actions, portid)
		  : tc_action_notify(n, &actions, portid, 0, RTM_GETACTION, 0, true);
out:
	tcf_action_list_free(&actions);
	return err;
}

int
tc_ctl_action(sk_buff *skb, nlmsghdr *n) REQUIRES(rtnl_mutex)
{
	const u32 portid = NETLINK_CB(skb)->portid;
	netlink_attr *tca[TCAA_MAX + 1];
	int err = nlmsg_parse(n, sizeof(tcamsg), tca, TCAA_MAX, nullptr);
	if (err < 0)
		return err;
	if (!tca[TCA_ACT_TAB]) {
		printk(KERN_NOTICE "tc_ctl_action: received NO action attribs\n");
		return -EINVAL;
	}
	if (n->nlmsg_type != RTM_NEWACTION)
		return tc_action_get_or_delete(n, tca[TCA_ACT_TAB], portid);
	const int ovr = (n->nlmsg_flags & NLM_F_REPLACE) ? 1 : 0;
	while ((err = tc_action_add(n, tca[TCA_ACT_TAB], portid, ovr)) == -EAGAIN)
		;
	return err;
}

// ---- Dump ----

// The kind attribute of position 1 of a request's table, or null.
netlink_attr *
dump_kind_of(const nlmsghdr *n)
{
	netlink_attr *table = nla_find(nlmsg_attrdata(n, sizeof(tcamsg)),
				       nlmsg_attrlen(n, sizeof(tcamsg)), TCA_ACT_TAB);
	if (!table)
		return nullptr;
	netlink_attr *tb1[TCA_ACT_MAX_PRIO + 1];
	if (parse_nested(tb1, TCA_ACT_MAX_PRIO, table) < 0 || !tb1[1])
		return nullptr;
	netlink_attr *tb[TCA_ACT_MAX + 1];
	if (parse_nested(tb, TCA_ACT_MAX, tb1[1]) < 0)
		return nullptr;
	return tb[TCA_ACT_KIND];
}

int
tc_dump_action(sk_buff *skb, netlink_dump_state *cb)
{
	netlink_attr *kind = dump_kind_of(cb->nlh);
	if (!kind) {
		printk(KERN_INFO "tc_dump_action: action bad kind\n");
		return 0;
	}
	const tcf_action_ops *ops = tc_lookup_action(kind);
	if (!ops)
		return 0;
	tcf_action a = {};
	a.ops = ops;
	list_init(&a.list);
	const u32 portid = NETLINK_CB(cb->skb)->portid;
	nlmsghdr *nlh = nlmsg_put(skb, portid, cb->nlh->nlmsg_seq, cb->nlh->nlmsg_type,
				  sizeof(tcamsg), 0);
	if (nlh) {
		*tcamsg_of(nlh) = {};
		netlink_attr *nest = nla_nest_start(skb, TCA_ACT_TAB);
		const int count = nest ? ops->walk(skb, cb, RTM_GETACTION, &a) : -1;
		if (count > 0) {
			nla_nest_end(skb, nest);
			(void)nlmsg_end(skb, nlh);
			if (portid)
				nlh->nlmsg_flags |= NLM_F_MULTI;
		} else {
			// Without an empty message the dump ends here instead of repeating it.
			nlmsg_trim(skb, nlh);
		}
	}
	module_put(ops->owner);
	return int(skb->len);
}

__init int
tc_action_init()
{
	rtnl_register(AF_UNSPEC, RTM_NEWACTION, tc_ctl_action, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELACTION, tc_ctl_action, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETACTION, tc_ctl_action, tc_dump_action, nullptr);
	return 0;
}
subsys_initcall(tc_action_init);

} // namespace

} // namespace kernel
