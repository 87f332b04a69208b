// The ioctls of PF_INET6 sockets. The IPv4 address, ARP and route commands of INET
// sockets mean nothing here: a command this family does not know is the protocol's, and
// after that the socket layer offers it to the devices.
#include <kernel/errno.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/netlink/ipv6_addrconf.h>
#include <uapi/net/sockios.h>

namespace kernel {

int
inet6_ioctl(socket *sock, unsigned cmd, unsigned long arg)
{
	struct sock *sk = sock->sk;
	net_namespace *net = &init_net; // the only namespace
	const user_ptr<void> where{arg};
	switch (cmd) {
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, where);
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, where);
	case SIOCADDRT:
	case SIOCDELRT:
		return ipv6_route_handle_ioctl(net, cmd, arg);
	case SIOCSIFADDR:
		return addrconf_ioctl_add(net, where);
	case SIOCDIFADDR:
		return addrconf_ioctl_del(net, where);
	case SIOCSIFDSTADDR:
		return addrconf_ioctl_set_dest(net, where);
	default:
		if (sk->common.prot->ioctl)
			return sk->common.prot->ioctl(sk, static_cast<int>(cmd), arg);
		return -EIOCTL_UNKNOWN;
	}
}

} // namespace kernel
