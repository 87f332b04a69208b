// The cost of one trie lookup of a random address in tables of 1 000 and 10 000 random
// prefixes (the lengths real tables hold, mostly /16 to /24), and the memory the trie takes
// for them: its nodes, leaves, prefix entries and routes at their allocated sizes. And the
// cost per prefix of flushing tables of 10 to 100 000 such prefixes route by route; the
// largest takes some 20 MiB, more than the board of "kbench=all" has, so these run on
// request.
#include <kernel/kbench.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/prandom.h>
#include <uapi/netlink/netlink.h>

#include "fib_trie.h"

namespace kernel {

namespace {

constexpr u32 lookups = 2000;

size_t
trie_bytes(trie_head *n)
{
	if (!n)
		return 0;
	if (trie_is_leaf(n)) {
		trie_leaf *leaf = trie_as_leaf(n);
		size_t bytes = ksize(leaf);
		hlist_node *pos;
		hlist_for_each(pos, &leaf->prefixes) {
			prefix_entry *entry = container_of(pos, prefix_entry, link);
			bytes += ksize(entry);
			list_link *l;
			list_for_each(l, &entry->aliases)
				bytes += ksize(container_of(l, route_alias, link));
		}
		return bytes;
	}
	trie_node *tn = trie_as_node(n);
	const size_t node = sizeof(trie_node) + (sizeof(trie_head *) << n->bits);
	size_t bytes = n->bits > 9 ? (node + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1) : ksize(tn);
	for (u32 i = 0; i < (u32{1} << n->bits); i++)
		bytes += trie_bytes(tn->child[i]);
	return bytes;
}

// A prefix length and address as a table's mostly are: three in four /16 to /24, the rest
// /8 to /32, anywhere.
int
random_prefix(prandom_state *rnd, u32 *key)
{
	const int len = prandom_u32_state(rnd) % 4 ? 16 + int(prandom_u32_state(rnd) % 9)
						   : 8 + int(prandom_u32_state(rnd) % 25);
	*key = prandom_u32_state(rnd) & (~0u << (32 - len));
	return len;
}

// Fills table with prefixes drawn from rnd, an address inside each of the first 32 kept in
// starts (when given); how many were stored. RTNL.
u32
fill_table(fib_table *table, u32 prefixes, prandom_state *rnd, u32 starts[32]) REQUIRES(rtnl_mutex)
{
	u32 stored = 0;
	for (u32 i = 0; i < prefixes; i++) {
		u32 key;
		const int len = random_prefix(rnd, &key);
		route_config cfg = {};
		cfg.dst = cpu_to_be32(key);
		cfg.dst_len = u8(len);
		cfg.type = RTN_LOCAL;
		cfg.scope = RT_SCOPE_HOST;
		cfg.oif = init_net.loopback_dev->ifindex;
		cfg.nlflags = NLM_F_CREATE;
		cfg.net = &init_net;
		stored += fib_table_add_route(table, &cfg) == 0;
		if (starts && i < 32)
			starts[i] = be32_to_cpu(cfg.dst) | (prandom_u32_state(rnd) >> len);
	}
	return stored;
}

u32
fib_lookup_bench(u32 prefixes, const char *name)
{
	if (!slab_allocator_ready() || !init_net.loopback_dev)
		return 0;
	prandom_state rnd = {0xf1b, 0x7e57, 0xbe4c, prefixes};
	prandom_state_warmup(&rnd);
	rtnl_lock();
	fib_table *table = fib_table_new(200);
	// Half the addresses looked up fall inside stored prefixes, half anywhere.
	u32 addresses[64];
	const u32 stored = table ? fill_table(table, prefixes, &rnd, addresses) : 0;
	for (u32 i = 32; i < 64; i++)
		addresses[i] = prandom_u32_state(&rnd);
	for (u32 &a : addresses)
		a = cpu_to_be32(a);
	rtnl_unlock();
	u32 done = 0;
	if (table) {
		printk(KERN_INFO "bench %s_memory %zu bytes for %u prefixes\n", name,
		       trie_bytes(table->root), stored);
		flow_key fl = {};
		fib_lookup_result res = {};
		rcu_read_lock();
		kbench_setup_done();
		for (; done < lookups; done++) {
			fl.u.ip4.daddr = addresses[done % 64];
			(void)fib_table_lookup(table, &fl, &res, FIB_LOOKUP_NO_REFERENCE);
		}
		kbench_teardown_begins();
		rcu_read_unlock();
		rtnl_lock();
		fib_table_flush_all(table);
		fib_table_release(table);
		rtnl_unlock();
	}
	return done;
}

// A flush as ip route flush makes it: the table listed in its order, then every route
// deleted by a request of its own; the routes deleted.
u32
fib_flush_bench(u32 prefixes)
{
	if (!slab_allocator_ready() || !init_net.loopback_dev)
		return 0;
	struct listed_prefix {
		u32 dst;
		int plen;
	};
	auto *listed = static_cast<listed_prefix *>(vmalloc(prefixes * sizeof(listed_prefix)));
	prandom_state rnd = {0xf1b, 0x7e57, 0xbe4c, prefixes};
	prandom_state_warmup(&rnd);
	rtnl_lock();
	fib_table *table = listed ? fib_table_new(201) : nullptr;
	u32 count = 0, removed = 0;
	if (table && fill_table(table, prefixes, &rnd, nullptr)) {
		for (trie_leaf *leaf = trie_leaf_from(table->root, 0); leaf;
		     leaf = trie_leaf_next(table->root, leaf)) {
			hlist_node *pos;
			hlist_for_each(pos, &leaf->prefixes)
				listed[count++] = {cpu_to_be32(leaf->head.key),
						   container_of(pos, prefix_entry, link)->plen};
		}
		kbench_setup_done();
		for (u32 i = 0; i < count; i++) {
			route_config cfg = {};
			cfg.dst = listed[i].dst;
			cfg.dst_len = u8(listed[i].plen);
			cfg.scope = RT_SCOPE_NOWHERE;
			cfg.net = &init_net;
			removed += fib_table_remove_route(table, &cfg) == 0;
		}
		kbench_teardown_begins();
	}
	if (table) {
		fib_table_flush_all(table);
		fib_table_release(table);
	}
	rtnl_unlock();
	vfree(listed);
	return removed;
}

} // namespace

KBENCH(fib_lookup_1000_prefixes, "lookup")
{
	return fib_lookup_bench(1000, "fib_trie_1000_prefixes");
}

KBENCH(fib_lookup_10000_prefixes, "lookup")
{
	return fib_lookup_bench(10000, "fib_trie_10000_prefixes");
}

KBENCH_ON_REQUEST(fib_flush_10_prefixes, "prefix")
{
	return fib_flush_bench(10);
}

KBENCH_ON_REQUEST(fib_flush_1000_prefixes, "prefix")
{
	return fib_flush_bench(1000);
}

KBENCH_ON_REQUEST(fib_flush_10000_prefixes, "prefix")
{
	return fib_flush_bench(10000);
}

KBENCH_ON_REQUEST(fib_flush_100000_prefixes, "prefix")
{
	return fib_flush_bench(100000);
}

} // namespace kernel
