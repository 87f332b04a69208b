// UNIX connections: stream and sequenced-packet connect through a listener (the connector
// makes the server-side sock itself and queues it on the listener as a one-byte buffer,
// which accept takes), the default peer of datagram sockets, listen, socket pairs,
// shutdown and the names a socket reports.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/namei.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/timer.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "af_unix.h"
#include "unix_internal.h"

namespace kernel {

namespace {

void
unix_set_peer_creds(struct sock *sk)
{
	put_pid(sk->peer_pid);
	if (sk->peer_cred)
		put_cred(sk->peer_cred);
	sk->peer_pid = get_task_pid(get_current()->leader, PIDTYPE_PID);
	sk->peer_cred = get_cred(current_cred());
}

// The credentials recorded at listen, handed to the connecting sock.
void
unix_copy_peer_creds(struct sock *sk, const struct sock *from)
{
	put_pid(sk->peer_pid);
	if (sk->peer_cred)
		put_cred(sk->peer_cred);
	sk->peer_pid = get_pid(from->peer_pid);
	sk->peer_cred = from->peer_cred ? get_cred(from->peer_cred) : nullptr;
}

bool
unix_is_connection_type(const struct sock *sk)
{
	return sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET;
}

// Ties the new server-side sock to the connecting one; the listener lends its name.
void
unix_link_up(socket *sock, struct sock *newsk, struct sock *listener)
{
	struct sock *sk = sock->sk;
	unix_sock *newu = unix_sk(newsk);
	unix_sock *lu = unix_sk(listener);
	sock_hold(sk);
	newu->peer = sk;
	newsk->common.state = UNIX_STATE_ESTABLISHED;
	newsk->type = sk->type;
	unix_set_peer_creds(newsk);
	newsk->wq = &newu->peer_wq;
	if (lu->addr) {
		atomic_inc(&lu->addr->refcnt);
		newu->addr = lu->addr;
	}
	if (lu->path.dentry) {
		path_get(&lu->path);
		newu->path = lu->path;
	}
	unix_copy_peer_creds(sk, listener);
	sock->state = SS_CONNECTED;
	sk->common.state = UNIX_STATE_ESTABLISHED;
	sock_hold(newsk);
	unix_sk(sk)->peer = newsk;
}

} // namespace

struct sock *
unix_peer_get(struct sock *sk)
{
	struct sock *peer = unix_sk(sk)->peer;
	if (peer)
		sock_hold(peer);
	return peer;
}

long
unix_wait_for_space(struct sock *peer, long timeo)
{
	wait_queue_head *q = &unix_sk(peer)->peer_wq.wait;
	wait_queue_entry wait = {};
	wait.flags = WQ_FLAG_EXCLUSIVE;
	prepare_to_wait_exclusive(q, &wait, TASK_INTERRUPTIBLE);
	if (!sock_flag(peer, SOCK_DEAD) && !(peer->shutdown & RCV_SHUTDOWN) &&
	    unix_recvq_full(peer))
		timeo = schedule_timeout(timeo);
	finish_wait(q, &wait);
	return timeo;
}

void
unix_dgram_peer_lost(struct sock *sk, struct sock *old_peer)
{
	if (skb_queue_empty(&sk->receive_queue))
		return;
	skb_queue_purge(&sk->receive_queue);
	wake_up_interruptible_all(&unix_sk(sk)->peer_wq.wait);
	if (!sock_flag(old_peer, SOCK_DEAD) && unix_sk(old_peer)->peer == sk) {
		old_peer->err = ECONNRESET;
		old_peer->error_report(old_peer);
	}
}

int
unix_stream_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags)
{
	auto *sunaddr = reinterpret_cast<sockaddr_un *>(uaddr);
	struct sock *sk = sock->sk;
	unsigned hash = 0;
	int err = unix_name_check(sunaddr, addr_len, &hash);
	if (err < 0)
		return err;
	addr_len = err;
	if (socket_test_flag(sock, SOCKET_PASSCRED) && !unix_sk(sk)->addr) {
		err = unix_bind_automatic(sock);
		if (err)
			return err;
	}
	const long timeo_start = (flags & O_NONBLOCK) ? 0 : sk->sndtimeo;
	long timeo = timeo_start;

	struct sock *newsk = unix_sock_alloc(&init_net, nullptr);
	sk_buff *skb = newsk ? sock_wmalloc(newsk, 1, false, GFP_KERNEL) : nullptr;
	struct sock *other = nullptr;
	err = -ENOMEM;
	if (!skb)
		goto out;
	for (;;) {
		other = unix_find_peer(&init_net, sunaddr, addr_len, sk->type, hash, &err);
		if (!other)
			goto out;
		if (sock_flag(other, SOCK_DEAD)) {
			sock_put(other);
			continue;
		}
		err = -ECONNREFUSED;
		if (other->common.state != UNIX_STATE_LISTEN || (other->shutdown & RCV_SHUTDOWN))
			goto out;
		if (!unix_recvq_full(other))
			break;
		err = -EAGAIN;
		if (!timeo)
			goto out;
		timeo = unix_wait_for_space(other, timeo);
		if (signal_pending(get_current())) {
			err = unix_intr_errno(timeo_start);
			goto out;
		}
		sock_put(other);
	}
	if (sk->common.state != UNIX_STATE_CLOSE) {
		err = sk->common.state == UNIX_STATE_ESTABLISHED ? -EISCONN : -EINVAL;
		goto out;
	}
	unix_link_up(sock, newsk, other);
	skb_queue_tail(&other->receive_queue, skb);
	other->data_ready(other);
	sock_put(other);
	return 0;

out:
	if (other)
		sock_put(other);
	kfree_skb(skb);
	if (newsk)
		unix_sock_release(newsk, false);
	return err;
}

int
unix_dgram_connect(socket *sock, sockaddr *uaddr, int alen, int)
{
	auto *sunaddr = reinterpret_cast<sockaddr_un *>(uaddr);
	struct sock *sk = sock->sk;
	struct sock *other = nullptr;
	if (alen < int(sizeof(u16)))
		return -EINVAL;
	if (sunaddr->sun_family != AF_UNSPEC) {
		unsigned hash = 0;
		int err = unix_name_check(sunaddr, alen, &hash);
		if (err < 0)
			return err;
		alen = err;
		if (socket_test_flag(sock, SOCKET_PASSCRED) && !unix_sk(sk)->addr) {
			err = unix_bind_automatic(sock);
			if (err)
				return err;
		}
		for (;;) {
			other = unix_find_peer(&init_net, sunaddr, alen, sk->type, hash, &err);
			if (!other)
				return err;
			if (!sock_flag(other, SOCK_DEAD))
				break;
			sock_put(other);
		}
		struct sock *theirs = unix_sk(other)->peer;
		if (theirs && theirs != sk) {
			sock_put(other);
			return -EPERM;
		}
	}
	struct sock *old = unix_sk(sk)->peer;
	unix_sk(sk)->peer = other;
	if (old) {
		unix_space_wake_disarm(sk, old);
		if (other != old)
			unix_dgram_peer_lost(sk, old);
		sock_put(old);
	}
	return 0;
}

int
unix_accept(socket *sock, socket *newsock, int flags)
{
	struct sock *sk = sock->sk;
	if (sock->type != SOCK_STREAM && sock->type != SOCK_SEQPACKET)
		return -EOPNOTSUPP;
	if (sk->common.state != UNIX_STATE_LISTEN)
		return -EINVAL;
	int err = 0;
	sk_buff *skb = skb_recv_datagram(sk, 0, flags & O_NONBLOCK, &err);
	if (!skb)
		return err ? err : -EINVAL;
	struct sock *tsk = skb->sock;
	skb_free_datagram(sk, skb);
	wake_up_interruptible(&unix_sk(sk)->peer_wq.wait);

	newsock->state = SS_CONNECTED;
	if (socket_test_flag(sock, SOCKET_PASSCRED))
		socket_set_flag(newsock, SOCKET_PASSCRED);
	if (socket_test_flag(sock, SOCKET_PASSSEC))
		socket_set_flag(newsock, SOCKET_PASSSEC);
	tsk->wq = newsock->wq;
	tsk->sk_socket = newsock;
	tsk->common.tx_queue_mapping = -1;
	newsock->sk = tsk;
	return 0;
}

int
unix_listen(socket *sock, int backlog)
{
	struct sock *sk = sock->sk;
	unix_sock *u = unix_sk(sk);
	if (sock->type != SOCK_STREAM && sock->type != SOCK_SEQPACKET)
		return -EOPNOTSUPP;
	if (!u->addr)
		return -EINVAL;
	if (sk->common.state != UNIX_STATE_CLOSE && sk->common.state != UNIX_STATE_LISTEN)
		return -EINVAL;
	if (backlog > sk->max_ack_backlog)
		wake_up_interruptible_all(&u->peer_wq.wait);
	sk->max_ack_backlog = u16(backlog);
	sk->common.state = UNIX_STATE_LISTEN;
	unix_set_peer_creds(sk);
	return 0;
}

int
unix_socketpair(socket *socka, socket *sockb)
{
	struct sock *ska = socka->sk;
	struct sock *skb = sockb->sk;
	sock_hold(ska);
	sock_hold(skb);
	unix_sk(ska)->peer = skb;
	unix_sk(skb)->peer = ska;
	unix_set_peer_creds(ska);
	unix_set_peer_creds(skb);
	if (ska->type != SOCK_DGRAM) {
		ska->common.state = UNIX_STATE_ESTABLISHED;
		skb->common.state = UNIX_STATE_ESTABLISHED;
		socka->state = SS_CONNECTED;
		sockb->state = SS_CONNECTED;
	}
	return 0;
}

int
unix_shutdown(socket *sock, int how)
{
	if (how < SHUT_RD || how > SHUT_RDWR)
		return -EINVAL;
	const u32 mode = u32(how + 1);
	struct sock *sk = sock->sk;
	sk->shutdown |= mode;
	struct sock *other = unix_peer_get(sk);
	sk->state_change(sk);
	if (other && unix_is_connection_type(sk)) {
		u32 peer_mode = 0;
		if (mode & RCV_SHUTDOWN)
			peer_mode |= SEND_SHUTDOWN;
		if (mode & SEND_SHUTDOWN)
			peer_mode |= RCV_SHUTDOWN;
		other->shutdown |= peer_mode;
		other->state_change(other);
		if (peer_mode == SHUTDOWN_MASK)
			unix_wake_async(other, SOCK_WAKE_WAITD, POLL_HUP);
		else if (peer_mode & RCV_SHUTDOWN)
			unix_wake_async(other, SOCK_WAKE_WAITD, POLL_IN);
	}
	if (other)
		sock_put(other);
	return 0;
}

int
unix_getname(socket *sock, sockaddr *uaddr, int *len, int peer)
{
	struct sock *sk = sock->sk;
	if (peer) {
		sk = unix_peer_get(sk);
		if (!sk)
			return -ENOTCONN;
	} else {
		sock_hold(sk);
	}
	auto *sunaddr = reinterpret_cast<sockaddr_un *>(uaddr);
	if (unix_bound_address *addr = unix_sk(sk)->addr) {
		*len = addr->len;
		memcpy(sunaddr, addr->name, size_t(addr->len));
	} else {
		sunaddr->sun_family = AF_UNIX;
		sunaddr->sun_path[0] = 0;
		*len = int(sizeof(u16));
	}
	sock_put(sk);
	return 0;
}

} // namespace kernel
