// Datagram building and fragmentation seen from a kernel datagram socket of protocol 17 on
// the recording link (MTU 1500): the queue geometry of appends (maxfraglen with options,
// the largest datagram, probes, corking), the frames a pushed datagram leaves as, the
// copying path for a fragment list that does not fit, DF refusals and the congestion
// result counted as sent.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/sock.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/net/socket.h>

#include "frag_test_link.h"

namespace kernel {

namespace {

using frag_test::pattern;

u64
ip_stat(ipv4_stat field)
{
	return snmp_fold_field64(net_ipv4_mib(&init_net)->ip, field);
}

// A datagram socket of protocol 17 that never receives, routed to the peer.
class datagram_fixture {
public:
	frag_test::link_fixture link;
	sock *sk = nullptr;
	flow_key fl{};
	u8 *data = nullptr;	// 65536 pattern bytes to send from
	bool ok = false;

	[[gnu::noinline]] datagram_fixture()
	{
		data = static_cast<u8 *>(kmalloc(65536, GFP_KERNEL));
		if (!link.ok || !data || inet_ctl_sock_create(&sk, AF_INET, SOCK_RAW, IPPROTO_UDP,
							      &init_net))
			return;
		sk->sndbuf = 1 << 20;
		for (unsigned i = 0; i < 65536; i++)
			data[i] = pattern(i);
		fl.u.ip4.daddr = frag_test::peer_addr;
		fl.u.ip4.saddr = frag_test::local_addr;
		fl.common.proto = IPPROTO_UDP;
		ok = true;
	}
	[[gnu::noinline]] ~datagram_fixture()
	{
		if (sk) {
			ipv4_flush_pending(sk);
			sock_release(sk->sk_socket);
		}
		kfree(data);
	}
	datagram_fixture(const datagram_fixture &) = delete;
	datagram_fixture &operator=(const datagram_fixture &) = delete;

	ipv4_route *
	route()
	{
		ipv4_route *rt = ip_route_output_key(&init_net, &fl);
		return IS_ERR(rt) ? nullptr : rt;
	}

	int
	append(int length, int transhdrlen, ipv4_send_params *params, unsigned flags = 0)
	{
		ipv4_send_params plain = {.addr = fl.u.ip4.daddr, .oif = 0, .opt = nullptr,
					  .tx_flags = 0, .ttl = 0, .tos = -1, .priority = 0};
		ipv4_route *rt = route();
		if (!rt)
			return -EHOSTUNREACH;
		local_bh_disable();
		const int err = ipv4_append_data(sk, &fl, ipv4_reply_copy_bits, data, length,
						 transhdrlen, params ? params : &plain, &rt, flags);
		local_bh_enable();
		if (rt)
			dst_release(&rt->entry);
		return err;
	}

	int
	push()
	{
		frag_test::sent = {};
		local_bh_disable();
		const int err = ipv4_push_pending(sk, &fl);
		local_bh_enable();
		return err;
	}

	// The lengths of the pending buffers from their network headers, in queue order.
	int
	queue_lengths(unsigned *lens, int most)
	{
		int n = 0;
		for (sk_buff *skb = skb_peek(&sk->write_queue);
		     skb && skb != skb_queue_as_skb(&sk->write_queue) && n < most; skb = skb->next)
			lens[n++] = skb->len - unsigned(skb->head + skb->l3_off - skb->data);
		return n;
	}
};

// Whether the frames carry the pattern behind their 20-byte headers, from payload byte
// skip on (a transport header the caller fills stands before the data).
bool
frames_carry_the_pattern(int frames, unsigned skip)
{
	for (int i = 0; i < frames; i++) {
		const frag_test::sent_frame &f = frag_test::sent.frames[i];
		const unsigned start = (f.frag_off & IP_OFFSET) * 8u;
		for (unsigned b = 0; b < 20 && 20 + b < f.ip_len; b++)
			if (start + b >= skip && f.first[20 + b] != pattern(start + b - skip))
				return false;
	}
	return true;
}

} // namespace

KTEST(ipfrag_out, a_3008_byte_datagram_leaves_as_1500_1500_68)
{
	datagram_fixture f;
	KTEST_ASSERT(f.ok);
	const u64 oks = ip_stat(IPSTATS_MIB_FRAGOKS), creates = ip_stat(IPSTATS_MIB_FRAGCREATES);
	KTEST_EXPECT_EQ(f.append(3008, 8, nullptr), 0);
	unsigned lens[8];
	KTEST_EXPECT_EQ(f.queue_lengths(lens, 8), 3);
	KTEST_EXPECT(lens[0] == 1500 && lens[1] == 1500 && lens[2] == 68);
	KTEST_EXPECT_EQ(inet_sk(f.sk)->cork_state.base.length, 3008);
	KTEST_EXPECT_EQ(f.push(), 0);
	KTEST_EXPECT_EQ(frag_test::sent.count, 3);
	const frag_test::sent_frame *s = frag_test::sent.frames;
	KTEST_EXPECT(s[0].ip_len == 1500 && s[1].ip_len == 1500 && s[2].ip_len == 68);
	KTEST_EXPECT_EQ(s[0].frag_off, IP_MF | 0);
	KTEST_EXPECT_EQ(s[1].frag_off, IP_MF | 185);
	KTEST_EXPECT_EQ(s[2].frag_off, 370);
	KTEST_EXPECT(s[0].id == s[1].id && s[1].id == s[2].id);
	KTEST_EXPECT(frames_carry_the_pattern(3, 8));
	for (int i = 0; i < 3; i++)
		KTEST_EXPECT_EQ(ip_fast_csum(s[i].first, 5), 0);
	KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_FRAGOKS), oks + 1);
	KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_FRAGCREATES), creates + 3);
	// Everything went back to the socket.
	KTEST_EXPECT_EQ(atomic_read(&f.sk->wmem_alloc), 1);
}

KTEST(ipfrag_out, append_geometry_options_limits_probes_and_corking)
{
	datagram_fixture f;
	KTEST_ASSERT(f.ok);
	unsigned lens[64];
	// 12 bytes of options: fragments hold 32 + 1464.
	ip_options_holder *opt = nullptr;
	const u8 noops[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
	KTEST_EXPECT_EQ(ip_options_from_buffer(&init_net, &opt, noops, sizeof(noops)), 0);
	ipv4_send_params with_options = {.addr = f.fl.u.ip4.daddr, .oif = 0, .opt = opt,
					 .tx_flags = 0, .ttl = 0, .tos = -1, .priority = 0};
	KTEST_EXPECT(opt && opt->opt.optlen == 12);
	KTEST_EXPECT_EQ(f.append(3008, 8, &with_options), 0);
	KTEST_EXPECT_EQ(f.queue_lengths(lens, 64), 3);
	KTEST_EXPECT(lens[0] == 1496 && lens[1] == 1496 && lens[2] == 112);
	KTEST_EXPECT_EQ(f.push(), 0);
	KTEST_EXPECT_EQ(frag_test::sent.count, 3);
	KTEST_EXPECT_EQ(frag_test::sent.frames[1].frag_off, IP_MF | 183);
	ip_options_free_record(opt);

	// The largest datagram: 65507 bytes behind an 8-byte header; one more is refused.
	KTEST_EXPECT_EQ(f.append(65508 + 8, 8, nullptr), -EMSGSIZE);
	KTEST_EXPECT_EQ(inet_sk(f.sk)->cork_state.base.length, 0);
	ipv4_flush_pending(f.sk);
	KTEST_EXPECT_EQ(f.append(65507 + 8, 8, nullptr), 0);
	KTEST_EXPECT_EQ(f.queue_lengths(lens, 64), 45);
	ipv4_flush_pending(f.sk);

	// A probe appends nothing; DF sockets may not exceed the MTU, and one that asked for
	// errors learns the MTU from its error queue.
	KTEST_EXPECT_EQ(f.append(100, 8, nullptr, MSG_PROBE), 0);
	KTEST_EXPECT(skb_queue_empty(&f.sk->write_queue));
	inet_sk(f.sk)->pmtu_mode = IP_PMTUDISC_DO;
	inet_sk(f.sk)->recv_errors = 1;
	KTEST_EXPECT_EQ(f.append(1473 + 8, 8, nullptr), -EMSGSIZE);
	sk_buff *report = skb_dequeue(&f.sk->error_queue);
	KTEST_EXPECT(report && skb_err(report)->ee.ee_errno == EMSGSIZE &&
		     skb_err(report)->ee.ee_info == 1500);
	kfree_skb(report);
	inet_sk(f.sk)->recv_errors = 0;
	ipv4_flush_pending(f.sk);
	KTEST_EXPECT_EQ(f.append(1472 + 8, 8, nullptr), 0);
	KTEST_EXPECT_EQ(f.push(), 0);
	KTEST_EXPECT(frag_test::sent.count == 1 && frag_test::sent.frames[0].frag_off == IP_DF);
	inet_sk(f.sk)->pmtu_mode = IP_PMTUDISC_WANT;

	// Three corked appends of 18, 10 and 10 bytes are one datagram of 20 + 38.
	KTEST_EXPECT_EQ(f.append(18, 8, nullptr, MSG_MORE), 0);
	KTEST_EXPECT_EQ(f.append(10, 8, nullptr, MSG_MORE), 0);
	KTEST_EXPECT_EQ(f.append(10, 8, nullptr), 0);
	KTEST_EXPECT_EQ(f.queue_lengths(lens, 64), 1);
	KTEST_EXPECT_EQ(f.push(), 0);
	KTEST_EXPECT(frag_test::sent.count == 1 && frag_test::sent.frames[0].ip_len == 58);
	// Nothing pending: a push sends nothing.
	KTEST_EXPECT_EQ(f.push(), 0);
	KTEST_EXPECT_EQ(frag_test::sent.count, 0);
	KTEST_EXPECT_EQ(atomic_read(&f.sk->wmem_alloc), 1);
}

namespace {

// A packet of the socket to the peer whose payload is in a head of 1480 bytes and a list
// of pieces of the given lengths, handed to local output.
int
send_chained(datagram_fixture &f, const unsigned *pieces, int count, bool df)
{
	ipv4_route *rt = f.route();
	if (!rt)
		return -EHOSTUNREACH;
	sk_buff *skb = alloc_skb(1480 + 20 + 64, GFP_KERNEL);
	if (!skb) {
		dst_release(&rt->entry);
		return -ENOMEM;
	}
	skb_reserve(skb, 64);
	skb_reset_network_header(skb);
	u8 *p = skb_put(skb, 1500);
	iphdr *iph = reinterpret_cast<iphdr *>(p);
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->frag_off = df ? cpu_to_be16(IP_DF) : 0;
	iph->saddr = frag_test::local_addr;
	iph->daddr = frag_test::peer_addr;
	iph->id = cpu_to_be16(77);
	unsigned at = 0;
	for (unsigned i = 0; i < 1480; i++)
		p[20 + i] = pattern(at++);
	sk_buff **tail = &skb_shinfo(skb)->frag_chain;
	for (int n = 0; n < count; n++) {
		sk_buff *c = alloc_skb(pieces[n] + 64, GFP_KERNEL);
		if (!c)
			break;
		skb_reserve(c, 64);
		u8 *q = skb_put(c, pieces[n]);
		for (unsigned i = 0; i < pieces[n]; i++)
			q[i] = pattern(at++);
		*tail = c;
		tail = &c->next;
		skb->len += c->len;
		skb->data_len += c->len;
	}
	skb->dst_ref = reinterpret_cast<uintptr_t>(&rt->entry);
	frag_test::sent = {};
	local_bh_disable();
	const int err = ip_local_out_sk(nullptr, skb);
	local_bh_enable();
	return err;
}

} // namespace

KTEST(ipfrag_out, a_list_that_does_not_fit_is_copied_and_df_is_refused)
{
	datagram_fixture f;
	KTEST_ASSERT(f.ok);
	// A middle piece of 1001 bytes: the copying path cuts 1480 + 1480 + 1.
	const unsigned uneven[] = {1001, 480};
	const u64 oks = ip_stat(IPSTATS_MIB_FRAGOKS);
	KTEST_EXPECT_EQ(send_chained(f, uneven, 2, false), 0);
	KTEST_EXPECT_EQ(frag_test::sent.count, 3);
	const frag_test::sent_frame *s = frag_test::sent.frames;
	KTEST_EXPECT(s[0].ip_len == 1500 && s[1].ip_len == 1500 && s[2].ip_len == 21);
	KTEST_EXPECT(s[0].frag_off == (IP_MF | 0) && s[1].frag_off == (IP_MF | 185) &&
		     s[2].frag_off == 370);
	KTEST_EXPECT(frames_carry_the_pattern(3, 0));
	KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_FRAGOKS), oks + 1);
	// The same packet with DF is refused with Fragmentation Needed.
	const u64 fails = ip_stat(IPSTATS_MIB_FRAGFAILS);
	KTEST_EXPECT_EQ(send_chained(f, uneven, 2, true), -EMSGSIZE);
	KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_FRAGFAILS), fails + 1);
	KTEST_EXPECT_EQ(frag_test::sent.count, 0);
}

namespace {

int route_output_result;

int
answering_output(sock *, sk_buff *skb)
{
	kfree_skb(skb);
	return route_output_result;
}

} // namespace

KTEST(ipfrag_out, a_congestion_notified_send_counts_as_sent)
{
	datagram_fixture f;
	KTEST_ASSERT(f.ok);
	// The route's output stands in for a queue that answers with its enqueue result.
	ipv4_route *rt = f.route();
	KTEST_ASSERT(rt != nullptr);
	int (*const output)(sock *, sk_buff *) = rt->entry.output;
	rt->entry.output = answering_output;
	const u64 discards = ip_stat(IPSTATS_MIB_OUTDISCARDS);
	route_output_result = NET_XMIT_CN;
	KTEST_EXPECT_EQ(f.append(100, 8, nullptr), 0);
	KTEST_EXPECT_EQ(f.push(), 0);
	KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_OUTDISCARDS), discards);
	route_output_result = NET_XMIT_DROP;
	KTEST_EXPECT_EQ(f.append(100, 8, nullptr), 0);
	KTEST_EXPECT_EQ(f.push(), -ENOBUFS);
	KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_OUTDISCARDS), discards + 1);
	rt->entry.output = output;
	dst_release(&rt->entry);
}

} // namespace kernel
