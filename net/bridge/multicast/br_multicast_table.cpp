// The group table: growth by rebuilding into the other generation's links (readers keep
// walking the old table until a grace period has passed), joins and leaves of ports and
// of the bridge itself, and the expiry of entries and groups.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/hash.h>
#include <lib/prandom.h>
#include <lib/string.h>

#include "br_multicast.h"

namespace kernel {

namespace {

constexpr u32 BR_MDB_FIRST_SIZE = 256;

// Reduces an address to one word for hashing. Different addresses may share a word;
// br_group_key_equal decides which group is meant.
u32
key_word(const br_group_key &key)
{
	if (key.proto == BR_PROTO_IPV4)
		return br_key_v4(key);
	u32 w[4];
	memcpy(w, key.addr, sizeof w);
	return w[0] ^ w[1] ^ w[2] ^ w[3];
}

// The result depends on the table's own secret and size, so a bucket computed for one table is
// meaningless in another. The mask needs a power of two: 256 buckets keep the low 8 bits.
u32
key_bucket(const br_mdb_table *t, const br_group_key &key)
{
	if (key.proto != BR_PROTO_IPV4 && key.proto != BR_PROTO_IPV6)
		return 0;
	return hash_lookup3_2words(key_word(key), key.vid, t->secret) & (t->size - 1);
}

const char *
who(const bridge_device *br, const bridge_port *p)
{
	return p ? p->dev->name : br->dev->name;
}

// For the table dropped when the bridge stops; a table replaced by a rebuild goes through
// release_old_rcu instead.
void
free_table_rcu(rcu_head *head)
{
	br_mdb_table *t = container_of(head, br_mdb_table, rcu);
	kfree(t->buckets);
	kfree(t);
}

void
free_group_rcu(rcu_head *head)
{
	kfree(container_of(head, br_mdb_group, rcu));
}

void
free_entry_rcu(rcu_head *head)
{
	kfree(container_of(head, br_mdb_port_entry, rcu));
}

// The old table is released only after readers of it are gone; until then no rebuild. The
// callback runs in a softirq, which nothing holding the snooping lock lets in.
void
release_old_rcu(rcu_head *head)
{
	br_mdb_table *old = container_of(head, br_mdb_table, rcu);
	// A replaced table no longer needs its old field, and br_mdb_table_rebuild stores the bridge
	// there. The bridge must therefore outlive this callback.
	bridge_device *br = reinterpret_cast<bridge_device *>(old->old);
	{
		spin_guard guard(&br->multicast_lock);
		// The bridge may have stopped in the meantime, leaving no table or a different one, so the
		// mark is cleared only where it still names this table.
		if (br->mdb && br->mdb->old == old)
			br->mdb->old = nullptr;
	}
	kfree(old->buckets);
	kfree(old);
}

} // namespace

// Groups have two sets of hash links, and ver says which one a table uses. The new table takes the
// other set, so chains of the old one stay whole for readers still in it. The caller must make
// sure that the present table's old field is null, or the links to be written could still be in
// use. On failure the bridge keeps its present table.
int
br_mdb_table_rebuild(bridge_device *br, u32 size, bool reseed) REQUIRES(br->multicast_lock)
{
	br_mdb_table *old = br->mdb;
	auto *t = static_cast<br_mdb_table *>(kzalloc(sizeof(br_mdb_table), GFP_ATOMIC));
	if (!t)
		return -ENOMEM;
	t->buckets = static_cast<hlist_head *>(kzalloc(size * sizeof(hlist_head), GFP_ATOMIC));
	if (!t->buckets) {
		kfree(t);
		return -ENOMEM;
	}
	t->size = size;
	t->count = old ? old->count : 0;
	t->ver = old ? old->ver ^ 1 : 0;
	// A fresh secret spreads the groups anew. With the old one kept, doubling just splits buckets:
	// a group from bucket 5 of 256 lands in 5 or 261.
	t->secret = (!old || reseed) ? prandom_u32() : old->secret;
	if (old) {
		for (u32 i = 0; i < old->size; i++) {
			br_mdb_group *g;
			hlist_for_each_entry(g, &old->buckets[i], hlist[old->ver])
				hlist_add_head(&g->hlist[t->ver], &t->buckets[key_bucket(t, g->key)]);
		}
		// A non-null old field marks a rebuild as still in progress, until release_old_rcu clears
		// it.
		t->old = old;
		old->old = reinterpret_cast<br_mdb_table *>(br);
		call_rcu(&old->rcu, release_old_rcu);
	}
	br->mdb = t;
	return 0;
}

namespace {

void
group_expired(unsigned long data)
{
	auto *g = reinterpret_cast<br_mdb_group *>(data);
	bridge_device *br = g->br;
	spin_bh_guard guard(&br->multicast_lock);
	// The timer may have been armed again while this callback waited for the lock; the group then
	// lives on.
	if (!netif_running(br->dev) || timer_pending(&g->timer))
		return;
	g->host_joined = false;
	// Only the host's membership has ended. When the last port goes too, br_mdb_port_entry_unlink
	// fires this timer again and the group is removed then.
	if (g->ports)
		return;
	br_mdb_table *t = br->mdb;
	__hlist_del(&g->hlist[t->ver]);	// readers may still step past it
	t->count--;
	call_rcu(&g->rcu, free_group_rcu);
}

} // namespace

// pp is the link that points at the entry, either g->ports or the next field of the entry before,
// so the first entry needs no special case. Afterwards *pp is the following entry, and the removed
// one keeps its own next for readers still on it.
void
br_mdb_port_entry_unlink(bridge_device *br, br_mdb_group *g, br_mdb_port_entry **pp)
{
	br_mdb_port_entry *e = *pp;
	*pp = e->next;
	// Leaves plist empty, the sign by which entry_expired and br_snoop_leave know an entry that is
	// already unlinked.
	list_del_init(&e->plist);
	del_timer(&e->timer);
	call_rcu(&e->rcu, free_entry_rcu);
	// The group is not freed here, because callers go on using g. Its timer is made to expire at
	// once and group_expired removes it.
	if (!g->ports && !g->host_joined && netif_running(br->dev))
		(void)mod_timer(&g->timer, jiffies);
}

namespace {

// Entries are singly linked, so the link to e has to be found by walking its group.
void
entry_delete(bridge_device *br, br_mdb_port_entry *e) REQUIRES(br->multicast_lock)
{
	br_mdb_group *g = br_mdb_find(br->mdb, e->key);
	if (!g)
		return;
	for (br_mdb_port_entry **pp = &g->ports; *pp; pp = &(*pp)->next)
		if (*pp == e) {
			br_mdb_port_entry_unlink(br, g, pp);
			return;
		}
}

void
entry_expired(unsigned long data)
{
	auto *e = reinterpret_cast<br_mdb_port_entry *>(data);
	bridge_device *br = e->port->br;
	spin_bh_guard guard(&br->multicast_lock);
	// Skips an entry that was refreshed or unlinked while the callback waited for the lock. One
	// with a nonzero state does not expire; joins create entries with state 0.
	if (!netif_running(br->dev) || timer_pending(&e->timer) || list_empty(&e->plist) ||
	    e->state)
		return;
	entry_delete(br, e);
}

// An ordinary entry stands for the whole port, a unicast one for a single host. One port can thus
// have several entries in a group, and a null mac matches none of the unicast ones.
bool
entry_matches(const br_mdb_port_entry *e, const bridge_port *p, const u8 *mac)
{
	return e->port == p && (!e->unicast || (mac && !memcmp(e->mac, mac, 6)));
}

} // namespace

// Returns the existing group or a new one, otherwise an ERR_PTR, never null. The group's timer is
// prepared but not armed, which is left to the caller.
br_mdb_group *
br_mdb_group_create(bridge_device *br, bridge_port *p, const br_group_key &key)
	REQUIRES(br->multicast_lock)
{
	if (!br->mdb) {
		const int err = br_mdb_table_rebuild(br, BR_MDB_FIRST_SIZE, false);
		if (err)
			return ERR_PTR<br_mdb_group>(err);
	} else {
		br_mdb_table *t = br->mdb;
		u32 chain = 0;
		br_mdb_group *g;
		// The search for an existing group also measures the chain that a new one would join.
		hlist_for_each_entry(g, &t->buckets[key_bucket(t, key)], hlist[t->ver]) {
			if (br_group_key_equal(g->key, key))
				return g;
			chain++;
		}
		// A long chain asks for a fresh secret. The new spread is taken whatever its
		// chains: they cost lookups, never correctness, so they never end snooping.
		bool reseed = false;
		// With the default limit of 4, a new group asks for a reseed when five are already in its
		// bucket.
		if (chain > br->hash_elasticity) {
			if (net_ratelimit())
				printk(KERN_INFO "%s: Multicast hash table chain limit reached: %s\n",
				       br->dev->name, who(br, p));
			reseed = true;
		}
		// A full table doubles, up to hash_max buckets. The count, not the size, says
		// when that is reached: a growth put off (below) leaves more groups than buckets.
		u32 size = t->size;
		// With the defaults, the 257th group finds 256 in 256 buckets and doubles the table; the
		// 513th finds 512, the maximum, and turns snooping off.
		if (t->count >= size) {
			if (t->count >= br->hash_max) {
				printk(KERN_WARNING "%s: Multicast hash table maximum of %d reached, "
				       "disabling snooping: %s\n", br->dev->name, int(br->hash_max),
				       who(br, p));
				br->multicast_disabled = true;
				return ERR_PTR<br_mdb_group>(-E2BIG);
			}
			// Cannot pass hash_max: here size <= count < hash_max, and both sizes are powers of
			// two, so twice the size is at most hash_max.
			size *= 2;
		}
		if (size > t->size || reseed) {
			// Until readers of the previous table are gone its links are in use, so
			// the rebuild waits for a later group; this one joins the current table
			// (a chain longer for a while), and no report is refused for it.
			if (t->old) {
				if (net_ratelimit())
					printk(KERN_INFO "%s: Multicast hash table on fire: %s\n",
					       br->dev->name, who(br, p));
			} else if (const int err = br_mdb_table_rebuild(br, size, reseed)) {
				printk(KERN_WARNING "%s: Cannot rehash multicast hash table, "
				       "disabling snooping: %s, %d, %d\n", br->dev->name, who(br, p),
				       int(t->count), err);
				br->multicast_disabled = true;
				return ERR_PTR<br_mdb_group>(err);
			}
		}
	}
	auto *g = static_cast<br_mdb_group *>(kzalloc(sizeof(br_mdb_group), GFP_ATOMIC));
	if (!g)
		return ERR_PTR<br_mdb_group>(-ENOMEM);
	// Read again, since the rebuild above may have installed another table with other links, size
	// and secret.
	br_mdb_table *t = br->mdb;
	g->br = br;
	g->key = key;
	setup_timer(&g->timer, group_expired, reinterpret_cast<unsigned long>(g), 0);
	hlist_add_head(&g->hlist[t->ver], &t->buckets[key_bucket(t, key)]);
	t->count++;
	return g;
}

// Links the entry into the port's list but not into the group. The caller stores it in the link
// that pointed to next, which makes it visible to readers. Null means out of memory.
br_mdb_port_entry *
br_mdb_port_entry_new(bridge_port *p, const br_group_key &key, br_mdb_port_entry *next, u8 state,
	  const u8 *mac)
{
	auto *e = static_cast<br_mdb_port_entry *>(kzalloc(sizeof(br_mdb_port_entry), GFP_ATOMIC));
	if (!e)
		return nullptr;
	e->port = p;
	e->key = key;
	e->state = state;
	e->next = next;
	list_add(&e->plist, &p->mdb_list);
	setup_timer(&e->timer, entry_expired, reinterpret_cast<unsigned long>(e), 0);
	// Decided once, at creation: changing the port flag later does not convert existing entries.
	if ((p->flags & BR_MULTICAST_TO_UNICAST) && mac) {
		memcpy(e->mac, mac, 6);
		e->unicast = 1;
	}
	return e;
}

namespace {

bool
port_disabled(const bridge_port *p)
{
	return p && p->state == BR_STATE_DISABLED;
}

} // namespace

// Only ever brings an expiry forward: a timer due at 500 moves to 300, one due at 200 stays. For
// an idle timer, try_to_del_timer_sync gives a negative result while its callback is running, and
// the timer is left alone. It does not wait for the callback, which may itself be waiting for the
// snooping lock held here.
void
br_snoop_lower_timer(wheel_timer *t, unsigned long when)
{
	if (timer_pending(t) ? time_after(t->expires, when) : try_to_del_timer_sync(t) >= 0)
		(void)mod_timer(t, when);
}

// Keys of an unknown protocol equal nothing, not even themselves, so they are never found.
bool
br_group_key_equal(const br_group_key &a, const br_group_key &b)
{
	if (a.proto != b.proto || a.vid != b.vid)
		return false;
	if (a.proto == BR_PROTO_IPV4)
		return br_key_v4(a) == br_key_v4(b);
	if (a.proto == BR_PROTO_IPV6)
		return !memcmp(a.addr, b.addr, 16);
	return false;
}

// Accepts a null table, as there is none before the first join. The links followed are those of
// the table passed in.
br_mdb_group *
br_mdb_find(br_mdb_table *t, const br_group_key &key)
{
	if (!t)
		return nullptr;
	br_mdb_group *g;
	hlist_for_each_entry(g, &t->buckets[key_bucket(t, key)], hlist[t->ver])
		if (br_group_key_equal(g->key, key))
			return g;
	return nullptr;
}

void
br_snoop_lower_group_timers(br_mdb_group *g, unsigned long when)
{
	// Without a host member the group timer only serves to remove an empty group and is not
	// touched.
	if (g->host_joined)
		br_snoop_lower_timer(&g->timer, when);
	for (br_mdb_port_entry *e = g->ports; e; e = e->next)
		br_snoop_lower_timer(&e->timer, when);
}

// A null p joins the bridge device itself, whose membership is timed by the group's own timer; a
// port gets an entry with its own timer. On a stopped bridge or a disabled port the report is
// ignored and 0 returned.
int
br_snoop_join(bridge_device *br, bridge_port *p, const br_group_key &key, const u8 *mac)
	REQUIRES(br->multicast_lock)
{
	if (!netif_running(br->dev) || port_disabled(p))
		return 0;
	br_mdb_group *g = br_mdb_group_create(br, p, key);
	if (IS_ERR(g))
		return static_cast<int>(PTR_ERR(g));
	const unsigned long expires = jiffies + br->multicast_membership_interval;
	if (!p) {
		g->host_joined = true;
		(void)mod_timer(&g->timer, expires);
		return 0;
	}
	br_mdb_port_entry **pp = &g->ports;
	// Entries are kept in port order. The walk ends at a match, at the first port sorting after p,
	// or at the end, and the last two are where a new entry belongs.
	for (; *pp; pp = &(*pp)->next) {
		if (entry_matches(*pp, p, mac))
			break;
		if (br_port_order_before(p, (*pp)->port))
			break;
	}
	br_mdb_port_entry *e = *pp;
	// A repeated report finds its entry and only renews the timer, with no second event.
	if (!e || !entry_matches(e, p, mac)) {
		e = br_mdb_port_entry_new(p, key, *pp, 0, mac);
		if (!e)
			return -ENOMEM;
		rcu_assign_pointer(*pp, e);
		br_mdb_group_event(br, p, key, 84);
	}
	(void)mod_timer(&e->timer, expires);
	return 0;
}

void
br_snoop_leave(bridge_device *br, bridge_port *p, const br_group_key &key, const u8 *mac)
	REQUIRES(br->multicast_lock)
{
	const bool v4 = key.proto == BR_PROTO_IPV4;
	// While another querier is active, its group queries lower the timers, so a leave changes
	// nothing here.
	if (!netif_running(br->dev) || port_disabled(p) ||
	    timer_pending(v4 ? &br->other_querier4 : &br->other_querier6))
		return;
	br_mdb_group *g = br_mdb_find(br->mdb, key);
	if (!g)
		return;
	// By default 2 * 1 second: other members have that long to answer before the membership
	// lapses.
	const unsigned long when =
		jiffies + br->multicast_last_member_count * br->multicast_last_member_interval;
	if (br->multicast_querier) {
		// Asks whether members remain. The port's or bridge's own next query is also moved to the
		// end of that wait.
		br_snoop_build_query(br, p, g->key);
		br_own_query *q = p ? (v4 ? &p->own_query4 : &p->own_query6)
				    : (v4 ? &br->own_query4 : &br->own_query6);
		(void)mod_timer(&q->timer, when);
		for (br_mdb_port_entry *e = g->ports; e; e = e->next)
			if (e->port == p) {
				if (!list_empty(&e->plist))
					br_snoop_lower_timer(&e->timer, when);
				break;
			}
	}
	// Fast leave removes the membership at once instead of waiting for answers.
	if (p && (p->flags & BR_MULTICAST_FAST_LEAVE)) {
		for (br_mdb_port_entry **pp = &g->ports; *pp;) {
			if (entry_matches(*pp, p, mac)) {
				// After unlinking, *pp is already the next entry, so pp advances only when nothing
				// was removed.
				br_mdb_port_entry_unlink(br, g, pp);
				br_mdb_group_event(br, p, key, 85);
			} else
				pp = &(*pp)->next;
		}
		return;
	}
	if (!p) {
		if (g->host_joined)
			br_snoop_lower_timer(&g->timer, when);
		return;
	}
	for (br_mdb_port_entry *e = g->ports; e; e = e->next)
		if (entry_matches(e, p, mac)) {
			if (!list_empty(&e->plist))
				br_snoop_lower_timer(&e->timer, when);
			return;
		}
}

void
br_snoop_port_disable(bridge_port *p)
{
	bridge_device *br = p->br;
	spin_bh_guard guard(&br->multicast_lock);
	br_mdb_port_entry *e, *n;
	// entry_delete unlinks the current entry from this list, hence the walk that saves the next
	// one.
	list_for_each_entry_safe(e, n, &p->mdb_list, plist)
		entry_delete(br, e);
	list_del_init(&p->rlist);
	del_timer(&p->router_timer);
	br_snoop_own_query_stop(br, p);
}

void
br_snoop_bridge_stop(bridge_device *br)
{
	spin_bh_guard guard(&br->multicast_lock);
	del_timer(&br->router_timer);
	del_timer(&br->other_querier4);
	del_timer(&br->other_querier6);
	br_snoop_own_query_stop(br, nullptr);
	br_mdb_table *t = br->mdb;
	if (!t)
		return;
	// Cleared first, so new lookups find no table and a pending release_old_rcu leaves it alone. A
	// replaced table still waiting for its readers is freed by that callback, not here.
	br->mdb = nullptr;
	for (u32 i = 0; i < t->size; i++) {
		br_mdb_group *g;
		hlist_node *tmp;
		hlist_for_each_entry_safe(g, tmp, &t->buckets[i], hlist[t->ver]) {
			del_timer(&g->timer);
			for (br_mdb_port_entry *e = g->ports, *next; e; e = next) {
				next = e->next;
				list_del_init(&e->plist);
				del_timer(&e->timer);
				// Entries, groups and finally the table are freed only after a grace period, since
				// readers may still be inside any of them.
				call_rcu(&e->rcu, free_entry_rcu);
			}
			call_rcu(&g->rcu, free_group_rcu);
		}
	}
	call_rcu(&t->rcu, free_table_rcu);
}

} // namespace kernel
