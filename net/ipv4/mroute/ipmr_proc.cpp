// /proc/net/ip_mr_vif and /proc/net/ip_mr_cache: the default table's vifs with their
// counters, and its entries (resolved, then unresolved) with their thresholds.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/compiler.h>

#include "ipmr_internal.h"

namespace kernel {

namespace {

// Renders two text reports from the table that ipmr_default_table returns. Opening a node ties it
// to its show function through single_open_net, and the show function prints a heading and then
// walks the table. The cache report reads the hash lines under RCU, then the unresolved list under
// mfc_unres_lock, and sends both through one formatter.
u32
le_word(u32 address)
{
	const auto *b = reinterpret_cast<const u8 *>(&address);
	return u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24;
}

int
vif_show(seq_file *m, void *)
{
	ipmr_table *t = ipmr_default_table();
	if (!t)
		return -ENOENT;
	seq_puts(m, "Interface      BytesIn  PktsIn  BytesOut PktsOut Flags Local    Remote\n");
	rcu_read_lock();
	for (int v = 0; v < t->vif_end; v++) {
		const ipmr_vif *vif = &t->vifs[v];
		// Loaded once, so the pointer tested is the one whose name is printed. Slots without a
		// device are skipped, so the numbers shown may have gaps.
		const net_device *dev = __atomic_load_n(&vif->vif_dev, __ATOMIC_CONSUME);
		if (!dev)
			continue;
		seq_printf(m, "%2d %-10s %8ld %7ld  %8ld %7ld %05X %08X %08X\n", v, dev->name,
			   long(vif->octets_in), long(vif->packets_in), long(vif->octets_out),
			   long(vif->packets_out), unsigned(vif->flags), le_word(vif->local),
			   le_word(vif->remote));
	}
	rcu_read_unlock();
	return 0;
}

void
show_entry(seq_file *m, const ipmr_table *t, const ipmr_entry *c)
{
	// The cast to short makes a parent of 65535 print as -1.
	seq_printf(m, "%08X %08X %-3hd", le_word(c->group), le_word(c->origin),
		   static_cast<short>(c->parent));
	// Such a parent is no index into the vifs: the entry gets zero counters and no output list.
	if (c->parent >= MAXVIFS) {
		seq_printf(m, " %8lu %8lu %8lu", 0ul, 0ul, 0ul);
	} else {
		seq_printf(m, " %8lu %8lu %8lu", static_cast<unsigned long>(c->res.pkts),
			   static_cast<unsigned long>(c->res.bytes),
			   static_cast<unsigned long>(c->res.wrong_vif_count));
		// The range excludes end_vif, and a threshold of 255 means the vif is no output. With
		// min_vif 1, end_vif 4 and thresholds 1, 255, 1, vifs 1 and 3 are printed if both have
		// devices.
		for (u32 v = c->res.min_vif; v < c->res.end_vif; v++)
			if (t->vifs[v].vif_dev && c->res.vif_ttls[v] != 255)
				seq_printf(m, " %2d:%-3d", int(v), int(c->res.vif_ttls[v]));
	}
	seq_putc(m, '\n');
}

int
cache_show(seq_file *m, void *)
{
	ipmr_table *t = ipmr_default_table();
	if (!t)
		return -ENOENT;
	seq_puts(m, "Group    Origin   Iif     Pkts    Bytes    Wrong Oifs\n");
	rcu_read_lock();
	for (const ipmr_entry *line : t->lines)
		for (const ipmr_entry *c = line; c; c = c->next)
			show_entry(m, t, c);
	rcu_read_unlock();
	// Taken after the RCU section has ended and held until return, so the two walks are not one
	// snapshot of the table.
	spin_bh_guard guard(&mfc_unres_lock);
	for (const ipmr_entry *c = t->unresolved; c; c = c->next)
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
ipmr_proc_init()
{
	if (!proc_create_data("ip_mr_vif", 0444, proc_net_initial.proc_net, &vif_fops, nullptr))
		return -ENOMEM;
	if (!proc_create_data("ip_mr_cache", 0444, proc_net_initial.proc_net, &cache_fops,
			      nullptr)) {
		// Both files exist or neither does: the first is taken back when the second fails.
		remove_proc_entry("ip_mr_vif", proc_net_initial.proc_net);
		return -ENOMEM;
	}
	return 0;
}

} // namespace kernel
