// IPv6's helpers for packet filters: checksum checks, route lookups, the routing key of
// queued packets and the re-routing of a locally made packet that a filter changed. Filter
// modules reach IPv6's local-address test through nf_ipv6_ops while IPv6 is up.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct in6_addr;
struct net_device;
struct net_namespace;
struct sk_buff;

struct nf_ipv6_ops_table {
	bool (*chk_addr)(net_namespace *net, const in6_addr *addr, const net_device *dev,
			 int strict);
};

// IPv6's table while it is up, else null.
extern const nf_ipv6_ops_table *nf_ipv6_ops;

// From IPv6's start: the pointer set and the family helpers registered (0 or the error).
[[nodiscard]] int ip6_netfilter_register();
void ip6_netfilter_unregister();
// Routes skb (a locally made packet with a route) again from its header, through the
// IPsec lookup unless it is already transformed: 0, the route's error, or -ENOMEM.
[[nodiscard]] int ip6_route_me_harder(sk_buff *skb);
// 0 when the upper-layer checksum from dataoff is good or not checked at hook, else the
// folded result; the partial form covers len bytes.
[[nodiscard]] u16 nf_ip6_checksum(sk_buff *skb, unsigned hook, unsigned dataoff, u8 protocol);
[[nodiscard]] u16 nf_ip6_checksum_part(sk_buff *skb, unsigned hook, unsigned dataoff,
				       unsigned len, u8 protocol);

} // namespace kernel
