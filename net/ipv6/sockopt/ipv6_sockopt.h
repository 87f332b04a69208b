// The level-41 options of IPv6 sockets.
#pragma once

#include <kernel/types.h>
#include <lib/user_ptr.h>

namespace kernel {

struct ipv6_option_set;
struct sock;

// 0, or -EINVAL for a bad length or value, -EFAULT, -EPERM, -ENOPROTOOPT for an unknown
// option or one this socket kind has not.
int ipv6_setsockopt(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen);
int ipv6_getsockopt(sock *sk, int optname, user_ptr<void> optval, user_ptr<int> optlen);

// Installs opt as the socket's sticky options and returns the old set; the caller gives
// back its option memory and drops its reference. The cached route is dropped.
ipv6_option_set *ipv6_swap_sticky_options(sock *sk, ipv6_option_set *opt);

// Joins (selector >= 0) or leaves (< 0) the router-alert chain: raw protocol-255 sockets
// only (-ENOPROTOOPT); -EADDRINUSE joined twice, -ENOBUFS leaving unjoined.
int ip6_router_alert_control(sock *sk, int selector);

// What the operations of one option row see.
struct ipv6_set_arg {
	int optname;
	user_ptr<const void> optval;
	unsigned optlen;
	int val;	// the int read, or 0 below an int of length
};

struct ipv6_get_arg {
	int optname;
	user_ptr<void> optval;
	int len;	// in: the caller's length; out: the bytes written
	int val;	// the integer result
	bool raw;	// the row wrote optval itself
};

// IPV6_ADDRFORM (ipv6_addrform.cpp): the set takes the socket lock itself and then RTNL.
int ipv6_addrform_set(sock *sk, const ipv6_set_arg &a);
int ipv6_addrform_get(sock *sk, ipv6_get_arg &a);

// IPV6_PKTOPTIONS (ipv6_pktoptions.cpp), under the socket lock.
int ipv6_pktoptions_set(sock *sk, const ipv6_set_arg &a);
int ipv6_pktoptions_get(sock *sk, ipv6_get_arg &a);

} // namespace kernel
