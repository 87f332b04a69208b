// A device queue that refuses every packet (a pfifo of limit 0 on the test link udpt0,
// 192.0.2.2/24, with a permanent neighbour 192.0.2.1): a send it refuses is reported as
// success and counted as a send-buffer error, unless the socket asked for errors with
// IP_RECVERR, which then sees ENOBUFS.
#include <kernel/err.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/arp.h>
#include <kernel/net/neighbour.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/rtnl_lock.h>
#include <kernel/net/sch_generic.h>
#include <kernel/net/socket.h>
#include <kernel/net/udp.h>
#include <ktest/inet_test_address.h>
#include <ktest/net_test_device.h>
#include <lib/netlink.h>
#include <uapi/pkt_sched.h>
#include <uapi/sockaddr.h>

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

long
udp_test_send(socket *s)
{
	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = cpu_to_be16(9);
	const u32 peer = test_v4(192, 0, 2, 1);
	memcpy(to.sin_addr, &peer, 4);
	u8 payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof(to);
	kvec vec = {payload, sizeof(payload)};
	return kernel_sendmsg(s, &msg, &vec, 1, sizeof(payload));
}

} // namespace

KTEST(udp_send, a_full_device_queue_is_success_unless_errors_are_asked_for)
{
	net_device *dev = alloc_netdev(0, "udpt%d", NET_NAME_UNKNOWN, ether_sink_test_setup);
	KTEST_EXPECT(dev != nullptr);
	if (!dev)
		return;
	KTEST_EXPECT_EQ(register_netdev(dev), 0);
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x22};
	memcpy(dev->dev_addr, mac, ETH_ALEN);
	rtnl_lock();
	const bool up = dev_open(dev) == 0 &&
			inet_test_address_add(dev, test_v4(192, 0, 2, 2), 24) == 0;
	rtnl_unlock();
	const u32 peer = test_v4(192, 0, 2, 1);
	neighbour *n = up ? __neigh_create(&arp_tbl, &peer, dev, true) : nullptr;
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
		KTEST_EXPECT_EQ(udp_test_send(s), 8);
		KTEST_EXPECT_EQ(udp[UDP_MIB_SNDBUFERRORS] - sndbuf, 1u);
		KTEST_EXPECT_EQ(udp[UDP_MIB_OUTDATAGRAMS] - out, 0u);
		inet_sk(s->sk)->recv_errors = 1;
		KTEST_EXPECT_EQ(udp_test_send(s), -ENOBUFS);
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
	arp_device_down(dev);
	unregister_netdev(dev);
	free_netdev(dev);
	synchronize_rcu();
}

} // namespace kernel
