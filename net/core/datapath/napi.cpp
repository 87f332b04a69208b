// Polling contexts: creation and removal, scheduling onto the processor's poll list,
// completion, and the id hash through which busy-polling sockets find the context that
// fed them. What a context holds for merging is flushed when it completes.
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>

namespace kernel {

namespace {

// Keeps each polling context's life in its state bits: a context is added to a device, put on the
// processor's poll list, polled elsewhere, and taken off again on completion. A separate bit
// records membership of the id hash, whose adds and removals run with bottom halves disabled,
// while poll-list changes made here by scheduling and completion run with interrupts off.
constexpr unsigned napi_hash_size = 256;
hlist_head napi_hash[napi_hash_size];
unsigned napi_gen_id;

bool
napi_test(const napi *n, unsigned bit)
{
	return __atomic_load_n(&n->state, __ATOMIC_ACQUIRE) & (1ul << bit);
}

bool
napi_id_in_use(unsigned id)
{
	return napi_by_id(id) != nullptr;
}

} // namespace

void
netif_napi_add(net_device *dev, napi *n, int (*poll)(napi *, int), int weight)
{
	static bool warned;
	list_init(&n->poll_list);
	hlist_node_init(&n->napi_hash_node);
	n->gro_count = 0;
	n->gro_list = nullptr;
	n->skb = nullptr;
	n->poll = poll;
	if (weight > NAPI_POLL_WEIGHT && !warned) {
		warned = true;
		printk(KERN_ERR "netif_napi_add() called with weight %d on device %s\n", weight,
		       dev->name);
	}
	n->weight = weight;
	n->dev = dev;
	n->napi_id = 0;
	list_add(&n->dev_list, &dev->napi_list);
	// The context starts out marked scheduled though it is on no poll list, so code that tests
	// this bit sees it as taken until the bit is cleared.
	n->state = 1ul << NAPI_STATE_SCHED;
}

void
netif_napi_del(napi *n)
{
	list_del_init(&n->dev_list);
	kfree_skb(n->skb);
	n->skb = nullptr;
	kfree_skb_list(n->gro_list);
	n->gro_list = nullptr;
	n->gro_count = 0;
}

void
__napi_schedule(napi *n)
{
	irq_guard guard;
	list_add_tail(&n->poll_list, &softnet.poll_list);
	softirq_raise_irqoff(NET_RX_SOFTIRQ);
}

void
__napi_complete(napi *n)
{
	if (!napi_test(n, NAPI_STATE_SCHED) || n->gro_list)
		panic("__napi_complete: context %p not scheduled or holding buffers", n);
	// Unlinked before the bit is cleared: whoever then sees the bit clear may queue the context
	// again and needs a free list node.
	list_del_init(&n->poll_list);
	__atomic_fetch_and(&n->state, ~(1ul << NAPI_STATE_SCHED), __ATOMIC_RELEASE);
}

void
napi_complete(napi *n)
{
	if (napi_test(n, NAPI_STATE_NPSVC))
		return;
	// Must come first, because __napi_complete panics on a context that still holds buffers.
	napi_gro_flush(n, false);
	irq_guard guard;
	__napi_complete(n);
}

void
napi_hash_add(napi *n)
{
	if (__atomic_fetch_or(&n->state, 1ul << NAPI_STATE_HASHED, __ATOMIC_ACQ_REL) &
	    (1ul << NAPI_STATE_HASHED))
		return;
	local_bh_disable();
	do {
		// Zero marks a context without an id, so the counter skips it on wrapping.
		if (++napi_gen_id == 0)
			napi_gen_id = 1;
	} while (napi_id_in_use(napi_gen_id));
	n->napi_id = napi_gen_id;
	hlist_add_head(&n->napi_hash_node, &napi_hash[n->napi_id % napi_hash_size]);
	local_bh_enable();
}

void
napi_hash_del(napi *n)
{
	local_bh_disable();
	if (__atomic_fetch_and(&n->state, ~(1ul << NAPI_STATE_HASHED), __ATOMIC_ACQ_REL) &
	    (1ul << NAPI_STATE_HASHED))
		hlist_del_init(&n->napi_hash_node);
	local_bh_enable();
}

napi *
napi_by_id(unsigned id)
{
	for (hlist_node *node = napi_hash[id % napi_hash_size].first; node; node = node->next) {
		napi *n = container_of(node, napi, napi_hash_node);
		// Ids 5 and 261 share bucket 5, so the full id decides.
		if (n->napi_id == id)
			return n;
	}
	return nullptr;
}

} // namespace kernel
