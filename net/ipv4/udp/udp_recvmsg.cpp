// The receive call of UDP and UDP-Lite socks: one datagram per call, its checksum verified
// while it is copied when nothing earlier needed it, bad datagrams dropped on the way so
// that the caller gets the next good one; and the first-good-datagram length that poll and
// SIOCINQ report.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/udp/udp.h>
#include <kernel/sched/cond_resched.h>
#include <lib/string.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "../../udp/udp_internal.h"

namespace kernel {

namespace {

// Copies the payload into the vector: 0, -EINVAL (bad checksum) or -EFAULT.
int
udp_copy_payload(sock *, sk_buff *skb, msghdr *msg, unsigned copied, unsigned ulen)
{
	const bool check_first = copied < ulen || UDP_SKB_CB(skb)->partial_cov;
	if (check_first && !udp_csum_verify(skb))
		return -EINVAL;
	if (udp_csum_known_good(skb))
		return skb_copy_datagram_iovec(skb, sizeof(udphdr), msg->msg_iov, int(copied));
	return skb_copy_and_csum_datagram_iovec(skb, sizeof(udphdr), msg->msg_iov);
}

// A datagram found bad: counted once, by whoever takes it off the queue.
void
udp_kill_bad(sock *sk, sk_buff *skb, unsigned flags)
{
	const bool slow = lock_sock_fast(sk);
	if (!skb_kill_datagram(sk, skb, flags)) {
		net_namespace *net = udp_sock_net(sk);
		udp_stats_inc(net, UDP_MIB_CSUMERRORS, udp_is_lite(sk));
		udp_stats_inc(net, UDP_MIB_INERRORS, udp_is_lite(sk));
	}
	unlock_sock_fast(sk, slow);
	if (need_resched())
		(void)_cond_resched();
}

} // namespace

int
udp_read_datagram(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags,
		  int *addr_len)
{
	if (unsigned(flags) & MSG_ERRQUEUE)
		return ip_read_error_queue(sk, msg, int(len), addr_len);
	for (;;) {
		int peeked = 0, off = 0, err = 0;
		const unsigned rflags = unsigned(flags) | (noblock ? MSG_DONTWAIT : 0);
		sk_buff *skb = __skb_recv_datagram(sk, rflags, &peeked, &off, &err);
		if (!skb)
			return err;
		const unsigned ulen = skb->len - sizeof(udphdr);
		unsigned copied = unsigned(len);
		if (copied > ulen)
			copied = ulen;
		else if (copied < ulen)
			msg->msg_flags |= MSG_TRUNC;
		err = udp_copy_payload(sk, skb, msg, copied, ulen);
		if (err == -EINVAL) {
			udp_kill_bad(sk, skb, rflags);
			msg->msg_flags &= ~MSG_TRUNC;
			continue;
		}
		const bool peek = unsigned(flags) & MSG_PEEK;
		if (err) {
			if (!peek) {
				atomic_inc(&sk->drops);
				udp_stats_inc(udp_sock_net(sk), UDP_MIB_INERRORS, udp_is_lite(sk));
			}
			skb_free_datagram_locked(sk, skb);
			return err;
		}
		if (!peek)
			udp_stats_inc(udp_sock_net(sk), UDP_MIB_INDATAGRAMS, udp_is_lite(sk));
		__sock_recv_ts_and_drops(msg, sk, skb);
		ip_recv_source_name(msg, skb, udp_hdr(skb)->source, addr_len);
		if (inet_sk(sk)->control_flags)
			ip_cmsg_recv(msg, skb);
		const int result = int(unsigned(flags) & MSG_TRUNC ? ulen : copied);
		skb_free_datagram_locked(sk, skb);
		return result;
	}
}

unsigned
udp_first_datagram_length(sock *sk)
{
	skb_queue kill;
	skb_queue_init(&kill);
	net_namespace *net = udp_sock_net(sk);
	const bool lite = udp_is_lite(sk);
	unsigned result = 0;
	local_bh_disable();
	sk_buff *skb;
	while ((skb = skb_peek(&sk->receive_queue))) {
		if (udp_csum_verify(skb)) {
			result = skb->len;
			break;
		}
		udp_stats_inc(net, UDP_MIB_CSUMERRORS, lite);
		udp_stats_inc(net, UDP_MIB_INERRORS, lite);
		atomic_inc(&sk->drops);
		__skb_unlink(skb, &sk->receive_queue);
		skb_queue_tail(&kill, skb);
	}
	local_bh_enable();
	if (!skb_queue_empty(&kill)) {
		const bool slow = lock_sock_fast(sk);
		skb_queue_purge(&kill);
		sk_mem_reclaim(sk);
		unlock_sock_fast(sk, slow);
	}
	return result;
}

} // namespace kernel
