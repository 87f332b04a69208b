// IPV6_ADDRFORM: a connected TCP, UDP or UDP-Lite socket whose peer is v4-mapped becomes a
// plain IPv4 socket. Its IPv6-only state goes first (labels, sticky and saved options),
// then the IPv4 protocol, operations and destructor take over and the in-use count moves
// with the protocol. The group and anycast joins are left after the socket lock is
// dropped: they take RTNL, which is taken before a socket lock, never after.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ipv6.h>
#include "../anycast/ipv6_anycast.h"
#include "../flowlabel/ipv6_flowlabel.h"
#include <kernel/net/ipv6/ipv6_mcast.h>
#include "../exthdrs/ipv6_options.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/net/udp/udp.h>
#include <lib/atomic.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>

#include "../../tcp/output/tcp_output.h"
#include "ipv6_sockopt.h"

namespace kernel {

namespace {

bool
addrform_protocol(const sock *sk)
{
	return sk->protocol == IPPROTO_TCP || sk->protocol == IPPROTO_UDP ||
	       sk->protocol == IPPROTO_UDPLITE;
}

int
addrform_check(sock *sk, const ipv6_set_arg &a)
{
	if (a.optlen < sizeof(int) || a.val != AF_INET)
		return -EINVAL;
	if (sk->type == SOCK_RAW || !addrform_protocol(sk))
		return -ENOPROTOOPT;
	if (sk->protocol != IPPROTO_TCP && !skb_queue_empty(&sk->write_queue))
		return -EBUSY;
	if (sk->common.state != TCP_ESTABLISHED)
		return -ENOTCONN;
	const auto *daddr = reinterpret_cast<const in6_addr *>(sk->common.v6_daddr);
	if (inet6_sk(sk)->ipv6only || !ipv6_addr_v4mapped(daddr))
		return -EADDRNOTAVAIL;
	return 0;
}

// What only the IPv6 destroy would free: the IPv4 one never looks at it.
void
drop_ipv6_state(sock *sk)
{
	ipv6_sock_state *np = inet6_sk(sk);
	flow_label_sock_release_all(sk);
	if (ipv6_option_set *opt = xchg(&np->opt, static_cast<ipv6_option_set *>(nullptr))) {
		atomic_sub_return(opt->tot_len, &sk->omem_alloc);
		ipv6_option_set_put(opt);
	}
	if (sk_buff *skb = xchg(&np->pktoptions, static_cast<sk_buff *>(nullptr)))
		kfree_skb(skb);
	if (sk_buff *skb = xchg(&np->rxpmtu, static_cast<sk_buff *>(nullptr)))
		kfree_skb(skb);
}

void
switch_protocol(sock *sk)
{
	proto *prot;
	const socket_ops *ops;
	if (sk->protocol == IPPROTO_TCP) {
		prot = &tcp_prot;
		ops = &inet_stream_ops;
	} else {
		prot = sk->protocol == IPPROTO_UDPLITE ? &udplite_prot : &udp_prot;
		ops = &inet_dgram_ops;
	}
	// A connected socket is hashed, so it is counted under its protocol.
	local_bh_disable();
	sock_prot_inuse_add(&init_net, sk->common.prot, -1);
	sock_prot_inuse_add(&init_net, prot, 1);
	local_bh_enable();
	sk->common.prot = prot;
	sk->backlog_rcv = prot->backlog_rcv;
	sk->sk_socket->ops = ops;
	sk->common.family = AF_INET;
	if (sk->protocol == IPPROTO_TCP) {
		inet_connection_sock *icsk = inet_csk(sk);
		icsk->family_ops = &ipv4_specific;
		tcp_sync_mss(sk, icsk->path_mtu_seen);
	}
	sk->destruct = inet_sock_destruct;
}

} // namespace

int
ipv6_addrform_set(sock *sk, const ipv6_set_arg &a)
{
	{
		sock_guard guard(sk);
		if (int err = addrform_check(sk, a))
			return err;
		drop_ipv6_state(sk);
		switch_protocol(sk);
	}
	// Level 41 no longer reaches the socket, so nothing can join in between.
	mc6_sock_close(sk);
	anycast_socket_close(sk);
	return 0;
}

int
ipv6_addrform_get(sock *sk, ipv6_get_arg &a)
{
	if (!addrform_protocol(sk))
		return -ENOPROTOOPT;
	if (sk->common.state != TCP_ESTABLISHED)
		return -ENOTCONN;
	a.val = sk->common.family;
	return 0;
}

} // namespace kernel
