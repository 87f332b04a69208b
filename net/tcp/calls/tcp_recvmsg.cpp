// The receive call: in-order data copied from the receive queue up to the target (the
// low-water mark, or everything with MSG_WAITALL), peeking on a private copy of the read
// position, stopping before an urgent byte and stepping over it when it is not inline;
// the urgent read itself; the read-descriptor interface; and the ACK a read makes due.
#include <kernel/errno.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_calls.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/iovec.h>
#include <uapi/net/socket.h>

#include "../input/tcp_input.h"
#include "../output/tcp_output.h"

namespace kernel {

namespace {

long
interrupted(long timeo)
{
	return timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
}

int
take_sock_error(sock *sk)
{
	return -__atomic_exchange_n(&sk->err, 0, __ATOMIC_RELAXED);
}

void
eat_segment(sock *sk, sk_buff *skb)
{
	__skb_unlink(skb, &sk->receive_queue);
	__kfree_skb(skb);
}

// The segment holding seq (or the FIN at seq), with the offset of seq in it; segments wholly
// before seq are freed on the way.
sk_buff *
next_unread_segment(sock *sk, u32 seq, u32 *offset)
{
	sk_buff *skb;
	while ((skb = skb_peek(&sk->receive_queue))) {
		const tcp_seg_cb *cb = TCP_SKB_CB(skb);
		u32 off = seq - cb->seq;
		if (cb->hdr_flags & TCPHDR_SYN)
			off--;
		if (off < skb->len || (cb->hdr_flags & TCPHDR_FIN)) {
			*offset = off;
			return skb;
		}
		eat_segment(sk, skb);
	}
	return nullptr;
}

// The urgent byte keeps its place in the stream once read: it is still stepped over.
bool
urgent_mark_set(const tcp_connection *tp)
{
	return tp->urg_byte != 0;
}

int
urgent_read(sock *sk, msghdr *msg, size_t len, int flags)
{
	tcp_connection *tp = tcp_sk(sk);
	if (sock_flag(sk, SOCK_URGINLINE) || !tp->urg_byte || (tp->urg_byte & TCP_URG_READ))
		return -EINVAL;
	if (tcp_state(sk) == TCP_CLOSE && !sock_flag(sk, SOCK_DONE))
		return -ENOTCONN;
	if (tp->urg_byte & TCP_URG_VALID) {
		const u8 byte = u8(tp->urg_byte);
		if (!(flags & MSG_PEEK))
			tp->urg_byte = TCP_URG_READ;
		msg->msg_flags |= MSG_OOB;
		if (!len) {
			msg->msg_flags |= MSG_TRUNC;
			return 0;
		}
		if (!(flags & MSG_TRUNC) && memcpy_toiovec(msg->msg_iov, &byte, 1))
			return -EFAULT;
		return 1;
	}
	if (tcp_state(sk) == TCP_CLOSE || (sk->shutdown & RCV_SHUTDOWN))
		return 0;
	return -EAGAIN;
}

// The reason to stop before anything was copied, or 0 to wait on.
int
nothing_copied_verdict(sock *sk, long timeo, bool *stop)
{
	*stop = true;
	if (sock_flag(sk, SOCK_DONE))
		return 0;
	if (sk->err)
		return take_sock_error(sk);
	if (sk->shutdown & RCV_SHUTDOWN)
		return 0;
	if (tcp_state(sk) == TCP_CLOSE)
		return -ENOTCONN;
	if (!timeo)
		return -EAGAIN;
	if (signal_pending(get_current()))
		return int(interrupted(timeo));
	*stop = false;
	return 0;
}

// Leaves the fast path off while urgent data is unread; back on once it was read past.
void
urgent_passed(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tp->urg_byte && after(tp->read_seq, tp->urg_rcv_seq)) {
		tp->urg_byte = 0;
		tcp_fast_path_check(sk);
	}
}

} // namespace

void
tcp_read_done_ack(sock *sk, int copied) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	if (sk_buff *skb = skb_peek(&sk->receive_queue);
	    skb && !after(TCP_SKB_CB(skb)->seq_end, tp->read_seq))
		printk(KERN_WARNING "cleanup rbuf bug: copied %X seq %X rcvnxt %X\n", tp->read_seq,
		       TCP_SKB_CB(skb)->seq_end, tp->rcv_nxt);
	bool ack = false;
	const inet_csk_ack_state &a = icsk->ack_state;
	if (a.ack_due & ICSK_ACK_SCHED) {
		ack = a.ack_blocked || tp->rcv_nxt - tp->rcv_wnd_base > a.rcv_mss_est ||
		      (copied > 0 && !atomic_read(&sk->rmem_alloc) &&
		       ((a.ack_due & ICSK_ACK_PUSHED2) ||
			((a.ack_due & ICSK_ACK_PUSHED) && !a.interactive)));
	}
	if (!ack && copied > 0 && !(sk->shutdown & RCV_SHUTDOWN)) {
		const s32 left = s32(tp->rcv_wnd_base + tp->rcv_wnd - tp->rcv_nxt);
		const u32 w = left > 0 ? u32(left) : 0;
		if (2 * w <= tp->wnd_clamp) {
			const u32 now = tcp_compute_rcv_window(sk);
			ack = now && now >= 2 * w;
		}
	}
	if (ack)
		tcp_send_ack(sk);
}

int
tcp_recvmsg(kiocb *, sock *sk, msghdr *msg, size_t len, int nonblock, int flags, int *addr_len)
{
	if (flags & MSG_ERRQUEUE)
		return ip_read_error_queue(sk, msg, int(len), addr_len);
	tcp_connection *tp = tcp_sk(sk);
	int copied = 0, err = 0;
	lock_sock(sk);
	if (tcp_state(sk) == TCP_LISTEN) {
		release_sock(sk);
		return -ENOTCONN;
	}
	long timeo = nonblock ? 0 : sk->rcvtimeo;
	if (flags & MSG_OOB) {
		err = urgent_read(sk, msg, len, flags);
		release_sock(sk);
		return err;
	}
	if (tp->repair_on) {
		// Reading the queues of a connection in repair mode comes with its restore.
		release_sock(sk);
		return (flags & MSG_PEEK) ? -EINVAL : -EPERM;
	}
	u32 peek_seq = tp->read_seq;
	u32 *seq = (flags & MSG_PEEK) ? &peek_seq : &tp->read_seq;
	u32 urg_skipped = 0;
	int target = (flags & MSG_WAITALL) ? int(len) : (sk->rcvlowat < int(len) ? sk->rcvlowat : int(len));
	if (target < 1)
		target = 1;
	while (len > 0) {
		if (urgent_mark_set(tp) && tp->urg_rcv_seq == *seq) {
			if (copied)
				break;
			if (signal_pending(get_current())) {
				copied = timeo ? int(interrupted(timeo)) : -EAGAIN;
				break;
			}
		}
		sk_buff *skb = nullptr;
		u32 offset = 0;
		bool fin = false;
		for (sk_buff *s = sk->receive_queue.next;
		     s != skb_queue_as_skb(&sk->receive_queue); s = s->next) {
			const tcp_seg_cb *cb = TCP_SKB_CB(s);
			if (before(*seq, cb->seq)) {
				printk(KERN_WARNING "recvmsg bug: copied %X seq %X rcvnxt %X fl %X\n",
				       *seq, cb->seq, tp->rcv_nxt, unsigned(flags));
				break;
			}
			offset = *seq - cb->seq;
			if (cb->hdr_flags & TCPHDR_SYN)
				offset--;
			if (offset < s->len) {
				skb = s;
				break;
			}
			if (cb->hdr_flags & TCPHDR_FIN) {
				skb = s;
				fin = true;
				break;
			}
			if (!(flags & MSG_PEEK))
				printk(KERN_WARNING "recvmsg bug 2: copied %X seq %X rcvnxt %X fl %X\n",
				       *seq, cb->seq, tp->rcv_nxt, unsigned(flags));
		}
		if (skb && !fin) {
			u32 used = skb->len - offset;
			if (used > len)
				used = u32(len);
			bool skip_rest = false;
			if (urgent_mark_set(tp)) {
				const u32 urg_offset = tp->urg_rcv_seq - *seq;
				if (urg_offset < used && urg_offset) {
					used = urg_offset;
				} else if (urg_offset < used && !sock_flag(sk, SOCK_URGINLINE)) {
					++*seq;
					urg_skipped++;
					offset++;
					used--;
					skip_rest = !used;
				}
			}
			if (!skip_rest) {
				if (!(flags & MSG_TRUNC) &&
				    skb_copy_datagram_iovec(skb, int(offset), msg->msg_iov, int(used))) {
					if (!copied)
						copied = -EFAULT;
					break;
				}
				*seq += used;
				copied += int(used);
				len -= used;
				tcp_rcvbuf_autotune(sk);
			}
			urgent_passed(sk);
			if (used + offset < skb->len)
				continue;
			if (!(TCP_SKB_CB(skb)->hdr_flags & TCPHDR_FIN)) {
				if (!(flags & MSG_PEEK))
					eat_segment(sk, skb);
				continue;
			}
			fin = true;
		}
		if (fin) {
			++*seq;
			if (!(flags & MSG_PEEK))
				eat_segment(sk, skb);
			break;
		}
		// Softirqs may add to the backlog meanwhile; what they add waits for the release.
		if (copied >= target && !read_unlocked(&sk->backlog.tail))
			break;
		if (copied) {
			if (sk->err || tcp_state(sk) == TCP_CLOSE || (sk->shutdown & RCV_SHUTDOWN) ||
			    !timeo || signal_pending(get_current()))
				break;
		} else {
			bool stop;
			const int verdict = nothing_copied_verdict(sk, timeo, &stop);
			if (stop) {
				copied = verdict;
				break;
			}
		}
		tcp_read_done_ack(sk, copied);
		if (copied >= target) {
			release_sock(sk);
			lock_sock(sk);
		} else {
			(void)sk_wait_data(sk, &timeo);
		}
		if ((flags & MSG_PEEK) && peek_seq - u32(copied) - urg_skipped != tp->read_seq) {
			// Another reader took data meanwhile: peek on from where it left off.
			peek_seq = tp->read_seq;
		}
	}
	if (copied > 0)
		tcp_read_done_ack(sk, copied);
	release_sock(sk);
	return copied;
}

int
tcp_read_sock(sock *sk, read_descriptor *desc, sk_read_actor actor) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tcp_state(sk) == TCP_LISTEN)
		return -ENOTCONN;
	u32 seq = tp->read_seq, offset;
	int copied = 0;
	sk_buff *skb;
	while ((skb = next_unread_segment(sk, seq, &offset))) {
		if (offset < skb->len) {
			size_t len = skb->len - offset;
			if (urgent_mark_set(tp)) {
				const u32 urg_offset = tp->urg_rcv_seq - seq;
				if (urg_offset < len)
					len = urg_offset;
				if (!len)
					break;
			}
			const int used = actor(desc, skb, offset, len);
			if (used <= 0) {
				if (!copied)
					copied = used;
				break;
			}
			if (size_t(used) <= len) {
				seq += u32(used);
				copied += used;
				offset += u32(used);
			}
			// The actor may have let go of the lock: look the segment up again.
			skb = next_unread_segment(sk, seq - 1, &offset);
			if (!skb)
				break;
			if (offset + 1 != skb->len)
				continue;
		}
		if (TCP_SKB_CB(skb)->hdr_flags & TCPHDR_FIN) {
			eat_segment(sk, skb);
			++seq;
			break;
		}
		eat_segment(sk, skb);
		if (!desc->count)
			break;
		tp->read_seq = seq;
	}
	tp->read_seq = seq;
	tcp_rcvbuf_autotune(sk);
	if (copied > 0)
		tcp_read_done_ack(sk, copied);
	return copied;
}

} // namespace kernel
