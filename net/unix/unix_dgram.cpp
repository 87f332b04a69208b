// Datagram and sequenced-packet messages: one buffer per message, charged to the sender
// and appended straight to the receiver's queue. A receiver holds at most its backlog
// limit + 1 messages from others (a datagram to a socket whose peer is the sender is
// limited by send memory only); a blocked sender sleeps on the receiver's peer_wait, and a
// non-blocking one registers for a wake-up there (unix_poll.cpp).
#include <kernel/errno.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/timekeeping.h>

#include "af_unix.h"
#include "unix_internal.h"

namespace kernel {

namespace {

constexpr size_t DGRAM_LINEAR_MAX = 16192;	// four pages minus the shared block
constexpr size_t DGRAM_PAGES_MAX = 17 * 4096;
constexpr int DGRAM_PAGE_ORDER = 3;

size_t
unix_dgram_page_part(size_t len)
{
	if (len <= DGRAM_LINEAR_MAX)
		return 0;
	size_t part = len - DGRAM_LINEAR_MAX;
	if (part > DGRAM_PAGES_MAX)
		part = DGRAM_PAGES_MAX;
	return (part + 4095) & ~size_t(4095);
}

// Appends a finished buffer to the destination's queue.
void
unix_deliver(socket *sock, struct sock *other, sk_buff *skb, int depth)
{
	if (sock_flag(other, SOCK_RCVTSTAMP))
		skb->stamp = ktime_get_real();
	unix_add_sender_creds(skb, sock, other);
	skb_queue_tail(&other->receive_queue, skb);
	if (depth > unix_sk(other)->pass_depth)
		unix_sk(other)->pass_depth = u8(depth);
	other->data_ready(other);
}

// A buffer filled with the whole message and its credentials and files: null with *err.
sk_buff *
unix_dgram_build(struct sock *sk, msghdr *msg, size_t len, scm_record *scm, int *depth, int *err)
{
	const size_t page_part = unix_dgram_page_part(len);
	sk_buff *skb = sock_alloc_send_pskb(sk, len - page_part, page_part,
					    msg->msg_flags & MSG_DONTWAIT, err, DGRAM_PAGE_ORDER);
	if (!skb)
		return nullptr;
	int got = unix_scm_to_buffer(scm, skb, true);
	if (got < 0) {
		*err = got;
		kfree_skb(skb);
		return nullptr;
	}
	*depth = got + 1;
	(void)skb_put(skb, unsigned(len - page_part));
	skb->data_len = u32(page_part);
	skb->len = u32(len);
	*err = skb_copy_datagram_from_iovec(skb, 0, msg->msg_iov, 0, int(len));
	if (*err) {
		kfree_skb(skb);
		return nullptr;
	}
	return skb;
}

} // namespace

int
unix_dgram_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len)
{
	sock_iocb *siocb = kiocb_to_siocb(iocb);
	struct sock *sk = sock->sk;
	unix_sock *u = unix_sk(sk);
	scm_record tmp_scm;
	scm_record *scm = unix_iocb_scm(siocb, &tmp_scm);
	unix_gc_throttle();
	int err = scm_send(sock, msg, scm);
	if (err < 0)
		return err;

	struct sock *other = nullptr;
	sk_buff *skb = nullptr;
	auto *sunaddr = static_cast<sockaddr_un *>(msg->msg_name);
	int namelen = 0;
	unsigned hash = 0;
	int depth = 0;
	long timeo, timeo_start;
	bool rechecked = false;

	err = -EOPNOTSUPP;
	if (msg->msg_flags & MSG_OOB)
		goto out;
	if (msg->msg_namelen) {
		err = unix_name_check(sunaddr, msg->msg_namelen, &hash);
		if (err < 0)
			goto out;
		namelen = err;
	} else {
		sunaddr = nullptr;
		err = -ENOTCONN;
		other = unix_peer_get(sk);
		if (!other)
			goto out;
	}
	if (socket_test_flag(sock, SOCKET_PASSCRED) && !u->addr) {
		err = unix_bind_automatic(sock);
		if (err)
			goto out;
	}
	err = -EMSGSIZE;
	if (len > size_t(unsigned(sk_sndbuf_unlocked(sk) - 32)))
		goto out;
	skb = unix_dgram_build(sk, msg, len, scm, &depth, &err);
	if (!skb)
		goto out;
	timeo_start = timeo = (msg->msg_flags & MSG_DONTWAIT) ? 0 : sk->sndtimeo;

restart:
	if (!other) {
		err = -ECONNRESET;
		if (!sunaddr)
			goto out;
		other = unix_find_peer(&init_net, sunaddr, namelen, sk->type, hash, &err);
		if (!other)
			goto out;
	}
	if (sk_filter(other, skb) < 0) {
		// Dropped by the receiver's filter: the sender is not told.
		err = int(len);
		goto out;
	}
restart_checked:
	err = -EPERM;
	if (unix_sk(other)->peer && unix_sk(other)->peer != sk)
		goto out;
	if (sock_flag(other, SOCK_DEAD)) {
		sock_put(other);
		const bool was_peer = u->peer == other;
		if (was_peer) {
			u->peer = nullptr;
			unix_space_wake_disarm(sk, other);
			unix_dgram_peer_lost(sk, other);
			sock_put(other);
		}
		other = nullptr;
		if (was_peer) {
			err = -ECONNREFUSED;
			goto out;
		}
		goto restart;
	}
	err = -EPIPE;
	if (other->shutdown & RCV_SHUTDOWN)
		goto out;
	if (unix_sk(other)->peer != sk && unix_recvq_full(other)) {
		if (timeo) {
			timeo = unix_wait_for_space(other, timeo);
			if (signal_pending(get_current())) {
				err = unix_intr_errno(timeo_start);
				goto out;
			}
			goto restart;
		}
		err = -EAGAIN;
		if (u->peer != other || unix_space_wake_arm_check(sk, other))
			goto out;
		if (!rechecked) {
			rechecked = true;
			goto restart_checked;
		}
	}
	unix_deliver(sock, other, skb, depth);
	sock_put(other);
	scm_destroy(scm);
	return int(len);

out:
	kfree_skb(skb);
	if (other)
		sock_put(other);
	scm_destroy(scm);
	return err;
}

int
unix_seqpacket_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	int err = unix_sock_error(sk);
	if (err)
		return err;
	if (sk->common.state != UNIX_STATE_ESTABLISHED)
		return -ENOTCONN;
	msg->msg_namelen = 0;
	return unix_dgram_sendmsg(iocb, sock, msg, len);
}

int
unix_dgram_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags)
{
	sock_iocb *siocb = kiocb_to_siocb(iocb);
	struct sock *sk = sock->sk;
	unix_sock *u = unix_sk(sk);
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (mutex_lock_interruptible(&u->readlock))
		return (flags & MSG_DONTWAIT) ? -EAGAIN : -ERESTARTSYS;

	int skip = (flags & MSG_PEEK) && sk->peek_off >= 0 ? sk->peek_off : 0;
	int peeked = 0;
	int err = 0;
	sk_buff *skb = __skb_recv_datagram(sk, unsigned(flags), &peeked, &skip, &err);
	if (!skb) {
		if (sk->type == SOCK_SEQPACKET && err == -EAGAIN && (sk->shutdown & RCV_SHUTDOWN))
			err = 0;
		mutex_unlock(&u->readlock);
		return err;
	}
	__wake_up_sync_key(&u->peer_wq.wait, TASK_INTERRUPTIBLE, 1,
			   reinterpret_cast<void *>(uintptr_t{UNIX_POLL_WRITABLE}));
	if (msg->msg_name)
		unix_copy_sender_name(msg, skb->sock);

	const size_t available = skb->len - size_t(skip);
	if (size > available)
		size = available;
	else if (size < available)
		msg->msg_flags |= MSG_TRUNC;

	err = skb_copy_datagram_iovec(skb, skip, msg->msg_iov, int(size));
	if (!err) {
		if (sock_flag(sk, SOCK_RCVTSTAMP))
			__sock_recv_timestamp(msg, sk, skb);
		scm_record tmp_scm = {};
		scm_record *scm = unix_iocb_scm(siocb, &tmp_scm);
		unix_scm_from_buffer(scm, skb);
		if (!(flags & MSG_PEEK)) {
			if (unix_cb(skb)->fp)
				unix_rights_detach(scm, skb);
			unix_peek_offset_back(sk, int(skb->len));
		} else {
			unix_peek_offset_forward(sk, int(size));
			if (unix_cb(skb)->fp)
				scm->fp = scm_fp_dup(unix_cb(skb)->fp);
		}
		err = (flags & MSG_TRUNC) ? int(skb->len) - skip : int(size);
		scm_recv(sock, msg, scm, flags);
	}
	skb_free_datagram(sk, skb);
	mutex_unlock(&u->readlock);
	return err;
}

int
unix_seqpacket_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags)
{
	if (sock->sk->common.state != UNIX_STATE_ESTABLISHED)
		return -ENOTCONN;
	return unix_dgram_recvmsg(iocb, sock, msg, size, flags);
}

} // namespace kernel
