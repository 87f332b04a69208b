// /proc/net/route: the main table of the initial namespace, one line per route (broadcast
// and multicast routes left out), each padded to 127 characters. Addresses are the
// network-order words printed as native integers, so on this little-endian machine their
// bytes read backwards. Position n >= 1 is the leaf n - 1 in key order; the cursor keeps
// the last leaf's index and key so that a read continuing where the last one stopped costs
// one exact search instead of a walk from the start.
//
// Runs under RCU; never locks.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/byteorder.h>
#include <uapi/net/route.h>

#include "fib_trie.h"

namespace kernel {

namespace {

constexpr int ROUTE_LINE_WIDTH = 127;

struct route_listing_cursor {
	trie_head *root;
	s64 index;		// of the leaf last returned
	u32 key;
};

route_listing_cursor *
cursor_of(seq_file *m)
{
	return static_cast<route_listing_cursor *>(m->private_data);
}

trie_leaf *
route_listing_remember(route_listing_cursor *cursor, trie_leaf *leaf, s64 index)
{
	if (leaf) {
		cursor->index = index;
		cursor->key = leaf->head.key;
	} else {
		cursor->index = 0;
	}
	return leaf;
}

trie_leaf *
route_listing_seek(route_listing_cursor *cursor, s64 index)
{
	trie_leaf *leaf = nullptr;
	s64 steps = index;
	if (cursor->index > 0 && index >= cursor->index)
		leaf = trie_find_leaf(cursor->root, cursor->key);
	if (leaf)
		steps = index - cursor->index;
	else
		leaf = trie_leaf_from(cursor->root, 0);
	while (leaf && steps-- > 0)
		leaf = trie_leaf_next(cursor->root, leaf);
	return route_listing_remember(cursor, leaf, index);
}

void *
fib_route_proc_start(seq_file *m, s64 *pos)
{
	rcu_read_lock();
	fib_table *table = fib_table_find(&init_net, RT_TABLE_MAIN);
	if (!table)
		return nullptr;
	route_listing_cursor *cursor = cursor_of(m);
	cursor->root = rcu_dereference(table->root);
	if (*pos == 0)
		return SEQ_START_TOKEN;
	return route_listing_seek(cursor, *pos - 1);
}

void *
fib_route_proc_next(seq_file *m, void *v, s64 *pos)
{
	route_listing_cursor *cursor = cursor_of(m);
	++*pos;
	if (v == SEQ_START_TOKEN)
		return route_listing_remember(cursor, trie_leaf_from(cursor->root, 0), 0);
	trie_leaf *leaf = static_cast<trie_leaf *>(v);
	return route_listing_remember(cursor, trie_leaf_next(cursor->root, leaf),
				      cursor->index + 1);
}

void
fib_route_proc_stop(seq_file *, void *)
{
	rcu_read_unlock();
}

unsigned
route_listing_flags(const route_alias *fa, u32 mask)
{
	unsigned flags = RTF_UP;
	if (fa->fi->nexthops[0].gateway)
		flags |= RTF_GATEWAY;
	if (mask == 0xffffffff)
		flags |= RTF_HOST;
	if (fa->type == RTN_UNREACHABLE || fa->type == RTN_PROHIBIT)
		flags |= RTF_REJECT;
	return flags;
}

void
route_listing_line(seq_file *m, const route_alias *fa, u32 dst, u32 mask)
{
	const fib_info *fi = fa->fi;
	const fib_nexthop *nh = &fi->nexthops[0];
	const u32 advmss = fi->metrics[RTAX_ADVMSS - 1];
	m->pad_until = m->count + ROUTE_LINE_WIDTH;
	seq_printf(m, "%s\t%08X\t%08X\t%04X\t%d\t%u\t%d\t%08X\t%d\t%u\t%u",
		   nh->dev ? nh->dev->name : "*", dst, nh->gateway,
		   route_listing_flags(fa, mask), 0, 0u, int(fi->priority), mask,
		   int(advmss ? advmss + 40 : 0), fi->metrics[RTAX_WINDOW - 1],
		   fi->metrics[RTAX_RTT - 1] >> 3);
	seq_pad(m, '\n');
}

int
fib_route_proc_show(seq_file *m, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(m, "%-*s\n", ROUTE_LINE_WIDTH,
			   "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
			   "\tWindow\tIRTT");
		return 0;
	}
	trie_leaf *leaf = static_cast<trie_leaf *>(v);
	const u32 dst = cpu_to_be32(leaf->head.key);
	hlist_node *pos;
	for (pos = rcu_dereference(leaf->prefixes.first); pos; pos = rcu_dereference(pos->next)) {
		const prefix_entry *entry = container_of(pos, prefix_entry, link);
		const u32 mask = cpu_to_be32(entry->mask);
		for (list_link *l = rcu_dereference(entry->aliases.next); l != &entry->aliases;
		     l = rcu_dereference(l->next)) {
			const route_alias *fa = container_of(l, route_alias, link);
			if (fa->type == RTN_BROADCAST || fa->type == RTN_MULTICAST)
				continue;
			route_listing_line(m, fa, dst, mask);
		}
	}
	return 0;
}

const seq_operations fib_route_seq_ops = {
	.start = fib_route_proc_start,
	.stop = fib_route_proc_stop,
	.next = fib_route_proc_next,
	.show = fib_route_proc_show,
};

int
fib_route_proc_open(inode *node, file *f)
{
	return seq_open_net(node, f, &fib_route_seq_ops, sizeof(route_listing_cursor));
}

const file_operations fib_route_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = fib_route_proc_open,
	.release = seq_release_net,
};

} // namespace

int
fib_route_proc_init(net_namespace *)
{
	return proc_create_data("route", 0444, proc_net_initial.proc_net, &fib_route_proc_fops,
				nullptr)
		       ? 0
		       : -ENOMEM;
}

void
fib_route_proc_exit(net_namespace *)
{
	remove_proc_entry("route", proc_net_initial.proc_net);
}

} // namespace kernel
