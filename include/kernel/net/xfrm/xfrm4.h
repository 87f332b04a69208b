// IPv4's side of the IPsec framework: the operation tables it registers, the receive
// entry points of the transform protocols and the handler chains transform modules join.
#pragma once

#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_bundle.h>

namespace kernel {

struct net_namespace;

// The namespace's IPsec block, and back.
[[nodiscard]] inline xfrm_net *
xfrm_net_of(net_namespace *net)
{
	return &net->xfrm;
}
[[nodiscard]] inline net_namespace *
xfrm_net_namespace(xfrm_net *x)
{
	return container_of(x, net_namespace, xfrm);
}

// Whether a flow of sk needs the output lookup at all.
[[nodiscard]] inline bool
xfrm4_output_applies(const net_namespace *net, const sock *sk)
{
	return xfrm_policy_count_unlocked(&net->xfrm, XFRM_POLICY_OUT) ||
	       (sk && sk->policy[XFRM_POLICY_OUT]);
}

// What a transform module registers for ESP, AH or IPcomp, ordered by priority.
struct xfrm4_protocol {
	int (*handler)(sk_buff *skb);
	int (*input_handler)(sk_buff *skb, int nexthdr, u32 spi, int encap_type);
	int (*cb_handler)(sk_buff *skb, int err);
	int (*err_handler)(sk_buff *skb, u32 info);
	xfrm4_protocol *next;
	int priority;
};

// At IPv4 route start-up, after the framework's: IPv4's tables and the security paths.
void xfrm4_glue_init();
// 0, -22 for another protocol, -17 for a taken priority, -11 when IPv4 refused the
// protocol's handler.
int xfrm4_protocol_register(xfrm4_protocol *handler, u8 protocol);
int xfrm4_protocol_deregister(xfrm4_protocol *handler, u8 protocol);
// A transform module's receive: the framework's input for the packet's protocol.
int xfrm4_rcv(sk_buff *skb);
int xfrm4_rcv_encap(sk_buff *skb, int nexthdr, u32 spi, int encap_type);
// The UDP encapsulation receive of a socket: 1 deliver as UDP, 0 consumed.
int xfrm4_esp_in_udp_receive(sock *sk, sk_buff *skb);
// Whether a received packet needs the inbound (or forward) check for sk or none at all:
// not while the namespace has no policy of the direction and the packet came through no
// transform, which costs two loads. Either family.
[[nodiscard]] inline bool
xfrm_policy_applies(const sock *sk, int dir, const sk_buff *skb)
{
	const xfrm_net *x = &init_net.xfrm;	// the one namespace
	if (sk && sk->policy[XFRM_POLICY_IN])
		return true;
	if (!xfrm_policy_count_unlocked(x, dir & XFRM_POLICY_MASK) && !skb->ipsec_path)
		return false;
	const dst *d = skb_dst(skb);
	return !(d && (d->flags & XFRM_DST_NOPOLICY));
}

// The inbound (or forward) check of a received packet for sk or none: false to drop it.
inline bool
xfrm4_policy_check(sock *sk, int dir, sk_buff *skb)
{
	return !xfrm_policy_applies(sk, dir, skb) ||
	       __xfrm_policy_check(&init_net.xfrm, sk, dir, skb, 2);
}

// The forward path's reroute through the output lookup: false to drop the packet.
inline bool
xfrm4_route_forward(sk_buff *skb)
{
	xfrm_net *x = &init_net.xfrm;
	const dst *d = skb_dst(skb);
	if (!xfrm_policy_count_unlocked(x, XFRM_POLICY_OUT) || (d && (d->flags & XFRM_DST_NOXFRM)))
		return true;
	return __xfrm_route_forward(x, skb, 2);
}

// IPv4's larval-state operations (its state operations' init_tempsel and init_temprop).
void xfrm4_selector_from_flow(xfrm_traffic_selector *sel, const flow_key *fl);
void xfrm4_state_from_template(xfrm_state *x, const xfrm_policy_template *t,
			       const xfrm_ip_address *daddr, const xfrm_ip_address *saddr);

// The table of bundle entries IPv4 registers (for the namespace's threshold).
extern dst_operations xfrm4_bundle_dst_ops;

} // namespace kernel
