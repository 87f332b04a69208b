// The life of a UDP or UDP-Lite sock over IPv6 outside the data path: the two protocol
// records and switch entries, the port binding with the IPv6 address-overlap rule, the
// option levels, destroy, and the start-up that registers both protocols.
#include <kernel/errno.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include "../cork/ipv6_cork.h"
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/sock.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>

#include "../../udp/udp_internal.h"
#include "../sockopt/ipv6_sockopt.h"
#include "udp6_internal.h"

namespace kernel {

// Joins the UDP code to the socket layer and to IPv6 input. The two proto records built by
// udp6_proto_record point at the send, receive, bind and option functions, and both switch entries
// share inet6_dgram_ops. The two inet6_protocol records bring incoming packets and ICMP errors to
// the hash table of their protocol. udpv6_start walks the kinds array and registers for each kind
// the proto, then the packet handler, then the socket type.
struct udp6_sock {
	udp_sock udp;
	ipv6_sock_state v6;
};
static_assert(sizeof(udp6_sock) == sizeof(udp_sock) + sizeof(ipv6_sock_state) ||
	      alignof(ipv6_sock_state) > 1);

namespace {

const in6_addr *
rcv_addr(const sock *sk)
{
	return reinterpret_cast<const in6_addr *>(sk->common.v6_rcv_saddr);
}

// Whether the bound receive addresses of a (IPv6) and b can take the same packets.
bool
udp6_local_addr_conflict(const sock *a, const sock *b)
{
	const in6_addr *a6 = rcv_addr(a);
	if (b->common.family == AF_INET) {
		// An IPv6-only sock takes no IPv4 packets, so it can share the port with an IPv4 sock.
		if (inet6_sk(a)->ipv6only)
			return false;
		if (ipv6_addr_any(a6))
			return true;
		// A mapped address clashes with the IPv4 wildcard, stored as 0, and with the IPv4 address
		// equal to its last 32 bits. Other specific IPv6 addresses do not meet IPv4 traffic.
		return ipv6_addr_v4mapped(a6) &&
		       (!b->common.rcv_saddr || a6->s6_addr32[3] == b->common.rcv_saddr);
	}
	const in6_addr *b6 = rcv_addr(b);
	if (ipv6_addr_any(a6) || ipv6_addr_any(b6))
		return true;
	return ipv6_addr_equal(a6, b6);
}

int
udp6_bind_port(sock *sk, unsigned short port)
{
	const in6_addr any = {};
	// Hashed with port 0 because the final port may not be known yet: a bind to port 0 asks for a
	// free one. udp6_rehash_addr uses the sock's own port number instead.
	udp_sk(sk)->addr_port_hash = u16(udp6_addr_port_hash(rcv_addr(sk), 0));
	return udp_lib_get_port(sk, port, udp6_local_addr_conflict,
				udp6_addr_port_hash(&any, port));
}

void
udp6_rehash_addr(sock *sk)
{
	udp_lib_rehash(sk, u16(udp6_addr_port_hash(rcv_addr(sk), sk->common.num)));
}

void
udp6_sock_destroy(sock *sk)
{
	const bool slow = lock_sock_fast(sk);
	// Corked data must be dropped by the family that queued it. The IPv6 flush also runs when
	// nothing is pending.
	if (udp_sk(sk)->pending == AF_INET)
		udp_flush_pending_frames(sk);
	else
		udp6_flush_pending(sk);
	unlock_sock_fast(sk, slow);
	udp_encap_sock_gone(sk);
	inet6_destroy_sock(sk);
}

// UDP_CORK while an IPv6 datagram is corked: taking the cork off sends it.
int
udp6_uncork_option(sock *sk, user_ptr<const void> where)
{
	int val;
	// Read before anything changes, so a bad pointer leaves the cork as it was.
	if (get_user(val, user_ptr_cast<const int>(where)))
		return -EFAULT;
	udp_state *up = udp_sk(sk);
	if (val) {
		up->corkflag = 1;
		return 0;
	}
	up->corkflag = 0;
	// The push works on the write queue and on pending, so it needs the sock lock. Its result is
	// not reported: the option call returns 0 even if the send fails.
	sock_guard guard(sk);
	(void)udp6_push_pending(sk);
	return 0;
}

int
udp6_set_option(sock *sk, int level, int optname, void *optval, unsigned optlen)
{
	const user_ptr<const void> where{reinterpret_cast<uintptr_t>(optval)};
	// Uncorking a waiting IPv6 datagram has to go through the IPv6 push, which writes its header
	// and checksum. The other cases, UDP_CORK with no such datagram among them, go to the shared
	// udp_lib_setsockopt.
	if ((level == SOL_UDP || level == SOL_UDPLITE) && optname == UDP_CORK &&
	    optlen >= sizeof(int) && udp_sk(sk)->pending == AF_INET6)
		return udp6_uncork_option(sk, where);
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_setsockopt(sk, optname, where, optlen);
	if (level == SOL_IPV6)
		return ipv6_setsockopt(sk, optname, where, optlen);
	if (level != SOL_IP)
		return -ENOPROTOOPT;
	// IPv4 options are accepted too, since a dual-stack sock can carry IPv4 traffic.
	return ip_setsockopt(sk, level, optname, where, optlen);
}

int
udp6_get_option(sock *sk, int level, int optname, void *optval, int *optlen)
{
	const user_ptr<void> where{reinterpret_cast<uintptr_t>(optval)};
	const user_ptr<int> length{reinterpret_cast<uintptr_t>(optlen)};
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_getsockopt(sk, optname, where, length);
	if (level == SOL_IPV6)
		return ipv6_getsockopt(sk, optname, where, length);
	if (level != SOL_IP)
		return -ENOPROTOOPT;
	return ip_getsockopt(sk, level, optname, where, length);
}

void
udp6_hash_never(sock *)
{
	printk(KERN_ERR "UDPv6: a sock was hashed outside the port binding\n");
}

constexpr proto
udp6_proto_record(const char *name, unsigned name_len, udp_hash_table *table)
{
	// The object size covers the IPv6 state that follows the UDP sock; with sizeof(udp_sock) alone
	// there would be no room for it.
	proto p = udp_proto_record(name, name_len, table, sizeof(udp6_sock));
	p.connect = ip6_datagram_connect;
	p.destroy = udp6_sock_destroy;
	p.setsockopt = udp6_set_option;
	p.getsockopt = udp6_get_option;
	p.sendmsg = udp6_send_message;
	p.recvmsg = udp6_receive_message;
	// Delivery calls the same function directly when the sock is free, so packets from the backlog
	// are queued and counted alike.
	p.backlog_rcv = udp6_queue_datagram;
	p.hash = udp6_hash_never;
	p.get_port = udp6_bind_port;
	return p;
}

} // namespace

constinit proto udpv6_prot = [] {
	proto p = udp6_proto_record("UDPv6", 5, &udp_table);
	p.rehash = udp6_rehash_addr;
	udp_proto_memory(&p);
	return p;
}();

constinit proto udplitev6_prot = [] {
	proto p = udp6_proto_record("UDPLITEv6", 9, &udplite_table);
	p.init = udplite_sock_init;
	return p;
}();

namespace {

constexpr socket_ops
inet6_dgram_table()
{
	return {
		.family = AF_INET6,
		.release = inet6_release,
		.bind = inet6_bind,
		.connect = inet_dgram_connect,
		.socketpair = sock_no_socketpair,
		.accept = sock_no_accept,
		.getname = inet6_getname,
		.poll = udp_poll,
		.ioctl = inet_ioctl,
		.listen = sock_no_listen,
		.shutdown = inet_shutdown,
		.setsockopt = sock_common_setsockopt,
		.getsockopt = sock_common_getsockopt,
		.sendmsg = inet_sendmsg,
		.recvmsg = inet_recvmsg,
		.mmap = sock_no_mmap,
		.sendpage = inet_sendpage,
	};
}

// The table keeps the protocols apart: the same port number in UDP and in UDP-Lite belongs to
// unrelated socks.
void
udp6_icmp_error(sk_buff *skb, void *, u8 type, u8 code, int offset, u32 info)
{
	udp6_icmp_error_common(skb, type, code, offset, info, &udp_table);
}

void
udplite6_icmp_error(sk_buff *skb, void *, u8 type, u8 code, int offset, u32 info)
{
	udp6_icmp_error_common(skb, type, code, offset, info, &udplite_table);
}

int
udp6_handler(sk_buff *skb) REQUIRES(bh_off)
{
	return udp6_receive_entry(skb);
}

int
udplite6_handler(sk_buff *skb) REQUIRES(bh_off)
{
	return udplite6_receive_entry(skb);
}

// NOPOLICY leaves the IPsec policy check to the receive path. It runs in udp6_deliver_to_sock,
// where the sock is known, and without a sock before a port-unreachable answer.
const inet6_protocol udpv6_protocol = {
	.early_demux = nullptr,
	.handler = udp6_handler,
	.err_handler = udp6_icmp_error,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_FINAL,
};

const inet6_protocol udplitev6_protocol = {
	.early_demux = nullptr,
	.handler = udplite6_handler,
	.err_handler = udplite6_icmp_error,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_FINAL,
};

} // namespace

constinit const socket_ops inet6_dgram_ops = inet6_dgram_table();

namespace {

// PERMANENT keeps a later registration from overriding this entry.
inet_switch_entry udpv6_switch = {
	.list = {},
	.type = SOCK_DGRAM,
	.protocol = IPPROTO_UDP,
	.prot = &udpv6_prot,
	.ops = &inet6_dgram_ops,
	.flags = INET_PROTOSW_PERMANENT,
};

inet_switch_entry udplitev6_switch = {
	.list = {},
	.type = SOCK_DGRAM,
	.protocol = IPPROTO_UDPLITE,
	.prot = &udplitev6_prot,
	.ops = &inet6_dgram_ops,
	.flags = INET_PROTOSW_PERMANENT,
};

struct udp6_kind {
	proto *prot;
	const inet6_protocol *handler;
	u8 number;
	inet_switch_entry *entry;
};

const udp6_kind kinds[] = {
	{&udpv6_prot, &udpv6_protocol, IPPROTO_UDP, &udpv6_switch},
	{&udplitev6_prot, &udplitev6_protocol, IPPROTO_UDPLITE, &udplitev6_switch},
};

int
udp6_kind_start(const udp6_kind &k)
{
	// The proto comes first because the switch entry points at it: once that entry is in, sockets
	// can be created from the proto.
	if (int err = proto_register(k.prot, true))
		return err;
	if (inet6_add_protocol(k.handler, k.number) < 0) {
		proto_unregister(k.prot);
		return -EAGAIN;
	}
	// A failure here undoes the earlier steps in reverse order, so the packet handler is gone
	// before the proto is.
	if (int err = inet6_register_protosw(k.entry)) {
		(void)inet6_del_protocol(k.handler, k.number);
		proto_unregister(k.prot);
		return err;
	}
	return 0;
}

} // namespace

int
udpv6_start()
{
	for (const udp6_kind &k : kinds) {
		if (int err = udp6_kind_start(k)) {
			printk(KERN_ERR "IPv6: Failed to register the %s protocol\n", k.prot->name);
			return err;
		}
	}
	// Without the listing only the /proc view is lost, so the start still succeeds.
	if (udp6_listing_init())
		printk(KERN_ERR "UDPv6: cannot register /proc/net/udp6\n");
	return 0;
}

} // namespace kernel
