// Poll and the queue ioctls of a TCP socket: what is readable (beyond the low-water mark,
// not counting an out-of-line urgent byte), writable, urgent, hung up or in error, and the
// sizes of the unread and unacknowledged data.
#include <kernel/errno.h>
#include <kernel/file/poll.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/stream.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_calls.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/fs/poll.h>
#include <uapi/net/sockios.h>

namespace kernel {

namespace {

// An urgent byte, read or not, keeps its place in the stream and is not data.
bool
urgent_mark_set(const tcp_connection *tp)
{
	return tp->urg_byte != 0;
}

// POLLOUT | POLLWRNORM when there is send memory; otherwise the socket is marked so that
// the freeing of space wakes the writer.
unsigned
writable(sock *sk)
{
	if (sk_stream_is_writeable(sk))
		return POLLOUT | POLLWRNORM;
	if (!sk->sk_socket)
		return 0;
	socket_set_flag(sk->sk_socket, SOCKET_ASYNC_NOSPACE);
	socket_set_flag(sk->sk_socket, SOCKET_NOSPACE);
	// Space may have come free between the test and the flags.
	return sk_stream_is_writeable(sk) ? POLLOUT | POLLWRNORM : 0;
}

// wants_write: the caller asked for write events (a poll for reading alone skips the
// send-memory test, and with it the no-space marks that only a writer's wake-up needs).
unsigned
readable_and_writable(sock *sk, bool wants_write)
{
	const tcp_connection *tp = tcp_sk(sk);
	unsigned mask = 0;
	const int lowat = read_unlocked(&sk->rcvlowat);
	int target = lowat > 1 ? lowat : 1;
	if (urgent_mark_set(tp) && tp->urg_rcv_seq == tp->read_seq && !sock_flag(sk, SOCK_URGINLINE))
		target++;
	if (int(tp->rcv_nxt - tp->read_seq) >= target)
		mask |= POLLIN | POLLRDNORM;
	if (sk->shutdown & SEND_SHUTDOWN)
		mask |= POLLOUT | POLLWRNORM;
	else if (wants_write)
		mask |= writable(sk);
	if (tp->urg_byte & TCP_URG_VALID)
		mask |= POLLPRI;
	return mask;
}

int
unread_bytes(sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	const bool slow = lock_sock_fast(sk);
	int answ;
	if (urgent_mark_set(tp) && !sock_flag(sk, SOCK_URGINLINE) &&
	    !before(tp->urg_rcv_seq, tp->read_seq) && before(tp->urg_rcv_seq, tp->rcv_nxt)) {
		answ = int(tp->urg_rcv_seq - tp->read_seq);
	} else {
		answ = int(tp->rcv_nxt - tp->read_seq);
		if (answ && sock_flag(sk, SOCK_DONE))
			answ--;
	}
	unlock_sock_fast(sk, slow);
	return answ;
}

} // namespace

unsigned
tcp_poll(file *f, socket *sock, poll_registration *reg)
{
	struct sock *sk = sock->sk;
	poll_register_wait(f, sk->wq ? &sk->wq->wait : nullptr, reg);
	const u8 state = tcp_state(sk);
	if (state == TCP_LISTEN)
		return inet_csk_accept_queue_empty(sk) ? 0 : POLLIN | POLLRDNORM;
	unsigned mask = 0;
	bool data_state = true;
	// An established connection with both directions open, the usual one, has no hang-up
	// to report and reports its data.
	if (sk->shutdown || state != TCP_ESTABLISHED) {
		if (sk->shutdown == (RCV_SHUTDOWN | SEND_SHUTDOWN) || state == TCP_CLOSE)
			mask |= POLLHUP;
		if (sk->shutdown & RCV_SHUTDOWN)
			mask |= POLLIN | POLLRDNORM | POLLRDHUP;
		data_state = state != TCP_SYN_SENT && (state != TCP_SYN_RECV || tcp_sk(sk)->fo_request);
	}
	if (data_state)
		mask |= readable_and_writable(sk, !reg || (reg->key & (POLLOUT | POLLWRNORM | POLLWRBAND)));
	if (sk->err || !skb_queue_empty(&sk->error_queue))
		mask |= POLLERR;
	return mask;
}

int
tcp_ioctl(sock *sk, int cmd, unsigned long arg)
{
	const tcp_connection *tp = tcp_sk(sk);
	const u8 state = tcp_state(sk);
	const bool opening = tcp_state_in(state, TCPF_SYN_SENT | TCPF_SYN_RECV);
	int answ;
	switch (unsigned(cmd)) {
	case SIOCINQ:
		if (state == TCP_LISTEN)
			return -EINVAL;
		answ = opening ? 0 : unread_bytes(sk);
		break;
	case SIOCATMARK:
		answ = urgent_mark_set(tp) && tp->urg_rcv_seq == tp->read_seq;
		break;
	case SIOCOUTQ:
		if (state == TCP_LISTEN)
			return -EINVAL;
		answ = opening ? 0 : int(tp->write_end_seq - tp->snd_una);
		break;
	case SIOCOUTQNSD:
		if (state == TCP_LISTEN)
			return -EINVAL;
		answ = opening ? 0 : int(tp->write_end_seq - tp->snd_nxt);
		break;
	default:
		return -EIOCTL_UNKNOWN;
	}
	return put_user(answ, user_ptr<int>(arg)) ? -EFAULT : 0;
}

} // namespace kernel
