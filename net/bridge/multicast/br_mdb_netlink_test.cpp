// The snooping database's messages from user space: two bridges (kmdb0 with the ports
// kmdbp1 and kmdbp2, kmdb1 with kmdbp3), up with their ports forwarding, for the program
// to add, list and delete entries on and to send hostile requests to; then the handlers
// out of the routing-netlink table and back.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/netdevice.h>
#include <ktest/net_test_device.h>
#include <ktest/netlink_test_client.h>
#include <ktest/user_program_check.h>
#include <lib/string.h>
#include <uapi/net/if_bridge.h>
#include <uapi/netlink/rtnetlink.h>

#include "../br_test_bridge.h"

extern "C" const kernel::u8 user_program_mdb_requests[], user_program_mdb_requests_end[];

namespace kernel {

namespace {

net_device *
port_device(const char *name, u8 last)
{
	const u8 mac[6] = {0x02, 0, 0x5e, 0x4d, 0, last};
	return ether_sink_test_device_open(name, mac);
}

} // namespace

KTEST(bridge_mdb, requests_dumps_and_notifications_from_user)
{
	net_device *ports[3] = {port_device("kmdbp1", 1), port_device("kmdbp2", 2),
				port_device("kmdbp3", 3)};
	net_device *br0 = test_bridge_open("kmdb0", ports, 2);
	net_device *br1 = test_bridge_open("kmdb1", ports + 2, 1);
	KTEST_EXPECT(br0 && br1);
	if (br0 && br1)
		(void)user_program_expect_passes(ktest_self, user_program_mdb_requests,
						 user_program_mdb_requests_end, 1500);
	test_bridge_close(br1, ports + 2, 1);
	test_bridge_close(br0, ports, 2);
}

KTEST(bridge_mdb, unregistered_handlers_answer_no_more)
{
	const br_mdb_port_header hdr = {AF_BRIDGE, {}, 0};
	netlink_test_client nl;
	KTEST_ASSERT(nl.sock);
	netlink_test_request dump(RTM_GETMDB, NLM_F_DUMP, &hdr, sizeof hdr);
	netlink_test_request add(RTM_NEWMDB, 0, &hdr, sizeof hdr);
	KTEST_EXPECT_EQ(nl.request(dump), 0);
	KTEST_EXPECT_EQ(nl.request(add), -EINVAL);	// bridge index 0
	br_mdb_netlink_unregister();
	KTEST_EXPECT_EQ(nl.request(dump), -EOPNOTSUPP);
	KTEST_EXPECT_EQ(nl.request(add), -EOPNOTSUPP);
	KTEST_ASSERT_EQ(br_mdb_netlink_register(), 0);
	KTEST_EXPECT_EQ(nl.request(dump), 0);
}

} // namespace kernel
