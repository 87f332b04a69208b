// Keeping receive memory within the sock's budget: a segment is admitted when the buffer
// has room and the memory accounting grants its true size; otherwise the queues are pruned
// (the window clamped, both queues compacted, then the out-of-order queue given up) and,
// when that fails, the segment is dropped and the peer retransmits it.
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/printk.h>

#include "input_internal.h"

namespace kernel {

static bool
tcp_rmem_over_buffer(const sock *sk) REQUIRES(sk->lock)
{
	return atomic_read(&sk->rmem_alloc) > sk->rcvbuf;
}

// A full buffer: grow it up to tcp_rmem[2] while TCP has memory to spare, else shrink the
// window to two segments.
static void
tcp_clamp_window(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const auto &set = tcp_settings();
	inet_csk(sk)->ack_state.quick_acks = 0;
	if (sk->rcvbuf < set.sysctl_tcp_rmem[2] && !(sk->userlocks & SOCK_RCVBUF_LOCK) &&
	    !tcp_under_memory_pressure() &&
	    atomic_read(&tcp_memory_allocated) < set.sysctl_tcp_mem[0]) {
		const int used = atomic_read(&sk->rmem_alloc);
		sk->rcvbuf = used < set.sysctl_tcp_rmem[2] ? used : set.sysctl_tcp_rmem[2];
	}
	if (tcp_rmem_over_buffer(sk)) {
		const u32 two = 2u * tp->adv_mss;
		tp->rcv_wnd_limit = tp->wnd_clamp < two ? tp->wnd_clamp : two;
	}
}

// Frees what it can: 0 when memory is now within the buffer, -1 otherwise.
static int
tcp_prune(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (sock_flag(sk, SOCK_DBG))
		printk(KERN_DEBUG "prune_queue: c=%x\n", tp->read_seq);
	tcp_count_ext(sk, NET_EXT_TCP_PRUNE_CALLED);
	if (atomic_read(&sk->rmem_alloc) >= sk->rcvbuf) {
		tcp_clamp_window(sk);
	} else if (tcp_under_memory_pressure()) {
		const u32 four = 4u * tp->adv_mss;
		if (tp->rcv_wnd_limit > four)
			tp->rcv_wnd_limit = four;
	}
	tcp_collapse_ooo_queue(sk);
	tcp_collapse_receive_queue(sk);
	if (sk->forward_alloc >= 4096)
		sk_mem_reclaim(sk);
	if (!tcp_rmem_over_buffer(sk))
		return 0;
	(void)tcp_ooo_queue_drop_all(sk);
	if (!tcp_rmem_over_buffer(sk))
		return 0;
	tcp_count_ext(sk, NET_EXT_TCP_RCV_PRUNED);
	tp->fast_path_word = 0;
	return -1;
}

int
tcp_rcv_memory_admit(sock *sk, sk_buff *skb, unsigned size) REQUIRES(sk->lock)
{
	const int bytes = static_cast<int>(size);
	if (!tcp_rmem_over_buffer(sk) && sk_rmem_schedule(sk, skb, bytes))
		return 0;
	if (tcp_prune(sk) < 0)
		return -1;
	if (sk_rmem_schedule(sk, skb, bytes))
		return 0;
	if (!tcp_ooo_queue_drop_all(sk))
		return -1;
	return sk_rmem_schedule(sk, skb, bytes) ? 0 : -1;
}

} // namespace kernel
