// IPv6's side of the IPsec framework: the operation tables it registers, the receive
// entry points of the transform protocols, the handler chains transform modules join, and
// the inbound and forward checks the IPv6 receive paths call.
#pragma once

#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

// What a transform module registers for ESP, AH or IPcomp, ordered by priority. IPv6 has
// no encapsulated receive, so there is no input handler.
struct xfrm6_protocol {
	int (*handler)(sk_buff *skb);
	int (*cb_handler)(sk_buff *skb, int err);
	int (*err_handler)(sk_buff *skb, ipv6_packet_state *opt, u8 type, u8 code, int offset,
			   u32 info);
	xfrm6_protocol *next;
	int priority;
};

// At IPv6 routing start-up: 0, or the registration's error with nothing left registered.
[[nodiscard]] int xfrm6_glue_init();
void xfrm6_cleanup();
// 0, -22 for another protocol, -17 for a taken priority, -11 when IPv6 refused the
// protocol's handler; deregistration -2 when absent. Both sleep.
int xfrm6_protocol_register(xfrm6_protocol *handler, u8 protocol);
int xfrm6_protocol_deregister(xfrm6_protocol *handler, u8 protocol);
// A transform module's receive: the framework's input for the header at the transport
// position (named by the next-header offset), or for nexthdr and spi.
int xfrm6_rcv_spi(sk_buff *skb, int nexthdr, u32 spi);
int xfrm6_rcv(sk_buff *skb);
// Takes a state by addresses for a header that names none (1), or refuses the packet (-1).
int xfrm6_input_addr(sk_buff *skb, const xfrm_ip_address *daddr, const xfrm_ip_address *saddr,
		     u8 proto);
int xfrm6_prepare_output(xfrm_state *x, sk_buff *skb);
// The offset of the first fragmentable part, *prevhdr at the next-header byte before it.
int xfrm6_find_1stfragopt(xfrm_state *x, sk_buff *skb, u8 **prevhdr);
// Stable orders of states and templates by mode, the transport ones first: src is emptied
// into dst. 0.
int xfrm6_state_sort(xfrm_state **dst, xfrm_state **src, int n);
int xfrm6_template_sort(xfrm_policy_template **dst, xfrm_policy_template **src, int n);

// Whether a flow of sk needs the output lookup at all (the same test as IPv4's).
[[nodiscard]] inline bool
xfrm6_output_applies(const net_namespace *net, const sock *sk)
{
	return xfrm4_output_applies(net, sk);
}

// The inbound (or forward) check of a received packet for sk or none, reading the IPv6
// state in the packet's control area: false to drop it.
inline bool
xfrm6_policy_check(sock *sk, int dir, sk_buff *skb)
{
	return !xfrm_policy_applies(sk, dir, skb) ||
	       __xfrm_policy_check(&init_net.xfrm, sk, dir, skb, AF_INET6);
}

// Whether the forward path's reroute leaves the packet as it is: no output policy, or a
// route that takes none.
[[nodiscard]] inline bool
xfrm6_route_forward_idle(const sk_buff *skb)
{
	const dst *d = skb_dst(skb);
	return !xfrm_policy_count_unlocked(&init_net.xfrm, XFRM_POLICY_OUT) ||
	       (d && (d->flags & XFRM_DST_NOXFRM));
}

// The forward path's reroute through the output lookup: false to drop the packet.
inline bool
xfrm6_route_forward(sk_buff *skb)
{
	return xfrm6_route_forward_idle(skb) || __xfrm_route_forward(&init_net.xfrm, skb, 10);
}

// The table of bundle entries IPv6 registers (for the namespace's threshold).
extern dst_operations xfrm6_bundle_dst_ops;

} // namespace kernel
