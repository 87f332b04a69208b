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

int
tcp_sendmsg(kiocb *, sock *sk, msghdr *msg, size_t size)
{
	tcp_connection *tp = tcp_sk(sk);
	const int flags = int(msg->msg_flags);
	int copied = 0, err = 0;
	sock_guard guard(sk);
	long timeo = (flags & MSG_DONTWAIT) ? 0 : sk->sndtimeo;
	if (flags & MSG_FASTOPEN) {
		err = tcp_sendmsg_fastopen(sk, msg, size, &copied);
		if (err == -EINPROGRESS && copied > 0)
			return copied;
		if (err) {
			copied = 0;
			goto fail;
		}
	}
	if (!tcp_state_in(tcp_state(sk), TCPF_ESTABLISHED | TCPF_CLOSE_WAIT) &&
	    !(tcp_state(sk) == TCP_SYN_RECV && tp->fo_request)) {
		err = sk_stream_wait_connect(sk, &timeo);
		if (err)
			goto fail;
	}
	if (sk->sk_socket)
		socket_clear_flag(sk->sk_socket, SOCKET_ASYNC_NOSPACE);
	{
		int size_goal;
		unsigned mss = tcp_send_mss_goal(sk, &size_goal, flags);
		err = -EPIPE;
		if (sk->err || (sk->shutdown & SEND_SHUTDOWN))
			goto fail;
		int left = int(size) - copied;
		bool sg = sk->route_caps & NETIF_F_SG;
		bool frags_full = false;
		while (left > 0) {
			sk_buff *skb = unsent_tail(sk);
			int room = skb && !frags_full ? size_goal - int(skb->len) : 0;
			if (skb && !sg && skb_tailroom(skb) < room)
				room = skb_tailroom(skb);
			frags_full = false;
			if (room <= 0) {
				const bool no_space = !sk_stream_memory_free(sk);
				const unsigned linear = sg && unsigned(size_goal) > TCP_SG_LINEAR
								? TCP_SG_LINEAR
								: unsigned(size_goal);
				skb = no_space ? nullptr : alloc_send_segment(sk, linear);
				if (!skb) {
					// Out of send buffer or of memory: push what is in, then sleep.
					if (no_space && sk->sk_socket)
						socket_set_flag(sk->sk_socket, SOCKET_NOSPACE);
					if (copied)
						tcp_push_after_write(sk, flags & ~int(MSG_MORE), mss,
								     TCP_NAGLE_PUSH, size_goal);
					err = sk_stream_wait_memory(sk, &timeo);
					if (err)
						goto fail;
					mss = tcp_send_mss_goal(sk, &size_goal, flags);
					sg = sk->route_caps & NETIF_F_SG;
					continue;
				}
				// With checksum offload the copy sums nothing. Without it the
				// linear copy sums the payload on its way in: summing it later
				// would take a second pass, and a copy of the sent clone to
				// write the result.
				skb->ip_summed = sg || sk->route_caps & NETIF_F_ALL_CSUM
							 ? CSUM_PARTIAL
							 : CSUM_NONE;
				queue_new_segment(sk, skb);
				room = size_goal < skb_tailroom(skb) || sg ? size_goal : skb_tailroom(skb);
			}
			int chunk = room < left ? room : left;
			const int at = int(skb->len);
			if (sg && skb_tailroom(skb) <= 0) {
				const int took = copy_to_page_frag(sk, skb, msg, copied, chunk);
				if (took == 0) {
					// Every fragment slot used: this segment is done.
					mark_push(tp, skb);
					frags_full = true;
					continue;
				}
				if (took == -ENOMEM) {
					if (sk->common.prot->enter_memory_pressure)
						sk->common.prot->enter_memory_pressure(sk);
					if (copied)
						tcp_push_after_write(sk, flags & ~int(MSG_MORE), mss,
								     TCP_NAGLE_PUSH, size_goal);
					err = sk_stream_wait_memory(sk, &timeo);
					if (err)
						goto fail;
					mss = tcp_send_mss_goal(sk, &size_goal, flags);
					sg = sk->route_caps & NETIF_F_SG;
					continue;
				}
				if (took < 0) {
					err = took;
					goto fail;
				}
				chunk = took;
			} else {
				if (sg && chunk > skb_tailroom(skb))
					chunk = skb_tailroom(skb);
				(void)skb_put(skb, unsigned(chunk));
				if (copy_into_linear(skb, at, msg, copied, chunk)) {
					skb->tail -= chunk;
					skb->len -= unsigned(chunk);
					if (!skb->len)
						free_unsent_segment(sk, skb);
					err = -EFAULT;
					goto fail;
				}
			}
			if (!copied)
				TCP_SKB_CB(skb)->hdr_flags &= u8(~TCPHDR_PSH);
			tp->write_end_seq += u32(chunk);
			TCP_SKB_CB(skb)->seq_end += u32(chunk);
			TCP_SKB_CB(skb)->tso_segs = 0;
			copied += chunk;
			left -= chunk;
			if (!left)
				break;
			// A one-page segment is full when its tail room is.
			if ((int(skb->len) < size_goal && (sg || skb_tailroom(skb) > 0)) ||
			    (flags & MSG_OOB) || tp->repair_on)
				continue;
			if (forced_push(tp)) {
				mark_push(tp, skb);
				tcp_push_pending(sk, mss, TCP_NAGLE_PUSH);
			} else if (skb == sk->send_head) {
				// A full one-page segment is shorter than the MSS: it goes out
				// through the pending push, Nagle bypassed as for a full one.
				if (skb->len >= mss)
					tcp_push_single(sk, mss);
				else
					tcp_push_pending(sk, mss, TCP_NAGLE_PUSH);
			}
		}
		if (copied)
			tcp_push_after_write(sk, flags, mss, tp->nagle_mode, size_goal);
		return copied;
	}
fail:
	if (copied) {
		int size_goal;
		const unsigned mss = tcp_send_mss_goal(sk, &size_goal, flags);
		tcp_push_after_write(sk, flags, mss, tp->nagle_mode, size_goal);
		return copied;
	}
	err = sk_stream_error(sk, unsigned(flags), err);
	return err;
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
