// Binding PF_INET6 sockets and naming them. A v4-mapped address binds the IPv4 side; any
// other specific address must be this host's and keeps IPv4 traffic away (127.0.0.6);
// scoped addresses need the device of their scope.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// The IPv4 address a socket bound to a specific IPv6 address takes: it matches no packet.
constexpr u32 loopback4_ipv6 = cpu_to_be32(0x7f000006);
// This is sockaddr_in6 as it was before the scope field: 2 bytes of family, 2 of port, 4 of flow
// info and 16 of address. Callers may still pass this length, so sin6_scope_id must not be read
// without checking addr_len.
constexpr int sin6_len_rfc2133 = 24;

// Link-local unicast and multicast of interface- or link-local scope name a device.
bool
needs_scope_id(const in6_addr *addr, unsigned type)
{
	if (type & IPV6_ADDR_LINKLOCAL && type & IPV6_ADDR_UNICAST)
		return true;
	// ff01:: and ff02:: groups need a device; a site-wide ff05:: group does not.
	return (type & IPV6_ADDR_MULTICAST) && ipv6_addr_mc_scope(addr) <= IPV6_ADDR_SCOPE_LINKLOCAL;
}

// Only the v4-mapped path asks this. bind_specific tests the two socket flags itself and does not
// consult the IPv4 sysctl.
bool
binds_anywhere(const net_namespace *net, const inet_sock *inet)
{
	return net->ipv4.sysctl_ip_nonlocal_bind || inet->free_bind || inet->transparent_proxy;
}

// Nothing is written to the socket until every check has passed, so a refused address leaves it as
// it was.
int
bind_mapped(struct sock *sk, const in6_addr *addr, net_namespace *net)
{
	inet_sock *inet = inet_sk(sk);
	if (inet6_sk(sk)->ipv6only)
		return -EINVAL;
	const u32 v4 = addr->s6_addr32[3];
	const unsigned type = inet_addr_type(net, v4);
	if (v4 && !binds_anywhere(net, inet) && type != RTN_LOCAL && type != RTN_MULTICAST &&
	    type != RTN_BROADCAST)
		return -EADDRNOTAVAIL;
	sk->common.rcv_saddr = v4;
	// A group or broadcast address can be received on but not sent from, so it never becomes the
	// source.
	if (type != RTN_MULTICAST && type != RTN_BROADCAST)
		inet->source_addr = v4;
	return 0;
}

// Settles the device and the IPv4 side only; bind_locked stores the IPv6 address afterwards.
int
bind_specific(struct sock *sk, const sockaddr_in6 *sin6, int addr_len, unsigned type,
	      net_namespace *net)
{
	const auto *addr = reinterpret_cast<const in6_addr *>(sin6->sin6_addr);
	const net_device *dev = nullptr;
	rcu_read_lock();
	if (needs_scope_id(addr, type)) {
		// A short address has no scope field to read. Without a scope, a device the socket is
		// already bound to serves instead.
		if (addr_len >= static_cast<int>(sizeof(sockaddr_in6)) && sin6->sin6_scope_id)
			sk->common.bound_dev_if = static_cast<int>(sin6->sin6_scope_id);
		if (!sk->common.bound_dev_if) {
			rcu_read_unlock();
			return -EINVAL;
		}
		// dev is held by nothing but the RCU read section, which therefore lasts until
		// ipv6_chk_addr has used it.
		dev = dev_get_by_index_rcu(net, sk->common.bound_dev_if);
		if (!dev) {
			rcu_read_unlock();
			return -ENODEV;
		}
	}
	const inet_sock *inet = inet_sk(sk);
	// A multicast group is no address of this host, so it passes without the lookup.
	const bool local = (type & IPV6_ADDR_MULTICAST) || inet->free_bind ||
			   inet->transparent_proxy || ipv6_chk_addr(net, addr, dev, 0);
	rcu_read_unlock();
	if (!local)
		return -EADDRNOTAVAIL;
	sk->common.rcv_saddr = loopback4_ipv6;
	inet_sk(sk)->source_addr = loopback4_ipv6;
	return 0;
}

// Undoes the address writes of bind_locked when the port is refused; the user locks and ipv6only
// have not been touched by then.
void
clear_addresses(struct sock *sk)
{
	sk->common.rcv_saddr = 0;
	inet_sk(sk)->source_addr = 0;
	memset(sk->common.v6_rcv_saddr, 0, 16);
	memset(&inet6_sk(sk)->saddr, 0, 16);
}

// The caller holds the socket lock, which keeps the check for an earlier bind and the writes that
// follow it together.
int
bind_locked(struct sock *sk, const sockaddr_in6 *sin6, int addr_len, unsigned type)
{
	net_namespace *net = &init_net;
	// A nonzero num means the socket is bound. Raw sockets carry their protocol there from
	// creation, so they get past this only through a bind of their own protocol, which inet6_bind
	// calls first.
	if (sk->common.state != SOCK_STATE_CLOSE || sk->common.num)
		return -EINVAL;
	int err = 0;
	if (type == IPV6_ADDR_MAPPED)
		err = bind_mapped(sk, reinterpret_cast<const in6_addr *>(sin6->sin6_addr), net);
	else if (type != IPV6_ADDR_ANY)
		err = bind_specific(sk, sin6, addr_len, type, net);
	else
		sk->common.rcv_saddr = inet_sk(sk)->source_addr = 0;
	if (err)
		return err;

	ipv6_sock_state *np = inet6_sk(sk);
	// The addresses go in before get_port, which is handed only the socket and the port and must
	// find them there.
	memcpy(sk->common.v6_rcv_saddr, sin6->sin6_addr, 16);
	if (!(type & IPV6_ADDR_MULTICAST))
		memcpy(&np->saddr, sin6->sin6_addr, 16);
	if (sk->common.prot->get_port(sk, be16_to_cpu(sin6->sin6_port))) {
		clear_addresses(sk);
		return -EADDRINUSE;
	}
	if (type != IPV6_ADDR_ANY) {
		sk->userlocks |= SOCK_BINDADDR_LOCK;
		if (type != IPV6_ADDR_MAPPED)
			np->ipv6only = 1;
	}
	// Only a port the caller named is locked. For port 0 the protocol has chosen one and left it
	// in num, which is why source_port is taken from num and not from sin6_port.
	if (sin6->sin6_port)
		sk->userlocks |= SOCK_BINDPORT_LOCK;
	inet_sk(sk)->source_port = cpu_to_be16(sk->common.num);
	sk->common.dport = 0;
	sk->common.daddr = 0;
	return 0;
}

} // namespace

int
inet6_bind(socket *sock, sockaddr *uaddr, int addr_len)
{
	struct sock *sk = sock->sk;
	// A protocol with its own bind gets the address unchecked; none of the tests below have run
	// for it.
	if (sk->common.prot->bind)
		return sk->common.prot->bind(sk, uaddr, addr_len);
	if (addr_len < sin6_len_rfc2133)
		return -EINVAL;
	const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(uaddr);
	if (sin6->sin6_family != AF_INET6)
		return -EAFNOSUPPORT;
	const unsigned type = ipv6_addr_type(reinterpret_cast<const in6_addr *>(sin6->sin6_addr));
	if ((type & IPV6_ADDR_MULTICAST) && sock->type == SOCK_STREAM)
		return -EINVAL;
	const unsigned port = be16_to_cpu(sin6->sin6_port);
	// Port 80 needs the capability; port 0, which asks for any free port, and 1024 upwards do not.
	if (port && port < 1024 && !ns_capable(init_net.user_ns, CAP_NET_BIND_SERVICE))
		return -EACCES;
	sock_guard guard(sk);
	return bind_locked(sk, sin6, addr_len, type);
}

int
inet6_getname(socket *sock, sockaddr *uaddr, int *addr_len, int peer)
{
	const struct sock *sk = sock->sk;
	const inet_sock *inet = inet_sk(sk);
	const ipv6_sock_state *np = inet6_sk(sk);
	auto *sin = reinterpret_cast<sockaddr_in6 *>(uaddr);
	memset(sin, 0, sizeof(*sin));
	sin->sin6_family = AF_INET6;
	if (peer) {
		constexpr u8 syn_sent = 2;
		// A peer of 1 also demands a connected state; other nonzero values need only a destination
		// port.
		if (!sk->common.dport ||
		    (peer == 1 && (sk->common.state == SOCK_STATE_CLOSE || sk->common.state == syn_sent)))
			return -ENOTCONN;
		sin->sin6_port = sk->common.dport;
		memcpy(sin->sin6_addr, sk->common.v6_daddr, 16);
		if (np->sndflow)
			sin->sin6_flowinfo = np->flow_label;
	} else {
		const auto *rcv = reinterpret_cast<const in6_addr *>(sk->common.v6_rcv_saddr);
		// A socket that receives on any address reports its source address, which is itself :: if
		// none has been set.
		memcpy(sin->sin6_addr, ipv6_addr_any(rcv) ? &np->saddr : rcv, 16);
		sin->sin6_port = inet->source_port;
	}
	const auto *shown = reinterpret_cast<const in6_addr *>(sin->sin6_addr);
	if (needs_scope_id(shown, ipv6_addr_type(shown)))
		sin->sin6_scope_id = static_cast<u32>(sk->common.bound_dev_if);
	*addr_len = sizeof(*sin);
	return 0;
}

} // namespace kernel
