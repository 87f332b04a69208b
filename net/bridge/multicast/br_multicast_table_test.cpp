// The group table's growth and spread: under the default chain limit a table fills to
// hash_max groups whatever its secret, long chains only ask for a fresh one, and the group
// past hash_max ends snooping.
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/dev/netdevice.h>
#include <ktest/net_test_device.h>
#include <lib/err.h>

#include "br_multicast.h"
#include "../br_test_bridge.h"

namespace kernel {

// Each fill starts a new table under a new secret, with the default chain limit and with
// limits that no spread of 256 groups in 256 buckets keeps to, so that fresh secrets are
// asked for again and again. Every 64 joins the previous table is let go, so that growth
// and fresh secrets take turns with joins put off onto the current table.
KTEST(bridge_snooping, the_table_fills_to_hash_max_whatever_its_chains)
{
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x44, 0x00, 0x01};
	net_device *ports[1] = {ether_sink_test_device_open("kbrtp%d", mac)};
	KTEST_ASSERT(ports[0]);
	const u32 limits[] = {4, 2, 1};
	for (const u32 limit : limits) {
		net_device *br = test_bridge_open("kbrt0", ports, 1);
		KTEST_ASSERT(br);
		bridge_device *bridge = netdev_bridge(br);
		bridge_port *p = br_port_get(ports[0]);
		KTEST_EXPECT_EQ(bridge->hash_elasticity, 4u);	// the default
		bridge->hash_elasticity = limit;
		u32 joined = 0;
		for (u32 i = 0; i < bridge->hash_max; i++) {
			{
				spin_bh_guard guard(&bridge->multicast_lock);
				joined += br_snoop_join(bridge, p, test_v4_group(i), nullptr) == 0;
			}
			if (i % 64 == 63)
				rcu_barrier();
		}
		KTEST_EXPECT_EQ(joined, bridge->hash_max);
		{
			spin_bh_guard guard(&bridge->multicast_lock);
			KTEST_EXPECT(!bridge->multicast_disabled);
			KTEST_EXPECT_EQ(bridge->mdb->size, bridge->hash_max);
			u32 found = 0;
			for (u32 i = 0; i < bridge->hash_max; i++)
				found += br_mdb_find(bridge->mdb, test_v4_group(i)) != nullptr;
			KTEST_EXPECT_EQ(found, bridge->hash_max);
			KTEST_EXPECT_EQ(br_snoop_join(bridge, p, test_v4_group(bridge->hash_max), nullptr),
					-E2BIG);
			KTEST_EXPECT(bridge->multicast_disabled);
		}
		test_bridge_close(br, ports, 0);	// the bridge only; the port serves the next
		rcu_barrier();
	}
	test_bridge_close(nullptr, ports, 1);
}

} // namespace kernel
