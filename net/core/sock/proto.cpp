// The registry of transport protocols, their caches, and the counters of socks in use per
// protocol. Each protocol takes the lowest free counter slot; the 64th and every later one
// share the last slot, which is never marked taken.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/sock.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/text/kasprintf.h>

namespace kernel {

namespace {

// Ties a protocol's registration to its caches, a place on proto_list and a slot in prot_inuse.
// Caches are created before the protocol is listed and destroyed after it is unlisted, both
// outside the mutex. proto_list_mutex guards the list and the slot bitmap, while the counters
// themselves are relaxed atomics that need no lock. The namespace argument selects nothing: the
// counts cover all namespaces together.
list_link proto_list = {&proto_list, &proto_list};
mutex proto_list_mutex = MUTEX_INITIALIZER(proto_list_mutex);
u64 proto_inuse_idx;		// bit n: slot n taken
int prot_inuse[PROTO_INUSE_NR];	// one processor: the per-processor counters are these

unsigned
assign_proto_idx()
{
	unsigned idx = 0;
	// With bits 0, 1 and 3 set the scan stops at slot 2.
	while (idx < PROTO_INUSE_NR - 1 && (proto_inuse_idx >> idx) & 1)
		idx++;
	if (idx == PROTO_INUSE_NR - 1) {
		printk(KERN_ERR "sock: PROTO_INUSE_NR exhausted\n");
		return idx;
	}
	proto_inuse_idx |= u64{1} << idx;
	return idx;
}

void
release_proto_idx(const proto *prot)
{
	// The last slot has no bit of its own, as several protocols may be counting in it.
	if (prot->inuse_idx != PROTO_INUSE_NR - 1)
		proto_inuse_idx &= ~(u64{1} << prot->inuse_idx);
}

// Also undoes a half-finished create_caches, so each pointer is tested by itself. A cache goes
// before the name it was created with, and pointers are cleared so that a second call finds
// nothing to free.
void
destroy_caches(proto *prot)
{
	if (prot->twsk_prot && prot->twsk_prot->twsk_slab) {
		kmem_cache_destroy(prot->twsk_prot->twsk_slab);
		prot->twsk_prot->twsk_slab = nullptr;
	}
	if (prot->twsk_prot) {
		kfree(prot->twsk_prot->twsk_slab_name);
		prot->twsk_prot->twsk_slab_name = nullptr;
	}
	if (prot->rsk_prot && prot->rsk_prot->slab) {
		kmem_cache_destroy(prot->rsk_prot->slab);
		prot->rsk_prot->slab = nullptr;
	}
	if (prot->rsk_prot) {
		kfree(prot->rsk_prot->slab_name);
		prot->rsk_prot->slab_name = nullptr;
	}
	if (prot->slab) {
		kmem_cache_destroy(prot->slab);
		prot->slab = nullptr;
	}
}

int
create_caches(proto *prot)
{
	prot->slab = kmem_cache_create(prot->name, prot->obj_size, 0,
				       CACHE_FLAG_LINE_ALIGN | static_cast<unsigned long>(prot->slab_flags),
				       nullptr);
	if (!prot->slab) {
		printk(KERN_CRIT "sock: %s: Can't create sock SLAB cache!\n", prot->name);
		return -ENOBUFS;
	}
	if (request_sock_ops *rsk = prot->rsk_prot) {
		rsk->slab_name = kasprintf(GFP_KERNEL, "request_sock_%s", prot->name);
		if (!rsk->slab_name)
			goto fail;
		rsk->slab = kmem_cache_create(rsk->slab_name, rsk->obj_size, 0,
					      CACHE_FLAG_LINE_ALIGN, nullptr);
		if (!rsk->slab) {
			printk(KERN_CRIT "sock: %s: Can't create request sock SLAB cache!\n",
			       prot->name);
			goto fail;
		}
	}
	if (timewait_sock_ops *tw = prot->twsk_prot) {
		tw->twsk_slab_name = kasprintf(GFP_KERNEL, "tw_sock_%s", prot->name);
		if (!tw->twsk_slab_name)
			goto fail;
		tw->twsk_slab = kmem_cache_create(
			tw->twsk_slab_name, tw->twsk_obj_size, 0,
			CACHE_FLAG_LINE_ALIGN | static_cast<unsigned long>(prot->slab_flags), nullptr);
		if (!tw->twsk_slab)
			goto fail;
	}
	return 0;
// The cleanup looks at every cache pointer, including those not reached yet, so they must be null
// or valid on entry.
fail:
	destroy_caches(prot);
	return -ENOBUFS;
}

} // namespace

int
proto_register(proto *prot, bool alloc_slab)
{
	if (alloc_slab) {
		int err = create_caches(prot);
		if (err)
			return err;
	}
	mutex_guard guard(&proto_list_mutex);
	// Listing and slot assignment share one critical section, so a lookup by name cannot meet a
	// protocol without its slot.
	list_add(&prot->node, &proto_list);
	prot->inuse_idx = assign_proto_idx();
	return 0;
}

void
proto_unregister(proto *prot)
{
	{
		mutex_guard guard(&proto_list_mutex);
		release_proto_idx(prot);
		list_del(&prot->node);
	}
	// Runs even if registration was made without alloc_slab, and then destroys any caches the
	// protocol points to.
	destroy_caches(prot);
}

void
sock_prot_inuse_add(net_namespace *, const proto *prot, int delta)
{
	__atomic_fetch_add(&prot_inuse[prot->inuse_idx], delta, __ATOMIC_RELAXED);
}

int
sock_prot_inuse_get(net_namespace *, const proto *prot)
{
	int n = __atomic_load_n(&prot_inuse[prot->inuse_idx], __ATOMIC_RELAXED);
	// A negative balance reads as 0. Protocols sharing the last slot each read their combined
	// count.
	return n >= 0 ? n : 0;
}

int
sock_prot_inuse_get_by_name(net_namespace *net, const char *name)
{
	mutex_guard guard(&proto_list_mutex);
	proto *prot;
	// New protocols go to the head of the list, so of two with the same name the latest registered
	// answers.
	list_for_each_entry(prot, &proto_list, node)
		if (!strcmp(prot->name, name))
			return sock_prot_inuse_get(net, prot);
	return 0;
}

} // namespace kernel
