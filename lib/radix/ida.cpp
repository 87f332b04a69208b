// The ida: identifiers without pointers, 992 to a bitmap hung in the leaves of an inner idr
// whose identifier k names the bitmap of identifiers 992k to 992k + 991.
//
// Locking: callers of ida_get_new_above and ida_remove serialise them with their own lock;
// ida_simple_get and ida_simple_remove take one lock of their own, shared by all simple
// users, with interrupts masked (on this uniprocessor build the masking is the lock). The
// spare layers and the spare bitmap change with interrupts masked, so that ida_pre_get may
// run outside the caller's lock.
#include <lib/tree/idr.h>

#include <uapi/errno.h>
#include <lib/env.h>
#include <lib/find_bit.h>
#include <lib/string.h>

#include "idr_internal.h"

namespace kernel {

namespace {

void
remove_warning(int id)
{
	warn_slowpath_fmt("lib/idr", __LINE__, "ida_remove called for id=%d which is not allocated.\n",
			  id);
}

// Keeps bitmap as the spare, or frees it when there is one already.
void
keep_or_free_bitmap(ida *ida, ida_bitmap *bitmap)
{
	{
		irq_guard irqs;
		if (!ida->free_bitmap) {
			ida->free_bitmap = bitmap;
			bitmap = nullptr;
		}
	}
	kfree(bitmap);
}

ida_bitmap *
take_spare_bitmap(ida *ida)
{
	irq_guard irqs;
	ida_bitmap *bitmap = ida->free_bitmap;
	ida->free_bitmap = nullptr;
	return bitmap;
}

// Layers the allocators handed back, waiting for the next ida_pre_get: an allocator topped
// up again takes them without a cache allocation and its clearing. At most one top-up's
// worth; like every spare they are clear but for the chain through slot 0. Only the map's
// free list is used.
idr returned_layers;

// Moves spares from one free list to another while the source has more than keep and the
// destination fewer than room.
void
move_spare_layers(idr *from, int keep, idr *to, int room)
{
	irq_guard irqs;
	while (from->id_free_cnt > keep && to->id_free_cnt < room) {
		idr_layer *p = from->id_free;
		from->id_free = p->ary[0];
		from->id_free_cnt--;
		p->ary[0] = to->id_free;
		to->id_free = p;
		to->id_free_cnt++;
	}
}

// An ida stays small: one spare of each kind outlives a success. ida_pre_get reserves enough
// for the worst case of one allocation, which is seldom what an allocation takes, and the
// layers kept behind each of the system's allocators were most of their memory.
void
return_spare_layers(ida *ida)
{
	if (ida->idr.id_free_cnt <= 1)
		return;
	move_spare_layers(&ida->idr, 1, &returned_layers, MAX_IDR_FREE - 1);
	while (ida->idr.id_free_cnt > 1)
		idr_internal::free_layer_now(idr_internal::take_spare_layer(&ida->idr));
}

int
free_leaf_bitmap(int, void *bitmap, void *)
{
	kfree(bitmap);
	return 0;
}

[[noreturn]] inline void
invariant_broken()
{
	__builtin_trap();
}

} // namespace

int
idr_internal::returned_layer_count()
{
	return returned_layers.id_free_cnt;
}

void
ida_init(ida *ida)
{
	memset(ida, 0, sizeof(*ida));
}

int
ida_pre_get(ida *ida, gfp_t gfp)
{
	idr *idp = &ida->idr;
	move_spare_layers(&returned_layers, 0, idp, MAX_IDR_FREE);
	while (idp->id_free_cnt < MAX_IDR_FREE) {
		// No layer before the cache is made at start-up.
		kmem_cache *cache = idr_internal::layer_cache();
		auto *p = cache ? static_cast<idr_layer *>(kmem_cache_alloc(cache, gfp | __GFP_ZERO))
				: nullptr;
		if (!p)
			return 0;
		irq_guard irqs;
		p->ary[0] = idp->id_free;
		idp->id_free = p;
		idp->id_free_cnt++;
	}
	if (!ida->free_bitmap) {
		auto *bitmap = static_cast<ida_bitmap *>(__kmalloc(sizeof(ida_bitmap), gfp));
		if (!bitmap)
			return 0;
		keep_or_free_bitmap(ida, bitmap);
	}
	return 1;
}

int
ida_get_new_above(ida *ida, int start, int *p_id)
{
	int idr_id = start / IDA_BITMAP_BITS;
	int offset = start % IDA_BITMAP_BITS;
	for (;;) {
		idr_internal::layer_path pa;
		int t = idr_internal::get_empty_slot(&ida->idr, idr_id, pa, 0, true);
		if (t < 0)
			return t == -ENOMEM ? -EAGAIN : t;
		if ((long long)t * IDA_BITMAP_BITS >= MAX_IDR_BIT)
			return -ENOSPC;
		if (t != idr_id)
			offset = 0;
		idr_id = t;

		idr_layer *&slot = pa[0]->ary[idr_id & IDR_MASK];
		auto *bitmap = reinterpret_cast<ida_bitmap *>(slot);
		if (!bitmap) {
			bitmap = take_spare_bitmap(ida);
			if (!bitmap)
				return -EAGAIN;
			memset(bitmap, 0, sizeof(*bitmap));
			__atomic_store_n(&slot, reinterpret_cast<idr_layer *>(bitmap),
					 __ATOMIC_RELEASE);
			pa[0]->count++;
		}

		unsigned bit = find_next_zero_bit(bitmap->bitmap, IDA_BITMAP_BITS, offset);
		if (bit == unsigned(IDA_BITMAP_BITS)) {
			idr_id++;
			offset = 0;
			continue;
		}
		long long id = (long long)idr_id * IDA_BITMAP_BITS + bit;
		if (id >= MAX_IDR_BIT)
			return -ENOSPC;

		bitmap->bitmap[bit / 32] |= 1u << (bit % 32);
		if (++bitmap->nr_busy == IDA_BITMAP_BITS)
			idr_internal::mark_full(pa, idr_id);
		*p_id = int(id);

		return_spare_layers(ida);
		return 0;
	}
}

void
ida_remove(ida *ida, int id)
{
	if (id < 0) {
		remove_warning(id);
		return;
	}
	idr *idp = &ida->idr;
	int idr_id = id / IDA_BITMAP_BITS;
	unsigned offset = id % IDA_BITMAP_BITS;
	if (idr_id > idr_internal::max_id(idp->layers)) {
		remove_warning(id);
		return;
	}

	// Clear the full bits on the way to the leaf: the bitmap will have room.
	idr_layer *p = idp->top;
	for (int shift = (idp->layers - 1) * IDR_BITS; shift > 0 && p; shift -= IDR_BITS) {
		unsigned n = (idr_id >> shift) & IDR_MASK;
		p->bitmap[n / 32] &= ~(1u << (n % 32));
		p = p->ary[n];
	}
	if (!p) {
		remove_warning(id);
		return;
	}
	unsigned n = idr_id & IDR_MASK;
	p->bitmap[n / 32] &= ~(1u << (n % 32));

	auto *bitmap = reinterpret_cast<ida_bitmap *>(p->ary[n]);
	if (!bitmap || !test_bit(offset, bitmap->bitmap)) {
		remove_warning(id);
		return;
	}
	bitmap->bitmap[offset / 32] &= ~(1u << (offset % 32));
	if (--bitmap->nr_busy == 0) {
		// idr_remove wants the slot's bit set, as for an allocated identifier.
		p->bitmap[n / 32] |= 1u << (n % 32);
		idr_remove(idp, idr_id);
		keep_or_free_bitmap(ida, bitmap);
	}
}

int
ida_simple_get(ida *ida, unsigned start, unsigned end, gfp_t gfp)
{
	if (int(start) < 0 || int(end) < 0 || (end && end < start))
		invariant_broken();
	unsigned max = end ? end - 1 : 0x80000000;
	for (;;) {
		if (!ida_pre_get(ida, gfp))
			return -ENOMEM;
		int ret;
		{
			irq_guard simple_ida_lock;
			int id;
			ret = ida_get_new_above(ida, int(start), &id);
			if (!ret) {
				if (unsigned(id) > max) {
					ida_remove(ida, id);
					ret = -ENOSPC;
				} else {
					ret = id;
				}
			}
		}
		if (ret != -EAGAIN)
			return ret;
	}
}

void
ida_simple_remove(ida *ida, unsigned id)
{
	if (int(id) < 0)
		invariant_broken();
	irq_guard simple_ida_lock;
	ida_remove(ida, int(id));
}

void
ida_destroy(ida *ida)
{
	// The leaves hold the bitmaps, which belong to the ida.
	idr_for_each(&ida->idr, free_leaf_bitmap, nullptr);
	idr_destroy(&ida->idr);
	kfree(ida->free_bitmap);
	ida->free_bitmap = nullptr;
}

} // namespace kernel
