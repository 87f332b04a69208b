// The send call: user data cut into segments of the size goal on the write queue, pushed
// when a segment fills, when half the peer's largest window went by unpushed, and at the
// end of the call. Without scatter-gather on the route a segment is linear; with it, a
// small linear area is filled first and the rest goes into page fragments of the sock's
// page, up to the size goal, so that large segments need no large contiguous blocks.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock_caps.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/stream.h>
#include <kernel/net/tcp/tcp.h>
#include "../fastopen/tcp_fastopen.h"
#include <kernel/net/tcp/tcp_calls.h>
#include <lib/iovec.h>
#include <uapi/net/socket.h>

#include "../output/tcp_output.h"

namespace kernel {

namespace {

// The linear area of a scatter-gather segment: 2048 bytes less the header room and the
// buffer's own overhead.
constexpr unsigned TCP_SG_LINEAR = 1552;

// Half the largest window the peer offered, the push interval of a long write.
bool
forced_push(const tcp_connection *tp)
{
	return after(tp->write_end_seq, tp->push_seq + (tp->peer_max_wnd >> 1));
}

void
mark_push(tcp_connection *tp, sk_buff *skb)
{
	TCP_SKB_CB(skb)->hdr_flags |= TCPHDR_PSH;
	tp->push_seq = tp->write_end_seq;
}

void
queue_new_segment(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	tcp_seg_cb *cb = TCP_SKB_CB(skb);
	skb->csum = 0;
	cb->seq = cb->seq_end = tp->write_end_seq;
	cb->hdr_flags = TCPHDR_ACK;
	cb->sack_tags = 0;
	cb->tso_segs = 1;
	skb_queue_tail(&sk->write_queue, skb);
	if (!sk->send_head)
		sk->send_head = skb;
	sk->wmem_queued += int(skb->mem_size);
	sk_mem_charge(sk, int(skb->mem_size));
	tp->nagle_mode &= u8(~TCP_NAGLE_PUSH);
}

// A buffer above one page needs contiguous pages, which a fragmented board may not have:
// it is asked for without reclaim, warning or the OOM killer, and the send falls back to a
// one-page segment when it fails, rather than killing some program for the block.
sk_buff *
alloc_send_buffer(sock *sk, unsigned size)
{
	const unsigned header = unsigned(sk->common.prot->max_header);
	// The largest linear area that, with the header room and the shared block, fits a page.
	const unsigned one_page = (unsigned(PAGE_SIZE) - SKB_SHARED_BLOCK_ROOM - header) & ~3u;
	if (size > one_page) {
		const gfp_t opportunistic = (sk->allocation & ~__GFP_WAIT) | __GFP_NO_KSWAPD |
					    __GFP_NORETRY | __GFP_NOWARN | __GFP_NOMEMALLOC;
		if (sk_buff *skb = alloc_skb_fclone(size + header, opportunistic))
			return skb;
		size = one_page;
	}
	return alloc_skb_fclone(size + header, sk->allocation);
}

// A send segment with room for at least the rounded size bytes behind the header room (a
// one-page segment when a larger block could not be had), or null; a failed allocation
// shrinks the send buffer toward what is queued.
sk_buff *
alloc_send_segment(sock *sk, unsigned size) REQUIRES(sk->lock)
{
	size = (size + 3) & ~3u;
	sk_buff *skb = alloc_send_buffer(sk, size);
	if (skb) {
		if (sk_wmem_schedule(sk, int(skb->mem_size))) {
			// The room used is bounded by the size goal and the tail room, not by
			// moving end (which is where the shared block sits).
			skb_reserve(skb, unsigned(sk->common.prot->max_header));
			return skb;
		}
		__kfree_skb(skb);
		return nullptr;
	}
	if (sk->common.prot->enter_memory_pressure)
		sk->common.prot->enter_memory_pressure(sk);
	if (!(sk->userlocks & SOCK_SNDBUF_LOCK)) {
		int shrunk = sk->wmem_queued / 2;
		if (shrunk > sk->sndbuf)
			shrunk = sk->sndbuf;
		sk->sndbuf = shrunk > int(TCP_MIN_SNDBUF) ? shrunk : int(TCP_MIN_SNDBUF);
	}
	return nullptr;
}

void
free_unsent_segment(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	if (sk->send_head == skb)
		sk->send_head = nullptr;
	skb_unlink(skb, &sk->write_queue);
	sk->wmem_queued -= int(skb->mem_size);
	sk_mem_uncharge(sk, int(skb->mem_size));
	__kfree_skb(skb);
}

// The queue's last segment when it has not gone out yet.
sk_buff *
unsent_tail(sock *sk) REQUIRES(sk->lock)
{
	return sk->send_head ? skb_peek_tail(&sk->write_queue) : nullptr;
}

// Copies up to chunk bytes of the message (from offset copied) into the sock's page and
// adds them to skb as a fragment: the bytes taken, 0 when the segment has no fragment slot
// left (it is full), or -ENOMEM / -EFAULT.
int
copy_to_page_frag(sock *sk, sk_buff *skb, msghdr *msg, int copied, int chunk) REQUIRES(sk->lock)
{
	skb_page_frag *pfrag = &sk->frag;
	if (!sk_page_frag_refill(sk, pfrag))
		return -ENOMEM;
	skb_shared_block *sh = skb_shinfo(skb);
	const unsigned i = sh->frag_count;
	const bool merge = i && sh->page_frags[i - 1].pg == pfrag->pg &&
			   sh->page_frags[i - 1].offset + sh->page_frags[i - 1].size == pfrag->offset;
	if (!merge && i == SKB_MAX_FRAGS)
		return 0;
	const int room = int(pfrag->size) - int(pfrag->offset);
	if (chunk > room)
		chunk = room;
	if (!sk_wmem_schedule(sk, chunk))
		return -ENOMEM;
	u8 *to = static_cast<u8 *>(page_address(pfrag->pg)) + pfrag->offset;
	if (memcpy_fromiovecend(to, msg->msg_iov, size_t(copied), size_t(chunk)))
		return -EFAULT;
	if (merge) {
		sh->page_frags[i - 1].size = u16(sh->page_frags[i - 1].size + chunk);
	} else {
		sh->page_frags[i] = {pfrag->pg, pfrag->offset, u16(chunk)};
		sh->frag_count = u8(i + 1);
		get_page(compound_head(pfrag->pg));
	}
	pfrag->offset = u16(pfrag->offset + chunk);
	skb->len += unsigned(chunk);
	skb->data_len += unsigned(chunk);
	skb->mem_size += unsigned(chunk);
	sk->wmem_queued += chunk;
	sk_mem_charge(sk, chunk);
	return chunk;
}

// chunk bytes of the caller's, copied bytes in, to the linear area at `at`; a buffer the
// device does not sum gets their sum in csum, for the header's. 0 or -EFAULT.
int
copy_into_linear(sk_buff *skb, int at, msghdr *msg, int copied, int chunk)
{
	if (skb->ip_summed == CSUM_PARTIAL)
		return skb_copy_datagram_from_iovec(skb, at, msg->msg_iov, copied, chunk);
	u32 sum = 0;
	if (csum_partial_copy_fromiovecend(skb->data + at, msg->msg_iov, copied, unsigned(chunk),
					   &sum))
		return -EFAULT;
	skb->csum = csum_block_add(skb->csum, sum, at);
	return 0;
}

} // namespace

unsigned
tcp_send_mss_goal(sock *sk, int *size_goal, int flags)
{
	tcp_connection *tp = tcp_sk(sk);
	const unsigned mss = tcp_effective_mss(sk);
	int goal = int(mss);
	const bool gso = sk_can_gso(sk);
	if (!(flags & MSG_OOB) && gso) {
		const inet_connection_sock *icsk = inet_csk(sk);
		const int header = int(icsk->family_ops->net_header_len) + icsk->opt_hdr_len +
				   tp->header_len;
		long g = long(sk->pacing_rate / 2000);
		const long least = long(init_net.ipv4.sysctl_tcp_min_tso_segs) * long(mss);
		if (g < least)
			g = least;
		if (g > long(sk->gso_max_size) - 1 - header)
			g = long(sk->gso_max_size) - 1 - header;
		const long cap = tp->peer_max_wnd >= 512 ? tp->peer_max_wnd / 2 : tp->peer_max_wnd;
		if (cap && g > cap)
			g = cap > 68 - long(tp->header_len) ? cap : 68 - long(tp->header_len);
		const long kept = long(tp->goal_segs) * long(mss);
		if (kept <= g && kept > g - long(mss)) {
			goal = int(kept);
		} else {
			long segs = g / long(mss);
			if (segs > sk->gso_max_segs)
				segs = sk->gso_max_segs;
			tp->goal_segs = u16(segs);
			goal = int(segs * long(mss));
		}
	}
	*size_goal = goal > int(mss) ? goal : int(mss);
	return mss;
}

void
tcp_push_after_write(sock *sk, int flags, unsigned mss, int nagle, int size_goal) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	sk_buff *tail = unsent_tail(sk);
	if (!tail)
		return;
	if (!(flags & MSG_MORE) || forced_push(tp))
		mark_push(tp, tail);
	if (flags & MSG_OOB)
		tp->urg_snd_ptr = tp->write_end_seq;
	if (int(tail->len) < size_goal && init_net.ipv4.sysctl_tcp_autocorking &&
	    tail != skb_peek(&sk->write_queue) &&
	    u32(atomic_read(&sk->wmem_alloc)) > tail->mem_size) {
		__mips_set_bit(TSQ_THROTTLED, &tp->tsq_bits);
		if (u32(atomic_read(&sk->wmem_alloc)) > tail->mem_size)
			return;
	}
	tcp_push_pending(sk, mss, (flags & MSG_MORE) ? TCP_NAGLE_CORK : nagle);
}

namespace {

// What a send call carries from segment to segment.
struct send_call {
	msghdr *msg;
	int flags;
	long timeo;
	int copied;
	unsigned mss;
	int size_goal;
	bool sg;
};

// The route's MSS, size goal and scatter-gather, taken anew.
void
refresh_goal(sock *sk, send_call *c)
{
	c->mss = tcp_send_mss_goal(sk, &c->size_goal, c->flags);
	c->sg = sk->route_caps & NETIF_F_SG;
}

// Out of send buffer or of memory: what is written goes out, the call sleeps for memory and
// takes the route's goal anew. 0, or the sleep's error.
int
wait_for_memory(sock *sk, send_call *c) REQUIRES(sk->lock)
{
	if (c->copied)
		tcp_push_after_write(sk, c->flags & ~int(MSG_MORE), c->mss, TCP_NAGLE_PUSH,
				     c->size_goal);
	if (int err = sk_stream_wait_memory(sk, &c->timeo))
		return err;
	refresh_goal(sk, c);
	return 0;
}

// Fast open and the wait for the connection: 0 to go on, 1 when the call ends with the
// bytes fast open took, or the error with nothing copied.
int
begin_send(sock *sk, send_call *c, size_t size) REQUIRES(sk->lock)
{
	if (c->flags & MSG_FASTOPEN) {
		const int err = tcp_sendmsg_fastopen(sk, c->msg, size, &c->copied);
		if (err == -EINPROGRESS && c->copied > 0)
			return 1;
		if (err) {
			c->copied = 0;
			return err;
		}
	}
	if (!tcp_state_in(tcp_state(sk), TCPF_ESTABLISHED | TCPF_CLOSE_WAIT) &&
	    !(tcp_state(sk) == TCP_SYN_RECV && tcp_sk(sk)->fo_request))
		return sk_stream_wait_connect(sk, &c->timeo);
	return 0;
}

// A new segment at the end of the write queue, linear to the route's wish: it, or null when
// the send buffer (*no_space) or memory ran out.
sk_buff *
start_segment(sock *sk, send_call *c, bool *no_space) REQUIRES(sk->lock)
{
	*no_space = !sk_stream_memory_free(sk);
	if (*no_space)
		return nullptr;
	const unsigned linear = c->sg && unsigned(c->size_goal) > TCP_SG_LINEAR
					? TCP_SG_LINEAR
					: unsigned(c->size_goal);
	sk_buff *skb = alloc_send_segment(sk, linear);
	if (!skb)
		return nullptr;
	// With checksum offload the copy sums nothing. Without it the linear copy sums the
	// payload on its way in: summing it later would take a second pass, and a copy of the
	// sent clone to write the result.
	skb->ip_summed = c->sg || sk->route_caps & NETIF_F_ALL_CSUM ? CSUM_PARTIAL : CSUM_NONE;
	queue_new_segment(sk, skb);
	return skb;
}

// Copies chunk bytes of the message into skb, linear or as page fragments: the bytes
// taken, 0 when the segment has no fragment slot left, -ENOMEM without memory for them, or
// -EFAULT (an empty segment then leaves the queue).
int
copy_chunk(sock *sk, send_call *c, sk_buff *skb, int chunk) REQUIRES(sk->lock)
{
	if (c->sg && skb_tailroom(skb) <= 0) {
		const int took = copy_to_page_frag(sk, skb, c->msg, c->copied, chunk);
		if (took == -ENOMEM && sk->common.prot->enter_memory_pressure)
			sk->common.prot->enter_memory_pressure(sk);
		return took;
	}
	if (c->sg && chunk > skb_tailroom(skb))
		chunk = skb_tailroom(skb);
	const int at = int(skb->len);
	(void)skb_put(skb, unsigned(chunk));
	if (copy_into_linear(skb, at, c->msg, c->copied, chunk)) {
		skb->tail -= chunk;
		skb->len -= unsigned(chunk);
		if (!skb->len)
			free_unsent_segment(sk, skb);
		return -EFAULT;
	}
	return chunk;
}

// A segment that reached the size goal (or a full one-page segment) goes out when half the
// peer's largest window went by unpushed, or when it is the first unsent one.
void
push_full_segment(sock *sk, send_call *c, sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if ((int(skb->len) < c->size_goal && (c->sg || skb_tailroom(skb) > 0)) ||
	    (c->flags & MSG_OOB) || tp->repair_on)
		return;
	if (forced_push(tp)) {
		mark_push(tp, skb);
		tcp_push_pending(sk, c->mss, TCP_NAGLE_PUSH);
	} else if (skb == sk->send_head) {
		// A full one-page segment is shorter than the MSS: it goes out through the
		// pending push, Nagle bypassed as for a full one.
		if (skb->len >= c->mss)
			tcp_push_single(sk, c->mss);
		else
			tcp_push_pending(sk, c->mss, TCP_NAGLE_PUSH);
	}
}

// The message's left bytes onto the write queue, segment by segment: 0 or the error that
// stopped it (c->copied says how far it came).
int
copy_message(sock *sk, send_call *c, int left) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	bool frags_full = false;
	while (left > 0) {
		sk_buff *skb = unsent_tail(sk);
		int room = skb && !frags_full ? c->size_goal - int(skb->len) : 0;
		if (skb && !c->sg && skb_tailroom(skb) < room)
			room = skb_tailroom(skb);
		frags_full = false;
		if (room <= 0) {
			bool no_space;
			skb = start_segment(sk, c, &no_space);
			if (!skb) {
				if (no_space && sk->sk_socket)
					socket_set_flag(sk->sk_socket, SOCKET_NOSPACE);
				if (int err = wait_for_memory(sk, c))
					return err;
				continue;
			}
			room = c->size_goal < skb_tailroom(skb) || c->sg ? c->size_goal
									  : skb_tailroom(skb);
		}
		const int took = copy_chunk(sk, c, skb, room < left ? room : left);
		if (took == 0) {
			// Every fragment slot used: this segment is done.
			mark_push(tp, skb);
			frags_full = true;
			continue;
		}
		if (took == -ENOMEM) {
			if (int err = wait_for_memory(sk, c))
				return err;
			continue;
		}
		if (took < 0)
			return took;
		if (!c->copied)
			TCP_SKB_CB(skb)->hdr_flags &= u8(~TCPHDR_PSH);
		tp->write_end_seq += u32(took);
		TCP_SKB_CB(skb)->seq_end += u32(took);
		TCP_SKB_CB(skb)->tso_segs = 0;
		c->copied += took;
		left -= took;
		if (!left)
			break;
		push_full_segment(sk, c, skb);
	}
	return 0;
}

} // namespace

int
tcp_sendmsg(kiocb *, sock *sk, msghdr *msg, size_t size)
{
	send_call c = {msg, int(msg->msg_flags), 0, 0, 0, 0, false};
	sock_guard guard(sk);
	c.timeo = (c.flags & MSG_DONTWAIT) ? 0 : sk->sndtimeo;
	int err = begin_send(sk, &c, size);
	if (err > 0)
		return c.copied;
	if (!err) {
		if (sk->sk_socket)
			socket_clear_flag(sk->sk_socket, SOCKET_ASYNC_NOSPACE);
		refresh_goal(sk, &c);
		err = -EPIPE;
		if (!sk->err && !(sk->shutdown & SEND_SHUTDOWN))
			err = copy_message(sk, &c, int(size) - c.copied);
		if (!err) {
			if (c.copied)
				tcp_push_after_write(sk, c.flags, c.mss, tcp_sk(sk)->nagle_mode,
						     c.size_goal);
			return c.copied;
		}
	}
	if (c.copied) {
		refresh_goal(sk, &c);
		tcp_push_after_write(sk, c.flags, c.mss, tcp_sk(sk)->nagle_mode, c.size_goal);
		return c.copied;
	}
	return sk_stream_error(sk, unsigned(c.flags), err);
}

// Pages go through the copying send: segments never borrow the caller's pages.
int
tcp_sendpage(sock *sk, page *pg, int offset, size_t size, int flags)
{
	if (!sk->sk_socket)
		return -EPIPE;
	return int(sock_no_sendpage(sk->sk_socket, pg, offset, size, flags));
}

} // namespace kernel
