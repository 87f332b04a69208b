// The receive call of UDP and UDP-Lite over IPv6: one datagram per call, its checksum
// verified while it is copied when nothing earlier did, bad ones dropped on the way; IPv4
// datagrams of a dual-stack socket count in the IPv4 counters.
#include <kernel/errno.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/udp/udp.h>
#include <kernel/sched/cond_resched.h>
#include <lib/byteorder.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/socket.h>

#include "../../udp/udp_internal.h"
#include "udp6_internal.h"

namespace kernel {

namespace {

// Hands one datagram's payload to the caller, with its source address, control data and flags.
// udp6_receive_message loops: copy_payload answers -EINVAL for a bad checksum, kill_bad then takes
// that packet off the queue, and the loop waits for the next one. Reads of the error queue and of
// the path MTU branch off before a datagram is taken.
bool
arrived_over_ipv4(const sk_buff *skb)
{
	return skb->protocol == cpu_to_be16(ETH_P_IP);
}

void
count(sock *sk, const sk_buff *skb, unsigned field)
{
	net_namespace *net = udp_sock_net(sk);
	if (arrived_over_ipv4(skb))
		udp_stats_inc(net, udp_stat(field), udp_is_lite(sk));
	else
		udp6_stats_inc(net, udp6_stat(field), udp_is_lite(sk));
}

// count hands one field number to both counter families, which works only while these values
// match.
static_assert(unsigned(UDP_MIB_INDATAGRAMS) == unsigned(UDP6_MIB_INDATAGRAMS) &&
	      unsigned(UDP_MIB_INERRORS) == unsigned(UDP6_MIB_INERRORS) &&
	      unsigned(UDP_MIB_CSUMERRORS) == unsigned(UDP6_MIB_CSUMERRORS));

int
copy_payload(sk_buff *skb, msghdr *msg, unsigned copied, unsigned ulen)
{
	// Copying and summing in one pass needs room for the whole payload, and a partly covered
	// packet's sum leaves out some of the data, so both cases are verified up front. A 100-byte
	// buffer for 300 bytes of payload gives 100 < 300 and forces the early check.
	const bool check_first = copied < ulen || UDP_SKB_CB(skb)->partial_cov;
	if (check_first && !udp_csum_verify(skb))
		return -EINVAL;
	if (udp_csum_known_good(skb))
		return skb_copy_datagram_iovec(skb, sizeof(udphdr), msg->msg_iov, int(copied));
	return skb_copy_and_csum_datagram_iovec(skb, sizeof(udphdr), msg->msg_iov);
}

void
kill_bad(sock *sk, sk_buff *skb, unsigned flags)
{
	const bool slow = lock_sock_fast(sk);
	// Counted only if this call removed the packet; after a peek another reader may have taken it
	// off first.
	if (!skb_kill_datagram(sk, skb, flags)) {
		count(sk, skb, UDP6_MIB_CSUMERRORS);
		count(sk, skb, UDP6_MIB_INERRORS);
	}
	unlock_sock_fast(sk, slow);
	if (need_resched())
		(void)_cond_resched();
}

} // namespace

int
udp6_receive_message(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags,
		     int *addr_len)
{
	if (unsigned(flags) & MSG_ERRQUEUE)
		return ipv6_recv_error(sk, msg, int(len), addr_len);
	if ((inet6_sk(sk)->rxopt & IPV6_RXOPT_RXPMTU) && inet6_sk(sk)->rxpmtu)
		return ipv6_rxpmtu_read(sk, msg, int(len), addr_len);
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
		err = copy_payload(skb, msg, copied, ulen);
		if (err == -EINVAL) {
			kill_bad(sk, skb, rflags);
			// The flag described the discarded datagram; the next one may fit.
			msg->msg_flags &= ~MSG_TRUNC;
			continue;
		}
		const bool peek = unsigned(flags) & MSG_PEEK;
		if (err) {
			if (!peek) {
				atomic_inc(&sk->drops);
				count(sk, skb, UDP6_MIB_INERRORS);
			}
			skb_free_datagram_locked(sk, skb);
			return err;
		}
		// A peeked datagram stays queued and is counted when it is really read.
		if (!peek)
			count(sk, skb, UDP6_MIB_INDATAGRAMS);
		__sock_recv_ts_and_drops(msg, sk, skb);
		ip6_recv_source_name(msg, skb, udp_hdr(skb)->source, addr_len);
		if (arrived_over_ipv4(skb)) {
			if (inet_sk(sk)->control_flags)
				ip_cmsg_recv(msg, skb);
		} else if (inet6_sk(sk)->rxopt) {
			ip6_datagram_recv_ctl(sk, msg, skb);
		}
		// MSG_TRUNC asks for the real length: 300 bytes read into a 100-byte buffer return 300
		// with it and 100 without.
		const int result = int(unsigned(flags) & MSG_TRUNC ? ulen : copied);
		skb_free_datagram_locked(sk, skb);
		return result;
	}
}

} // namespace kernel
