// The groups a device joins for itself: all-nodes (interface- and link-local) from the
// moment it has IPv6 state, and the all-routers groups while it forwards.
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <uapi/net/if.h>

#include "addrconf_internal.h"

namespace kernel {

namespace {

void
group_of(in6_addr *out, u32 scope_word, u32 last)
{
	ipv6_addr_set(out, cpu_to_be32(scope_word), 0, 0, cpu_to_be32(last));
}

} // namespace

void
addrconf_join_device_groups(inet6_device *idev)
{
	in6_addr group;
	group_of(&group, 0xff010000, 1);
	(void)mc6_dev_join(idev->dev, &group);
	group_of(&group, 0xff020000, 1);
	(void)mc6_dev_join(idev->dev, &group);
	if (idev->cnf.forwarding)
		addrconf_router_groups_change(idev, true);
}

void
addrconf_router_groups_change(inet6_device *idev, bool join)
{
	if (!(idev->dev->flags & IFF_MULTICAST))
		return;
	const u32 scopes[] = {0xff010000, 0xff020000, 0xff050000};
	for (const u32 scope : scopes) {
		in6_addr group;
		group_of(&group, scope, 2);
		if (join)
			(void)mc6_dev_join(idev->dev, &group);
		else
			(void)mc6_dev_leave(idev->dev, &group);
	}
}

} // namespace kernel
