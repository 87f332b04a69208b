// Starts the routes at the device level, before anything routes IPv6: the IPv6 family
// start will take this over once it runs its components in order.
#include <kernel/init/initcall.h>
#include <kernel/net/ip6_route.h>
#include <kernel/printk/printk.h>

namespace kernel {

namespace {

int
ipv6_route_start()
{
	const int err = ipv6_route_subsystem_init();
	if (err)
		printk(KERN_ERR "IPv6: routes failed to start (%d)\n", err);
	return err;
}

} // namespace

device_initcall(ipv6_route_start);

} // namespace kernel
