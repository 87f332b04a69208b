// What the files of neighbour discovery share: the parsed options of a message, the
// link-layer address option of a device, packet allocation and the final send step, and
// the handler of each received message.
#pragma once

#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/types.h>

namespace kernel {

struct net_namespace;
struct sock;

// Pointers into a message's options; null when absent.
struct ndisc_options {
	const nd_opt_hdr *prefix_last;
	const nd_opt_hdr *source_lladdr;
	const nd_opt_hdr *target_lladdr;
	const nd_opt_hdr *prefix_first;
	const nd_opt_hdr *redirect_hdr;
	const nd_opt_hdr *mtu;
	const nd_opt_hdr *user_first;	// types 25 and 31, handed to user space
	const nd_opt_hdr *user_last;
};

// opts filled from len bytes at opt, or null when an option is malformed (length 0, or
// running past the end).
[[nodiscard]] ndisc_options *ndisc_options_parse(const u8 *opt, int len, ndisc_options *opts);

// The padding in front of the address in a link-layer option of dev.
[[nodiscard]] inline unsigned
ndisc_lladdr_pad(const net_device *dev)
{
	return dev->type == 32 ? 2 : 0;	// InfiniBand
}

// The bytes of dev's link-layer option (a multiple of 8).
[[nodiscard]] inline unsigned
ndisc_lladdr_option_space(const net_device *dev)
{
	return (dev->addr_len + ndisc_lladdr_pad(dev) + 2 + 7) & ~7u;
}

// The address an option carries when its length fits dev, else null.
[[nodiscard]] const u8 *ndisc_lladdr_of(const nd_opt_hdr *opt, const net_device *dev);

// Writes a link-layer option of type with addr (addr_len bytes of dev): the bytes written.
unsigned ndisc_lladdr_fill(u8 *at, u8 type, const u8 *addr, const net_device *dev);

// A packet for len bytes of message on dev owned by the control socket, transport header
// at its data; null on failure (logged).
[[nodiscard]] sk_buff *ndisc_alloc_skb(net_device *dev, unsigned len);

// Checksums the message in skb, puts the IPv6 header in front and sends it; consumes skb.
void ndisc_packet_send(sk_buff *skb, const in6_addr *daddr, const in6_addr *saddr);

// The namespace's control socket of neighbour discovery.
[[nodiscard]] sock *ndisc_control_sock(const net_namespace *net);

// The handlers of each received message (data at the ICMPv6 header, linear).
void ndisc_ns_receive(sk_buff *skb) REQUIRES(bh_off);
void ndisc_na_receive(sk_buff *skb) REQUIRES(bh_off);
void ndisc_rs_receive(sk_buff *skb);
void ndisc_router_discovery(sk_buff *skb);
void ndisc_redirect_receive(sk_buff *skb);

// The received message's length from its ICMPv6 header to the end.
[[nodiscard]] inline int
ndisc_message_len(const sk_buff *skb)
{
	return int(skb->tail - (skb->head + skb->l4_off));
}

[[nodiscard]] inline const u8 *
ndisc_message(const sk_buff *skb)
{
	return skb->head + skb->l4_off;
}

// Neighbour-control flag of a solicitation the proxy queued locally (first control words).
constexpr u32 NDISC_CB_PROXY_QUEUED = 0x1;

[[nodiscard]] u32 ndisc_cb_flags(const sk_buff *skb);

// The entry of addr on dev with a reference (created when create), or null.
[[nodiscard]] neighbour *ndisc_neighbour_of(const in6_addr *addr, net_device *dev, bool create);

// A Router Advertisement's Reachable Time or Retrans Timer (ms) in jiffies, at least 10
// and clamped to the largest timer value rather than wrapping.
[[nodiscard]] int ndisc_ms_to_jiffies(u32 ms);

} // namespace kernel
