// What the address-configuration cases share: an open Ethernet test link with its IPv6
// state, address lookups by text, a listener on the address and prefix groups, and a
// kernel netlink client for requests of any family-10 message.
#pragma once

#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/socket.h>
#include <ktest/net_test_device.h>
#include <ktest/netlink_test_client.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/netlink/ipv6_addrconf.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockaddr.h>

#include "addrconf_internal.h"
#include "slaac/lifetime.h"

namespace kernel {

constexpr in6_addr
addr6(u16 w0, u16 w1 = 0, u16 w2 = 0, u16 w3 = 0, u16 w4 = 0, u16 w5 = 0, u16 w6 = 0,
      u16 w7 = 0)
{
	const u16 w[8] = {w0, w1, w2, w3, w4, w5, w6, w7};
	in6_addr a{};
	for (int i = 0; i < 8; i++) {
		a.s6_addr[2 * i] = u8(w[i] >> 8);
		a.s6_addr[2 * i + 1] = u8(w[i]);
	}
	return a;
}

// An open Ethernet test link; its routes and addresses go with it.
struct link6_fixture {
	net_device *dev = nullptr;

	link6_fixture()
	{
		net_device *d = alloc_netdev(0, "p6test%d", NET_NAME_UNKNOWN, ether_sink_test_setup);
		dev = d ? registered_test_device_open(d) : nullptr;
	}
	~link6_fixture()
	{
		if (!dev)
			return;
		unregister_netdev(dev);
		free_netdev(dev);
		synchronize_rcu();
	}
	inet6_device *idev() const { return __in6_dev_get(dev); }
	// The device's address, referenced, or null.
	inet6_address *find(const in6_addr &a) const
	{
		return inet6_address_lookup(&init_net, &a, dev, 1);
	}
	// A new address as address configuration makes one, usable unless tentative is
	// asked: 0 or the error.
	int add(const in6_addr &a, unsigned plen, u32 flags = IFA_F_PERMANENT,
		u32 valid = INFINITY_LIFE_TIME, u32 prefered = INFINITY_LIFE_TIME)
	{
		rtnl_lock();
		inet6_address *ifp = inet6_address_create(idev(), &a, nullptr, plen,
							  ipv6_addr_type(&a) & IPV6_ADDR_SCOPE_MASK,
							  flags | IFA_F_TENTATIVE, valid, prefered);
		rtnl_unlock();
		if (IS_ERR(ifp))
			return int(PTR_ERR(ifp));
		if (!(flags & IFA_F_TENTATIVE))
			ifp->flags &= ~IFA_F_TENTATIVE;
		inet6_address_put(ifp);
		return 0;
	}
	int count_temporary() const
	{
		int n = 0;
		spin_bh_guard guard(&idev()->lock);
		list_link *pos;
		list_for_each(pos, &idev()->tempaddr_list)
			n++;
		return n;
	}
	// The first temporary address, referenced, or null.
	inet6_address *first_temporary() const
	{
		spin_bh_guard guard(&idev()->lock);
		if (list_empty(&idev()->tempaddr_list))
			return nullptr;
		inet6_address *t = list_entry(idev()->tempaddr_list.next, inet6_address, tmp_list);
		inet6_address_hold(t);
		return t;
	}
};

// A routing-netlink listener on some groups; drain() gives the message types queued.
struct group_listener6 : netlink_test_socket {
	explicit group_listener6(u32 groups) : netlink_test_socket(groups) {}
	// "type " for each queued message.
	const char *drain()
	{
		static char text[256];
		text[0] = 0;
		alignas(4) static u8 buf[2048];
		for (;;) {
			const int got = receive(buf, sizeof(buf));
			if (got < int(NLMSG_HDRLEN))
				break;
			const auto *h = reinterpret_cast<const nlmsghdr *>(buf);
			const size_t len = strlen(text);
			snprintf(text + len, sizeof(text) - len, "%u ", h->nlmsg_type);
		}
		return text;
	}
};

constexpr u32
group_bit(unsigned group)
{
	return 1u << (group - 1);
}

// Runs the lifetime check as its work does.
inline void
run_lifetime_check()
{
	rtnl_lock();
	addrconf_lifetime_check();
	rtnl_unlock();
}

} // namespace kernel
