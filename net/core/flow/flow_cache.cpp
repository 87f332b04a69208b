// The flow cache: 1024 buckets of flows, each with the object resolved for it and the
// generation it was resolved at; shrunk to 2 valid entries a bucket past 4096 entries.
// The entry of the last lookup is tried first, without the hash: a flow's packets mostly
// come one after another.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/flow_cache.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/hash.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 buckets = 1u << flow_cache_bucket_shift;

u32
key_words(u16 family)
{
	return flow_cache_key_words(family);
}

u32
generation(const flow_cache *fc)
{
	return static_cast<u32>(atomic_read(fc->genid));
}

bool
slot_valid(const flow_cache *fc, flow_cache_slot *s)
{
	if (s->genid != generation(fc))
		return false;
	return !s->object || s->object->ops->check(s->object);
}

// Unlinks an entry and frees it with its object.
void
slot_remove(flow_cache *fc, flow_cache_slot *s)
{
	hlist_del(&s->link);
	fc->entry_count--;
	if (fc->last == s)
		fc->last = nullptr;
	if (s->object)
		s->object->ops->del(s->object);
	kfree(s);
}

// Keeps the first keep valid entries of every bucket.
void
shrink_to(flow_cache *fc, u32 keep)
{
	for (u32 b = 0; b < buckets; b++) {
		u32 kept = 0;
		flow_cache_slot *s;
		hlist_node *tmp;
		hlist_for_each_entry_safe(s, tmp, &fc->buckets[b], link) {
			if (kept < keep && slot_valid(fc, s)) {
				kept++;
				continue;
			}
			slot_remove(fc, s);
		}
	}
}

// Words compared with a branch each: the bucket walk's keys mostly differ early.
[[gnu::always_inline]] inline bool
key_equal(const u32 *a, const u32 *b, u32 words)
{
	for (u32 i = 0; i < words; i++)
		if (a[i] != b[i])
			return false;
	return true;
}

[[gnu::always_inline]] inline bool
last_matches(const flow_cache_slot *s, const u32 *k, u32 words, u16 family, u8 dir)
{
	if (!s || s->family != family || s->dir != dir)
		return false;
	switch (words) {
	case 8:
		return flow_cache_key_equal(s->key, k, 8);
	case 15:
		return flow_cache_key_equal(s->key, k, 15);
	default:
		return key_equal(s->key, k, words);
	}
}

flow_cache_slot *
find(hlist_head *head, const u32 *key, u32 words, u16 family, u8 dir)
{
	flow_cache_slot *s;
	hlist_for_each_entry(s, head, link)
		if (s->family == family && s->dir == dir && key_equal(s->key, key, words))
			return s;
	return nullptr;
}

flow_cache_slot *
new_slot(flow_cache *fc, hlist_head *head, const u32 *key, u32 words, u16 family, u8 dir)
{
	if (fc->entry_count > fc->shrink_trigger)
		shrink_to(fc, fc->shrink_target / buckets);
	auto *s = static_cast<flow_cache_slot *>(kzalloc(sizeof(flow_cache_slot), GFP_ATOMIC));
	if (!s)
		return nullptr;
	s->family = family;
	s->dir = dir;
	memcpy(s->key, key, words * 4);
	hlist_add_head(&s->link, head);
	fc->entry_count++;
	return s;
}

void
reseed_timer_fire(unsigned long data)
{
	auto *fc = reinterpret_cast<flow_cache *>(data);
	fc->reseed_pending = true;
	(void)mod_timer(&fc->reseed_timer, jiffies + flow_cache_reseed_interval);
}

// Asks the resolver, handing over the entry's old object, and keeps the answer in the
// entry (s, or none: then nothing is kept).
[[gnu::noinline]] flow_cache_object *
resolve_into(flow_cache *fc, flow_cache_slot *s, const flow_key *key, u16 family, u8 dir,
	     flow_resolve_t resolver, void *ctx)
{
	flow_cache_object *old = s ? s->object : nullptr;
	if (s)
		s->object = nullptr;
	flow_cache_object *ans = resolver(key, family, dir, old, ctx);
	if (s) {
		s->genid = generation(fc);
		if (IS_ERR(ans))
			s->genid--;
		else
			s->object = ans;
	} else if (ans && !IS_ERR(ans)) {
		ans->ops->del(ans);
	}
	return ans;
}

// The re-seed, the last entry or the hash and the bucket walk, the new entry, the stale
// entry and the resolver.
flow_cache_object *
lookup_slow(flow_cache *fc, const flow_key *key, u32 words, u16 family, u8 dir,
	    flow_resolve_t resolver, void *ctx)
{
	flow_cache_slot *s = nullptr;
	bool fresh = false;
	if (words && fc->buckets) {
		if (fc->reseed_pending) {
			fc->seed = get_random_int();
			fc->reseed_pending = false;
			shrink_to(fc, 0);
		}
		const auto *k = reinterpret_cast<const u32 *>(key);
		s = fc->last;
		if (!last_matches(s, k, words, family, dir)) {
			hlist_head *head =
				&fc->buckets[hash_lookup3_words(k, words, fc->seed) & (buckets - 1)];
			s = find(head, k, words, family, dir);
			if (!s) {
				s = new_slot(fc, head, k, words, family, dir);
				fresh = true;
			}
			fc->last = s;
		}
		if (s && !fresh) {
			if (s->genid == generation(fc)) {
				if (!s->object)
					return nullptr;
				if (flow_cache_object *obj = s->object->ops->get(s->object))
					return obj;
			} else if (s->object) {
				s->object->ops->del(s->object);
				s->object = nullptr;
			}
		}
	}
	return resolve_into(fc, s, key, family, dir, resolver, ctx);
}

} // namespace

int
flow_cache_init(flow_cache *fc, atomic_t *genid)
{
	fc->last = nullptr;	// a cache whose table failed is still looked up, uncached
	fc->buckets = static_cast<hlist_head *>(kzalloc(buckets * sizeof(hlist_head), GFP_KERNEL));
	if (!fc->buckets) {
		printk(KERN_ERR "NET: failed to allocate flow cache sz %zu\n",
		       buckets * sizeof(hlist_head));
		return -ENOMEM;
	}
	fc->entry_count = 0;
	fc->seed = get_random_int();
	fc->reseed_pending = false;
	fc->shrink_target = 2048;
	fc->shrink_trigger = 4096;
	fc->genid = genid;
	setup_timer(&fc->reseed_timer, reseed_timer_fire, reinterpret_cast<unsigned long>(fc));
	(void)mod_timer(&fc->reseed_timer, jiffies + flow_cache_reseed_interval);
	return 0;
}

void
flow_cache_fini(flow_cache *fc)
{
	if (!fc->buckets)
		return;
	// The timer re-arms itself: retry until it is neither pending nor running.
	while (try_to_del_timer_sync(&fc->reseed_timer) < 0)
		;
	shrink_to(fc, 0);
	kfree(fc->buckets);
	fc->buckets = nullptr;
}

void
flow_cache_flush(flow_cache *fc)
{
	for (u32 b = 0; b < buckets; b++) {
		flow_cache_slot *s;
		hlist_node *tmp;
		hlist_for_each_entry_safe(s, tmp, &fc->buckets[b], link) {
			if (slot_valid(fc, s))
				continue;
			slot_remove(fc, s);
		}
	}
}

void
flow_cache_reseed(flow_cache *fc)
{
	fc->reseed_pending = true;
}

flow_cache_object *
flow_cache_resolve_last(flow_cache *fc, const flow_key *key, u16 family, u8 dir,
			flow_resolve_t resolver, void *ctx)
{
	return resolve_into(fc, fc->last, key, family, dir, resolver, ctx);
}

flow_cache_object *
flow_cache_lookup_slow(flow_cache *fc, const flow_key *key, u16 family, u8 dir,
		       flow_resolve_t resolver, void *ctx)
{
	return lookup_slow(fc, key, key_words(family), family, dir, resolver, ctx);
}

} // namespace kernel
