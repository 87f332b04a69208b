// Challenge ACKs (RFC 5961) within one budget for the whole system. The budget is refilled
// each second to a random amount between half the limit and one and a half times it, so
// that an off-path attacker cannot count our answers to learn whether a guess was in window.
// The two words are shared without a lock: a lost update only changes the count of one
// second.
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/jiffies.h>
#include <lib/prandom.h>

#include "../output/tcp_output.h"
#include "input_internal.h"

namespace kernel {

namespace {
u32 challenge_second;
u32 challenge_budget;
} // namespace

u32
tcp_challenge_budget_refill(u32 limit, u32 random)
{
	return (limit + 1) / 2 + static_cast<u32>((static_cast<u64>(random) * limit) >> 32);
}

void
tcp_challenge_ack(sock *sk) REQUIRES(sk->lock)
{
	const u32 now = static_cast<u32>(jiffies) / HZ;
	if (now != challenge_second) {
		challenge_second = now;
		challenge_budget = tcp_challenge_budget_refill(
			static_cast<u32>(tcp_settings().sysctl_tcp_challenge_ack_limit), prandom_u32());
	}
	if (challenge_budget > 0) {
		challenge_budget--;
		tcp_count_ext(sk, NET_EXT_TCP_CHALLENGE_ACK);
		tcp_send_ack(sk);
	}
}

void
tcp_challenge_budget_reset_for_test()
{
	challenge_second = static_cast<u32>(jiffies) / HZ - 1;
}

} // namespace kernel
