// A device's anycast list: joins count users and keep one entry, its host route in the
// local table (anycast flag) and the check; the last leave removes both; the subnet-router
// address of /64, /127 and /0 prefixes; the flush of a device going away.
#include <kernel/ktest.h>
#include "ipv6_anycast.h"

#include "../addrconf/addrconf_test_fixture.h"
#include "anycast_internal.h"

namespace kernel {

namespace {

unsigned
entries(const inet6_device *idev)
{
	unsigned n = 0;
	for (auto *e = anycast_list(idev); e; e = e->next)
		n++;
	return n;
}

const inet6_anycast_entry *
entry_of(const inet6_device *idev, const in6_addr &a)
{
	for (auto *e = anycast_list(idev); e; e = e->next)
		if (ipv6_addr_equal(&e->addr, &a))
			return e;
	return nullptr;
}

// Whether the output lookup of a reaches a local-table anycast route.
bool
routed_as_anycast(const in6_addr &a)
{
	flow_key fl = {};
	memcpy(fl.u.ip6.daddr, &a, 16);
	dst *entry = ip6_route_output(&init_net, nullptr, &fl);
	const auto *rt = reinterpret_cast<const ipv6_route *>(entry);
	const bool anycast = !entry->error && (rt->flags & RTF_ANYCAST) &&
			     rt->table && rt->table->id == RT6_TABLE_LOCAL;
	dst_release(entry);
	return anycast;
}

} // namespace

KTEST(anycast6, joins_count_users_and_the_last_leave_removes_the_route)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	inet6_device *idev = link.idev();
	const in6_addr a = addr6(0x2001, 0xdb8, 0x41, 0, 0, 0, 0, 0x99);
	rtnl_lock();
	KTEST_EXPECT_EQ(anycast_device_join(idev, &a), 0);
	KTEST_EXPECT_EQ(anycast_device_join(idev, &a), 0);
	rtnl_unlock();
	KTEST_EXPECT_EQ(entries(idev), 1u);
	KTEST_EXPECT(entry_of(idev, a) && entry_of(idev, a)->users == 2);
	KTEST_EXPECT(anycast_check(&init_net, link.dev, &a));
	KTEST_EXPECT(anycast_check(&init_net, nullptr, &a));
	KTEST_EXPECT(!anycast_check(&init_net, init_net.loopback_dev, &a));
	KTEST_EXPECT(routed_as_anycast(a));
	rtnl_lock();
	KTEST_EXPECT_EQ(anycast_device_leave(idev, &a), 0);
	rtnl_unlock();
	KTEST_EXPECT(entry_of(idev, a) && entry_of(idev, a)->users == 1 && routed_as_anycast(a));
	rtnl_lock();
	KTEST_EXPECT_EQ(anycast_device_leave(idev, &a), 0);
	KTEST_EXPECT_EQ(anycast_device_leave(idev, &a), -ENOENT);
	rtnl_unlock();
	KTEST_EXPECT_EQ(entries(idev), 0u);
	KTEST_EXPECT(!anycast_check(&init_net, nullptr, &a));
	KTEST_EXPECT(!routed_as_anycast(a));
}

KTEST(anycast6, subnet_router_addresses_by_prefix_length_and_the_flush)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	inet6_device *idev = link.idev();
	// (address, prefix length, the subnet-router address or :: for none)
	const struct {
		in6_addr addr;
		unsigned plen;
		in6_addr subnet;
	} rows[] = {
		{addr6(0x2001, 0xdb8, 0x42, 0, 0, 0, 0, 1), 64, addr6(0x2001, 0xdb8, 0x42)},
		{addr6(0x2001, 0xdb8, 0x43, 0, 0, 0, 0, 1), 127, {}},
		{addr6(0x2001, 0xdb8, 0x44, 0, 0, 0, 0, 1), 0, {}},
	};
	for (const auto &row : rows) {
		KTEST_ASSERT_EQ(link.add(row.addr, row.plen), 0);
		inet6_address *ifp = link.find(row.addr);
		KTEST_ASSERT(ifp != nullptr);
		rtnl_lock();
		anycast_subnet_join(ifp);
		rtnl_unlock();
		KTEST_EXPECT_EQ(entries(idev), 1u);
		KTEST_EXPECT(entry_of(idev, addr6(0x2001, 0xdb8, 0x42)) != nullptr);
		if (row.plen == 64) {
			rtnl_lock();
			anycast_subnet_join(ifp);	// a second user
			anycast_subnet_leave(ifp);
			rtnl_unlock();
			KTEST_EXPECT(entry_of(idev, row.subnet) && entry_of(idev, row.subnet)->users == 1);
		}
		inet6_address_put(ifp);
	}
	const in6_addr other = addr6(0x2001, 0xdb8, 0x45, 0, 0, 0, 0, 7);
	rtnl_lock();
	KTEST_EXPECT_EQ(anycast_device_join(idev, &other), 0);
	anycast_device_flush(idev);
	rtnl_unlock();
	KTEST_EXPECT_EQ(entries(idev), 0u);
	KTEST_EXPECT(!routed_as_anycast(other) && !routed_as_anycast(rows[0].subnet));
}

} // namespace kernel
