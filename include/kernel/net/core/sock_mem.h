// Sock memory accounting: the charges of received and sent buffers and of option memory,
// the protocol page pool with forward allocation, send buffers that wait for space, the
// sock's page fragment and the receive entry points. Counts change atomically (buffers are
// released from any context); forward allocation and the backlog only under the sock's
// owner or with bottom halves off.
#pragma once

#include <kernel/net/core/sock.h>

namespace kernel {

constexpr int SK_MEM_QUANTUM = 4096;	// the pool counts pages of this size
constexpr int SK_MEM_SEND = 0;
constexpr int SK_MEM_RECV = 1;

inline int
sk_mem_pages(int amount)
{
	return (amount + SK_MEM_QUANTUM - 1) / SK_MEM_QUANTUM;
}

// Whether the sock's protocol keeps a page pool.
inline bool
sk_has_account(const sock *sk)
{
	return sk->common.prot->memory_allocated != nullptr;
}

// 1 when the charge is allowed (size in whole pages added to forward allocation and pool),
// 0 when refused (and nothing changed).
[[nodiscard]] int __sk_mem_schedule(sock *sk, int size, int kind) REQUIRES(sk->lock);
// Gives the whole pages of forward allocation back to the pool.
void __sk_mem_reclaim(sock *sk) REQUIRES(sk->lock);

inline bool
sk_wmem_schedule(sock *sk, int size) REQUIRES(sk->lock)
{
	if (!sk_has_account(sk))
		return true;
	return size <= sk->forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_SEND);
}

inline bool
sk_rmem_schedule(sock *sk, sk_buff *skb, int size) REQUIRES(sk->lock)
{
	if (!sk_has_account(sk))
		return true;
	return size <= sk->forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_RECV) ||
	       skb->from_reserves;
}

inline void
sk_mem_reclaim(sock *sk) REQUIRES(sk->lock)
{
	if (sk_has_account(sk) && sk->forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}

inline void
sk_mem_charge(sock *sk, int size) REQUIRES(sk->lock)
{
	if (sk_has_account(sk))
		sk->forward_alloc -= size;
}

inline void
sk_mem_uncharge(sock *sk, int size) REQUIRES(sk->lock)
{
	if (sk_has_account(sk))
		sk->forward_alloc += size;
}

// Receive and transmit charges (skb_set_owner_w is in skb_hooks.h) and their release.
void skb_set_owner_r(sk_buff *skb, sock *sk);
void sock_rfree(sk_buff *skb);
void sock_wfree(sk_buff *skb);
// A fragmenter sending a head's fragment list as it stands moves each piece's share of the
// head's transmit charge onto the piece (every piece then frees its own), and moves the
// shares of the pieces before upto back onto the head when the list cannot go as it is.
void skb_frag_chain_charge(sk_buff *head, sk_buff *piece);
void skb_frag_chain_uncharge(sk_buff *head, sk_buff *upto);
// Leaves one byte of a transmit charge on the sock (it stays alive, its send space is
// free); any other owner is dropped.
void skb_orphan_partial(sk_buff *skb);

// A charged send buffer, or null; never waits.
[[nodiscard]] sk_buff *sock_wmalloc(sock *sk, unsigned long size, bool force, gfp_t priority);
// A charged send buffer, waiting for send space up to the send time-out unless noblock;
// null with *errcode the pending error, -EPIPE, -EAGAIN, -EINTR, -ERESTARTSYS or the
// allocation's error.
[[nodiscard]] sk_buff *sock_alloc_send_pskb(sock *sk, unsigned long header_len,
					    unsigned long data_len, bool noblock, int *errcode,
					    int max_page_order);
[[nodiscard]] sk_buff *sock_alloc_send_skb(sock *sk, unsigned long size, bool noblock,
					   int *errcode);

// Option memory: null when the charge would reach "optmem_max".
[[nodiscard]] void *sock_kmalloc(sock *sk, int size, gfp_t priority);
void sock_kfree_s(sock *sk, void *mem, int size);

// Room for size bytes in the fragment: a 32 KiB block tried first without sleeping, then
// one page.
[[nodiscard]] bool skb_page_frag_refill(unsigned size, skb_page_frag *frag, gfp_t gfp);
[[nodiscard]] bool sk_page_frag_refill(sock *sk, skb_page_frag *frag);

void sk_set_memalloc(sock *sk);
void sk_clear_memalloc(sock *sk) REQUIRES(sk->lock);

// The socket filter's verdict on a received buffer: 0 keep, or a negative error.
[[nodiscard]] int sk_filter(sock *sk, sk_buff *skb);

// Queues a received buffer for a reader: 0, or -ENOMEM (receive buffer full), -ENOBUFS
// (pool refused) or the filter's error, the buffer then still the caller's.
[[nodiscard]] int sock_queue_rcv_skb(sock *sk, sk_buff *skb);
// Hands a buffer to a protocol that processes it under the owner lock, now or from the
// backlog; consumes the buffer and one sock reference.
int sk_receive_skb(sock *sk, sk_buff *skb, bool nested);

} // namespace kernel
