// The registry of filter kinds and the end of a filter's life: removal of one filter and
// of a whole chain. The kernel is not preemptible and no walk of the registry sleeps, so
// the list needs no lock of its own; registrations and lookups run under RTNL anyway.
#include <kernel/errno.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include "../pkt_cls.h"
#include <lib/netlink.h>
#include <lib/string.h>

namespace kernel {

namespace {

tcf_filter_ops *tcf_proto_base;

} // namespace

int
register_tcf_proto_ops(tcf_filter_ops *ops)
{
	tcf_filter_ops **tail = &tcf_proto_base;
	for (; *tail; tail = &(*tail)->next)
		if (!strcmp(ops->kind, (*tail)->kind))
			return -EEXIST;
	ops->next = nullptr;
	*tail = ops;
	return 0;
}

int
unregister_tcf_proto_ops(tcf_filter_ops *ops)
{
	// Filters of this kind may still wait for their grace period, with its code to run.
	rcu_barrier();
	for (tcf_filter_ops **p = &tcf_proto_base; *p; p = &(*p)->next) {
		if (*p == ops) {
			*p = ops->next;
			ops->next = nullptr;
			return 0;
		}
	}
	return -ENOENT;
}

const tcf_filter_ops *
tcf_filter_ops_find(const netlink_attr *kind)
{
	if (!kind)
		return nullptr;
	for (const tcf_filter_ops *t = tcf_proto_base; t; t = t->next)
		if (nla_strcmp(kind, t->kind) == 0)
			return try_module_get(t->owner) ? t : nullptr;
	return nullptr;
}

void
tcf_proto_destroy(tcf_filter *tp)
{
	module *owner = tp->ops->owner;
	tp->ops->destroy(tp);
	module_put(owner);
	call_rcu(&tp->rcu, rcu_free_offset(__builtin_offsetof(tcf_filter, rcu)));
}

void
tcf_destroy_chain(tcf_filter **fl)
{
	while (tcf_filter *tp = *fl) {
		*fl = tp->next;
		tcf_proto_destroy(tp);
	}
}

} // namespace kernel
