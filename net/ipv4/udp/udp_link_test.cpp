// UDP on the test link udpt0 (192.0.2.2/24, a permanent neighbour 192.0.2.1). A device queue
// that refuses every packet (a pfifo of limit 0): a send it refuses is reported as success
// and counted as a send-buffer error, unless the socket asked for errors with IP_RECVERR,
// which then sees ENOBUFS. A broadcast datagram reaches every one of 70 socks bound to its
// port, past the batch of 64 the delivery collects at a time.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/udp/udp.h>
#include <ktest/inet_test_link.h>
#include <lib/netlink.h>
#include <uapi/netlink/pkt_sched.h>
#include <uapi/net/sockaddr.h>

#include "../icmp/icmp_test_frames.h"

namespace kernel {

namespace {

// A pfifo that holds nothing: every enqueue answers NET_XMIT_DROP.
qdisc *
refusing_qdisc(netdev_tx_queue *txq)
{
	qdisc *q = qdisc_alloc(txq, &pfifo_qdisc_ops);
	if (IS_ERR_OR_NULL(q))
		return nullptr;
	q->parent = TC_H_ROOT;
	alignas(4) u8 buf[8];
	auto *a = reinterpret_cast<netlink_attr *>(buf);
	a->nla_len = 8;
	a->nla_type = TCA_OPTIONS;
	const u32 limit = 0;
	memcpy(buf + 4, &limit, 4);
	if (pfifo_qdisc_ops.init(q, a)) {
		qdisc_destroy(q);
		return nullptr;
	}
	return q;
}

// The test link, up with its address; null when it could not be had.
net_device *
udp_test_link()
{
	net_device *dev = inet_test_link_up("udpt%d", ether_sink_test_setup, test_v4(192, 0, 2, 2), 24);
	if (dev) {
		const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x22};
		memcpy(dev->dev_addr, mac, ETH_ALEN);
	}
	return dev;
}

} // namespace

KTEST(udp_link, a_broadcast_reaches_every_sock_of_its_port_past_one_batch)
{
	net_device *dev = udp_test_link();
	KTEST_ASSERT(dev != nullptr);
	constexpr int socks = 70;
	static socket *bound[socks];
	int made = 0;
	sockaddr_in any = {};
	any.sin_family = AF_INET;
	any.sin_port = cpu_to_be16(5300);
	const int one = 1;
	for (; made < socks; made++) {
		if (sock_create_kern(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &bound[made]))
			break;
		(void)kernel_setsockopt(bound[made], SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		if (kernel_bind(bound[made], reinterpret_cast<sockaddr *>(&any), sizeof(any))) {
			sock_release(bound[made]);
			break;
		}
	}
	KTEST_EXPECT_EQ(made, socks);
	// No checksum (0), which UDP allows.
	const udphdr uh = {cpu_to_be16(4000), cpu_to_be16(5300), cpu_to_be16(16), 0};
	sk_buff *skb = ip_frame_build(dev, {.daddr = test_v4(192, 0, 2, 255),
					    .protocol = IPPROTO_UDP, .payload = 16,
					    .head = reinterpret_cast<const u8 *>(&uh),
					    .head_len = sizeof(uh), .link_broadcast = true});
	KTEST_EXPECT(skb != nullptr);
	if (skb) {
		local_bh_disable();
		(void)netif_receive_skb(skb);
		local_bh_enable();
	}
	int copies = 0;
	for (int i = 0; i < made; i++) {
		copies += skb_queue_len(&bound[i]->sk->receive_queue) == 1;
		sock_release(bound[i]);
	}
	KTEST_EXPECT_EQ(copies, socks);
	inet_test_link_free(dev);
}

KTEST(udp_link, a_full_device_queue_is_success_unless_errors_are_asked_for)
{
	net_device *dev = udp_test_link();
	KTEST_ASSERT(dev != nullptr);
	const u32 peer = test_v4(192, 0, 2, 1);
	neighbour *n = __neigh_create(&arp_tbl, &peer, dev, true);
	KTEST_EXPECT(n && !IS_ERR(n));
	netdev_tx_queue *txq = netdev_get_tx_queue(dev, 0);
	qdisc *refusing = refusing_qdisc(txq);
	socket *s = nullptr;
	if (n && !IS_ERR(n) && refusing && !sock_create_kern(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &s)) {
		(void)neigh_update(n, icmp_test_peer_mac, NUD_PERMANENT,
				   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
		qdisc *saved = txq->qdisc;
		txq->qdisc = refusing;
		u32 *udp = net_ipv4_mib(&init_net)->udp;
		const u32 sndbuf = udp[UDP_MIB_SNDBUFERRORS], out = udp[UDP_MIB_OUTDATAGRAMS];
		KTEST_EXPECT_EQ(inet_test_udp_send(s, test_v4(192, 0, 2, 1)), 8);
		KTEST_EXPECT_EQ(udp[UDP_MIB_SNDBUFERRORS] - sndbuf, 1u);
		KTEST_EXPECT_EQ(udp[UDP_MIB_OUTDATAGRAMS] - out, 0u);
		inet_sk(s->sk)->recv_errors = 1;
		KTEST_EXPECT_EQ(inet_test_udp_send(s, test_v4(192, 0, 2, 1)), -ENOBUFS);
		KTEST_EXPECT_EQ(udp[UDP_MIB_SNDBUFERRORS] - sndbuf, 2u);
		txq->qdisc = saved;
		synchronize_rcu();
	}
	if (s)
		sock_release(s);
	if (refusing)
		qdisc_destroy(refusing);
	if (n && !IS_ERR(n))
		neigh_put(n);
	inet_test_link_free(dev);
}

} // namespace kernel
