// The snooping settings of a bridge and its ports: their defaults and the setters that
// check a value before it is stored. Times are in ticks.
#include <kernel/errno.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>

#include "br_multicast.h"

namespace kernel {

void
br_snoop_bridge_init(bridge_device *br)
{
	// Mode 1: router ports are learned from queries.
	br->multicast_router = 1;
	br->multicast_disabled = false;
	br->multicast_querier = false;
	br->multicast_query_use_ifaddr = false;
	br->hash_elasticity = 4;
	// A power of two, as bucket selection needs; a table that starts with 256 buckets can double
	// once.
	br->hash_max = 512;
	br->multicast_last_member_count = 2;
	br->multicast_startup_query_count = 2;
	br->multicast_last_member_interval = HZ;
	// Two query intervals plus one response interval: 2 * 125 + 10 = 260 seconds. The querier
	// interval below is 2 * 125 + 10 / 2 = 255.
	br->multicast_membership_interval = 260 * HZ;
	br->multicast_querier_interval = 255 * HZ;
	br->multicast_query_interval = 125 * HZ;
	br->multicast_query_response_interval = 10 * HZ;
	// A quarter of the query interval, 31.25 seconds; multiplying by HZ first keeps the fraction.
	br->multicast_startup_query_interval = 125 * HZ / 4;
	br->multicast_lock = spinlock{};
	list_init(&br->router_list);
	// Timers are only prepared here. They are armed when the bridge opens or a query is heard.
	setup_timer(&br->router_timer, br_snoop_nothing_expired, 0, 0);
	const auto data = reinterpret_cast<unsigned long>(br);
	setup_timer(&br->other_querier4, br_snoop_other_querier4_timer, data, 0);
	setup_timer(&br->other_querier6, br_snoop_other_querier6_timer, data, 0);
	br_snoop_own_query_init(br, nullptr);
}

void
br_snoop_port_init(bridge_port *p)
{
	p->multicast_router = 1;
	list_init(&p->mdb_list);
	// Must be linked to itself from the start, because list_empty on it is the test for not being
	// a router port.
	list_init(&p->rlist);
	setup_timer(&p->router_timer, br_snoop_port_router_expired, reinterpret_cast<unsigned long>(p),
		    0);
	br_snoop_own_query_init(p->br, p);
}

// Snooping switched on again rebuilds the table under a new secret, and queries start over.
int
br_snoop_set_enabled(bridge_device *br, unsigned long val)
{
	spin_bh_guard guard(&br->multicast_lock);
	if (br->multicast_disabled == !val)
		return 0;
	br->multicast_disabled = !val;
	// Switching off leaves the table in place. Switching on while the bridge is down only stores
	// the flag, and br_snoop_bridge_open starts the queries later.
	if (br->multicast_disabled || !netif_running(br->dev))
		return 0;
	if (br_mdb_table *t = br->mdb) {
		// The table before this one still has readers, so no rebuild is possible yet; the flag is
		// put back and the caller can try again.
		if (t->old) {
			br->multicast_disabled = true;
			return -EEXIST;
		}
		const int err = br_mdb_table_rebuild(br, t->size, br->hash_elasticity != 0);
		if (err) {
			br->multicast_disabled = true;
			return err;
		}
	}
	br_snoop_start_querier(br, true);
	br_snoop_start_querier(br, false);
	return 0;
}

// A querier switched on counts only after one response interval, as a heard one does.
int
br_snoop_set_querier(bridge_device *br, unsigned long val)
{
	spin_bh_guard guard(&br->multicast_lock);
	if (br->multicast_querier == (val != 0))
		return 0;
	br->multicast_querier = val != 0;
	// The query timers are not stopped here: at their next expiry send_query sees the flag and
	// does not arm them again.
	if (!br->multicast_querier)
		return 0;
	const unsigned long delay = jiffies + br->multicast_query_response_interval;
	// While another querier is active its own delay stays in force.
	if (!timer_pending(&br->other_querier4))
		br->other_delay4 = delay;
	br_snoop_start_querier(br, true);
	if (!timer_pending(&br->other_querier6))
		br->other_delay6 = delay;
	br_snoop_start_querier(br, false);
	return 0;
}

int
br_snoop_set_hash_max(bridge_device *br, unsigned long val)
{
	// Buckets are chosen with size - 1 as a mask, hence a power of two: 512 & 511 is 0, while 500
	// & 499 is 496 and refused.
	if (!val || (val & (val - 1)) || val > 0xFFFFFFFFul)
		return -EINVAL;
	spin_bh_guard guard(&br->multicast_lock);
	br_mdb_table *t = br->mdb;
	if (!t) {
		br->hash_max = static_cast<u32>(val);
		return 0;
	}
	// The groups already present must fit under the new limit.
	if (val < t->count)
		return -EINVAL;
	const u32 old = br->hash_max;
	br->hash_max = static_cast<u32>(val);
	if (t->old) {
		br->hash_max = old;
		return -EEXIST;
	}
	// The table goes straight to the new maximum, up or down, without waiting for it to fill. If
	// that fails the old limit returns, so a refused value leaves no trace.
	const int err = br_mdb_table_rebuild(br, br->hash_max, br->hash_elasticity != 0);
	if (err)
		br->hash_max = old;
	return err;
}

} // namespace kernel
