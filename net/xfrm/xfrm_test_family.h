// A stand-in IPv4 family for the path cases: plain routes of its own (MTU 1500, counting
// what they send and free), bundle operations that fill entries with a device, and a
// counting transform type with transport and tunnel modes. It takes the place of whatever
// family 2 has registered and gives it back at the end of the scope.
#pragma once

#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_bundle.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/net/xfrm/xfrm_family.h>
#include <kernel/net/xfrm/xfrm_input.h>
#include <kernel/net/xfrm/xfrm_type.h>
#include <ktest/net_test_device.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel::xfrm_test {

constexpr u16 inet = 2;

struct counters {
	int plain_sent;
	int plain_freed;
	int entries_freed;
	int local_outs;
	int type_outputs;
	int type_inputs;
	int finished;		// transport finish
	int received;		// tunnel packets received anew
	int callbacks_ok;
	int callbacks_drop;
	int tunnel_routes;
	int blackholes;
	int route_checks;
	const dst *stale;	// the route whose check fails
	unsigned route_mtu;	// every plain route's MTU; 0 for 1500
	// The last packet sent or finished, from its network header.
	u8 last[256];
	unsigned last_len;
	// The last finished packet carried a complete sum, and it is the sum of its data.
	bool last_sum_complete;
};
inline counters seen;

inline void
record(sk_buff *skb)
{
	const u8 *from = skb->head + skb->l3_off;
	const unsigned len = static_cast<unsigned>(skb->tail - from);
	seen.last_len = len < sizeof(seen.last) ? len : sizeof(seen.last);
	memcpy(seen.last, from, seen.last_len);
}

inline int
plain_output(sock *, sk_buff *skb)
{
	seen.plain_sent++;
	record(skb);
	kfree_skb(skb);
	return 0;
}

inline unsigned
plain_mtu(const dst *)
{
	return seen.route_mtu ? seen.route_mtu : 1500;
}

inline void
plain_destroy(dst *)
{
	seen.plain_freed++;
}

inline int
plain_local_out(sk_buff *)
{
	seen.local_outs++;
	return 1;
}

// Consulted for a route marked obsolete only.
inline dst *
plain_check(dst *d, u32)
{
	seen.route_checks++;
	return d == seen.stale ? nullptr : d;
}

inline dst_operations plain_ops = {.family = inet,
				   .check = plain_check,
				   .mtu = plain_mtu,
				   .destroy = plain_destroy,
				   .local_out = plain_local_out};
inline dst_operations bundle_ops = {.family = inet, .local_out = plain_local_out};
inline dst *last_outer;	// the route of the last tunnel header

inline void (*real_bundle_destroy)(dst *);

inline void
bundle_destroy(dst *d)
{
	seen.entries_freed++;
	real_bundle_destroy(d);
}

inline net_device *test_dev;

// A plain route on the test device, one reference; uncached, so its last release frees it.
inline dst *
plain_route()
{
	dst *d = dst_alloc(&plain_ops, test_dev, 1, DST_OBSOLETE_NONE, DST_NOCACHE);
	if (d)
		d->output = plain_output;
	return d;
}

inline dst *
route_lookup(xfrm_net *, int, const xfrm_ip_address *, const xfrm_ip_address *)
{
	seen.tunnel_routes++;
	dst *d = plain_route();
	last_outer = d;
	return d ? d : static_cast<dst *>(ERR_PTR(-ENOMEM));
}

inline int
get_saddr(xfrm_net *, xfrm_ip_address *saddr, const xfrm_ip_address *)
{
	saddr->a4 = cpu_to_be32(0x0a000001);
	return 0;
}

// Test packets carry their flow in front: destination, source, protocol.
struct wire_flow {
	u32 daddr;
	u32 saddr;
	u32 proto;
};

inline void
decode(sk_buff *skb, flow_key *fl, int reverse)
{
	wire_flow w;
	const u8 *n = skb->head + skb->l3_off;
	if (n[0] == 0x45) {	// a real IPv4 header
		memcpy(&w.daddr, n + 16, 4);
		memcpy(&w.saddr, n + 12, 4);
		w.proto = n[9];
	} else {
		memcpy(&w, n, sizeof(w));
	}
	flow_key_ipv4_clear(fl);
	fl->u.ip4.daddr = reverse ? w.saddr : w.daddr;
	fl->u.ip4.saddr = reverse ? w.daddr : w.saddr;
	fl->common.proto = static_cast<u8>(w.proto);
}

inline int
get_tos(const flow_key *)
{
	return 0;
}

inline int
fill_dst(xfrm_dst *xdst, net_device *dev, const flow_key *)
{
	dev_ref_get(dev);
	xdst->u.d.dev = dev;
	return 0;
}

inline dst *
blackhole(xfrm_net *, dst *)
{
	seen.blackholes++;
	dst *d = plain_route();
	return d ? d : static_cast<dst *>(ERR_PTR(-ENOMEM));
}

inline xfrm_policy_afinfo policy_ops = {.family = inet,
					.dst_ops = &bundle_ops,
					.dst_lookup = route_lookup,
					.get_saddr = get_saddr,
					.decode_session = decode,
					.get_tos = get_tos,
					.fill_dst = fill_dst,
					.blackhole_route = blackhole};

// The type: 8 bytes of header (SPI, sequence), the next header in the sequence field's
// top byte on input; output pushes nothing and counts.
inline int next_header_after = IPPROTO_UDP;
inline int type_result;	// a forced input result when non-zero

inline int
type_input(xfrm_state *, sk_buff *skb)
{
	seen.type_inputs++;
	if (type_result)
		return type_result;
	if (!pskb_may_pull(skb, 8))
		return -EINVAL;
	const u8 next = skb->data[4];
	skb_pull(skb, 8);
	return next ? next : next_header_after;
}

inline int
type_output(xfrm_state *, sk_buff *)
{
	seen.type_outputs++;
	return 0;
}

inline xfrm_type esp_type = {"test", nullptr, IPPROTO_ESP, XFRM_TYPE_REPLAY_PROT, nullptr,
			     nullptr, type_input, type_output, nullptr, nullptr};
inline xfrm_type comp_type = {"test comp", nullptr, IPPROTO_COMP, 0, nullptr, nullptr,
			      type_input, type_output, nullptr, nullptr};

inline int
mode_ok(xfrm_state *, sk_buff *)
{
	return 0;
}

inline xfrm_mode transport = {mode_ok, mode_ok, mode_ok, mode_ok, nullptr, nullptr,
			      XFRM_MODE_TRANSPORT, 0};
inline xfrm_mode tunnel = {mode_ok, mode_ok, mode_ok, mode_ok, nullptr, nullptr,
			   XFRM_MODE_TUNNEL, XFRM_MODE_FLAG_TUNNEL};

inline int
transport_finish(sk_buff *skb, int)
{
	seen.finished++;
	record(skb);
	seen.last_sum_complete = skb->ip_summed == CSUM_COMPLETE &&
				 csum_fold(skb->csum) == csum_fold(csum_partial(skb->data, skb->len, 0));
	kfree_skb(skb);
	return 0;
}

inline xfrm_state_afinfo state_ops = {};

inline int
input_callback(sk_buff *, u8, int err)
{
	(err ? seen.callbacks_drop : seen.callbacks_ok)++;
	return 0;
}

inline xfrm_input_afinfo input_ops = {inet, nullptr, input_callback};

// The stand-in family for one case, with a namespace of its own.
class family {
public:
	xfrm_net net{};
	bool ready = false;

	explicit family(bool own_types = true) : own_types_(own_types)
	{
		seen = {};
		next_header_after = IPPROTO_UDP;
		type_result = 0;
		test_dev = ether_sink_test_device_up("ktxf%d");
		saved_policy_ = xfrm_policy_ops_for_family(inet);
		saved_state_ = xfrm_state_ops_for_family(inet);
		saved_input_ = xfrm_input_ops_for_family(inet);
		if (saved_policy_)
			(void)xfrm_policy_unregister_afinfo(saved_policy_);
		if (saved_state_)
			(void)xfrm_state_unregister_afinfo(saved_state_);
		if (saved_input_)
			(void)xfrm_input_unregister_afinfo(saved_input_);
		bundle_ops = {.family = inet, .local_out = plain_local_out};
		last_outer = nullptr;
		if (!plain_ops.kmem_cachep)
			plain_ops.kmem_cachep =
				kmem_cache_create("xfrm_test_route", sizeof(dst), 0, 0, nullptr);
		state_ops = {};
		state_ops.family = inet;
		state_ops.transport_finish = transport_finish;
		state_ops.init_tempsel = xfrm4_selector_from_flow;
		state_ops.init_temprop = xfrm4_state_from_template;
		ready = test_dev && plain_ops.kmem_cachep && !xfrm_secpath_init() &&
			!xfrm_net_init(&net);
		ready = ready && !xfrm_policy_register_afinfo(&policy_ops) &&
			!xfrm_state_register_afinfo(&state_ops) &&
			!xfrm_input_register_afinfo(&input_ops);
		ready = ready && (!own_types ||
				  (!xfrm_register_type(&esp_type, inet) &&
				   !xfrm_register_type(&comp_type, inet) &&
				   !xfrm_register_mode(&transport, inet) &&
				   !xfrm_register_mode(&tunnel, inet)));
		real_bundle_destroy = bundle_ops.destroy;
		bundle_ops.destroy = bundle_destroy;
		net.sysctl_larval_drop = 1;
	}

	~family()
	{
		// Bundles let go of their states after a grace period: while the namespace
		// still has the work that frees them.
		atomic_add_return(1, &net.flow_cache_genid);
		flow_cache_flush(&net.flow_cache);
		rcu_barrier();
		xfrm_net_fini(&net);
		synchronize_rcu();
		rcu_barrier();
		if (own_types_) {
			(void)xfrm_unregister_mode(&tunnel, inet);
			(void)xfrm_unregister_mode(&transport, inet);
			(void)xfrm_unregister_type(&comp_type, inet);
			(void)xfrm_unregister_type(&esp_type, inet);
		}
		(void)xfrm_input_unregister_afinfo(&input_ops);
		(void)xfrm_state_unregister_afinfo(&state_ops);
		(void)xfrm_policy_unregister_afinfo(&policy_ops);
		if (saved_policy_)
			(void)xfrm_policy_register_afinfo(saved_policy_);
		if (saved_state_)
			(void)xfrm_state_register_afinfo(saved_state_);
		if (saved_input_)
			(void)xfrm_input_register_afinfo(saved_input_);
		if (test_dev)
			test_device_stop_free(test_dev);
		test_dev = nullptr;
	}

	// A valid state of the stand-in type, installed; the tables hold it.
	xfrm_state *
	state(u32 spi, u32 daddr, u8 mode = XFRM_MODE_TRANSPORT, u32 reqid = 0,
	      u8 proto = IPPROTO_ESP)
	{
		xfrm_state *x = xfrm_state_alloc(&net);
		if (!x)
			return nullptr;
		x->family = inet;
		x->proto = proto;
		x->spi = cpu_to_be32(spi);
		x->daddr.a4 = cpu_to_be32(daddr);
		x->saddr.a4 = cpu_to_be32(0x0a000001);
		x->mode = mode;
		x->reqid = reqid;
		x->sel.family = inet;
		x->type = proto == IPPROTO_ESP ? &esp_type : &comp_type;
		x->inner_mode = x->outer_mode = mode == XFRM_MODE_TUNNEL ? &tunnel : &transport;
		x->header_len = 8;
		x->km_state = XFRM_STATE_VALID;
		if (xfrm_state_add(x)) {
			x->km_state = XFRM_STATE_DEAD;
			xfrm_state_put(x);
			return nullptr;
		}
		return x;
	}

	// An outbound (or dir) policy for all IPv4 traffic with templates of the given modes.
	xfrm_policy *
	policy(int dir, u8 action, int templates, u8 mode = XFRM_MODE_TRANSPORT, u8 optional = 0)
	{
		xfrm_policy *p = xfrm_policy_alloc(&net);
		if (!p)
			return nullptr;
		p->family = inet;
		p->selector.family = inet;
		p->action = action;
		p->xfrm_nr = static_cast<u8>(templates);
		for (int i = 0; i < templates; i++) {
			xfrm_policy_template *t = &p->xfrm_vec[i];
			t->proto = IPPROTO_ESP;
			t->mode = mode;
			t->encap_family = inet;
			t->aalgos_all = 1;
			t->optional = optional;
			t->reqid = static_cast<u32>(i);
			if (mode == XFRM_MODE_TUNNEL)
				t->daddr.a4 = cpu_to_be32(0xc0000200 + static_cast<u32>(i));
		}
		const int err = xfrm_policy_insert(&net, dir, p, false);
		if (err)
			p->dead = 1;
		xfrm_policy_put(p);
		return err ? nullptr : p;
	}

private:
	bool own_types_;
	xfrm_policy_afinfo *saved_policy_ = nullptr;
	xfrm_state_afinfo *saved_state_ = nullptr;
	xfrm_input_afinfo *saved_input_ = nullptr;
};

inline flow_key
flow(u32 daddr, u32 saddr = 0x0a000001, u8 proto = IPPROTO_UDP)
{
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = cpu_to_be32(daddr);
	fl.u.ip4.saddr = cpu_to_be32(saddr);
	fl.common.proto = proto;
	return fl;
}

// A packet whose network header holds its flow, then payload bytes of length.
inline sk_buff *
packet(u32 daddr, unsigned length, u32 saddr = 0x0a000001)
{
	sk_buff *skb = alloc_skb(256 + length, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 128);
	skb_reset_network_header(skb);
	wire_flow w = {cpu_to_be32(daddr), cpu_to_be32(saddr), IPPROTO_UDP};
	memcpy(skb_put(skb, sizeof(w)), &w, sizeof(w));
	skb_pull(skb, sizeof(w));
	skb_reset_transport_header(skb);
	if (length)
		memset(skb_put(skb, length), 0, length);
	skb->protocol = cpu_to_be16(0x0800);
	return skb;
}

} // namespace kernel::xfrm_test
