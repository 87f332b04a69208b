// The idr: layer allocation with the preload reserve, growth, the free-slot search shared
// with the ida, allocation, lookup, replacement, removal with shrinking, and the walks.
//
// Locking: the caller's lock serialises every change to a map; idr_lookup runs under RCU
// alone (slots and the top are published after what they point to is complete, layers are
// freed after a grace period). The map's free list is changed with interrupts masked, since
// an ida may be used from interrupt handlers. The preload reserve belongs to the thread
// that preloaded and is never touched from interrupt context.
#include <lib/tree/idr.h>

#include <lib/env.h>
#include <lib/compiler.h>
#include <lib/container_of.h>
#include <lib/err.h>
#include <uapi/errno.h>
#include <lib/find_bit.h>
#include <lib/lock_checks.h>
#include <lib/string.h>

#include "idr_internal.h"

namespace kernel {

namespace {

kmem_cache *idr_layer_cache;

struct preload_reserve {
	int count;
	idr_layer *head;	// chained through ary[0]
};
preload_reserve idr_preloads;

bool preload_irq_warned;
bool negative_start_warned;
bool nonzero_prefix_warned;

inline void
set_bit(unsigned nr, u32 *map)
{
	map[nr / 32] |= 1u << (nr % 32);
}

inline void
clear_bit(unsigned nr, u32 *map)
{
	map[nr / 32] &= ~(1u << (nr % 32));
}

inline bool
layer_full(const idr_layer *p)
{
	return find_first_zero_bit(p->bitmap, IDR_SIZE) == unsigned(IDR_SIZE);
}

// The identifier bits above a layer: what its prefix keeps.
inline int
prefix_of(long long id, int layer)
{
	return int(id & ~(long long)idr_internal::max_id(layer + 1));
}

// Null before the layer cache is made at start-up.
idr_layer *
cache_zalloc(gfp_t gfp)
{
	if (!idr_layer_cache)
		return nullptr;
	return static_cast<idr_layer *>(kmem_cache_alloc(idr_layer_cache, gfp | __GFP_ZERO));
}

idr_layer *
take_preloaded()
{
	idr_layer *p = idr_preloads.head;
	if (p) {
		idr_preloads.head = p->ary[0];
		idr_preloads.count--;
		p->ary[0] = nullptr;
	}
	return p;
}

// For idr_alloc: quietly from the cache, then from the preload reserve, then from the cache
// again, this time reporting a failure. For the ida: only from the map's own spares.
idr_layer *
layer_alloc(idr *idp, gfp_t gfp, bool own_layers)
{
	if (own_layers)
		return idr_internal::take_spare_layer(idp);
	if (idr_layer *p = cache_zalloc(gfp | __GFP_NOWARN))
		return p;
	if (!in_interrupt()) {
		if (idr_layer *p = take_preloaded())
			return p;
	}
	return cache_zalloc(gfp);
}

void
layer_rcu_free(rcu_head *head)
{
	idr_internal::free_layer_now(container_of(head, idr_layer, rcu));
}

// Readers may still be inside the layer: it goes back after a grace period.
void
free_layer(idr *idp, idr_layer *p)
{
	if (idp->hint == p)
		rcu_assign_pointer(idp->hint, static_cast<idr_layer *>(nullptr));
	call_rcu(&p->rcu, layer_rcu_free);
}

void
move_to_free_list_locked(idr *idp, idr_layer *p)
{
	assert_irqs_disabled();
	p->ary[0] = idp->id_free;
	idp->id_free = p;
	idp->id_free_cnt++;
}

void
remove_warning(int id)
{
	warn_slowpath_fmt("lib/idr", __LINE__, "idr_remove called for id=%d which is not allocated.\n",
			  id);
}

// Growth failed: the layers this call built go to the map's spares, emptied.
void
tear_down_growth(idr *idp, idr_layer *p)
{
	irq_guard irqs;
	while (p && p != idp->top) {
		idr_layer *next = p->ary[0];
		p->ary[0] = nullptr;
		p->count = 0;
		memset(p->bitmap, 0, sizeof(p->bitmap));
		move_to_free_list_locked(idp, p);
		p = next;
	}
}

// Searches from *start down the existing tree. -EAGAIN with *start moved when the tree
// must grow first.
int
sub_alloc(idr *idp, long long *start, idr_internal::layer_path &pa, gfp_t gfp, bool own_layers)
{
	long long id = *start;
restart:
	idr_layer *p = idp->top;
	int l = idp->layers;
	pa[l--] = nullptr;
	for (;;) {
		unsigned n = unsigned(id >> (IDR_BITS * l)) & IDR_MASK;
		unsigned m = find_next_zero_bit(p->bitmap, IDR_SIZE, n);
		if (m == unsigned(IDR_SIZE)) {
			// Nothing free here: the next subtree one layer up.
			l++;
			long long oid = id;
			id = (id | ((1ll << (IDR_BITS * l)) - 1)) + 1;
			if (id > idr_internal::max_id(idp->layers)) {
				*start = id;
				return -EAGAIN;
			}
			p = pa[l];
			int sh = IDR_BITS * (l + 1);
			if (oid >> sh == id >> sh)
				continue;
			goto restart;
		}
		if (m != n) {
			int sh = IDR_BITS * l;
			id = ((id >> sh) ^ n ^ m) << sh;
		}
		if (id >= MAX_IDR_BIT || id < 0)
			return -ENOSPC;
		if (l == 0)
			break;
		if (!p->ary[m]) {
			idr_layer *child = layer_alloc(idp, gfp, own_layers);
			if (!child)
				return -ENOMEM;
			child->layer = l - 1;
			child->prefix = prefix_of(id, child->layer);
			rcu_assign_pointer(p->ary[m], child);
			p->count++;
		}
		pa[l--] = p;
		p = p->ary[m];
	}
	pa[l] = p;
	return int(id);
}

// The walk behind idr_for_each and idr_get_next: visit(id, pointer) for each stored
// pointer from id on, in order, until it returns true. Absent subtrees are skipped whole.
template <typename Visit>
void
walk_from(idr *idp, long long id, Visit visit)
{
	idr_layer *top = rcu_dereference(idp->top);
	if (!top || id < 0)
		return;
	long long max = idr_internal::max_id(top->layer + 1);
	while (id <= max) {
		idr_layer *p = top;
		int shift = top->layer * IDR_BITS;
		while (shift > 0) {
			idr_layer *child = rcu_dereference(p->ary[(id >> shift) & IDR_MASK]);
			if (!child)
				break;
			p = child;
			shift -= IDR_BITS;
		}
		if (shift > 0) {
			id = ((id >> shift) + 1) << shift;
			continue;
		}
		for (int n = int(id & IDR_MASK); n < IDR_SIZE; n++) {
			void *ptr = rcu_dereference(p->ary[n]);
			if (ptr && visit(int((id & ~(long long)IDR_MASK) | n), ptr))
				return;
		}
		id = (id | IDR_MASK) + 1;
	}
}

void
free_subtree(idr *idp, idr_layer *p)
{
	if (p->layer > 0)
		for (idr_layer *child : p->ary)
			if (child)
				free_subtree(idp, child);
	free_layer(idp, p);
}

} // namespace

namespace idr_internal {

int
max_id(int layers)
{
	int bits = layers * IDR_BITS;
	if (bits > MAX_IDR_SHIFT)
		bits = MAX_IDR_SHIFT;
	return int((1ll << bits) - 1);
}

idr_layer *
take_spare_layer(idr *idp)
{
	irq_guard irqs;
	idr_layer *p = idp->id_free;
	if (p) {
		idp->id_free = p->ary[0];
		idp->id_free_cnt--;
		p->ary[0] = nullptr;
	}
	return p;
}

kmem_cache *
layer_cache()
{
	return idr_layer_cache;
}

void
free_layer_now(idr_layer *layer)
{
	kmem_cache_free(idr_layer_cache, layer);
}

void
mark_full(layer_path &pa, int id)
{
	idr_layer *p = pa[0];
	set_bit(id & IDR_MASK, p->bitmap);
	for (int l = 1; layer_full(p); l++) {
		p = pa[l];
		if (!p)
			break;
		id >>= IDR_BITS;
		set_bit(id & IDR_MASK, p->bitmap);
	}
}

int
get_empty_slot(idr *idp, int start, layer_path &pa, gfp_t gfp, bool own_layers)
{
	long long id = start;
	for (;;) {
		// Past the last identifier no growth can help.
		if (id >= MAX_IDR_BIT)
			return -ENOSPC;
		idr_layer *p = idp->top;
		int layers = idp->layers;
		if (!p) {
			p = layer_alloc(idp, gfp, own_layers);
			if (!p)
				return -ENOMEM;
			p->layer = 0;
			p->prefix = 0;
			layers = 1;
		}
		while (id > max_id(layers)) {
			layers++;
			if (!p->count) {
				// An empty tree grows by lifting its only layer.
				p->layer++;
				if (p->prefix && !nonzero_prefix_warned) {
					nonzero_prefix_warned = true;
					warn_slowpath_null("lib/idr", __LINE__);
				}
				continue;
			}
			idr_layer *top = layer_alloc(idp, gfp, own_layers);
			if (!top) {
				tear_down_growth(idp, p);
				return -ENOMEM;
			}
			top->ary[0] = p;
			top->count = 1;
			top->layer = layers - 1;
			top->prefix = prefix_of(id, top->layer);
			if (layer_full(p))
				set_bit(0, top->bitmap);
			p = top;
		}
		rcu_assign_pointer(idp->top, p);
		idp->layers = layers;
		int v = sub_alloc(idp, &id, pa, gfp, own_layers);
		if (v != -EAGAIN)
			return v;
	}
}

} // namespace idr_internal

void __init
idr_layer_cache_init()
{
	idr_layer_cache = kmem_cache_create("idr_layer_cache", sizeof(idr_layer), 0,
		CACHE_FLAG_PANIC, nullptr);
}

void
idr_init(idr *idp)
{
	memset(idp, 0, sizeof(*idp));
}

void
idr_preload(gfp_t gfp)
{
	if (in_interrupt()) {
		if (!preload_irq_warned) {
			preload_irq_warned = true;
			warn_slowpath_null("lib/idr", __LINE__);
		}
		// The reserve belongs to threads: an interrupt handler must not fill it
		// under their feet.
		return;
	}
	while (idr_preloads.count < MAX_IDR_FREE) {
		idr_layer *p = cache_zalloc(gfp);
		if (!p)
			break;
		p->ary[0] = idr_preloads.head;
		idr_preloads.head = p;
		idr_preloads.count++;
	}
}

int
idr_alloc(idr *idp, void *ptr, int start, int end, gfp_t gfp)
{
	int max = end > 0 ? end - 1 : 0x7fffffff;
	if (start < 0) {
		if (!negative_start_warned) {
			negative_start_warned = true;
			warn_slowpath_null("lib/idr", __LINE__);
		}
		return -EINVAL;
	}
	if (max < start)
		return -ENOSPC;

	idr_internal::layer_path pa;
	int id = idr_internal::get_empty_slot(idp, start, pa, gfp, false);
	if (id < 0)
		return id;
	if (id > max)
		return -ENOSPC;

	rcu_assign_pointer(idp->hint, pa[0]);
	rcu_assign_pointer(pa[0]->ary[id & IDR_MASK], static_cast<idr_layer *>(ptr));
	pa[0]->count++;
	idr_internal::mark_full(pa, id);
	return id;
}

int
idr_alloc_cyclic(idr *idp, void *ptr, int start, int end, gfp_t gfp)
{
	int id = idr_alloc(idp, ptr, start > idp->cur ? start : idp->cur, end, gfp);
	if (id == -ENOSPC)
		id = idr_alloc(idp, ptr, start, end, gfp);
	// After the largest identifier the next round starts from the beginning.
	if (id >= 0)
		idp->cur = id == 0x7fffffff ? 0 : id + 1;
	return id;
}

void *
idr_find_slowpath(idr *idp, int id)
{
	if (id < 0)
		return nullptr;
	idr_layer *p = rcu_dereference(idp->top);
	if (!p || id > idr_internal::max_id(p->layer + 1))
		return nullptr;
	for (int shift = p->layer * IDR_BITS; p; shift -= IDR_BITS) {
		p = rcu_dereference(p->ary[(id >> shift) & IDR_MASK]);
		if (shift == 0)
			break;
	}
	return p;
}

void *
idr_replace(idr *idp, void *ptr, int id)
{
	if (id < 0)
		return ERR_PTR(-EINVAL);
	idr_layer *p = idp->top;
	if (!p || id > idr_internal::max_id(p->layer + 1))
		return ERR_PTR(-ENOENT);
	for (int shift = p->layer * IDR_BITS; shift > 0 && p; shift -= IDR_BITS)
		p = p->ary[(id >> shift) & IDR_MASK];
	int n = id & IDR_MASK;
	if (!p || !test_bit(n, p->bitmap))
		return ERR_PTR(-ENOENT);
	void *old = p->ary[n];
	rcu_assign_pointer(p->ary[n], static_cast<idr_layer *>(ptr));
	return old;
}

void
idr_remove(idr *idp, int id)
{
	if (id < 0)
		return;
	if (id > idr_internal::max_id(idp->layers)) {
		remove_warning(id);
		return;
	}

	// The slots on the path, top first: each names the pointer that leads to a layer.
	idr_layer **slots[MAX_IDR_LEVEL + 1];
	int depth = 0;
	slots[depth] = &idp->top;
	idr_layer *p = idp->top;
	for (int shift = (idp->layers - 1) * IDR_BITS; shift > 0 && p; shift -= IDR_BITS) {
		unsigned n = (id >> shift) & IDR_MASK;
		clear_bit(n, p->bitmap);
		slots[++depth] = &p->ary[n];
		p = p->ary[n];
	}
	unsigned n = id & IDR_MASK;
	if (!p || !test_bit(n, p->bitmap)) {
		remove_warning(id);
		return;
	}
	clear_bit(n, p->bitmap);
	rcu_assign_pointer(p->ary[n], static_cast<idr_layer *>(nullptr));

	// From the leaf up, every layer left without entries goes.
	for (; depth >= 0; depth--) {
		idr_layer *layer = *slots[depth];
		if (--layer->count)
			break;
		rcu_assign_pointer(*slots[depth], static_cast<idr_layer *>(nullptr));
		free_layer(idp, layer);
	}
	if (!idp->top) {
		idp->layers = 0;
		return;
	}

	// A top with its only entry in slot 0 gives way to that child.
	while (idp->layers > 1 && idp->top->count == 1 && idp->top->ary[0]) {
		idr_layer *old = idp->top;
		rcu_assign_pointer(idp->top, old->ary[0]);
		idp->layers--;
		old->count = 0;
		memset(old->bitmap, 0, sizeof(old->bitmap));
		free_layer(idp, old);
	}
}

int
idr_for_each(idr *idp, int (*fn)(int id, void *p, void *data), void *data)
{
	int result = 0;
	walk_from(idp, 0, [&](int id, void *ptr) {
		result = fn(id, ptr, data);
		return result != 0;
	});
	return result;
}

void *
idr_get_next(idr *idp, int *nextid)
{
	void *found = nullptr;
	walk_from(idp, *nextid, [&](int id, void *ptr) {
		*nextid = id;
		found = ptr;
		return true;
	});
	return found;
}

bool
idr_is_empty(idr *idp)
{
	int next = 0;
	return !idr_get_next(idp, &next);
}

void
idr_destroy(idr *idp)
{
	if (idp->top)
		free_subtree(idp, idp->top);
	rcu_assign_pointer(idp->top, static_cast<idr_layer *>(nullptr));
	idp->layers = 0;
	while (idr_layer *p = idr_internal::take_spare_layer(idp))
		idr_internal::free_layer_now(p);
}

} // namespace kernel
