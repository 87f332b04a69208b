// Stream messages: a send is cut into chunks (at most half the send buffer minus 64 bytes
// and 36672 bytes, one page linear and the rest in order-3 pages, so two chunks always fit
// the send buffer), each chunk a buffer on the peer's queue. A receive joins consecutive
// buffers until it has enough, but never across a message with descriptors, nor across
// writers when the reader asked for credentials.
#include <kernel/errno.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/timer.h>
#include <uapi/signal.h>

#include "af_unix.h"
#include "unix_internal.h"

namespace kernel {

namespace {

constexpr size_t STREAM_LINEAR_MAX = 3904;	// one page minus the shared block
constexpr size_t STREAM_CHUNK_MAX = STREAM_LINEAR_MAX + 32768;
constexpr int STREAM_PAGE_ORDER = 3;

// Half the send buffer less 64, so two chunks fit; a send buffer the options could not
// have set (below their minimum) still gives a positive chunk.
size_t
unix_stream_chunk_limit(const struct sock *sk)
{
	long limit = long(sk_sndbuf_unlocked(sk)) / 2 - 64;
	constexpr long floor = SOCK_MIN_SNDBUF / 2 - 64;
	if (limit < floor)
		limit = floor;
	return size_t(limit) < STREAM_CHUNK_MAX ? size_t(limit) : STREAM_CHUNK_MAX;
}

size_t
unix_stream_page_part(size_t size)
{
	if (size <= STREAM_LINEAR_MAX)
		return 0;
	size_t part = (size - STREAM_LINEAR_MAX + 4095) & ~size_t(4095);
	return part < size ? part : size;
}

// A reader wakes for data, errors and shutdown, not for the space wake-ups its own sent
// buffers cause on the same queue when the peer frees them.
int
unix_stream_data_wake(wait_queue_entry *wait, unsigned mode, int sync, void *key)
{
	const u32 events = u32(reinterpret_cast<uintptr_t>(key));
	if (key && !(events & (POLLIN | POLLRDNORM | POLLERR | POLLHUP | POLLRDHUP)))
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

long
unix_stream_wait_data(struct sock *sk, long timeo, const sk_buff *last)
{
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), unix_stream_data_wake);
	wait_queue_head *q = unix_sk_sleep(sk);
	for (;;) {
		prepare_to_wait(q, &wait, TASK_INTERRUPTIBLE);
		if (skb_peek_tail(&sk->receive_queue) != last || sk->err ||
		    (sk->shutdown & RCV_SHUTDOWN) || signal_pending(get_current()) || !timeo)
			break;
		socket_set_flag(sk->sk_socket, SOCKET_ASYNC_WAITDATA);
		timeo = schedule_timeout(timeo);
		if (sock_flag(sk, SOCK_DEAD))
			break;
		socket_clear_flag(sk->sk_socket, SOCKET_ASYNC_WAITDATA);
	}
	finish_wait(q, &wait);
	return timeo;
}

sk_buff *
unix_skb_next(struct sock *sk, sk_buff *skb)
{
	return skb->next == skb_queue_as_skb(&sk->receive_queue) ? nullptr : skb->next;
}

bool
unix_same_writer(const scm_record *scm, const sk_buff *skb)
{
	const unix_buffer_cb *cb = unix_cb(skb);
	return cb->sender_pid == scm->pid_ref && cb->uid == scm->creds.uid &&
	       cb->gid == scm->creds.gid;
}

} // namespace

int
unix_stream_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len)
{
	sock_iocb *siocb = kiocb_to_siocb(iocb);
	struct sock *sk = sock->sk;
	scm_record tmp_scm;
	scm_record *scm = unix_iocb_scm(siocb, &tmp_scm);
	unix_gc_throttle();
	int err = scm_send(sock, msg, scm);
	if (err < 0)
		return err;

	size_t sent = 0;
	struct sock *other = nullptr;
	bool fds_sent = false;
	err = -EOPNOTSUPP;
	if (msg->msg_flags & MSG_OOB)
		goto out_err;
	if (msg->msg_namelen) {
		err = sk->common.state == UNIX_STATE_ESTABLISHED ? -EISCONN : -EOPNOTSUPP;
		goto out_err;
	}
	err = -ENOTCONN;
	other = unix_sk(sk)->peer;
	if (!other)
		goto out_err;
	if (sk->shutdown & SEND_SHUTDOWN)
		goto pipe_err;

	while (sent < len) {
		size_t size = len - sent;
		const size_t limit = unix_stream_chunk_limit(sk);
		if (size > limit)
			size = limit;
		const size_t page_part = unix_stream_page_part(size);
		sk_buff *skb = sock_alloc_send_pskb(sk, size - page_part, page_part,
						    msg->msg_flags & MSG_DONTWAIT, &err,
						    STREAM_PAGE_ORDER);
		if (!skb)
			goto out_err;
		const int got = unix_scm_to_buffer(scm, skb, !fds_sent);
		if (got < 0) {
			kfree_skb(skb);
			err = got;
			goto out_err;
		}
		fds_sent = true;
		(void)skb_put(skb, unsigned(size - page_part));
		skb->data_len = u32(page_part);
		skb->len = u32(size);
		err = skb_copy_datagram_from_iovec(skb, 0, msg->msg_iov, int(sent), int(size));
		if (err) {
			kfree_skb(skb);
			goto out_err;
		}
		if (sock_flag(other, SOCK_DEAD) || (other->shutdown & RCV_SHUTDOWN)) {
			kfree_skb(skb);
			goto pipe_err;
		}
		unix_add_sender_creds(skb, sock, other);
		skb_queue_tail(&other->receive_queue, skb);
		if (got + 1 > unix_sk(other)->pass_depth)
			unix_sk(other)->pass_depth = u8(got + 1);
		other->data_ready(other);
		sent += size;
	}
	scm_destroy(scm);
	return int(sent);

pipe_err:
	if (!sent && !(msg->msg_flags & MSG_NOSIGNAL))
		(void)send_sig(SIGPIPE, get_current(), 0);
	err = -EPIPE;
out_err:
	scm_destroy(scm);
	return sent ? int(sent) : err;
}

int
unix_stream_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags)
{
	sock_iocb *siocb = kiocb_to_siocb(iocb);
	struct sock *sk = sock->sk;
	unix_sock *u = unix_sk(sk);
	if (sk->common.state != UNIX_STATE_ESTABLISHED)
		return -EINVAL;
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;

	const size_t lowat = size_t(read_unlocked(&sk->rcvlowat));
	size_t target = (flags & MSG_WAITALL) ? size : lowat < size ? lowat : size;
	if (!target)
		target = 1;
	const long timeo_start = (flags & MSG_DONTWAIT) ? 0 : sk->rcvtimeo;
	long timeo = timeo_start;
	scm_record tmp_scm = {};
	scm_record *scm = unix_iocb_scm(siocb, &tmp_scm);
	const bool peek = flags & MSG_PEEK;
	const bool pass_creds = socket_test_flag(sock, SOCKET_PASSCRED);
	bool check_creds = false;
	bool name_copied = false;
	size_t copied = 0;
	int err = 0;

	mutex_lock(&u->readlock);
	u32 skip = peek && sk->peek_off >= 0 ? u32(sk->peek_off) : 0;
	for (;;) {
		if (sock_flag(sk, SOCK_DEAD)) {
			err = -ECONNRESET;
			break;
		}
		sk_buff *skb = skb_peek(&sk->receive_queue);
		sk_buff *last = skb;
		while (skb && skip >= unix_skb_unread(skb)) {
			skip -= unix_skb_unread(skb);
			last = skb;
			skb = unix_skb_next(sk, skb);
		}
		if (!skb) {
			u->pass_depth = 0;
			if (copied >= target)
				break;
			err = unix_sock_error(sk);
			if (err || (sk->shutdown & RCV_SHUTDOWN))
				break;
			err = -EAGAIN;
			if (!timeo)
				break;
			mutex_unlock(&u->readlock);
			timeo = unix_stream_wait_data(sk, timeo, last);
			if (signal_pending(get_current())) {
				scm_destroy(scm);
				return copied ? int(copied) : unix_intr_errno(timeo_start);
			}
			mutex_lock(&u->readlock);
			if (!size)
				break;
			continue;
		}
		bool done = false;
		while (skb) {
			unix_buffer_cb *cb = unix_cb(skb);
			if (check_creds) {
				if (!unix_same_writer(scm, skb)) {
					done = true;
					break;
				}
			} else if (pass_creds) {
				unix_scm_from_buffer(scm, skb);
				check_creds = true;
			}
			if (msg->msg_name && !name_copied) {
				unix_copy_sender_name(msg, skb->sock);
				name_copied = true;
			}
			size_t chunk = unix_skb_unread(skb) - skip;
			if (chunk > size)
				chunk = size;
			if (skb_copy_datagram_iovec(skb, int(cb->consumed + skip), msg->msg_iov,
						    int(chunk))) {
				if (!copied)
					err = -EFAULT;
				done = true;
				break;
			}
			copied += chunk;
			size -= chunk;
			if (!peek) {
				cb->consumed += u32(chunk);
				unix_peek_offset_back(sk, int(chunk));
				if (cb->fp)
					unix_rights_detach(scm, skb);
				if (unix_skb_unread(skb)) {
					done = true;
					break;
				}
				skb_unlink(skb, &sk->receive_queue);
				consume_skb(skb);
				done = scm->fp || !size;
				break;
			}
			if (cb->fp)
				scm->fp = scm_fp_dup(cb->fp);
			unix_peek_offset_forward(sk, int(chunk));
			if (cb->fp) {
				done = true;
				break;
			}
			skip = 0;
			skb = unix_skb_next(sk, skb);
			done = !skb;
		}
		if (done)
			break;
	}
	mutex_unlock(&u->readlock);
	scm_recv(sock, msg, scm, flags);
	return copied ? int(copied) : err;
}

} // namespace kernel
