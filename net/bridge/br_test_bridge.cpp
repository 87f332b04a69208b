// Bridges for the frame-path cases and benchmarks (br_test_bridge.h).
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/time/jiffies.h>

#include "multicast/br_multicast.h"
#include "br_test_bridge.h"

namespace kernel {

// Sets up and tears down whole bridges for tests and builds the snooping inputs they use.
// test_bridge_open returns a running bridge with the given ports attached, or null after
// destroying a partly built one; the ports stay allocated either way. test_bridge_close accepts
// that null and still frees the ports, so it also cleans up after a failed open.
net_device *
test_bridge_open(const char *name, net_device *const *ports, unsigned n)
{
	if (bridge_create(&init_net, name))
		return nullptr;
	rtnl_guard guard;
	net_device *br = __dev_get_by_name(&init_net, name);
	bool failed = !br;
	for (unsigned i = 0; !failed && i < n; i++)
		failed = !ports[i] || bridge_port_attach(netdev_bridge(br), ports[i]) != 0;
	if (br && (failed || dev_open(br))) {
		bridge_device_destroy(br, nullptr);
		return nullptr;
	}
	return br;
}

void
test_bridge_close(net_device *br, net_device *const *ports, unsigned n)
{
	if (br) {
		rtnl_guard guard;
		(void)dev_close(br);
		bridge_device_destroy(br, nullptr);
	}
	// Waits, with RTNL released, for frame-path readers to finish before the port devices are
	// freed.
	synchronize_rcu();
	for (unsigned i = 0; i < n; i++) {
		if (ports[i]) {
			unregister_netdev(ports[i]);
			free_netdev(ports[i]);
		}
	}
}

void
test_querier_heard_on(bridge_device *br, bridge_port *p) REQUIRES(br->multicast_lock)
{
	p->multicast_router = 0;
	br_group_key querier{};
	querier.addr[0] = 192;
	querier.addr[3] = 9;
	querier.proto = BR_PROTO_IPV4;
	br_snoop_query_seen(br, p, querier, 0);
	// Puts the delay one tick in the past, so it has already expired.
	br->other_delay4 = jiffies - 1;
}

br_group_key
test_v4_group(u32 n)
{
	br_group_key key{};
	key.addr[0] = 239;
	key.addr[1] = 1;
	key.addr[2] = static_cast<u8>(n >> 8);
	key.addr[3] = static_cast<u8>(n);
	key.proto = BR_PROTO_IPV4;
	return key;
}

} // namespace kernel
