// The families multicast routing serves (IPv4's and IPv6's): each one's listings, its route
// dumps, and the device notifier that empties the vif slots of a device going away.
#include <kernel/errno.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/mroute/mr_table.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/notifier.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

namespace {

constexpr unsigned MR_FAMILIES = 2;

// Filled at start-up, read by the notifier under RTNL.
const mr_family *families[MR_FAMILIES];

int
device_event(notifier_block *, unsigned long event, void *ptr) REQUIRES(rtnl_mutex)
{
	if (event != NETDEV_UNREGISTER)
		return NOTIFY_DONE;
	net_device *dev = netdev_notifier_info_to_dev(ptr);
	for (const mr_family *f : families) {
		if (!f)
			continue;
		mr_table *t;
		list_for_each_entry(t, f->tables, link)
			for (int v = 0; v < t->vif_end; v++)
				if (t->vifs[v].dev == dev)
					(void)mr_vif_remove(t, v);
	}
	return NOTIFY_DONE;
}

notifier_block mr_notifier = {
	.notifier_call = device_event,
	.next = nullptr,
	.priority = 0,
};

} // namespace

__init int
mr_family_register(const mr_family *f)
{
	unsigned n = 0;
	while (n < MR_FAMILIES && families[n])
		n++;
	if (n == MR_FAMILIES)
		panic("mroute: more families than %u", MR_FAMILIES);
	if (int err = mr_proc_init(f))
		return err;
	rtnl_register(f->rtnl_family, RTM_GETROUTE, nullptr, f->route_dump, nullptr);
	if (n == 0)
		if (int err = register_netdevice_notifier(&mr_notifier)) {
			(void)rtnl_unregister(f->rtnl_family, RTM_GETROUTE);
			mr_proc_exit(f);
			return err;
		}
	families[n] = f;
	return 0;
}

} // namespace kernel
