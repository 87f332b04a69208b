// Action instances in their kind's hash: index allocation, creation, lookups that take
// references, release by reference and bind count, destruction after a grace period, and
// the default walk that deletes or dumps every instance of a kind. Hash changes, searches
// and dump walks run with bottom halves off, as the packet path may read the instances.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/sched/act_api.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <uapi/netlink/pkt_cls.h>
#include <uapi/netlink/pkt_sched.h>

namespace kernel {

namespace {

hlist_head *
bucket_of(const tcf_action_hash *h, u32 index)
{
	return &h->buckets[index & h->mask];
}

tcf_action_state *
tcf_hash_find_index(u32 index, const tcf_action_hash *h)
{
	tcf_action_state *p;
	local_bh_disable();
	hlist_for_each_entry(p, bucket_of(h, index), hnode) {
		if (p->index == index)
			break;
	}
	local_bh_enable();
	return p;
}

void
tcf_hash_free(tcf_action_state *p)
{
	call_rcu(&p->rcu, rcu_free_offset(__builtin_offsetof(tcf_action_state, rcu)));
}

bool
any_bound(const tcf_action_hash *h)
{
	for (u32 i = 0; i <= h->mask; i++) {
		tcf_action_state *p;
		hlist_for_each_entry(p, &h->buckets[i], hnode) {
			if (p->bindcnt > 0)
				return true;
		}
	}
	return false;
}

// Releases every instance unbound, inside a nest that names the kind and ends with the
// count deleted: the count, or -EPERM with nothing deleted when a filter holds one.
int
tcf_del_walker(sk_buff *skb, tcf_action *a)
{
	const tcf_action_hash *h = a->ops->hinfo;
	if (any_bound(h))
		return -EPERM;
	netlink_attr *nest = nla_nest_start(skb, int(a->order));
	if (!nest)
		return -EINVAL;
	int err = -EINVAL;
	u32 deleted = 0;
	if (nla_put_string(skb, TCA_ACT_KIND, a->ops->kind) < 0)
		goto failure;
	for (u32 i = 0; i <= h->mask; i++) {
		tcf_action_state *p;
		hlist_node *tmp;
		hlist_for_each_entry_safe(p, tmp, &h->buckets[i], hnode) {
			a->priv = p;
			err = tcf_hash_release(a, 0);
			if (err < 0)
				goto failure;
			if (err == ACT_P_DELETED) {
				module_put(a->ops->owner);
				deleted++;
			}
		}
	}
	err = -EINVAL;
	if (nla_put_u32(skb, TCA_FCNT, deleted) < 0)
		goto failure;
	nla_nest_end(skb, nest);
	return int(deleted);
failure:
	nla_nest_cancel(skb, nest);
	return err;
}

// Dumps up to TCA_ACT_MAX_PRIO instances from position cb->args[0], each in a nest typed
// by its number in this message (from 0): the number dumped.
int
tcf_dump_walker(sk_buff *skb, netlink_dump_state *cb, tcf_action *a)
{
	const tcf_action_hash *h = a->ops->hinfo;
	const long start = cb->args[0];
	long position = 0;
	u32 dumped = 0;
	local_bh_disable();
	for (u32 i = 0; i <= h->mask && dumped < TCA_ACT_MAX_PRIO; i++) {
		tcf_action_state *p;
		hlist_for_each_entry(p, &h->buckets[i], hnode) {
			if (position++ < start)
				continue;
			a->priv = p;
			a->order = dumped;
			netlink_attr *nest = nla_nest_start(skb, int(a->order));
			if (!nest)
				goto done;
			if (tcf_action_dump_1(skb, a, 0, 0) < 0) {
				nla_nest_cancel(skb, nest);
				goto done;
			}
			nla_nest_end(skb, nest);
			if (++dumped >= TCA_ACT_MAX_PRIO)
				break;
		}
	}
done:
	local_bh_enable();
	cb->args[0] += dumped;
	return int(dumped);
}

} // namespace

u32
tcf_hash_new_index(tcf_action_hash *hinfo)
{
	u32 index = hinfo->index;
	do {
		if (++index == 0)
			index = 1;
	} while (tcf_hash_find_index(index, hinfo));
	hinfo->index = index;
	return index;
}

int
tcf_hash_create(u32 index, netlink_attr *est, tcf_action *a, int size, int bind)
{
	auto *p = static_cast<tcf_action_state *>(kzalloc(size_t(size), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	p->refcnt = 1;
	if (bind)
		p->bindcnt = 1;
	p->index = index ? index : tcf_hash_new_index(a->ops->hinfo);
	p->tm_install = p->tm_lastuse = get_jiffies_64();
	if (est) {
		const int err = gen_new_estimator(&p->bstats, &p->rate_est, &p->lock, est);
		if (err) {
			kfree(p);
			return err;
		}
	}
	a->priv = p;
	return 0;
}

void
tcf_hash_insert(tcf_action *a)
{
	tcf_action_state *p = a->priv;
	local_bh_disable();
	hlist_add_head(&p->hnode, bucket_of(a->ops->hinfo, p->index));
	local_bh_enable();
}

int
tcf_hash_search(tcf_action *a, u32 index)
{
	tcf_action_state *p = tcf_hash_find_index(index, a->ops->hinfo);
	if (!p)
		return 0;
	a->priv = p;
	return 1;
}

int
tcf_hash_check(u32 index, tcf_action *a, int bind)
{
	if (!index)
		return 0;
	tcf_action_state *p = tcf_hash_find_index(index, a->ops->hinfo);
	if (!p)
		return 0;
	if (bind)
		p->bindcnt++;
	p->refcnt++;
	a->priv = p;
	return 1;
}

void
tcf_hash_cleanup(tcf_action *a, netlink_attr *est)
{
	tcf_action_state *p = a->priv;
	if (est)
		gen_kill_estimator(&p->bstats, &p->rate_est);
	tcf_hash_free(p);
}

int
tcf_hash_release(tcf_action *a, int bind)
{
	tcf_action_state *p = a->priv;
	if (!p)
		return 0;
	if (bind)
		p->bindcnt--;
	else if (p->bindcnt > 0)
		return -EPERM;
	p->refcnt--;
	if (p->bindcnt > 0 || p->refcnt > 0)
		return 0;
	if (a->ops->cleanup)
		a->ops->cleanup(a, bind);
	tcf_hash_destroy(a);
	return ACT_P_DELETED;
}

void
tcf_hash_destroy(tcf_action *a)
{
	tcf_action_state *p = a->priv;
	local_bh_disable();
	hlist_del(&p->hnode);
	local_bh_enable();
	gen_kill_estimator(&p->bstats, &p->rate_est);
	tcf_hash_free(p);
}

int
tcf_generic_walker(sk_buff *skb, netlink_dump_state *cb, int type, tcf_action *a)
{
	if (type == RTM_DELACTION)
		return tcf_del_walker(skb, a);
	if (type == RTM_GETACTION)
		return tcf_dump_walker(skb, cb, a);
	warn_slowpath_fmt("net/sched/act/act_hash", __LINE__, "tcf_generic_walker: unknown action %d\n",
			  type);
	return -EINVAL;
}

} // namespace kernel
