// The congestion-control registry with Reno built in and CUBIC the default, seen through
// its calls and the settings' lists, with a second algorithm registered for the case and
// removed after; and the window growth of slow start, additive increase and Reno.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/tcp.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <ktest/cred_scope_test.h>
#include "tcp_cong.h"

namespace kernel {

namespace {

u32
keep_ssthresh(sock *sk)
{
	return tcp_sk(sk)->ssthresh;
}

void
no_growth(sock *, u32, u32)
{
}

int inits;

void
count_init(sock *)
{
	inits++;
}

// A restricted algorithm of the test's own.
tcp_congestion_control test_cc = {
	.list = {},
	.flags = 0,
	.init = count_init,
	.release = nullptr,
	.ssthresh = keep_ssthresh,
	.cong_avoid = no_growth,
	.state_change = nullptr,
	.on_event = nullptr,
	.on_ack_flags = nullptr,
	.undo_window = nullptr,
	.on_acked = nullptr,
	.diag_info = nullptr,
	.name = "ktestcc",
	.owner = nullptr,
};

struct cong_lists {
	char available[64];
	char allowed[64];
	char current[TCP_CA_NAME_MAX];

	cong_lists()
	{
		tcp_cong_list_available(available, sizeof(available));
		tcp_cong_list_allowed(allowed, sizeof(allowed));
		tcp_cong_get_default_name(current, sizeof(current));
	}
};

// A zeroed connection record standing for a sock: the registry reads only its
// connection part.
struct fake_sock {
	tcp_connection *tp = static_cast<tcp_connection *>(kzalloc(sizeof(tcp_connection),
								   GFP_KERNEL));
	~fake_sock() { kfree(tp); }
	sock *sk() { return tcp_to_sk(tp); }
};

} // namespace

KTEST(tcp_cong, registration_needs_both_operations_and_a_new_name)
{
	tcp_congestion_control broken = test_cc;
	broken.cong_avoid = nullptr;
	strcpy(broken.name, "broken");
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(tcp_register_congestion_control(&broken), -EINVAL);
	KTEST_EXPECT(ktest_logged_since(mark, "TCP: broken does not implement required ops"));
	KTEST_EXPECT_EQ(tcp_register_congestion_control(&tcp_reno), -EEXIST);
	KTEST_EXPECT(ktest_logged_since(mark, "TCP: reno already registered"));
	KTEST_EXPECT(tcp_cong_find("broken") == nullptr);
	KTEST_EXPECT(tcp_cong_find("reno") == &tcp_reno);
	cong_lists lists;
	KTEST_EXPECT_STREQ(lists.available, "cubic reno");
}

KTEST(tcp_cong, the_default_moves_to_the_head_and_becomes_allowed)
{
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(tcp_register_congestion_control(&test_cc), 0);
	KTEST_EXPECT(ktest_logged_since(mark, "TCP: ktestcc registered"));
	{
		cong_lists lists;
		KTEST_EXPECT_STREQ(lists.available, "cubic reno ktestcc");
		KTEST_EXPECT_STREQ(lists.allowed, "cubic reno");
		KTEST_EXPECT_STREQ(lists.current, "cubic");
	}
	KTEST_EXPECT_EQ(tcp_cong_make_default("ktestcc"), 0);
	{
		cong_lists lists;
		KTEST_EXPECT_STREQ(lists.available, "ktestcc cubic reno");
		KTEST_EXPECT_STREQ(lists.allowed, "ktestcc cubic reno");
		KTEST_EXPECT_STREQ(lists.current, "ktestcc");
	}
	// A list naming an unregistered algorithm changes nothing.
	char bad[] = "reno nosuchcc";
	KTEST_EXPECT_EQ(tcp_cong_set_allowed(bad), -ENOENT);
	const cong_lists unchanged;
	KTEST_EXPECT_STREQ(unchanged.allowed, "ktestcc cubic reno");
	char only_reno[] = "reno";
	KTEST_EXPECT_EQ(tcp_cong_set_allowed(only_reno), 0);
	const cong_lists narrowed;
	KTEST_EXPECT_STREQ(narrowed.allowed, "reno");
	// Making CUBIC the default again also allows it again.
	KTEST_EXPECT_EQ(tcp_cong_make_default("cubic"), 0);
	tcp_unregister_congestion_control(&test_cc);
	const cong_lists restored;
	KTEST_EXPECT_STREQ(restored.available, "cubic reno");
	KTEST_EXPECT_STREQ(restored.allowed, "cubic reno");
	KTEST_EXPECT_STREQ(restored.current, "cubic");
}

KTEST(tcp_cong, a_sock_chooses_within_the_allowed_set)
{
	fake_sock f;
	KTEST_ASSERT(f.tp != nullptr);
	sock *sk = f.sk();
	sk->common.state = TCP_CLOSE;
	tcp_cong_assign_default(sk);
	KTEST_EXPECT(f.tp->icsk.cong_ops == tcp_cong_find("cubic"));
	KTEST_EXPECT(f.tp->icsk.cong_ops != nullptr);
	KTEST_EXPECT_EQ(tcp_register_congestion_control(&test_cc), 0);
	test_cc.flags = 0;
	{
		cred_scope scope;
		drop_capability(CAP_NET_ADMIN);
		KTEST_EXPECT_EQ(tcp_cong_select_for_sock(sk, "ktestcc"), -EPERM);
		KTEST_EXPECT_EQ(tcp_cong_select_for_sock(sk, "reno"), 0);
		KTEST_EXPECT_EQ(f.tp->icsk.cong_from_option, 1u);
		KTEST_EXPECT_EQ(tcp_cong_select_for_sock(sk, "nosuchcc"), -ENOENT);
	}
	// Privileged: a restricted one is allowed; init runs only for a sock past CLOSE.
	inits = 0;
	KTEST_EXPECT_EQ(tcp_cong_select_for_sock(sk, "ktestcc"), 0);
	KTEST_EXPECT(f.tp->icsk.cong_ops == &test_cc);
	KTEST_EXPECT_EQ(inits, 0);
	sk->common.state = TCP_ESTABLISHED;
	KTEST_EXPECT_EQ(tcp_cong_select_for_sock(sk, "reno"), 0);
	KTEST_EXPECT_EQ(tcp_cong_select_for_sock(sk, "ktestcc"), 0);
	KTEST_EXPECT_EQ(inits, 1);
	// The one in use again: no second init.
	KTEST_EXPECT_EQ(tcp_cong_select_for_sock(sk, "ktestcc"), 0);
	KTEST_EXPECT_EQ(inits, 1);
	tcp_cong_release_sock(sk);
	tcp_unregister_congestion_control(&test_cc);
}

KTEST(tcp_cong, slow_start_stops_one_past_ssthresh_and_reno_halves)
{
	fake_sock f;
	KTEST_ASSERT(f.tp != nullptr);
	tcp_connection *tp = f.tp;
	struct growth_case {
		u32 cwnd, ssthresh, cap, flight_max, acked;
		bool limited;
		u32 cwnd_after, acc_after;
	};
	const growth_case cases[] = {
		{10, 12, ~0u, 10, 5, false, 13, 0},	// slow start capped at ssthresh + 1
		{10, 100, ~0u, 10, 5, false, 15, 0},	// plain slow start
		{10, 100, 12, 10, 5, false, 12, 0},	// bounded by cwnd_cap
		{10, 100, ~0u, 5, 5, false, 10, 0},	// not window-limited: no growth
		{20, 10, ~0u, 20, 1, true, 20, 1},	// avoidance: one ACK counted
		{20, 10, ~0u, 20, 1, false, 20, 0},	// avoidance, not limited
	};
	for (const growth_case &c : cases) {
		tp->cwnd = c.cwnd;
		tp->ssthresh = c.ssthresh;
		tp->cwnd_cap = c.cap;
		tp->flight_max = c.flight_max;
		tp->cwnd_limited = c.limited;
		tp->cwnd_acc = 0;
		tcp_reno_cong_avoid(f.sk(), 0, c.acked);
		KTEST_EXPECT_EQ(tp->cwnd, c.cwnd_after);
		KTEST_EXPECT_EQ(tp->cwnd_acc, c.acc_after);
	}
	// Additive increase: one segment after w acknowledgements, the counter restarting.
	tp->cwnd = 4;
	tp->cwnd_cap = ~0u;
	tp->cwnd_acc = 0;
	for (int i = 0; i < 4; i++)
		tcp_cong_avoid_ai(tp, 4);
	KTEST_EXPECT_EQ(tp->cwnd, 4u);
	tcp_cong_avoid_ai(tp, 4);
	KTEST_EXPECT_EQ(tp->cwnd, 5u);
	KTEST_EXPECT_EQ(tp->cwnd_acc, 0u);
	const u32 windows[][2] = {{10, 5}, {5, 2}, {3, 2}, {1, 2}};
	for (const auto &w : windows) {
		tp->cwnd = w[0];
		KTEST_EXPECT_EQ(tcp_reno_ssthresh(f.sk()), w[1]);
	}
}

} // namespace kernel
