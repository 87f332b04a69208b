// The transport layers of segmentation and receive merging that both IP families share:
// TCP's segmentation and merge steps and the UDP tunnel pieces. Each family's own
// callbacks (in its offload table) check its header and call these.
#pragma once

#include <kernel/net/core/offload.h>

namespace kernel {

// Cuts a TCP buffer whose data is at its TCP header and whose checksum field holds the
// pseudo-header sum: a segment list, null (the device segments; the count is set) or an
// error pointer.
[[nodiscard]] sk_buff *tcp_segment_gso(sk_buff *skb, netdev_features_t features);
// TCP's merge step once the family checked the checksum.
[[nodiscard]] sk_buff **tcp_gro_receive_segment(sk_buff **head, sk_buff *skb);
// Marks a merged TCP packet partial with its segment count.
int tcp_gro_complete(sk_buff *skb);

// Segments a UDP-encapsulated buffer (the family by is_ipv6).
[[nodiscard]] sk_buff *udp_tunnel_gso_segment(sk_buff *skb, netdev_features_t features,
					      bool is_ipv6);
[[nodiscard]] sk_buff **udp_offload_gro_receive(sk_buff **head, sk_buff *skb);
// UDP's merge once a datagram's checksum, when it has one, verifies against the family's
// pseudo-header sum (computed only then).
[[nodiscard]] sk_buff **udp_gro_receive_checked(sk_buff **head, sk_buff *skb,
						u32 (*pseudo_sum)(sk_buff *skb), bool is_ipv6);
int udp_offload_gro_complete(sk_buff *skb, int nhoff);

} // namespace kernel
