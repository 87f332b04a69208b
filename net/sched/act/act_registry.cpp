// The registry of action kinds, each with the hash of its instances. The kernel is not
// preemptible and no walk of the registry sleeps, so the list needs no lock of its own;
// registrations and lookups run under RTNL anyway.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/sched/act_api.h>
#include <lib/netlink.h>
#include <lib/string.h>

namespace kernel {

namespace {

list_link act_kinds = {&act_kinds, &act_kinds};

tcf_action_hash *
tcf_action_hash_alloc(u32 mask)
{
	const u32 buckets = mask + 1;
	if (!buckets)
		return nullptr;
	auto *h = static_cast<tcf_action_hash *>(kzalloc(sizeof(tcf_action_hash), GFP_KERNEL));
	if (!h)
		return nullptr;
	h->buckets = static_cast<hlist_head *>(kzalloc(size_t(buckets) * sizeof(hlist_head), GFP_KERNEL));
	if (!h->buckets) {
		kfree(h);
		return nullptr;
	}
	h->mask = mask;
	return h;
}

void
tcf_action_hash_free(tcf_action_hash *h)
{
	kfree(h->buckets);
	kfree(h);
}

} // namespace

int
tcf_register_action(tcf_action_ops *ops, u32 mask)
{
	if (!ops->act || !ops->dump || !ops->init)
		return -EINVAL;
	if (!ops->lookup)
		ops->lookup = tcf_hash_search;
	if (!ops->walk)
		ops->walk = tcf_generic_walker;
	tcf_action_hash *h = tcf_action_hash_alloc(mask);
	if (!h)
		return -ENOMEM;
	tcf_action_ops *a;
	list_for_each_entry(a, &act_kinds, list) {
		if (a->type == ops->type || !strcmp(a->kind, ops->kind)) {
			tcf_action_hash_free(h);
			return -EEXIST;
		}
	}
	ops->hinfo = h;
	list_add_tail(&ops->list, &act_kinds);
	return 0;
}

int
tcf_unregister_action(tcf_action_ops *ops)
{
	tcf_action_ops *a;
	list_for_each_entry(a, &act_kinds, list) {
		if (a == ops) {
			list_del_init(&ops->list);
			tcf_action_hash_free(ops->hinfo);
			ops->hinfo = nullptr;
			return 0;
		}
	}
	return -ENOENT;
}

const tcf_action_ops *
tc_lookup_action_n(const char *kind)
{
	if (!kind)
		return nullptr;
	tcf_action_ops *a;
	list_for_each_entry(a, &act_kinds, list) {
		if (!strcmp(kind, a->kind))
			return try_module_get(a->owner) ? a : nullptr;
	}
	return nullptr;
}

const tcf_action_ops *
tc_lookup_action(const netlink_attr *kind)
{
	if (!kind)
		return nullptr;
	tcf_action_ops *a;
	list_for_each_entry(a, &act_kinds, list) {
		if (nla_strcmp(kind, a->kind) == 0)
			return try_module_get(a->owner) ? a : nullptr;
	}
	return nullptr;
}

} // namespace kernel
