// The cost of an output route lookup in a main table of 10 000 random prefixes (mostly /32
// to /64 under a few /16s, as real tables hold): for a destination whose clone exists (every
// packet after the first), and for a first packet, which selects, clones and inserts. Also
// the memory the tree's nodes and routes take.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/prandom.h>
#include <lib/string.h>

#include "route_internal.h"

namespace kernel {

namespace {

constexpr int PREFIXES = 10000;

size_t
tree_bytes(const fib6_tree_node *fn)
{
	if (!fn)
		return 0;
	size_t bytes = (fn->flags & RTN_TL_ROOT) ? 0 : ksize(fn);
	if (fn->flags & RTN_RTINFO)
		for (const ipv6_route *rt = fn->leaf; rt; rt = ipv6_route_next(rt))
			if (rt->metric != ~0u)
				bytes += sizeof(ipv6_route);
	return bytes + tree_bytes(fn->left) + tree_bytes(fn->right) + tree_bytes(fn->subtree);
}

in6_addr
random_prefix(prandom_state *rnd, int *len)
{
	in6_addr a;
	for (u32 &w : a.s6_addr32)
		w = prandom_u32_state(rnd);
	a.s6_addr16[0] = cpu_to_be16(u16(0x2000 + prandom_u32_state(rnd) % 4));
	*len = prandom_u32_state(rnd) % 8 ? 32 + int(prandom_u32_state(rnd) % 33)
					  : 16 + int(prandom_u32_state(rnd) % 113);
	in6_addr p;
	ipv6_addr_prefix(&p, &a, unsigned(*len));
	return p;
}

int
main_table_routes(ipv6_route *rt, void *)
{
	return rt->table && rt->table->id == RT6_TABLE_MAIN ? -1 : 0;
}

// Fills the main table: the prefixes stored.
int
fill_table(prandom_state *rnd, in6_addr *near, int nnear)
{
	fib6_route_table *t = fib6_find_table(&init_net, RT6_TABLE_MAIN);
	const in6_addr gw = {{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
	int stored = 0;
	for (int i = 0; i < PREFIXES; i++) {
		int len;
		const in6_addr p = random_prefix(rnd, &len);
		ipv6_route *rt = ipv6_route_alloc(&init_net, init_net.loopback_dev, DST_NOCOUNT, t);
		if (!rt)
			break;
		rt->dst_key.addr = p;
		rt->dst_key.plen = len;
		if (len == 128)
			rt->base.flags |= DST_HOST;
		rt->metric = 1024;
		rt->flags = RTF_UP | RTF_GATEWAY;
		rt->gateway = gw;
		rt->table = t;
		stored += ipv6_route_insert(rt) == 0;
		if (i < nnear) {
			near[i] = p;
			near[i].s6_addr32[3] ^= prandom_u32_state(rnd) & cpu_to_be32(0xffff);
		}
	}
	return stored;
}

u32
output_lookup_bench(bool first_packets)
{
	if (!slab_allocator_ready() || !init_net.loopback_dev)
		return 0;
	prandom_state rnd = {0x1b6, 0xf1b, 0x600d, 0x10000};
	prandom_state_warmup(&rnd);
	// Half the destinations fall under stored prefixes, half anywhere in 2000::/14.
	constexpr int DESTS = 64;
	static in6_addr dests[1024];
	rtnl_lock();
	const int stored = fill_table(&rnd, dests, DESTS / 2);
	rtnl_unlock();
	const int count = first_packets ? 900 : DESTS;
	for (int i = DESTS / 2; i < count; i++) {
		int len;
		dests[i] = random_prefix(&rnd, &len);
		for (u32 &w : dests[i].s6_addr32)
			w ^= prandom_u32_state(&rnd) & cpu_to_be32(0x0000ffff);
	}
	if (first_packets)
		for (int i = 0; i < DESTS / 2; i++)
			dests[DESTS / 2 + i].s6_addr32[2] ^= cpu_to_be32(0x5a5a0000 + u32(i));
	fib6_route_table *t = fib6_find_table(&init_net, RT6_TABLE_MAIN);
	if (!first_packets)
		printk(KERN_INFO "bench ipv6_fib_10000_prefixes_memory %zu bytes for %d prefixes\n",
		       tree_bytes(&t->root), stored);
	flow_key fl = {};
	auto lookup = [&](int i) {
		fl.common.oif = 0;
		memcpy(fl.u.ip6.daddr, &dests[i], 16);
		dst_release(ip6_route_output(&init_net, nullptr, &fl));
	};
	u32 done = 0;
	if (first_packets) {
		kbench_setup_done();
		for (; done < u32(count); done++)
			lookup(int(done));
		kbench_teardown_begins();
	} else {
		for (int i = 0; i < DESTS; i++)	// the clones of every destination
			lookup(i);
		kbench_setup_done();
		for (; done < 4000; done++)
			lookup(int(done % DESTS));
		kbench_teardown_begins();
	}
	rtnl_lock();
	fib6_clean_all_tables(&init_net, main_table_routes, nullptr);
	rtnl_unlock();
	return done;
}

} // namespace

KBENCH(ipv6_output_lookup_10000_prefixes, "lookup")
{
	return output_lookup_bench(false);
}

KBENCH(ipv6_output_lookup_10000_prefixes_first_packet, "lookup")
{
	return output_lookup_bench(true);
}

} // namespace kernel
