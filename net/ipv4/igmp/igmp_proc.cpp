// /proc/net/igmp and /proc/net/mcfilter, IGMP's start-up, and the resend-IGMP device event
// that repeats every membership report after a link change.
#include <kernel/errno.h>
#include <kernel/notifier.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>

#include "igmp_internal.h"

namespace kernel {

namespace {

// Indexed by igmp_version_in_force() - 1, so the version in force must be 1, 2 or 3.
const char *const querier_names[] = {"V1", "V2", "V3"};

// Ticks until the group's report is due, or 0 when no timer runs or the expiry has already passed.
unsigned long
ticks_left(const in_mc_group *im)
{
	if (!im->timer_running)
		return 0;
	// The signed difference stays right when jiffies wraps: an expiry 5 ticks ago gives -5, which
	// is shown as 0 and not as a huge unsigned number.
	const long left = static_cast<long>(im->report_timer.expires - jiffies);
	return left > 0 ? static_cast<unsigned long>(left) : 0;
}

// Prints a line for each device that has groups, then one for each group. The RCU read lock covers
// both the device walk and the group lists; im->lock is not taken, so a row may mix values from
// before and after a change.
int
igmp_show(seq_file *m, void *)
{
	seq_puts(m, "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n");
	rcu_read_lock();
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev || !in_dev->mc.mc_groups)
			continue;
		seq_printf(m, "%d\t%-10s: %5d %7s\n", dev->ifindex, dev->name,
			   in_dev->mc.group_count,
			   querier_names[igmp_version_in_force(in_dev) - 1]);
		for (in_mc_group *im = in_dev->mc.mc_groups; im; im = im->next)
			seq_printf(m, "\t\t\t\t%08X %5d %d:%08lX\t\t%d\n", mc_le_word(im->group),
				   im->users, im->timer_running, ticks_left(im), im->reporter);
	}
	rcu_read_unlock();
	return 0;
}

// Prints one row for each source of each group; a group without sources gives no row.
int
mcfilter_show(seq_file *m, void *)
{
	seq_printf(m, "%3s %6s %10s %10s %6s %6s\n", "Idx", "Device", "MCA", "SRC", "INC", "EXC");
	rcu_read_lock();
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev)
			continue;
		for (in_mc_group *im = in_dev->mc.mc_groups; im; im = im->next) {
			// RCU covers the group list only. The source list is changed and its entries are freed
			// with kfree() under this lock, so it must be held for the whole inner walk.
			spin_bh_guard guard(&im->lock);
			for (const in_mc_source *s = im->sources; s; s = s->next)
				seq_printf(m, "%3d %6.6s 0x%08x 0x%08x %6lu %6lu\n", dev->ifindex,
					   dev->name, be32_to_cpu(im->group),
					   be32_to_cpu(s->address),
					   static_cast<unsigned long>(s->include_count),
					   static_cast<unsigned long>(s->exclude_count));
		}
	}
	rcu_read_unlock();
	return 0;
}

int
igmp_open(inode *node, file *f)
{
	return single_open_net(node, f, igmp_show);
}

int
mcfilter_open(inode *node, file *f)
{
	return single_open_net(node, f, mcfilter_show);
}

const file_operations igmp_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = igmp_open,
	.release = single_release_net,
};

const file_operations mcfilter_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mcfilter_open,
	.release = single_release_net,
};

int
igmp_net_init(net_namespace *)
{
	if (!proc_create_data("igmp", 0444, proc_net_initial.proc_net, &igmp_fops, nullptr))
		return -ENOMEM;
	if (!proc_create_data("mcfilter", 0444, proc_net_initial.proc_net, &mcfilter_fops,
			      nullptr)) {
		// Undo the first entry, so that a failed init leaves nothing registered.
		remove_proc_entry("igmp", proc_net_initial.proc_net);
		return -ENOMEM;
	}
	return 0;
}

void
igmp_net_exit(net_namespace *)
{
	remove_proc_entry("mcfilter", proc_net_initial.proc_net);
	remove_proc_entry("igmp", proc_net_initial.proc_net);
}

pernet_ops igmp_net_ops = {
	.list = {},
	.init = igmp_net_init,
	.exit = igmp_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

// Repeats the report for each group in the form the current querier version understands. The
// caller holds RTNL, which keeps the group list stable. In Version 3 each group goes out in
// packets of its own, since igmpv3_send_current_state() flushes before it returns.
void
resend_reports(in_device *in_dev)
{
	const int version = igmp_version_in_force(in_dev);
	for (in_mc_group *im = in_dev->mc.mc_groups; im; im = im->next) {
		// The all-hosts group is never reported, in any version.
		if (im->group == IGMP_ALL_HOSTS)
			continue;
		if (version == 1)
			(void)igmp_send_message(in_dev, im, IGMP_HOST_MEMBERSHIP_REPORT);
		else if (version == 2)
			(void)igmp_send_message(in_dev, im, IGMPV2_HOST_MEMBERSHIP_REPORT);
		else
			igmpv3_send_current_state(in_dev, im);
	}
}

int
igmp_device_event(notifier_block *, unsigned long event, void *ptr)
{
	// Other events return before ASSERT_RTNL(), so the lock is demanded only for the event that
	// walks the groups.
	if (event != NETDEV_RESEND_IGMP)
		return NOTIFY_DONE;
	ASSERT_RTNL();
	net_device *dev = netdev_notifier_info_to_dev(ptr);
	if (in_device *in_dev = __in_dev_get_rtnl(dev))
		resend_reports(in_dev);
	return NOTIFY_DONE;
}

notifier_block igmp_notifier = {
	.notifier_call = igmp_device_event,
	.next = nullptr,
	.priority = 0,
};

} // namespace

// Registers the proc entries first and the notifier second; if the notifier fails, the proc
// entries are taken down again and the error is returned.
__init int
igmp_subsys_init()
{
	int err = register_pernet_subsys(&igmp_net_ops);
	if (err)
		return err;
	err = register_netdevice_notifier(&igmp_notifier);
	if (err)
		unregister_pernet_subsys(&igmp_net_ops);
	return err;
}

} // namespace kernel
