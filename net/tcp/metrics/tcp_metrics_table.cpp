// The metrics table: one array of chain heads per namespace, sized at boot, hashed by the
// destination alone; entries found by address pair, created on demand, seeded from the
// route and seeded again when an hour old. A chain never grows much past 5 entries: a miss
// that walked further reuses the chain's oldest entry in place.
//
// Locks: see tcp_metrics_internal.h. Lookups run under RCU; creation takes
// tcp_metrics_lock with bottom halves off and searches again under it.
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/time/jiffies.h>
#include <lib/compiler.h>
#include <lib/text/kstrtox.h>
#include <lib/list.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "tcp_metrics_internal.h"
#include "tcp_metrics.h"

namespace kernel {

// The requested number of chains, rounded up to a power of two at set-up; 0 selects the default by
// memory size.
unsigned tcpmhash_entries;
// One lock serves all chains of all tables, so its holders should do little under it.
spinlock tcp_metrics_lock;
// One counter covers every entry, so a write to one entry's Fast Open part also makes readers of
// another retry.
seqcount fastopen_seq;

namespace {

// Set when the namespace operations are registered; net_generic needs it to find a table, so it
// means nothing before that.
unsigned tcp_metrics_net_id;
bool tcp_metrics_ready;		// the tables exist: start-up registered them

// The route metric behind each cached value, and its lock bit.
constexpr u16 route_metric_of[TCP_METRIC_COUNT] = {RTAX_RTT, RTAX_RTTVAR, RTAX_SSTHRESH,
						   RTAX_CWND, RTAX_REORDERING};

// Base 0 also accepts hexadecimal and octal. Missing or unreadable text returns 0 and leaves the
// setting as it was.
__init int
tcpmhash_entries_setup(char *text)
{
	if (!text)
		return 0;
	unsigned long value;
	if (kstrtoul(text, 0, &value))
		return 0;
	tcpmhash_entries = unsigned(value);
	return 1;
}

// Folds an address to 32 bits without mixing them; the multiplication in tcp_metrics_bucket does
// the spreading.
u32
addr_hash(const tcp_metrics_addr *a)
{
	if (a->family == AF_INET)
		return a->words[0];
	return a->words[0] ^ a->words[1] ^ a->words[2] ^ a->words[3];
}

// The route's values; RTT and variation arrive in ms scaled as connections keep them.
void
tcp_metrics_seed_from_route(tcp_metrics_entry *tm, const dst *route, bool clear_fastopen)
{
	tm->last_update = u32(jiffies);
	// The route numbers its lock bits by its own metric numbers, so they are translated to the
	// cache's indices: a lock on RTAX_CWND, bit 7, becomes bit 3 of lock_bits.
	const u32 locks = dst_metric_raw(route, RTAX_LOCK);
	u32 bits = 0;
	for (unsigned i = 0; i < TCP_METRIC_COUNT; i++)
		if (locks & (1u << route_metric_of[i]))
			bits |= 1u << i;
	tm->lock_bits = bits;
	// From milliseconds to microseconds with the scale unchanged: 10 ms times 8 arrives as 80 and
	// is kept as 80000.
	tm->values[TCP_METRIC_INDEX_RTT] = dst_metric_raw(route, RTAX_RTT) * 1000;
	tm->values[TCP_METRIC_INDEX_RTTVAR] = dst_metric_raw(route, RTAX_RTTVAR) * 1000;
	tm->values[TCP_METRIC_INDEX_SSTHRESH] = dst_metric_raw(route, RTAX_SSTHRESH);
	tm->values[TCP_METRIC_INDEX_CWND] = dst_metric_raw(route, RTAX_CWND);
	tm->values[TCP_METRIC_INDEX_REORDERING] = dst_metric_raw(route, RTAX_REORDERING);
	tm->peer_ts = 0;
	tm->peer_ts_time = 0;
	// A refresh keeps the Fast Open state, as the address pair is the same. A new or recycled
	// entry must lose it, or it would carry another peer's cookie or uninitialised memory. The
	// loss time can stay, since it is read only while losses are counted.
	if (clear_fastopen) {
		tm->fo_mss = 0;
		tm->fo_syn_losses = 0;
		tm->fo_cookie.len = 0;
	}
}

// With a timeout of 360000 ticks, an entry last updated at tick 1000 is still good at 361000 and
// seeded again from 361001 on.
void
tcp_metrics_refresh_if_stale(tcp_metrics_entry *tm, const dst *route)
{
	if (time_after(u32(jiffies), tm->last_update + TCP_METRICS_TIMEOUT))
		tcp_metrics_seed_from_route(tm, route, false);
}

// The entry of the pair, or null; *full when the miss passed more than the chain may hold.
tcp_metrics_entry *
tcp_metrics_chain_find(tcp_metrics_entry *const *bucket, const tcp_metrics_addr *saddr,
	   const tcp_metrics_addr *daddr, bool *full)
{
	// Counts the entries passed. A miss in a chain of 5 leaves *full false and lets it grow to 6;
	// a miss in a chain of 6 sets it. A hit does not write *full, so callers initialise it.
	unsigned depth = 0;
	for (tcp_metrics_entry *tm = rcu_dereference(*bucket); tm;
	     tm = rcu_dereference(tm->next)) {
		if (tcp_metrics_addr_equal(&tm->src_addr, saddr) &&
		    tcp_metrics_addr_equal(&tm->dst_addr, daddr))
			return tm;
		depth++;
	}
	*full = depth > TCP_METRICS_RECLAIM_DEPTH;
	return nullptr;
}

// Needs a chain that is not empty and tcp_metrics_lock held, which is why plain reads do. On a tie
// the entry nearer the head is taken.
tcp_metrics_entry *
oldest_of_chain(tcp_metrics_entry **bucket)
{
	tcp_metrics_entry *oldest = *bucket;
	for (tcp_metrics_entry *tm = oldest->next; tm; tm = tm->next)
		if (time_before(tm->last_update, oldest->last_update))
			oldest = tm;
	return oldest;
}

tcp_metrics_entry *
create_entry(tcp_metrics_entry **bucket, const tcp_metrics_addr *saddr,
	     const tcp_metrics_addr *daddr, const dst *route)
{
	spin_bh_guard guard(&tcp_metrics_lock);
	// Another creator may have won meanwhile.
	bool full = false;
	tcp_metrics_entry *tm = tcp_metrics_chain_find(bucket, saddr, daddr, &full);
	if (tm) {
		tcp_metrics_refresh_if_stale(tm, route);
		return tm;
	}
	// Decided by the search under the lock, not by the caller's earlier one, because the chain may
	// have changed in between.
	const bool recycle = full;
	if (recycle) {
		tm = oldest_of_chain(bucket);
	} else {
		// GFP_ATOMIC because the spinlock is held and callers are inside an RCU section, so
		// sleeping is ruled out. On failure the chain is unchanged.
		tm = static_cast<tcp_metrics_entry *>(kmalloc(sizeof(*tm), GFP_ATOMIC));
		if (!tm)
			return nullptr;
	}
	tm->src_addr = *saddr;
	tm->dst_addr = *daddr;
	tcp_metrics_seed_from_route(tm, route, true);
	// A recycled entry is already linked and keeps its place, so a reader standing on it still
	// reaches the rest of the chain. A new one is filled completely and pointed at the old head
	// before it is published, so readers never meet it half built.
	if (!recycle) {
		tm->next = *bucket;
		rcu_assign_pointer(*bucket, tm);
	}
	return tm;
}

void
entry_free(rcu_head *head)
{
	kfree(container_of(head, tcp_metrics_entry, rcu));
}

unsigned
default_slots()
{
	// 512 MB of memory or more get the larger table.
	return totalram_pages >= 131072 ? 16384 : 8192;
}

// Returns the smallest power that holds n, at most 31: 8192 gives 13, 10000 gives 14, and 0 or 1
// gives 0, a single chain.
unsigned
log2_rounded_up(unsigned n)
{
	unsigned log = 0;
	while ((1u << log) < n && log < 31)
		log++;
	return log;
}

int
tcp_metrics_table_net_init(net_namespace *net)
{
	auto *table = static_cast<tcp_metrics_table *>(net_generic(net, tcp_metrics_net_id));
	const unsigned slots = tcpmhash_entries ? tcpmhash_entries : default_slots();
	table->metrics_bucket_log = log2_rounded_up(slots);
	// A huge "tcpmhash_entries=" must fail here, not wrap the size on 32 bits.
	const u64 wide = u64(sizeof(tcp_metrics_entry *)) << table->metrics_bucket_log;
	if (wide > ~size_t(0))
		return -ENOMEM;
	const size_t size = size_t(wide);
	// A large table may find no contiguous memory. That is expected, so the first attempt stays
	// quiet and vzalloc follows. Both return zeroed memory, which makes every chain start empty.
	void *buckets = kzalloc(size, GFP_KERNEL | __GFP_NOWARN);
	if (!buckets)
		buckets = vzalloc(size);
	if (!buckets)
		return -ENOMEM;
	table->metrics_buckets = static_cast<tcp_metrics_entry **>(buckets);
	return 0;
}

// Entries are freed at once, with no lock and no grace period, so nobody may still be using the
// table when this runs.
void
tcp_metrics_table_net_exit(net_namespace *net)
{
	auto *table = static_cast<tcp_metrics_table *>(net_generic(net, tcp_metrics_net_id));
	for (unsigned i = 0; i < (1u << table->metrics_bucket_log); i++) {
		tcp_metrics_entry *tm = table->metrics_buckets[i];
		table->metrics_buckets[i] = nullptr;
		while (tm) {
			tcp_metrics_entry *next = tm->next;
			kfree(tm);
			tm = next;
		}
	}
	// The array came from either kzalloc or vzalloc, and kvfree handles both.
	kvfree(table->metrics_buckets);
	table->metrics_buckets = nullptr;
}

// The size makes the namespace code provide room for one tcp_metrics_table per namespace, so init
// and exit manage only the bucket array and the entries.
pernet_ops tcp_metrics_net_ops = {
	.init = tcp_metrics_table_net_init,
	.exit = tcp_metrics_table_net_exit,
	.id = &tcp_metrics_net_id,
	.size = sizeof(tcp_metrics_table),
};

} // namespace

boot_option_register(tcpmhash_entries, "tcpmhash_entries=", tcpmhash_entries_setup);

// The acquire load pairs with the release store in tcp_metrics_subsys_init: whoever sees true also
// sees the id and the finished bucket array.
tcp_metrics_table *
tcp_metrics_table_of(const net_namespace *net)
{
	if (!__atomic_load_n(&tcp_metrics_ready, __ATOMIC_ACQUIRE))
		return nullptr;
	return static_cast<tcp_metrics_table *>(net_generic(net, tcp_metrics_net_id));
}

// Hashing the destination alone keeps all its sources in one chain, so removal or a GET without a
// source needs to walk only that one.
tcp_metrics_entry **
tcp_metrics_bucket(tcp_metrics_table *table, const tcp_metrics_addr *daddr)
{
	const u32 h = addr_hash(daddr) * 0x9E370001u;
	// The top bits of the product are the best mixed: with a log of 13 the shift is 19 and the
	// index runs from 0 to 8191. A log of 0 would shift a 32-bit value by 32, which is undefined,
	// hence the separate case.
	const unsigned index = table->metrics_bucket_log ? h >> (32 - table->metrics_bucket_log) : 0;
	return &table->metrics_buckets[index];
}

// For IPv4 only the first word counts; the others are not compared.
bool
tcp_metrics_addr_equal(const tcp_metrics_addr *a, const tcp_metrics_addr *b)
{
	if (a->family != b->family)
		return false;
	if (a->family == AF_INET)
		return a->words[0] == b->words[0];
	return !memcmp(a->words, b->words, sizeof(a->words));
}

bool
tcp_metrics_sock_addrs(const sock *sk, tcp_metrics_addr *saddr, tcp_metrics_addr *daddr)
{
	*saddr = {};
	*daddr = {};
	if (sk->common.family != AF_INET)
		return false;
	saddr->family = daddr->family = AF_INET;
	saddr->words[0] = inet_sk(sk)->source_addr;
	daddr->words[0] = sk->common.daddr;
	return true;
}

tcp_metrics_entry *
tcp_metrics_find(tcp_metrics_table *table, const tcp_metrics_addr *saddr,
		 const tcp_metrics_addr *daddr)
{
	bool full = false;
	return tcp_metrics_chain_find(tcp_metrics_bucket(table, daddr), saddr, daddr, &full);
}

// The route must not be null, as its device names the namespace. The first search takes no lock,
// so the common hit stays cheap; only a miss with create set goes on to the lock.
tcp_metrics_entry *
tcp_metrics_lookup_addrs(const tcp_metrics_addr *saddr, const tcp_metrics_addr *daddr,
			 dst *route, bool create)
{
	tcp_metrics_table *table = tcp_metrics_table_of(dev_net(route->dev));
	if (!table)
		return nullptr;
	tcp_metrics_entry **bucket = tcp_metrics_bucket(table, daddr);
	bool full = false;
	tcp_metrics_entry *tm = tcp_metrics_chain_find(bucket, saddr, daddr, &full);
	if (tm) {
		tcp_metrics_refresh_if_stale(tm, route);
		return tm;
	}
	if (!create)
		return nullptr;
	return create_entry(bucket, saddr, daddr, route);
}

tcp_metrics_entry *
tcp_metrics_lookup(sock *sk, dst *route, bool create)
{
	tcp_metrics_addr saddr, daddr;
	if (!tcp_metrics_sock_addrs(sk, &saddr, &daddr))
		return nullptr;
	return tcp_metrics_lookup_addrs(&saddr, &daddr, route, create);
}

void
tcp_metrics_entry_free_rcu(tcp_metrics_entry *tm)
{
	call_rcu(&tm->rcu, entry_free);
}

// pp points at the link that leads to the current entry, so the head and the middle of a chain are
// unlinked the same way. After a removal pp stays put, because that link already leads to the next
// entry.
bool
tcp_metrics_remove(tcp_metrics_table *table, const tcp_metrics_addr *daddr,
		   const tcp_metrics_addr *saddr)
{
	bool found = false;
	spin_bh_guard guard(&tcp_metrics_lock);
	tcp_metrics_entry **pp = tcp_metrics_bucket(table, daddr);
	while (tcp_metrics_entry *tm = *pp) {
		if (tcp_metrics_addr_equal(&tm->dst_addr, daddr) &&
		    (!saddr || tcp_metrics_addr_equal(&tm->src_addr, saddr))) {
			// The removed entry keeps its own next pointer, so a reader on it can go on until the
			// grace period ends.
			rcu_assign_pointer(*pp, tm->next);
			tcp_metrics_entry_free_rcu(tm);
			found = true;
		} else {
			pp = &tm->next;
		}
	}
	return found;
}

__init void
tcp_metrics_subsys_init()
{
	if (register_pernet_subsys(&tcp_metrics_net_ops))
		return;
	// Set before the netlink family is registered, since a request may come in at once and needs
	// the table.
	__atomic_store_n(&tcp_metrics_ready, true, __ATOMIC_RELEASE);
	if (tcp_metrics_netlink_init()) {
		// Lookups are turned off before the tables go away. From then on they return null, and
		// connections run without cached metrics.
		__atomic_store_n(&tcp_metrics_ready, false, __ATOMIC_RELEASE);
		unregister_pernet_subsys(&tcp_metrics_net_ops);
	}
}

} // namespace kernel
