// The destination cache: dst, the common head of every routing result (IPv4 and IPv6
// routes and IPsec bundles embed it as their first member), and dst_operations, the family
// behind an entry. Families keep entries in their own tables; this layer allocates them from
// the family's cache, counts references, destroys uncached entries at their last release
// (after a grace period) and collects the entries a family dropped from its table once
// nobody holds them, moves entries off a device that goes away, and copies shared metrics
// before they are written.
//
// References: whoever got an entry from dst_alloc or dst_hold drops it with dst_release. A
// cached entry at zero stays in its family's table or on the collector's lists; the
// collector is the only one that frees it.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

struct dst_operations;
struct kmem_cache;
struct neighbour;
struct net_device;
struct notifier_block;
struct sock;

// Metrics 1 to RTAX_MAX, metric n at index n - 1.

// The metrics word: the array's address, bit 0 set while it is shared and read-only.
constexpr uintptr_t DST_METRICS_READ_ONLY = 0x1;
constexpr uintptr_t DST_METRICS_FLAGS = 0x3;

// dst::flags bits of this layer (the families own the others).
constexpr u16 DST_NOHASH = 0x0008;	// a child only its parent references
constexpr u16 DST_NOCACHE = 0x0010;	// destroyed at its last release
constexpr u16 DST_NOCOUNT = 0x0020;	// left out of the family's entry counter

// dst::obsolete
constexpr s16 DST_OBSOLETE_NONE = 0;
constexpr s16 DST_OBSOLETE_DEAD = 2;
constexpr s16 DST_OBSOLETE_FORCE_CHK = -1;
constexpr s16 DST_OBSOLETE_KILL = -2;

struct dst {
	rcu_head rcu;			// deferred destruction of uncached entries
	dst *child;			// next entry of a chain, one reference held on it
	net_device *dev;		// a device reference held, or null
	dst_operations *ops;
	uintptr_t metrics;
	unsigned long expires;		// jiffies, 0: never
	dst *path;			// the chain's last entry (itself for a plain route)
	dst *origin;
	void *xfrm_state;
	int (*input)(sk_buff *skb);
	int (*output)(sock *sk, sk_buff *skb);
	u16 flags;
	u16 confirm_pending;
	s16 error;
	s16 obsolete;
	u16 header_room;
	u16 trailer_room;
	u32 class_id;
	atomic_t refs;
	int use_count;
	unsigned long last_use;
	dst *next;			// the family's hash chain, then the collector's lists
};

// One family's (and kind's) operations. Empty slots are skipped.
struct dst_operations {
	u16 family;
	u16 protocol;			// network order
	unsigned gc_thresh;		// entry count above which allocation asks gc first
	int (*gc)(dst_operations *ops);	// non-zero: the allocation fails
	dst *(*check)(dst *entry, u32 cookie);
	unsigned (*default_advmss)(const dst *entry);
	unsigned (*mtu)(const dst *entry);
	u32 *(*cow_metrics)(dst *entry, uintptr_t old);
	void (*destroy)(dst *entry);
	void (*ifdown)(dst *entry, net_device *dev, bool unregister);
	dst *(*negative_advice)(dst *entry);
	void (*link_failure)(sk_buff *skb);
	void (*update_pmtu)(dst *entry, sock *sk, sk_buff *skb, u32 mtu);
	void (*redirect)(dst *entry, sock *sk, sk_buff *skb);
	int (*local_out)(sk_buff *skb);
	neighbour *(*neigh_lookup)(const dst *entry, sk_buff *skb, const void *address);
	kmem_cache *kmem_cachep;	// the family's records, each beginning with a dst
	u64 entries;			// changed with bottom halves off
};

// The shared all-zero metrics every new entry starts with.
extern const u32 dst_default_metrics[RTAX_MAX];

// ---- Entries (dst.cpp) ----

// A new entry from the family's cache (never sleeps), or null when gc refused or memory ran
// out. dev gets a reference when given.
[[nodiscard]] dst *dst_alloc(dst_operations *ops, net_device *dev, int initial_ref,
			     int initial_obsolete, u16 flags);
// References, any context. In line: every routed packet takes or drops one. A hold is
// taken only through a pointer that is already safe to use (a counted reference or a
// read-side section), so it orders nothing: the increment needs no barrier, only the
// release, whose count decides the entry's end, keeps a full one.
inline void
dst_hold(dst *entry)
{
	atomic_add_relaxed(1, &entry->refs);
}

// What a release that left count references (read with the entry's flags before it) must
// do: destroy an uncached entry at zero after a grace period, warn below zero.
void dst_release_last(dst *entry, u16 flags, int count);

// Drops a reference; null is ignored. Only a release to zero or below leaves the line.
inline void
dst_release(dst *entry)
{
	if (!entry)
		return;
	const u16 flags = entry->flags;
	const int left = atomic_sub_return(1, &entry->refs);
	if (left < 0 || (!left && (flags & DST_NOCACHE)))
		dst_release_last(entry, flags, left);
}

// The family took the entry out of its table: it dies once nobody references it. Any context.
void __dst_free(dst *entry);
// Frees the entry now: null, or a child still referenced that the caller must hand to the
// collector.
[[nodiscard]] dst *dst_destroy(dst *entry);

// The common cow_metrics: a private copy of the metrics, or the array another writer
// installed first, or null (no memory; the entry keeps its read-only metrics).
[[nodiscard]] u32 *dst_cow_metrics_generic(dst *entry, uintptr_t old);
// Gives a private metrics array back (from a family's destroy, when bit 0 is clear).
void __dst_destroy_metrics_generic(dst *entry, uintptr_t old);

// The packet's entry (borrowed or counted), or null.
inline dst *
skb_dst(const sk_buff *skb)
{
	return reinterpret_cast<dst *>(skb->dst_ref & ~uintptr_t{1});
}

// Drops the packet's entry (releasing a counted one).
inline void
skb_dst_drop(sk_buff *skb)
{
	if (skb->dst_ref && !(skb->dst_ref & 1))
		dst_release(reinterpret_cast<dst *>(skb->dst_ref));
	skb->dst_ref = 0;
}

// Turns a borrowed entry into a counted one, so that it outlives the read-side section.
inline void
skb_dst_force(sk_buff *skb)
{
	if (skb->dst_ref & 1) {
		skb->dst_ref &= ~uintptr_t{1};
		dst_hold(reinterpret_cast<dst *>(skb->dst_ref));
	}
}

// Attaches the entry without a reference, valid only in the read-side section the caller is
// in; an uncached entry gets a counted reference instead unless force.
void __skb_dst_set_noref(sk_buff *skb, dst *entry, bool force);

// The input and output of new, dead and downed entries: they drop the packet. 0.
int dst_discard_input(sk_buff *skb);
int dst_discard_sk(sock *sk, sk_buff *skb);

inline u32 *
dst_metrics_ptr(const dst *entry)
{
	return reinterpret_cast<u32 *>(entry->metrics & ~DST_METRICS_FLAGS);
}

inline bool
dst_metrics_read_only(const dst *entry)
{
	return entry->metrics & DST_METRICS_READ_ONLY;
}

// The array to write metrics into, copied first while it is shared; null when no copy
// could be had.
inline u32 *
dst_metrics_write_ptr(dst *entry)
{
	const uintptr_t word = entry->metrics;
	if (word & DST_METRICS_READ_ONLY)
		return entry->ops->cow_metrics(entry, word);
	return reinterpret_cast<u32 *>(word & ~DST_METRICS_FLAGS);
}

inline u32
dst_metric_raw(const dst *entry, unsigned metric)
{
	return dst_metrics_ptr(entry)[metric - 1];
}

inline void
dst_metric_set(dst *entry, unsigned metric, u32 value)
{
	if (u32 *p = dst_metrics_write_ptr(entry))
		p[metric - 1] = value;
}

// ---- The collector and device events (dst_gc.cpp) ----

// The collection work: destroys the dropped entries nobody references and reschedules
// itself, backing off while entries stay referenced. Process context; sleeps.
void dst_collect();
// The device notifier: on down (2) entries of the device get the discard handlers, on
// final unregistration (17) they move to the loopback device. NOTIFY_DONE. Sleeps.
int dst_device_event(notifier_block *nb, unsigned long event, void *info);
extern notifier_block dst_device_notifier;

// The collector's state, for diagnostics and tests.
struct dst_collector_state {
	unsigned long gc_step;		// jiffies
	unsigned long gc_delay;		// jiffies of the last scheduled run
	unsigned held;			// entries examined and still referenced
	unsigned garbage;		// entries handed over, not examined yet
};
[[nodiscard]] dst_collector_state dst_collector_state_now();

} // namespace kernel
