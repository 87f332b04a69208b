// The life-cycle rules that need no peer: the close transitions of every state with the
// counters a state change keeps, and the orphan and memory limits with their messages. A
// zeroed connection record with a protocol of the test's own stands for the sock.
#include <kernel/ktest.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/timer.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>
#include "output/tcp_output.h"
#include "tcp_cong.h"

namespace kernel {

namespace {

int unhashes;

void
count_unhash(sock *)
{
	unhashes++;
}

proto test_prot = {};

struct fake_sock {
	tcp_connection *tp = static_cast<tcp_connection *>(kzalloc(sizeof(tcp_connection),
								   GFP_KERNEL));
	explicit fake_sock(u8 state)
	{
		test_prot.unhash = count_unhash;
		if (!tp)
			return;
		sk()->common.prot = &test_prot;
		sk()->common.state = state;
	}
	~fake_sock() { kfree(tp); }
	sock *sk() { return tcp_to_sk(tp); }
};

u32
tcp_counter(tcp_stat field)
{
	return net_ipv4_mib(&init_net)->tcp[field];
}

// The release callback as release_sock runs it: bottom halves off, the sock the caller's.
void
release_cb_as_release_runs_it(sock *sk)
{
	bh_guard bh;
	if (sock_claim_bh(sk)) {
		tcp_release_cb(sk);
		sock_unclaim_bh(sk);
	}
}

} // namespace

KTEST(tcp_life, a_user_close_moves_every_state_as_the_table_says)
{
	struct close_case {
		u8 from;
		u8 to;
		bool fin;
	};
	const close_case cases[] = {
		{0, TCP_CLOSE, false},
		{TCP_ESTABLISHED, TCP_FIN_WAIT1, true},
		{TCP_SYN_SENT, TCP_CLOSE, false},
		{TCP_SYN_RECV, TCP_FIN_WAIT1, true},
		{TCP_FIN_WAIT1, TCP_FIN_WAIT1, false},
		{TCP_FIN_WAIT2, TCP_FIN_WAIT2, false},
		{TCP_TIME_WAIT, TCP_CLOSE, false},
		{TCP_CLOSE, TCP_CLOSE, false},
		{TCP_CLOSE_WAIT, TCP_LAST_ACK, true},
		{TCP_LAST_ACK, TCP_LAST_ACK, false},
		{TCP_LISTEN, TCP_CLOSE, false},
		{TCP_CLOSING, TCP_CLOSING, false},
	};
	for (const close_case &c : cases) {
		fake_sock f(c.from);
		KTEST_ASSERT(f.tp != nullptr);
		const bool fin = tcp_close_state(f.sk());
		if (f.sk()->common.state != c.to || fin != c.fin)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "state %u closes to %u (FIN %d), not %u (FIN %d)", c.from,
				   f.sk()->common.state, fin, c.to, c.fin);
	}
}

KTEST(tcp_life, state_changes_count_established_connections_and_resets)
{
	const u32 estab = tcp_counter(TCP_MIB_CURRESTAB);
	const u32 resets = tcp_counter(TCP_MIB_ESTABRESETS);
	fake_sock f(TCP_SYN_SENT);
	KTEST_ASSERT(f.tp != nullptr);
	sock *sk = f.sk();
	tcp_set_state(sk, TCP_ESTABLISHED);
	tcp_set_state(sk, TCP_ESTABLISHED);
	KTEST_EXPECT_EQ(tcp_counter(TCP_MIB_CURRESTAB), estab + 1);
	unhashes = 0;
	tcp_set_state(sk, TCP_CLOSE);
	KTEST_EXPECT_EQ(tcp_counter(TCP_MIB_CURRESTAB), estab);
	KTEST_EXPECT_EQ(tcp_counter(TCP_MIB_ESTABRESETS), resets + 1);
	KTEST_EXPECT_EQ(unhashes, 1);
	// CLOSE to CLOSE counts nothing but still leaves the tables.
	tcp_set_state(sk, TCP_CLOSE);
	KTEST_EXPECT_EQ(tcp_counter(TCP_MIB_CURRESTAB), estab);
	KTEST_EXPECT_EQ(tcp_counter(TCP_MIB_ESTABRESETS), resets + 1);
	KTEST_EXPECT_EQ(unhashes, 2);
	// Leaving ESTABLISHED for FIN-WAIT-1 lowers the gauge once, and is no reset.
	tcp_set_state(sk, TCP_ESTABLISHED);
	tcp_set_state(sk, TCP_FIN_WAIT1);
	KTEST_EXPECT_EQ(tcp_counter(TCP_MIB_CURRESTAB), estab);
	KTEST_EXPECT_EQ(tcp_counter(TCP_MIB_ESTABRESETS), resets + 1);
}

KTEST(tcp_life, orphans_and_memory_past_their_limits_are_reported)
{
	msleep(5001);	// a fresh message-limit interval: earlier cases may have spent it
	netns_ipv4 &s = init_net.ipv4;
	const int max_orphans = s.sysctl_tcp_max_orphans;
	const long mem_high = s.sysctl_tcp_mem[2];
	const s64 orphans = tcp_orphan_count;
	const int allocated = atomic_read(&tcp_memory_allocated);
	fake_sock f(TCP_FIN_WAIT1);
	KTEST_ASSERT(f.tp != nullptr);
	sock *sk = f.sk();
	sock_assume_unshared(sk);
	struct limit_case {
		s64 orphans;
		int max_orphans;
		int shift;
		int queued;
		bool over_memory;
		bool over;
		const char *message;
	};
	const limit_case cases[] = {
		{1, 0, 0, 0, false, true, "TCP: too many orphaned sockets"},
		{1, 2, 0, 0, false, false, nullptr},
		{1, 2, 2, 0, false, true, "TCP: too many orphaned sockets"},	// idle: stricter
		{1, 2, 0, 4481, true, true, "TCP: out of memory -- consider tuning tcp_mem"},
		{1, 2, 0, 4480, true, false, nullptr},	// at the least send buffer: no
		{1, 2, 0, 4481, false, false, nullptr},
	};
	for (const limit_case &c : cases) {
		tcp_orphan_count = c.orphans;
		s.sysctl_tcp_max_orphans = c.max_orphans;
		sk->wmem_queued = c.queued;
		s.sysctl_tcp_mem[2] = 10;
		atomic_set(&tcp_memory_allocated, c.over_memory ? 11 : 10);
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(tcp_orphan_memory_check(sk, c.shift), c.over);
		if (c.message)
			KTEST_EXPECT(ktest_logged_since(mark, c.message));
	}
	sk->wmem_queued = 0;
	tcp_orphan_count = orphans;
	s.sysctl_tcp_max_orphans = max_orphans;
	s.sysctl_tcp_mem[2] = mem_high;
	atomic_set(&tcp_memory_allocated, allocated);
}

KTEST(tcp_life, a_new_sock_starts_closed_with_the_defaults_and_disconnect_moves_past_zero)
{
	socket *so = nullptr;
	KTEST_EXPECT_EQ(sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, &so), 0);
	if (!so)
		return;
	struct sock *sk = so->sk;
	sock_assume_unshared(sk);
	tcp_connection *tp = tcp_sk(sk);
	KTEST_EXPECT_EQ(sk->common.state, TCP_CLOSE);
	KTEST_EXPECT_EQ(tp->cwnd, 10u);
	KTEST_EXPECT_EQ(tp->ssthresh, 0x7fffffffu);
	KTEST_EXPECT_EQ(tp->cur_mss, 536u);
	KTEST_EXPECT_EQ(tp->icsk.rto, 100u);
	KTEST_EXPECT_EQ(sk->sndbuf, 16384);
	KTEST_EXPECT_EQ(sk->rcvbuf, 87380);
	KTEST_EXPECT(tp->icsk.cong_ops != nullptr);
	KTEST_EXPECT(tp->icsk.cong_ops == tcp_cong_find("cubic"));
	// The next connection's sequence space starts past the old window, never at 0.
	tp->write_end_seq = 0xfffffff0;
	tp->peer_max_wnd = 14;
	tp->cwnd = 40;
	KTEST_EXPECT_EQ(tcp_disconnect(sk, 0), 0);
	KTEST_EXPECT_EQ(tp->write_end_seq, 1u);
	KTEST_EXPECT_EQ(tp->cwnd, 2u);
	KTEST_EXPECT_EQ(sk->err, 0);
	sock_release(so);
}

// Work a softirq deferred while the sock was owned runs when it is let go, and takes the
// reference the deferral held; a release with nothing deferred touches nothing.
KTEST(tcp_life, a_release_runs_the_work_deferred_while_the_sock_was_owned)
{
	fake_sock s(TCP_CLOSE);
	KTEST_ASSERT(s.tp);
	sock *sk = s.sk();
	atomic_set(&sk->common.refcnt, 2);	// the test's and the deferred timer's
	s.tp->tsq_bits = 1ul << TSQ_THROTTLED;
	release_cb_as_release_runs_it(sk);
	KTEST_EXPECT_EQ(atomic_read(&sk->common.refcnt), 2);
	KTEST_EXPECT_EQ(s.tp->tsq_bits, 1ul << TSQ_THROTTLED);
	s.tp->tsq_bits |= 1ul << TCP_DELACK_TIMER_DEFERRED;
	release_cb_as_release_runs_it(sk);
	KTEST_EXPECT_EQ(atomic_read(&sk->common.refcnt), 1);
	KTEST_EXPECT_EQ(s.tp->tsq_bits, 1ul << TSQ_THROTTLED);
}

// A sent buffer's release gives back its memory; only a sock throttled for its queue is put
// on the resume list, holding one unit until the list's run drops it.
KTEST(tcp_life, a_released_buffer_queues_its_sock_only_when_it_was_throttled)
{
	for (int round = 0; round < 2; round++) {
		const bool throttled = round == 1;
		fake_sock s(TCP_CLOSE);
		KTEST_ASSERT(s.tp);
		sock *sk = s.sk();
		list_init(&s.tp->tsq_link);
		sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		KTEST_ASSERT(skb);
		// The buffer's memory and two units the test keeps, so the sock is never freed.
		atomic_set(&sk->wmem_alloc, int(skb->mem_size) + 2);
		s.tp->tsq_bits = throttled ? 1ul << TSQ_THROTTLED : 0;
		skb->sock = sk;
		local_bh_disable();
		tcp_xmit_buffer_release(skb);
		KTEST_EXPECT_EQ(s.tp->tsq_bits, throttled ? 1ul << TSQ_QUEUED : 0ul);
		KTEST_EXPECT_EQ(list_empty(&s.tp->tsq_link), !throttled);
		KTEST_EXPECT_EQ(atomic_read(&sk->wmem_alloc), throttled ? 3 : 2);
		local_bh_enable();	// the resume list runs
		KTEST_EXPECT(list_empty(&s.tp->tsq_link));
		KTEST_EXPECT_EQ(s.tp->tsq_bits, 0ul);
		KTEST_EXPECT_EQ(atomic_read(&sk->wmem_alloc), 2);
		skb->sock = nullptr;
		kfree_skb(skb);
	}
}

} // namespace kernel
