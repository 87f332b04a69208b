// What the files of the IP socket level share: the namespace of a sock, the reset of its
// cached route and transmit queue, and the priority a TOS asks for.
#pragma once

#include <kernel/atomic.h>
#include <kernel/net/dst.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/skb_hooks.h>
#include <kernel/net/sock.h>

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

// Packet priority by TOS bits 1 to 4: best effort, bulk, interactive, interactive bulk.
inline u32
ip_sock_tos_priority(int tos)
{
	static constexpr u8 by_tos[16] = {0, 0, 0, 0, 2, 2, 2, 2, 6, 6, 6, 6, 4, 4, 4, 4};
	return by_tos[(tos >> 1) & 15];
}

} // namespace kernel
