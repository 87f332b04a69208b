// The checksum a raw IPv6 socket asks for (IPV6_CHECKSUM): a packet whose sum fails on
// arrival is dropped and counted before it waits; one queued before its sum was known is
// checked by the read that takes it, which then fails with EHOSTUNREACH, or EAGAIN when
// it did not want to wait, and the next read goes on with the next packet.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/ipv6/ipv6.h>
#include "ipv6_raw.h"
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <lib/atomic.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/socket.h>

#include "../ipv6_test_frames.h"
#include "raw6_internal.h"

namespace kernel {

namespace {

using namespace ipv6_test;

constexpr u8 test_proto = 89;
constexpr unsigned payload = 8;

// A protocol-89 packet whose data is its payload, the sum at offset 2 right unless bad.
sk_buff *
raw_packet(bool bad)
{
	sk_buff *skb = alloc_skb(40 + payload + 64, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 32);
	u8 *p = skb_put(skb, 40 + payload);
	memset(p, 0, 40 + payload);
	p[0] = 0x60;
	put_be16(payload, p + 4);
	p[6] = test_proto;
	p[7] = 64;
	memcpy(p + 8, &peer_addr, 16);
	memcpy(p + 24, &own_addr, 16);
	skb_reset_network_header(skb);
	skb_pull(skb, 40);
	skb_reset_transport_header(skb);
	for (unsigned i = 0; i < payload; i++)
		skb->data[i] = u8(0x30 + i);
	skb->data[2] = skb->data[3] = 0;
	const u16 sum = csum_ipv6_magic(&peer_addr, &own_addr, payload, test_proto,
					csum_partial(skb->data, payload, 0));
	put_be16(be16_to_cpu(sum), skb->data + 2);
	if (bad)
		skb->data[5] ^= 0x10;
	skb->ip_summed = CSUM_NONE;
	return skb;
}

// As if it had waited before its sum was known: the pseudo-header's sum as the seed.
void
queue_unchecked(sock *sk, sk_buff *skb)
{
	skb->csum = ipv6_pseudo_sum(&peer_addr, &own_addr, payload, test_proto, 0);
	skb->csum_verified = 0;
	if (sock_queue_rcv_skb(sk, skb) < 0)
		kfree_skb(skb);
}

int
read_one(socket *s, size_t len, int flags)
{
	u8 buf[32];
	kvec v = {buf, len};
	msghdr msg = {};
	sockaddr_in6 from = {};
	msg.msg_name = &from;
	msg.msg_namelen = sizeof(from);
	return kernel_recvmsg(s, &msg, &v, 1, len, flags);
}

} // namespace

KTEST(raw6, a_bad_sum_is_dropped_on_arrival_or_fails_the_read_that_finds_it)
{
	socket *s = nullptr;
	KTEST_ASSERT_EQ(sock_create_kern(AF_INET6, SOCK_RAW, test_proto, &s), 0);
	sock *sk = s->sk;
	const int two = 2;
	KTEST_ASSERT_EQ(kernel_setsockopt(s, SOL_RAW, IPV6_CHECKSUM, &two, sizeof two), 0);
	const int drops = atomic_read(&sk->drops);

	// On arrival.
	sk_buff *skb = raw_packet(true);
	KTEST_ASSERT(skb);
	raw6_sock_receive(sk, skb);
	KTEST_EXPECT_EQ(skb_queue_len(&sk->receive_queue), 0u);
	KTEST_EXPECT_EQ(atomic_read(&sk->drops), drops + 1);
	skb = raw_packet(false);
	KTEST_ASSERT(skb);
	raw6_sock_receive(sk, skb);
	KTEST_EXPECT_EQ(read_one(s, 32, MSG_DONTWAIT), int(payload));

	// At read time: whole, truncated and non-blocking reads of bad sums, then a good one.
	struct row {
		size_t len;
		int flags;
		int want;
	} const rows[] = {
		{32, 0, -EHOSTUNREACH},
		{4, 0, -EHOSTUNREACH},
		{32, MSG_DONTWAIT, -EAGAIN},
	};
	for (const row &r : rows) {
		skb = raw_packet(true);
		KTEST_ASSERT(skb);
		queue_unchecked(sk, skb);
		skb = raw_packet(false);
		KTEST_ASSERT(skb);
		queue_unchecked(sk, skb);
		KTEST_EXPECT_EQ(read_one(s, r.len, r.flags), r.want);
		KTEST_EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
		KTEST_EXPECT_EQ(read_one(s, 32, MSG_DONTWAIT), int(payload));
	}
	KTEST_EXPECT_EQ(atomic_read(&sk->drops), drops + 4);
	sock_release(s);
}

} // namespace kernel
