// Discipline messages as a client sends them: a kernel netlink socket in the traffic-control
// group replaces the root of an up test device and deletes it again, and counts the
// notifications and the acknowledgement each request brings.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/sched/pkt_sched.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/socket.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/netlink.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

int
tc_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations tc_dev_ops = {.start_xmit = tc_xmit};

void
tc_dev_setup(net_device *dev)
{
	dev->netdev_ops = &tc_dev_ops;
	dev->mtu = 1500;
	dev->hard_header_len = 14;
	dev->tx_queue_len = 1000;
}

struct replies {
	int news;
	int dels;
	int acks;
	int error;
	u32 new_handle;
};

struct tc_client {
	socket *sock = nullptr;
	u32 seq = 0;

	bool
	open()
	{
		if (sock_create_kern(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &sock))
			return false;
		sockaddr_nl addr = {.nl_family = AF_NETLINK, .nl_groups = 1u << (RTNLGRP_TC - 1)};
		return kernel_bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
	}

	// A discipline request; limit 0 sends no options.
	bool
	send(u16 type, u16 flags, int ifindex, u32 parent, const char *kind, u32 limit)
	{
		alignas(4) u8 buf[128] = {};
		auto *nlh = reinterpret_cast<nlmsghdr *>(buf);
		auto *tcm = reinterpret_cast<tcmsg *>(buf + NLMSG_HDRLEN);
		tcm->tcm_ifindex = ifindex;
		tcm->tcm_parent = parent;
		int len = NLMSG_HDRLEN + int(sizeof(tcmsg));
		if (kind) {
			auto *a = reinterpret_cast<netlink_attr *>(buf + len);
			a->nla_type = TCA_KIND;
			a->nla_len = u16(NLA_HDRLEN + strlen(kind) + 1);
			memcpy(buf + len + NLA_HDRLEN, kind, strlen(kind) + 1);
			len += NLA_ALIGN(a->nla_len);
		}
		if (limit) {
			auto *a = reinterpret_cast<netlink_attr *>(buf + len);
			a->nla_type = TCA_OPTIONS;
			a->nla_len = NLA_HDRLEN + 4;
			memcpy(buf + len + NLA_HDRLEN, &limit, 4);
			len += NLA_ALIGN(a->nla_len);
		}
		nlh->nlmsg_len = u32(len);
		nlh->nlmsg_type = type;
		nlh->nlmsg_flags = u16(flags | NLM_F_REQUEST | NLM_F_ACK);
		nlh->nlmsg_seq = ++seq;
		sockaddr_nl kernel_addr = {.nl_family = AF_NETLINK};
		msghdr msg = {.msg_name = &kernel_addr, .msg_namelen = sizeof(kernel_addr)};
		kvec vec = {buf, size_t(len)};
		return kernel_sendmsg(sock, &msg, &vec, 1, size_t(len)) == len;
	}

	replies
	collect()
	{
		replies r = {};
		static u8 buf[8192];
		for (;;) {
			msghdr msg = {};
			kvec vec = {buf, sizeof(buf)};
			const int got = kernel_recvmsg(sock, &msg, &vec, 1, sizeof(buf), MSG_DONTWAIT);
			if (got <= 0)
				return r;
			int rem = got;
			for (auto *nlh = reinterpret_cast<nlmsghdr *>(buf); nlmsg_ok(nlh, rem);
			     nlh = nlmsg_next(nlh, &rem)) {
				if (nlh->nlmsg_type == NLMSG_ERROR) {
					r.acks++;
					r.error = static_cast<nlmsgerr *>(nlmsg_data(nlh))->error;
				} else if (nlh->nlmsg_type == RTM_NEWQDISC) {
					r.news++;
					r.new_handle = static_cast<tcmsg *>(nlmsg_data(nlh))->tcm_handle;
				} else if (nlh->nlmsg_type == RTM_DELQDISC) {
					r.dels++;
				}
			}
		}
	}
};

} // namespace

KTEST(sch_netlink, replace_the_root_then_delete_restores_fq_codel)
{
	net_device *dev = alloc_netdev(0, "kttc%d", NET_NAME_UNKNOWN, tc_dev_setup);
	KTEST_EXPECT(dev && register_netdev(dev) == 0);
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_open(dev), 0);
	rtnl_unlock();
	KTEST_EXPECT_STREQ(dev->qdisc->ops->id, "fq_codel");
	tc_client c;
	KTEST_EXPECT(c.open());

	// tc qdisc replace dev kttc0 root pfifo limit 10
	KTEST_EXPECT(c.send(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, dev->ifindex, TC_H_ROOT,
			    "pfifo", 10));
	replies r = c.collect();
	KTEST_EXPECT_EQ(r.acks, 1);
	KTEST_EXPECT_EQ(r.error, 0);
	KTEST_EXPECT_EQ(r.dels, 1);
	KTEST_EXPECT_EQ(r.news, 1);
	KTEST_EXPECT_EQ(r.new_handle, 0x80010000u);
	KTEST_EXPECT_STREQ(dev->qdisc->ops->id, "pfifo");
	KTEST_EXPECT_EQ(dev->qdisc->limit, 10u);
	KTEST_EXPECT(netdev_get_tx_queue(dev, 0)->qdisc == dev->qdisc);

	// A second root of the same handle without the replace flag is refused.
	KTEST_EXPECT(c.send(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_EXCL, dev->ifindex, TC_H_ROOT,
			    "pfifo", 5));
	r = c.collect();
	KTEST_EXPECT_EQ(r.acks, 1);
	KTEST_EXPECT_EQ(r.news + r.dels, 0);

	// tc qdisc del dev kttc0 root: one deletion, and the default comes back unannounced.
	KTEST_EXPECT(c.send(RTM_DELQDISC, 0, dev->ifindex, TC_H_ROOT, nullptr, 0));
	r = c.collect();
	KTEST_EXPECT_EQ(r.acks, 1);
	KTEST_EXPECT_EQ(r.error, 0);
	KTEST_EXPECT_EQ(r.dels, 1);
	KTEST_EXPECT_EQ(r.news, 0);
	KTEST_EXPECT_STREQ(dev->qdisc->ops->id, "fq_codel");

	// Deleting the default again finds nothing with a handle.
	KTEST_EXPECT(c.send(RTM_DELQDISC, 0, dev->ifindex, TC_H_ROOT, nullptr, 0));
	r = c.collect();
	KTEST_EXPECT_EQ(r.error, -ENOENT);

	sock_release(c.sock);
	unregister_netdev(dev);
	free_netdev(dev);
}

} // namespace kernel
