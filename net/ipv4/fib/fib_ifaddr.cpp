// The kernel routes that follow interface addresses (the local address, the broadcast
// addresses and the subnet), and the device and address listeners that add them, mark
// routes dead and purge them as devices and addresses come and go.
//
// Everything here runs under RTNL (the notifier chains are called with it held).
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <uapi/netlink/if_addr.h>
#include <uapi/netlink/netlink.h>
#include <lib/compiler.h>

#include "fib_internal.h"

namespace kernel {

namespace {

// Turns address and device events into changes of the routing tables. The address listener calls
// fib_add_ifaddr and fib_del_ifaddr, which work out the routes an address implies and pass each
// one to fib_local_route_change. Removal first checks which routes other addresses of the device
// still need. When a device goes down or loses its last address, fib_disable_device marks its
// routes dead and purges them; when it comes up, its address routes are added again.
constexpr u32 ALL_ONES = 0xffffffff;

// Addresses are in network order, so the first byte in memory is the leading octet.
bool
first_byte_zero(u32 address)
{
	return reinterpret_cast<const u8 *>(&address)[0] == 0;
}

bool
is_secondary(const in_address *ifa)
{
	return ifa->ifa_flags & IFA_F_SECONDARY;
}

// One kernel route of an address: unicast routes in main, the others in local.
void
fib_local_route_change(int cmd, u8 type, u32 dst, int dst_len, const in_address *ifa)
	REQUIRES(rtnl_mutex)
{
	net_device *dev = ifa->ifa_dev->dev;
	net_namespace *net = dev_net(dev);
	fib_table *table = fib_table_create(net, type == RTN_UNICAST ? RT_TABLE_MAIN
								   : RT_TABLE_LOCAL);
	if (!table)
		return;
	route_config cfg = {};
	cfg.dst = dst;
	cfg.dst_len = u8(dst_len);
	cfg.type = type;
	cfg.protocol = RTPROT_KERNEL;
	// Addresses of this host get host scope; subnet and broadcast routes reach no further than the
	// link.
	cfg.scope = type == RTN_LOCAL ? RT_SCOPE_HOST : RT_SCOPE_LINK;
	cfg.table = table->id;
	// Appending lets two addresses with the same prefix each have a route, instead of the second
	// add failing or replacing the first.
	cfg.nlflags = NLM_F_CREATE | NLM_F_APPEND;
	cfg.oif = dev->ifindex;
	// Callers pass the primary address as ifa, so routes made for a secondary also carry the
	// primary as source. Removal must pass the same primary to describe the same route.
	cfg.prefsrc = ifa->ifa_local;
	cfg.net = net;
	// Kernel routes of addresses ignore failures: the address itself stands.
	if (cmd == RTM_NEWROUTE)
		(void)fib_table_add_route(table, &cfg);
	else
		(void)fib_table_remove_route(table, &cfg);
}

} // namespace

void
fib_add_ifaddr(in_address *ifa)
{
	in_device *idev = ifa->ifa_dev;
	net_device *dev = idev->dev;
	const in_address *prim = ifa;
	const u32 mask = ifa->ifa_mask;
	const u32 prefix = ifa->ifa_address & mask;
	if (is_secondary(ifa)) {
		prim = ifa_find_by_prefix(idev, prefix, mask);
		if (!prim) {
			printk(KERN_WARNING "%s: bug: prim == NULL\n", "fib_add_ifaddr");
			return;
		}
	}
	fib_local_route_change(RTM_NEWROUTE, RTN_LOCAL, ifa->ifa_local, 32, prim);
	// A device that is down gets only the local route; fib_device_came_up calls again for every
	// address once it is up.
	if (!(dev->flags & IFF_UP))
		return;
	const u32 brd = ifa->ifa_broadcast;
	if (brd && brd != ALL_ONES)
		fib_local_route_change(RTM_NEWROUTE, RTN_BROADCAST, brd, 32, prim);
	if (!first_byte_zero(prefix) && !is_secondary(ifa) &&
	    (prefix != ifa->ifa_local || ifa->ifa_prefixlen < 32)) {
		fib_local_route_change(RTM_NEWROUTE,
				       dev->flags & IFF_LOOPBACK ? RTN_LOCAL : RTN_UNICAST, prefix,
				       ifa->ifa_prefixlen, prim);
		// In a /31 both addresses are hosts, and a /32 has just one, so neither has broadcast
		// addresses.
		if (ifa->ifa_prefixlen < 31) {
			fib_local_route_change(RTM_NEWROUTE, RTN_BROADCAST, prefix, 32, prim);
			fib_local_route_change(RTM_NEWROUTE, RTN_BROADCAST, prefix | ~mask, 32,
					       prim);
		}
	}
}

namespace {

// Bits for routes that must stay: the local address, the configured broadcast, the prefix itself
// and the prefix with all host bits set.
constexpr unsigned LOCAL_OK = 1, BRD_OK = 2, BRD0_OK = 4, BRD1_OK = 8;

// Which of a's routes another address of the device still needs (step 2 of removal).
unsigned
fib_del_ifaddr_still_needed(in_address *ifa, in_address *iprim, const in_address *prim)
{
	in_device *idev = ifa->ifa_dev;
	const u32 brd = ifa->ifa_address | ~ifa->ifa_mask;
	const u32 any = ifa->ifa_address & ifa->ifa_mask;
	unsigned ok = 0;
	bool same_prefsrc = false;
	const in_address *current = prim;
	for (in_address *b = idev->ifa_list; b; b = b->ifa_next) {
		if (b == ifa)
			continue;	// still listed: it is being promoted
		// With iprim given, the other addresses of its subnet do not count as users of these
		// routes.
		if (iprim && b->ifa_mask == iprim->ifa_mask && inet_ifa_match(b->ifa_address, iprim))
			continue;
		if (is_secondary(b)) {
			if (b->ifa_mask == prim->ifa_mask && inet_ifa_match(b->ifa_address, prim)) {
				current = prim;
			} else {
				// A route is shared only if its source is the same too. A secondary of another
				// subnet can matter only after another primary with prim's local address was seen,
				// so the walk relies on primaries being listed before secondaries.
				if (!same_prefsrc)
					continue;
				// Neighbouring secondaries often share a primary, so the search is repeated only
				// when the subnet changes.
				if (!current || b->ifa_mask != current->ifa_mask ||
				    !inet_ifa_match(b->ifa_address, current))
					current = ifa_find_by_prefix(idev, b->ifa_address & b->ifa_mask,
								     b->ifa_mask);
				if (!current || current->ifa_local != prim->ifa_local)
					continue;
			}
		} else {
			if (b->ifa_local != prim->ifa_local)
				continue;
			current = b;
			if (b != prim)
				same_prefsrc = true;
		}
		// From here on b's routes have the same source as those being removed, so an equal
		// destination means the same route.
		if (b->ifa_local == ifa->ifa_local)
			ok |= LOCAL_OK;
		if (b->ifa_broadcast == ifa->ifa_broadcast)
			ok |= BRD_OK;
		if (b->ifa_broadcast == brd)
			ok |= BRD1_OK;
		if (b->ifa_broadcast == any)
			ok |= BRD0_OK;
		if (b == current && b->ifa_prefixlen < 31 &&
		    !first_byte_zero(b->ifa_address & b->ifa_mask)) {
			const u32 brd1 = b->ifa_address | ~b->ifa_mask;
			const u32 any1 = b->ifa_address & b->ifa_mask;
			if (ifa->ifa_broadcast == brd1 || ifa->ifa_broadcast == any1)
				ok |= BRD_OK;
			if (brd == brd1 || brd == any1)
				ok |= BRD1_OK;
			if (any == brd1 || any == any1)
				ok |= BRD0_OK;
		}
	}
	return ok;
}

bool
ifa_listed(const in_address *ifa)
{
	for (const in_address *b = ifa->ifa_dev->ifa_list; b; b = b->ifa_next) {
		if (b == ifa)
			return true;
	}
	return false;
}

} // namespace

// Undoes fib_add_ifaddr while sparing routes that other addresses share. The subnet route goes
// first and only for a primary; broadcasts and the local route follow, depending on what
// fib_del_ifaddr_still_needed reports.
void
fib_del_ifaddr(in_address *ifa, in_address *iprim)
{
	in_device *idev = ifa->ifa_dev;
	net_namespace *net = dev_net(idev->dev);
	const u32 brd = ifa->ifa_address | ~ifa->ifa_mask;
	const u32 any = ifa->ifa_address & ifa->ifa_mask;
	const in_address *prim = ifa;
	bool subnet_gone = false;

	if (is_secondary(ifa)) {
		prim = ifa_find_by_prefix(idev, any, ifa->ifa_mask);
		if (!prim) {
			printk(KERN_WARNING "%s: bug: prim == NULL\n", "fib_del_ifaddr");
			return;
		}
		// A given iprim must be the primary this secondary belongs to; otherwise the routes would
		// be described with the wrong source.
		if (iprim && iprim != prim) {
			printk(KERN_WARNING "%s: bug: iprim != prim\n", "fib_del_ifaddr");
			return;
		}
	} else if (!first_byte_zero(any) &&
		   (any != ifa->ifa_local || ifa->ifa_prefixlen < 32)) {
		fib_local_route_change(RTM_DELROUTE, idev->dev->flags & IFF_LOOPBACK ? RTN_LOCAL
										  : RTN_UNICAST,
				       any, ifa->ifa_prefixlen, prim);
		subnet_gone = true;
	}

	// On a dying device nothing is worth keeping, so the walk is skipped and every route is
	// removed.
	const unsigned ok = idev->dead ? 0 : fib_del_ifaddr_still_needed(ifa, iprim, prim);
	if (!(ok & BRD_OK))
		fib_local_route_change(RTM_DELROUTE, RTN_BROADCAST, ifa->ifa_broadcast, 32, prim);
	// The prefix broadcasts were added along with the subnet route, so they are considered only
	// when that route was removed too.
	if (subnet_gone && ifa->ifa_prefixlen < 31) {
		if (!(ok & BRD1_OK))
			fib_local_route_change(RTM_DELROUTE, RTN_BROADCAST, brd, 32, prim);
		if (!(ok & BRD0_OK))
			fib_local_route_change(RTM_DELROUTE, RTN_BROADCAST, any, 32, prim);
	}
	if (ok & LOCAL_OK)
		return;
	// Must come before the inet_addr_type check below, which would otherwise still find this route
	// and report the address as local.
	fib_local_route_change(RTM_DELROUTE, RTN_LOCAL, ifa->ifa_local, 32, prim);
	// The address is gone for good: routes that used it as their source die with it.
	if (!ifa_listed(ifa) && inet_addr_type(net, ifa->ifa_local) != RTN_LOCAL &&
	    fib_mark_dead_by_source(net, ifa->ifa_local))
		fib_flush_dead(net);
}

// force grows with how final the event is: 0 when the device goes down, 1 when its last address
// goes and 2 when it is unregistered. The cache is flushed here in any case, since fib_flush_dead
// does so only when it removed a route.
void
fib_disable_device(net_device *dev, int force)
{
	net_namespace *net = dev_net(dev);
	if (fib_mark_dead_by_device(dev, force))
		fib_flush_dead(net);
	ipv4_route_cache_flush(net);
	arp_device_down(dev);
}

namespace {

void
fib_device_came_up(net_device *dev, in_device *idev) REQUIRES(rtnl_mutex)
{
	// The address routes come back first, then the nexthops are revived, and the cache is flushed
	// last so that new lookups see both.
	for (in_address *ifa = idev->ifa_list; ifa; ifa = ifa->ifa_next)
		fib_add_ifaddr(ifa);
	fib_revive_device_nexthops(dev);
	fib_address_generation_bump(dev_net(dev));
	ipv4_route_cache_flush(dev_net(dev));
}

int
fib_inetaddr_event_handler(notifier_block *, unsigned long event, void *data) REQUIRES(rtnl_mutex)
{
	auto *ifa = static_cast<in_address *>(data);
	net_device *dev = ifa->ifa_dev->dev;
	net_namespace *net = dev_net(dev);
	switch (event) {
	case NETDEV_UP:
		fib_add_ifaddr(ifa);
		fib_revive_device_nexthops(dev);
		fib_address_generation_bump(net);
		ipv4_route_cache_flush(net);
		break;
	case NETDEV_DOWN:
		// The address's own routes go before the generation is bumped, so a source cached earlier
		// is selected again rather than reused.
		fib_del_ifaddr(ifa, nullptr);
		fib_address_generation_bump(net);
		// Without any address left IPv4 is finished on the device; fib_disable_device then flushes
		// the cache itself, so only the other branch has to.
		if (!ifa->ifa_dev->ifa_list)
			fib_disable_device(dev, 1);
		else
			ipv4_route_cache_flush(net);
		break;
	}
	return NOTIFY_DONE;
}

int
fib_netdev_event_handler(notifier_block *, unsigned long event, void *data) REQUIRES(rtnl_mutex)
{
	net_device *dev = netdev_notifier_info_to_dev(data);
	// Handled before the in_device lookup, because the routes and cached entries must go even if
	// the device has no IPv4 state left.
	if (event == NETDEV_UNREGISTER) {
		fib_disable_device(dev, 2);
		ipv4_route_flush_device(dev);
		return NOTIFY_DONE;
	}
	in_device *idev = __in_dev_get_rtnl(dev);
	if (!idev)
		return NOTIFY_DONE;
	switch (event) {
	case NETDEV_UP:
		fib_device_came_up(dev, idev);
		break;
	case NETDEV_DOWN:
		fib_disable_device(dev, 0);
		break;
	// No route is added or removed for these events, but cached routes may hold outdated device
	// properties.
	case NETDEV_CHANGE:
	case NETDEV_CHANGEMTU:
		ipv4_route_cache_flush(dev_net(dev));
		break;
	}
	return NOTIFY_DONE;
}

notifier_block fib_inetaddr_notifier = {.notifier_call = fib_inetaddr_event_handler};
notifier_block fib_netdev_notifier = {.notifier_call = fib_netdev_event_handler};

} // namespace

// Returns the first error; the address listener is registered only if the device listener was.
__init int
fib_notifiers_register()
{
	if (int err = register_netdevice_notifier(&fib_netdev_notifier))
		return err;
	return register_inetaddr_notifier(&fib_inetaddr_notifier);
}

} // namespace kernel
