// What the files of the IP socket level share: the namespace of a sock and the reset of its
// cached route and transmit queue.
#pragma once

#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock.h>
#include <lib/atomic.h>

namespace kernel {

// Every sock lives in the initial namespace until namespaces can be made.
inline net_namespace *
ip_sock_net(const sock *)
{
	return &init_net;
}

// Forgets the transmit queue and the cached route, so that the next send routes afresh.
inline void
ip_sock_route_reset(sock *sk)
{
	sk->common.tx_queue_mapping = -1;
	if (dst *old = xchg(&sk->dst_cache, static_cast<dst *>(nullptr)))
		dst_release(old);
}

} // namespace kernel
