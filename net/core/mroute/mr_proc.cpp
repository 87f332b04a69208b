// A family's two listings in /proc/net: its default table's vifs with their counters, and
// its entries (resolved, then unresolved) with their thresholds. The entry's data is the
// family.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/mroute/mr_table.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

// Prints a family's default multicast-routing table as two read-only /proc/net files. mr_proc_init
// stores the family as each entry's data, open_listing passes it on to single_open, and the show
// functions get it back through family_of and look the table up again on every read pass. Resolved
// entries are walked under RCU and unresolved ones under mr_unres_lock; show_entry prints both
// kinds.
const mr_family *
family_of(const seq_file *m)
{
	return static_cast<const mr_family *>(m->private_data);
}

int
vif_show(seq_file *m, void *)
{
	const mr_family *f = family_of(m);
	mr_table *t = mr_table_find(f, f->default_table);
	if (!t)
		return -ENOENT;
	seq_puts(m, f->vif_title);
	rcu_read_lock();
	for (int v = 0; v < t->vif_end; v++) {
		const mr_vif *vif = &t->vifs[v];
		// Loaded once, so that the null test and the name printed below use the same pointer even
		// if the slot is cleared meanwhile.
		const net_device *dev = __atomic_load_n(&vif->dev, __ATOMIC_CONSUME);
		if (!dev)
			continue;
		seq_printf(m, "%2d %-10s %8ld %7ld  %8ld %7ld %05X", v, dev->name,
			   long(vif->bytes_in), long(vif->pkts_in), long(vif->bytes_out),
			   long(vif->pkts_out), unsigned(vif->flags));
		if (f->show_vif)
			f->show_vif(m, vif);
		seq_putc(m, '\n');
	}
	rcu_read_unlock();
	return 0;
}

void
show_entry(seq_file *m, const mr_table *t, const mr_entry *c)
{
	t->family->show_flow(m, c);
	seq_printf(m, "%-3hd", static_cast<short>(c->parent));
	// A parent outside the vif range means there are no counters or thresholds to read from res,
	// as with a queued flow; zeros keep the columns in place.
	if (c->parent >= MR_MAX_IFACES) {
		seq_printf(m, " %8lu %8lu %8lu", 0ul, 0ul, 0ul);
	} else {
		seq_printf(m, " %8lu %8lu %8lu", c->res.pkts, c->res.bytes, c->res.wrong_if);
		// mr_set_ttls keeps every threshold below 255 inside [min_vif, end_vif). With ttls[2] = 1
		// and ttls[3] = 255, only vif 2 is printed, as 2:1.
		for (u32 v = c->res.min_vif; v < c->res.end_vif; v++)
			if (t->vifs[v].dev && c->res.ttls[v] != 255)
				seq_printf(m, " %2d:%-3d", int(v), int(c->res.ttls[v]));
	}
	seq_putc(m, '\n');
}

int
cache_show(seq_file *m, void *)
{
	const mr_family *f = family_of(m);
	mr_table *t = mr_table_find(f, f->default_table);
	if (!t)
		return -ENOENT;
	seq_puts(m, f->cache_title);
	rcu_read_lock();
	for (const mr_entry *line : t->lines)
		for (const mr_entry *c = line; c; c = c->next)
			show_entry(m, t, c);
	rcu_read_unlock();
	// Held until return: queuing, taking and expiring all change this list under the same lock, so
	// the chain stays whole during the walk.
	spin_bh_guard guard(&mr_unres_lock);
	for (const mr_entry *c = t->unresolved; c; c = c->next)
		show_entry(m, t, c);
	return 0;
}

// As single_open_net, with the family as the show's data.
int
open_listing(inode *node, file *f, int (*show)(seq_file *m, void *v))
{
	if (!proc_get_parent_data(node))
		return -ENXIO;
	const int err = single_open(f, show, PDE_DATA(node));
	return err < 0 ? err : 0;
}

int
vif_open(inode *node, file *f)
{
	return open_listing(node, f, vif_show);
}

int
cache_open(inode *node, file *f)
{
	return open_listing(node, f, cache_show);
}

const file_operations vif_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vif_open,
	.release = single_release,
};

const file_operations cache_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cache_open,
	.release = single_release,
};

} // namespace

__init int
mr_proc_init(const mr_family *f)
{
	void *data = const_cast<mr_family *>(f);
	if (!proc_create_data(f->vif_file, 0444, proc_net_initial.proc_net, &vif_fops, data))
		return -ENOMEM;
	// If the second file cannot be made the first is removed, so a failure leaves neither behind.
	if (!proc_create_data(f->cache_file, 0444, proc_net_initial.proc_net, &cache_fops, data)) {
		remove_proc_entry(f->vif_file, proc_net_initial.proc_net);
		return -ENOMEM;
	}
	return 0;
}

__init void
mr_proc_exit(const mr_family *f)
{
	remove_proc_entry(f->cache_file, proc_net_initial.proc_net);
	remove_proc_entry(f->vif_file, proc_net_initial.proc_net);
}

} // namespace kernel
