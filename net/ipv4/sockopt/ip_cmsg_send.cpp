// The SOL_IP control messages of a send.
#include <kernel/errno.h>
#include <kernel/net/ip_sockopt.h>

namespace kernel {

int
ip_cmsg_parse_send(net_namespace *, msghdr *, ipv4_send_params *, bool)
{
	return 0;
}

} // namespace kernel
