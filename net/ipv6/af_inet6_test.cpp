// The family started with "ipv6.disable=1" (its own image): nothing of IPv6 is registered
// and sockets of family 10 cannot be created.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/core/socket.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "ipv6_core.h"

namespace kernel {

KTEST(ipv6_disabled, nothing_is_registered)
{
	if (!ktest_named_alone("ipv6_disabled"))
		return;
	KTEST_EXPECT_EQ(ipv6_params.disable, 1);
	KTEST_EXPECT(!inet6_protos[NEXTHDR_ROUTING] && !inet6_protos[NEXTHDR_DEST] &&
		     !inet6_protos[NEXTHDR_NONE]);
	KTEST_EXPECT(!init_net.ipv6.mib);
	socket *sock = nullptr;
	KTEST_EXPECT_EQ(sock_create_kern(AF_INET6, SOCK_DGRAM, 0, &sock), -EAFNOSUPPORT);
	KTEST_EXPECT(!sock);
}

} // namespace kernel
