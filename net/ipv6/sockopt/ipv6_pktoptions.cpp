// IPV6_PKTOPTIONS (the RFC 2292 form). Set: control messages that become the socket's
// sticky options, parsed as a send's are. Get (stream sockets): the ancillary data of the
// saved packet that TCP keeps from its last in-order segment, or, with none saved, what
// the socket last learnt of its peer. Both run under the socket lock, which keeps the
// receive path from replacing the saved packet meanwhile.
#include <kernel/errno.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "../exthdrs/ipv6_options.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/atomic.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/socket.h>

#include "ipv6_sockopt.h"

namespace kernel {

namespace {

constexpr unsigned max_pktoptions = 65536;

void
install(sock *sk, ipv6_option_set *opt)
{
	if (ipv6_option_set *old = ipv6_swap_sticky_options(sk, opt)) {
		atomic_sub_return(old->tot_len, &sk->omem_alloc);
		ipv6_option_set_put(old);
	}
}

void
put_int(msghdr *msg, int type, int val)
{
	(void)put_cmsg(msg, SOL_IPV6, type, sizeof(val), &val);
}

// No saved packet: the interface and address the socket talks to, its hop limit and the
// flow information it last received.
void
put_learnt(sock *sk, msghdr *msg)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	if (np->rxopt & (IPV6_RXOPT_RXINFO | IPV6_RXOPT_RXOINFO)) {
		in6_pktinfo info = {};
		if (np->mcast_oif) {
			info.ipi6_ifindex = np->mcast_oif;
			memcpy(info.ipi6_addr, sk->common.v6_daddr, 16);
		} else {
			info.ipi6_ifindex = np->sticky_pktinfo_ifindex;
			memcpy(info.ipi6_addr, &np->sticky_pktinfo_addr, 16);
		}
		if (np->rxopt & IPV6_RXOPT_RXINFO)
			(void)put_cmsg(msg, SOL_IPV6, IPV6_PKTINFO, sizeof(info), &info);
		if (np->rxopt & IPV6_RXOPT_RXOINFO)
			(void)put_cmsg(msg, SOL_IPV6, IPV6_2292PKTINFO, sizeof(info), &info);
	}
	if (np->rxopt & IPV6_RXOPT_RXHLIM)
		put_int(msg, IPV6_HOPLIMIT, np->mcast_hops);
	if (np->rxopt & IPV6_RXOPT_RXOHLIM)
		put_int(msg, IPV6_2292HOPLIMIT, np->mcast_hops);
	if (np->rxopt & IPV6_RXOPT_RXTCLASS)
		put_int(msg, IPV6_TCLASS, int((be32_to_cpu(np->rcv_flowinfo) >> 20) & 0xff));
	if (np->rxopt & IPV6_RXOPT_RXFLOW) {
		const u32 flowinfo = np->rcv_flowinfo;
		(void)put_cmsg(msg, SOL_IPV6, IPV6_FLOWINFO, sizeof(flowinfo), &flowinfo);
	}
}

} // namespace

int
ipv6_pktoptions_set(sock *sk, const ipv6_set_arg &a)
{
	if (a.optlen == 0) {
		install(sk, nullptr);
		return 0;
	}
	if (a.optlen > max_pktoptions)
		return -EINVAL;
	const int size = int(sizeof(ipv6_option_set) + a.optlen);
	auto *opt = static_cast<ipv6_option_set *>(sock_kmalloc(sk, size, GFP_KERNEL));
	if (!opt)
		return -ENOBUFS;
	memset(opt, 0, size_t(size));
	atomic_set(&opt->refcnt, 1);
	opt->tot_len = size;
	u8 *bytes = reinterpret_cast<u8 *>(opt + 1);
	int err = copy_from_user(bytes, a.optval, a.optlen) ? -EFAULT : 0;
	if (!err) {
		// The headers the messages carry stay in the set's own bytes.
		msghdr msg = {};
		msg.msg_control = bytes;
		msg.msg_controllen = a.optlen;
		flow_key fl = {};
		fl.common.oif = sk->common.bound_dev_if;
		fl.common.mark = sk->mark;
		ipv6_send_ctl ctl = {&fl, opt, -1, -1, -1};
		err = ip6_datagram_send_ctl(&init_net, sk, &msg, &ctl);
	}
	if (err) {
		sock_kfree_s(sk, opt, size);
		return err;
	}
	install(sk, opt);
	return 0;
}

int
ipv6_pktoptions_get(sock *sk, ipv6_get_arg &a)
{
	if (sk->type != SOCK_STREAM)
		return -ENOPROTOOPT;
	msghdr msg = {};
	msg.msg_control_user = a.optval;
	msg.msg_controllen = size_t(a.len);
	if (sk_buff *skb = inet6_sk(sk)->pktoptions)
		ip6_datagram_recv_ctl(sk, &msg, skb);
	else
		put_learnt(sk, &msg);
	a.len -= int(msg.msg_controllen);
	a.raw = true;
	return 0;
}

} // namespace kernel
