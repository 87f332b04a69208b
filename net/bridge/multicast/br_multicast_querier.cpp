// The querier election (the lowest source address wins) and the router ports: ports on
// which general queries are heard, or set as router ports, get every group frame.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>

#include "br_multicast.h"

namespace kernel {

namespace {

// Putting the first byte highest makes a plain < order addresses numerically: the bytes 1, 2, 3, 4
// give 0x01020304.
u32
v4_value(const u8 *a)
{
	return (u32(a[0]) << 24) | (u32(a[1]) << 16) | (u32(a[2]) << 8) | a[3];
}

void
router_list_add(bridge_device *br, bridge_port *p)
{
	// An rlist linked to itself means the port is not on the list; a port already there keeps its
	// place.
	if (!list_empty(&p->rlist))
		return;
	list_link *at = &br->router_list;
	bridge_port *q;
	// Stops at the first port that does not sort before p and inserts ahead of it. If there is
	// none, the position stays at the list head, which puts p last.
	list_for_each_entry(q, &br->router_list, rlist)
		if (!br_port_order_before(q, p)) {
			at = &q->rlist;
			break;
		}
	list_add_tail(&p->rlist, at);
}

} // namespace

void
br_snoop_port_router_expired(unsigned long data)
{
	auto *p = reinterpret_cast<bridge_port *>(data);
	spin_bh_guard guard(&p->br->multicast_lock);
	// While this callback waited for the lock, a new query may have re-armed the timer or the mode
	// may have changed; the port then stays as it is.
	if (p->multicast_router == 1 && !timer_pending(&p->router_timer))
		list_del_init(&p->rlist);
}

// For the bridge's own router timer: the bridge itself has no link in router_list, so there is
// nothing to take off.
void
br_snoop_nothing_expired(unsigned long)
{
}

// Called for general queries, with p null when the query came from the bridge device itself. A
// query that loses the election returns early and refreshes neither the querier timer nor the
// router port.
void
br_snoop_query_seen(bridge_device *br, bridge_port *p, const br_group_key &source,
		    unsigned long max_delay) REQUIRES(br->multicast_lock)
{
	wheel_timer *other;
	unsigned long *delay;
	if (source.proto == BR_PROTO_IPV4) {
		other = &br->other_querier4;
		delay = &br->other_delay4;
		const u32 recorded = v4_value(br->querier4);
		// The recorded address defends its place only while one of the two timers runs, and a
		// recorded zero never does. An equal address passes, which is how the present querier
		// keeps its timer running.
		if ((timer_pending(&br->own_query4.timer) || timer_pending(other)) && recorded &&
		    recorded < v4_value(source.addr))
			return;
		memcpy(br->querier4, source.addr, 4);
		br->querier4_port = p;
	} else if (source.proto == BR_PROTO_IPV6) {
		other = &br->other_querier6;
		delay = &br->other_delay6;
		// Addresses are in network order, so memcmp ranks them numerically.
		if ((timer_pending(&br->own_query6.timer) || timer_pending(other)) &&
		    memcmp(source.addr, br->querier6, 16) > 0)
			return;
		memcpy(br->querier6, source.addr, 16);
		br->querier6_port = p;
	} else {
		return;
	}
	// Must come before the timer is armed, because a pending timer means the querier was already
	// known. Its first delay is then kept and not pushed back by later queries.
	if (!timer_pending(other))
		*delay = jiffies + max_delay;
	(void)mod_timer(other, jiffies + br->multicast_querier_interval);
	if (!p) {
		if (br->multicast_router == 1)
			(void)mod_timer(&br->router_timer, jiffies + br->multicast_querier_interval);
		return;
	}
	// Only mode 1 learns from queries; 0 and 2 are fixed by the setter.
	if (p->multicast_router != 1)
		return;
	router_list_add(br, p);
	(void)mod_timer(&p->router_timer, jiffies + br->multicast_querier_interval);
}

// Mode 0 keeps the port off the router list, 1 lets queries put it there for a querier interval, 2
// keeps it there.
int
br_snoop_set_port_router(bridge_port *p, unsigned long val)
{
	if (val > 2)
		return -EINVAL;
	bridge_device *br = p->br;
	spin_bh_guard guard(&br->multicast_lock);
	p->multicast_router = static_cast<u8>(val);
	if (val == 2) {
		// del_timer does not wait for a running callback, but one that is blocked on the lock will
		// find mode 2 and leave the port listed.
		del_timer(&p->router_timer);
		router_list_add(br, p);
	} else {
		// With 1 the port also leaves the list, until the next general query is heard on it.
		list_del_init(&p->rlist);
		if (!val)
			del_timer(&p->router_timer);
	}
	return 0;
}

int
br_snoop_set_router(bridge_device *br, unsigned long val)
{
	if (val > 2)
		return -EINVAL;
	spin_bh_guard guard(&br->multicast_lock);
	// Only mode 1 arms this timer, so the other modes drop what is left of it.
	if (val != 1)
		del_timer(&br->router_timer);
	br->multicast_router = static_cast<u8>(val);
	return 0;
}

namespace {

// The bridge of a bridge port device, or null. The caller holds RTNL or RCU.
bridge_device *
bridge_of_port(const net_device *dev, const bridge_port **port)
{
	if (!br_port_exists(dev))
		return nullptr;
	const bridge_port *p = br_port_get(dev);
	*port = p;
	return p ? p->br : nullptr;
}

} // namespace

// True only for a querier heard somewhere other than on dev's own port. The protocol is an
// EtherType in host byte order.
bool
br_multicast_has_querier_adjacent(net_device *dev, int protocol)
{
	const bridge_port *p = nullptr;
	const bridge_device *br = bridge_of_port(dev, &p);
	if (!br)
		return false;
	// Asked from outside the bridge, without the snooping lock: the querier as last heard.
	if (protocol == 0x0800)
		return timer_pending(&br->other_querier4) && read_unlocked(&br->querier4_port) != p;
	if (protocol == 0x86DD)
		return timer_pending(&br->other_querier6) && read_unlocked(&br->querier6_port) != p;
	return false;
}

bool
br_multicast_has_querier_anywhere(net_device *dev, int protocol)
{
	const bridge_port *p = nullptr;
	const bridge_device *br = bridge_of_port(dev, &p);
	if (!br || (protocol != 0x0800 && protocol != 0x86DD))
		return false;
	return br_snoop_querier_present(br, protocol == 0x0800 ? BR_PROTO_IPV4 : BR_PROTO_IPV6);
}

// Appends a copy of each group joined on the bridge's other ports and returns how many were added.
// The entries are allocated here and belong to the caller. A group joined on two ports appears
// twice.
int
br_multicast_list_adjacent(net_device *dev, list_link *head)
{
	const bridge_port *p = nullptr;
	bridge_device *br = bridge_of_port(dev, &p);
	if (!br || !head)
		return 0;
	spin_bh_guard guard(&br->multicast_lock);
	int count = 0;
	const bridge_port *q;
	list_for_each_entry(q, &br->port_list, list) {
		if (q == p || !q->dev)
			continue;
		const br_mdb_port_entry *e;
		list_for_each_entry(e, &q->mdb_list, plist) {
			auto *entry = static_cast<br_group_list_entry *>(
				kzalloc(sizeof(br_group_list_entry), GFP_ATOMIC));
			// Out of memory ends the walk early: the entries added so far stay on the list and the
			// count matches them.
			if (!entry)
				return count;
			entry->addr = e->key;
			list_add(&entry->list, head);
			count++;
		}
	}
	return count;
}

} // namespace kernel
