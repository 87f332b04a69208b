// The router-alert chain of raw sockets.
#include <kernel/errno.h>
#include <kernel/net/ip_sockopt.h>

namespace kernel {

int
ip_router_alert_control(sock *, bool on, void (*)(sock *))
{
	return on ? -EINVAL : -ENOBUFS;
}

int
ipv4_router_alert_deliver(sk_buff *)
{
	return 0;
}

} // namespace kernel
