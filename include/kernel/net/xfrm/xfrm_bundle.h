// Bundles: the chains of transform entries a flow's route goes through, their lookup and
// upkeep, the held packets of a policy being negotiated, and the inbound policy checks.
#pragma once

#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_type.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow_cache.h>

namespace kernel {

// dst flags the framework reads or sets (the families define the first three too).
constexpr u16 XFRM_DST_HOST = 0x0001;
constexpr u16 XFRM_DST_NOXFRM = 0x0002;
constexpr u16 XFRM_DST_NOPOLICY = 0x0004;
constexpr u16 DST_XFRM_TUNNEL = 0x0080;
constexpr u16 DST_XFRM_QUEUE = 0x0100;

// Lookup flags.
constexpr int XFRM_LOOKUP_ICMP = 1;
constexpr int XFRM_LOOKUP_QUEUE = 2;
constexpr int XFRM_LOOKUP_KEEP_DST_REF = 4;

// A policy's flag: it also serves ICMP errors of its flows.
constexpr u8 XFRM_POLICY_ICMP = 2;

// Room for the largest route entry of a family, which a bundle entry begins with.
constexpr unsigned xfrm_dst_route_room = 256;

// One entry of a bundle: it applies one state and hands the packet to its child.
struct xfrm_dst {
	union {
		dst d;
		alignas(8) u8 room[xfrm_dst_route_room];
	} u;
	dst *route;		// the route before this entry's state, held
	flow_cache_object flo;	// the first entry is what the flow cache keeps
	xfrm_policy *pols[2];	// held
	int num_pols;
	int num_xfrms;		// 0: the flow passes; -1: it is blocked
	u32 xfrm_genid;
	u32 policy_genid;
	u32 route_mtu_cached;
	u32 child_mtu_cached;
	u32 route_cookie;
	u32 path_cookie;
};

inline xfrm_dst *
xfrm_dst_of(dst *d)
{
	return reinterpret_cast<xfrm_dst *>(d);
}

inline xfrm_state *
dst_xfrm(const dst *d)
{
	return static_cast<xfrm_state *>(d->xfrm_state);
}

// The route to use for a flow: the plain route, a bundle in front of it, or an error
// pointer (-1 blocked, -2 ICMP without a policy serving it, -11 negotiating, -66 larval
// drop, -132 too many transforms, -19 no device, -22 family without operations). The plain
// route is consumed unless XFRM_LOOKUP_KEEP_DST_REF and a failure.
dst *xfrm_lookup(xfrm_net *net, dst *orig, const flow_key *fl, sock *sk, int flags);
// As xfrm_lookup, holding when allowed; a larval drop gives the family's blackhole route.
dst *xfrm_lookup_route(xfrm_net *net, dst *orig, const flow_key *fl, sock *sk, int flags);
// Flushes stale bundles of the namespace.
void xfrm_garbage_collect(xfrm_net *net);
// Moves a bundle's transform entries off a device going down.
void xfrm_dst_ifdown(dst *d, net_device *dev, net_device *loopback);
// Bundle entry operations every family's table may take: collection when the family's
// entries pass twice their threshold (non-zero: refuse the new entry), and the path-MTU
// and redirect news handed to the route beneath the bundle.
int xfrm_bundle_gc(dst_operations *ops);
void xfrm_bundle_update_pmtu(dst *d, sock *sk, sk_buff *skb, u32 mtu);
void xfrm_bundle_redirect(dst *d, sock *sk, sk_buff *skb);
// The last output step of the state of skb's bundle entry, by its outer mode's family
// (-97 and the packet freed when that family has none). In line: the glue's output step
// of every packet ends here.
int xfrm_outer_output_unsupported(sk_buff *skb);
inline int
xfrm_outer_output_finish(sk_buff *skb)
{
	const xfrm_state *x = dst_xfrm(skb_dst(skb));
	const xfrm_state_afinfo *a = x->outer_mode ? x->outer_mode->afinfo : nullptr;
	if (!a || !a->output_finish)
		return xfrm_outer_output_unsupported(skb);
	return a->output_finish(skb);
}
// The common teardown of a bundle entry (its policies, route and state), for families
// whose entries hold more and so have a destroy of their own.
void xfrm_dst_destroy(dst *d);
// Device events: a device going down makes the namespace's bundles through it stale, and
// the flow cache lets them go at once. Registered by xfrm_init.
int xfrm_netdev_down_flush(notifier_block *nb, unsigned long event, void *info);

// The best valid state for a template of pol, a larval one being acquired, or null with
// *err set (-3 no key manager, -11 an acquisition in progress, -17, -12).
xfrm_state *xfrm_state_resolve_for_template(const xfrm_ip_address *daddr,
					    const xfrm_ip_address *saddr, const flow_key *fl,
					    const xfrm_policy_template *tmpl, xfrm_policy *pol,
					    int *err, u16 family);
// The flow's policy of dir (0-2): with a reference, null or an error pointer.
xfrm_policy *xfrm_policy_find_for_flow(xfrm_net *net, u8 type, const flow_key *fl,
				       u16 family, int dir);

// Hold queue (the hold timer's work, callable directly): retries the held packets.
void xfrm_policy_release_held(xfrm_policy *pol);
// Moves old's held packets to new, whose timer then runs at once.
void xfrm_policy_requeue(xfrm_policy *old, xfrm_policy *pol);
void xfrm_policy_queue_init(xfrm_policy *pol);
void xfrm_policy_queue_purge(xfrm_policy *pol);

// Inbound checks.
constexpr int XFRM_POLICY_MASK = 3;
constexpr int XFRM_POLICY_REVERSE = 4;
// 0, or -124 for a family without policy operations.
int __xfrm_decode_session(sk_buff *skb, flow_key *fl, u16 family, int reverse);
// 1 accept, 0 drop.
int __xfrm_policy_check(xfrm_net *net, sock *sk, int dir, sk_buff *skb, u16 family);
// 1 go on forwarding, 0 drop.
int __xfrm_route_forward(xfrm_net *net, sk_buff *skb, u16 family);

} // namespace kernel
