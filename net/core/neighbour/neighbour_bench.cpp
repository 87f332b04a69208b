// The cost of the neighbour cache's hot paths: a lookup that hits in a table of 64 entries
// (with the reference taken and dropped), a 64-byte packet sent through a reachable entry's
// output, which builds the Ethernet header, and one sent through the resolving output of an
// entry in delay (learned stale, used, not yet confirmed), as a receiver's ACKs leave; each
// is handed to dev_queue_xmit, fq_codel and a driver that frees it. Tables, entries and
// packets are made before and freed after the measured part.
#include <lib/err.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <ktest/net_test_device.h>

namespace kernel {

namespace {

constexpr u32 rounds = 1000;
constexpr u32 burst = 256;
constexpr u32 entries = 64;
constexpr u16 bench_type = 0x88b5;
constexpr u8 peer[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};

const neigh_operations bench_ops = {
	.family = 41,
	.solicit = nullptr,
	.error_report = nullptr,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

int
bench_constructor(neighbour *n)
{
	n->ops = &bench_ops;
	n->output = bench_ops.output;
	return 0;
}

// The table's random seeds are left out: with them the chains, and so the count, changed
// with whatever the entropy pool held when the case ran.
u32
bench_hash(const void *key, const net_device *, const u32 *)
{
	u32 k;
	memcpy(&k, key, 4);
	return k * 0x9e3779b1u;
}

neigh_table table;

void
bench_table_init()
{
	memset(&table, 0, sizeof(table));
	table.family = 41;
	table.key_bytes = 4;
	table.hash = bench_hash;
	table.constructor = bench_constructor;
	table.name = "neigh_bench";
	neigh_parms &p = table.default_parms;
	p.mcast_solicit = 3;
	p.ucast_solicit = 3;
	p.retrans_time = 100;
	p.base_reachable_time = 3000;
	p.delay_first_probe_time = 500;
	p.gc_stale_time = 6000;
	p.unres_qlen_bytes = 65536;
	table.gc_thresh1 = 128;
	table.gc_thresh2 = 512;
	table.gc_thresh3 = 1024;
	neigh_table_init(&table);
}

// A fresh table and a running device, or null.
net_device *
bench_start()
{
	if (!slab_allocator_ready())
		return nullptr;
	bench_table_init();
	net_device *dev = ether_sink_test_device_up("kbneigh");
	if (!dev)
		neigh_table_clear(&table);
	return dev;
}

void
bench_tear_down(net_device *dev)
{
	neigh_ifdown(&table, dev);
	neigh_table_clear(&table);
	test_device_stop_free(dev);
}

KBENCH(neigh_lookup_hit_in_64_entries, "lookup")
{
	net_device *dev = bench_start();
	if (!dev)
		return 0;
	for (u32 k = 0; k < entries; k++)
		(void)__neigh_create(&table, &k, dev, false);
	kbench_setup_done();
	for (u32 i = 0; i < rounds; i++) {
		const u32 k = i % entries;
		if (neighbour *n = neigh_lookup(&table, &k, dev))
			neigh_put(n);
	}
	kbench_teardown_begins();
	bench_tear_down(dev);
	return rounds;
}

// The route the resolving output's packets carry.
dst_operations route_ops;

// A 64-byte frame's network part with room for its link header, on route when not null.
sk_buff *
bench_packet(net_device *dev, dst *route)
{
	sk_buff *skb = alloc_skb(64 + NET_SKB_PAD, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD + ETH_HLEN);
	memset(skb_put(skb, 64 - ETH_HLEN), 0, 64 - ETH_HLEN);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(bench_type);
	if (route) {
		dst_hold(route);
		skb->dst_ref = reinterpret_cast<uintptr_t>(route);
	}
	return skb;
}

// A burst of packets through n's output; route, when not null, is what each one carries.
u32
bench_send_burst(net_device *dev, neighbour *n, dst *route)
{
	static sk_buff *packets[burst];
	for (sk_buff *&skb : packets)
		skb = bench_packet(dev, route);
	kbench_setup_done();
	for (sk_buff *skb : packets) {
		if (skb)
			(void)n->output(n, skb);
	}
	kbench_teardown_begins();
	return burst;
}

// The entry the sends go through, referenced, or null.
neighbour *
bench_entry(net_device *dev)
{
	const u32 key = 1;
	neighbour *n = neigh_create(&table, &key, dev);
	return IS_ERR(n) ? nullptr : n;
}

KBENCH(neigh_connected_output_64_bytes, "packet")
{
	net_device *dev = bench_start();
	if (!dev)
		return 0;
	u32 sent = 0;
	if (neighbour *n = bench_entry(dev)) {
		(void)neigh_update(n, peer, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE);
		sent = bench_send_burst(dev, n, nullptr);
		neigh_put(n);
	}
	bench_tear_down(dev);
	return sent;
}

KBENCH(neigh_delay_output_64_bytes, "packet")
{
	net_device *dev = bench_start();
	if (!dev)
		return 0;
	route_ops.family = 41;
	route_ops.protocol = cpu_to_be16(bench_type);
	if (!route_ops.kmem_cachep)
		route_ops.kmem_cachep = kmem_cache_create("kb_neigh_route", sizeof(dst), 0, 0,
							  nullptr);
	neighbour *n = bench_entry(dev);
	dst *route = n ? dst_alloc(&route_ops, dev, 1, DST_OBSOLETE_NONE, DST_NOCACHE) : nullptr;
	u32 sent = 0;
	if (route) {
		// Learned stale; the first send starts delay, whose timer the burst stays within.
		(void)neigh_update(n, peer, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE);
		if (sk_buff *first = bench_packet(dev, route))
			(void)n->output(n, first);
		if (n->state == NUD_DELAY)
			sent = bench_send_burst(dev, n, route);
		dst_release(route);
	}
	if (n)
		neigh_put(n);
	bench_tear_down(dev);
	return sent;
}

} // namespace

} // namespace kernel
