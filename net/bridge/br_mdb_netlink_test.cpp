// The snooping database's messages from user space: two bridges (kmdb0 with the ports
// kmdbp1 and kmdbp2, kmdb1 with kmdbp3), up with their ports forwarding, for the program
// to add, list and delete entries on and to send hostile requests to.
#include <kernel/ktest.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/rtnl_lock.h>
#include <ktest/net_test_device.h>
#include <ktest/user_program_check.h>
#include <lib/string.h>

#include "br_private.h"

extern "C" const kernel::u8 user_program_mdb_requests[], user_program_mdb_requests_end[];

namespace kernel {

namespace {

net_device *
port_device(const char *name, u8 last)
{
	const u8 mac[6] = {0x02, 0, 0x5e, 0x4d, 0, last};
	return ether_sink_test_device_open(name, mac);
}

net_device *
bridge_with(const char *name, net_device *const *ports, unsigned n)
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
		br = nullptr;
	}
	return br;
}

void
destroy(net_device *br)
{
	if (!br)
		return;
	rtnl_guard guard;
	(void)dev_close(br);
	bridge_device_destroy(br, nullptr);
}

} // namespace

KTEST(bridge_mdb, requests_dumps_and_notifications_from_user)
{
	net_device *ports[3] = {port_device("kmdbp1", 1), port_device("kmdbp2", 2),
				port_device("kmdbp3", 3)};
	net_device *br0 = bridge_with("kmdb0", ports, 2);
	net_device *br1 = bridge_with("kmdb1", ports + 2, 1);
	KTEST_EXPECT(br0 && br1);
	if (br0 && br1)
		(void)user_program_expect_passes(ktest_self, user_program_mdb_requests,
						 user_program_mdb_requests_end, 1500);
	destroy(br1);
	destroy(br0);
	synchronize_rcu();
	for (net_device *p : ports)
		if (p) {
			unregister_netdev(p);
			free_netdev(p);
		}
}

} // namespace kernel
