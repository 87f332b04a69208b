// /proc/net/ip6_flowlabel: a header, then one line per label, chain by chain, walked under
// the table's lock.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/irq/bottom_half.h>
#include "ipv6_flowlabel.h"
#include "../exthdrs/ipv6_options.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/sched/pid.h>
#include <lib/byteorder.h>
#include <uapi/net/ipv6.h>

#include "flowlabel_internal.h"

namespace kernel {

namespace {

// Renders the shared label table as text and starts and stops the label manager. Each open uses
// the single-show form of seq_file, so one call of flowlabel_show writes the whole listing, with
// show_entry formatting one record. The init function readies the collection timer before it
// registers the namespace hooks that create the proc entry; the exit function stops the timer
// first.
int
owner_of(const flow_label_entry *fl)
{
	if (fl->share == IPV6_FL_S_PROCESS)
		return fl->owner_pid ? pid_vnr(fl->owner_pid) : 0;
	if (fl->share == IPV6_FL_S_USER)
		return int(fl->owner_uid);
	return 0;
}

void
show_entry(seq_file *m, const flow_label_entry *fl)
{
	const auto *a = fl->dst.s6_addr;
	// Expires is the seconds left, computed signed: a record past its expiry that still awaits the
	// collector shows a negative number, -2 when it is two and a half seconds late.
	seq_printf(m, "%05X %-1d %-6d %-6d %-6ld %-8ld ", be32_to_cpu(fl->label), int(fl->share),
		   owner_of(fl), atomic_read(&fl->users), long(fl->linger / HZ),
		   (long(fl->expires) - long(jiffies)) / long(HZ));
	for (int i = 0; i < 16; i++)
		seq_printf(m, "%02x", a[i]);
	seq_printf(m, " %-4d\n", fl->opt ? int(fl->opt->opt_nflen) : 0);
}

int
flowlabel_show(seq_file *m, void *)
{
	seq_printf(m, "%-5s %-1s %-6s %-6s %-6s %-8s %-32s %s\n", "Label", "S", "Owner", "Users",
		   "Linger", "Expires", "Dst", "Opt");
	// Held to the end of the walk, so that neither the collector nor a last put can unlink a
	// record or drop its headers between two lines.
	spin_bh_guard guard(&fl_table_lock);
	for (const flow_label_entry *head : fl_ht)
		for (const flow_label_entry *fl = head; fl; fl = fl->next)
			show_entry(m, fl);
	return 0;
}

int
flowlabel_open(inode *node, file *f)
{
	return single_open_net(node, f, flowlabel_show);
}

const file_operations flowlabel_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = flowlabel_open,
	.release = single_release_net,
};

int
flowlabel_net_init(net_namespace *)
{
	return proc_create_data("ip6_flowlabel", 0444, proc_net_initial.proc_net, &flowlabel_fops,
				nullptr)
		       ? 0
		       : -ENOMEM;
}

void
flowlabel_net_exit(net_namespace *)
{
	remove_proc_entry("ip6_flowlabel", proc_net_initial.proc_net);
}

pernet_ops flowlabel_net_ops = {
	.list = {},
	.init = flowlabel_net_init,
	.exit = flowlabel_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

int
ip6_flowlabel_init()
{
	flow_label_gc_init();
	return register_pernet_subsys(&flowlabel_net_ops);
}

void
ip6_flowlabel_exit()
{
	flow_label_gc_stop();
	unregister_pernet_subsys(&flowlabel_net_ops);
}

} // namespace kernel
