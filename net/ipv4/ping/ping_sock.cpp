// The ping sock: its proto record, who may make one (the namespace's ping_group_range),
// and bind, which fixes the local address and the identifier.
//
// Bind runs in process context and takes the socket lock.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/locking/seqcount.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/udp/udp.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "ping_internal.h"

namespace kernel {

namespace {

struct group_range {
	u32 low;
	u32 high;
};

group_range
ping_group_range_read(net_namespace *net)
{
	const ipv4_setting_pair *pair = &net->ipv4.ping_group_range;
	group_range range;
	unsigned seq;
	do {
		seq = seqcount_read_begin(&pair->seq);
		range = {u32(pair->range[0]), u32(pair->range[1])};
	} while (seqcount_read_retry(&pair->seq, seq));
	return range;
}

bool
in_range(group_range range, u32 gid)
{
	return range.low <= gid && gid <= range.high;
}

bool
ping_groups_allowed(const cred *c, group_range range)
{
	if (in_range(range, c->egid))
		return true;
	const group_list *groups = c->groups;
	if (!groups)
		return false;
	for (int i = 0; i < groups->ngroups; i++)
		if (in_range(range, group_at(groups, unsigned(i))))
			return true;
	return false;
}

void
ping_close(sock *sk, long)
{
	sk_common_release(sk);
}

// The checks that need no lock: 0 or the error.
int
ping_check_bind_address(sock *sk, const void *uaddr, int addr_len, u32 *addr)
{
	if (addr_len < int(sizeof(sockaddr_in)))
		return -EINVAL;
	const auto *sin = static_cast<const sockaddr_in *>(uaddr);
	memcpy(addr, sin->sin_addr, 4);
	if (sin->sin_family != AF_INET && !(sin->sin_family == AF_UNSPEC && !*addr))
		return -EAFNOSUPPORT;
	net_namespace *net = &init_net;
	const unsigned type = *addr ? inet_addr_type(net, *addr) : RTN_LOCAL;
	const inet_sock *inet = inet_sk(sk);
	if (type == RTN_MULTICAST || type == RTN_BROADCAST)
		return -EADDRNOTAVAIL;
	if (!net->ipv4.sysctl_ip_nonlocal_bind && !inet->free_bind && !inet->transparent_proxy &&
	    type != RTN_LOCAL)
		return -EADDRNOTAVAIL;
	return 0;
}

// An IPv6 bind address: 0 or the error; the address in *addr.
int
ping6_check_bind_address(sock *sk, const void *uaddr, int addr_len, in6_addr *addr)
{
	if (addr_len < int(sizeof(sockaddr_in6)))
		return -EINVAL;
	const auto *sin6 = static_cast<const sockaddr_in6 *>(uaddr);
	if (sin6->sin6_family != AF_INET6)
		return -EAFNOSUPPORT;
	memcpy(addr, sin6->sin6_addr, sizeof(*addr));
	if (ipv6_addr_any(addr))
		return 0;
	const unsigned type = ipv6_addr_type(addr);
	if (type & IPV6_ADDR_MAPPED || type & IPV6_ADDR_MULTICAST)
		return -EADDRNOTAVAIL;
	net_device *dev = nullptr;
	if (sin6->sin6_scope_id) {
		dev = __dev_get_by_index(&init_net, int(sin6->sin6_scope_id));
		if (!dev)
			return -ENODEV;
	}
	const inet_sock *inet = inet_sk(sk);
	if (!inet->free_bind && !inet->transparent_proxy &&
	    !pingv6_ops.chk_addr(&init_net, addr, dev, 0))
		return -EADDRNOTAVAIL;
	if (dev)
		sk->common.bound_dev_if = dev->ifindex;
	return 0;
}

int
ping_bind_locked(sock *sk, u32 addr, u16 identifier)
{
	inet_sock *inet = inet_sk(sk);
	if (sk->common.num)
		return -EINVAL;
	const int bound_dev_if = sk->common.bound_dev_if;
	sk->common.rcv_saddr = inet->source_addr = addr;
	if (ping_get_port(sk, identifier)) {
		sk->common.bound_dev_if = bound_dev_if;
		sk->common.rcv_saddr = inet->source_addr = 0;
		return -EADDRINUSE;
	}
	if (addr)
		sk->userlocks |= SOCK_BINDADDR_LOCK;
	if (identifier)
		sk->userlocks |= SOCK_BINDPORT_LOCK;
	inet->source_port = cpu_to_be16(sk->common.num);
	sk->common.daddr = 0;
	sk->common.dport = 0;
	if (dst *old = xchg(&sk->dst_cache, static_cast<dst *>(nullptr)))
		dst_release(old);
	return 0;
}

// The proto's option slots carry user addresses as plain pointers; every level is IP's.
int
ping_setsockopt(sock *sk, int level, int optname, void *optval, unsigned optlen)
{
	return ip_setsockopt(sk, level, optname,
			     user_ptr<const void>{reinterpret_cast<uintptr_t>(optval)}, optlen);
}

int
ping_getsockopt(sock *sk, int level, int optname, void *optval, int *optlen)
{
	return ip_getsockopt(sk, level, optname, user_ptr<void>{reinterpret_cast<uintptr_t>(optval)},
			     user_ptr<int>{reinterpret_cast<uintptr_t>(optlen)});
}

} // namespace

int
ping_init_sock(sock *sk)
{
	const group_range range = ping_group_range_read(&init_net);
	const cred *c = get_cred(current_cred());
	const bool allowed = ping_groups_allowed(c, range);
	put_cred(c);
	// An IPv6 ping sock speaks ICMPv6 only: no IPv4 peers through mapped addresses.
	if (sk->common.family == AF_INET6)
		inet6_sk(sk)->ipv6only = 1;
	return allowed ? 0 : -EACCES;
}

int
ping_bind(sock *sk, void *uaddr, int addr_len)
{
	// Both families keep the port where sockaddr_in keeps it.
	const u16 identifier = be16_to_cpu(static_cast<const sockaddr_in *>(uaddr)->sin_port);
	if (sk->common.family == AF_INET6) {
		in6_addr addr;
		const int bound_dev_if = sk->common.bound_dev_if;
		int err = ping6_check_bind_address(sk, uaddr, addr_len, &addr);
		if (err)
			return err;
		sock_guard guard(sk);
		memcpy(sk->common.v6_rcv_saddr, &addr, 16);
		memcpy(&inet6_sk(sk)->saddr, &addr, 16);
		err = ping_bind_locked(sk, 0, identifier);
		if (err) {
			sk->common.bound_dev_if = bound_dev_if;
			memset(sk->common.v6_rcv_saddr, 0, 16);
			memset(&inet6_sk(sk)->saddr, 0, 16);
		}
		return err;
	}
	u32 addr;
	int err = ping_check_bind_address(sk, uaddr, addr_len, &addr);
	if (err)
		return err;
	sock_guard guard(sk);
	err = ping_bind_locked(sk, addr, identifier);
	return err;
}

namespace {

int
pingv6_no_recv_error(sock *, msghdr *, int, int *)
{
	return -EAFNOSUPPORT;
}

void
pingv6_no_ctl(sock *, msghdr *, sk_buff *)
{
}

int
pingv6_no_convert(u8, u8, int *)
{
	return -EAFNOSUPPORT;
}

void
pingv6_no_queue(sock *, sk_buff *, int, u16, u32, u8 *)
{
}

bool
pingv6_no_addr(net_namespace *, const in6_addr *, const net_device *, int)
{
	return false;
}

constexpr pingv6_operations pingv6_placeholders = {
	.recv_error = pingv6_no_recv_error,
	.recv_ctl_common = pingv6_no_ctl,
	.recv_ctl_specific = pingv6_no_ctl,
	.err_convert = pingv6_no_convert,
	.error_queue = pingv6_no_queue,
	.chk_addr = pingv6_no_addr,
};

} // namespace

constinit pingv6_operations pingv6_ops = pingv6_placeholders;

void
pingv6_ops_reset()
{
	pingv6_ops = pingv6_placeholders;
}

constinit proto ping_prot = [] {
	proto p = {};
	p.close = ping_close;
	p.connect = ip4_datagram_connect;
	p.disconnect = udp_disconnect;
	p.init = ping_init_sock;
	p.setsockopt = ping_setsockopt;
	p.getsockopt = ping_getsockopt;
	p.sendmsg = ping4_send_request;
	p.recvmsg = ping_recvmsg;
	p.bind = ping_bind;
	p.backlog_rcv = ping_queue_rcv_skb;
	p.release_cb = ip4_datagram_release_cb;
	p.hash = ping_hash;
	p.unhash = ping_unhash;
	p.get_port = ping_get_port;
	p.obj_size = sizeof(inet_sock);
	__builtin_memcpy(p.name, "PING", 5);
	return p;
}();

} // namespace kernel
