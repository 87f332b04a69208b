// Datagram receive for every message-oriented family: taking (or peeking at) the next
// buffer of a sock's receive queue with the sock's receive time-out, releasing it, copying
// its bytes between it and a user I/O vector (verifying the transport checksum on the way
// when it is still unverified), and the poll answer of datagram sockets.
//
// A vector here is the kernel's copy of the user's entries (iovec, base and length);
// the functions that "advance" it move each entry's base and shrink its length as they fill
// it, so that the next call continues where this one stopped. Errors are negative numbers.
#pragma once

#include <lib/iovec.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>

namespace kernel {

struct file;
struct poll_registration;
struct sock;
struct socket;

// ---- Receive and release (datagram_recv.cpp) ----

// The next buffer of the receive queue, or null with *err set (0 for an orderly end: the
// receive side is shut down). MSG_PEEK leaves it queued and gives the caller an extra
// reference; *offset is the peek offset in bytes across the queue on entry and the offset
// inside the returned buffer on return; *peeked says whether the buffer had been peeked
// before. Sleeps (exclusively, interruptibly) up to the receive time-out unless
// MSG_DONTWAIT. Errors: the pending error, -EAGAIN, -ENOTCONN, -ERESTARTSYS, -EINTR, -ENOMEM.
[[nodiscard]] sk_buff *__skb_recv_datagram(sock *sk, unsigned flags, int *peeked, int *offset,
					   int *err);
// As above with MSG_DONTWAIT added when no_wait, and a peek offset of 0.
[[nodiscard]] sk_buff *skb_recv_datagram(sock *sk, unsigned flags, bool no_wait, int *err);
// For callers holding the sock lock, or of a protocol without a page pool: drops the
// caller's reference, gives memory back.
void skb_free_datagram(sock *sk, sk_buff *skb);
// For callers not holding it: on the last reference orphans the buffer and gives memory
// back under the fast sock lock, then frees it.
void skb_free_datagram_locked(sock *sk, sk_buff *skb);
// Drops a buffer that failed (a bad checksum, say): 0, or -ENOENT with MSG_PEEK when it is
// no longer first on the receive queue (someone else took it). Always frees the caller's
// reference and counts a drop.
[[nodiscard]] int skb_kill_datagram(sock *sk, sk_buff *skb, unsigned flags);

// ---- Copies between buffers and user vectors (datagram_copy.cpp) ----

// len bytes from offset of the buffer into the vector, advancing it: 0 or -EFAULT.
[[nodiscard]] int skb_copy_datagram_iovec(const sk_buff *skb, int offset, iovec *to, int len);
// The same, leaving the vector alone; the copy starts to_offset bytes into it.
[[nodiscard]] int skb_copy_datagram_const_iovec(const sk_buff *skb, int offset,
						const iovec *to, int to_offset, int len);
// len bytes from_offset bytes into the vector, into the buffer at offset (linear part,
// fragments and chain): 0 or -EFAULT.
[[nodiscard]] int skb_copy_datagram_from_iovec(sk_buff *skb, int offset, const iovec *from,
					       int from_offset, int len);
// Fills the buffer from count vector entries, offset bytes in: the linear part by copying,
// the rest by pinning the user's pages as fragments (charged to the buffer's sock).
// 0, -EFAULT or -EMSGSIZE (more than 17 fragments).
[[nodiscard]] int zerocopy_sg_from_iovec(sk_buff *skb, const iovec *from, int offset,
					 size_t count);
// Copies len bytes from offset to the user address while summing them into *sum (each
// block folded in at its position): 0 or -EFAULT.
[[nodiscard]] int skb_copy_and_csum_to_user(const sk_buff *skb, int offset, user_ptr<void> to,
					    int len, u32 *sum);

// ---- Checksumming copies (datagram_csum.cpp) ----

// Copies the payload behind header_length into the vector (advancing it) while verifying
// the full checksum seeded with skb->csum: 0, -EINVAL for a bad checksum, or -EFAULT.
[[nodiscard]] int skb_copy_and_csum_datagram_iovec(sk_buff *skb, int header_length,
						   iovec *iov);
// The folded checksum (0 = good) of the first length bytes, seeded with skb->csum, or of
// the whole buffer plus the seed in skb->csum; a buffer held alone records the result.
[[nodiscard]] u16 __skb_checksum_complete_head(sk_buff *skb, int length);
[[nodiscard]] u16 __skb_checksum_complete(sk_buff *skb);
// Copies length bytes offset bytes into the vector to destination, summing them in 4-byte
// units into *sum: 0, or -EFAULT (the sum left alone).
[[nodiscard]] int csum_partial_copy_fromiovecend(u8 *destination, const iovec *iov,
						 int offset, unsigned length, u32 *sum);
// The pages the vector's bytes from offset touch, over nr_segs entries.
[[nodiscard]] unsigned long iov_pages(const iovec *iov, int offset, unsigned long nr_segs);

// ---- Poll (datagram_poll.cpp) ----

// The poll mask of a datagram or sequenced-packet socket; registers the sock's wait queue.
[[nodiscard]] u32 datagram_poll(file *f, socket *sock, poll_registration *reg);

} // namespace kernel
