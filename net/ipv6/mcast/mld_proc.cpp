// /proc/net/igmp6 and /proc/net/mcfilter6, the MLD control socket, and the listener's
// start-up.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>

#include "mld_internal.h"

namespace kernel {

namespace {

// Prints the groups and sources of the initial network namespace's devices as text, and owns the
// socket that MLD packets are built from. Opening a proc entry binds its show function through
// seq_file, and both show functions hand a lambda to each_idev, which does the locking around
// their list walks. mld_start creates the socket before the entries, and mld_stop undoes this in
// reverse.
long
ticks_left(const mc6_group *g)
{
	if (!(g->flags & MC6_TIMER_RUNNING))
		return 0;
	// The signed difference stays right when jiffies wraps, and goes negative for a timer that is
	// due but still flagged as running: expires 1000 at jiffies 1003 gives -3, printed as 0.
	const long left = static_cast<long>(g->timer.expires - jiffies);
	return left > 0 ? long(jiffies_to_clock_t(static_cast<unsigned long>(left))) : 0;
}

// Calls show for every device with IPv6 state, its MLD lock held.
template <typename Show>
void
each_idev(Show show)
{
	// RCU keeps the device list walkable, and the spinlock taken inside it means show must not
	// sleep.
	rcu_read_lock();
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		inet6_device *idev = __in6_dev_get(dev);
		if (!idev)
			continue;
		// The guard ends with each iteration, so the output is consistent within a device but is
		// no snapshot across devices.
		spin_bh_guard guard(&idev->mld.lock);
		show(dev, idev);
	}
	rcu_read_unlock();
}

int
igmp6_show(seq_file *m, void *)
{
	each_idev([m](net_device *dev, inet6_device *idev) {
		for (const mc6_group *g = mc6_first_group(idev); g; g = g->next)
			seq_printf(m, "%-4d %-15s %pi6 %5d %08X %ld\n", dev->ifindex, dev->name,
				   &g->addr, int(g->users), g->flags, ticks_left(g));
	});
	return 0;
}

int
mcfilter6_show(seq_file *m, void *)
{
	seq_printf(m, "%3s %6s %32s %32s %6s %6s\n", "Idx", "Device", "Multicast Address",
		   "Source Address", "INC", "EXC");
	// One line per group and source pair, so a group without sources does not appear here, though
	// igmp6_show lists it.
	each_idev([m](net_device *dev, inet6_device *idev) {
		for (const mc6_group *g = mc6_first_group(idev); g; g = g->next)
			for (const mc6_source *s = g->sources; s; s = s->next)
				seq_printf(m, "%3d %6.6s %pi6 %pi6 %6lu %6lu\n", dev->ifindex,
					   dev->name, &g->addr, &s->addr,
					   static_cast<unsigned long>(s->count[MC6_INCLUDE]),
					   static_cast<unsigned long>(s->count[MC6_EXCLUDE]));
	});
	return 0;
}

int
igmp6_open(inode *node, file *f)
{
	return single_open_net(node, f, igmp6_show);
}

int
mcfilter6_open(inode *node, file *f)
{
	return single_open_net(node, f, mcfilter6_show);
}

const file_operations igmp6_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = igmp6_open,
	.release = single_release_net,
};

const file_operations mcfilter6_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mcfilter6_open,
	.release = single_release_net,
};

// The control socket every MLD packet is allocated from and charged to; its packets go no
// further than the link.
int
control_sock_start(net_namespace *net)
{
	sock *sk = nullptr;
	if (const int err = icmp6_control_sock_create(net, &sk)) {
		printk(KERN_ERR "Failed to initialize the IGMP6 control socket (err %d)\n", err);
		return err;
	}
	// packet_start copies this value into the IPv6 header it writes, so it is set before the
	// socket is published in igmp_sk.
	inet6_sk(sk)->hop_limit = 1;
	net->ipv6.igmp_sk = sk;
	return 0;
}

// Does nothing for a socket that was never created, and clearing the pointer makes a second call
// harmless.
void
control_sock_stop(net_namespace *net)
{
	if (sock *sk = net->ipv6.igmp_sk)
		sock_release(sk->sk_socket);
	net->ipv6.igmp_sk = nullptr;
}

} // namespace

int
mld_start()
{
	if (const int err = control_sock_start(&init_net))
		return err;
	if (!proc_create_data("igmp6", 0444, proc_net_initial.proc_net, &igmp6_fops, nullptr))
		goto out_sock;
	if (!proc_create_data("mcfilter6", 0444, proc_net_initial.proc_net, &mcfilter6_fops,
			      nullptr)) {
		// The label releases only the socket, so the first entry has to be removed here.
		remove_proc_entry("igmp6", proc_net_initial.proc_net);
		goto out_sock;
	}
	return 0;
out_sock:
	control_sock_stop(&init_net);
	return -ENOMEM;
}

void
mld_stop()
{
	remove_proc_entry("mcfilter6", proc_net_initial.proc_net);
	remove_proc_entry("igmp6", proc_net_initial.proc_net);
	control_sock_stop(&init_net);
}

} // namespace kernel
