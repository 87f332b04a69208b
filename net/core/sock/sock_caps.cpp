// A sock's cached route and what its device lets the sock hand down: software
// segmentation wherever the core may segment (the device's generic-segmentation bit),
// then scatter-gather and checksum offload with the device's segmentation limits when the
// sock's own segmentation kind is covered. A route that adds headers of its own (a
// transform) takes no segmentation at all: the sizes the sock would build no longer fit.
#include <kernel/net/core/dst.h>
#include <kernel/net/core/sock_caps.h>
#include <lib/atomic.h>

namespace kernel {

namespace {

// Bits 16 to 28: one per segmentation kind.
constexpr netdev_features_t NETIF_F_GSO_KINDS = netdev_features_t(0x1fff) << 16;
// The kinds the core segments in software.
constexpr netdev_features_t NETIF_F_GSO_SOFTWARE = NETIF_F_TSO | NETIF_F_UFO |
						   NETIF_F_TSO_ECN | NETIF_F_TSO6;
static_assert(NETIF_F_GSO_SOFTWARE == 0x1b0000);

} // namespace

void
sk_setup_caps(sock *sk, dst *route)
{
	sk->common.tx_queue_mapping = -1;
	dst *old = xchg(&sk->dst_cache, route);
	if (old)
		dst_release(old);
	net_device *dev = route->dev;
	netdev_features_t caps = dev ? dev->features : 0;
	if (caps & NETIF_F_GSO)
		caps |= NETIF_F_GSO_SOFTWARE;
	caps &= ~sk->route_nocaps;
	sk->route_caps = caps;
	if (!dev || !sk_can_gso(sk))
		return;
	if (route->header_room) {
		sk->route_caps &= ~NETIF_F_GSO_KINDS;
		return;
	}
	sk->route_caps |= NETIF_F_SG | NETIF_F_HW_CSUM;
	sk->gso_max_size = dev->gso_max_size;
	sk->gso_max_segs = dev->gso_max_segs;
}

} // namespace kernel
