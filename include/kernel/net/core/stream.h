// What connection-oriented protocols share: the waits for a connection, for send memory and
// for an orderly close, the wake-up of writers when send memory frees, the error a failed
// send reports, and the purge of a sock's queues at its destruction. The caller holds the
// sock's owner lock; the waits release it while they sleep and take it back.
#pragma once

#include <kernel/net/core/sock.h>

namespace kernel {

// The room tests read the queued bytes and the send buffer as they are, with or without
// the owner lock: the send path asks under it, poll and the write-space callback of a
// freed buffer (any context) without, and an answer that changes at once only delays a
// wake-up that the next free repeats.
[[nodiscard]] inline int
sk_wmem_queued_unlocked(const sock *sk)
{
	return read_unlocked(&sk->wmem_queued);
}

// Send memory is free below the send buffer, as far as the protocol agrees.
[[nodiscard]] inline bool
sk_stream_memory_free(const sock *sk)
{
	if (sk_wmem_queued_unlocked(sk) >= sk_sndbuf_unlocked(sk))
		return false;
	return !sk->common.prot->stream_memory_free || sk->common.prot->stream_memory_free(sk);
}

[[nodiscard]] inline int
sk_stream_wspace(const sock *sk)
{
	return sk_sndbuf_unlocked(sk) - sk_wmem_queued_unlocked(sk);
}

[[nodiscard]] inline int
sk_stream_min_wspace(const sock *sk)
{
	return sk_wmem_queued_unlocked(sk) >> 1;
}

// Writable once the free space is at least half what is queued.
[[nodiscard]] inline bool
sk_stream_is_writeable(const sock *sk)
{
	return sk_stream_wspace(sk) >= sk_stream_min_wspace(sk) && sk_stream_memory_free(sk);
}

// The write-space callback of stream protocols: wakes writers once the stream is writable.
void sk_stream_write_space(sock *sk);
// Sleeps while the connection is being made: 0 once established (or close-wait), else the
// pending error, -EPIPE (not connecting), -EAGAIN, -ERESTARTSYS or -EINTR. *timeo keeps the
// time left.
[[nodiscard]] int sk_stream_wait_connect(sock *sk, long *timeo) REQUIRES(sk->lock);
// Sleeps until send memory is free: 0, -EPIPE (error or send side shut), -EAGAIN,
// -ERESTARTSYS or -EINTR. When memory is free already (the send failed for system memory)
// it first waits 2 to 21 ticks. *timeo keeps the time left.
[[nodiscard]] int sk_stream_wait_memory(sock *sk, long *timeo) REQUIRES(sk->lock);
// Sleeps, interruptibly, at most timeout while the sock is closing.
void sk_stream_wait_close(sock *sk, long timeout) REQUIRES(sk->lock);
// The error a failed send reports: for -EPIPE the pending error when there is one, else
// -EPIPE with SIGPIPE to the caller unless MSG_NOSIGNAL.
[[nodiscard]] int sk_stream_error(sock *sk, unsigned flags, int err);
// Frees the receive and error queues and gives memory back, at destruction.
void sk_stream_kill_queues(sock *sk) REQUIRES(sk->lock);

} // namespace kernel
