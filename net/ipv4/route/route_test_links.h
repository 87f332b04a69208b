// Links with addresses and routes for the route decisions' cases and benchmarks.
#pragma once

#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <ktest/inet_test_address.h>
#include <ktest/net_test_device.h>
#include <lib/string.h>
#include <uapi/netlink/if_addr.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/ip.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel::route_test {

// a.b.c.d in network order.
constexpr u32
ip(u8 a, u8 b, u8 c, u8 d)
{
	return static_cast<u32>(a) | static_cast<u32>(b) << 8 | static_cast<u32>(c) << 16 |
	       static_cast<u32>(d) << 24;
}

// A static route of the main table to dst/dst_len through gateway on dev.
inline route_config
gateway_route_config(u32 dst, int dst_len, u32 gateway, const net_device *dev)
{
	route_config cfg{};
	cfg.dst = dst;
	cfg.dst_len = static_cast<u8>(dst_len);
	cfg.gateway = gateway;
	cfg.oif = dev->ifindex;
	cfg.table = RT_TABLE_MAIN;
	cfg.type = RTN_UNICAST;
	cfg.scope = RT_SCOPE_UNIVERSE;
	cfg.protocol = RTPROT_STATIC;
	cfg.net = &init_net;
	cfg.nlflags = NLM_F_CREATE | NLM_F_EXCL;
	return cfg;
}

inline int
add_gateway_route(u32 dst, int dst_len, u32 gateway, net_device *dev) REQUIRES(rtnl_mutex)
{
	route_config cfg = gateway_route_config(dst, dst_len, gateway, dev);
	fib_table *table = fib_table_create(&init_net, RT_TABLE_MAIN);
	return table ? fib_table_add_route(table, &cfg) : -ENOMEM;
}

inline net_device *
make_link(const char *name)
{
	net_device *dev = alloc_netdev(0, name, NET_NAME_UNKNOWN, ether_sink_test_setup);
	return dev ? registered_test_device_open(dev) : nullptr;
}

inline void
drop_link(net_device *dev)
{
	if (!dev)
		return;
	unregister_netdev(dev);
	free_netdev(dev);
}

// A frame received on dev as the Ethernet layer hands it on: the data at an IPv4 header from
// saddr to daddr, the link header before it.
inline sk_buff *
received_frame(net_device *dev, u32 saddr, u32 daddr)
{
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 2);
	skb_reset_mac_header(skb);
	u8 *eth = skb_put(skb, ETH_HLEN);
	for (int i = 0; i < 12; i++)
		eth[i] = static_cast<u8>(0xa0 + i);
	eth[12] = 0x08;
	eth[13] = 0x00;
	skb_pull(skb, ETH_HLEN);
	skb_reset_network_header(skb);
	auto *iph = reinterpret_cast<iphdr *>(skb_put(skb, sizeof(iphdr)));
	*iph = iphdr{};
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = 17;
	iph->tot_len = cpu_to_be16(sizeof(iphdr));
	iph->saddr = saddr;
	iph->daddr = daddr;
	ip_send_check(iph);
	skb->protocol = cpu_to_be16(ETH_P_IP);
	skb->dev = dev;
	return skb;
}

// kt0 192.0.2.2/24 and kt1 198.51.100.2/24, with 203.0.113.0/24 reached through
// 198.51.100.1 on kt1; ready when all of it was made.
class two_test_links {
public:
	[[gnu::noinline]] explicit two_test_links(ktest_result *ktest_self)
	{
		kt0 = make_link("kt0");
		kt1 = make_link("kt1");
		KTEST_EXPECT(kt0 && kt1);
		if (!kt0 || !kt1)
			return;
		rtnl_lock();
		KTEST_EXPECT_EQ(inet_test_address_add(kt0, ip(192, 0, 2, 2), 24), 0);
		KTEST_EXPECT_EQ(inet_test_address_add(kt1, ip(198, 51, 100, 2), 24), 0);
		KTEST_EXPECT_EQ(add_gateway_route(ip(203, 0, 113, 0), 24, ip(198, 51, 100, 1), kt1),
				0);
		rtnl_unlock();
		ready = true;
	}
	[[gnu::noinline]] ~two_test_links()
	{
		drop_link(kt0);
		drop_link(kt1);
	}
	two_test_links(const two_test_links &) = delete;
	two_test_links &operator=(const two_test_links &) = delete;

	net_device *kt0 = nullptr;
	net_device *kt1 = nullptr;
	bool ready = false;
};

} // namespace kernel::route_test
