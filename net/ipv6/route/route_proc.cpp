// /proc/net/ipv6_route, one line per route of every table in hash order, and
// /proc/net/rt6_stats, the tree's counters. The listing keeps a walker per open file that
// stays registered between reads, so deletions meanwhile correct it; when an insertion
// changed the tree (the root's serial moved), the walk starts again and skips what was
// listed. Each step takes the table's lock for itself.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>

#include "route_internal.h"

namespace kernel {

namespace {

struct route_iter {
	fib6_tree_walker w;
	s64 skip;			// routes still to pass over before the next one listed
	s64 listed;			// routes of this table listed since its walk began
	fib6_route_table *table;
	s32 serial;
	bool registered;
};

route_iter *
iter_of(seq_file *m)
{
	return static_cast<route_iter *>(m->private_data);
}

// Stops at the route to list next, passing over the ones still to skip.
int
proc_yield(fib6_tree_walker *w)
{
	auto *it = reinterpret_cast<route_iter *>(w);
	if (!w->leaf)
		return 0;
	while (it->skip > 0 && w->leaf) {
		w->leaf = ipv6_route_next(w->leaf);
		it->skip--;
	}
	if (w->leaf)
		return 1;
	return 0;
}

fib6_route_table *
table_after(fib6_route_table *t)
{
	fib6_netns *fib = fib6_state(&init_net);
	unsigned h = 0;
	if (t) {
		if (t->hash_link.next)
			return container_of(t->hash_link.next, fib6_route_table, hash_link);
		h = (t->id & (FIB6_TABLE_HASHSZ - 1)) + 1;
	}
	for (; h < FIB6_TABLE_HASHSZ; h++)
		if (fib->table_hash[h].first)
			return container_of(fib->table_hash[h].first, fib6_route_table, hash_link);
	return nullptr;
}

void
walker_begin(route_iter *it)
{
	it->w.root = &it->table->root;
	it->w.node = it->w.root;
	it->w.state = FWS_S;
	it->w.leaf = nullptr;
	it->listed = 0;
	it->serial = it->table->root.serial;
	if (!it->registered) {
		fib6_walker_register(&it->w);
		it->registered = true;
	}
}

void
walker_end(route_iter *it)
{
	if (it->registered) {
		fib6_walker_unregister(&it->w);
		it->registered = false;
	}
}

// The next route to list, from the walker's place on.
ipv6_route *
fetch(route_iter *it)
{
	while (it->table) {
		int res;
		{
			spin_bh_guard guard(&it->table->lock);
			if (it->table->root.serial != it->serial) {
				// Start over, passing over what was listed.
				it->skip = it->listed;
				it->w.node = it->w.root;
				it->w.state = FWS_S;
				it->w.leaf = nullptr;
				it->listed = 0;
				it->serial = it->table->root.serial;
			}
			res = fib6_walk_resume(&it->w);
			if (res > 0) {
				it->listed++;
				return it->w.leaf;
			}
		}
		walker_end(it);
		if (res < 0)
			return nullptr;
		it->table = table_after(it->table);
		if (it->table)
			walker_begin(it);
	}
	return nullptr;
}

void *
route_proc_start(seq_file *m, s64 *pos)
{
	route_iter *it = iter_of(m);
	walker_end(it);
	it->w.step = proc_yield;
	list_init(&it->w.link);
	it->table = table_after(nullptr);
	it->skip = *pos;
	if (!it->table)
		return nullptr;
	walker_begin(it);
	return fetch(it);
}

void *
route_proc_next(seq_file *m, void *v, s64 *pos)
{
	route_iter *it = iter_of(m);
	++*pos;
	ipv6_route *rt = static_cast<ipv6_route *>(v);
	{
		spin_bh_guard guard(&it->table->lock);
		// Still listed in its node: its successor is next.
		if (rt->node && it->w.leaf == rt) {
			ipv6_route *next = ipv6_route_next(rt);
			it->w.leaf = next;
			if (next) {
				it->listed++;
				return next;
			}
		}
		if (it->w.leaf == rt)
			it->w.leaf = nullptr;
	}
	return fetch(it);
}

void
route_proc_stop(seq_file *m, void *)
{
	walker_end(iter_of(m));
}

int
route_proc_show(seq_file *m, void *v)
{
	const ipv6_route *rt = static_cast<const ipv6_route *>(v);
	static const in6_addr none = {};
	seq_printf(m, "%pi6 %02x %pi6 %02x %pi6 %08x %08x %08x %08x %8s\n", &rt->dst_key.addr,
		   unsigned(rt->dst_key.plen), &rt->src_key.addr, unsigned(rt->src_key.plen),
		   (rt->flags & RTF_GATEWAY) ? &rt->gateway : &none, rt->metric,
		   unsigned(atomic_read(&rt->base.refs)), unsigned(rt->base.use_count), rt->flags,
		   rt->base.dev ? rt->base.dev->name : "");
	return 0;
}

const seq_operations route_seq_ops = {
	.start = route_proc_start,
	.stop = route_proc_stop,
	.next = route_proc_next,
	.show = route_proc_show,
};

int
route_proc_open(inode *node, file *f)
{
	return seq_open_net(node, f, &route_seq_ops, sizeof(route_iter));
}

const file_operations route_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = route_proc_open,
	.release = seq_release_net,
};

int
stats_show(seq_file *m, void *)
{
	const fib6_route_stats &s = fib6_state(&init_net)->stats;
	seq_printf(m, "%04x %04x %04x %04x %04x %04x %04x\n", s.nodes, s.route_nodes, s.allocated,
		   s.entries, s.cache, unsigned(ipv6_route_state(&init_net)->ops.entries),
		   s.discarded);
	return 0;
}

int
stats_open(inode *node, file *f)
{
	return single_open_net(node, f, stats_show);
}

const file_operations stats_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = stats_open,
	.release = single_release_net,
};

} // namespace

int
ipv6_route_proc_init(net_namespace *)
{
	if (!proc_create_data("ipv6_route", 0444, proc_net_initial.proc_net, &route_proc_fops,
			      nullptr))
		return -ENOMEM;
	if (!proc_create_data("rt6_stats", 0444, proc_net_initial.proc_net, &stats_proc_fops,
			      nullptr)) {
		remove_proc_entry("ipv6_route", proc_net_initial.proc_net);
		return -ENOMEM;
	}
	return 0;
}

void
ipv6_route_proc_exit(net_namespace *)
{
	remove_proc_entry("rt6_stats", proc_net_initial.proc_net);
	remove_proc_entry("ipv6_route", proc_net_initial.proc_net);
}

} // namespace kernel
