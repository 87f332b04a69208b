// IPv4 addresses for the cases and benchmarks of the IPv4 paths: a device's address made
// the way an address request makes it, with its routes.
#pragma once

#include <kernel/errno.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/string.h>
#include <uapi/netlink/if_addr.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

// Gives dev the address local/prefixlen (network order), universe scope, the subnet's
// broadcast, forever: 0 or a negative error. RTNL held.
inline int
inet_test_address_add(net_device *dev, u32 local, int prefixlen)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return -ENODEV;
	in_address *ifa = inet_alloc_ifa();
	if (!ifa)
		return -ENOMEM;
	in_dev_hold(in_dev);
	ifa->ifa_dev = in_dev;
	ifa->ifa_local = ifa->ifa_address = local;
	ifa->ifa_prefixlen = static_cast<u8>(prefixlen);
	ifa->ifa_mask = inet_make_mask(prefixlen);
	ifa->ifa_broadcast = local | ~ifa->ifa_mask;
	ifa->ifa_scope = RT_SCOPE_UNIVERSE;
	strlcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
	ifa_set_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	return ifa_insert(ifa, nullptr, 0);
}

} // namespace kernel
