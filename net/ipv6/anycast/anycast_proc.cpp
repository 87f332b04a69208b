// /proc/net/anycast6: one line per anycast entry, devices in list order and each device's
// entries in list order: index, name, the address as 32 hex digits, users.
//
// The walk runs with bottom halves off under RCU, which on this single processor also
// keeps every device's list (changed under its bottom-half lock) still while it is read.
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/errno.h>
#include "ipv6_anycast.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>

#include "anycast_internal.h"

namespace kernel {

namespace {

// The entry at position pos of the whole walk, or null past the end.
inet6_anycast_entry *
entry_at(s64 pos)
{
	const net_device *d;
	for_each_netdev(&init_net, d) {
		const inet6_device *idev = __in6_dev_get(d);
		if (!idev)
			continue;
		for (auto *e = anycast_list(idev); e; e = e->next)
			if (pos-- == 0)
				return e;
	}
	return nullptr;
}

void *
anycast6_start(seq_file *, s64 *pos) ACQUIRE(bh_off)
{
	local_bh_disable();
	rcu_read_lock();
	return entry_at(*pos);
}

void *
anycast6_next(seq_file *, void *, s64 *pos)
{
	++*pos;
	return entry_at(*pos);
}

void
anycast6_stop(seq_file *, void *) RELEASE(bh_off)
{
	rcu_read_unlock();
	local_bh_enable();
}

int
anycast6_show(seq_file *m, void *v)
{
	const auto *e = static_cast<const inet6_anycast_entry *>(v);
	const net_device *dev = in6_dev_netdev(e->idev);
	seq_printf(m, "%-4d %-15s %pi6 %5d\n", dev->ifindex, dev->name, &e->addr, int(e->users));
	return 0;
}

const seq_operations anycast6_seq_ops = {
	.start = anycast6_start,
	.stop = anycast6_stop,
	.next = anycast6_next,
	.show = anycast6_show,
};

int
anycast6_open(inode *node, file *f)
{
	return seq_open_net(node, f, &anycast6_seq_ops, 0);
}

const file_operations anycast6_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = anycast6_open,
	.release = seq_release_net,
};

} // namespace

int
anycast6_proc_init()
{
	if (!proc_create_data("anycast6", 0444, proc_net_initial.proc_net, &anycast6_fops, nullptr))
		return -ENOMEM;
	return 0;
}

void
anycast6_proc_exit()
{
	remove_proc_entry("anycast6", proc_net_initial.proc_net);
}

} // namespace kernel
