// The IPv6 records of a socket's error queue: ICMPv6 errors about the socket's packets and
// errors the sending path found itself, each a buffer whose control block holds the
// extended error, where the offender's peer address lies and its port; and their receive
// with MSG_ERRQUEUE, also for the IPv4 records of a dual-stack socket.
//
// Queueing runs in softirq context (ICMPv6) or under the socket lock (local errors) and
// never sleeps: a record that cannot be had or charged is dropped.
#include <kernel/errno.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/errqueue.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

namespace kernel {

static_assert(sizeof(ipv6_packet_state) <= sizeof(skb_err_cb::protocol_area),
	      "a record keeps the IPv6 control block of the packet it reports");
static_assert(sizeof(ipv6_recverr_data) == 44);

namespace {

bool
is_ipv4(const sk_buff *skb)
{
	return skb->protocol == cpu_to_be16(ETH_P_IP);
}

const u8 *
network_header(const sk_buff *skb)
{
	return skb->head + skb->l3_off;
}

// The peer the reported packet was sent to, v4-mapped for an IPv4 record.
void
offender_peer(sk_buff *skb, sockaddr_in6 *sin6)
{
	const skb_err_cb *cb = skb_err(skb);
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = cb->port;
	auto *addr = reinterpret_cast<in6_addr *>(sin6->sin6_addr);
	if (is_ipv4(skb)) {
		u32 v4;
		memcpy(&v4, network_header(skb) + cb->addr_offset, sizeof(v4));
		ipv6_addr_set_v4mapped(v4, addr);
		return;
	}
	memcpy(addr, network_header(skb) + cb->addr_offset, sizeof(*addr));
	if (ipv6_addr_needs_scope(addr))
		sin6->sin6_scope_id = u32(IP6CB(skb)->iif);
}

// Who sent the ICMP message, and that message's own control messages.
void
offender_sender(sock *sk, msghdr *msg, sk_buff *skb, sockaddr_in6 *sin6)
{
	sin6->sin6_family = AF_INET6;
	auto *addr = reinterpret_cast<in6_addr *>(sin6->sin6_addr);
	if (is_ipv4(skb)) {
		ipv6_addr_set_v4mapped(ip_hdr(skb)->saddr, addr);
		if (inet_sk(sk)->control_flags)
			ip_cmsg_recv(msg, skb);
		return;
	}
	*addr = ipv6_hdr(skb)->saddr;
	if (ipv6_addr_needs_scope(addr))
		sin6->sin6_scope_id = u32(IP6CB(skb)->iif);
	if (inet6_sk(sk)->rxopt)
		ip6_datagram_recv_ctl(sk, msg, skb);
}

} // namespace

void
ipv6_icmp_error_queue(sock *sk, sk_buff *skb, int err, u16 port, u32 info, u8 *payload)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	if (!np || !np->recverr)
		return;
	sk_buff *copy = skb_clone(skb, GFP_ATOMIC);
	if (!copy)
		return;
	const auto *icmph = reinterpret_cast<const icmp6hdr *>(copy->head + copy->l4_off);
	// The quoted header follows the ICMPv6 header; the peer is its destination.
	const u8 *quoted_daddr = reinterpret_cast<const u8 *>(icmph + 1) +
				 __builtin_offsetof(ipv6hdr, daddr);
	copy->protocol = cpu_to_be16(ETH_P_IPV6);
	skb_err_fill(copy, err, SO_EE_ORIGIN_ICMP6, icmph->type, icmph->code, info,
		     u16(quoted_daddr - network_header(copy)), port);
	skb_pull(copy, unsigned(payload - copy->data));
	skb_reset_transport_header(copy);
	sock_queue_err_or_free(sk, copy);
}

void
ipv6_local_error_queue(sock *sk, int err, const flow_key *fl, u32 info)
{
	// Packets of the kernel's own control socks, or of none, report to nobody.
	const ipv6_sock_state *np = inet6_sk(sk);
	if (!np || !np->recverr)
		return;
	sk_buff *skb = alloc_skb(sizeof(ipv6hdr), GFP_ATOMIC);
	if (!skb)
		return;
	skb->protocol = cpu_to_be16(ETH_P_IPV6);
	skb_reset_network_header(skb);
	auto *hdr = reinterpret_cast<ipv6hdr *>(skb_put(skb, sizeof(ipv6hdr)));
	memset(hdr, 0, sizeof(*hdr));
	memcpy(&hdr->daddr, fl->u.ip6.daddr, sizeof(hdr->daddr));
	skb_err_fill(skb, err, SO_EE_ORIGIN_LOCAL, 0, 0, info, __builtin_offsetof(ipv6hdr, daddr),
		     fl->u.ip6.transport.ports.dport);
	IP6CB(skb)->iif = 0;
	skb_pull(skb, sizeof(ipv6hdr));
	skb_reset_transport_header(skb);
	sock_queue_err_or_free(sk, skb);
}

namespace {

// The notice as its reader gets it, kept in the control block of a header-sized buffer.
struct rxpmtu_cb {
	sockaddr_in6 addr;
	u32 mtu;
};
static_assert(sizeof(rxpmtu_cb) == 32);
static_assert(sizeof(rxpmtu_cb) <= sizeof(sk_buff::control_block));

rxpmtu_cb *
pmtu_cb(sk_buff *skb)
{
	return reinterpret_cast<rxpmtu_cb *>(skb->control_block);
}

} // namespace

void
ipv6_local_rxpmtu_queue(sock *sk, const flow_key *fl, u32 mtu)
{
	ipv6_sock_state *np = inet6_sk(sk);
	if (!np || !(np->rxopt & IPV6_RXOPT_RXPMTU))
		return;
	sk_buff *skb = alloc_skb(sizeof(ipv6hdr), GFP_ATOMIC);
	if (!skb)
		return;
	skb_reset_network_header(skb);
	auto *hdr = reinterpret_cast<ipv6hdr *>(skb_put(skb, sizeof(ipv6hdr)));
	memset(hdr, 0, sizeof(*hdr));
	memcpy(&hdr->daddr, fl->u.ip6.daddr, sizeof(hdr->daddr));
	rxpmtu_cb *cb = pmtu_cb(skb);
	memset(cb, 0, sizeof(*cb));
	cb->addr.sin6_family = AF_INET6;
	memcpy(cb->addr.sin6_addr, fl->u.ip6.daddr, 16);
	cb->addr.sin6_scope_id = u32(fl->common.oif);
	cb->mtu = mtu;
	skb_pull(skb, sizeof(ipv6hdr));
	skb_reset_transport_header(skb);
	if (sk_buff *old = xchg(&np->rxpmtu, skb))
		kfree_skb(old);
}

int
ipv6_rxpmtu_read(sock *sk, msghdr *msg, int len, int *addr_len)
{
	sk_buff *skb = xchg(&inet6_sk(sk)->rxpmtu, static_cast<sk_buff *>(nullptr));
	if (!skb)
		return -EAGAIN;
	const int copied = sock_report_copy(sk, msg, len, skb);
	if (copied < 0)
		return copied;
	const rxpmtu_cb *cb = pmtu_cb(skb);
	if (msg->msg_name) {
		memcpy(msg->msg_name, &cb->addr, sizeof(cb->addr));
		*addr_len = sizeof(cb->addr);
	}
	(void)put_cmsg(msg, SOL_IPV6, IPV6_PATHMTU, sizeof(*cb), cb);
	kfree_skb(skb);
	return copied;
}

int
ipv6_recv_error(sock *sk, msghdr *msg, int len, int *addr_len)
{
	sk_buff *skb = sock_dequeue_err_skb(sk);
	if (!skb)
		return -EAGAIN;
	const int copied = sock_report_copy(sk, msg, len, skb);
	if (copied < 0)
		return copied;
	if (msg->msg_name) {
		auto *sin6 = static_cast<sockaddr_in6 *>(msg->msg_name);
		memset(sin6, 0, sizeof(*sin6));
		offender_peer(skb, sin6);
		*addr_len = sizeof(*sin6);
	}
	ipv6_recverr_data data = {};
	data.ee = skb_err(skb)->ee;
	if (data.ee.ee_origin != SO_EE_ORIGIN_LOCAL)
		offender_sender(sk, msg, skb, &data.offender);
	(void)put_cmsg(msg, SOL_IPV6, IPV6_RECVERR, sizeof(data), &data);
	msg->msg_flags |= MSG_ERRQUEUE;
	kfree_skb(skb);
	return copied;
}

} // namespace kernel
