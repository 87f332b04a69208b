// What a sock's buffers and options cost it: received buffers against the receive limit,
// sent ones against the send limit (both charged by mem_size and given back by the buffers'
// release functions), option memory against "optmem_max", and, for protocols with a shared
// page pool, everything against the pool in whole pages kept as forward allocation. Also
// the send-buffer allocation that waits for space, the sock's page fragment and the two
// receive entry points.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/timer.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

long
sk_memory_allocated(const sock *sk)
{
	return atomic_read(sk->common.prot->memory_allocated);
}

long
sk_memory_allocated_add(sock *sk, int pages)
{
	return atomic_add_return(pages, sk->common.prot->memory_allocated);
}

void
sk_memory_allocated_sub(sock *sk, int pages)
{
	atomic_sub_return(pages, sk->common.prot->memory_allocated);
}

void
sk_leave_memory_pressure(sock *sk)
{
	int *pressure = sk->common.prot->memory_pressure;
	if (pressure && __atomic_load_n(pressure, __ATOMIC_RELAXED))
		__atomic_store_n(pressure, 0, __ATOMIC_RELAXED);
}

void
sk_enter_memory_pressure(sock *sk)
{
	if (sk->common.prot->enter_memory_pressure)
		sk->common.prot->enter_memory_pressure(sk);
}

bool
sk_under_memory_pressure(const sock *sk)
{
	const int *pressure = sk->common.prot->memory_pressure;
	return pressure && __atomic_load_n(pressure, __ATOMIC_RELAXED);
}

// The send buffer shrinks to what is queued, halved, but never below the minimum.
void
sk_stream_moderate_sndbuf(sock *sk) REQUIRES(sk->lock)
{
	if (sk->userlocks & SOCK_SNDBUF_LOCK)
		return;
	int limit = sk->sndbuf < sk->wmem_queued / 2 ? sk->sndbuf : sk->wmem_queued / 2;
	sk->sndbuf = limit > SOCK_MIN_SNDBUF ? limit : SOCK_MIN_SNDBUF;
}

int
sock_error(sock *sk)
{
	if (!__atomic_load_n(&sk->err, __ATOMIC_RELAXED))
		return 0;
	return -__atomic_exchange_n(&sk->err, 0, __ATOMIC_RELAXED);
}

long
sock_intr_errno(long timeo)
{
	return timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
}

// Waits until transmit memory is below the send limit, the send side is shut or an error
// is pending, or the time runs out or a signal comes; the time left.
long
sock_wait_for_wmem(sock *sk, long timeo)
{
	if (sk->sk_socket)
		socket_clear_flag(sk->sk_socket, SOCKET_ASYNC_NOSPACE);
	wait_queue_head *wq = sk->wq ? &sk->wq->wait : nullptr;
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), autoremove_wake_function);
	for (;;) {
		if (!timeo || signal_pending(get_current()))
			break;
		if (sk->sk_socket)
			socket_set_flag(sk->sk_socket, SOCKET_NOSPACE);
		if (wq)
			prepare_to_wait(wq, &wait, TASK_INTERRUPTIBLE);
		if (atomic_read(&sk->wmem_alloc) < sk_sndbuf_unlocked(sk))
			break;
		if (sk->shutdown & SEND_SHUTDOWN)
			break;
		if (sk->err)
			break;
		timeo = schedule_timeout(timeo);
	}
	if (wq)
		finish_wait(wq, &wait);
	return timeo;
}

} // namespace

// ---- The protocol pool ----

int
__sk_mem_schedule(sock *sk, int size, int kind) REQUIRES(sk->lock)
{
	proto *prot = sk->common.prot;
	int pages = sk_mem_pages(size);
	sk->forward_alloc += pages * SK_MEM_QUANTUM;
	long allocated = sk_memory_allocated_add(sk, pages);

	if (allocated <= prot->sysctl_mem[0]) {
		sk_leave_memory_pressure(sk);
		return 1;
	}
	if (allocated > prot->sysctl_mem[1])
		sk_enter_memory_pressure(sk);
	if (allocated <= prot->sysctl_mem[2]) {
		if (kind == SK_MEM_RECV) {
			if (atomic_read(&sk->rmem_alloc) < prot->sysctl_rmem[0])
				return 1;
		} else if (sk->type == SOCK_STREAM) {
			if (sk->wmem_queued < prot->sysctl_wmem[0])
				return 1;
		} else if (atomic_read(&sk->wmem_alloc) < prot->sysctl_wmem[0]) {
			return 1;
		}
		if (prot->memory_pressure) {
			if (!sk_under_memory_pressure(sk))
				return 1;
			long used = (sk->wmem_queued + atomic_read(&sk->rmem_alloc) +
				     sk->forward_alloc + SK_MEM_QUANTUM - 1) / SK_MEM_QUANTUM;
			if (prot->sysctl_mem[2] > *prot->sockets_allocated * used)
				return 1;
		}
	}

	if (kind == SK_MEM_SEND && sk->type == SOCK_STREAM) {
		sk_stream_moderate_sndbuf(sk);
		// A sender that cannot sleep here is let through once its queue is full.
		if (sk->wmem_queued + size >= sk->sndbuf)
			return 1;
	}
	sk->forward_alloc -= pages * SK_MEM_QUANTUM;
	sk_memory_allocated_sub(sk, pages);
	return 0;
}

void
__sk_mem_reclaim(sock *sk) REQUIRES(sk->lock)
{
	sk_memory_allocated_sub(sk, sk->forward_alloc / SK_MEM_QUANTUM);
	sk->forward_alloc &= SK_MEM_QUANTUM - 1;
	if (sk_under_memory_pressure(sk) && sk_memory_allocated(sk) < sk->common.prot->sysctl_mem[0])
		sk_leave_memory_pressure(sk);
}

// ---- Ownership of buffers ----
//
// A buffer's charge moves in or out of a sock's memory count relaxed: the buffer passes
// between contexts only through queues and locks, which order it; only the release that may
// leave the count at zero, and so free the sock, keeps the full barrier of atomic_sub_return.
//
// The receive charge and its release, and the datagram entry points below, serve protocols
// with a page pool and protocols without one alike. With a pool the caller holds the sock
// (claimed on receipt, owned or fast-locked on release); without one the forward allocation
// they would touch is never used, and the protocol takes no sock lock on its datagram
// paths. The analysis cannot tell the two apart, so these few are unchecked.

void
sock_rfree(sk_buff *skb) NO_THREAD_SAFETY_ANALYSIS
{
	sock *sk = skb->sock;
	atomic_sub_relaxed(static_cast<int>(skb->mem_size), &sk->rmem_alloc);
	sk_mem_uncharge(sk, static_cast<int>(skb->mem_size));
}

namespace {

// The receive and send charges of a buffer that has no owner, the usual case.
[[gnu::always_inline]] inline void
owner_r_charge(sk_buff *skb, sock *sk) NO_THREAD_SAFETY_ANALYSIS
{
	skb->sock = sk;
	skb->owner_release = sock_rfree;
	atomic_add_relaxed(static_cast<int>(skb->mem_size), &sk->rmem_alloc);
	sk_mem_charge(sk, static_cast<int>(skb->mem_size));
}

[[gnu::always_inline]] inline void
owner_w_charge(sk_buff *skb, sock *sk)
{
	skb->sock = sk;
	skb->owner_release = sock_wfree;
	if (sk->txhash) {
		skb->flow_hash = sk->txhash;
		skb->hash_is_l4 = 1;
	}
	atomic_add_relaxed(static_cast<int>(skb->mem_size), &sk->wmem_alloc);
}

// The charge of a buffer that still has an owner, out of line: the call to orphan it
// would give the usual charge a stack frame that saves the buffer and the sock.
template <void (*charge)(sk_buff *, sock *)>
[[gnu::noinline]] void
charge_orphaning(sk_buff *skb, sock *sk)
{
	skb_orphan_owned(skb);
	charge(skb, sk);
}

template <void (*charge)(sk_buff *, sock *)>
[[gnu::always_inline]] inline void
owner_set(sk_buff *skb, sock *sk)
{
	if (skb->owner_release || skb->sock)
		charge_orphaning<charge>(skb, sk);
	else
		charge(skb, sk);
}

} // namespace

void
skb_set_owner_r(sk_buff *skb, sock *sk)
{
	owner_set<owner_r_charge>(skb, sk);
}

void
sock_wfree(sk_buff *skb)
{
	sock *sk = skb->sock;
	int len = static_cast<int>(skb->mem_size);
	if (!sock_flag(sk, SOCK_USE_WRITE_QUEUE)) {
		// Keep the sock's own unit until write space has run: the sock cannot go away
		// under its callback.
		atomic_sub_relaxed(len - 1, &sk->wmem_alloc);
		sk->write_space(sk);
		len = 1;
	}
	if (atomic_sub_and_test(len, &sk->wmem_alloc))
		__sk_free(sk);
}

void
skb_set_owner_w(sk_buff *skb, sock *sk)
{
	owner_set<owner_w_charge>(skb, sk);
}

void
skb_frag_chain_charge(sk_buff *head, sk_buff *piece)
{
	if (!head->sock)
		return;
	piece->sock = head->sock;
	piece->owner_release = sock_wfree;
	head->mem_size -= piece->mem_size;
}

void
skb_frag_chain_uncharge(sk_buff *head, sk_buff *upto)
{
	if (!head->sock)
		return;
	for (sk_buff *c = skb_shinfo(head)->frag_chain; c != upto; c = c->next) {
		c->sock = nullptr;
		c->owner_release = nullptr;
		head->mem_size += c->mem_size;
	}
}

void
skb_orphan_partial(sk_buff *skb)
{
	if (skb->owner_release == sock_wfree) {
		atomic_sub_return(static_cast<int>(skb->mem_size) - 1, &skb->sock->wmem_alloc);
		skb->mem_size = 1;
		return;
	}
	skb_orphan(skb);
}

// ---- Send buffers ----

sk_buff *
sock_wmalloc(sock *sk, unsigned long size, bool force, gfp_t priority)
{
	if (!force && atomic_read(&sk->wmem_alloc) >= sk_sndbuf_unlocked(sk))
		return nullptr;
	sk_buff *skb = alloc_skb(static_cast<unsigned>(size), priority);
	if (skb)
		skb_set_owner_w(skb, sk);
	return skb;
}

namespace {

// The send-buffer allocation when the sock cannot have one at once: its error, the shut
// send side, or a wait for room that ends in -EAGAIN or a signal's error; null after the
// wait found room and the allocation was made. Out of line, so that the usual case keeps
// a small frame.
[[gnu::noinline]] sk_buff *
sock_alloc_send_pskb_waiting(sock *sk, unsigned long header_len, unsigned long data_len,
			     bool noblock, int *errcode, int max_page_order)
{
	long timeo = noblock ? 0 : sk->sndtimeo;
	int err;
	for (;;) {
		err = sock_error(sk);
		if (err)
			break;
		err = -EPIPE;
		if (sk->shutdown & SEND_SHUTDOWN)
			break;
		if (atomic_read(&sk->wmem_alloc) - 1 < sk_sndbuf_unlocked(sk)) {
			sk_buff *skb = alloc_skb_with_frags(static_cast<unsigned>(header_len),
							    static_cast<unsigned>(data_len),
							    max_page_order, errcode, sk->allocation);
			if (skb)
				skb_set_owner_w(skb, sk);
			return skb;
		}
		if (sk->sk_socket) {
			socket_set_flag(sk->sk_socket, SOCKET_ASYNC_NOSPACE);
			socket_set_flag(sk->sk_socket, SOCKET_NOSPACE);
		}
		err = -EAGAIN;
		if (!timeo)
			break;
		if (signal_pending(get_current())) {
			err = static_cast<int>(sock_intr_errno(timeo));
			break;
		}
		timeo = sock_wait_for_wmem(sk, timeo);
	}
	*errcode = err;
	return nullptr;
}

} // namespace

sk_buff *
sock_alloc_send_pskb(sock *sk, unsigned long header_len, unsigned long data_len, bool noblock,
		     int *errcode, int max_page_order)
{
	// The usual send: no error pending, the send side open, room below the limit.
	if (__atomic_load_n(&sk->err, __ATOMIC_RELAXED) || (sk->shutdown & SEND_SHUTDOWN) ||
	    atomic_read(&sk->wmem_alloc) - 1 >= sk_sndbuf_unlocked(sk))
		return sock_alloc_send_pskb_waiting(sk, header_len, data_len, noblock, errcode,
						    max_page_order);
	sk_buff *skb = alloc_skb_with_frags(static_cast<unsigned>(header_len),
					    static_cast<unsigned>(data_len), max_page_order,
					    errcode, sk->allocation);
	if (skb)
		skb_set_owner_w(skb, sk);
	return skb;
}

sk_buff *
sock_alloc_send_skb(sock *sk, unsigned long size, bool noblock, int *errcode)
{
	return sock_alloc_send_pskb(sk, size, 0, noblock, errcode, 0);
}

// ---- Option memory ----

void *
sock_kmalloc(sock *sk, int size, gfp_t priority)
{
	if (size < 0 || size > sysctl_optmem_max ||
	    atomic_read(&sk->omem_alloc) + size >= sysctl_optmem_max)
		return nullptr;
	atomic_add_return(size, &sk->omem_alloc);
	void *mem = kmalloc(static_cast<size_t>(size), priority);
	if (!mem)
		atomic_sub_return(size, &sk->omem_alloc);
	return mem;
}

void
sock_kfree_s(sock *sk, void *mem, int size)
{
	static bool warned;
	if (!mem) {
		if (!warned) {
			warned = true;
			warn_slowpath_null("net/core/sock", __LINE__);
		}
		return;
	}
	kfree(mem);
	atomic_sub_return(size, &sk->omem_alloc);
}

// ---- Page fragments ----

bool
skb_page_frag_refill(unsigned size, skb_page_frag *frag, gfp_t gfp)
{
	if (frag->pg) {
		if (page_count_raw(frag->pg) == 1) {
			frag->offset = 0;
			return true;
		}
		if (frag->offset + size <= frag->size)
			return true;
		put_page(frag->pg);
		frag->pg = nullptr;
	}
	frag->offset = 0;
	constexpr unsigned order = 3;
	frag->pg = kernel_pages_alloc((gfp & ~__GFP_WAIT) | __GFP_COMP | __GFP_NOWARN |
					      __GFP_NORETRY, order);
	if (frag->pg) {
		frag->size = static_cast<u16>(PAGE_SIZE << order);
		return true;
	}
	frag->pg = kernel_pages_alloc(gfp, 0);
	if (frag->pg) {
		frag->size = PAGE_SIZE;
		return true;
	}
	return false;
}

// Unchecked: stream and corked datagram senders call it with the sock owned, the other
// datagram senders with nothing held; their failure path's write of the send buffer meets
// only the sock's own setsockopt, which no softirq runs.
bool
sk_page_frag_refill(sock *sk, skb_page_frag *frag) NO_THREAD_SAFETY_ANALYSIS
{
	if (skb_page_frag_refill(32, frag, sk->allocation))
		return true;
	sk_enter_memory_pressure(sk);
	sk_stream_moderate_sndbuf(sk);
	return false;
}

// ---- Memory reserves ----

void
sk_set_memalloc(sock *sk)
{
	sock_set_flag(sk, SOCK_MEMALLOC);
	sk->allocation |= __GFP_MEMALLOC;
	mm_reserve_users_inc();
}

void
sk_clear_memalloc(sock *sk) REQUIRES(sk->lock)
{
	sock_reset_flag(sk, SOCK_MEMALLOC);
	sk->allocation &= ~__GFP_MEMALLOC;
	mm_reserve_users_dec();
	if (sk->forward_alloc) {
		warn_slowpath_null("net/core/sock", __LINE__);
		if (sk_has_account(sk) && sk->forward_alloc >= SK_MEM_QUANTUM)
			__sk_mem_reclaim(sk);
	}
}

// ---- Receive entry points ----

// Unchecked: a protocol with a page pool queues with the sock claimed, one without it
// queues with nothing held (see the ownership of buffers).
int
sock_queue_rcv_skb(sock *sk, sk_buff *skb) NO_THREAD_SAFETY_ANALYSIS
{
	if (atomic_read(&sk->rmem_alloc) >= sk_rcvbuf_unlocked(sk)) {
		atomic_inc(&sk->drops);
		return -ENOMEM;
	}
	int err = sk_filter(sk, skb);
	if (err)
		return err;
	if (!sk_rmem_schedule(sk, skb, static_cast<int>(skb->mem_size))) {
		atomic_inc(&sk->drops);
		return -ENOBUFS;
	}
	skb->dev = nullptr;
	skb_set_owner_r(skb, sk);
	skb_dst_force(skb);
	skb->mark = static_cast<u32>(atomic_read(&sk->drops));
	skb_queue_tail(&sk->receive_queue, skb);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->data_ready(sk);
	return 0;
}

int
sk_receive_skb(sock *sk, sk_buff *skb, bool)
{
	int rc = 0;
	if (sk_filter(sk, skb))
		goto discard;
	skb->dev = nullptr;
	local_bh_disable();
	if (sk_rcvqueues_full(sk, static_cast<unsigned>(sk_rcvbuf_unlocked(sk)))) {
		local_bh_enable();
		atomic_inc(&sk->drops);
		goto discard;
	}
	if (sock_claim_bh(sk)) {
		rc = sk_backlog_rcv(sk, skb);
		sock_unclaim_bh(sk);
	} else if (sk_add_backlog(sk, skb, static_cast<unsigned>(sk_rcvbuf_unlocked(sk)))) {
		local_bh_enable();
		atomic_inc(&sk->drops);
		goto discard;
	} else {
		skb_dst_force(skb);
	}
	local_bh_enable();
	sock_put(sk);
	return rc;
discard:
	kfree_skb(skb);
	sock_put(sk);
	return 0;
}

} // namespace kernel
