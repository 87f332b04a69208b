// What the files of the UNIX family share and nobody else needs: the state codes, the three
// operation tables, and small helpers around the generic sock.
#pragma once

#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/net/core/socket.h>
#include <uapi/fs/poll.h>

#include "af_unix.h"

namespace kernel {

constexpr u8 UNIX_STATE_ESTABLISHED = 1;
constexpr u8 UNIX_STATE_CLOSE = SOCK_STATE_CLOSE;
constexpr u8 UNIX_STATE_LISTEN = 10;
constexpr u32 SHUTDOWN_MASK = RCV_SHUTDOWN | SEND_SHUTDOWN;

// Wake-up keys of poll.
constexpr u32 UNIX_POLL_WRITABLE = POLLOUT | POLLWRNORM | POLLWRBAND;

extern const socket_ops unix_stream_socket_ops;
extern const socket_ops unix_dgram_socket_ops;
extern const socket_ops unix_seqpacket_socket_ops;

inline wait_queue_head *
unix_sk_sleep(struct sock *sk)
{
	return sk->wq ? &sk->wq->wait : nullptr;
}

// SIGIO to a socket that asked for notification.
inline void
unix_wake_async(struct sock *sk, int how, int band)
{
	if (sock_flag(sk, SOCK_FASYNC) && sk->sk_socket)
		(void)sock_wake_async(sk->sk_socket, how, band);
}

// Takes a pending sock error: 0 or its negative number.
inline int
unix_sock_error(struct sock *sk)
{
	if (!__atomic_load_n(&sk->err, __ATOMIC_RELAXED))
		return 0;
	return -__atomic_exchange_n(&sk->err, 0, __ATOMIC_RELAXED);
}

// What an interrupted wait returns: EINTR, or ERESTARTSYS when it had no time-out.
inline int
unix_intr_errno(long timeo)
{
	return timeo == MAX_WAIT_TIMEOUT ? -ERESTARTSYS : -EINTR;
}

// Peek offsets move with the bytes taken or peeked; a negative offset is off.
inline void
unix_peek_offset_back(struct sock *sk, int n)
{
	if (sk->peek_off >= 0)
		sk->peek_off = sk->peek_off >= n ? sk->peek_off - n : 0;
}

inline void
unix_peek_offset_forward(struct sock *sk, int n)
{
	if (sk->peek_off >= 0)
		sk->peek_off += n;
}

// The control record of a send or receive: the one the caller's I/O block brought, else
// tmp (which the block then names until the call ends).
inline scm_record *
unix_iocb_scm(sock_iocb *siocb, scm_record *tmp)
{
	if (!siocb->scm)
		siocb->scm = tmp;
	return siocb->scm;
}

// The sender's pid reference and ids of a buffer, into a receive's record.
void unix_scm_from_buffer(scm_record *scm, const sk_buff *skb);

// The settings and /proc/net/unix of every namespace (unix_sysctl.cpp, unix_proc.cpp).
[[nodiscard]] int unix_pernet_register();
[[nodiscard]] int unix_proc_create(net_namespace *net);
void unix_proc_remove(net_namespace *net);

} // namespace kernel
