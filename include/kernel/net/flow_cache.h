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

struct flow_cache_slot;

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
flow_cache_object *flow_cache_lookup(flow_cache *fc, const flow_key *key, u16 family, u8 dir,
				     flow_resolve_t resolver, void *ctx);
// Drops every entry no longer valid.
void flow_cache_flush(flow_cache *fc);
// The next lookup draws a new seed and empties the table.
void flow_cache_reseed(flow_cache *fc);

} // namespace kernel
