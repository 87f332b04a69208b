// Level-41 options: IPv6-only, the unicast and multicast hop limits and receiving errors.
// Values are ints; a length below an int is refused, longer ones read an int.
#include <kernel/errno.h>
#include <kernel/net/inet_sock.h>
#include <kernel/net/ipv6_anycast.h>
#include <kernel/net/ipv6_sock.h>
#include <kernel/net/sock.h>
#include <kernel/uaccess.h>
#include <uapi/ipv6.h>

#include "ipv6_sockopt.h"

namespace kernel {

namespace {

// -1 (the route's) to 255.
bool
hop_limit_valid(int val)
{
	return val >= -1 && val <= 255;
}

int
set_locked(sock *sk, int optname, int val)
{
	ipv6_sock_state *np = inet6_sk(sk);
	switch (optname) {
	case IPV6_V6ONLY:
		// The table slot of a bound socket was chosen by this flag.
		if (inet_sk(sk)->source_port)
			return -EINVAL;
		np->ipv6only = val != 0;
		return 0;
	case IPV6_UNICAST_HOPS:
		if (!hop_limit_valid(val))
			return -EINVAL;
		np->hop_limit = s16(val);
		return 0;
	case IPV6_MULTICAST_HOPS:
		if (!hop_limit_valid(val))
			return -EINVAL;
		np->mcast_hops = s16(val == -1 ? 1 : val);
		return 0;
	case IPV6_RECVERR:
		np->recverr = val != 0;
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

// IPV6_JOIN_ANYCAST and IPV6_LEAVE_ANYCAST: an ipv6_mreq, the join outside the socket lock
// (it takes RTNL and may sleep).
int
set_anycast(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen < sizeof(ipv6_mreq))
		return -EINVAL;
	ipv6_mreq mreq;
	if (copy_from_user(&mreq, optval, sizeof(mreq)))
		return -EFAULT;
	if (optname == IPV6_JOIN_ANYCAST)
		return anycast_socket_join(sk, mreq.ifindex, &mreq.multiaddr);
	return anycast_socket_leave(sk, mreq.ifindex, &mreq.multiaddr);
}

} // namespace

int
ipv6_setsockopt(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen)
{
	if (optname == IPV6_JOIN_ANYCAST || optname == IPV6_LEAVE_ANYCAST)
		return set_anycast(sk, optname, optval, optlen);
	if (optlen < sizeof(int))
		return -EINVAL;
	int val;
	if (get_user(val, user_ptr_cast<const int>(optval)))
		return -EFAULT;
	sock_guard guard(sk);
	return set_locked(sk, optname, val);
}

int
ipv6_getsockopt(sock *sk, int optname, user_ptr<void> optval, user_ptr<int> optlen)
{
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	const ipv6_sock_state *np = inet6_sk(sk);
	int val;
	switch (optname) {
	case IPV6_V6ONLY: val = np->ipv6only; break;
	case IPV6_UNICAST_HOPS: val = np->hop_limit; break;
	case IPV6_MULTICAST_HOPS: val = np->mcast_hops; break;
	case IPV6_RECVERR: val = np->recverr; break;
	default: return -ENOPROTOOPT;
	}
	if (len > int(sizeof(int)))
		len = sizeof(int);
	if (put_user(len, optlen) || copy_to_user(optval, &val, size_t(len)))
		return -EFAULT;
	return 0;
}

} // namespace kernel
