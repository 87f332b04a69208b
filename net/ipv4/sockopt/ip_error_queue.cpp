// The IPv4 records of a socket's error queue: ICMP errors about the socket's packets and
// errors the sending path found itself (an oversized datagram), each kept as a buffer
// whose control block holds the extended error, where in the buffer the offender's peer
// address lies and its port; and their receive with MSG_ERRQUEUE.
//
// Queueing runs in softirq context (ICMP errors) or under the socket lock (local errors)
// and never sleeps: a record that cannot be had or charged is dropped.
#include <kernel/errno.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <lib/string.h>
#include <uapi/net/errqueue.h>
#include <uapi/net/icmp.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

namespace kernel {

static_assert(sizeof(ipv4_skb_cb) <= sizeof(skb_err_cb::protocol_area),
	      "a record keeps the IPv4 control block of the packet it reports");
static_assert(__builtin_offsetof(skb_err_cb, ee) == 24);
static_assert(__builtin_offsetof(skb_err_cb, addr_offset) == 40);
static_assert(__builtin_offsetof(skb_err_cb, port) == 42);

void
ip_queue_icmp_error(sock *sk, sk_buff *skb, int err, u16 port, u32 info, u8 *payload)
{
	sk_buff *copy = skb_clone(skb, GFP_ATOMIC);
	if (!copy)
		return;
	const icmphdr *icmph = icmp_hdr(copy);
	// The quoted header follows the ICMP header; the peer is its destination.
	const u8 *quoted_daddr = reinterpret_cast<const u8 *>(icmph + 1) +
				 __builtin_offsetof(iphdr, daddr);
	skb_err_fill(copy, err, SO_EE_ORIGIN_ICMP, icmph->type, icmph->code, info,
		     static_cast<u16>(quoted_daddr - (copy->head + copy->l3_off)), port);
	// Packet information about the ICMP message, for the control messages of its receive.
	ip_rx_pktinfo_save(sk, copy);
	skb_pull(copy, static_cast<unsigned>(payload - copy->data));
	skb_reset_transport_header(copy);
	sock_queue_err_or_free(sk, copy);
}

void
ip_queue_local_error(sock *sk, int err, u32 daddr, u16 port, u32 info)
{
	if (!inet_sk(sk)->recv_errors)
		return;
	sk_buff *skb = alloc_skb(sizeof(iphdr), GFP_ATOMIC);
	if (!skb)
		return;
	skb_reset_network_header(skb);
	auto *iph = reinterpret_cast<iphdr *>(skb_put(skb, sizeof(iphdr)));
	memset(iph, 0, sizeof *iph);
	iph->daddr = daddr;
	skb_err_fill(skb, err, SO_EE_ORIGIN_LOCAL, 0, 0, info, __builtin_offsetof(iphdr, daddr),
		     port);
	skb_pull(skb, sizeof(iphdr));
	skb_reset_transport_header(skb);
	sock_queue_err_or_free(sk, skb);
}

namespace {

// The peer the reported packet was sent to, as the receive's name.
void
put_reported_peer(msghdr *msg, sk_buff *skb, int *addr_len)
{
	if (!msg->msg_name)
		return;
	const skb_err_cb *cb = skb_err(skb);
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = cb->port;
	memcpy(sin.sin_addr, skb->head + skb->l3_off + cb->addr_offset, sizeof sin.sin_addr);
	memcpy(msg->msg_name, &sin, sizeof sin);
	*addr_len = sizeof sin;
}

} // namespace

int
ip_read_error_queue(sock *sk, msghdr *msg, int len, int *addr_len)
{
	sk_buff *skb = sock_dequeue_err_skb(sk);
	if (!skb)
		return -EAGAIN;
	const int copied = sock_report_copy(sk, msg, len, skb);
	if (copied < 0)
		return copied;
	__sock_recv_wifi_status(msg, sk, skb);
	put_reported_peer(msg, skb, addr_len);

	ip_recverr_data data = {};
	data.ee = skb_err(skb)->ee;
	if (data.ee.ee_origin == SO_EE_ORIGIN_ICMP) {
		data.offender.sin_family = AF_INET;
		memcpy(data.offender.sin_addr, &ip_hdr(skb)->saddr, sizeof data.offender.sin_addr);
		if (inet_sk(sk)->control_flags)
			ip_cmsg_recv(msg, skb);
	}
	(void)put_cmsg(msg, SOL_IP, IP_RECVERR, sizeof data, &data);
	msg->msg_flags |= MSG_ERRQUEUE;
	kfree_skb(skb);
	return copied;
}

} // namespace kernel
