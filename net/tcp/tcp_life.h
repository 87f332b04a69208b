// What the life-cycle files of TCP share.
#pragma once

#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>

namespace kernel {

// The one namespace every sock lives in.
inline net_namespace *
tcp_sock_net(const sock *)
{
	return &init_net;
}

} // namespace kernel
