// /proc/net/dev and /proc/net/dev_mcast. Both walk the devices by name-hash bucket and,
// within a bucket, in chain order. A file position other than 0 is (bucket << 23) | place,
// the place counting from 1, so a reader that stops resumes in the same bucket; a device
// registered or removed meanwhile may be skipped or repeated.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/dev/wext.h>

#include "dev_internal.h"

namespace kernel {

namespace {

constexpr unsigned BUCKET_SHIFT = 23;
constexpr s64 PLACE_MASK = (s64{1} << BUCKET_SHIFT) - 1;

net_device *
dev_at(net_namespace *net, s64 pos)
{
	const unsigned bucket = unsigned(pos >> BUCKET_SHIFT);
	s64 place = pos & PLACE_MASK;
	net_device *dev;
	hlist_for_each_entry(dev, &net->dev_name_head[bucket], name_hlist) {
		if (--place == 0)
			return dev;
	}
	return nullptr;
}

net_device *
dev_from_bucket(s64 *pos)
{
	while ((*pos >> BUCKET_SHIFT) < s64(NETDEV_HASHENTRIES)) {
		if (net_device *dev = dev_at(&init_net, *pos))
			return dev;
		*pos = (((*pos >> BUCKET_SHIFT) + 1) << BUCKET_SHIFT) | 1;
	}
	return nullptr;
}

void *
dev_seq_start(seq_file *, s64 *pos)
{
	rcu_read_lock();
	if (!*pos)
		return SEQ_START_TOKEN;
	return dev_from_bucket(pos);
}

void *
dev_seq_next(seq_file *, void *v, s64 *pos)
{
	if (v == SEQ_START_TOKEN)
		*pos = 1;
	else
		++*pos;
	return dev_from_bucket(pos);
}

void
dev_seq_stop(seq_file *, void *)
{
	rcu_read_unlock();
}

void
dev_seq_printf_stats(seq_file *m, net_device *dev)
{
	link_stats64 temp;
	const link_stats64 *s = dev_get_stats(dev, &temp);
	using ull = unsigned long long;
	seq_printf(m,
		   "%6s: %7llu %7llu %4llu %4llu %4llu %5llu %10llu %9llu "
		   "%8llu %7llu %4llu %4llu %4llu %5llu %7llu %10llu\n",
		   dev->name, ull(s->rx_bytes), ull(s->rx_packets), ull(s->rx_errors),
		   ull(s->rx_dropped + s->rx_missed_errors), ull(s->rx_fifo_errors),
		   ull(s->rx_length_errors + s->rx_over_errors + s->rx_crc_errors +
		       s->rx_frame_errors),
		   ull(s->rx_compressed), ull(s->multicast), ull(s->tx_bytes), ull(s->tx_packets),
		   ull(s->tx_errors), ull(s->tx_dropped), ull(s->tx_fifo_errors),
		   ull(s->collisions),
		   ull(s->tx_carrier_errors + s->tx_aborted_errors + s->tx_window_errors +
		       s->tx_heartbeat_errors),
		   ull(s->tx_compressed));
}

int
dev_seq_show(seq_file *m, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(m, "Inter-|   Receive                                                |  Transmit\n"
			    " face |bytes    packets errs drop fifo frame compressed multicast|"
			    "bytes    packets errs drop fifo colls carrier compressed\n");
		return 0;
	}
	dev_seq_printf_stats(m, static_cast<net_device *>(v));
	return 0;
}

const seq_operations dev_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_next,
	.show = dev_seq_show,
};

int
dev_seq_open(inode *node, file *f)
{
	return seq_open_net(node, f, &dev_seq_ops, 0);
}

const file_operations dev_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = dev_seq_open,
	.release = seq_release_net,
};

// dev_mcast: nothing for the start, one line per multicast address of each device.
int
dev_mc_seq_show(seq_file *m, void *v)
{
	if (v == SEQ_START_TOKEN)
		return 0;
	auto *dev = static_cast<net_device *>(v);
	local_bh_disable();
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &dev->mc.list, list) {
		seq_printf(m, "%-4d %-15s %-5d %-5d ", dev->ifindex, dev->name, ha->refcount,
			   ha->global_use ? 1 : 0);
		for (unsigned i = 0; i < dev->addr_len; i++)
			seq_printf(m, "%02x", ha->addr[i]);
		seq_putc(m, '\n');
	}
	local_bh_enable();
	return 0;
}

const seq_operations dev_mc_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_next,
	.show = dev_mc_seq_show,
};

int
dev_mc_seq_open(inode *node, file *f)
{
	return seq_open_net(node, f, &dev_mc_seq_ops, 0);
}

const file_operations dev_mc_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = dev_mc_seq_open,
	.release = seq_release_net,
};

// "wireless" comes with "dev".
int
dev_proc_net_init(net_namespace *net)
{
	if (!proc_create("dev", 0444, proc_net_initial.proc_net, &dev_seq_fops))
		return -ENOMEM;
	const int err = wext_proc_net_init(net);
	if (err)
		remove_proc_entry("dev", proc_net_initial.proc_net);
	return err;
}

void
dev_proc_net_exit(net_namespace *net)
{
	wext_proc_net_exit(net);
	remove_proc_entry("dev", proc_net_initial.proc_net);
}

int
dev_mc_net_init(net_namespace *)
{
	return proc_create("dev_mcast", 0, proc_net_initial.proc_net, &dev_mc_seq_fops)
		       ? 0
		       : -ENOMEM;
}

void
dev_mc_net_exit(net_namespace *)
{
	remove_proc_entry("dev_mcast", proc_net_initial.proc_net);
}

} // namespace

pernet_ops dev_proc_ops = {
	.list = {},
	.init = dev_proc_net_init,
	.exit = dev_proc_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

pernet_ops dev_mc_net_ops = {
	.list = {},
	.init = dev_mc_net_init,
	.exit = dev_mc_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace kernel
