// /proc/net/ip6_mr_vif and /proc/net/ip6_mr_cache: the table's mifs with their counters,
// and its entries (resolved, then unresolved) with their thresholds.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/compiler.h>

#include "ip6mr_internal.h"

namespace kernel {

namespace {

// Prints the multicast routing table as text through two read-only proc files, one for mifs and
// one for entries. Each open binds a show function through single_open_net, and the function looks
// the table up afresh and fails with -ENOENT if there is none. Mifs and resolved entries are
// walked under RCU, unresolved entries under mfc6_unres_lock.
int
vif_show(seq_file *m, void *)
{
	ip6mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	seq_puts(m, "Interface      BytesIn  PktsIn  BytesOut PktsOut Flags\n");
	rcu_read_lock();
	for (int v = 0; v < t->maxvif; v++) {
		const ip6mr_mif *mif = &t->mifs[v];
		// Loaded once, so the pointer tested is the one whose name is printed, and RCU keeps the
		// device alive meanwhile.
		const net_device *dev = __atomic_load_n(&mif->dev, __ATOMIC_CONSUME);
		if (!dev)
			continue;
		seq_printf(m, "%2d %-10s %8ld %7ld  %8ld %7ld %05X\n", v, dev->name,
			   long(mif->bytes_in), long(mif->pkts_in), long(mif->bytes_out),
			   long(mif->pkts_out), unsigned(mif->flags));
	}
	rcu_read_unlock();
	return 0;
}

void
show_entry(seq_file *m, const ip6mr_table *t, const ip6mr_entry *c)
{
	// The parent prints as a signed short, so 65535 shows as -1.
	seq_printf(m, "%pI6 %pI6 %-3hd", &c->group, &c->origin, static_cast<short>(c->parent));
	// Without an arrival mif the counters print as zeros and res is not read.
	if (c->parent >= MAXMIFS) {
		seq_printf(m, " %8lu %8lu %8lu", 0ul, 0ul, 0ul);
	} else {
		seq_printf(m, " %8lu %8lu %8lu", c->res.pkts, c->res.bytes, c->res.wrong_if);
		// Each output mif prints as index:threshold, such as 2:1; removed devices and thresholds
		// of 255 are left out.
		for (u32 v = c->res.min_vif; v < c->res.end_vif; v++)
			if (t->mifs[v].dev && c->res.ttls[v] != 255)
				seq_printf(m, " %2d:%-3d", int(v), int(c->res.ttls[v]));
	}
	seq_putc(m, '\n');
}

int
cache_show(seq_file *m, void *)
{
	ip6mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	seq_puts(m, "Group                            Origin                           Iif      "
		    "Pkts  Bytes     Wrong  Oifs\n");
	rcu_read_lock();
	for (const ip6mr_entry *line : t->lines)
		for (const ip6mr_entry *c = line; c; c = c->next)
			show_entry(m, t, c);
	rcu_read_unlock();
	// Taken after the RCU section ends and held until return, covering the whole walk of the
	// queue.
	spin_bh_guard guard(&mfc6_unres_lock);
	for (const ip6mr_entry *c = t->unresolved; c; c = c->next)
		show_entry(m, t, c);
	return 0;
}

int
vif_open(inode *node, file *f)
{
	return single_open_net(node, f, vif_show);
}

int
cache_open(inode *node, file *f)
{
	return single_open_net(node, f, cache_show);
}

// single_release_net has to stay paired with single_open_net, which sets up what it frees.
const file_operations vif_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vif_open,
	.release = single_release_net,
};

const file_operations cache_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cache_open,
	.release = single_release_net,
};

} // namespace

__init int
ip6mr_proc_init()
{
	if (!proc_create_data("ip6_mr_vif", 0444, proc_net_initial.proc_net, &vif_fops, nullptr))
		return -ENOMEM;
	if (!proc_create_data("ip6_mr_cache", 0444, proc_net_initial.proc_net, &cache_fops,
			      nullptr)) {
		// Undoes the first file, so a failed init leaves neither behind.
		remove_proc_entry("ip6_mr_vif", proc_net_initial.proc_net);
		return -ENOMEM;
	}
	return 0;
}

} // namespace kernel
