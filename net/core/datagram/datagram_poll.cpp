// The poll answer of datagram and sequenced-packet sockets, from the sock's queues, its
// shutdown bits, its connection state and its send space.
#include <kernel/file/poll.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <uapi/fs/poll.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

constexpr u8 STATE_SYN_SENT = 2;

bool
connection_based(const sock *sk)
{
	return sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET;
}

// Writable while less than half the send buffer is in flight.
bool
sock_writeable(const sock *sk)
{
	return atomic_read(&sk->wmem_alloc) < (sk_sndbuf_unlocked(sk) >> 1);
}

} // namespace

u32
datagram_poll(file *f, socket *sock, poll_registration *reg)
{
	struct sock *sk = sock->sk;
	poll_register_wait(f, sk->wq ? &sk->wq->wait : nullptr, reg);
	u32 mask = 0;
	if (sk->err || !skb_queue_empty(&sk->error_queue))
		mask |= POLLERR | (sock_flag(sk, SOCK_SELECT_ERR_QUEUE) ? POLLPRI : 0);
	if (sk->shutdown & RCV_SHUTDOWN)
		mask |= POLLRDHUP | POLLIN | POLLRDNORM;
	if (sk->shutdown == (RCV_SHUTDOWN | SEND_SHUTDOWN))
		mask |= POLLHUP;
	if (!skb_queue_empty(&sk->receive_queue))
		mask |= POLLIN | POLLRDNORM;
	if (connection_based(sk)) {
		if (sk->common.state == SOCK_STATE_CLOSE)
			mask |= POLLHUP;
		if (sk->common.state == STATE_SYN_SENT)
			return mask;
	}
	if (sock_writeable(sk))
		mask |= POLLOUT | POLLWRNORM | POLLWRBAND;
	else
		socket_set_flag(sock, SOCKET_ASYNC_NOSPACE);
	return mask;
}

} // namespace kernel
