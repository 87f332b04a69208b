// The resizable hash table. Readers never lock: they load the published bucket array and
// walk a chain, comparing keys. A resize therefore never moves a link that a reader could
// be following into a state where the reader misses an object of its own bucket:
//
// - Expanding first points every new bucket at the first object of its own in the old
//   chain, so each new chain still runs on through the sibling bucket's objects ("zipped"),
//   publishes the new array, and then unzips one link per old chain per pass, with a grace
//   period between passes so that no reader still stands on a link that changes.
// - Shrinking appends each upper old chain to the end of its lower partner; readers of the
//   old array merely see extra objects.
//
// The caller serialises all writers, so the table's own fields need no lock; the stores
// that readers can see are release stores, their loads acquire loads.
#include <lib/hash/rhashtable.h>

#include <uapi/errno.h>
#include <lib/env.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr size_t default_bucket_count = 64;
constexpr size_t smallest_min_shift = 2;

template <typename T>
inline T *
rcu_load(T *const *slot)
{
	return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

template <typename T>
inline void
rcu_publish(T **slot, T *value)
{
	__atomic_store_n(slot, value, __ATOMIC_RELEASE);
}

size_t
log2_of(size_t power_of_two)
{
	return size_t(__builtin_ctzl(power_of_two));
}

size_t
roundup_pow_of_two(size_t n)
{
	size_t p = 1;
	while (p < n)
		p <<= 1;
	return p;
}

size_t
bucket_table_bytes(size_t size)
{
	return sizeof(bucket_table) + size * sizeof(rhash_head *);
}

// Zeroed; kmalloc first, the vmalloc area when kmalloc has no block that large.
bucket_table *
bucket_table_alloc(size_t size, gfp_t gfp)
{
	size_t bytes = bucket_table_bytes(size);
	void *mem = __kmalloc(bytes, gfp);

	if (mem)
		memset(mem, 0, bytes);
	else
		mem = vzalloc(bytes);
	auto *tbl = static_cast<bucket_table *>(mem);
	if (tbl)
		tbl->size = size;
	return tbl;
}

void
bucket_table_free(const bucket_table *tbl)
{
	kvfree(tbl);
}

u32
bucket_of(const rhashtable *ht, const rhash_head *head, size_t size)
{
	const void *obj = rht_obj(ht, head);
	u32 hash;

	if (ht->p.key_len)
		hash = ht->p.hashfn(static_cast<const char *>(obj) + ht->p.key_offset,
				    u32(ht->p.key_len), ht->p.hash_rnd);
	else
		hash = ht->p.obj_hashfn(obj, ht->p.hash_rnd);
	return hash & u32(size - 1);
}

size_t
initial_bucket_count(const rhashtable_params *params)
{
	if (!params->nelem_hint)
		return default_bucket_count;
	size_t wanted = roundup_pow_of_two(u32(params->nelem_hint * 4) / 3);
	size_t smallest = size_t(1) << params->min_shift;
	return wanted > smallest ? wanted : smallest;
}

// Starting at link, the first object of new bucket h, or null.
rhash_head *
next_in_bucket(const rhashtable *ht, rhash_head *link, u32 h, size_t size)
{
	while (link && bucket_of(ht, link, size) != h)
		link = link->next;
	return link;
}

// Step 3 of an expansion: every new bucket starts at its first object in the old chain.
void
point_new_buckets_into_old_chains(const rhashtable *ht, const bucket_table *old_tbl,
				  bucket_table *new_tbl)
{
	for (size_t i = 0; i < new_tbl->size; i++) {
		rhash_head *first = old_tbl->buckets[i & (old_tbl->size - 1)];
		new_tbl->buckets[i] = next_in_bucket(ht, first, u32(i), new_tbl->size);
	}
}

// One unzip step of old chain j (whose cursor is the old bucket head): skip the run of
// objects of one new bucket and link its last object to that bucket's next object past
// the run. Returns whether the chain still has work.
bool
unzip_one_link(const rhashtable *ht, bucket_table *old_tbl, size_t j, size_t new_size)
{
	rhash_head *p = old_tbl->buckets[j];
	if (!p)
		return false;

	u32 h = bucket_of(ht, p, new_size);
	while (p->next && bucket_of(ht, p->next, new_size) == h)
		p = p->next;
	old_tbl->buckets[j] = p->next;
	__atomic_store_n(&p->next, next_in_bucket(ht, p->next, h, new_size), __ATOMIC_RELEASE);
	return old_tbl->buckets[j] != nullptr;
}

void
unzip_chains(const rhashtable *ht, bucket_table *old_tbl, size_t new_size)
{
	bool more;

	do {
		synchronize_sched();
		more = false;
		for (size_t j = 0; j < old_tbl->size; j++)
			more |= unzip_one_link(ht, old_tbl, j, new_size);
	} while (more);
}

// Step 3 of a shrink: new bucket i is old chain i followed by old chain i + new size. Done
// through the tail link, so an empty lower chain hands the head to the upper one.
void
join_chain_pairs(const bucket_table *old_tbl, bucket_table *new_tbl)
{
	for (size_t i = 0; i < new_tbl->size; i++) {
		rhash_head **tail = &new_tbl->buckets[i];
		*tail = old_tbl->buckets[i];
		while (*tail)
			tail = &(*tail)->next;
		rcu_publish(tail, old_tbl->buckets[i + new_tbl->size]);
	}
}

} // namespace

int
rhashtable_init(rhashtable *ht, rhashtable_params *params)
{
	if (params->key_len ? !params->hashfn : !params->obj_hashfn)
		return -EINVAL;
	if (params->min_shift < smallest_min_shift)
		params->min_shift = smallest_min_shift;

	size_t size = initial_bucket_count(params);
	bucket_table *tbl = bucket_table_alloc(size, GFP_KERNEL);
	if (!tbl)
		return -ENOMEM;

	memset(ht, 0, sizeof(*ht));
	ht->shift = log2_of(size);
	ht->p = *params;
	rcu_publish(&ht->tbl, tbl);
	if (!ht->p.hash_rnd)
		get_random_bytes(&ht->p.hash_rnd, sizeof(ht->p.hash_rnd));
	return 0;
}

void
rhashtable_destroy(rhashtable *ht)
{
	bucket_table_free(ht->tbl);
	ht->tbl = nullptr;
}

u32
rhashtable_hashfn(const rhashtable *ht, const void *key, u32 len)
{
	const bucket_table *tbl = rcu_load(&ht->tbl);
	return ht->p.hashfn(key, len, ht->p.hash_rnd) & u32(tbl->size - 1);
}

u32
rhashtable_obj_hashfn(const rhashtable *ht, const void *obj)
{
	const bucket_table *tbl = rcu_load(&ht->tbl);
	const auto *head = reinterpret_cast<const rhash_head *>(
		static_cast<const char *>(obj) + ht->p.head_offset);
	return bucket_of(ht, head, tbl->size);
}

void *
rhashtable_lookup_compare(const rhashtable *ht, const void *key,
			  bool (*compare)(void *obj, void *arg), void *arg)
{
	// A table hashed by object has no key hash to find key's chain with.
	if (!ht->p.hashfn) {
		warn_slowpath_null("lib/rhashtable", __LINE__);
		return nullptr;
	}
	const bucket_table *tbl = rcu_load(&ht->tbl);
	u32 hash = ht->p.hashfn(key, u32(ht->p.key_len), ht->p.hash_rnd) & u32(tbl->size - 1);

	for (rhash_head *he = rcu_load(&tbl->buckets[hash]); he; he = rcu_load(&he->next)) {
		void *obj = rht_obj(ht, he);
		if (compare(obj, arg))
			return obj;
	}
	return nullptr;
}

namespace {

struct key_match {
	const rhashtable *ht;
	const void *key;
};

bool
key_equals(void *obj, void *arg)
{
	const auto *match = static_cast<const key_match *>(arg);
	const rhashtable_params &p = match->ht->p;
	return memcmp(static_cast<char *>(obj) + p.key_offset, match->key, p.key_len) == 0;
}

} // namespace

void *
rhashtable_lookup(const rhashtable *ht, const void *key)
{
	if (!ht->p.key_len)
		panic("rhashtable: key lookup in a table without keys\n");
	key_match match = {ht, key};
	return rhashtable_lookup_compare(ht, key, key_equals, &match);
}

void
rhashtable_insert(rhashtable *ht, rhash_head *obj, gfp_t gfp)
{
	bucket_table *tbl = ht->tbl;
	u32 hash = bucket_of(ht, obj, tbl->size);

	obj->next = tbl->buckets[hash];
	rcu_publish(&tbl->buckets[hash], obj);
	ht->nelems++;
	if (ht->p.grow_decision && ht->p.grow_decision(ht, tbl->size))
		(void)rhashtable_expand(ht, gfp);
}

bool
rhashtable_remove(rhashtable *ht, rhash_head *obj, gfp_t gfp)
{
	bucket_table *tbl = ht->tbl;
	rhash_head **pprev = &tbl->buckets[bucket_of(ht, obj, tbl->size)];

	for (; *pprev; pprev = &(*pprev)->next) {
		if (*pprev == obj) {
			rhashtable_remove_pprev(ht, obj, pprev, gfp);
			return true;
		}
	}
	return false;
}

void
rhashtable_remove_pprev(rhashtable *ht, rhash_head *obj, rhash_head **pprev, gfp_t gfp)
{
	rcu_publish(pprev, obj->next);
	ht->nelems--;
	if (ht->p.shrink_decision && ht->p.shrink_decision(ht, ht->tbl->size))
		(void)rhashtable_shrink(ht, gfp);
}

int
rhashtable_expand(rhashtable *ht, gfp_t gfp)
{
	bucket_table *old_tbl = ht->tbl;

	if (ht->p.max_shift && ht->shift >= ht->p.max_shift)
		return 0;
	bucket_table *new_tbl = bucket_table_alloc(old_tbl->size * 2, gfp);
	if (!new_tbl)
		return -ENOMEM;

	ht->shift++;
	point_new_buckets_into_old_chains(ht, old_tbl, new_tbl);
	rcu_publish(&ht->tbl, new_tbl);
	unzip_chains(ht, old_tbl, new_tbl->size);
	bucket_table_free(old_tbl);
	return 0;
}

int
rhashtable_shrink(rhashtable *ht, gfp_t gfp)
{
	bucket_table *old_tbl = ht->tbl;

	if (ht->shift <= ht->p.min_shift)
		return 0;
	bucket_table *new_tbl = bucket_table_alloc(old_tbl->size / 2, gfp);
	if (!new_tbl)
		return -ENOMEM;

	ht->shift--;
	join_chain_pairs(old_tbl, new_tbl);
	rcu_publish(&ht->tbl, new_tbl);
	synchronize_sched();
	bucket_table_free(old_tbl);
	return 0;
}

bool
rht_grow_above_75(const rhashtable *ht, size_t size)
{
	return ht->nelems > (size / 4) * 3;
}

bool
rht_shrink_below_30(const rhashtable *ht, size_t size)
{
	return ht->nelems < (size * 3) / 10;
}

} // namespace kernel
