// Integer ID maps. An idr maps small non-negative identifiers to pointers and hands out the
// lowest free identifier at or above a start; an ida allocates identifiers without pointers,
// 992 to each 128-byte bitmap hung in an idr's leaves. Both are trees of 256-slot layers.
// Callers serialise changes to one map with their own lock; idr_lookup may run under
// rcu_read_lock alone, since layers are published complete and freed after a grace period.
#pragma once

#include <lib/env.h>
#include <lib/types.h>

namespace kernel {

constexpr int IDR_BITS = 8;
constexpr int IDR_SIZE = 1 << IDR_BITS;
constexpr int IDR_MASK = IDR_SIZE - 1;
// Identifiers are 31-bit: at most 4 layers of 8 bits.
constexpr int MAX_IDR_SHIFT = 31;
constexpr long long MAX_IDR_BIT = 1ll << MAX_IDR_SHIFT;
constexpr int MAX_IDR_LEVEL = (MAX_IDR_SHIFT + IDR_BITS - 1) / IDR_BITS;
// Spare layers a map keeps: two a level.
constexpr int MAX_IDR_FREE = MAX_IDR_LEVEL * 2;

struct idr_layer {
	int prefix;		// the identifier of slot 0, this layer's bits cleared
	int layer;		// 0 for a leaf
	idr_layer *ary[IDR_SIZE];	// leaf: the stored pointers; above: the layers below
	int count;		// occupied slots
	union {
		// Leaf: identifier slot n allocated. Above: subtree n full.
		u32 bitmap[IDR_SIZE / 32];
		rcu_head rcu;	// while the layer waits to be freed
	};
};

static_assert(sizeof(void *) != 4 || sizeof(idr_layer) == 1068,
	      "the \"idr_layer_cache\" is sized for 1068-byte layers");

struct idr {
	idr_layer *hint;	// the leaf last allocated from
	idr_layer *top;
	int layers;		// height; 0 when empty
	int cur;		// where cyclic allocation goes on
	int id_free_cnt;
	idr_layer *id_free;	// spare layers chained through ary[0]
};

// Boot: creates the "idr_layer_cache".
void idr_layer_cache_init();

void idr_init(idr *idp);
// Fills the preload reserve with up to MAX_IDR_FREE layers, stopping at the first failure,
// for idr_alloc calls made without sleeping flags under the caller's lock. Not from
// interrupt context. This build is not preemptible: ending the section needs no action.
void idr_preload(gfp_t gfp);
inline void idr_preload_end() {}
// The lowest free identifier in [start, end) (end <= 0: no limit), now holding ptr; or
// -EINVAL (start < 0), -ENOSPC, -ENOMEM.
[[nodiscard]] int idr_alloc(idr *idp, void *ptr, int start, int end, gfp_t gfp);
// idr_alloc from where the last cyclic allocation stopped, wrapping to start once.
[[nodiscard]] int idr_alloc_cyclic(idr *idp, void *ptr, int start, int end, gfp_t gfp);
void *idr_find_slowpath(idr *idp, int id);
// The old pointer, or ERR_PTR(-EINVAL) / ERR_PTR(-ENOENT) when id is not allocated.
void *idr_replace(idr *idp, void *ptr, int id);
void idr_remove(idr *idp, int id);
// fn for each stored pointer in identifier order; stops at and returns the first non-zero.
int idr_for_each(idr *idp, int (*fn)(int id, void *p, void *data), void *data);
// The first pointer at or after *nextid, with *nextid set to its identifier; or null.
void *idr_get_next(idr *idp, int *nextid);
bool idr_is_empty(idr *idp);
// Releases every layer; the stored pointers are the caller's.
void idr_destroy(idr *idp);

// The pointer at id, or null. Reader.
inline void *
idr_lookup(idr *idp, int id)
{
	idr_layer *hint = __atomic_load_n(&idp->hint, __ATOMIC_RELAXED);
	if (hint && (id & ~IDR_MASK) == hint->prefix)
		return __atomic_load_n(&hint->ary[id & IDR_MASK], __ATOMIC_RELAXED);
	return idr_find_slowpath(idp, id);
}

constexpr int IDA_CHUNK_SIZE = 128;
constexpr int IDA_BITMAP_WORDS = IDA_CHUNK_SIZE / 4 - 1;
constexpr int IDA_BITMAP_BITS = IDA_BITMAP_WORDS * 32;

struct ida_bitmap {
	long nr_busy;
	u32 bitmap[IDA_BITMAP_WORDS];
};

static_assert(sizeof(void *) != 4 || sizeof(ida_bitmap) == IDA_CHUNK_SIZE);

struct ida {
	::kernel::idr idr;
	ida_bitmap *free_bitmap;	// the spare
};

void ida_init(ida *ida);
// Fills the allocator's spare layers and bitmap: 1, or 0 when an allocation failed.
int ida_pre_get(ida *ida, gfp_t gfp);
// The lowest free identifier >= start in *id: 0, -EAGAIN (preload again), -ENOSPC.
[[nodiscard]] int ida_get_new_above(ida *ida, int start, int *id);
void ida_remove(ida *ida, int id);
// An identifier in [start, end) (end 0: no limit), with its own preloading and locking; or
// -ENOMEM, -ENOSPC.
[[nodiscard]] int ida_simple_get(ida *ida, unsigned start, unsigned end, gfp_t gfp);
void ida_simple_remove(ida *ida, unsigned id);
// Frees the layers and bitmaps; the allocator is empty afterwards.
void ida_destroy(ida *ida);

} // namespace kernel
