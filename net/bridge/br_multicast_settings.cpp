// The snooping settings of a bridge and its ports: their defaults and the setters that
// check a value before it is stored. Times are in ticks.
#include <kernel/errno.h>

#include "br_private.h"

namespace kernel {

// Sets snooping defaults and stores new values, leaving the old one in place when a setter returns
// -EINVAL. The setters take no lock themselves.
void
br_snoop_bridge_init(bridge_device *br)
{
	br->multicast_router = 1;
	br->multicast_disabled = false;
	br->multicast_querier = false;
	br->multicast_query_use_ifaddr = false;
	br->hash_elasticity = 4;
	br->hash_max = 512;
	br->multicast_last_member_count = 2;
	br->multicast_startup_query_count = 2;
	br->multicast_last_member_interval = HZ;
	br->multicast_membership_interval = 260 * HZ;
	br->multicast_querier_interval = 255 * HZ;
	br->multicast_query_interval = 125 * HZ;
	br->multicast_query_response_interval = 10 * HZ;
	// Multiplying first keeps the fraction: with HZ 100 this is 3125 ticks, not 3100.
	br->multicast_startup_query_interval = 125 * HZ / 4;
}

void
br_snoop_port_init(bridge_port *p)
{
	p->multicast_router = 1;
}

int
br_snoop_set_router(bridge_device *br, unsigned long val)
{
	// Tested before narrowing; 257 would otherwise be stored as 1.
	if (val > 2)
		return -EINVAL;
	br->multicast_router = static_cast<u8>(val);
	return 0;
}

int
br_snoop_set_port_router(bridge_port *p, unsigned long val)
{
	if (val > 2)
		return -EINVAL;
	p->multicast_router = static_cast<u8>(val);
	return 0;
}

int
br_snoop_set_enabled(bridge_device *br, unsigned long val)
{
	// Stored inverted: 0 disables snooping, anything else enables it.
	br->multicast_disabled = !val;
	return 0;
}

int
br_snoop_set_querier(bridge_device *br, unsigned long val)
{
	br->multicast_querier = val != 0;
	return 0;
}

int
br_snoop_set_hash_max(bridge_device *br, unsigned long val)
{
	// Accepts powers of two: 512 & 511 is 0, but 6 & 5 is 4. Zero would pass that test, and 2^32
	// would be stored as 0, so both are excluded separately.
	if (!val || (val & (val - 1)) || val > 0xFFFFFFFFul)
		return -EINVAL;
	br->hash_max = static_cast<u32>(val);
	return 0;
}

} // namespace kernel
