// The send call of raw IPv4 sockets: the destination and per-send parameters, the route,
// then either the ordinary datagram builder (the kernel writes the IPv4 header) or, for a
// header-including socket, the user's own header, checked and completed here.
//
// The built path holds the socket lock; the header-included path needs none.
#include <kernel/errno.h>
#include <lib/err.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "raw_internal.h"

namespace kernel {

namespace {

// What a send goes to and how, before routing.
struct raw_send_target {
	u32 daddr;
	ipv4_send_params params;
	ip_options_data private_options;	// the socket's options, copied for this send
	bool free_options;			// params.opt came from a control message
};

// The destination from the address or the connected peer: 0 or a negative error.
int
raw_destination(sock *sk, const msghdr *msg, u32 *daddr)
{
	if (!msg->msg_namelen) {
		if (sk->common.state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		*daddr = sk->common.daddr;
		return 0;
	}
	if (msg->msg_namelen < int(sizeof(sockaddr_in)))
		return -EINVAL;
	const auto *sin = static_cast<const sockaddr_in *>(msg->msg_name);
	if (sin->sin_family != AF_INET) {
		static bool told;
		if (!told) {
			told = true;
			printk(KERN_INFO "%s: %s forgot to set AF_INET. Fix it!\n", "raw_sendmsg",
			       get_current()->comm);
		}
		if (sin->sin_family)
			return -EAFNOSUPPORT;
	}
	memcpy(daddr, sin->sin_addr, 4);
	return 0;
}

// Without options from a control message the send uses a private copy of the socket's.
void
raw_copy_socket_options(sock *sk, raw_send_target *t)
{
	rcu_read_lock();
	const ip_options_holder *holder = rcu_dereference(inet_sk(sk)->options);
	if (holder) {
		memcpy(&t->private_options, &holder->opt,
		       sizeof(ip_option_info) + holder->opt.optlen);
		t->params.opt = reinterpret_cast<ip_options_holder *>(
			reinterpret_cast<u8 *>(&t->private_options) -
			__builtin_offsetof(ip_options_holder, opt));
	}
	rcu_read_unlock();
}

const ip_option_info *
raw_options_of(const raw_send_target *t)
{
	return t->params.opt ? &t->params.opt->opt : nullptr;
}

// The ICMP type and code of the user's message, for the flow key; a length below 2 leaves
// the rest 0. 0 or -EFAULT.
int
raw_probe_icmp(const msghdr *msg, size_t len, flow_key *fl)
{
	u8 bytes[2] = {};
	const size_t want = len < 2 ? len : 2;
	size_t got = 0;
	for (size_t i = 0; i < msg->msg_iovlen && got < want; i++) {
		const iovec *v = &msg->msg_iov[i];
		for (size_t at = 0; at < v->iov_len && got < want; at++, got++) {
			const user_ptr<const void> from{v->iov_base.unsafe_address() + at};
			if (copy_from_user(&bytes[got], from, 1))
				return -EFAULT;
		}
	}
	fl->u.ip4.transport.icmp.type = bytes[0];
	fl->u.ip4.transport.icmp.code = bytes[1];
	return 0;
}

void
raw_flow_fill(sock *sk, const raw_send_target *t, u32 daddr, unsigned flags, flow_key *fl)
{
	const inet_sock *inet = inet_sk(sk);
	const s16 tos = t->params.tos >= 0 ? t->params.tos : inet->type_of_service;
	*fl = {};
	fl->common.oif = t->params.oif;
	fl->common.iif = 1;	// the loopback device
	fl->common.mark = sk->mark;
	fl->common.tos = u8((tos & 0x1e) |
			    (sock_flag(sk, SOCK_LOCALROUTE) || (flags & MSG_DONTROUTE) ? RTO_ONLINK
										 : 0));
	fl->common.scope = RT_SCOPE_UNIVERSE;
	fl->common.proto = inet->header_included ? u8(IPPROTO_RAW) : u8(sk->protocol);
	if (inet->transparent_proxy || inet->header_included)
		fl->common.flags |= FLOWI_FLAG_ANYSRC;
	if (inet->header_included)
		fl->common.flags |= FLOWI_FLAG_KNOWN_NH;
	fl->u.ip4.daddr = daddr;
	fl->u.ip4.saddr = t->params.addr;
}

// The output's result as a send result: a congestion notice counts as sent.
int
raw_xmit_result(int err)
{
	if (err > 0)
		return (err & NET_XMIT_MASK) == NET_XMIT_CN ? 0 : -ENOBUFS;
	return err;
}

// Checks the user's header and fills in what the kernel owes it: 0 or -EINVAL. A header
// shorter than 20 bytes, or one whose IHL says so, is refused before anything is read
// beyond the data.
int
raw_complete_header(sk_buff *skb, size_t len, const flow_key *fl)
{
	if (len < sizeof(iphdr))
		return -EINVAL;
	iphdr *iph = ip_hdr(skb);
	const size_t iphlen = iph->ihl * 4u;
	if (iphlen < sizeof(iphdr) || iphlen > len)
		return -EINVAL;
	if (!iph->saddr)
		iph->saddr = fl->u.ip4.saddr;
	iph->tot_len = cpu_to_be16(u16(len));
	if (!iph->id)
		ip_select_ident_segs(skb, nullptr, 1);
	ip_send_check(iph);
	skb->l4_off = u16(skb->l3_off + iphlen);
	return 0;
}

int
raw_send_hdrinc(sock *sk, const flow_key *fl, msghdr *msg, size_t len, ipv4_route **rtp,
		unsigned flags)
{
	inet_sock *inet = inet_sk(sk);
	net_device *dev = (*rtp)->entry.dev;
	net_namespace *net = dev_net(dev);
	if (len > dev->mtu) {
		ip_queue_local_error(sk, EMSGSIZE, fl->u.ip4.daddr, inet->source_port, dev->mtu);
		return -EMSGSIZE;
	}
	if (flags & MSG_PROBE)
		return 0;
	const unsigned reserve = ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
	int err;
	sk_buff *skb = sock_alloc_send_skb(sk, len + reserve + dev->needed_tailroom + 15,
					   flags & MSG_DONTWAIT, &err);
	if (!skb)
		goto error;
	skb_reserve(skb, reserve);
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	skb->dst_ref = reinterpret_cast<uintptr_t>(&(*rtp)->entry);
	*rtp = nullptr;
	skb_reset_network_header(skb);
	skb_reset_transport_header(skb);
	skb_put(skb, unsigned(len));
	skb->ip_summed = CSUM_NONE;
	__sock_tx_timestamp(sk, &skb_shinfo(skb)->tx_marks);
	err = -EFAULT;
	if (memcpy_fromiovecend(ip_hdr(skb), msg->msg_iov, 0, len))
		goto error_free;
	err = raw_complete_header(skb, len, fl);
	if (err)
		goto error_free;
	if (ip_hdr(skb)->protocol == IPPROTO_ICMP && len > ip_hdrlen(skb))
		icmp_count_output(net, *(skb->head + skb->l4_off));
	err = raw_xmit_result(NF_HOOK(NFPROTO_IPV4, NF_INET_LOCAL_OUT, skb, nullptr, dev,
				      ipv4_call_route_output));
	if (err)
		goto error;
	return 0;

error_free:
	kfree_skb(skb);
error:
	ip_stats_inc(net, IPSTATS_MIB_OUTDISCARDS);
	if (err == -ENOBUFS && !inet->recv_errors)
		err = 0;
	return err;
}

// The datagram builder's path, under the socket lock: 0 or a negative error.
int
raw_send_built(sock *sk, flow_key *fl, msghdr *msg, size_t len, raw_send_target *t,
	       ipv4_route **rtp, unsigned flags)
{
	if (!t->params.addr)
		t->params.addr = fl->u.ip4.daddr;
	__sock_tx_timestamp(sk, &t->params.tx_flags);
	sock_guard guard(sk);
	int err = ipv4_append_data(sk, fl, ip_generic_getfrag, msg->msg_iov, int(len), 0,
				   &t->params, rtp, flags);
	if (err)
		ipv4_flush_pending(sk);
	else if (!(flags & MSG_MORE)) {
		err = ipv4_push_pending(sk, fl);
		if (err == -ENOBUFS && !inet_sk(sk)->recv_errors)
			err = 0;
	}
	return err;
}

// Everything up to the route: 0 or a negative error.
int
raw_prepare(sock *sk, msghdr *msg, size_t len, raw_send_target *t, flow_key *fl)
{
	inet_sock *inet = inet_sk(sk);
	int err = raw_destination(sk, msg, &t->daddr);
	if (err)
		return err;
	t->params.addr = inet->source_addr;
	t->params.oif = sk->common.bound_dev_if;
	t->params.tos = -1;
	if (msg->msg_controllen) {
		err = ip_cmsg_parse_send(&init_net, msg, &t->params, false);
		if (err)
			return err;
		t->free_options = t->params.opt != nullptr;
	}
	if (!t->params.opt)
		raw_copy_socket_options(sk, t);
	const ip_option_info *opt = raw_options_of(t);
	u32 daddr = t->daddr;
	if (opt) {
		if (inet->header_included)
			return -EINVAL;
		if (opt->srr) {
			if (!daddr)
				return -EINVAL;
			daddr = opt->faddr;
		}
	}
	const u8 tos = u8(t->params.tos >= 0 ? t->params.tos : inet->type_of_service);
	if (ipv4_is_multicast(daddr)) {
		if (!t->params.oif)
			t->params.oif = inet->multicast_ifindex;
		if (!t->params.addr)
			t->params.addr = inet->multicast_source;
	} else if (!t->params.oif) {
		t->params.oif = inet->unicast_ifindex;
	}
	t->params.tos = tos;
	raw_flow_fill(sk, t, daddr, msg->msg_flags, fl);
	if (!inet->header_included && sk->protocol == IPPROTO_ICMP)
		return raw_probe_icmp(msg, len, fl);
	return 0;
}

} // namespace

int
raw_sendmsg(kiocb *, sock *sk, msghdr *msg, size_t len)
{
	const unsigned flags = msg->msg_flags;
	if (len > 0xffff)
		return -EMSGSIZE;
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	raw_send_target t = {};
	flow_key fl;
	ipv4_route *rt = nullptr;
	int err = raw_prepare(sk, msg, len, &t, &fl);
	if (err)
		goto out;
	rt = ip_route_output_flow(&init_net, &fl, sk);
	if (IS_ERR(rt)) {
		err = int(PTR_ERR(rt));
		rt = nullptr;
		goto out;
	}
	err = -EACCES;
	if ((rt->route_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST))
		goto out;
	if (flags & MSG_CONFIRM)
		rt->entry.confirm_pending = 1;
	err = 0;
	if ((flags & MSG_PROBE) && !len)
		goto out;
	if (inet_sk(sk)->header_included)
		err = raw_send_hdrinc(sk, &fl, msg, len, &rt, flags);
	else
		err = raw_send_built(sk, &fl, msg, len, &t, &rt, flags);
out:
	if (t.free_options)
		ip_options_free_record(t.params.opt);
	if (rt)
		dst_release(&rt->entry);
	return err < 0 ? err : int(len);
}

} // namespace kernel
