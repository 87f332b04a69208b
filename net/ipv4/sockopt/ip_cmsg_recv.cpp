// The SOL_IP control messages of a receive, each delivered when the socket turned its flag
// on: packet information, TTL, TOS, the received options as they came and as a reply would
// carry them, and the original destination address and port.
//
// Packet information needs the input route, which a queued buffer no longer holds: before
// queueing, ip_rx_pktinfo_save keeps the interface and the reply's source address in the
// first eight bytes of the control block. Those hold the option record's first hop and next
// hop, which only forwarding reads; the option offsets behind them stay intact.
#include <kernel/net/core/dst.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/socket.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

struct ipv4_pktinfo_cb {
	s32 ifindex;
	u32 spec_dst;
};
static_assert(sizeof(ipv4_pktinfo_cb) == 8);
static_assert(__builtin_offsetof(ipv4_skb_cb, opt) == 0);
static_assert(__builtin_offsetof(ip_option_info, optlen) == sizeof(ipv4_pktinfo_cb),
	      "packet information covers only the first and next hop");

ipv4_pktinfo_cb *
pktinfo_cb(sk_buff *skb)
{
	return reinterpret_cast<ipv4_pktinfo_cb *>(skb->control_block);
}

void
put_pktinfo(msghdr *msg, sk_buff *skb)
{
	const ipv4_pktinfo_cb *saved = pktinfo_cb(skb);
	const in_pktinfo info = {
		.ipi_ifindex = saved->ifindex,
		.ipi_spec_dst = saved->spec_dst,
		.ipi_addr = ip_hdr(skb)->daddr,
	};
	(void)put_cmsg(msg, SOL_IP, IP_PKTINFO, sizeof info, &info);
}

void
put_ttl(msghdr *msg, sk_buff *skb)
{
	const int ttl = ip_hdr(skb)->ttl;
	(void)put_cmsg(msg, SOL_IP, IP_TTL, sizeof ttl, &ttl);
}

void
put_tos(msghdr *msg, sk_buff *skb)
{
	(void)put_cmsg(msg, SOL_IP, IP_TOS, 1, &ip_hdr(skb)->tos);
}

void
put_received_options(msghdr *msg, sk_buff *skb)
{
	const unsigned optlen = IPCB(skb)->opt.optlen;
	if (optlen)
		(void)put_cmsg(msg, SOL_IP, IP_RECVOPTS, static_cast<int>(optlen), ip_hdr(skb) + 1);
}

void
put_reply_options(msghdr *msg, sk_buff *skb)
{
	if (!IPCB(skb)->opt.optlen)
		return;
	ip_options_data reply;
	if (ip_options_echo_for_reply(&reply, skb, &IPCB(skb)->opt)) {
		msg->msg_flags |= MSG_CTRUNC;
		return;
	}
	ip_options_restore(&reply.opt);
	(void)put_cmsg(msg, SOL_IP, IP_RETOPTS, reply.opt.optlen, reply.data);
}

void
put_original_destination(msghdr *msg, sk_buff *skb)
{
	const unsigned end = static_cast<unsigned>(skb->tail - skb->head);
	if (skb->l4_off == SKB_OFFSET_UNSET || skb->l4_off + 4u > end)
		return;
	const u8 *ports = skb->head + skb->l4_off;
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	memcpy(&sin.sin_port, ports + 2, sizeof sin.sin_port);
	memcpy(sin.sin_addr, &ip_hdr(skb)->daddr, sizeof sin.sin_addr);
	(void)put_cmsg(msg, SOL_IP, IP_ORIGDSTADDR, sizeof sin, &sin);
}

} // namespace

void
ip_rx_pktinfo_save(const sock *sk, sk_buff *skb)
{
	ipv4_pktinfo_cb *saved = pktinfo_cb(skb);
	const ipv4_route *rt = skb_route(skb);
	// IPv6 sockets asking for their own packet information come with IPv6.
	if ((inet_sk(sk)->control_flags & IP_CMSG_PKTINFO) && rt) {
		saved->ifindex = rt->iif ? rt->iif : skb->arrival_ifindex;
		saved->spec_dst = fib_reply_spec_dst(skb);
	} else {
		saved->ifindex = 0;
		saved->spec_dst = 0;
	}
	skb_dst_drop(skb);
}

void
ip_cmsg_recv(msghdr *msg, sk_buff *skb)
{
	struct step {
		u16 flag;
		void (*put)(msghdr *msg, sk_buff *skb);
	};
	// In flag order; IP_PASSSEC has no message, there being no security contexts.
	static constexpr step steps[] = {
		{IP_CMSG_PKTINFO, put_pktinfo},
		{IP_CMSG_TTL, put_ttl},
		{IP_CMSG_TOS, put_tos},
		{IP_CMSG_RECVOPTS, put_received_options},
		{IP_CMSG_RETOPTS, put_reply_options},
		{IP_CMSG_ORIGDSTADDR, put_original_destination},
	};
	const u16 flags = inet_sk(skb->sock)->control_flags;
	for (const step &s : steps)
		if (flags & s.flag)
			s.put(msg, skb);
}

void
ip_recv_source_name(msghdr *msg, const sk_buff *skb, u16 port, int *addr_len)
{
	auto *sin = static_cast<sockaddr_in *>(msg->msg_name);
	if (!sin)
		return;
	sin->sin_family = AF_INET;
	sin->sin_port = port;
	memcpy(sin->sin_addr, &ip_hdr(skb)->saddr, 4);
	memset(sin->sin_zero, 0, sizeof(sin->sin_zero));
	*addr_len = sizeof(*sin);
}

} // namespace kernel
