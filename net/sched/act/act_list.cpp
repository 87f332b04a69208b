// Lists of actions: creating them from a table of attributes (asking the module loader
// for a missing kind), running them on a packet, releasing them, and dumping them with
// each instance's counters.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/sched/act_api.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/core/skbuff.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/netlink/pkt_cls.h>
#include <uapi/netlink/pkt_sched.h>

namespace kernel {

namespace {

// Turns attribute tables into lists of records, each pairing a kind's ops with an instance that
// lives in that kind's hash. Creation gets a record per table entry from the kind's init, and a
// failure part way undoes the entries before it. Records and instances have separate lifetimes:
// release drops references and then frees records, while freeing alone leaves the instances as
// they are. Dumps write each record in a nest typed by its order.
constexpr size_t kind_size = sizeof(tcf_action_ops::kind);

// Asks the module loader for a missing kind: -EAGAIN when it came, else -ENOENT.
int
act_kind_request(const char *name) REQUIRES(rtnl_mutex)
{
	// Registration of the new kind may need RTNL. State read before the unlock may be stale
	// afterwards, hence -EAGAIN, which makes the caller start over.
	rtnl_unlock();
	(void)__request_module(true, "act_%s", name);
	rtnl_lock();
	const tcf_action_ops *ops = tc_lookup_action_n(name);
	if (!ops)
		return -ENOENT;
	// The lookup only proves that the kind exists; the retry takes its own module reference.
	module_put(ops->owner);
	return -EAGAIN;
}

} // namespace

int
tcf_action_exec(sk_buff *skb, const list_link *actions, tc_class_result *res)
{
	// The skip bit works once: it is cleared here, so a later run on the same packet executes its
	// actions.
	if (skb->tc_verdict & TC_VERD_NCLS) {
		skb->tc_verdict &= u16(~TC_VERD_NCLS);
		return TC_ACT_OK;
	}
	int ret = TC_ACT_UNSPEC;
	const tcf_action *a;
	list_for_each_entry(a, actions, list) {
		// A repeat runs the same action again: one that answers TC_ACT_REPEAT twice, then
		// TC_ACT_PIPE, runs three times before the next starts.
		do {
			ret = a->ops->act(skb, a, res);
			if (skb->tc_verdict & TC_VERD_MUNGED)
				skb->tc_verdict = u16((skb->tc_verdict & ~TC_VERD_MUNGED) | TC_VERD_OK2MUNGE);
		} while (ret == TC_ACT_REPEAT);
		// Only TC_ACT_PIPE moves on, so a list whose last action pipes returns TC_ACT_PIPE, and an
		// empty one TC_ACT_UNSPEC.
		if (ret != TC_ACT_PIPE)
			break;
	}
	return ret;
}

tcf_action *
tcf_action_create_one(net_namespace *net, netlink_attr *nla, netlink_attr *est, const char *name,
		      int ovr, int bind)
{
	char act_name[kind_size];
	netlink_attr *tb[TCA_ACT_MAX + 1];
	if (!name) {
		const int err = nla_parse(tb, TCA_ACT_MAX, static_cast<netlink_attr *>(nla_data(nla)),
					  nla_len(nla), nullptr);
		if (err < 0)
			return ERR_PTR<tcf_action>(err);
		// nla_strlcpy returns the source length, so a result of kind_size or more means the name
		// was cut; it is refused before any module is requested.
		if (!tb[TCA_ACT_KIND] || nla_strlcpy(act_name, tb[TCA_ACT_KIND], kind_size) >= kind_size)
			return ERR_PTR<tcf_action>(-EINVAL);
	} else if (strlcpy(act_name, name, kind_size) >= kind_size) {
		return ERR_PTR<tcf_action>(-EINVAL);
	}
	const tcf_action_ops *ops = tc_lookup_action_n(act_name);
	if (!ops)
		return ERR_PTR<tcf_action>(act_kind_request(act_name));
	auto *a = static_cast<tcf_action *>(kzalloc(sizeof(tcf_action), GFP_KERNEL));
	if (!a) {
		module_put(ops->owner);
		return ERR_PTR<tcf_action>(-ENOMEM);
	}
	a->ops = ops;
	list_init(&a->list);
	// With a name given, nla itself holds the options and tb was never filled.
	const int err = ops->init(net, name ? nla : tb[TCA_ACT_OPTIONS], est, a, ovr, bind);
	if (err < 0) {
		kfree(a);
		module_put(ops->owner);
		return ERR_PTR<tcf_action>(err);
	}
	// A new instance keeps the kind's module for as long as it lives.
	if (err != ACT_P_CREATED)
		module_put(ops->owner);
	return a;
}

int
tcf_action_create_list(net_namespace *net, netlink_attr *nla, netlink_attr *est, const char *name,
		       int ovr, int bind, list_link *actions)
{
	netlink_attr *tb[TCA_ACT_MAX_PRIO + 1];
	int err = nla_parse(tb, TCA_ACT_MAX_PRIO, static_cast<netlink_attr *>(nla_data(nla)),
			    nla_len(nla), nullptr);
	if (err < 0)
		return err;
	// Positions must be contiguous from 1: with entries 1, 2 and 4, the last is ignored.
	for (unsigned i = 1; i <= TCA_ACT_MAX_PRIO && tb[i]; i++) {
		tcf_action *a = tcf_action_create_one(net, tb[i], est, name, ovr, bind);
		if (IS_ERR(a)) {
			err = int(PTR_ERR(a));
			(void)tcf_action_list_release(actions, bind);
			// Release stops at the first refusal, so records may remain to be freed.
			tcf_action_list_free(actions);
			return err;
		}
		a->order = i;
		list_add_tail(&a->list, actions);
	}
	return 0;
}

int
tcf_action_list_release(list_link *actions, int bind)
{
	int ret = 0;
	tcf_action *a, *tmp;
	list_for_each_entry_safe(a, tmp, actions, list) {
		ret = tcf_hash_release(a, bind);
		if (ret < 0)
			return ret;
		// Gives back the module reference kept when the instance was created.
		if (ret == ACT_P_DELETED)
			module_put(a->ops->owner);
		list_del(&a->list);
		kfree(a);
	}
	// This is the last record's result, possibly ACT_P_DELETED, so callers should test only for a
	// negative value.
	return ret;
}

void
tcf_action_list_free(list_link *actions)
{
	tcf_action *a, *tmp;
	list_for_each_entry_safe(a, tmp, actions, list) {
		list_del(&a->list);
		kfree(a);
	}
}

int
tcf_action_put_stats(sk_buff *skb, tcf_action *a, int compat)
{
	tcf_action_state *p = a->priv;
	if (!p)
		return -1;
	gnet_dump d;
	int err;
	if (compat) {
		if (a->type != TCA_OLD_COMPAT)
			return 0;
		err = gnet_stats_start_copy_compat(skb, 0, TCA_STATS, TCA_XSTATS, &p->lock, &d);
	} else {
		err = gnet_stats_start_copy(skb, TCA_ACT_STATS, &p->lock, &d);
	}
	if (err < 0)
		return -1;
	if (gnet_stats_copy_basic(&d, &p->bstats) < 0 ||
	    gnet_stats_copy_rate_est(&d, &p->bstats, &p->rate_est) < 0 ||
	    gnet_stats_copy_queue(&d, &p->qstats, p->qstats.qlen) < 0 ||
	    gnet_stats_finish_copy(&d) < 0)
		return -1;
	return 0;
}

int
tcf_action_dump_1(sk_buff *skb, tcf_action *a, int bind, int ref)
{
	const u8 *mark = skb->tail;
	if (nla_put_string(skb, TCA_ACT_KIND, a->ops->kind) < 0 || tcf_action_put_stats(skb, a, 0) < 0)
		goto failure;
	{
		// The inner scope lets the earlier goto pass these initialisations, which C++ otherwise
		// forbids.
		netlink_attr *nest = nla_nest_start(skb, TCA_ACT_OPTIONS);
		if (!nest)
			goto failure;
		const int err = a->ops->dump(skb, a, bind, ref);
		// A kind's dump must return a positive value; 0 counts as failure.
		if (err > 0) {
			nla_nest_end(skb, nest);
			return err;
		}
	}
failure:
	// Trimming to the mark also removes a nest left open.
	nlmsg_trim(skb, mark);
	return -1;
}

int
tcf_action_dump_list(sk_buff *skb, const list_link *actions, int bind, int ref)
{
	tcf_action *a;
	list_for_each_entry(a, actions, list) {
		netlink_attr *nest = nla_nest_start(skb, int(a->order));
		if (!nest)
			return -EINVAL;
		const int err = tcf_action_dump_1(skb, a, bind, ref);
		if (err < 0) {
			nla_nest_cancel(skb, nest);
			return err;
		}
		nla_nest_end(skb, nest);
	}
	return 0;
}

} // namespace kernel
