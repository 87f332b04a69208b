// The neighbour cache: a family's table maps a next hop's protocol address on one device to
// its link-layer address and tracks whether the mapping still works. The core keeps the
// entries (lookup, creation, bucket growth), the reachability state machine with its timer
// and probes, the queue of packets waiting for resolution, updates, the output functions and
// the link-header cache; the table layer collects entries, keeps proxy entries with their
// delayed-reply queue, and shows tables over netlink, /proc/net/stat and sysctl.
//
// Locks: on this one-processor kernel the entry and table locks are bottom halves held off
// (so no field names a lock for the analysis); lookups and output read under RCU. solicit, error_report, output and the announcements
// are called with bottom halves enabled again, since they may reach the same entry.
//
// References: the bucket link holds one, every armed entry timer one more; whoever got an
// entry from a lookup or a creation drops it with neigh_put, and the last put destroys a
// dead (unlinked) entry after a grace period.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/seqcount.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/neigh_memo.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <lib/string.h>
#include <uapi/netlink/neighbour.h>

namespace kernel {

struct neigh_table;
struct net_device;
struct sk_buff;
struct seq_file;

// State groups.
constexpr u8 NUD_IN_TIMER = NUD_INCOMPLETE | NUD_REACHABLE | NUD_DELAY | NUD_PROBE;
constexpr u8 NUD_VALID = NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE |
			 NUD_DELAY;
constexpr u8 NUD_CONNECTED = NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE;
constexpr u8 NUD_SENDABLE = NUD_CONNECTED | NUD_DELAY | NUD_PROBE;

// neigh_update flags.
constexpr u32 NEIGH_UPDATE_F_OVERRIDE = 0x00000001;
constexpr u32 NEIGH_UPDATE_F_WEAK_OVERRIDE = 0x00000002;
constexpr u32 NEIGH_UPDATE_F_OVERRIDE_ISROUTER = 0x00000004;
constexpr u32 NEIGH_UPDATE_F_ISROUTER = 0x40000000;
constexpr u32 NEIGH_UPDATE_F_ADMIN = 0x80000000;

// Bytes a queued packet counts for in the packet views of the queue limit: the charge of
// one full 1514-byte Ethernet frame.
constexpr int NEIGH_QUEUE_PACKET_BYTES = 1898;

constexpr unsigned MAX_LINK_ADDR_LEN = 32;

struct neighbour {
	neighbour *next;		// bucket chain, published for readers
	neigh_table *table;
	struct neigh_parms *parms;	// one reference held
	unsigned long confirmed;
	unsigned long updated;
	atomic_t refs;
	skb_queue pending_queue;	// waiting for resolution
	unsigned queued_bytes GUARDED_BY(bh_off);	// mem_size sum of pending_queue
	wheel_timer timer;
	unsigned long used;
	atomic_t probes;
	u8 flags;			// NTF_ROUTER
	u8 state;			// NUD_*
	u8 type;
	u8 dead;			// 1 while not linked into the table
	seqcount link_addr_seq;
	u8 link_addr[MAX_LINK_ADDR_LEN];
	u16 hdr_protocol;		// network order: the protocol hdr_cache was built for
	header_cache hdr_cache;
	int (*output)(neighbour *n, sk_buff *skb);
	const struct neigh_operations *ops;
	rcu_head rcu;
	net_device *dev;		// one reference held
	alignas(4) u8 key[];		// the table's key_bytes; the device's private area follows
};

// A family's operations for one kind of device. solicit and error_report may be null.
struct neigh_operations {
	int family;
	void (*solicit)(neighbour *n, sk_buff *skb);
	void (*error_report)(neighbour *n, sk_buff *skb);
	int (*output)(neighbour *n, sk_buff *skb);
	int (*connected_output)(neighbour *n, sk_buff *skb);
};

// The tuning of a table (its defaults) or of one device. The twelve values are contiguous:
// a value's index (its explicit_set bit) is its distance from mcast_solicit.
struct neigh_parms {
	net_device *dev;		// null for the defaults; a reference held
	neigh_parms *next;
	int (*setup_hook)(neighbour *n);	// may be null; negative aborts a creation
	void (*cleanup_hook)(neighbour *n);	// may be null
	neigh_table *table;
	struct neigh_sysctl_table *sysctl_handle;	// null while unregistered
	int dead;
	atomic_t refs;			// the table's list and every entry
	rcu_head rcu;
	int reachable_time;
	int mcast_solicit;
	int ucast_solicit;
	int app_solicit;
	int retrans_time;
	int base_reachable_time;
	int delay_first_probe_time;
	int gc_stale_time;
	int unres_qlen_bytes;
	int proxy_qlen;
	int anycast_delay;
	int proxy_delay;
	int locktime;
	u32 explicit_set;
};
constexpr int NEIGH_VAR_COUNT = 12;
static_assert(__builtin_offsetof(neigh_parms, locktime) -
		      __builtin_offsetof(neigh_parms, mcast_solicit) ==
	      (NEIGH_VAR_COUNT - 1) * sizeof(int));

// The tuning a family's table starts from: the same timers and queues for ARP and neighbour
// discovery, but for locktime (how long an entry's address holds against a newer answer).
constexpr neigh_parms
neigh_default_parms(int locktime)
{
	neigh_parms p = {};
	p.reachable_time = 30 * HZ;
	p.mcast_solicit = 3;
	p.ucast_solicit = 3;
	p.retrans_time = 1 * HZ;
	p.base_reachable_time = 30 * HZ;
	p.delay_first_probe_time = 5 * HZ;
	p.gc_stale_time = 60 * HZ;
	p.unres_qlen_bytes = 65536;
	p.proxy_qlen = 64;
	p.anycast_delay = 1 * HZ;
	p.proxy_delay = (8 * HZ) / 10;
	p.locktime = locktime;
	return p;
}

struct neigh_stats {
	u32 allocs;
	u32 destroys;
	u32 hash_grows;
	u32 res_failed;
	u32 lookups;
	u32 hits;
	u32 rcv_probes_mcast;
	u32 rcv_probes_ucast;
	u32 periodic_gc_runs;
	u32 forced_gc_runs;
	u32 unresolved_discards;
};

struct neigh_buckets {
	neighbour **heads;		// 2^shift chains
	unsigned shift;
	u32 random[4];
	rcu_head rcu;
};

struct proxy_neighbour {
	proxy_neighbour *next;
	net_device *dev;		// null: every device; a reference held
	u8 flags;
	alignas(4) u8 key[];
};

constexpr unsigned PNEIGH_HASH_BUCKETS = 16;

struct neigh_table {
	neigh_table *next;
	int family;
	int entry_bytes;		// 0: the record up to the key, rounded up to 8
	int key_bytes;
	u32 (*hash)(const void *key, const net_device *dev, const u32 random[4]);
	int (*constructor)(neighbour *n);	// may be null
	int (*proxy_constructor)(proxy_neighbour *pn);	// may be null
	void (*proxy_destructor)(proxy_neighbour *pn);	// may be null
	void (*proxy_replay)(sk_buff *skb);	// may be null
	const char *name;
	neigh_parms default_parms;
	int gc_interval;
	int gc_thresh1;
	int gc_thresh2;
	int gc_thresh3;
	unsigned long last_forced_gc;
	delayed_work periodic_gc_work;
	wheel_timer proxy_delay_timer;
	skb_queue proxy_pending;
	atomic_t entries;
	unsigned long last_reach_draw;
	neigh_stats stats;
	neigh_buckets *buckets GUARDED_BY(bh_off);
	proxy_neighbour **proxy_buckets PT_GUARDED_BY(bh_off);	// the heads change, not the array
	struct proc_dir_entry *stat_file;
	u32 unlinks;			// entries unlinked so far; see neigh_memo
};

// ---- Entries and the state machine (neighbour.cpp) ----

inline void
neigh_get(neighbour *n)
{
	atomic_inc(&n->refs);
}

void neigh_destroy(neighbour *n);

inline void
neigh_put(neighbour *n)
{
	if (atomic_dec_and_test(&n->refs))
		neigh_destroy(n);
}

// 0 when the caller may send through n now; 1 when skb (may be null) was queued for
// resolution or freed. Never sleeps.
[[nodiscard]] int __neigh_event_send(neighbour *n, sk_buff *skb);
[[nodiscard]] int neigh_event_check(neighbour *n, sk_buff *skb);

// What a family or an administrator learned: 0, -EPERM or -EINVAL. Never sleeps.
int neigh_update(neighbour *n, const u8 *link_addr, u8 new_state, u32 flags);
// The entry after a solicitation from key arrived (created when needed), referenced, or null.
[[nodiscard]] neighbour *neigh_event_ns(neigh_table *table, const u8 *link_addr,
					const void *key, net_device *dev);
void __neigh_set_probe_once(neighbour *n);

// Output functions: they own skb and answer the device layer's result or an error.
int neigh_resolve_output(neighbour *n, sk_buff *skb);
int neigh_connected_output(neighbour *n, sk_buff *skb);
int neigh_compat_output(neighbour *n, sk_buff *skb);
int neigh_direct_output(neighbour *n, sk_buff *skb);
int neigh_discard_output(neighbour *n, sk_buff *skb);
// neigh_hh_output for a cached header of other than one 16-byte block (none of Ethernet's).
int neigh_hh_output_blocks(const header_cache *hh, sk_buff *skb);

// The cached header's 16-byte block in front of to. The block is 16-byte aligned (an entry
// is a kmalloc block); so is to where the network header sits on a word, as every driver
// and every locally built packet leaves it: then the copy is four word moves.
[[gnu::always_inline]] inline void
neigh_hh_copy_block(u8 *to, const header_cache *hh)
{
	const void *from = __builtin_assume_aligned(hh->data, 16);
	if (!(reinterpret_cast<uintptr_t>(to) & 3)) [[likely]]
		__builtin_memcpy(__builtin_assume_aligned(to, 4), from, 16);
	else
		__builtin_memcpy(to, from, 16);
}

// The fast path of a family whose entry is connected and has a cached header: the header
// is copied in front of the network header (which needs 16-byte-rounded headroom) and the
// packet goes to dev_queue_xmit. The header ends on a 16-byte boundary, so the whole
// rounded block goes in front and leaves the header right before the data. In line: every
// packet sent to a resolved neighbour comes here. Its calls are tail calls, so that a
// caller whose own path has no other needs no frame.
[[gnu::always_inline]] inline int
neigh_hh_output(const header_cache *hh, sk_buff *skb)
{
	unsigned len;
	unsigned seq;
	do {
		seq = seqcount_read_begin(&hh->seq);
		len = hh->len;
		if (len - 1 >= 16) [[unlikely]]
			return neigh_hh_output_blocks(hh, skb);
		neigh_hh_copy_block(skb->data - 16, hh);
	} while (seqcount_read_retry(&hh->seq, seq));
	skb_push(skb, len);
	return dev_queue_xmit(skb);
}

// A random value in [base/2, 3*base/2), 0 for base 0.
[[nodiscard]] int neigh_rand_reach_time(int base);
// Listeners learn that n changed: the network-event chain, then group 3.
void neigh_announce_update(neighbour *n);
// Stops n's timer when its state runs one: 1 when a pending timer was removed.
int neigh_disarm_timer(neighbour *n);
// Drops the table's reference of an entry just unlinked (cleanup hook, delete message).
void neigh_unlinked_release(neighbour *n);
// Turns an unlinked entry's queued packets away (device flush).
void neigh_purge_pending(neighbour *n) REQUIRES(bh_off);
// Binds a new entry's timer to the state machine.
void neigh_bind_timer(neighbour *n);

// ---- Tables and their hash (neighbour_table.cpp) ----

// The entry of key on dev, referenced, or null. Never sleeps.
[[nodiscard]] neighbour *neigh_lookup(neigh_table *table, const void *key, const net_device *dev);
[[nodiscard]] neighbour *neigh_lookup_nodev(neigh_table *table, const void *key);
// Whether an entry's key (aligned as entries keep it) is key, of key_bytes: IPv4's one word
// and IPv6's four compare without a call.
[[nodiscard, gnu::always_inline]] inline bool
neigh_key_bytes_equal(int key_bytes, const u8 *entry_key, const void *key)
{
	const void *entry = __builtin_assume_aligned(entry_key, 4);
	if (key_bytes == 4) {
		u32 a, b;
		__builtin_memcpy(&a, entry, 4);
		__builtin_memcpy(&b, key, 4);
		return a == b;
	}
	if (key_bytes == 16) {
		u32 a[4], b[4];
		__builtin_memcpy(a, entry, 16);
		__builtin_memcpy(b, key, 16);
		return !((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]));
	}
	return !memcmp(entry, key, static_cast<size_t>(key_bytes));
}

[[nodiscard, gnu::always_inline]] inline bool
neigh_key_equal(const neigh_table *table, const u8 *entry_key, const void *key)
{
	return neigh_key_bytes_equal(table->key_bytes, entry_key, key);
}

// The entry of key on dev without a reference, or null: the caller holds rcu_read_lock and
// uses the entry only inside it (entries are freed a grace period after their last put).
// Counted as a lookup and, when found, a hit. In line: both families' output paths look
// their next hop up for every packet. KeyBytes, when not 0, is the table's key length as
// the caller knows it.
template <int KeyBytes = 0>
[[nodiscard, gnu::always_inline]] inline neighbour *
__neigh_lookup_noref(neigh_table *table, const void *key, const net_device *dev)
{
	table->stats.lookups++;
	const neigh_buckets *b = rcu_dereference_at(&table->buckets);
	const unsigned h = table->hash(key, dev, b->random) >> (32 - b->shift);
	for (neighbour *n = rcu_dereference(b->heads[h]); n; n = rcu_dereference(n->next)) {
		if (n->dev == dev &&
		    neigh_key_bytes_equal(KeyBytes ? KeyBytes : table->key_bytes, n->key, key)) {
			table->stats.hits++;
			return n;
		}
	}
	return nullptr;
}

// A neigh_memo is read and written only while soft interrupts are served or held off, so
// that no other sender changes it half-way; its readers hold rcu_read_lock.
[[nodiscard, gnu::always_inline]] inline bool
neigh_memo_usable()
{
	return preempt_count() & SOFTIRQ_COUNT_MASK;
}

// The remembered entry when it is still linked and it is the one of key on dev; else null.
// The caller may use the memo (neigh_memo_usable), which it knows from its context. A hit
// counts as the lookup and the hit it stands for. KeyBytes is the table's key length, known
// to the caller.
template <int KeyBytes>
[[nodiscard, gnu::always_inline]] inline neighbour *
neigh_memo_find(neigh_table *table, const neigh_memo *memo, const void *key,
		const net_device *dev)
{
	neighbour *n = memo->entry;
	if (!n || memo->unlinks != table->unlinks || n->dev != dev ||
	    !neigh_key_bytes_equal(KeyBytes, n->key, key))
		return nullptr;
	table->stats.lookups++;
	table->stats.hits++;
	return n;
}

// Looks key on dev up as __neigh_lookup_noref does and remembers what it found when the
// caller may. In line: the output paths' calls are their slow paths already.
template <int KeyBytes>
[[nodiscard, gnu::always_inline]] inline neighbour *
neigh_memo_lookup(neigh_table *table, neigh_memo *memo, const void *key, const net_device *dev)
{
	// Read first: an unlink between it and the lookup leaves the memo stale, never wrong.
	const u32 unlinks = table->unlinks;
	neighbour *n = __neigh_lookup_noref<KeyBytes>(table, key, dev);
	if (n && neigh_memo_usable()) {
		memo->entry = n;
		memo->unlinks = unlinks;
	}
	return n;
}

// Marks an entry just taken out of its bucket dead; remembered entries give way (neigh_memo).
// The table is locked.
inline void
neigh_mark_unlinked(neigh_table *table, neighbour *n)
{
	n->dead = 1;
	table->unlinks++;
}

// The entry of key on dev (the existing one when there is one) or an error pointer.
[[nodiscard]] neighbour *__neigh_create(neigh_table *table, const void *key, net_device *dev,
				       bool want_reference);
[[nodiscard]] inline neighbour *
neigh_create(neigh_table *table, const void *key, net_device *dev)
{
	return __neigh_create(table, key, dev, true);
}

void neigh_for_each(neigh_table *table, void (*cb)(neighbour *n, void *cookie), void *cookie);
// Unlinks and releases every entry for which cb answers non-zero; the table is locked.
void __neigh_for_each_release(neigh_table *table, int (*cb)(neighbour *n)) REQUIRES(bh_off);
// Unlinks n from its bucket (the table is locked): whether it was linked.
bool neigh_unlink_locked(neigh_table *table, neighbour *n) REQUIRES(bh_off);

// Set-up at family start (panics on failure) and tear-down (0).
void neigh_table_init(neigh_table *table);
int neigh_table_clear(neigh_table *table);
// The table of family, or null; the first registered first.
[[nodiscard]] neigh_table *neigh_table_of_family(int family);
[[nodiscard]] neigh_table *neigh_tables_first();

[[nodiscard]] neigh_parms *neigh_parms_alloc(net_device *dev, neigh_table *table);
void neigh_parms_release(neigh_table *table, neigh_parms *parms);
void neigh_parms_put(neigh_parms *parms);
// The device block of ifindex (0: the defaults), or null.
[[nodiscard]] neigh_parms *neigh_parms_of_index(neigh_table *table, int ifindex);

// ---- Collection and device events (neighbour_gc.cpp) ----

void neigh_periodic_collect(work_struct *work);
// Whether anything was released.
bool neigh_forced_collect(neigh_table *table);
void neigh_changeaddr(neigh_table *table, net_device *dev);
int neigh_ifdown(neigh_table *table, net_device *dev);

// ---- Proxy entries and the proxy queue (neighbour_proxy.cpp) ----

[[nodiscard]] proxy_neighbour *pneigh_lookup(neigh_table *table, const void *key,
					     net_device *dev, int create);
[[nodiscard]] proxy_neighbour *__pneigh_lookup(neigh_table *table, const void *key,
					       const net_device *dev) REQUIRES(bh_off);
int pneigh_remove(neigh_table *table, const void *key, const net_device *dev);
void pneigh_enqueue(neigh_table *table, neigh_parms *parms, sk_buff *skb);
// Removes the proxy entries of dev (all for null); the table is locked.
void pneigh_ifdown_locked(neigh_table *table, const net_device *dev) REQUIRES(bh_off);
void neigh_proxy_timer(unsigned long data);
void neigh_proxy_purge(neigh_table *table);

// ---- Netlink (neighbour_netlink.cpp) ----

void neigh_netlink_notify(neighbour *n, int type, u16 flags);
void neigh_app_ns(neighbour *n);
void neigh_boot_setup();

// ---- Table messages (neighbour_netlink_table.cpp) ----

int neigh_table_netlink_dump(sk_buff *skb, struct netlink_callback *cb);
int neigh_table_netlink_set(sk_buff *skb, struct nlmsghdr *nlh);

// ---- /proc (neighbour_proc.cpp) ----

constexpr unsigned NEIGH_SEQ_NEIGH_ONLY = 0x1;
constexpr unsigned NEIGH_SEQ_IS_PNEIGH = 0x2;
constexpr unsigned NEIGH_SEQ_SKIP_NOARP = 0x4;

// The iteration state a family's file keeps first in its private area.
struct neigh_seq_state {
	neigh_table *table;
	neigh_buckets *buckets;
	void *(*neigh_sub_iter)(neigh_seq_state *state, neighbour *n, s64 *pos);
	unsigned bucket;
	unsigned flags;
};
void *neigh_seq_start(seq_file *seq, s64 *pos, neigh_table *table, unsigned flags) ACQUIRE(bh_off);
void *neigh_seq_next(seq_file *seq, void *v, s64 *pos) REQUIRES(bh_off);
void neigh_seq_stop(seq_file *seq, void *v) RELEASE(bh_off);
// The header token neigh_seq_start gives at position 0.
inline void *const NEIGH_SEQ_START_TOKEN = reinterpret_cast<void *>(1);

// /proc/net/stat/<table name>: 0, or -ENOMEM.
[[nodiscard]] int neigh_stat_file_create(neigh_table *table);
void neigh_stat_file_remove(neigh_table *table);

// ---- Sysctl (neighbour_sysctl.cpp) ----

// Registers "net/<ipv4|ipv6>/neigh/<device|default>": 0 or -ENOBUFS. handler, when given,
// serves the four reachable and retransmission time files.
int neigh_sysctl_register(net_device *dev, neigh_parms *parms, proc_handler handler);
void neigh_sysctl_unregister(neigh_parms *parms);
// Value handlers: they note every write in the block (and copy a default to the device
// blocks that did not set the value themselves).
int neigh_proc_dointvec(const sysctl_table *t, int write, user_ptr<void> buffer, size_t *lenp,
			s64 *ppos);
int neigh_proc_dointvec_jiffies(const sysctl_table *t, int write, user_ptr<void> buffer,
				size_t *lenp, s64 *ppos);
int neigh_proc_dointvec_ms_jiffies(const sysctl_table *t, int write, user_ptr<void> buffer,
				   size_t *lenp, s64 *ppos);
int neigh_proc_userhz(const sysctl_table *t, int write, user_ptr<void> buffer, size_t *lenp,
		      s64 *ppos);
int neigh_proc_int_nonneg(const sysctl_table *t, int write, user_ptr<void> buffer, size_t *lenp,
			  s64 *ppos);
int neigh_proc_unres_qlen(const sysctl_table *t, int write, user_ptr<void> buffer, size_t *lenp,
			  s64 *ppos);

} // namespace kernel
