// The connect of IPv4 datagram socks and their route refresh.
#include <kernel/errno.h>
#include <kernel/net/ip_sockopt.h>

namespace kernel {

int
__ip4_datagram_connect(sock *, void *, int)
{
	return -EOPNOTSUPP;
}

int
ip4_datagram_connect(sock *sk, void *addr, int addr_len)
{
	return __ip4_datagram_connect(sk, addr, addr_len);
}

void
ip4_datagram_release_cb(sock *)
{
}

} // namespace kernel
