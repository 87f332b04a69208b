// IPv6 route entries: allocation from "ip6_dst_cache", clones for one destination, expiry
// along the origin chain, the tree references, the insert and delete wrappers that take a
// table's lock, the special entries of a namespace (null, prohibit, policy failure,
// blackhole) with the packet handlers of reject routes, the destination operations, and the
// route subsystem's start.
//
// A route's memory is the destination layer's: the last tree put hands it to __dst_free,
// which frees it once nobody references it. The special entries are the namespace's own
// records and live as long as it.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include "../ipv6_output.h"
#include "../rules/ipv6_rules.h"
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <kernel/notifier.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/net/if.h>

#include "route_internal.h"
#include "route_drop_count.h"

namespace kernel {

unsigned ipv6_route_net_id;

namespace {

kmem_cache *ip6_dst_cache;

inline ipv6_route *
as_route(dst *entry)
{
	return reinterpret_cast<ipv6_route *>(entry);
}

inline const ipv6_route *
as_route(const dst *entry)
{
	return reinterpret_cast<const ipv6_route *>(entry);
}

const u32 *
zero_metrics()
{
	return dst_default_metrics;
}

inet_peer_base *
route_peer_base(const ipv6_route *rt)
{
	return (rt->peer & 1) ? reinterpret_cast<inet_peer_base *>(rt->peer & ~uintptr_t{1})
			      : nullptr;
}

inet_peer *
route_peer(const ipv6_route *rt)
{
	return (rt->peer && !(rt->peer & 1)) ? reinterpret_cast<inet_peer *>(rt->peer) : nullptr;
}

// ---- The destination operations ----

u32 *
ipv6_route_cow_metrics(dst *entry, uintptr_t old)
{
	ipv6_route *rt = as_route(entry);
	if (!(entry->flags & DST_HOST))
		return dst_cow_metrics_generic(entry, old);
	inet_peer *peer = route_peer(rt);
	if (!peer) {
		inet_peer_base *base = route_peer_base(rt);
		if (!base)
			return nullptr;
		inetpeer_addr key = {};
		memcpy(key.a, rt->dst_key.addr.s6_addr32, 16);
		key.family = 10;
		peer = inet_getpeer(base, &key, 1);
		if (!peer)
			return nullptr;
		const uintptr_t word = reinterpret_cast<uintptr_t>(peer);
		if (cmpxchg(&rt->peer, rt->peer, word) != rt->peer) {
			inet_putpeer(peer);
			peer = route_peer(rt);
		}
		if (!peer)
			return nullptr;
	}
	u32 *p = peer->metrics;
	if (p[0] == 0xffffffff || (old & 0x2))
		memcpy(p, reinterpret_cast<const u32 *>(old & ~DST_METRICS_FLAGS),
		       sizeof(u32) * RTAX_MAX);
	const uintptr_t found = cmpxchg(&entry->metrics, old, reinterpret_cast<uintptr_t>(p));
	if (found == old)
		return p;
	if (found & DST_METRICS_READ_ONLY)
		return nullptr;
	return reinterpret_cast<u32 *>(found & ~DST_METRICS_FLAGS);
}

// Lets go of the next hop's entry the route remembers, under bottom halves off so that no
// packet of the route's remembers another meanwhile.
void
forget_neighbour(ipv6_route *rt)
{
	local_bh_disable();
	neighbour *n = rt->nexthop_neigh;
	rt->nexthop_neigh = nullptr;
	local_bh_enable();
	if (n)
		neigh_put(n);
}

void
ipv6_route_destroy(dst *entry)
{
	ipv6_route *rt = as_route(entry);
	forget_neighbour(rt);
	if (!(entry->flags & DST_HOST) && !dst_metrics_read_only(entry))
		__dst_destroy_metrics_generic(entry, entry->metrics);
	if (rt->idev) {
		in6_dev_put(rt->idev);
		rt->idev = nullptr;
	}
	if (entry->origin) {
		dst_release(entry->origin);
		entry->origin = nullptr;
	}
	if (inet_peer *peer = route_peer(rt)) {
		// The metrics word may point into the peer's block: back to the shared zeros.
		entry->metrics = reinterpret_cast<uintptr_t>(zero_metrics()) | DST_METRICS_READ_ONLY;
		rt->peer = 0;
		inet_putpeer(peer);
	}
}

void
ipv6_route_ifdown(dst *entry, net_device *dev, bool)
{
	ipv6_route *rt = as_route(entry);
	// The entry holds its device: the route lets go of it before the device goes.
	if (rt->nexthop_neigh && rt->nexthop_neigh->dev == dev)
		forget_neighbour(rt);
	net_device *lo = dev_net(dev)->loopback_dev;
	if (dev == lo || !rt->idev || in6_dev_netdev(rt->idev) != dev)
		return;
	if (inet6_device *loopback = in6_dev_get(lo)) {
		in6_dev_put(rt->idev);
		rt->idev = loopback;
	}
}

} // namespace

void
ipv6_route_remember_neighbour(dst *route, neighbour *n)
{
	// Only table routes let go of it again when their device goes.
	if (route->ops->ifdown != ipv6_route_ifdown || !atomic_add_unless(&n->refs, 1, 0))
		return;
	ipv6_route *rt = as_route(route);
	neighbour *old = rt->nexthop_neigh;
	rt->nexthop_neigh = n;
	if (old)
		neigh_put(old);
}

namespace {

dst *
ipv6_route_negative_advice(dst *entry)
{
	ipv6_route *rt = as_route(entry);
	if (rt->flags & RTF_CACHE) {
		if (ipv6_route_expired(rt)) {
			(void)ipv6_route_delete(rt);	// with the caller's reference
			return nullptr;
		}
		return entry;
	}
	dst_release(entry);
	return nullptr;
}

void
ipv6_route_link_failure(sk_buff *skb)
{
	icmpv6_send(skb, 1, 3, 0);
	dst *entry = skb_dst(skb);
	if (!entry)
		return;
	ipv6_route *rt = as_route(entry);
	if (rt->flags & RTF_CACHE) {
		// The deletion drops this hold whether or not the clone was still in its tree
		// (an earlier packet's failure may have taken it out); the packet keeps its own.
		dst_hold(entry);
		(void)ipv6_route_delete(rt);
	} else if (rt->node && (rt->flags & RTF_DEFAULT)) {
		rt->node->serial = -1;
	}
}

void
ipv6_route_update_pmtu(dst *entry, sock *, sk_buff *, u32 mtu)
{
	ipv6_route *rt = as_route(entry);
	entry->confirm_pending = 1;
	if (mtu >= ipv6_route_mtu(entry) || rt->dst_key.plen != 128)
		return;
	net_namespace *net = ipv6_route_net(rt);
	rt->flags |= RTF_MODIFIED;
	if (mtu < 1280)
		mtu = 1280;
	dst_metric_set(entry, 2, mtu);
	unsigned long expires = 0;
	for (const dst *o = entry->origin; o; o = o->origin) {
		if (as_route(o)->flags & RTF_EXPIRES) {
			expires = o->expires;
			break;
		}
	}
	unsigned long when = jiffies + static_cast<unsigned long>(ipv6_route_state(net)->sysctl.mtu_expires);
	if (!when)
		when = 1;
	if (!expires || time_before(when, expires))
		expires = when;
	entry->expires = expires;
	rt->flags |= RTF_EXPIRES;
}

neighbour *
ipv6_route_neigh_lookup(const dst *entry, sk_buff *skb, const void *address)
{
	const ipv6_route *rt = as_route(entry);
	neigh_table *table = &ndisc_table;
	if (!table || !entry->dev)
		return nullptr;
	const void *key = &rt->gateway;
	if (ipv6_addr_any(&rt->gateway)) {
		if (skb && skb->l3_off != 0xffff)
			key = skb->head + skb->l3_off + 24;
		else
			key = address;
	}
	neighbour *n = neigh_lookup(table, key, entry->dev);
	if (n)
		return n;
	return neigh_create(table, key, entry->dev);
}

int
ipv6_route_gc(dst_operations *ops)
{
	auto *state = container_of(ops, ipv6_route_netns, ops);
	net_namespace *net = &init_net;
	const ipv6_route_sysctls &s = state->sysctl;
	const unsigned long now = jiffies;
	unsigned entries = unsigned(ops->entries);
	if (!(time_after(state->fib.last_gc + static_cast<unsigned long>(s.gc_min_interval), now) &&
	      entries <= unsigned(s.max_size))) {
		state->gc_expire++;
		fib6_collect_garbage(static_cast<unsigned long>(state->gc_expire), net, true);
		entries = unsigned(ops->entries);
		if (entries < ops->gc_thresh)
			state->gc_expire = s.gc_timeout >> 1;
	}
	state->gc_expire -= state->gc_expire >> s.gc_elasticity;
	return entries > unsigned(s.max_size);
}

unsigned
ipv6_blackhole_mtu(const dst *entry)
{
	const unsigned mtu = dst_metric_raw(entry, 2);
	return mtu ? mtu : entry->dev->mtu;
}

u32 *
ipv6_blackhole_cow_metrics(dst *, uintptr_t)
{
	return nullptr;
}

void
blackhole_update_pmtu(dst *, sock *, sk_buff *, u32)
{
}

void
blackhole_redirect(dst *, sock *, sk_buff *)
{
}

const dst_operations route_ops_template = {
	.family = 10,
	.protocol = 0xdd86,	// 0x86DD in network order
	.gc_thresh = 1024,
	.gc = ipv6_route_gc,
	.check = ipv6_route_check,
	.default_advmss = ipv6_route_default_advmss,
	.mtu = ipv6_route_mtu,
	.cow_metrics = ipv6_route_cow_metrics,
	.destroy = ipv6_route_destroy,
	.ifdown = ipv6_route_ifdown,
	.negative_advice = ipv6_route_negative_advice,
	.link_failure = ipv6_route_link_failure,
	.update_pmtu = ipv6_route_update_pmtu,
	.redirect = ipv6_route_redirect,
	.local_out = __ip6_local_out,
	.neigh_lookup = ipv6_route_neigh_lookup,
	.kmem_cachep = nullptr,
	.entries = 0,
};

dst_operations blackhole_ops = {
	.family = 10,
	.protocol = 0xdd86,
	.gc_thresh = 0,
	.gc = nullptr,
	.check = ipv6_route_check,
	.default_advmss = ipv6_route_default_advmss,
	.mtu = ipv6_blackhole_mtu,
	.cow_metrics = ipv6_blackhole_cow_metrics,
	.destroy = ipv6_route_destroy,
	.ifdown = nullptr,
	.negative_advice = nullptr,
	.link_failure = nullptr,
	.update_pmtu = blackhole_update_pmtu,
	.redirect = blackhole_redirect,
	.local_out = nullptr,
	.neigh_lookup = ipv6_route_neigh_lookup,
	.kmem_cachep = nullptr,
	.entries = 0,
};

// ---- Reject routes' packet handlers ----

int
ipv6_route_drop_packet(sk_buff *skb, u8 code, bool input)
{
	dst *entry = skb_dst(skb);
	ipv6_route *rt = entry ? as_route(entry) : nullptr;
	bool addr_error = false;
	if (input && skb->l3_off != 0xffff) {
		const auto *daddr = reinterpret_cast<const in6_addr *>(skb->head + skb->l3_off + 24);
		addr_error = ipv6_addr_any(daddr);
	}
	ipv6_count_route_drop(&init_net, rt ? rt->idev : nullptr, input, addr_error);
	icmpv6_send(skb, 1, code, 0);
	kfree_skb(skb);
	return 0;
}

int
ipv6_route_discard_input(sk_buff *skb)
{
	return ipv6_route_drop_packet(skb, 0, true);
}

int
ipv6_route_discard_output(sock *, sk_buff *skb)
{
	skb->dev = skb_dst(skb)->dev;
	return ipv6_route_drop_packet(skb, 0, false);
}

int
ipv6_route_prohibit_input(sk_buff *skb)
{
	return ipv6_route_drop_packet(skb, 1, true);
}

int
ipv6_route_prohibit_output(sock *, sk_buff *skb)
{
	skb->dev = skb_dst(skb)->dev;
	return ipv6_route_drop_packet(skb, 1, false);
}

int
ipv6_route_policy_fail_input(sk_buff *skb)
{
	return ipv6_route_drop_packet(skb, 5, true);
}

int
ipv6_route_policy_fail_output(sock *, sk_buff *skb)
{
	skb->dev = skb_dst(skb)->dev;
	return ipv6_route_drop_packet(skb, 5, false);
}

// ---- Namespaces ----

ipv6_route *
special_entry(ipv6_route_netns *state, s16 error, int (*input)(sk_buff *),
	      int (*output)(sock *, sk_buff *))
{
	auto *rt = static_cast<ipv6_route *>(kzalloc(sizeof(ipv6_route), GFP_KERNEL));
	if (!rt)
		return nullptr;
	atomic_set(&rt->base.refs, 1);
	rt->base.use_count = 1;
	rt->base.obsolete = DST_OBSOLETE_FORCE_CHK;
	rt->base.error = error;
	rt->base.input = input;
	rt->base.output = output;
	rt->base.ops = &state->ops;
	rt->base.path = &rt->base;
	rt->base.metrics = reinterpret_cast<uintptr_t>(zero_metrics()) | DST_METRICS_READ_ONLY;
	rt->flags = RTF_REJECT | RTF_NONEXTHOP;
	rt->protocol = 2;
	rt->metric = 0xffffffff;
	atomic_set(&rt->tree_refs, 1);
	list_init(&rt->siblings);
	return rt;
}

void
free_special_entries(ipv6_route_netns *state)
{
	ipv6_route **const entries[] = {&state->ipv6_null_entry, &state->ipv6_prohibit_entry,
					&state->ipv6_policy_fail_entry, &state->ipv6_blackhole_entry};
	for (ipv6_route **rt : entries) {
		if (*rt) {
			if ((*rt)->idev)
				in6_dev_put((*rt)->idev);
			if ((*rt)->base.dev)
				dev_ref_put((*rt)->base.dev);
			kfree(*rt);
			*rt = nullptr;
		}
	}
}

void
sysctl_defaults(ipv6_route_sysctls *s)
{
	s->flush_delay = 0;
	s->max_size = 4096;
	s->gc_min_interval = 50;	// HZ / 2
	s->gc_timeout = 6000;
	s->gc_interval = 3000;
	s->gc_elasticity = 9;
	s->mtu_expires = 60000;
	s->min_adv_mss = 1220;
}

// The store of host routes' writable metrics for untabled routes.
int
ipv6_peer_store_init(ipv6_route_netns *state)
{
	state->peers = static_cast<inet_peer_base *>(kzalloc(sizeof(inet_peer_base), GFP_KERNEL));
	if (!state->peers)
		return -ENOMEM;
	inet_peer_base_init(state->peers);
	return 0;
}

void
ipv6_peer_store_exit(ipv6_route_netns *state)
{
	inetpeer_invalidate_tree(state->peers);
	kfree(state->peers);
	state->peers = nullptr;
}

int
ipv6_route_namespace_init(net_namespace *net)
{
	ipv6_route_netns *state = ipv6_route_state(net);
	state->ops = route_ops_template;
	state->ops.kmem_cachep = ip6_dst_cache;
	int err = ipv6_peer_store_init(state);
	if (err)
		return err;
	state->ipv6_null_entry = special_entry(state, -ENETUNREACH, ipv6_route_discard_input,
					       ipv6_route_discard_output);
	state->ipv6_prohibit_entry = special_entry(state, -EACCES, ipv6_route_prohibit_input,
						   ipv6_route_prohibit_output);
	state->ipv6_policy_fail_entry = special_entry(state, -EACCES, ipv6_route_policy_fail_input,
						      ipv6_route_policy_fail_output);
	state->ipv6_blackhole_entry = special_entry(state, -EINVAL, dst_discard_input,
						    dst_discard_sk);
	err = -ENOMEM;
	if (!state->ipv6_null_entry || !state->ipv6_prohibit_entry ||
	    !state->ipv6_policy_fail_entry || !state->ipv6_blackhole_entry)
		goto out_entries;
	sysctl_defaults(&state->sysctl);
	state->gc_expire = 3000;
	err = fib6_namespace_init(net);
	if (err)
		goto out_entries;
	err = ipv6_rules_namespace_init(net);
	if (err)
		goto out_fib;
	err = ipv6_route_sysctl_init(net);
	if (err)
		goto out_rules;
	err = ipv6_route_proc_init(net);
	if (err)
		goto out_sysctl;
	if (net->loopback_dev)
		ipv6_route_special_entries_bind(net, net->loopback_dev);
	net->ipv6.fib6 = &state->fib;
	return 0;
out_sysctl:
	ipv6_route_sysctl_exit(net);
out_rules:
	ipv6_rules_namespace_exit(net);
out_fib:
	fib6_namespace_exit(net);
out_entries:
	free_special_entries(state);
	ipv6_peer_store_exit(state);
	return err;
}

void
ipv6_route_namespace_exit(net_namespace *net)
{
	ipv6_route_netns *state = ipv6_route_state(net);
	net->ipv6.fib6 = nullptr;
	ipv6_route_proc_exit(net);
	ipv6_route_sysctl_exit(net);
	ipv6_rules_namespace_exit(net);
	fib6_namespace_exit(net);
	free_special_entries(state);
	ipv6_peer_store_exit(state);
}

pernet_ops route_net_ops = {
	.list = {},
	.init = ipv6_route_namespace_init,
	.exit = ipv6_route_namespace_exit,
	.exit_batch = nullptr,
	.id = &ipv6_route_net_id,
	.size = sizeof(ipv6_route_netns),
};

int
ipv6_route_netdev_event(notifier_block *, unsigned long event, void *info)
{
	net_device *dev = netdev_notifier_info_to_dev(info);
	if (event == NETDEV_REGISTER && (dev->flags & IFF_LOOPBACK))
		ipv6_route_special_entries_bind(dev_net(dev), dev);
	return NOTIFY_OK;
}

notifier_block route_netdev_notifier = {
	.notifier_call = ipv6_route_netdev_event,
	.next = nullptr,
	.priority = 0,
};

} // namespace

net_namespace *
ipv6_route_net(const ipv6_route *)
{
	return &init_net;
}

void
ipv6_route_special_entries_bind(net_namespace *net, net_device *loopback)
{
	ipv6_route_netns *state = ipv6_route_state(net);
	ipv6_route *const entries[] = {state->ipv6_null_entry, state->ipv6_prohibit_entry,
				       state->ipv6_policy_fail_entry, state->ipv6_blackhole_entry};
	for (ipv6_route *rt : entries) {
		if (rt->base.dev)
			continue;
		rt->base.dev = loopback;
		dev_ref_get(loopback);
		rt->idev = in6_dev_get(loopback);
	}
}

ipv6_route *
ipv6_route_alloc(net_namespace *net, net_device *dev, u16 flags, fib6_route_table *table)
{
	ipv6_route_netns *state = ipv6_route_state(net);
	dst *entry = dst_alloc(&state->ops, dev, 0, DST_OBSOLETE_FORCE_CHK, flags);
	if (!entry)
		return nullptr;
	ipv6_route *rt = as_route(entry);
	memset(reinterpret_cast<u8 *>(rt) + sizeof(dst), 0, sizeof(ipv6_route) - sizeof(dst));
	inet_peer_base *base = table ? &table->peers : state->peers;
	rt->peer = reinterpret_cast<uintptr_t>(base) | 1;
	list_init(&rt->siblings);
	return rt;
}

ipv6_route *
ipv6_route_clone(ipv6_route *o, const in6_addr *daddr)
{
	net_namespace *net = ipv6_route_net(o);
	ipv6_route *rt = ipv6_route_alloc(net, o->base.dev, 0, o->table);
	if (!rt)
		return nullptr;
	rt->base.input = o->base.input;
	rt->base.output = o->base.output;
	rt->base.flags |= DST_HOST;
	rt->dst_key.addr = *daddr;
	rt->dst_key.plen = 128;
	rt->base.error = o->base.error;
	// The origin's metrics, written into the destination's peer record.
	if (const u32 *src = dst_metrics_ptr(&o->base); src != zero_metrics())
		if (u32 *p = dst_metrics_write_ptr(&rt->base))
			memcpy(p, src, sizeof(u32) * RTAX_MAX);
	rt->idev = o->idev;
	if (rt->idev)
		in6_dev_hold(rt->idev);
	rt->base.last_use = jiffies;
	rt->gateway = (o->flags & RTF_GATEWAY) ? o->gateway : *daddr;
	rt->flags = o->flags & ~RTF_EXPIRES;
	dst_hold(&o->base);
	rt->base.origin = &o->base;
	rt->metric = 0;
	rt->src_key = o->src_key;
	rt->prefsrc = o->prefsrc;
	rt->table = o->table;
	rt->protocol = o->protocol;
	return rt;
}

void
ipv6_route_tree_put(ipv6_route *rt)
{
	if (atomic_dec_and_test(&rt->tree_refs))
		__dst_free(&rt->base);
}

void
ipv6_route_free_unlinked(ipv6_route *rt)
{
	__dst_free(&rt->base);
}

int
ipv6_route_insert_locked(ipv6_route *rt, const fib6_notify_info *info, const netlink_attr *mx,
			 int mx_len)
{
	fib6_route_table *t = rt->table;
	spin_bh_guard guard(&t->lock);
	return fib6_insert_route(&t->root, rt, info, mx, mx_len);
}

int
ipv6_route_insert(ipv6_route *rt)
{
	const fib6_notify_info info = {nullptr, ipv6_route_net(rt), 0};
	return ipv6_route_insert_locked(rt, &info, nullptr, 0);
}

int
ipv6_route_delete_info(ipv6_route *rt, const fib6_notify_info *info)
{
	int err = -ENOENT;
	if (rt != fib6_null_entry(ipv6_route_net(rt)) && rt->table) {
		spin_bh_guard guard(&rt->table->lock);
		err = fib6_remove_route(rt, info);
	}
	dst_release(&rt->base);
	return err;
}

int
ipv6_route_delete(ipv6_route *rt)
{
	const fib6_notify_info info = {nullptr, ipv6_route_net(rt), 0};
	return ipv6_route_delete_info(rt, &info);
}

unsigned
ipv6_route_mtu(const dst *entry)
{
	return ipv6_route_mtu_inline(entry);
}

unsigned
ipv6_route_default_advmss(const dst *entry)
{
	const unsigned mtu = entry->ops->mtu(entry) - 60;
	const unsigned min = unsigned(ipv6_route_state(&init_net)->sysctl.min_adv_mss);
	if (mtu > 65535 - 20)
		return 65535;
	return mtu < min ? min : mtu;
}

dst *
ipv6_route_check(dst *entry, u32 cookie)
{
	ipv6_route *rt = as_route(entry);
	if (!rt->node || u32(rt->node->serial) != cookie || ipv6_route_expired(rt))
		return nullptr;
	return entry;
}

u32
ipv6_route_cookie(const ipv6_route *rt)
{
	return rt->node ? u32(rt->node->serial) : 0;
}

dst *
ipv6_blackhole_route(net_namespace *net, dst *parent)
{
	ipv6_route *o = as_route(parent);
	dst *entry = dst_alloc(&blackhole_ops, parent->dev, 1, DST_OBSOLETE_NONE, 0);
	if (!entry) {
		dst_release(parent);
		return static_cast<dst *>(ERR_PTR(-ENOMEM));
	}
	ipv6_route *rt = as_route(entry);
	memset(reinterpret_cast<u8 *>(rt) + sizeof(dst), 0, sizeof(ipv6_route) - sizeof(dst));
	rt->peer = reinterpret_cast<uintptr_t>(ipv6_route_state(net)->peers) | 1;
	list_init(&rt->siblings);
	entry->use_count = 1;
	entry->input = dst_discard_input;
	entry->output = dst_discard_sk;
	if (dst_metrics_read_only(parent))
		entry->metrics = parent->metrics;
	rt->idev = o->idev;
	if (rt->idev)
		in6_dev_hold(rt->idev);
	rt->gateway = o->gateway;
	rt->flags = o->flags;
	rt->dst_key = o->dst_key;
	rt->src_key = o->src_key;
	rt->metric = 0;
	__dst_free(entry);
	dst_release(parent);
	return entry;
}

int
ipv6_route_subsystem_init()
{
	ip6_dst_cache = kmem_cache_create("ip6_dst_cache", sizeof(ipv6_route), 0,
					  CACHE_FLAG_LINE_ALIGN, nullptr);
	if (!ip6_dst_cache)
		return -ENOMEM;
	blackhole_ops.kmem_cachep = ip6_dst_cache;
	int err = fib6_subsystem_init();
	if (err)
		goto out_cache;
	err = register_pernet_subsys(&route_net_ops);
	if (err)
		goto out_fib;
	err = xfrm6_glue_init();
	if (err)
		goto out_pernet;
	err = ipv6_route_netlink_init();
	if (err)
		goto out_xfrm;
	err = register_netdevice_notifier(&route_netdev_notifier);
	if (err)
		goto out_netlink;
	return 0;
out_netlink:
	ipv6_route_netlink_exit();
out_xfrm:
	xfrm6_cleanup();
out_pernet:
	unregister_pernet_subsys(&route_net_ops);
out_fib:
	fib6_subsystem_exit();
out_cache:
	kmem_cache_destroy(ip6_dst_cache);
	return err;
}

void
ipv6_route_subsystem_exit()
{
	unregister_netdevice_notifier(&route_netdev_notifier);
	ipv6_route_netlink_exit();
	xfrm6_cleanup();
	unregister_pernet_subsys(&route_net_ops);
	fib6_subsystem_exit();
	kmem_cache_destroy(ip6_dst_cache);
}

} // namespace kernel
