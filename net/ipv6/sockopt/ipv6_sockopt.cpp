// Level-41 options: IPv6-only, the unicast and multicast hop limits and receiving errors;
// the group options go to the multicast listener.
// Values are ints; a length below an int is refused, longer ones read an int.
#include <kernel/errno.h>
#include <kernel/net/inet_sock.h>
#include <kernel/net/ipv6_mcast.h>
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

} // namespace

int
ipv6_setsockopt(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen)
{
	const int group_err = mc6_setsockopt(sk, optname, optval, optlen);
	if (group_err != -ENOPROTOOPT)
		return group_err;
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
	const int group_err = mc6_getsockopt(sk, optname, optval, optlen);
	if (group_err != -ENOPROTOOPT)
		return group_err;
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
