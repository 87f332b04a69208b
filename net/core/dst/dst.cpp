// Destination entries: allocation from the family's cache with its entry counter, the
// reference count and the deferred destruction of uncached entries, the destruction of an
// entry and the children only it referenced, copy-on-write of the metrics array, borrowed
// packet references and the discard handlers.
//
// The entry counter changes with bottom halves off (allocation and destruction run in
// softirqs too); the metrics word changes only by compare-and-exchange.
#include <lib/atomic.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <kernel/container_of.h>
#include <lib/string.h>

namespace kernel {

alignas(4) const u32 dst_default_metrics[RTAX_MAX] = {};

namespace {

uintptr_t
default_metrics_word()
{
	return reinterpret_cast<uintptr_t>(dst_default_metrics) | DST_METRICS_READ_ONLY;
}

void
entries_add(dst_operations *ops, int delta)
{
	local_bh_disable();
	ops->entries += static_cast<u64>(static_cast<s64>(delta));
	local_bh_enable();
}

// Frees one entry; returns its child, whose reference the entry held.
dst *
dst_free_one(dst *entry)
{
	dst *child = entry->child;
	if (!(entry->flags & DST_NOCOUNT))
		entries_add(entry->ops, -1);
	if (entry->ops->destroy)
		entry->ops->destroy(entry);
	if (entry->dev)
		dev_ref_put(entry->dev);
	kmem_cache_free(entry->ops->kmem_cachep, entry);
	return child;
}

void
dst_destroy_rcu(rcu_head *head)
{
	dst *entry = container_of(head, dst, rcu);
	if (dst *child = dst_destroy(entry))
		__dst_free(child);
}

} // namespace

dst *
dst_alloc(dst_operations *ops, net_device *dev, int initial_ref, int initial_obsolete, u16 flags)
{
	if (ops->gc && static_cast<u32>(ops->entries) > ops->gc_thresh && ops->gc(ops))
		return nullptr;
	auto *entry = static_cast<dst *>(kmem_cache_alloc(ops->kmem_cachep, GFP_ATOMIC));
	if (!entry)
		return nullptr;
	memset(entry, 0, sizeof *entry);
	entry->dev = dev;
	if (dev)
		dev_ref_get(dev);
	entry->ops = ops;
	entry->metrics = default_metrics_word();
	entry->path = entry;
	entry->input = dst_discard_input;
	entry->output = dst_discard_sk;
	entry->obsolete = static_cast<s16>(initial_obsolete);
	atomic_set(&entry->refs, initial_ref);
	entry->last_use = jiffies;
	entry->flags = flags;
	if (!(flags & DST_NOCOUNT))
		entries_add(ops, 1);
	return entry;
}

void
dst_release_last(dst *entry, u16 flags, int count)
{
	if (count < 0)
		warn_slowpath_null("net/core/dst", __LINE__);
	if (!count && (flags & DST_NOCACHE))
		call_rcu(&entry->rcu, dst_destroy_rcu);
}

dst *
dst_destroy(dst *entry)
{
	for (;;) {
		dst *child = dst_free_one(entry);
		if (!child)
			return nullptr;
		const bool nohash = child->flags & DST_NOHASH;
		if (atomic_sub_return(1, &child->refs) == 0 && nohash) {
			entry = child;	// only the parent held it: it dies with the parent
			continue;
		}
		// A hashed child is its family's to free; a referenced unhashed one the caller
		// hands to the collector.
		return nohash ? child : nullptr;
	}
}

u32 *
dst_cow_metrics_generic(dst *entry, uintptr_t old)
{
	auto *copy = static_cast<u32 *>(kmalloc(sizeof(u32) * RTAX_MAX, GFP_ATOMIC));
	if (!copy)
		return nullptr;
	memcpy(copy, reinterpret_cast<const u32 *>(old & ~DST_METRICS_FLAGS), sizeof(u32) * RTAX_MAX);
	const uintptr_t found = cmpxchg(&entry->metrics, old, reinterpret_cast<uintptr_t>(copy));
	if (found == old)
		return copy;
	// Another writer installed its array first: use that one, unless it is still shared.
	kfree(copy);
	if (found & DST_METRICS_READ_ONLY)
		return nullptr;
	return reinterpret_cast<u32 *>(found & ~DST_METRICS_FLAGS);
}

void
__dst_destroy_metrics_generic(dst *entry, uintptr_t old)
{
	if (cmpxchg(&entry->metrics, old, default_metrics_word()) == old)
		kfree(reinterpret_cast<void *>(old & ~DST_METRICS_FLAGS));
}

void
__skb_dst_set_noref(sk_buff *skb, dst *entry, bool force)
{
	if ((entry->flags & DST_NOCACHE) && !force) {
		dst_hold(entry);
		skb->dst_ref = reinterpret_cast<uintptr_t>(entry);
	} else {
		skb->dst_ref = reinterpret_cast<uintptr_t>(entry) | 1;
	}
}

int
dst_discard_input(sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

int
dst_discard_sk(sock *, sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

} // namespace kernel
