// The ping sock: its proto record, who may make one (the namespace's ping_group_range),
// and bind, which fixes the local address and the identifier.
//
// Bind runs in process context and takes the socket lock.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/locking/seqcount.h>
#include <kernel/net/inet_sock.h>
#include <kernel/net/ip_fib.h>
#include <kernel/net/ip_sockopt.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/ping.h>
#include <kernel/net/skb_hooks.h>
#include <kernel/net/sock.h>
#include <kernel/net/udp.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/rtnetlink.h>
#include <uapi/sockaddr.h>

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
	// IPv6 ping socks, made IPv6-only first, come with IPv6.
	const group_range range = ping_group_range_read(&init_net);
	const cred *c = get_cred(current_cred());
	const bool allowed = ping_groups_allowed(c, range);
	put_cred(c);
	(void)sk;
	return allowed ? 0 : -EACCES;
}

int
ping_bind(sock *sk, void *uaddr, int addr_len)
{
	u32 addr;
	int err = ping_check_bind_address(sk, uaddr, addr_len, &addr);
	if (err)
		return err;
	const u16 identifier = be16_to_cpu(static_cast<const sockaddr_in *>(uaddr)->sin_port);
	sock_guard guard(sk);
	err = ping_bind_locked(sk, addr, identifier);
	return err;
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
