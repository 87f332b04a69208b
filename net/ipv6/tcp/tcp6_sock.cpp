// What makes a TCP sock an IPv6 one: the TCPv6 proto (TCP's own operations with the IPv6
// connect, hash, init and backlog receive), the native and v4-mapped family tables, the
// protocol record of next header 6, the stream switch entry and the start-up that
// registers them.
#include <kernel/errno.h>
#include <kernel/checksum.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_calls.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/net/tcp/tcp_registry.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>

#include "../sockopt/ipv6_sockopt.h"
#include "tcp6_internal.h"

namespace kernel {

static_assert(sizeof(tcp6_sock) == sizeof(tcp_connection) + sizeof(ipv6_sock_state),
	      "socket creation finds the IPv6 part at the object's end");

extern proto tcp_prot;

namespace {

int
tcp6_setsockopt(sock *sk, int level, int optname, user_ptr<const void> optval, unsigned optlen)
{
	if (level == SOL_IPV6)
		return ipv6_setsockopt(sk, optname, optval, optlen);
	return ip_setsockopt(sk, level, optname, optval, optlen);
}

int
tcp6_getsockopt(sock *sk, int level, int optname, user_ptr<void> optval, user_ptr<int> optlen)
{
	if (level == SOL_IPV6)
		return ipv6_getsockopt(sk, optname, optval, optlen);
	return ip_getsockopt(sk, level, optname, optval, optlen);
}

int
tcp6_sock_init(sock *sk)
{
	sock_assume_unshared(sk);
	tcp_init_sock(sk);
	inet_csk(sk)->family_ops = &tcp6_family_ops;
	return 0;
}

void
tcp6_sock_destroy(sock *sk)
{
	tcp_prot.destroy(sk);
	inet6_destroy_sock(sk);
}

void
tcp6_hash_sock(sock *sk)
{
	if (sk->common.state == TCP_CLOSE)
		return;
	if (inet_csk(sk)->family_ops == &tcp6_mapped_family_ops) {
		tcp_prot.hash(sk);
		return;
	}
	local_bh_disable();
	(void)__inet6_hash(sk, nullptr);
	local_bh_enable();
}

bool
tcp6_send_space_free(const sock *sk)
{
	return tcp_prot.stream_memory_free(sk);
}

constinit timewait_sock_ops tcp6_timewait_sock_ops = {
	.twsk_slab = nullptr,
	.twsk_slab_name = nullptr,
	.twsk_obj_size = sizeof(inet_timewait_sock),
	.twsk_unique = tcp_twsk_unique,
	.twsk_destructor = tcp_twsk_destructor,
};

int
tcp6_handler(sk_buff *skb)
{
	return tcp6_receive(skb);
}

const inet6_protocol tcpv6_protocol = {
	.early_demux = tcp6_early_lookup,
	.handler = tcp6_handler,
	.err_handler = tcp6_icmp_error,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_FINAL,
};

constexpr socket_ops
inet6_stream_table()
{
	return {
		.family = AF_INET6,
		.release = inet6_release,
		.bind = inet6_bind,
		.connect = inet_stream_connect,
		.socketpair = sock_no_socketpair,
		.accept = inet_accept,
		.getname = inet6_getname,
		.poll = tcp_poll,
		.ioctl = inet_ioctl,
		.listen = inet_listen,
		.shutdown = inet_shutdown,
		.setsockopt = sock_common_setsockopt,
		.getsockopt = sock_common_getsockopt,
		.sendmsg = inet_sendmsg,
		.recvmsg = inet_recvmsg,
		.mmap = sock_no_mmap,
		.sendpage = inet_sendpage,
	};
}

constinit const socket_ops inet6_stream_ops = inet6_stream_table();

inet_switch_entry tcpv6_switch = {
	.list = {},
	.type = SOCK_STREAM,
	.protocol = IPPROTO_TCP,
	.prot = &tcpv6_prot,
	.ops = &inet6_stream_ops,
	.flags = INET_PROTOSW_PERMANENT | INET_PROTOSW_ICSK,
};

// TCP's operations, with what differs for IPv6.
void
tcpv6_prot_fill(proto *p)
{
	*p = tcp_prot;
	p->node = {};
	p->slab = nullptr;
	p->connect = tcp6_active_open;
	p->init = tcp6_sock_init;
	p->destroy = tcp6_sock_destroy;
	p->backlog_rcv = tcp6_sock_receive;
	p->hash = tcp6_hash_sock;
	p->stream_memory_free = tcp6_send_space_free;
	p->obj_size = sizeof(tcp6_sock);
	p->rsk_prot = &tcp6_request_sock_ops;
	p->twsk_prot = &tcp6_timewait_sock_ops;
	memset(p->name, 0, sizeof(p->name));
	memcpy(p->name, "TCPv6", 5);
}

} // namespace

proto tcpv6_prot;

constinit const inet_csk_family_ops tcp6_family_ops = {
	.queue_xmit = inet6_csk_xmit,
	.send_check = tcp6_send_check,
	.rebuild_header = inet6_sk_rebuild_header,
	.sk_rx_dst_set = tcp6_cache_rx_route,
	.conn_request = tcp6_syn_request,
	.syn_recv_sock = tcp6_create_child,
	.net_header_len = 40,
	.addr2sockaddr = inet6_csk_addr2sockaddr,
	.bind_conflict = inet6_csk_bind_conflict,
	.mtu_reduced = tcp6_path_mtu_reduced,
	.setsockopt = tcp6_setsockopt,
	.getsockopt = tcp6_getsockopt,
};

constinit const inet_csk_family_ops tcp6_mapped_family_ops = {
	.queue_xmit = ip_queue_xmit,
	.send_check = tcp_v4_send_check,
	.rebuild_header = inet_sk_rebuild_header,
	.sk_rx_dst_set = inet_sk_rx_dst_set,
	.conn_request = tcp6_syn_request,
	.syn_recv_sock = tcp6_create_child,
	.net_header_len = 20,
	.addr2sockaddr = inet6_csk_addr2sockaddr,
	.bind_conflict = inet6_csk_bind_conflict,
	.mtu_reduced = tcp_v4_mtu_reduced,
	.setsockopt = tcp6_setsockopt,
	.getsockopt = tcp6_getsockopt,
};

void
tcp6_fill_checksum(sk_buff *skb, const in6_addr *saddr, const in6_addr *daddr)
{
	tcphdr *th = tcp_hdr(skb);
	if (skb->ip_summed == CSUM_PARTIAL) {
		th->check = u16(~csum_ipv6_magic(saddr, daddr, skb->len, IPPROTO_TCP, 0));
		skb->partial.csum_from = skb->l4_off;
		skb->partial.csum_at = 16;
		return;
	}
	th->check = 0;
	const u32 header = csum_partial(th, tcp_hdr_len(th), skb->csum);
	th->check = csum_ipv6_magic(saddr, daddr, skb->len, IPPROTO_TCP, header);
}

void
tcp6_send_check(sock *sk, sk_buff *skb)
{
	tcp6_fill_checksum(skb, &inet6_sk(sk)->saddr, sk_v6_daddr(&sk->common));
}

int
tcpv6_start()
{
	tcpv6_prot_fill(&tcpv6_prot);
	if (int err = proto_register(&tcpv6_prot, true))
		return err;
	if (inet6_add_protocol(&tcpv6_protocol, IPPROTO_TCP) < 0) {
		proto_unregister(&tcpv6_prot);
		return -EAGAIN;
	}
	if (int err = inet6_register_protosw(&tcpv6_switch)) {
		(void)inet6_del_protocol(&tcpv6_protocol, IPPROTO_TCP);
		proto_unregister(&tcpv6_prot);
		return err;
	}
	if (tcp6_proc_init())
		printk(KERN_ERR "TCPv6: cannot register /proc/net/tcp6\n");
	return 0;
}

} // namespace kernel
