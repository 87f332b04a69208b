// Fragment reassembly queues, shared by the families that reassemble: a family (one static
// inet_frags) owns a 1024-chain hash of queues under a random seed, the queue cache and the
// worker that evicts old queues; each namespace keeps its memory in use and thresholds.
// IPv4's family is in net/ipv4/frag.
//
// Fragments arrive in softirq context; timers expire there too; the worker runs with bottom
// halves off. Chains and queues are guarded by bottom halves being off on the one
// processor; the seed count orders a rehash against placing and unlinking. A queue is
// born with three references (its finder, its chain, its timer) and freed by the last.
#pragma once

#include <kernel/locking/seqcount.h>
#include <kernel/time/ktime.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct kmem_cache;
struct net_namespace;
struct sk_buff;
struct sysctl_registration;
struct sysctl_table;

constexpr unsigned INETFRAGS_HASHSZ = 1024;
constexpr unsigned INETFRAGS_MAXDEPTH = 128;	// other queues a chain may hold for a new one
constexpr unsigned INETFRAGS_EVICT_BUCKETS = 128;	// chains per worker run
constexpr unsigned INETFRAGS_EVICT_MAX = 512;		// queues per worker run
constexpr unsigned long INETFRAGS_MIN_REBUILD_INTERVAL = 5 * 100;	// jiffies

// One namespace's reassembly state of one family.
struct netns_frags {
	s64 mem;		// live queues' object sizes plus held fragments' true sizes
	int timeout;		// jiffies
	int high_thresh;	// bytes: no new queue above it
	int low_thresh;		// bytes: the worker evicts down to it
};

// inet_frag_reasm_queue::flags
constexpr u8 INET_FRAG_FIRST_IN = 1;
constexpr u8 INET_FRAG_LAST_IN = 2;
constexpr u8 INET_FRAG_COMPLETE = 4;	// killed: out of its chain, takes no fragment
constexpr u8 INET_FRAG_EVICTED = 8;	// moved off its chain by eviction

// The generic head of a family's queue.
struct inet_frag_reasm_queue {
	wheel_timer timer;	// expiry, 'timeout' after the queue was made
	hlist_node list;	// in its chain
	atomic_t refcnt;
	sk_buff *fragments;	// ordered by offset
	sk_buff *fragments_tail;
	ktime_t stamp;		// of the latest fragment
	int len;		// end of the data: the last fragment's end, else the largest seen
	int meat;		// bytes held
	u8 flags;
	u16 max_size;		// largest header-plus-data of a fragment with DF
	netns_frags *net;
};

// A family's table and operations.
struct inet_frags {
	hlist_head hash[INETFRAGS_HASHSZ];
	work_struct frags_work;		// runs inet_frag_evict_worker
	unsigned next_bucket;		// the worker's round-robin position
	unsigned long last_rebuild_jiffies;
	bool rebuild;			// an overlong chain asked for a new seed
	u32 rnd;			// mixed into every hash
	seqcount rnd_seq;		// a rehash is running or ran: recompute the chain
	int qsize;			// the family's queue object size
	unsigned (*hashfn)(const inet_frag_reasm_queue *q);
	bool (*match)(const inet_frag_reasm_queue *q, const void *key);
	void (*constructor)(inet_frag_reasm_queue *q, const void *key);
	void (*destructor)(inet_frag_reasm_queue *q);	// may be null
	void (*skb_free)(sk_buff *skb);			// may be null
	void (*frag_expire)(unsigned long q);		// the timer's function
	kmem_cache *frags_cachep;
	const char *frags_cache_name;
};

// Sets up the worker, chains and seed count and creates the queue cache: 0 or -ENOMEM.
[[nodiscard]] int inet_frags_init(inet_frags *f);
// Cancels the worker (waiting for it) and destroys the cache. Sleeps.
void inet_frags_fini(inet_frags *f);
inline void
inet_frags_init_net(netns_frags *nf)
{
	nf->mem = 0;
}
// Evicts every queue of the namespace.
void inet_frags_exit_net(netns_frags *nf, inet_frags *f);
// A namespace's copy of a family's threshold settings (high threshold, low threshold and
// time-out, in that order, then the end), pointed at its netns_frags and registered under
// path: the registration, or null without memory. The thresholds bound each other.
[[nodiscard]] sysctl_registration *inet_frags_sysctl_register(net_namespace *net,
							       const char *path,
							       const sysctl_table *table,
							       size_t size, netns_frags *nf);
// Unregisters such a copy and frees it.
void inet_frags_sysctl_unregister(sysctl_registration *hdr);
// The queue for key (hash from the family), made when missing: referenced, null (no
// memory, over the high threshold) or ERR_PTR(-ENOBUFS) for an overlong chain.
[[nodiscard]] inet_frag_reasm_queue *inet_frag_find(netns_frags *nf, inet_frags *f,
						     const void *key, unsigned hash);
// Stops the timer and takes the queue out of its chain, marking it complete.
void inet_frag_kill(inet_frag_reasm_queue *q, inet_frags *f);
// Frees a complete queue with its fragments; the last reference calls it.
void inet_frag_destroy(inet_frag_reasm_queue *q, inet_frags *f);
// Evicts chain hash's queues while memory is at or above the low threshold (every queue
// when it is 0): the count evicted.
unsigned inet_frag_evict_bucket(inet_frags *f, unsigned hash);
// The warning for an overlong chain (q is -ENOBUFS), after prefix.
void inet_frag_maybe_warn_overflow(inet_frag_reasm_queue *q, const char *prefix);

inline void
inet_frag_put(inet_frag_reasm_queue *q, inet_frags *f)
{
	if (atomic_dec_and_test(&q->refcnt))
		inet_frag_destroy(q, f);
}

// Joining a complete queue: the completing buffer (prev's successor, or the first) takes
// the head's place, so that the caller's pointer ends up holding the packet. 0 or -ENOMEM.
[[nodiscard]] int inet_frag_completing_head(inet_frag_reasm_queue *q, sk_buff *prev);
// A head that carries a fragment list of its own hands it to an empty buffer behind it, so
// that the other fragments chain behind the head's bytes in order. 0 or -ENOMEM.
[[nodiscard]] int inet_frag_split_head_chain(inet_frag_reasm_queue *q, sk_buff *head);

// Memory accounting of a namespace's held fragments.
inline void
add_frag_mem_limit(netns_frags *nf, int bytes)
{
	nf->mem += bytes;
}
inline void
sub_frag_mem_limit(netns_frags *nf, int bytes)
{
	nf->mem -= bytes;
}

} // namespace kernel
