// The tables of a namespace (a hash of 256 chains by id, main 254 and local 255 made at
// start), the serial counter that stamps nodes, the node cache, and the routing tree's
// start and stop. Tables live as long as their namespace.
#include <kernel/errno.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/time/timer.h>

#include "route_internal.h"

namespace kernel {

namespace {

kmem_cache *fib6_node_cache;

void
table_init(net_namespace *net, fib6_route_table *t, u32 id)
{
	t->id = id;
	t->root.leaf = fib6_null_entry(net);
	t->root.flags = RTN_TL_ROOT | RTN_ROOT | RTN_RTINFO;
	inet_peer_base_init(&t->peers);
}

void
table_link(fib6_netns *fib, fib6_route_table *t)
{
	hlist_add_head(&t->hash_link, &fib->table_hash[t->id & (FIB6_TABLE_HASHSZ - 1)]);
}

} // namespace

fib6_netns *
fib6_state(const net_namespace *net)
{
	return &ipv6_route_state(net)->fib;
}

fib6_tree_node *
fib6_node_alloc()
{
	return static_cast<fib6_tree_node *>(kmem_cache_alloc(fib6_node_cache,
							      GFP_ATOMIC | __GFP_ZERO));
}

void
fib6_node_free(fib6_tree_node *node)
{
	if (node)
		kmem_cache_free(fib6_node_cache, node);
}

s32
fib6_next_serial(net_namespace *net)
{
	atomic_t *serial = &fib6_state(net)->serial;
	for (;;) {
		const int old = atomic_read(serial);
		const int next = old == 0x7fffffff ? 1 : old + 1;
		if (cmpxchg(&serial->counter, old, next) == old)
			return next;
	}
}

fib6_route_table *
fib6_find_table(net_namespace *net, u32 id)
{
	if (!id)
		id = RT6_TABLE_MAIN;
	hlist_node *pos;
	hlist_for_each(pos, &fib6_state(net)->table_hash[id & (FIB6_TABLE_HASHSZ - 1)]) {
		auto *t = container_of(pos, fib6_route_table, hash_link);
		if (t->id == id)
			return t;
	}
	return nullptr;
}

fib6_route_table *
fib6_find_or_create_table(net_namespace *net, u32 id)
{
	if (!id)
		id = RT6_TABLE_MAIN;
	if (fib6_route_table *t = fib6_find_table(net, id))
		return t;
	auto *t = static_cast<fib6_route_table *>(kzalloc(sizeof(fib6_route_table), GFP_ATOMIC));
	if (!t)
		return nullptr;
	table_init(net, t, id);
	table_link(fib6_state(net), t);
	return t;
}

int
fib6_namespace_init(net_namespace *net)
{
	fib6_netns *fib = fib6_state(net);
	setup_timer(&fib->gc_timer, fib6_gc_timer_fire, reinterpret_cast<unsigned long>(net));
	for (hlist_head &h : fib->table_hash)
		hlist_head_init(&h);
	fib->main = static_cast<fib6_route_table *>(kzalloc(sizeof(fib6_route_table), GFP_KERNEL));
	fib->local = static_cast<fib6_route_table *>(kzalloc(sizeof(fib6_route_table), GFP_KERNEL));
	if (!fib->main || !fib->local) {
		kfree(fib->main);
		kfree(fib->local);
		return -ENOMEM;
	}
	table_init(net, fib->main, RT6_TABLE_MAIN);
	table_init(net, fib->local, RT6_TABLE_LOCAL);
	table_link(fib, fib->main);
	table_link(fib, fib->local);
	return 0;
}

void
fib6_namespace_exit(net_namespace *net)
{
	fib6_netns *fib = fib6_state(net);
	ipv6_route_device_down(net, nullptr);
	del_timer(&fib->gc_timer);
	for (hlist_head &h : fib->table_hash) {
		while (h.first) {
			auto *t = container_of(h.first, fib6_route_table, hash_link);
			hlist_del(&t->hash_link);
			inetpeer_invalidate_tree(&t->peers);
			kfree(t);
		}
	}
	fib->main = fib->local = nullptr;
}

int
fib6_subsystem_init()
{
	fib6_node_cache = kmem_cache_create("fib6_nodes", sizeof(fib6_tree_node), 0,
					    CACHE_FLAG_LINE_ALIGN, nullptr);
	if (!fib6_node_cache)
		return -ENOMEM;
	return 0;
}

void
fib6_subsystem_exit()
{
	kmem_cache_destroy(fib6_node_cache);
}

} // namespace kernel
