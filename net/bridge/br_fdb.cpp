// The forwarding database: a 256-bucket hash of station addresses to ports, with the
// bridge's and its ports' own (local) addresses, learning from received frames, ageing,
// removal by port, the port devices' unicast filters for static entries, and the legacy
// record the ioctl reads.
//
// Writers hold the hash lock; the frame path reads buckets under RCU and refreshes existing
// entries without it, taking the lock only to create one.
#include <kernel/errno.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/net/if_bridge.h>
#include <uapi/netlink/rtnetlink.h>

#include "br_fdb.h"

namespace kernel {

u32 br_fdb_salt;

namespace {

kmem_cache *br_fdb_cache;

void
fdb_rcu_free(rcu_head *head)
{
	kmem_cache_free(br_fdb_cache, container_of(head, bridge_fdb, rcu));
}

// Another port (or, for a port's entry, the bridge itself) may own the same address: the
// entry then stays with that owner instead of going.
void
fdb_delete_local(bridge_device *br, const bridge_port *p, bridge_fdb *f)
{
	bridge_port *op;
	list_for_each_entry(op, &br->port_list, list) {
		if (op != p && ether_addr_equal(op->dev->dev_addr, f->addr) && !f->vlan_id) {
			f->dst = op;
			f->added_by_user = 0;
			return;
		}
	}
	if (p && ether_addr_equal(br->dev->dev_addr, f->addr) && !f->vlan_id) {
		f->dst = nullptr;
		f->added_by_user = 0;
		return;
	}
	bridge_fdb_delete_entry(br, f);
}

int
fdb_insert_local(bridge_device *br, bridge_port *p, const u8 *addr, u16 vid)
{
	if (!is_valid_ether_addr(addr))
		return -EINVAL;
	bridge_fdb *f = bridge_fdb_find_locked(br, addr, vid);
	if (f) {
		if (f->is_local)
			return 0;
		printk(KERN_WARNING "%s: adding interface %s with same address as a received packet\n",
		       br->dev->name, p ? p->dev->name : br->dev->name);
		bridge_fdb_delete_entry(br, f);
	}
	f = bridge_fdb_create(br, p, addr, vid);
	if (!f)
		return -ENOMEM;
	f->is_local = f->is_static = 1;
	bridge_fdb_static_sync(br, addr, true);
	bridge_fdb_notify(br, f, RTM_NEWNEIGH);
	return 0;
}

} // namespace

__init void
bridge_fdb_init()
{
	br_fdb_cache = kmem_cache_create("bridge_fdb_cache", sizeof(bridge_fdb), 0,
					 CACHE_FLAG_LINE_ALIGN, nullptr);
	get_random_bytes(&br_fdb_salt, sizeof br_fdb_salt);
}

bridge_fdb *
bridge_fdb_find_locked(bridge_device *br, const u8 *addr, u16 vid)
{
	return bridge_fdb_find_rcu(br, addr, vid);
}

bridge_fdb *
bridge_fdb_create(bridge_device *br, bridge_port *p, const u8 *addr, u16 vid)
{
	auto *f = static_cast<bridge_fdb *>(kmem_cache_alloc(br_fdb_cache, GFP_ATOMIC));
	if (!f)
		return nullptr;
	memset(f, 0, sizeof *f);
	memcpy(f->addr, addr, 6);
	f->dst = p;
	f->vlan_id = vid;
	f->updated = f->used = jiffies;
	local_bh_disable();
	hlist_add_head(&f->hlist, bridge_fdb_bucket(br, addr, vid));
	local_bh_enable();
	return f;
}

namespace {

// Whether p may hold one more entry learned from its frames; a source it may not learn is
// counted.
bool
port_may_learn(bridge_port *p)
{
	if (!p->learning_limit || p->learned < p->learning_limit)
		return true;
	p->learning_skipped++;
	return false;
}

// A learned station seen behind another port: the entry follows it when that port may
// learn one more, and goes otherwise, so that frames for it are flooded (to it too) rather
// than sent where it was.
bool
learned_entry_moves(bridge_device *br, bridge_port *p, bridge_fdb *f)
{
	if (port_may_learn(p)) {
		f->dst->learned--;
		p->learned++;
		return true;
	}
	spin_bh_guard guard(&br->hash_lock);
	if (bridge_fdb_find_locked(br, f->addr, f->vlan_id) == f)
		bridge_fdb_delete_entry(br, f);
	return false;
}

} // namespace

void
bridge_fdb_learn_changed(bridge_device *br, bridge_port *p, bridge_fdb *f, const u8 *addr,
			 u16 vid, bool by_user)
{
	if (f) {
		if (f->is_local) {
			if (net_ratelimit())
				printk(KERN_WARNING "%s: received packet on %s with own address as "
						    "source address\n", br->dev->name, p->dev->name);
			return;
		}
		const bool moved = f->dst != p;
		if (by_user)
			bridge_fdb_unlearn(f);	// the user's now
		else if (moved && f->is_learned && !learned_entry_moves(br, p, f))
			return;
		f->dst = p;
		f->updated = jiffies;
		if (by_user)
			f->added_by_user = 1;
		if (moved)
			bridge_fdb_notify(br, f, RTM_NEWNEIGH);
		return;
	}
	// What the user asks for is not bounded; what frames teach is.
	if (!by_user && !port_may_learn(p))
		return;
	spin_bh_guard guard(&br->hash_lock);
	if (bridge_fdb_find_locked(br, addr, vid))
		return;
	f = bridge_fdb_create(br, p, addr, vid);
	if (!f)
		return;
	if (by_user) {
		f->added_by_user = 1;
	} else {
		f->is_learned = 1;
		p->learned++;
	}
	bridge_fdb_notify(br, f, RTM_NEWNEIGH);
}

void
bridge_fdb_unlearn(bridge_fdb *f)
{
	if (!f->is_learned)
		return;
	f->is_learned = 0;
	f->dst->learned--;
}

// Static addresses must pass the filter of every port that is not promiscuous; a failure
// takes the address back out of the ports already done.
void
bridge_fdb_static_sync(bridge_device *br, const u8 *addr, bool add)
{
	bridge_port *p;
	if (!add) {
		list_for_each_entry(p, &br->port_list, list)
			if (!(p->flags & BR_PROMISC))
				(void)dev_uc_del(p->dev, addr);
		return;
	}
	list_for_each_entry(p, &br->port_list, list) {
		if (p->flags & BR_PROMISC)
			continue;
		if (dev_uc_add(p->dev, addr)) {
			for (bridge_port *q = list_entry(p->list.prev, bridge_port, list);
			     &q->list != &br->port_list;
			     q = list_entry(q->list.prev, bridge_port, list))
				if (!(q->flags & BR_PROMISC))
					(void)dev_uc_del(q->dev, addr);
			return;
		}
	}
}

void
bridge_fdb_unsync_static_addrs(bridge_device *br, bridge_port *p)
{
	for (unsigned i = 0; i < BR_HASH_SIZE; i++) {
		bridge_fdb *f;
		hlist_for_each_entry(f, &br->hash[i], hlist)
			if (f->is_static)
				(void)dev_uc_del(p->dev, f->addr);
	}
}

void
bridge_fdb_delete_entry(bridge_device *br, bridge_fdb *f)
{
	bridge_fdb_unlearn(f);
	if (f->is_static)
		bridge_fdb_static_sync(br, f->addr, false);
	{
		// Unlinked with softirqs off; readers on the entry keep its next link.
		local_bh_disable();
		__hlist_del(&f->hlist);
		local_bh_enable();
	}
	bridge_fdb_notify(br, f, RTM_DELNEIGH);
	call_rcu(&f->rcu, fdb_rcu_free);
}

int
bridge_fdb_insert_local_locked(bridge_device *br, bridge_port *p, const u8 *addr, u16 vid)
{
	spin_bh_guard guard(&br->hash_lock);
	return fdb_insert_local(br, p, addr, vid);
}

void
bridge_fdb_port_address_changed(bridge_port *p, const u8 *addr)
{
	bridge_device *br = p->br;
	spin_bh_guard guard(&br->hash_lock);
	for (unsigned i = 0; i < BR_HASH_SIZE; i++) {
		bridge_fdb *f;
		hlist_for_each_entry(f, &br->hash[i], hlist) {
			if (f->dst == p && f->is_local && !f->added_by_user) {
				fdb_delete_local(br, p, f);
				goto insert;
			}
		}
	}
insert:
	(void)fdb_insert_local(br, p, addr, 0);
}

void
bridge_fdb_bridge_address_changed(bridge_device *br, const u8 *addr)
{
	spin_bh_guard guard(&br->hash_lock);
	bridge_fdb *f = bridge_fdb_find_locked(br, br->dev->dev_addr, 0);
	if (f && f->is_local && !f->dst)
		fdb_delete_local(br, nullptr, f);
	(void)fdb_insert_local(br, nullptr, addr, 0);
}

void
bridge_fdb_delete_port_entries(bridge_device *br, bridge_port *p, bool all)
{
	spin_bh_guard guard(&br->hash_lock);
	for (unsigned i = 0; i < BR_HASH_SIZE; i++) {
		hlist_node *pos = br->hash[i].first;
		while (pos) {
			bridge_fdb *f = hlist_entry(pos, bridge_fdb, hlist);
			pos = pos->next;
			if (f->dst != p || (f->is_static && !all))
				continue;
			if (f->is_local)
				fdb_delete_local(br, p, f);
			else
				bridge_fdb_delete_entry(br, f);
		}
	}
}

void
bridge_fdb_flush_dynamic(bridge_device *br)
{
	spin_bh_guard guard(&br->hash_lock);
	for (unsigned i = 0; i < BR_HASH_SIZE; i++) {
		hlist_node *pos = br->hash[i].first;
		while (pos) {
			bridge_fdb *f = hlist_entry(pos, bridge_fdb, hlist);
			pos = pos->next;
			if (!f->is_static)
				bridge_fdb_delete_entry(br, f);
		}
	}
}

void
bridge_fdb_ageing_timer(unsigned long data)
{
	auto *br = reinterpret_cast<bridge_device *>(data);
	const unsigned long delay = bridge_hold_time(br);
	unsigned long next = jiffies + br->ageing_time;
	{
		spin_guard guard(&br->hash_lock);
		for (unsigned i = 0; i < BR_HASH_SIZE; i++) {
			hlist_node *pos = br->hash[i].first;
			while (pos) {
				bridge_fdb *f = hlist_entry(pos, bridge_fdb, hlist);
				pos = pos->next;
				if (f->is_static)
					continue;
				const unsigned long expiry = f->updated + delay;
				if (time_before_eq(expiry, jiffies))
					bridge_fdb_delete_entry(br, f);
				else if (time_before(expiry, next))
					next = expiry;
			}
		}
	}
	mod_timer(&br->gc_timer, round_jiffies_up(next));
}

void
bridge_fdb_set_ageing_time(bridge_device *br, unsigned long ticks)
{
	br->ageing_time = ticks;
	// Entries now past it go at once, not when the timer set for the old time runs.
	if (timer_pending(&br->gc_timer))
		mod_timer(&br->gc_timer, jiffies);
}

int
bridge_fdb_fill_legacy(bridge_device *br, void *buf, unsigned long max, unsigned long skip)
{
	auto *fe = static_cast<__fdb_entry *>(buf);
	memset(buf, 0, max * sizeof(__fdb_entry));
	unsigned long num = 0;
	rcu_read_lock();
	for (unsigned i = 0; i < BR_HASH_SIZE && num < max; i++) {
		const bridge_fdb *f;
		hlist_for_each_entry(f, &br->hash[i], hlist) {
			if (num >= max)
				break;
			if (bridge_fdb_expired(br, f) || !f->dst)
				continue;
			if (skip) {
				--skip;
				continue;
			}
			memcpy(fe->mac_addr, f->addr, 6);
			fe->port_no = static_cast<u8>(f->dst->port_no);
			fe->port_hi = static_cast<u8>(f->dst->port_no >> 8);
			fe->is_local = f->is_local;
			if (!f->is_static) {
				const long age = static_cast<long>(jiffies - f->updated);
				fe->ageing_timer_value = age > 0 ? static_cast<u32>(age) : 0;
			}
			++fe;
			++num;
		}
	}
	rcu_read_unlock();
	return static_cast<int>(num);
}

} // namespace kernel
