// What a sock may ask of the device its cached route leads to: scatter-gather, checksums
// and segmentation offload, derived once when the route is installed.
#pragma once

#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock.h>

namespace kernel {

struct dst;

// Installs route (its reference moves in) as the sock's cached route, releasing the old
// one, and derives route_caps, gso_max_size and gso_max_segs from its device. Never sleeps.
void sk_setup_caps(sock *sk, dst *route);

// Whether the route takes buffers of several segments of the sock's kind (segmentation
// types sit from feature bit 16 on).
inline bool
sk_can_gso(const sock *sk)
{
	const netdev_features_t want = netdev_features_t(u32(sk->gso_type)) << 16;
	return sk->gso_type && (sk->route_caps & want) == want;
}

} // namespace kernel
