// The resizable hash table: chains of objects that embed a one-word link, under a bucket
// array of a power-of-two size that doubles or halves as the element count moves. Readers
// look objects up under the RCU read lock without other locks, even while a resize runs;
// insert, remove and resizes are serialised by the caller (one mutex per table) and may
// sleep, since a resize waits for grace periods.
#pragma once

#include <lib/env.h>
#include <lib/types.h>

namespace kernel {

// The link an object embeds: the next object's link, or null at the chain's end.
struct rhash_head {
	rhash_head *next;
};

// A bucket array: its size, then that many chain heads.
struct bucket_table {
	size_t size;
	rhash_head *buckets[];
};

struct rhashtable;

using rht_hashfn_t = u32 (*)(const void *key, u32 len, u32 seed);
using rht_obj_hashfn_t = u32 (*)(const void *obj, u32 seed);

struct rhashtable_params {
	size_t nelem_hint;	// expected elements; 0: start with 64 buckets
	size_t key_len;		// 0: objects are hashed by obj_hashfn
	size_t key_offset;
	size_t head_offset;	// where the rhash_head sits in the object
	u32 hash_rnd;		// seed; 0: drawn from the random pool
	size_t max_shift;	// 0: no largest size
	size_t min_shift;	// raised to at least 2
	rht_hashfn_t hashfn;
	rht_obj_hashfn_t obj_hashfn;
	bool (*grow_decision)(const rhashtable *ht, size_t size);
	bool (*shrink_decision)(const rhashtable *ht, size_t size);
	// Carried for callers that want to assert their mutex; the table never calls it.
	int (*mutex_is_held)();
};

struct rhashtable {
	bucket_table *tbl;	// published to readers
	size_t nelems;
	size_t shift;		// log2 of the bucket count
	rhashtable_params p;
};

// -EINVAL without the hash callback the key length calls for, -ENOMEM; else 0. Raises
// params->min_shift to at least 2.
[[nodiscard]] int rhashtable_init(rhashtable *ht, rhashtable_params *params);
// Frees the bucket array; the objects stay the caller's.
void rhashtable_destroy(rhashtable *ht);

[[nodiscard]] u32 rhashtable_hashfn(const rhashtable *ht, const void *key, u32 len);
[[nodiscard]] u32 rhashtable_obj_hashfn(const rhashtable *ht, const void *obj);

// Under the RCU read lock. The first object whose key equals key, or null; the table must
// have a key length.
[[nodiscard]] void *rhashtable_lookup(const rhashtable *ht, const void *key);
// The first object in key's chain for which compare(object, arg) is true, or null.
[[nodiscard]] void *rhashtable_lookup_compare(const rhashtable *ht, const void *key,
					      bool (*compare)(void *obj, void *arg), void *arg);

// At the head of its chain; may grow the table (and sleep).
void rhashtable_insert(rhashtable *ht, rhash_head *obj, gfp_t gfp);
// False, changing nothing, when obj is not in the table; may shrink the table.
bool rhashtable_remove(rhashtable *ht, rhash_head *obj, gfp_t gfp);
// Unlinks obj, which pprev points at.
void rhashtable_remove_pprev(rhashtable *ht, rhash_head *obj, rhash_head **pprev, gfp_t gfp);

// Double or halve the bucket array: 0 (also when the size is at its limit) or -ENOMEM.
// Sleep for grace periods.
[[nodiscard]] int rhashtable_expand(rhashtable *ht, gfp_t gfp);
[[nodiscard]] int rhashtable_shrink(rhashtable *ht, gfp_t gfp);

// The usual decisions: grow above 75 % load, shrink below 30 %.
bool rht_grow_above_75(const rhashtable *ht, size_t size);
bool rht_shrink_below_30(const rhashtable *ht, size_t size);

// The object whose link is head.
inline void *
rht_obj(const rhashtable *ht, const rhash_head *head)
{
	return const_cast<char *>(reinterpret_cast<const char *>(head)) - ht->p.head_offset;
}

} // namespace kernel
