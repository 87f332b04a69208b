// The send call of raw IPv6 socks: user data becomes the payload behind the header the
// kernel builds (with the checksum written at the sock's offset when it asked for one), or,
// for protocol 255, the whole packet as the user wrote it.
//
// Appending runs under the socket lock; header-included sends need no lock.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/ipv6/ipv6.h>
#include "../cork/ipv6_cork.h"
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include "../flowlabel/ipv6_flowlabel.h"
#include "../exthdrs/ipv6_options.h"
#include "../ipv6_output.h"
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp_states.h>
#include <lib/byteorder.h>
#include <lib/iovec.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "raw6_internal.h"

namespace kernel {

namespace {

constexpr int sin6_len_min = 24;

int
raw6_destination(sock *sk, const msghdr *msg, flow_key *fl)
{
	const unsigned protocol = sk->common.num;
	in6_addr daddr;
	int oif = 0;
	if (const auto *sin6 = static_cast<const sockaddr_in6 *>(msg->msg_name)) {
		if (msg->msg_namelen < sin6_len_min)
			return -EINVAL;
		if (sin6->sin6_family && sin6->sin6_family != AF_INET6)
			return -EAFNOSUPPORT;
		// The port field names the protocol.
		const unsigned named = be16_to_cpu(sin6->sin6_port);
		if (named && (named != protocol || named > 255))
			return -EINVAL;
		memcpy(&daddr, sin6->sin6_addr, 16);
		if (msg->msg_namelen >= int(sizeof(sockaddr_in6)) && ipv6_addr_needs_scope(&daddr))
			oif = int(sin6->sin6_scope_id);
	} else {
		if (sk->common.state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		memcpy(&daddr, sk->common.v6_daddr, 16);
	}
	if (ipv6_addr_any(&daddr))
		daddr.s6_addr[15] = 1;
	const ipv6_sock_state *np = inet6_sk(sk);
	*fl = {};
	fl->common.proto = u8(protocol);
	fl->common.mark = sk->mark;
	fl->common.oif = oif ? oif : sk->common.bound_dev_if;
	memcpy(fl->u.ip6.daddr, &daddr, 16);
	memcpy(fl->u.ip6.saddr, &np->saddr, 16);
	fl->u.ip6.flowlabel = np->flow_label;
	return 0;
}

// ICMPv6 routes by type and code; they lead the user's data.
int
raw6_probe_type(sock *sk, const msghdr *msg, size_t len, flow_key *fl)
{
	if (sk->common.num != IPPROTO_ICMPV6 || len < 2)
		return 0;
	u8 head[2];
	if (memcpy_fromiovecend(head, msg->msg_iov, 0, 2))
		return -EFAULT;
	fl->u.ip6.transport.icmp.type = head[0];
	fl->u.ip6.transport.icmp.code = head[1];
	return 0;
}

sk_buff *
queue_end(sock *sk)
{
	return skb_queue_as_skb(&sk->write_queue);
}

unsigned
payload_start(const sk_buff *skb)
{
	return skb->l4_off - unsigned(skb->data - skb->head);
}

// The two checksum bytes at offset of the queued payload: cleared, then the sum over
// everything written there.
int
raw6_push_with_checksum(sock *sk, const flow_key *fl)
{
	const unsigned offset = unsigned(raw6_sk(sk)->offset);
	sk_buff *first = skb_peek(&sk->write_queue);
	if (!first)
		return 0;
	u8 *slot = nullptr;
	unsigned total = 0;
	for (sk_buff *q = first; q != queue_end(sk); q = q->next) {
		const unsigned start = payload_start(q), part = q->len - start;
		if (!slot && offset < total + part)
			slot = q->data + start + (offset - total);
		total += part;
	}
	if (offset + 1 >= total || !slot) {
		ip6_flush_pending_frames(sk);
		return -EINVAL;
	}
	slot[0] = slot[1] = 0;
	u32 sum = 0;
	unsigned at = 0;
	for (sk_buff *q = first; q != queue_end(sk); q = q->next) {
		const unsigned start = payload_start(q), part = q->len - start;
		sum = csum_block_add(sum, skb_checksum(q, int(start), int(part), 0), int(at));
		at += part;
		q->ip_summed = CSUM_NONE;
	}
	u16 check = csum_ipv6_magic(reinterpret_cast<const in6_addr *>(fl->u.ip6.saddr),
				    reinterpret_cast<const in6_addr *>(fl->u.ip6.daddr), total,
				    fl->common.proto, sum);
	if (!check && fl->common.proto == IPPROTO_UDP)
		check = 0xffff;
	memcpy(slot, &check, 2);
	return ip6_push_pending_frames(sk);
}

// Protocol 255: the user's bytes are the packet.
int
raw6_send_hdrinc(sock *sk, msghdr *msg, size_t len, flow_key *fl, dst *route, unsigned flags)
{
	net_device *dev = route->dev;
	const unsigned mtu = dev->mtu;
	if (len > mtu) {
		ipv6_local_error_queue(sk, EMSGSIZE, fl, mtu);
		return -EMSGSIZE;
	}
	if (flags & MSG_PROBE)
		return 0;
	const unsigned reserve = dev_link_reserve(dev);
	int err = 0;
	sk_buff *skb = sock_alloc_send_skb(sk, len + reserve + dev->needed_tailroom + 15,
					   flags & MSG_DONTWAIT, &err);
	if (!skb)
		return err;
	skb_reserve(skb, int(reserve));
	skb->protocol = cpu_to_be16(ETH_P_IPV6);
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	skb_reset_network_header(skb);
	u8 *data = skb_put(skb, unsigned(len));
	skb->l4_off = skb->l3_off;
	if (memcpy_fromiovecend(data, msg->msg_iov, 0, len)) {
		kfree_skb(skb);
		return -EFAULT;
	}
	dst_hold(route);
	skb->dst_ref = reinterpret_cast<uintptr_t>(route);
	inet6_device *idev = __in6_dev_get(dev);
	ip6_stats_add_pair(&init_net, idev, IPSTATS6_OUTREQUESTS, 1, IPSTATS6_OUTOCTETS, len);
	err = ip6_route_continue(sk, skb);
	if (err > 0)
		err = 0;
	if (err) {
		ip6_stats_inc(&init_net, idev, IPSTATS6_OUTDISCARDS);
		if (err == -ENOBUFS && !inet6_sk(sk)->recverr)
			err = 0;
	}
	return err;
}

int
raw6_hop_limit(const sock *sk, const flow_key *fl, const dst *route)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	const int hlimit = fl->u.ip6.daddr[0] == 0xff ? np->mcast_hops : np->hop_limit;
	return hlimit >= 0 ? hlimit : ip6_dst_hoplimit(route);
}

// The send once its options are known: routed, then sent whole (header included) or
// appended and pushed.
int
raw6_send_routed(sock *sk, msghdr *msg, size_t len, flow_key &fl, const ipv6_send_ctl &ctl,
		 ipv6_option_set *opt)
{
	const unsigned flags = msg->msg_flags;
	const ipv6_sock_state *np = inet6_sk(sk);
	if (int err = raw6_probe_type(sk, msg, len, &fl))
		return err;
	if (!fl.common.oif)
		fl.common.oif = fl.u.ip6.daddr[0] == 0xff ? np->mcast_oif : np->ucast_oif;
	dst *route = ip6_dst_lookup_flow(sk, &fl, nullptr);
	if (IS_ERR(route))
		return int(PTR_ERR(route));
	int err = 0;
	if ((flags & MSG_PROBE) && !len) {
		// Nothing to send: the route was all a probe asked for.
	} else if (inet_sk(sk)->header_included) {
		err = raw6_send_hdrinc(sk, msg, len, &fl, route, flags);
	} else {
		const int hlimit = ctl.hlimit >= 0 ? ctl.hlimit : raw6_hop_limit(sk, &fl, route);
		const int tclass = ctl.tclass >= 0 ? ctl.tclass : np->tclass;
		const int dontfrag = ctl.dontfrag >= 0 ? ctl.dontfrag : np->dontfrag;
		sock_guard guard(sk);
		err = ip6_append_data(sk, ip_generic_getfrag, msg->msg_iov, int(len), 0, hlimit,
				      tclass, opt, &fl, route, flags, dontfrag);
		if (err)
			ip6_flush_pending_frames(sk);
		else if (!(flags & MSG_MORE))
			err = raw6_sk(sk)->checksum ? raw6_push_with_checksum(sk, &fl)
						    : ip6_push_pending_frames(sk);
	}
	dst_release(route);
	return err;
}

// With flow-label sending on, a label in the name's flow information must be one the
// socket holds: that record (a user taken) in *held.
int
raw6_named_flow_label(sock *sk, const msghdr *msg, flow_key *fl, flow_label_entry **held)
{
	const auto *sin6 = static_cast<const sockaddr_in6 *>(msg->msg_name);
	if (!sin6 || !inet6_sk(sk)->sndflow)
		return 0;
	fl->u.ip6.flowlabel = sin6->sin6_flowinfo & IPV6_FLOWINFO_MASK;
	return fl6_send_label_hold(sk, fl, held);
}

} // namespace

int
raw6_send_message(kiocb *, sock *sk, msghdr *msg, size_t len)
{
	if (len > 0x7fffffff)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	flow_key fl;
	if (int err = raw6_destination(sk, msg, &fl))
		return err;
	const ipv6_sock_state *np = inet6_sk(sk);
	net_namespace *net = &init_net;
	flow_label_entry *label = nullptr;
	if (int err = raw6_named_flow_label(sk, msg, &fl, &label))
		return err;
	ipv6_option_set msg_opt = {}, merged = {}, fixed = {};
	ipv6_send_ctl ctl = {&fl, &msg_opt, -1, -1, -1};
	ipv6_option_set *opt = np->opt;
	int err = 0;
	if (msg->msg_controllen) {
		err = ip6_datagram_send_ctl(net, sk, msg, &ctl);
		if (!err)
			err = fl6_send_label_hold(sk, &fl, &label);
		if (msg_opt.hopopt || msg_opt.dst0opt || msg_opt.dst1opt) {
			msg_opt.tot_len = sizeof(msg_opt);
			opt = &msg_opt;
		}
	}
	if (label)
		opt = fl6_merge_options(&merged, label, opt);
	opt = ipv6_fixup_options(&fixed, opt);
	if (!err)
		err = raw6_send_routed(sk, msg, len, fl, ctl, opt);
	if (label)
		flow_label_put(label);
	return err ? err : int(len);
}

} // namespace kernel
