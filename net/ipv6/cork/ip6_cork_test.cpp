// Corked datagrams on a socket of a test protocol over a 1500-byte test link: the queue
// cut at fragment boundaries, the packet a push sends, the socket's fragment size, the size
// refusals, options in front, and a flush that leaves nothing behind.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip_cork.h>
#include "ipv6_cork.h"
#include "../exthdrs/ipv6_options.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>

#include "../ipv6_test_frames.h"

namespace kernel {

namespace {

using namespace ipv6_test;

struct cork6_sock {
	inet_sock inet;
	ipv6_sock_state v6;
};

void
cork_close(sock *sk, long)
{
	sk_common_release(sk);
}

int
cork_get_port(sock *, unsigned short)
{
	return 0;
}

proto cork6_proto;
const socket_ops cork6_ops = {.family = AF_INET6, .release = inet6_release};
inet_switch_entry cork6_entry = {
	.type = SOCK_DGRAM, .protocol = 252, .prot = &cork6_proto, .ops = &cork6_ops,
};

struct sent_state {
	int count;
	unsigned len;
	unsigned chained;	// buffers in the fragment list
	unsigned first_chained_len;
	u8 header[48];
};
sent_state sent;

int
capture_output(sock *, sk_buff *skb)
{
	sent.count++;
	sent.len = skb->len;
	sent.chained = 0;
	for (sk_buff *f = skb_shinfo(skb)->frag_chain; f; f = f->next)
		if (sent.chained++ == 0)
			sent.first_chained_len = f->len;
	memcpy(sent.header, skb->data, 48);
	kfree_skb(skb);
	return 0;
}

unsigned
device_mtu(const dst *route)
{
	return route->dev->mtu;
}

dst_operations cork_ops = {.family = 10, .mtu = device_mtu};
u32 no_metrics[RTAX_MAX];
u8 payload[3000];

struct cork_fixture {
	test_link link;
	socket *sock = nullptr;
	struct sock *sk = nullptr;
	flow_key fl{};
	bool ok = false;

	cork_fixture()
	{
		if (!cork6_proto.obj_size) {
			strlcpy(cork6_proto.name, "KT_CORK6", sizeof(cork6_proto.name));
			cork6_proto.obj_size = sizeof(cork6_sock);
			cork6_proto.close = cork_close;
			cork6_proto.get_port = cork_get_port;
		}
		if (proto_register(&cork6_proto, true))
			return;
		if (inet6_register_protosw(&cork6_entry) || !test_link_open(&link))
			return;
		link.route.output = capture_output;
		link.route.ops = &cork_ops;
		link.route.metrics = reinterpret_cast<uintptr_t>(no_metrics);
		if (sock_create_kern(AF_INET6, SOCK_DGRAM, 252, &sock))
			return;
		sk = sock->sk;
		fl.common.proto = IPPROTO_UDP;
		memcpy(fl.u.ip6.saddr, &own_addr, 16);
		memcpy(fl.u.ip6.daddr, &peer_addr, 16);
		ok = true;
	}

	~cork_fixture()
	{
		if (sock)
			sock_release(sock);
		if (link.dev)
			test_link_close(&link);
		inet6_unregister_protosw(&cork6_entry);
		proto_unregister(&cork6_proto);
	}

	int
	append(int length, int transhdrlen, unsigned flags = 0, const ipv6_option_set *opt = nullptr,
	       bool dontfrag = false)
	{
		lock_sock(sk);
		local_bh_disable();
		const int ret = ip6_append_data(sk, ipv4_reply_copy_bits, payload, length, transhdrlen,
						64, 0x20, opt, &fl, &link.route, flags, dontfrag);
		local_bh_enable();
		release_sock(sk);
		return ret;
	}

	int
	push()
	{
		local_bh_disable();
		const int ret = ip6_push_pending_frames(sk);
		local_bh_enable();
		return ret;
	}

	unsigned
	queued(unsigned i)
	{
		sk_buff *skb = sk->write_queue.next;
		for (; i && skb != reinterpret_cast<sk_buff *>(&sk->write_queue); i--)
			skb = skb->next;
		return skb == reinterpret_cast<sk_buff *>(&sk->write_queue) ? 0 : skb->len;
	}
};

} // namespace

KTEST(ipv6_cork, the_queue_is_cut_at_fragment_boundaries_and_sent_as_one)
{
	cork_fixture f;
	KTEST_ASSERT(f.ok);
	KTEST_EXPECT_EQ(atomic_read(&f.link.route.refs), 1);
	KTEST_EXPECT_EQ(f.append(8 + 1000, 8, MSG_MORE), 0);
	KTEST_EXPECT_EQ(atomic_read(&f.link.route.refs), 2);	// the cork's own reference
	KTEST_EXPECT_EQ(f.append(1000, 0), 0);
	KTEST_EXPECT_EQ(skb_queue_len(&f.sk->write_queue), 2u);
	KTEST_EXPECT_EQ(f.queued(0), 1488u);		// M = 1456 + 40 - 8
	KTEST_EXPECT_EQ(f.queued(1), 40u + 560u);

	sent = {};
	const counters before = snapshot(&f.link);
	KTEST_EXPECT_EQ(f.push(), 0);
	KTEST_EXPECT_EQ(sent.count, 1);
	KTEST_EXPECT_EQ(sent.len, 40u + 2008u);
	KTEST_EXPECT_EQ(sent.chained, 1u);
	KTEST_EXPECT_EQ(sent.first_chained_len, 560u);
	KTEST_EXPECT_EQ(get_be16(sent.header + 4), 2008);
	KTEST_EXPECT_EQ(sent.header[0], 0x62);		// traffic class 0x20
	KTEST_EXPECT_EQ(sent.header[6], IPPROTO_UDP);
	KTEST_EXPECT_EQ(sent.header[7], 64);
	KTEST_EXPECT(memcmp(sent.header + 24, &peer_addr, 16) == 0);
	const counter_delta want[] = {{IPSTATS6_OUTREQUESTS, 1}, {IPSTATS6_OUTOCTETS, 2048}};
	KTEST_EXPECT_EQ(unexpected_deltas(&f.link, before, want, 2), 0);
	KTEST_EXPECT_EQ(atomic_read(&f.link.route.refs), 1);	// the cork let go
	KTEST_EXPECT(skb_queue_empty(&f.sk->write_queue));
}

KTEST(ipv6_cork, limits_the_socket_and_route_set)
{
	cork_fixture f;
	KTEST_ASSERT(f.ok);
	ipv6_sock_state *np = inet6_sk(f.sk);

	// The socket's fragment size caps the MTU: M = 1240 + 40 - 8.
	np->frag_size = 1280;
	KTEST_EXPECT_EQ(f.append(2000, 8), 0);
	KTEST_EXPECT_EQ(f.queued(0), 1272u);
	ip6_flush_pending_frames(f.sk);
	np->frag_size = 0;
	KTEST_EXPECT(skb_queue_empty(&f.sk->write_queue));
	KTEST_EXPECT_EQ(atomic_read(&f.link.route.refs), 1);

	// Do-not-fragment on a UDP socket, and path-MTU discovery that forbids cutting here.
	const counters before = snapshot(&f.link);
	f.sk->protocol = IPPROTO_UDP;
	KTEST_EXPECT_EQ(f.append(2000, 8, 0, nullptr, true), -EMSGSIZE);
	KTEST_EXPECT_EQ(f.append(1400, 8, 0, nullptr, true), 0);
	ip6_flush_pending_frames(f.sk);
	np->pmtudisc = IPV6_PMTUDISC_DO;
	KTEST_EXPECT_EQ(f.append(1461, 8), -EMSGSIZE);
	KTEST_EXPECT_EQ(f.append(1460, 8), 0);
	ip6_flush_pending_frames(f.sk);
	const counter_delta flushed[] = {{IPSTATS6_OUTDISCARDS, 0}};
	KTEST_EXPECT_EQ(unexpected_deltas(&f.link, before, flushed, 1), 0);
	KTEST_EXPECT_EQ(atomic_read(&f.link.route.refs), 1);
}

KTEST(ipv6_cork, options_go_in_front_of_the_datagram)
{
	cork_fixture f;
	KTEST_ASSERT(f.ok);
	struct {
		ipv6_option_set head;
		u8 hop[8];
	} set{};
	atomic_set(&set.head.refcnt, 1);
	set.hop[2] = 1;		// PadN of 4
	set.hop[3] = 4;
	set.head.hopopt = reinterpret_cast<ipv6_opt_hdr *>(set.hop);
	set.head.opt_nflen = 8;
	set.head.tot_len = sizeof(set);
	KTEST_EXPECT_EQ(f.append(8 + 100, 8, 0, &set.head), 0);
	KTEST_EXPECT_EQ(f.queued(0), 48u + 108u);
	sent = {};
	KTEST_EXPECT_EQ(f.push(), 0);
	KTEST_EXPECT_EQ(sent.len, 156u);
	KTEST_EXPECT_EQ(sent.header[6], NEXTHDR_HOP);
	KTEST_EXPECT_EQ(sent.header[40], IPPROTO_UDP);
	KTEST_EXPECT_EQ(get_be16(sent.header + 4), 116);
	KTEST_EXPECT(!inet6_sk(f.sk)->cork_opt);	// the copy went with the cork
}

} // namespace kernel
