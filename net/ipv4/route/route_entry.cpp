// IPv4 route entries: their allocation, the nexthop caches that keep them, the list of
// entries no cache holds, and the destination operations of routes and blackhole copies.
#include <kernel/errno.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <uapi/net/icmp.h>
#include <uapi/net/if.h>

#include "input_memo.h"
#include "route_internal.h"

namespace kernel {

namespace {

// Entries no nexthop cache holds, so that a vanishing device can be taken off them.
list_link route_uncached_list = {&route_uncached_list, &route_uncached_list};
spinlock route_uncached_lock;

class uncached_guard : public route_bh_lock_guard {
public:
	uncached_guard() : route_bh_lock_guard(&route_uncached_lock) {}
};

ipv4_route *
as_route(dst *entry)
{
	return reinterpret_cast<ipv4_route *>(entry);
}

const ipv4_route *
as_route(const dst *entry)
{
	return reinterpret_cast<const ipv4_route *>(entry);
}

dst *
ipv4_route_check(dst *entry, u32)
{
	if (entry->obsolete != DST_OBSOLETE_FORCE_CHK || ipv4_route_is_expired_genid(as_route(entry)))
		return nullptr;
	return entry;
}

dst *
ipv4_blackhole_route_check(dst *, u32)
{
	return nullptr;
}

unsigned
ipv4_route_default_advmss(const dst *entry)
{
	if (unsigned advmss = dst_metric_raw(entry, RTAX_ADVMSS))
		return advmss;
	unsigned mss = entry->dev->mtu - 40;
	if (mss < static_cast<unsigned>(ip_rt_min_advmss))
		mss = ip_rt_min_advmss;
	return mss > 65535 - 40 ? 65535 - 40 : mss;
}

bool
route_mtu_locked(const dst *entry)
{
	return dst_metric_raw(entry, RTAX_LOCK) & (1u << RTAX_MTU);
}

unsigned
ipv4_route_mtu(const dst *entry)
{
	const ipv4_route *route = as_route(entry);
	unsigned mtu = route->pmtu;
	if (!mtu || time_after_eq(jiffies, entry->expires))
		mtu = dst_metric_raw(entry, RTAX_MTU);
	if (mtu)
		return mtu;
	mtu = entry->dev->mtu;
	if (route_mtu_locked(entry) && route->uses_gateway && mtu > 576)
		mtu = 576;
	return mtu > 65535 ? 65535 : mtu;
}

unsigned
ipv4_blackhole_route_mtu(const dst *entry)
{
	if (unsigned mtu = dst_metric_raw(entry, RTAX_MTU))
		return mtu;
	return entry->dev ? entry->dev->mtu : 0;
}

u32 *
ipv4_route_cow_metrics(dst *, uintptr_t)
{
	warn_slowpath_null("net/ipv4/route", __LINE__);
	return nullptr;
}

u32 *
ipv4_blackhole_route_cow_metrics(dst *, uintptr_t)
{
	return nullptr;
}

void
ipv4_route_destroy(dst *entry)
{
	ipv4_route *route = as_route(entry);
	if (list_empty(&route->uncached_link))
		return;
	uncached_guard guard;
	list_del_init(&route->uncached_link);
}

dst *
ipv4_route_negative_advice(dst *entry)
{
	const ipv4_route *route = as_route(entry);
	if (entry->obsolete > 0 || (route->route_flags & RTCF_REDIRECTED) || entry->expires) {
		dst_release(entry);
		return nullptr;
	}
	return entry;
}

void
ipv4_route_link_failure(sk_buff *skb)
{
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0);
	dst *entry = skb_dst(skb);
	if (!entry)
		return;
	const unsigned long now = jiffies ? jiffies : 1;
	if (!entry->expires || time_after(entry->expires, now))
		entry->expires = now;
}

void
ipv4_blackhole_route_update_pmtu(dst *, sock *, sk_buff *, u32)
{
}

void
ipv4_blackhole_route_redirect(dst *, sock *, sk_buff *)
{
}

neighbour *
ipv4_route_neigh_lookup(const dst *entry, sk_buff *skb, const void *address)
{
	const ipv4_route *route = as_route(entry);
	u32 key;
	if (route->gateway)
		key = route->gateway;
	else if (skb)
		key = ipv4_route_packet_daddr(skb);
	else
		key = *static_cast<const u32 *>(address);
	if (neighbour *n = neigh_lookup(&arp_tbl, &key, entry->dev))
		return n;
	return neigh_create(&arp_tbl, &key, entry->dev);
}

} // namespace

void
ipv4_route_add_uncached(ipv4_route *route)
{
	uncached_guard guard;
	list_add_tail(&route->uncached_link, &route_uncached_list);
}

u32
ipv4_route_packet_daddr(const sk_buff *skb)
{
	return ip_hdr(skb)->daddr;
}

dst_operations ipv4_dst_ops = {
	.family = 2,
	.protocol = 0x0008,	// 0x0800 in network order
	.gc_thresh = ~0u,
	.check = ipv4_route_check,
	.default_advmss = ipv4_route_default_advmss,
	.mtu = ipv4_route_mtu,
	.cow_metrics = ipv4_route_cow_metrics,
	.destroy = ipv4_route_destroy,
	.negative_advice = ipv4_route_negative_advice,
	.link_failure = ipv4_route_link_failure,
	.update_pmtu = ipv4_route_update_pmtu,
	.redirect = ipv4_route_redirect,
	.local_out = ipv4_local_out_hook,
	.neigh_lookup = ipv4_route_neigh_lookup,
};

dst_operations ipv4_dst_blackhole_ops = {
	.family = 2,
	.protocol = 0x0008,
	.check = ipv4_blackhole_route_check,
	.default_advmss = ipv4_route_default_advmss,
	.mtu = ipv4_blackhole_route_mtu,
	.cow_metrics = ipv4_blackhole_route_cow_metrics,
	.update_pmtu = ipv4_blackhole_route_update_pmtu,
	.redirect = ipv4_blackhole_route_redirect,
	.neigh_lookup = ipv4_route_neigh_lookup,
};

__init void
ipv4_dst_cache_init()
{
	ipv4_dst_ops.kmem_cachep = kmem_cache_create("ip_dst_cache", sizeof(ipv4_route), 0,
						     CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC,
						     nullptr);
	ipv4_dst_blackhole_ops.kmem_cachep = ipv4_dst_ops.kmem_cachep;
	ipv4_dst_ops.entries = 0;
	ipv4_dst_blackhole_ops.entries = 0;
}

bool
ipv4_route_is_expired_genid(const ipv4_route *route)
{
	return route->genid != rt_genid_ipv4(dev_net(route->entry.dev));
}

ipv4_route *
ipv4_route_alloc(net_device *dev, u32 route_flags, u16 type, bool nopolicy, bool noxfrm,
		 bool will_cache)
{
	const u16 flags = DST_HOST | (nopolicy ? DST_NOPOLICY : 0) | (noxfrm ? DST_NOXFRM : 0) |
			  (will_cache ? 0 : DST_NOCACHE);
	auto *route = as_route(dst_alloc(&ipv4_dst_ops, dev, 1, DST_OBSOLETE_FORCE_CHK, flags));
	if (!route)
		return nullptr;
	route->genid = rt_genid_ipv4(dev_net(dev));
	route->route_flags = route_flags;
	route->route_type = type;
	route->is_input = 0;
	route->uses_gateway = 0;
	route->iif = 0;
	route->gateway = 0;
	route->pmtu = 0;
	list_init(&route->uncached_link);
	route->next_hop = {};
	route->entry.output = ipv4_output;
	if (route_flags & RTCF_LOCAL)
		route->entry.input = ipv4_deliver_local;
	return route;
}

bool
nexthop_route_cache_store(fib_nexthop *nh, ipv4_route *route)
{
	ipv4_route **slot = route->is_input ? &nh->input_cache : &nh->output_cache;
	ipv4_route *old = __atomic_load_n(slot, __ATOMIC_RELAXED);
	if (cmpxchg(slot, old, route) != old)
		return false;
	if (old) {
		input_memo_forget();
		__dst_free(&old->entry);
	}
	return true;
}

void
nexthop_route_cache_free(fib_nexthop *nh)
{
	ipv4_route **slots[] = {&nh->input_cache, &nh->output_cache};
	for (ipv4_route **slot : slots) {
		if (ipv4_route *route = xchg(slot, static_cast<ipv4_route *>(nullptr))) {
			input_memo_forget();
			__dst_free(&route->entry);
		}
	}
	nexthop_exceptions_free(nh);
}

// Tags fill the low half first, then the high half, each only while empty.
static void
route_merge_class_tag(ipv4_route *route, u32 tag)
{
	u32 &own = route->entry.class_id;
	if (!(own & 0xffff))
		own |= tag & 0xffff;
	if (!(own & 0xffff0000))
		own |= tag & 0xffff0000;
}

void
ipv4_route_set_nexthop(ipv4_route *route, u32 daddr, const fib_lookup_result *res,
		       nexthop_exception *fnhe, fib_info *fi, u16, u32 class_tag)
{
	bool cached = false;
	if (fi) {
		fib_nexthop *nh = &fi->nexthops[res->nexthop_index];
		if (nh->gateway && nh->scope == RT_SCOPE_LINK) {
			route->gateway = nh->gateway;
			route->uses_gateway = 1;
		}
		route->entry.metrics = reinterpret_cast<uintptr_t>(fi->metrics) |
				       DST_METRICS_READ_ONLY;
		route->entry.class_id = nh->class_tag;
		if (fnhe)
			cached = nexthop_exception_bind(fnhe, route, daddr);
		else if (!(route->entry.flags & DST_NOCACHE))
			cached = nexthop_route_cache_store(nh, route);
		if (!cached) {
			route->entry.flags |= DST_NOCACHE;
			if (!route->gateway)
				route->gateway = daddr;
		}
	}
	if (!cached)
		ipv4_route_add_uncached(route);
	route_merge_class_tag(route, res->class_tag);
	route_merge_class_tag(route, class_tag);
}

void
ipv4_route_flush_device(net_device *dev)
{
	net_device *lo = dev_net(dev)->loopback_dev;
	if (!lo || lo == dev)
		return;
	uncached_guard guard;
	for (list_link *l = route_uncached_list.next; l != &route_uncached_list; l = l->next) {
		ipv4_route *route = container_of(l, ipv4_route, uncached_link);
		if (route->entry.dev != dev)
			continue;
		route->entry.dev = lo;
		dev_ref_get(lo);
		dev_ref_put(dev);
	}
}

ipv4_route *
ipv4_blackhole_route_make(net_namespace *net, ipv4_route *orig)
{
	auto *route = as_route(dst_alloc(&ipv4_dst_blackhole_ops, nullptr, 1, DST_OBSOLETE_NONE,
					 0));
	if (!route) {
		dst_release(&orig->entry);
		return static_cast<ipv4_route *>(ERR_PTR(-ENOMEM));
	}
	route->entry.use_count = 1;
	route->entry.input = dst_discard_input;
	route->entry.output = dst_discard_sk;
	route->entry.dev = orig->entry.dev;
	if (route->entry.dev)
		dev_ref_get(route->entry.dev);
	route->is_input = orig->is_input;
	route->iif = orig->iif;
	route->pmtu = orig->pmtu;
	route->genid = rt_genid_ipv4(net);
	route->route_flags = orig->route_flags;
	route->route_type = orig->route_type;
	route->gateway = orig->gateway;
	route->uses_gateway = orig->uses_gateway;
	list_init(&route->uncached_link);
	route->next_hop = {};
	__dst_free(&route->entry);
	dst_release(&orig->entry);
	return route;
}

} // namespace kernel
