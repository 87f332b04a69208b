// The stream slots of the INET family's socket operations: connect with its wait for the
// handshake, listen (with the listener's Fast Open queue when the setting asks for one),
// and accept, which grafts the child onto the new socket.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include "../tcp/fastopen/tcp_fastopen.h"
#include <kernel/net/tcp/tcp_registry.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/time/timer.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

constexpr u32 TCPF_CONNECTING = TCPF_SYN_SENT | TCPF_SYN_RECV;

bool
still_connecting(const struct sock *sk)
{
	return tcp_state_in(sk->common.state, TCPF_CONNECTING);
}

// Sleeps with the socket lock dropped while the handshake runs: the time left. A Fast Open
// send with data left counts as a writer meanwhile, so that the handshake's last ACK waits
// to ride on that data.
long
wait_for_handshake(struct sock *sk, long timeo) REQUIRES(sk->lock)
{
	const tcp_fastopen_send *fo = tcp_sk(sk)->fo_send;
	const int writer = fo && fo->data ? 1 : 0;
	sk->write_pending += writer;
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), autoremove_wake_function);
	while (still_connecting(sk) && timeo && !signal_pending(get_current())) {
		prepare_to_wait(&sk->wq->wait, &wait, TASK_INTERRUPTIBLE);
		release_sock(sk);
		if (still_connecting(sk))
			timeo = schedule_timeout(timeo);
		lock_sock(sk);
		finish_wait(&sk->wq->wait, &wait);
	}
	sk->write_pending -= writer;
	return timeo;
}

int
fastopen_queue_length(const struct sock *sk, int backlog)
{
	const int setting = init_net.ipv4.sysctl_tcp_fastopen;
	if (!(setting & TFO_SERVER_ENABLE) || inet_csk(sk)->accept_fifo.fastopenq)
		return 0;
	if (setting & TFO_SERVER_WO_SOCKOPT1)
		return backlog;
	if (setting & TFO_SERVER_WO_SOCKOPT2)
		return setting >> 16;
	return 0;
}

int
fastopen_listen_prepare(struct sock *sk, int backlog)
{
	if (const int max_qlen = fastopen_queue_length(sk, backlog))
		if (const int err = tcp_fastopen_queue_init(sk, max_qlen))
			return err;
	if (init_net.ipv4.sysctl_tcp_fastopen & TFO_SERVER_ENABLE)
		tcp_fastopen_key_init_once(true);
	return 0;
}

} // namespace

// The caller owns sock->sk, which the analysis cannot tie to the local sk it waits on.
int
__inet_stream_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags)
	NO_THREAD_SAFETY_ANALYSIS
{
	struct sock *sk = sock->sk;
	if (addr_len < 2)
		return -EINVAL;
	if (uaddr->sa_family == AF_UNSPEC) {
		const int err = sk->common.prot->disconnect(sk, flags);
		sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
		return err;
	}
	int err;
	switch (sock->state) {
	case SS_CONNECTED:
		return -EISCONN;
	case SS_CONNECTING:
		err = -EALREADY;
		break;
	case SS_UNCONNECTED:
		if (sk->common.state != TCP_CLOSE)
			return -EISCONN;
		err = sk->common.prot->connect(sk, uaddr, addr_len);
		if (err < 0)
			return err;
		sock->state = SS_CONNECTING;
		err = -EINPROGRESS;
		break;
	default:
		return -EINVAL;
	}
	long timeo = (flags & O_NONBLOCK) ? 0 : sk->sndtimeo;
	if (still_connecting(sk)) {
		if (!timeo)
			return err;
		const long unlimited = timeo == MAX_SCHEDULE_TIMEOUT;
		timeo = wait_for_handshake(sk, timeo);
		if (signal_pending(get_current()) && still_connecting(sk))
			return unlimited ? -ERESTARTSYS : -EINTR;
		if (still_connecting(sk))
			return err;
	}
	if (sk->common.state == TCP_CLOSE) {
		// Reset, timed out, refused or disconnected meanwhile.
		const int pending = __atomic_exchange_n(&sk->err, 0, __ATOMIC_RELAXED);
		sock->state = SS_UNCONNECTED;
		if (sk->common.prot->disconnect(sk, flags))
			sock->state = SS_DISCONNECTING;
		return pending ? -pending : -ECONNABORTED;
	}
	sock->state = SS_CONNECTED;
	return 0;
}

int
inet_stream_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags)
{
	lock_sock(sock->sk);
	const int err = __inet_stream_connect(sock, uaddr, addr_len, flags);
	release_sock(sock->sk);
	return err;
}

int
inet_listen(socket *sock, int backlog)
{
	struct sock *sk = sock->sk;
	sock_guard guard(sk);
	int err = -EINVAL;
	if (sock->state != SS_UNCONNECTED || sock->type != SOCK_STREAM ||
	    !tcp_state_in(sk->common.state, TCPF_CLOSE | TCPF_LISTEN))
		goto out;
	if (sk->common.state != TCP_LISTEN) {
		err = fastopen_listen_prepare(sk, backlog);
		if (!err)
			err = inet_csk_listen_start(sk, backlog);
		if (err)
			goto out;
	}
	sk->max_ack_backlog = u16(backlog);
	err = 0;
out:
	return err;
}

int
inet_accept(socket *sock, socket *newsock, int flags)
{
	int err = -EINVAL;
	struct sock *child = sock->sk->common.prot->accept(sock->sk, flags, &err);
	if (!child)
		return err;
	sock_guard guard(child);
	constexpr u32 acceptable = TCPF_ESTABLISHED | TCPF_SYN_RECV | TCPF_CLOSE_WAIT | TCPF_CLOSE;
	if (!tcp_state_in(child->common.state, acceptable))
		warn_slowpath_null("net/ipv4/af_inet_stream", __LINE__);
	local_bh_disable();
	child->wq = newsock->wq;
	child->sk_socket = newsock;
	newsock->sk = child;
	child->common.tx_queue_mapping = -1;
	local_bh_enable();
	newsock->state = SS_CONNECTED;
	return 0;
}

} // namespace kernel
