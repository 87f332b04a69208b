// The hook registry and the traversal's verdicts. Each (family, hook number) list is sorted
// by priority; a registration goes in front of the first entry of a higher priority, so
// equal priorities keep their order. Changes are made under the hook mutex with bottom
// halves off, since traversals run in softirqs; an unlinked entry keeps its forward link, so
// that a traversal standing on it goes on, and the registrant may free it only after a
// grace period. The walk over accepting hooks is inline at each hook point (netfilter.h);
// what follows any other verdict is here.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/mutex.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>

#include "nf_internal.h"

namespace kernel {

list_link nf_hooks[NFPROTO_NUMPROTO][NF_MAX_HOOKS];

namespace {

mutex nf_hook_mutex = MUTEX_INITIALIZER(nf_hook_mutex);

bool
nf_hook_place_valid(const nf_hook *reg)
{
	return reg->pf < NFPROTO_NUMPROTO && reg->hooknum < NF_MAX_HOOKS;
}

// Links reg after prev, publishing it to traversals only once its own links are set.
void
nf_hook_link_after(nf_hook *reg, list_link *prev)
{
	list_link *next = prev->next;
	reg->list.next = next;
	reg->list.prev = prev;
	__atomic_store_n(&prev->next, &reg->list, __ATOMIC_RELEASE);
	next->prev = &reg->list;
}

} // namespace

int
nf_register_hook(nf_hook *reg)
{
	if (!nf_hook_place_valid(reg))
		return -EINVAL;
	mutex_guard guard(&nf_hook_mutex);
	list_link *head = &nf_hooks[reg->pf][reg->hooknum];
	list_link *pos;
	list_for_each(pos, head) {
		if (reg->priority < list_entry(pos, nf_hook, list)->priority)
			break;
	}
	local_bh_disable();
	nf_hook_link_after(reg, pos->prev);
	local_bh_enable();
	return 0;
}

void
nf_unregister_hook(nf_hook *reg)
{
	if (!nf_hook_place_valid(reg))
		return;
	mutex_lock(&nf_hook_mutex);
	local_bh_disable();
	__list_del(reg->list.prev, reg->list.next);
	reg->list.prev = reinterpret_cast<list_link *>(LIST_POISON2);
	local_bh_enable();
	mutex_unlock(&nf_hook_mutex);
	synchronize_net();
	rtnl_guard guard;
	nf_queue_hook_drop_all(reg);
}

int
nf_register_hooks(nf_hook *regs, unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		const int err = nf_register_hook(&regs[i]);
		if (err) {
			nf_unregister_hooks(regs, i);
			return err;
		}
	}
	return 0;
}

void
nf_unregister_hooks(nf_hook *regs, unsigned n)
{
	while (n--)
		nf_unregister_hook(&regs[n]);
}

u32
nf_hook_iterate(list_link *head, sk_buff *skb, const nf_hook_state *state, list_link **elem)
{
	for (list_link *pos = (*elem)->next; pos != head; pos = pos->next) {
		const nf_hook *reg = list_entry(pos, nf_hook, list);
		if (reg->priority < state->thresh)
			continue;
		u32 verdict;
		do
			verdict = reg->hook(reg, skb, state->in, state->out, state->okfn);
		while ((verdict & NF_VERDICT_MASK) == NF_REPEAT);
		if ((verdict & NF_VERDICT_MASK) != NF_ACCEPT) {
			*elem = pos;
			return verdict;
		}
	}
	return NF_ACCEPT;
}

int
nf_hook_verdict(list_link *head, list_link *elem, sk_buff *skb, const nf_hook_state *state,
		u32 verdict)
{
	const nf_hook *reg = list_entry(elem, nf_hook, list);
	while ((verdict & NF_VERDICT_MASK) == NF_REPEAT)
		verdict = reg->hook(reg, skb, state->in, state->out, state->okfn);
	for (;;) {
		switch (verdict & NF_VERDICT_MASK) {
		case NF_ACCEPT:
			verdict = nf_hook_iterate(head, skb, state, &elem);
			if ((verdict & NF_VERDICT_MASK) == NF_ACCEPT)
				return 1;
			continue;
		case NF_STOP:
			return 1;
		case NF_DROP: {
			kfree_skb(skb);
			const int err = -int(verdict >> NF_VERDICT_QBITS);
			return err ? err : -EPERM;
		}
		case NF_QUEUE:
			if (!nf_queue_verdict(skb, elem, state, verdict))
				return 0;
			verdict = NF_ACCEPT;
			continue;
		default:
			// Stolen, or a verdict this kernel does not know: the hook has the packet.
			return 0;
		}
	}
}

int
nf_hook_slow(u8 pf, unsigned hook, sk_buff *skb, net_device *in, net_device *out, nf_okfn okfn,
	     int thresh)
{
	return nf_hook_thresh(pf, hook, skb, in, out, okfn, thresh);
}

int
nf_hook_walk(u8 pf, unsigned hook, sk_buff *skb, net_device *in, net_device *out, nf_okfn okfn)
{
	return NF_HOOK(pf, hook, skb, in, out, okfn);
}

} // namespace kernel
