// The flow cache: per flow, the object an expensive lookup found, kept until the owner's
// generation counter moves. Objects are the owner's, reached through their operations.
#pragma once

#include <kernel/locking/spinlock.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct flow_key;
struct flow_cache_ops;

// The head an object embeds to be cached.
struct flow_cache_object {
	const flow_cache_ops *ops;
};

struct flow_cache_ops {
	// The object with a reference for the caller, or null when it may no longer be used.
	flow_cache_object *(*get)(flow_cache_object *obj);
	// Non-zero while the object is valid.
	int (*check)(flow_cache_object *obj);
	// Drops the cache's reference.
	void (*del)(flow_cache_object *obj);
};

// Answers an object with two references (the cache's and the caller's), null or an error
// pointer; it takes over the cache's reference on old.
using flow_resolve_t = flow_cache_object *(*)(const flow_key *key, u16 family, u8 dir,
					      flow_cache_object *old, void *ctx);

constexpr unsigned flow_cache_bucket_shift = 10;

// A cached flow: its key in whole words, the object resolved for it and the owner's
// generation at that time.
struct flow_cache_slot {
	hlist_node link;
	u16 family;
	u8 dir;
	u32 genid;
	u32 key[15];
	flow_cache_object *object;
};

// Key length in words by family; 0: not cached.
constexpr u32
flow_cache_key_words(u16 family)
{
	return family == 2 ? 8 : family == 10 ? 15 : family == 12 ? 7 : 0;
}

// Keys are whole words (callers clear them before filling), compared without a branch each
// when their length is fixed.
[[gnu::always_inline]] inline bool
flow_cache_key_equal(const u32 *a, const u32 *b, u32 words)
{
	u32 diff = 0;
	for (u32 i = 0; i < words; i++)
		diff |= a[i] ^ b[i];
	return !diff;
}

struct flow_cache {
	hlist_head *buckets;	// 1 << flow_cache_bucket_shift
	// The entry the last lookup found or made: a flow's next packet mostly asks for it
	// again, and finds it without the hash. Cleared whenever an entry leaves the table.
	flow_cache_slot *last;
	u32 entry_count;
	u32 seed;
	bool reseed_pending;
	u32 shrink_target;
	u32 shrink_trigger;
	atomic_t *genid;	// the owner's generation
	wheel_timer reseed_timer;	// every flow_cache_reseed_interval jiffies
};

// Ten minutes: seeds are renewed so that chain lengths cannot be steered from outside.
constexpr unsigned long flow_cache_reseed_interval = 60000;

// 0 or -12.
int flow_cache_init(flow_cache *fc, atomic_t *genid);
void flow_cache_fini(flow_cache *fc);
// The object for key (with a reference for the caller), resolved on a miss: null for none,
// or an error pointer.
flow_cache_object *flow_cache_lookup_slow(flow_cache *fc, const flow_key *key, u16 family, u8 dir,
					  flow_resolve_t resolver, void *ctx);
// The last entry's object refused to be taken: its flow is resolved again.
flow_cache_object *flow_cache_resolve_last(flow_cache *fc, const flow_key *key, u16 family, u8 dir,
					   flow_resolve_t resolver, void *ctx);

// The last lookup's entry, when it is key's, current and no re-seed waits.
template <u32 words>
[[gnu::always_inline]] inline flow_cache_slot *
flow_cache_last_entry(const flow_cache *fc, const flow_key *key, u16 family, u8 dir)
{
	flow_cache_slot *s = fc->last;
	if (!s || fc->reseed_pending || s->family != family || s->dir != dir ||
	    s->genid != static_cast<u32>(atomic_read(fc->genid)))
		return nullptr;
	return flow_cache_key_equal(s->key, reinterpret_cast<const u32 *>(key), words) ? s : nullptr;
}

using flow_cache_get_t = flow_cache_object *(*)(flow_cache_object *obj);

// flow_cache_lookup_slow, with the usual case in line: an IPv4 flow's next packet, whose
// entry is the last one. An owner may name the get of its usual objects, called directly
// (in line) when it is the object's.
template <flow_cache_get_t usual_get = nullptr>
[[gnu::always_inline]] inline flow_cache_object *
flow_cache_lookup(flow_cache *fc, const flow_key *key, u16 family, u8 dir,
		  flow_resolve_t resolver, void *ctx)
{
	if (family == 2) {
		if (flow_cache_slot *s = flow_cache_last_entry<flow_cache_key_words(2)>(fc, key, 2, dir)) {
			flow_cache_object *obj = s->object;
			if (!obj)
				return nullptr;
			flow_cache_object *got;
			if constexpr (usual_get != nullptr)
				got = obj->ops->get == usual_get ? usual_get(obj) : obj->ops->get(obj);
			else
				got = obj->ops->get(obj);
			if (got)
				return got;
			return flow_cache_resolve_last(fc, key, family, dir, resolver, ctx);
		}
	}
	return flow_cache_lookup_slow(fc, key, family, dir, resolver, ctx);
}
// Drops every entry no longer valid.
void flow_cache_flush(flow_cache *fc);
// The next lookup draws a new seed and empties the table.
void flow_cache_reseed(flow_cache *fc);

} // namespace kernel
