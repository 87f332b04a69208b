// Nexthops as devices and addresses come and go: dead marking by device and by preferred
// source, reviving, and the choices among equal default routes and multipath nexthops.
//
// Locks: marking and reviving run under RTNL and walk the device hash; the multipath credit
// changes under the multipath lock with bottom halves off, since lookups spend it.
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/time/jiffies.h>

#include "fib_internal.h"
#include "fib_trie.h"

namespace kernel {

namespace {

class multipath_lock_guard : public fib_bh_lock_guard {
public:
	multipath_lock_guard() : fib_bh_lock_guard(&fib_hashes.multipath_lock) {}
};

// Calls visit once for each record with a nexthop on dev (the chain may list a record
// several times, once per nexthop; consecutive duplicates are skipped as they come).
template <typename Visit>
int
fib_for_each_info_on_device(net_device *dev, Visit visit)
{
	int count = 0;
	fib_info *prev = nullptr;
	fib_nexthop *nh;
	hlist_for_each_entry(nh, &fib_hashes.device[fib_device_hash(dev->ifindex)], dev_link) {
		if (nh->dev != dev || nh->parent == prev)
			continue;
		prev = nh->parent;
		count += visit(nh->parent);
	}
	return count;
}

} // namespace

int
fib_mark_dead_by_device(net_device *dev, int force)
{
	const int spared_scope = force ? -1 : RT_SCOPE_NOWHERE;
	return fib_for_each_info_on_device(dev, [&](fib_info *fi) {
		int dead = 0;
		for (int i = 0; i < fi->nexthop_count; i++) {
			fib_nexthop *nh = &fi->nexthops[i];
			if (nh->flags & FIB_NH_DEAD) {
				dead++;
			} else if (nh->dev == dev && nh->scope != spared_scope) {
				nh->flags |= FIB_NH_DEAD;
				multipath_lock_guard guard;
				fi->power -= nh->power;
				nh->power = 0;
				dead++;
			}
			if (force > 1 && nh->dev == dev) {
				dead = fi->nexthop_count;
				break;
			}
		}
		if (dead != fi->nexthop_count)
			return 0;
		fi->flags |= FIB_NH_DEAD;
		return 1;
	});
}

int
fib_revive_device_nexthops(net_device *dev)
{
	if (!(dev->flags & IFF_UP))
		return 0;
	return fib_for_each_info_on_device(dev, [&](fib_info *fi) {
		int alive = 0;
		for (int i = 0; i < fi->nexthop_count; i++) {
			fib_nexthop *nh = &fi->nexthops[i];
			if (!(nh->flags & FIB_NH_DEAD)) {
				alive++;
				continue;
			}
			if (!nh->dev || nh->dev != dev || !(dev->flags & IFF_UP) || !dev->ip_ptr)
				continue;
			alive++;
			multipath_lock_guard guard;
			nh->power = 0;
			nh->flags &= ~FIB_NH_DEAD;
		}
		if (!alive)
			return 0;
		fi->flags &= ~FIB_NH_DEAD;
		return 1;
	});
}

int
fib_mark_dead_by_source(net_namespace *net, u32 address)
{
	if (!fib_hashes.source || !address)
		return 0;
	int count = 0;
	fib_info *fi;
	hlist_for_each_entry(fi, &fib_hashes.source[fib_source_hash(address)], source_link) {
		if (fi->net == net && fi->prefsrc == address) {
			fi->flags |= FIB_NH_DEAD;
			count++;
		}
	}
	return count;
}

void
fib_multipath_select(fib_lookup_result *result)
{
	fib_info *fi = result->fi;
	multipath_lock_guard guard;
	if (fi->power <= 0) {
		int power = 0;
		for (int i = 0; i < fi->nexthop_count; i++) {
			fib_nexthop *nh = &fi->nexthops[i];
			if (!(nh->flags & FIB_NH_DEAD)) {
				power += nh->weight;
				nh->power = nh->weight;
			}
		}
		fi->power = power;
		if (power <= 0) {
			result->nexthop_index = 0;
			return;
		}
	}
	// A draw from the tick counter; each refill spends every nexthop's weight once.
	int w = int(jiffies % unsigned(fi->power));
	for (int i = 0; i < fi->nexthop_count; i++) {
		fib_nexthop *nh = &fi->nexthops[i];
		if (!(nh->flags & FIB_NH_DEAD) && nh->power) {
			w -= nh->power;
			if (w <= 0) {
				nh->power--;
				fi->power--;
				result->nexthop_index = u8(i);
				return;
			}
		}
	}
	result->nexthop_index = 0;
}

namespace {

// The ARP state of the nexthop's gateway (NUD_NONE without an entry).
u8
fib_gateway_neighbour_state(const fib_nexthop *nh)
{
	u8 state = NUD_NONE;
	if (neighbour *neigh = neigh_lookup(&arp_tbl, &nh->gateway, nh->dev)) {
		state = neigh->state;
		neigh_put(neigh);
	}
	return state;
}

// Whether the candidate default gateway at index n looks usable; remembers a fallback.
bool
fib_default_gateway_alive(fib_info *fi, int n, int *fallback_index, fib_info **fallback, int d)
{
	const fib_nexthop *nh = &fi->nexthops[0];
	const u8 state = fib_gateway_neighbour_state(nh);
	if (state == NUD_REACHABLE)
		return true;
	if ((state & NUD_VALID) && n != d)
		return true;
	if ((state & NUD_VALID) || (!*fallback && n > d)) {
		*fallback = fi;
		*fallback_index = n;
	}
	return false;
}

} // namespace

void
fib_default_route_select(fib_lookup_result *result)
{
	fib_table *table = result->table;
	fib_info *last = nullptr, *fallback = nullptr;
	int order = -1, last_index = -1, fallback_index = -1;
	const int d = table->default_choice;
	route_alias *fa;
	list_link *head = result->alias_list;
	for (list_link *l = rcu_dereference(head->next); l != head; l = rcu_dereference(l->next)) {
		fa = container_of(l, route_alias, link);
		fib_info *next = fa->fi;
		if (next->scope != result->scope || fa->type != RTN_UNICAST)
			continue;
		if (next->priority > result->fi->priority)
			break;
		if (!next->nexthops[0].gateway || next->nexthops[0].scope != RT_SCOPE_LINK)
			continue;
		fa->state |= ROUTE_ALIAS_ACCESSED;
		if (!last) {
			if (next != result->fi)
				break;
		} else if (fib_default_gateway_alive(last, last_index, &fallback_index, &fallback,
						     d)) {
			result->fi = last;
			table->default_choice = last_index;
			return;
		}
		last = next;
		last_index = ++order;
	}
	if (order <= 0 || !last) {
		table->default_choice = -1;
		return;
	}
	if (fib_default_gateway_alive(last, last_index, &fallback_index, &fallback, d)) {
		result->fi = last;
		table->default_choice = last_index;
		return;
	}
	if (fallback_index >= 0)
		result->fi = fallback;
	table->default_choice = fallback_index;
}

int
fib_gateway_is_default(u32 gateway, net_device *dev)
{
	fib_nexthop *nh;
	hlist_for_each_entry(nh, &fib_hashes.device[fib_device_hash(dev->ifindex)], dev_link) {
		if (nh->dev == dev && nh->gateway == gateway && !(nh->flags & FIB_NH_DEAD))
			return 0;
	}
	return -1;
}

} // namespace kernel
