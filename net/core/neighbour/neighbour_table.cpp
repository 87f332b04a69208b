// Neighbour tables: the list of registered tables, the bucket hash with its growth, lookup
// and creation of entries, walks, table set-up and tear-down, and the parameter blocks.
//
// Lock order: the table lock (bottom halves held off) before an entry's. Readers walk the
// chains under RCU; arrays and entries are freed after a grace period.
#include <kernel/errno.h>
#include <lib/err.h>
#include <kernel/container_of.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

namespace {

// The shift is the base-2 logarithm of the bucket count, so a new table starts with 8 buckets. It
// must stay at least 1, since bucket_of would otherwise shift a 32-bit hash by 32.
constexpr unsigned initial_shift = 3;
constexpr unsigned long forced_gc_interval = 500;	// 5 s
// Arrays up to this size come from the slab allocator and larger ones from whole pages. Allocation
// and freeing must compare against the same limit, or an array goes back to the wrong allocator.
constexpr size_t small_array_bytes = 4096;

neigh_table *neigh_tables;

unsigned
array_order(size_t bytes)
{
	unsigned order = 0;
	// Finds the smallest order whose block holds bytes: 4096 gives 0, 4097 and 8192 give 1, 8193
	// gives 2.
	while ((size_t{4096} << order) < bytes)
		order++;
	return order;
}

neigh_buckets *
neigh_buckets_alloc(unsigned shift)
{
	// Growth runs with bottom halves off, so these allocations must not sleep.
	auto *b = static_cast<neigh_buckets *>(kzalloc(sizeof(neigh_buckets), GFP_ATOMIC));
	if (!b)
		return nullptr;
	const size_t bytes = sizeof(neighbour *) << shift;
	if (bytes <= small_array_bytes)
		b->heads = static_cast<neighbour **>(kzalloc(bytes, GFP_ATOMIC));
	else
		b->heads = reinterpret_cast<neighbour **>(
			__get_free_pages(GFP_ATOMIC | __GFP_ZERO, array_order(bytes)));
	if (!b->heads) {
		kfree(b);
		return nullptr;
	}
	b->shift = shift;
	// Setting the low bit makes each word odd, and multiplying by an odd word modulo 2^32 maps
	// different values to different results. Each array draws its own words, so a bucket index
	// holds only for the array it was computed with.
	for (u32 &word : b->random)
		word = get_random_int() | 1;
	return b;
}

void
neigh_buckets_free_rcu(rcu_head *head)
{
	auto *b = container_of(head, neigh_buckets, rcu);
	// The size is worked out again from shift, which picks the same allocator as
	// neigh_buckets_alloc did.
	const size_t bytes = sizeof(neighbour *) << b->shift;
	if (bytes <= small_array_bytes)
		kfree(b->heads);
	else
		free_pages(reinterpret_cast<unsigned long>(b->heads), array_order(bytes));
	kfree(b);
}

unsigned
bucket_of(const neigh_table *table, const neigh_buckets *b, const void *key,
	  const net_device *dev)
{
	// The index is the top shift bits of the hash: with shift 3, hash 0xa0000000 falls in bucket
	// 5.
	return table->hash(key, dev, b->random) >> (32 - b->shift);
}

// Doubles the buckets, rehashing every entry; the old array stays on failure.
void
neigh_grow_locked(neigh_table *table) REQUIRES(bh_off)
{
	table->stats.hash_grows++;
	neigh_buckets *old = table->buckets;
	neigh_buckets *grown = neigh_buckets_alloc(old->shift + 1);
	if (!grown)
		return;
	for (unsigned i = 0; i < (1u << old->shift); i++) {
		neighbour *n = old->heads[i];
		while (n) {
			// The old successor is read first, because n->next is about to point into the new
			// chain and the walk would carry on there.
			neighbour *next = n->next;
			const unsigned h = bucket_of(table, grown, n->key, n->dev);
			n->next = grown->heads[h];
			rcu_assign_pointer(grown->heads[h], n);
			n = next;
		}
	}
	// Published only after every entry is linked, so a reader that loads the new array finds
	// complete chains. Readers may still hold the old array, hence the deferred free.
	rcu_assign_pointer(table->buckets, grown);
	call_rcu(&old->rcu, neigh_buckets_free_rcu);
}

// The linked entry of key (on dev unless any_dev), counted as a lookup and a hit; RCU.
[[gnu::always_inline]] inline neighbour *
find_linked(neigh_table *table, const void *key, const net_device *dev, bool any_dev)
{
	if (!any_dev)
		return __neigh_lookup_noref(table, key, dev);
	table->stats.lookups++;
	neigh_buckets *b = rcu_dereference_at(&table->buckets);
	// Entries were linked under a hash that took their own device. A null device leads to the same
	// bucket only if the table's hash does not depend on the device.
	neighbour *n = rcu_dereference(b->heads[bucket_of(table, b, key, nullptr)]);
	for (; n; n = rcu_dereference(n->next)) {
		if (neigh_key_equal(table, n->key, key)) {
			table->stats.hits++;
			return n;
		}
	}
	return nullptr;
}

neighbour *
lookup_where(neigh_table *table, const void *key, const net_device *dev, bool any_dev)
{
	local_bh_disable();
	rcu_read_lock_bh();
	neighbour *n = find_linked(table, key, dev, any_dev);
	// A count of zero means the last reference is gone and the entry is on its way to being freed.
	// Such an entry must not be revived, so it is treated as a miss.
	if (n && !atomic_add_unless(&n->refs, 1, 0))
		n = nullptr;
	rcu_read_unlock_bh();
	local_bh_enable();
	return n;
}

int
entry_size(const neigh_table *table)
{
	return table->entry_bytes;
}

// Step 1 of creation: a slot in the table, collecting under pressure; false when full.
bool
neigh_reserve(neigh_table *table)
{
	// Counts the new entry before checking, so concurrent creators see each other; n is the count
	// without this one. With gc_thresh3 at 1024, the 1025th entry gets n = 1024 and must collect.
	// Between gc_thresh2 and gc_thresh3 a collection runs only when the last forced one is over
	// 500 jiffies old, and creation goes on even if it frees nothing.
	const int n = atomic_add_return(1, &table->entries) - 1;
	if (n >= table->gc_thresh3 ||
	    (n >= table->gc_thresh2 &&
	     time_after(jiffies, table->last_forced_gc + forced_gc_interval))) {
		if (!neigh_forced_collect(table) && n >= table->gc_thresh3) {
			atomic_sub_return(1, &table->entries);
			return false;
		}
	}
	return true;
}

neighbour *
neigh_alloc(neigh_table *table, net_device *dev)
{
	if (!neigh_reserve(table))
		return nullptr;
	// The device's private area follows the table's entry size in the same zeroed block.
	auto *n = static_cast<neighbour *>(
		kzalloc(static_cast<size_t>(entry_size(table)) + dev->neigh_priv_len, GFP_ATOMIC));
	if (!n) {
		// Gives back the slot neigh_reserve counted.
		atomic_sub_return(1, &table->entries);
		return nullptr;
	}
	skb_queue_init(&n->pending_queue);
	n->updated = n->used = jiffies;
	n->state = NUD_NONE;
	n->output = neigh_discard_output;
	n->parms = &table->default_parms;
	atomic_inc(&n->parms->refs);
	neigh_bind_timer(n);
	n->table = table;
	atomic_set(&n->refs, 1);
	// Stays set until neigh_link_locked links the entry, so one dropped before that is still
	// marked dead.
	n->dead = 1;
	table->stats.allocs++;
	return n;
}

int
neigh_construct(neigh_table *table, neighbour *n)
{
	net_device *dev = n->dev;
	if (table->constructor) {
		if (const int err = table->constructor(n); err < 0)
			return err;
	}
	if (dev->netdev_ops && dev->netdev_ops->neigh_construct) {
		if (const int err = dev->netdev_ops->neigh_construct(n); err < 0)
			return err;
	}
	// n->parms is read only now, so if a constructor above switched the block, the hook of the new
	// block runs.
	if (n->parms->setup_hook) {
		if (const int err = n->parms->setup_hook(n); err < 0)
			return err;
	}
	return 0;
}

// Links n, or hands back the entry already there; the table is locked.
neighbour *
neigh_link_locked(neigh_table *table, neighbour *n, bool want_reference) REQUIRES(bh_off)
{
	// Growing comes before hashing, since it changes the bucket. The count already includes n:
	// with 8 buckets, the ninth entry makes it 9 > 8 and doubles them.
	if (atomic_read(&table->entries) > (1 << table->buckets->shift))
		neigh_grow_locked(table);
	neigh_buckets *b = table->buckets;
	// neigh_parms_release sets this flag with bottom halves off, so checking it here keeps an
	// entry from being linked with a block already released.
	if (n->parms->dead)
		return static_cast<neighbour *>(ERR_PTR(-EINVAL));
	const unsigned h = bucket_of(table, b, n->key, n->dev);
	// Another creator may have linked the same key while n was being built without the lock. Its
	// entry wins, and __neigh_create drops n.
	for (neighbour *old = b->heads[h]; old; old = old->next) {
		if (old->dev == n->dev && neigh_key_equal(table, old->key, n->key)) {
			if (want_reference)
				neigh_get(old);
			return old;
		}
	}
	n->dead = 0;
	if (want_reference)
		neigh_get(n);
	// next is set before the head is published, so a reader arriving at n can always go on to the
	// rest of the chain.
	n->next = b->heads[h];
	rcu_assign_pointer(b->heads[h], n);
	return n;
}

void
neigh_parms_free_rcu(rcu_head *head)
{
	// Drops the reference the block was created with; entries still using the block keep it alive
	// beyond this.
	neigh_parms_put(container_of(head, neigh_parms, rcu));
}

} // namespace

neighbour *
neigh_lookup(neigh_table *table, const void *key, const net_device *dev)
{
	return lookup_where(table, key, dev, false);
}

neighbour *
neigh_lookup_nodev(neigh_table *table, const void *key)
{
	return lookup_where(table, key, nullptr, true);
}

neighbour *
__neigh_create(neigh_table *table, const void *key, net_device *dev, bool want_reference)
{
	neighbour *n = neigh_alloc(table, dev);
	if (!n)
		return static_cast<neighbour *>(ERR_PTR(-ENOBUFS));
	// The key and device must be in place before neigh_construct, which reads n->dev and hands n
	// to the hooks.
	memcpy(n->key, key, static_cast<size_t>(table->key_bytes));
	n->dev = dev;
	dev_ref_get(dev);
	if (const int err = neigh_construct(table, n); err < 0) {
		neigh_put(n);
		return static_cast<neighbour *>(ERR_PTR(err));
	}
	// Backdated so a new entry does not pass for recently confirmed: a base time of 1000 puts it
	// 2000 jiffies in the past.
	n->confirmed = jiffies - 2ul * n->parms->base_reachable_time;
	local_bh_disable();
	neighbour *linked = neigh_link_locked(table, n, want_reference);
	local_bh_enable();
	// Covers both an error pointer and an entry that was there first. If n was linked, its initial
	// reference now belongs to the table, and without want_reference the caller gets no reference
	// of its own.
	if (linked != n)
		neigh_put(n);
	return linked;
}

bool
neigh_unlink_locked(neigh_table *table, neighbour *n) REQUIRES(bh_off)
{
	neigh_buckets *b = table->buckets;
	neighbour **link = &b->heads[bucket_of(table, b, n->key, n->dev)];
	for (; *link; link = &(*link)->next) {
		if (*link == n) {
			// n->next is left alone, so a reader standing on n still reaches the rest of the
			// chain.
			rcu_assign_pointer(*link, n->next);
			neigh_mark_unlinked(table, n);
			return true;
		}
	}
	return false;
}

void
neigh_unlinked_release(neighbour *n)
{
	if (n->parms->cleanup_hook)
		n->parms->cleanup_hook(n);
	// The entry is still needed for the hook and the message, so the table's reference is dropped
	// last.
	neigh_netlink_notify(n, RTM_DELNEIGH, 0);
	neigh_put(n);
}

void
neigh_for_each(neigh_table *table, void (*cb)(neighbour *n, void *cookie), void *cookie)
{
	local_bh_disable();
	neigh_buckets *b = table->buckets;
	for (unsigned i = 0; i < (1u << b->shift); i++) {
		// The callback runs with bottom halves off and must not sleep. It must not free n either,
		// as n->next is read after it returns.
		for (neighbour *n = b->heads[i]; n; n = n->next)
			cb(n, cookie);
	}
	local_bh_enable();
}

void
__neigh_for_each_release(neigh_table *table, int (*cb)(neighbour *n)) REQUIRES(bh_off)
{
	neigh_buckets *b = table->buckets;
	for (unsigned i = 0; i < (1u << b->shift); i++) {
		neighbour **link = &b->heads[i];
		while (neighbour *n = *link) {
			// Zero keeps the entry and moves link forward. Otherwise the entry is unlinked and
			// link stays put, since *link already names the successor.
			if (!cb(n)) {
				link = &n->next;
				continue;
			}
			rcu_assign_pointer(*link, n->next);
			neigh_mark_unlinked(table, n);
			neigh_unlinked_release(n);
		}
	}
}

// ---- Tables ----

void
neigh_table_init(neigh_table *table)
{
	neigh_parms *p = &table->default_parms;
	p->table = table;
	atomic_set(&p->refs, 1);
	p->reachable_time = neigh_rand_reach_time(p->base_reachable_time);
	if (neigh_stat_file_create(table))
		panic("cannot create neighbour proc dir entry");
	neigh_buckets *buckets = neigh_buckets_alloc(initial_shift);
	auto *proxy_buckets = static_cast<proxy_neighbour **>(
		kzalloc(sizeof(proxy_neighbour *) * PNEIGH_HASH_BUCKETS, GFP_KERNEL));
	if (!buckets || !proxy_buckets)
		panic("cannot allocate neighbour cache hashes");
	{
		bh_guard bh;
		table->buckets = buckets;
		table->proxy_buckets = proxy_buckets;
	}
	// An unset size becomes the structure plus key, rounded up to 8 bytes: if the structure took
	// 320 bytes, a 4-byte key would give 328. A size set by the family is kept, with a warning
	// when it is not a multiple of 8.
	if (!table->entry_bytes)
		table->entry_bytes = static_cast<int>((sizeof(neighbour) +
						       static_cast<size_t>(table->key_bytes) + 7) &
						      ~size_t{7});
	else if (table->entry_bytes % 8)
		warn_slowpath_null("net/core/neighbour", __LINE__);
	INIT_DELAYED_WORK(&table->periodic_gc_work, neigh_periodic_collect);
	queue_delayed_work(system_power_efficient_wq, &table->periodic_gc_work,
			   static_cast<unsigned long>(p->reachable_time));
	setup_timer(&table->proxy_delay_timer, neigh_proxy_timer,
		    reinterpret_cast<unsigned long>(table));
	skb_queue_init(&table->proxy_pending);
	table->last_forced_gc = jiffies;
	table->last_reach_draw = jiffies + 20ul * p->reachable_time;
	// A second table of the same family is only reported. It is still linked, at the head, so
	// neigh_table_of_family finds it before the older one.
	for (neigh_table *t = neigh_tables; t; t = t->next) {
		if (t->family == table->family) {
			printk(KERN_ERR "neighbour: Registering multiple tables for family %d\n",
			       table->family);
			dump_stack();
			break;
		}
	}
	local_bh_disable();
	table->next = neigh_tables;
	rcu_assign_pointer(neigh_tables, table);
	local_bh_enable();
}

int
neigh_table_clear(neigh_table *table)
{
	// Waits for a running collection to finish, so none is using the buckets when they are given
	// up below.
	cancel_delayed_work_sync(&table->periodic_gc_work);
	del_timer(&table->proxy_delay_timer);
	neigh_proxy_purge(table);
	neigh_ifdown(table, nullptr);
	if (atomic_read(&table->entries))
		printk(KERN_CRIT "neighbour: neighbour leakage\n");
	local_bh_disable();
	for (neigh_table **link = &neigh_tables; *link; link = &(*link)->next) {
		if (*link == table) {
			*link = table->next;
			break;
		}
	}
	call_rcu(&table->buckets->rcu, neigh_buckets_free_rcu);
	table->buckets = nullptr;
	kfree(table->proxy_buckets);
	table->proxy_buckets = nullptr;
	local_bh_enable();
	neigh_stat_file_remove(table);
	return 0;
}

neigh_table *
neigh_tables_first()
{
	// The caller must be in an RCU read section.
	return rcu_dereference(neigh_tables);
}

neigh_table *
neigh_table_of_family(int family)
{
	for (neigh_table *t = neigh_tables; t; t = t->next) {
		if (t->family == family)
			return t;
	}
	return nullptr;
}

// ---- Parameter blocks ----

neigh_parms *
neigh_parms_alloc(net_device *dev, neigh_table *table)
{
	auto *p = static_cast<neigh_parms *>(kmalloc(sizeof(neigh_parms), GFP_KERNEL));
	if (!p)
		return nullptr;
	// Copies the default block whole, including its list link, reference count and sysctl handle,
	// so the fields that belong to this block alone must be set afterwards.
	memcpy(p, &table->default_parms, sizeof(*p));
	p->table = table;
	atomic_set(&p->refs, 1);
	p->reachable_time = neigh_rand_reach_time(p->base_reachable_time);
	p->dev = dev;
	dev_ref_get(dev);
	p->sysctl_handle = nullptr;
	p->dead = 0;
	// Nonzero means the driver refused. The block is not on the list yet, so it can be freed
	// directly.
	if (dev->netdev_ops && dev->netdev_ops->neigh_setup && dev->netdev_ops->neigh_setup(dev, p)) {
		dev_ref_put(dev);
		kfree(p);
		return nullptr;
	}
	local_bh_disable();
	// The default block is part of the table and stays at the head; device blocks go in right
	// behind it.
	p->next = table->default_parms.next;
	table->default_parms.next = p;
	local_bh_enable();
	p->explicit_set = 0;
	return p;
}

void
neigh_parms_release(neigh_table *table, neigh_parms *parms)
{
	if (!parms || parms == &table->default_parms)
		return;
	local_bh_disable();
	for (neigh_parms **link = &table->default_parms.next; *link; link = &(*link)->next) {
		if (*link == parms) {
			*link = parms->next;
			break;
		}
	}
	parms->dead = 1;
	local_bh_enable();
	// Entries may keep the block past this point. parms->dev stays set because neigh_parms_put
	// still tests it for null.
	dev_ref_put(parms->dev);
	call_rcu(&parms->rcu, neigh_parms_free_rcu);
}

void
neigh_parms_put(neigh_parms *parms)
{
	// A block without a device is the default one, which lives inside its table and must not be
	// passed to kfree.
	if (atomic_dec_and_test(&parms->refs) && parms->dev)
		kfree(parms);
}

neigh_parms *
neigh_parms_of_index(neigh_table *table, int ifindex)
{
	for (neigh_parms *p = &table->default_parms; p; p = p->next) {
		// Index 0 selects the default block, the one without a device.
		if ((!ifindex && !p->dev) || (p->dev && p->dev->ifindex == ifindex))
			return p;
	}
	return nullptr;
}

} // namespace kernel
