// The router-alert chain against raw protocol-255 sockets: a forwarded packet with the
// option goes to each socket that asked for its value (one clone each, the packet itself to
// the last), never to one bound to another device; a value nobody asked for leaves the
// packet to the forwarding path; a closed socket leaves the chain.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/ipv6/ipv6.h>
#include "../raw/ipv6_raw.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

struct ra_socket {
	socket *sock = nullptr;

	explicit ra_socket(int selector)
	{
		if (sock_create_kern(AF_INET6, SOCK_RAW, IPPROTO_RAW, &sock))
			sock = nullptr;
		else if (kernel_setsockopt(sock, SOL_IPV6, IPV6_ROUTER_ALERT, &selector,
					   sizeof selector))
			close();
	}
	~ra_socket() { close(); }
	void
	close()
	{
		if (sock)
			sock_release(sock);
		sock = nullptr;
	}
	unsigned queued() const { return sock ? skb_queue_len(&sock->sk->receive_queue) : 0; }
};

// A bare IPv6 header arrived on dev, its hop-by-hop Router Alert of the value recorded.
sk_buff *
alert_packet(net_device *dev, u16 value)
{
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	if (!skb)
		return nullptr;
	u8 *h = skb_put(skb, 40);
	memset(h, 0, 40);
	h[0] = 0x60;
	h[6] = 59;
	h[7] = 64;
	skb_reset_network_header(skb);
	skb->dev = dev;
	IP6CB(skb)->flags = IP6SKB_ROUTERALERT;
	IP6CB(skb)->ra = cpu_to_be16(value);
	return skb;
}

} // namespace

KTEST(ip6_router_alert, forwarded_packets_go_to_the_sockets_of_their_value)
{
	net_device *lo = init_net.loopback_dev;
	KTEST_ASSERT(lo);
	ra_socket two(2), also_two(2), three(3), bound_elsewhere(2);
	KTEST_ASSERT(two.sock && also_two.sock && three.sock && bound_elsewhere.sock);
	bound_elsewhere.sock->sk->common.bound_dev_if = lo->ifindex + 1000;

	int twice = 2;
	KTEST_EXPECT_EQ(kernel_setsockopt(two.sock, SOL_IPV6, IPV6_ROUTER_ALERT, &twice,
					  sizeof twice), -EADDRINUSE);

	sk_buff *skb = alert_packet(lo, 2);
	KTEST_ASSERT(skb);
	KTEST_EXPECT(ip6_router_alert_deliver(skb));
	KTEST_EXPECT_EQ(two.queued(), 1u);
	KTEST_EXPECT_EQ(also_two.queued(), 1u);
	KTEST_EXPECT_EQ(three.queued(), 0u);
	KTEST_EXPECT_EQ(bound_elsewhere.queued(), 0u);

	skb = alert_packet(lo, 7);
	KTEST_ASSERT(skb);
	KTEST_EXPECT(!ip6_router_alert_deliver(skb));
	kfree_skb(skb);

	two.close();
	also_two.close();
	bound_elsewhere.close();
	skb = alert_packet(lo, 2);
	KTEST_ASSERT(skb);
	KTEST_EXPECT(!ip6_router_alert_deliver(skb));
	kfree_skb(skb);
}

} // namespace kernel
