// The statistics file of each VLAN device, /proc/net/vlan/<device> (mode 0600): its id,
// flags, counters, real device and priority maps, written anew on every read.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/netlink/if_link.h>

#include "vlan.h"

namespace kernel {

namespace {

// Keeps one directory, made by vlan_proc_init at start-up, and in it a file per VLAN device.
// vlan_proc_add stores the device as the file's data, which the open function hands on to
// vlandev_seq_show. The dent field of the device's state ties a file to its later removal.
proc_dir_entry *vlan_dir;

int
vlandev_seq_show(seq_file *m, void *)
{
	auto *dev = static_cast<net_device *>(m->private_data);
	const vlan_device_state *vlan = vlan_dev_priv(dev);
	link_stats64 temp{};
	// temp is only storage; the figures are read through the returned pointer, which need not be
	// taken to equal &temp.
	const link_stats64 *stats = dev_get_stats(dev, &temp);
	seq_printf(m, "%s  VID: %d\t REORDER_HDR: %i  dev->priv_flags: %hx\n", dev->name,
		   vlan->vlan_id, vlan->flags & VLAN_FLAG_REORDER_HDR ? 1 : 0,
		   static_cast<unsigned short>(dev->priv_flags));
	seq_printf(m, "%30s %12llu\n", "total frames received",
		   static_cast<unsigned long long>(stats->rx_packets));
	seq_printf(m, "%30s %12llu\n", "total bytes received",
		   static_cast<unsigned long long>(stats->rx_bytes));
	seq_printf(m, "%30s %12llu\n", "Broadcast/Multicast Rcvd",
		   static_cast<unsigned long long>(stats->multicast));
	seq_printf(m, "\n");
	seq_printf(m, "%30s %12llu\n", "total frames transmitted",
		   static_cast<unsigned long long>(stats->tx_packets));
	seq_printf(m, "%30s %12llu\n", "total bytes transmitted",
		   static_cast<unsigned long long>(stats->tx_bytes));
	seq_printf(m, "Device: %s", vlan->real_dev->name);
	const u32 *in = vlan->ingress_priority_map;
	seq_printf(m, "\nINGRESS priority mappings: 0:%u  1:%u  2:%u  3:%u  4:%u  5:%u  6:%u 7:%u\n",
		   in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]);
	seq_printf(m, " EGRESS priority mappings: ");
	// Each pair is skb priority, then tag priority: priority 3 with a stored vlan_qos of 0xA000
	// prints "3:5 ". Mappings to 0 are printed too, unlike in the netlink dump.
	for (const vlan_egress_mapping *head : vlan->egress_priority_map)
		for (const vlan_egress_mapping *mp = head; mp; mp = mp->next)
			seq_printf(m, "%u:%hu ", mp->priority,
				   static_cast<unsigned short>((mp->vlan_qos >> VLAN_PRIO_SHIFT) & 7));
	seq_printf(m, "\n");
	return 0;
}

int
vlandev_seq_open(inode *node, file *f)
{
	return single_open(f, vlandev_seq_show, PDE_DATA(node));
}

const file_operations vlandev_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vlandev_seq_open,
	.release = single_release,
};

} // namespace

__init int
vlan_proc_init()
{
	vlan_dir = proc_mkdir("vlan", proc_net_initial.proc_net);
	return vlan_dir ? 0 : -ENOBUFS;
}

int
vlan_proc_add(net_device *dev)
{
	// The name is refused in this directory, and vlan_netdev_event returns the error to the
	// notifier chain.
	if (!strcmp(dev->name, "config"))
		return -EINVAL;
	vlan_device_state *vlan = vlan_dev_priv(dev);
	// The file takes the name the device has now, so a rename needs a removal and a new add.
	vlan->dent = proc_create_data(dev->name, S_IFREG | 0600, vlan_dir, &vlandev_fops, dev);
	return vlan->dent ? 0 : -ENOBUFS;
}

void
vlan_proc_remove(net_device *dev)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	// A null dent means no file, as after a failed add, so calling this twice does no harm.
	if (vlan->dent) {
		proc_remove(vlan->dent);
		vlan->dent = nullptr;
	}
}

} // namespace kernel
