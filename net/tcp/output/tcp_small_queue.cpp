// Small queues: each sock keeps at most about 128 KiB below TCP (qdisc and driver). A sock
// that hit the limit is throttled; when one of its sent buffers is freed, the sock goes on
// a list that a tasklet walks to push it again, or, when a user holds the sock, its
// release callback does. The list holds a sock reference (one unit of transmit memory).
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/irq/tasklet.h>
#include <kernel/container_of.h>
#include <kernel/sched/task_state.h>
#include <kernel/net/core/sock.h>
#include <asm/bitops.h>
#include <lib/list.h>

#include "tcp_output_local.h"

namespace kernel {

namespace {

constexpr int QUEUE_RESTART_LIMIT = 385;

void run_small_queue_tasklet(unsigned long) REQUIRES(bh_off);

// Both exist once and are ready before the first TCP sock.
constinit list_link throttled_socks = {&throttled_socks, &throttled_socks};
constinit tasklet small_queue_tasklet = {nullptr, 0, {0}, run_small_queue_tasklet, 0};

bool
test_and_clear(unsigned bit, unsigned long *word)
{
	// A clear bit is the usual answer and needs no guard: the one load is the whole test.
	if (!((*word >> bit) & 1))
		return false;
	irq_guard guard;
	const bool was = (*word >> bit) & 1;
	*word &= ~(1ul << bit);
	return was;
}

bool
test_and_set(unsigned bit, unsigned long *word)
{
	irq_guard guard;
	const bool was = (*word >> bit) & 1;
	*word |= 1ul << bit;
	return was;
}

bool
may_resume(const sock *sk)
{
	return tcp_state_in(tcp_state(sk), TCPF_ESTABLISHED | TCPF_FIN_WAIT1 | TCPF_CLOSING |
						   TCPF_CLOSE_WAIT | TCPF_LAST_ACK);
}

void
run_small_queue_tasklet(unsigned long) REQUIRES(bh_off)
{
	list_link list;
	list_init(&list);
	{
		irq_guard guard;
		list_splice_init(&throttled_socks, &list);
	}
	while (!list_empty(&list)) {
		tcp_connection *tp = container_of(list.next, tcp_connection, tsq_link);
		list_del_init(&tp->tsq_link);
		sock *sk = tcp_to_sk(tp);
		if (!sock_claim_bh(sk)) {
			__mips_set_bit(TCP_TSQ_DEFERRED, &tp->tsq_bits);
		} else {
			if (may_resume(sk))
				tcp_small_queue_resume(sk);
			sock_unclaim_bh(sk);
		}
		__mips_clear_bit(TSQ_QUEUED, &tp->tsq_bits);
		sk_free(sk);
	}
}

} // namespace

void
tcp_small_queue_resume(sock *sk) REQUIRES(sk->lock)
{
	tcp_push_send_queue(sk, tcp_effective_mss(sk), tcp_sk(sk)->nagle_mode, 0, GFP_ATOMIC);
}

void
tcp_xmit_buffer_release(sk_buff *skb)
{
	sock *sk = skb->sock;
	tcp_connection *tp = tcp_sk(sk);
	// One unit stays as the reference the list or the final drop uses.
	const int left = atomic_sub_return(static_cast<int>(skb->mem_size) - 1, &sk->wmem_alloc);
	if (left >= QUEUE_RESTART_LIMIT && get_current() == ksoftirqd_task)
		goto drop_reference;
	if (test_and_clear(TSQ_THROTTLED, &tp->tsq_bits) &&
	    !test_and_set(TSQ_QUEUED, &tp->tsq_bits)) {
		irq_guard guard;
		list_add(&tp->tsq_link, &throttled_socks);
		tasklet_schedule(&small_queue_tasklet);
		return;
	}
drop_reference:
	sk_free(sk);
}

} // namespace kernel
