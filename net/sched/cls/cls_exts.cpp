// A filter element's extensions: the actions it runs on the packets it matched, created
// bound from the element's attributes (a table of actions, or one old-style policer),
// exchanged when the element changes, released when it goes, and dumped with it.
#include <kernel/irq/bottom_half.h>
#include <kernel/net/sched/act_api.h>
#include <kernel/net/netlink/netlink.h>
#include "../pkt_cls.h"
#include <lib/err.h>

namespace kernel {

int
tcf_exts_validate(net_namespace *net, tcf_filter *, netlink_attr **tb, netlink_attr *rate_tlv,
		  tcf_exts *exts, int ovr)
{
	list_init(&exts->actions);
	if (exts->police && tb[exts->police]) {
		tcf_action *act = tcf_action_create_one(net, tb[exts->police], rate_tlv, "police",
							ovr, 1);
		if (IS_ERR(act))
			return int(PTR_ERR(act));
		act->type = exts->type = TCA_OLD_COMPAT;
		list_add(&act->list, &exts->actions);
	} else if (exts->action && tb[exts->action]) {
		return tcf_action_create_list(net, tb[exts->action], rate_tlv, nullptr, ovr, 1,
					      &exts->actions);
	}
	return 0;
}

void
tcf_exts_change(tcf_filter *, tcf_exts *dst, tcf_exts *src)
{
	list_link old;
	list_init(&old);
	// The packet path reads the list with bottom halves off.
	local_bh_disable();
	list_splice_init(&dst->actions, &old);
	list_splice_init(&src->actions, &dst->actions);
	dst->type = src->type;
	local_bh_enable();
	(void)tcf_action_list_release(&old, 1);
	tcf_action_list_free(&old);
}

void
tcf_exts_destroy(tcf_filter *, tcf_exts *exts)
{
	(void)tcf_action_list_release(&exts->actions, 1);
	tcf_action_list_free(&exts->actions);
}

int
tcf_exts_dump(sk_buff *skb, tcf_exts *exts)
{
	if (!exts->action || list_empty(&exts->actions))
		return 0;
	netlink_attr *nest;
	if (exts->type != TCA_OLD_COMPAT) {
		nest = nla_nest_start(skb, exts->action);
		if (!nest)
			return -1;
		if (tcf_action_dump_list(skb, &exts->actions, 0, 0) < 0)
			goto failure;
	} else {
		if (!exts->police)
			return 0;
		tcf_action *act = list_first_entry(&exts->actions, tcf_action, list);
		nest = nla_nest_start(skb, exts->police);
		if (!nest)
			return -1;
		if (act->ops->dump(skb, act, 0, 0) < 0)
			goto failure;
	}
	nla_nest_end(skb, nest);
	return 0;
failure:
	nla_nest_cancel(skb, nest);
	return -1;
}

int
tcf_exts_dump_stats(sk_buff *skb, tcf_exts *exts)
{
	if (list_empty(&exts->actions))
		return 0;
	tcf_action *act = list_first_entry(&exts->actions, tcf_action, list);
	return tcf_action_put_stats(skb, act, 1) < 0 ? -1 : 0;
}

} // namespace kernel
