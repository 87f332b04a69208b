// Packet queueing: the hand-over of a packet with a queue verdict to the backend, the
// references its record holds while it waits, and the reinjection that resumes the
// traversal after the hook that queued it. The backend pointer is read without a lock.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>

#include "nf_internal.h"
#include "nf_queue.h"

namespace kernel {

namespace {

const nf_queue_backend *queue_handler;

// The hook was unlinked: its back link is poisoned, its forward link kept.
bool
nf_hook_unlinked(const nf_hook *elem)
{
	return elem->list.prev == reinterpret_cast<list_link *>(LIST_POISON2);
}

// Queues the packet for the backend: 0, or -ESRCH (no backend), -ENOENT (no family
// helpers), -ENOMEM, -ECANCELED (the hook's module is going away) or the backend's error;
// on an error the packet is still the caller's.
int
nf_queue_packet(sk_buff *skb, nf_hook *elem, u8 pf, unsigned hook, net_device *indev,
		net_device *outdev, nf_okfn okfn, unsigned queuenum)
{
	const nf_queue_backend *qh = rcu_dereference(queue_handler);
	if (!qh)
		return -ESRCH;
	const nf_afinfo *afinfo = nf_get_afinfo(pf);
	if (!afinfo)
		return -ENOENT;
	const size_t size = sizeof(nf_queue_entry) + size_t(afinfo->route_key_size);
	auto *entry = static_cast<nf_queue_entry *>(kmalloc(size, GFP_ATOMIC));
	if (!entry)
		return -ENOMEM;
	*entry = {.list = {}, .skb = skb, .id = 0, .elem = elem, .pf = pf, .size = u16(size),
		  .hook = hook, .indev = indev, .outdev = outdev, .okfn = okfn};
	if (!nf_queue_entry_get_refs(entry)) {
		kfree(entry);
		return -ECANCELED;
	}
	skb_dst_force(skb);
	if (afinfo->saveroute)
		afinfo->saveroute(skb, entry);
	const int err = qh->outfn(entry, queuenum);
	if (err) {
		nf_queue_entry_release_refs(entry);
		kfree(entry);
	}
	return err;
}

// Acts on the verdict a packet got after it left its queue: goes on, is queued again or is
// freed. elem is where the traversal of its hook list stands.
void
nf_reinject_verdict(nf_queue_entry *entry, list_link *elem, u32 verdict)
{
	sk_buff *skb = entry->skb;
	list_link *head = &nf_hooks[entry->pf][entry->hook];
	const nf_hook_state state = {entry->indev, entry->outdev, entry->okfn, NF_IP_PRI_FIRST};
	for (;;) {
		if ((verdict & NF_VERDICT_MASK) == NF_ACCEPT)
			verdict = nf_hook_iterate(head, skb, &state, &elem);
		switch (verdict & NF_VERDICT_MASK) {
		case NF_ACCEPT:
		case NF_STOP:
			local_bh_disable();
			(void)entry->okfn(skb);
			local_bh_enable();
			return;
		case NF_QUEUE:
			if (!nf_queue_verdict(skb, elem, &state, verdict))
				return;
			verdict = NF_ACCEPT;
			continue;
		case NF_STOLEN:
			return;
		default:
			kfree_skb(skb);
			return;
		}
	}
}

} // namespace

bool
nf_queue_verdict(sk_buff *skb, list_link *elem, const nf_hook_state *state, u32 verdict)
{
	nf_hook *reg = list_entry(elem, nf_hook, list);
	const int err = nf_queue_packet(skb, reg, reg->pf, reg->hooknum, state->in, state->out,
					state->okfn, verdict >> NF_VERDICT_QBITS);
	if (!err)
		return false;
	if (err == -ECANCELED || (err == -ESRCH && (verdict & NF_VERDICT_FLAG_QUEUE_BYPASS)))
		return true;
	kfree_skb(skb);
	return false;
}

void
nf_register_queue_handler(const nf_queue_backend *qh)
{
	if (queue_handler)
		warn_slowpath_null("net/netfilter/nf_queue", 35);
	rcu_assign_pointer(queue_handler, qh);
}

void
nf_unregister_queue_handler()
{
	rcu_assign_pointer(queue_handler, static_cast<const nf_queue_backend *>(nullptr));
	synchronize_rcu();
}

bool
nf_queue_entry_get_refs(nf_queue_entry *entry)
{
	if (!try_module_get(entry->elem->owner))
		return false;
	if (entry->indev)
		dev_ref_get(entry->indev);
	if (entry->outdev)
		dev_ref_get(entry->outdev);
	return true;
}

void
nf_queue_entry_release_refs(nf_queue_entry *entry)
{
	if (entry->indev)
		dev_ref_put(entry->indev);
	if (entry->outdev)
		dev_ref_put(entry->outdev);
	module_put(entry->elem->owner);
}

void
nf_queue_hook_drop_all(const nf_hook *reg)
{
	const nf_queue_backend *qh = rcu_dereference(queue_handler);
	if (qh && qh->nf_hook_drop)
		qh->nf_hook_drop(&init_net, reg);
}

void
nf_reinject(nf_queue_entry *entry, u32 verdict)
{
	list_link *elem = &entry->elem->list;
	if ((verdict & NF_VERDICT_MASK) == NF_REPEAT) {
		// The hook runs again: the walk starts in front of it. A hook unregistered
		// meanwhile cannot run again, and its packets are dropped.
		if (nf_hook_unlinked(entry->elem)) {
			verdict = NF_DROP;
		} else {
			elem = elem->prev;
			verdict = NF_ACCEPT;
		}
	}
	if ((verdict & NF_VERDICT_MASK) == NF_ACCEPT) {
		const nf_afinfo *afinfo = nf_get_afinfo(entry->pf);
		if (!afinfo || (afinfo->reroute && afinfo->reroute(entry->skb, entry) < 0))
			verdict = NF_DROP;
	}
	nf_reinject_verdict(entry, elem, verdict);
	// The devices and the hook's module stay held until the packet has gone on.
	nf_queue_entry_release_refs(entry);
	kfree(entry);
}

} // namespace kernel
