// What raw IPv6 socks receive: a copy of every packet of their protocol addressed to them,
// ICMPv6 messages passing the type filter, and the receive call that reads them from the
// upper-layer header on.
//
// Delivery runs in the receive softirq under the table's lock; the receive call sleeps in
// the datagram layer.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include "ipv6_raw.h"
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "raw6_internal.h"

namespace kernel {

constinit raw_hash_table raw_v6_hashinfo = {};

namespace {

sock *
chain_next(sock *sk)
{
	hlist_node *next = sk->common.node.next;
	return next ? hlist_entry(next, sock, common.node) : nullptr;
}

bool
address_matches(const u8 *bound, const in6_addr *addr)
{
	static constexpr u8 any[16] = {};
	return !memcmp(bound, any, 16) || !memcmp(bound, addr, 16);
}

// The next sock from sk on that takes packets of protocol from raddr to laddr on dif.
sock *
raw6_match_next(sock *sk, unsigned protocol, const in6_addr *laddr, const in6_addr *raddr,
		int dif)
{
	for (; sk; sk = chain_next(sk)) {
		const sock_common *c = &sk->common;
		if (c->num != protocol || !address_matches(c->v6_daddr, raddr) ||
		    (c->bound_dev_if && c->bound_dev_if != dif))
			continue;
		// A multicast destination passes every sock; group filters are the memberships'.
		if (ipv6_addr_is_multicast(laddr) || address_matches(c->v6_rcv_saddr, laddr))
			return sk;
	}
	return nullptr;
}

bool
filter_blocks(const sock *sk, const sk_buff *skb)
{
	u8 type;
	if (skb_copy_bits(skb, 0, &type, 1))
		return true;
	return (raw6_sk(sk)->filter[type >> 5] >> (type & 31)) & 1;
}

bool
sum_known_good(const sk_buff *skb)
{
	return skb->ip_summed == CSUM_UNNECESSARY || skb->csum_verified;
}

// The payload's sum, seeded with the pseudo-header's, adds up.
bool
sum_verifies(sk_buff *skb)
{
	return sum_known_good(skb) || !__skb_checksum_complete(skb);
}

// What a read must still check: nothing for a sock that takes any sum or for a device sum
// that adds up, else the pseudo-header's sum as the seed.
void
sum_prepare(sock *sk, sk_buff *skb)
{
	if (!raw6_sk(sk)->checksum) {
		skb->ip_summed = CSUM_UNNECESSARY;
		return;
	}
	if (sum_known_good(skb))
		return;
	const ipv6hdr *hdr = ipv6_hdr(skb);
	const u32 pseudo = ipv6_pseudo_sum(&hdr->saddr, &hdr->daddr, skb->len, sk->common.num, 0);
	if (skb->ip_summed == CSUM_COMPLETE && !csum_fold(csum_block_add(skb->csum, pseudo, 0))) {
		skb->ip_summed = CSUM_UNNECESSARY;
		return;
	}
	skb->ip_summed = CSUM_NONE;
	skb->csum = pseudo;
	skb->csum_verified = 0;
}

void
drop(sock *sk, sk_buff *skb)
{
	atomic_inc(&sk->drops);
	kfree_skb(skb);
}

// Copies copied bytes of the payload, checking a sum not yet known: 0, -EINVAL for a bad
// sum, or -EFAULT.
int
copy_checked(sk_buff *skb, msghdr *msg, size_t copied)
{
	if (sum_known_good(skb))
		return skb_copy_datagram_iovec(skb, 0, msg->msg_iov, int(copied));
	if (copied < skb->len) {
		if (!sum_verifies(skb))
			return -EINVAL;
		return skb_copy_datagram_iovec(skb, 0, msg->msg_iov, int(copied));
	}
	return skb_copy_and_csum_datagram_iovec(skb, 0, msg->msg_iov);
}

} // namespace

void
raw6_sock_receive(sock *sk, sk_buff *skb)
{
	if (!xfrm6_policy_check(sk, XFRM_POLICY_IN, skb)) {
		drop(sk, skb);
		return;
	}
	sum_prepare(sk, skb);
	// Whole packets from the user's own header on are checked before they wait.
	if (inet_sk(sk)->header_included && !sum_verifies(skb)) {
		drop(sk, skb);
		return;
	}
	(void)raw6_queue_datagram(sk, skb);
}

int
raw6_queue_datagram(sock *sk, sk_buff *skb)
{
	if ((raw6_sk(sk)->checksum || sk->filter) && !sum_verifies(skb)) {
		drop(sk, skb);
		return 1;
	}
	skb_dst_drop(skb);
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		drop(sk, skb);
		return 1;
	}
	return 0;
}

bool
raw6_local_deliver_walk(sk_buff *skb, u8 nexthdr)
{
	const ipv6hdr *hdr = ipv6_hdr(skb);
	const int dif = skb->dev ? skb->dev->ifindex : 0;
	bool matched = false;
	spin_bh_guard guard(&raw_v6_hashinfo.lock);
	hlist_node *first = raw_v6_hashinfo.chains[nexthdr].first;
	sock *sk = first ? hlist_entry(first, sock, common.node) : nullptr;
	for (sk = raw6_match_next(sk, nexthdr, &hdr->daddr, &hdr->saddr, dif); sk;
	     sk = raw6_match_next(chain_next(sk), nexthdr, &hdr->daddr, &hdr->saddr, dif)) {
		matched = true;
		if (nexthdr == IPPROTO_ICMPV6 && filter_blocks(sk, skb))
			continue;
		if (sk_buff *copy = skb_clone(skb, GFP_ATOMIC))
			raw6_sock_receive(sk, copy);
	}
	return matched;
}

void
raw6_icmp_error_fanout(sk_buff *skb, u8 nexthdr, u8 type, u8 code, int inner, u32 info)
{
	const auto *quoted = reinterpret_cast<const ipv6hdr *>(skb->data);
	const int dif = skb->dev ? skb->dev->ifindex : 0;
	spin_bh_guard guard(&raw_v6_hashinfo.lock);
	hlist_node *first = raw_v6_hashinfo.chains[nexthdr].first;
	sock *sk = first ? hlist_entry(first, sock, common.node) : nullptr;
	for (sk = raw6_match_next(sk, nexthdr, &quoted->saddr, &quoted->daddr, dif); sk;
	     sk = raw6_match_next(chain_next(sk), nexthdr, &quoted->saddr, &quoted->daddr, dif)) {
		ipv6_sock_state *np = inet6_sk(sk);
		if (!np->recverr && sk->common.state != TCP_ESTABLISHED)
			continue;
		int err = 0;
		bool fatal = icmpv6_err_convert(type, code, &err);
		if (type == ICMPV6_PKT_TOOBIG) {
			ip6_sk_update_pmtu(skb, sk, info);
			fatal = np->pmtudisc == IPV6_PMTUDISC_DO;
		}
		if (type == ICMPV6_REDIRECT) {
			ip6_sk_redirect(skb, sk);
			continue;
		}
		if (np->recverr) {
			u8 *payload = inet_sk(sk)->header_included ? skb->data : skb->data + inner;
			ipv6_icmp_error_queue(sk, skb, err, 0, info, payload);
		}
		if (np->recverr || fatal) {
			sk->err = err;
			sk->error_report(sk);
		}
	}
}

int
raw6_receive_message(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags,
		     int *addr_len)
{
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (flags & MSG_ERRQUEUE)
		return ipv6_recv_error(sk, msg, int(len), addr_len);
	if ((inet6_sk(sk)->rxopt & IPV6_RXOPT_RXPMTU) && inet6_sk(sk)->rxpmtu)
		return ipv6_rxpmtu_read(sk, msg, int(len), addr_len);
	int err;
	sk_buff *skb = skb_recv_datagram(sk, unsigned(flags), noblock, &err);
	if (!skb)
		return err;
	size_t copied = skb->len;
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	err = copy_checked(skb, msg, copied);
	if (err == -EINVAL) {
		// A bad sum costs this read the packet; the next read takes the next one.
		(void)skb_kill_datagram(sk, skb, unsigned(flags));
		return noblock || (flags & MSG_DONTWAIT) ? -EAGAIN : -EHOSTUNREACH;
	}
	if (!err) {
		sock_recv_timestamp(msg, sk, skb);
		ip6_recv_source_name(msg, skb, 0, addr_len);
		if (inet6_sk(sk)->rxopt)
			ip6_datagram_recv_ctl(sk, msg, skb);
	}
	const size_t whole = skb->len;
	skb_free_datagram(sk, skb);
	if (err)
		return err;
	return int(flags & MSG_TRUNC ? whole : copied);
}

} // namespace kernel
