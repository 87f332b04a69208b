// A device's groups in its port's multicast filter across a change of its link type: the
// change takes them out, its end puts them back for the new type.
#include <kernel/ktest.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>

#include "../ipv6_test_frames.h"
#include "../route/route_link_fixture.h"
#include "mld_internal.h"

namespace kernel {

namespace {

using namespace ipv6_test;

constexpr in6_addr joined_group = addr6(0xff0e, 0, 0, 0, 0, 0, 4, 7);

// The IPv6 group addresses (33:33:...) in dev's filter.
unsigned
ipv6_filter_entries(net_device *dev)
{
	unsigned n = 0;
	list_link *pos;
	list_for_each(pos, &dev->mc.list) {
		const netdev_hw_addr *ha = list_entry(pos, netdev_hw_addr, list);
		n += ha->addr[0] == 0x33 && ha->addr[1] == 0x33;
	}
	return n;
}

} // namespace

KTEST(mld, a_link_type_change_takes_the_groups_out_of_the_filter_and_back)
{
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev && link.state());
	rtnl_guard guard;
	KTEST_ASSERT_EQ(mc6_dev_join(link.dev, &joined_group), 0);
	const unsigned before = ipv6_filter_entries(link.dev);
	// All-nodes, the joined group, and a solicited-node group at least.
	KTEST_EXPECT(before >= 2);
	(void)call_netdevice_notifiers(NETDEV_PRE_TYPE_CHANGE, link.dev);
	KTEST_EXPECT_EQ(ipv6_filter_entries(link.dev), 0u);
	(void)call_netdevice_notifiers(NETDEV_POST_TYPE_CHANGE, link.dev);
	KTEST_EXPECT_EQ(ipv6_filter_entries(link.dev), before);
	KTEST_EXPECT_EQ(mc6_dev_leave(link.dev, &joined_group), 0);
	KTEST_EXPECT_EQ(ipv6_filter_entries(link.dev), before - 1);
}

} // namespace kernel
