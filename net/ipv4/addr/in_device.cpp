// The in_device: the IPv4 state a device gets when it registers (or when its MTU rises to
// 68), the device events that change it, and its teardown when the device goes (or its MTU
// falls below 68). RTNL for every change; the record is freed after a grace period once the
// last reference is gone.
#include <kernel/errno.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/if_ether.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "addr_internal.h"

namespace kernel {

namespace {

// The smallest MTU IPv4 works over.
constexpr unsigned ipv4_min_mtu = 68;

int devinet_sysctl_register(in_device *in_dev);
void devinet_sysctl_unregister(in_device *in_dev);

void
in_dev_rcu_free(rcu_head *head)
{
	in_device *in_dev = container_of(head, in_device, rcu);
	in_dev_mc_free(in_dev);
	kfree(in_dev);
}

bool
name_is_reserved(const char *name)
{
	return !strcmp(name, "all") || !strcmp(name, "default");
}

void
in_dev_destroy(in_device *in_dev)
{
	ASSERT_RTNL();
	net_device *dev = in_dev->dev;
	in_dev->dead = 1;
	in_dev_mc_destroy(in_dev);
	while (in_dev->ifa_list)
		ifa_delete(in_dev, &in_dev->ifa_list, true, nullptr, 0);
	__atomic_store_n(&dev->ip_ptr, nullptr, __ATOMIC_RELEASE);
	// Decisions remembered for packets of the device held while it had IPv4 state.
	ipv4_devconf_changed();
	devinet_sysctl_unregister(in_dev);
	neigh_parms_release(&arp_tbl, in_dev->arp_parms);
	arp_device_down(dev);
	// Readers are gone and the freed addresses have let go of the record once the
	// callbacks queued so far have run; the device reference then goes now, so that a
	// device whose registration was refused holds nothing when its caller frees it.
	rcu_barrier();
	in_dev_put(in_dev);
}

// The loopback device's own address: 127.0.0.1/8, host scope, forever.
void
loopback_address_add(in_device *in_dev)
{
	in_address *ifa = inet_alloc_ifa();
	if (!ifa)
		return;
	ifa->ifa_local = ifa->ifa_address = cpu_to_be32(0x7f000001);
	ifa->ifa_prefixlen = 8;
	ifa->ifa_mask = inet_make_mask(8);
	in_dev_hold(in_dev);
	ifa->ifa_dev = in_dev;
	ifa->ifa_scope = RT_SCOPE_HOST;
	strlcpy(ifa->ifa_label, in_dev->dev->name, IFNAMSIZ);
	ifa_set_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	in_dev_conf_setall(in_dev);
	(void)ifa_insert(ifa, nullptr, 0);
}

// A gratuitous ARP request for every address of the device, from its own hardware address.
void
announce_addresses(net_device *dev, in_device *in_dev)
{
	for (in_address *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next)
		arp_send(ARPOP_REQUEST, ETH_P_ARP, ifa->ifa_local, dev, ifa->ifa_local, nullptr,
			 dev->dev_addr, nullptr);
}

// The neighbour directory of the ARP parameters, then "net/ipv4/conf/<name>".
int
devinet_sysctl_register(in_device *in_dev)
{
	net_device *dev = in_dev->dev;
	if (name_is_reserved(dev->name))
		return -EINVAL;
	int err = neigh_sysctl_register(dev, in_dev->arp_parms, nullptr);
	if (err)
		return err;
	err = devinet_conf_sysctl_register(dev_net(dev), dev->name, &in_dev->conf);
	if (err)
		neigh_sysctl_unregister(in_dev->arp_parms);
	return err;
}

void
devinet_sysctl_unregister(in_device *in_dev)
{
	devinet_conf_sysctl_unregister(&in_dev->conf);
	neigh_sysctl_unregister(in_dev->arp_parms);
}

// The label of the address at position (from 1) after a rename to name: the first takes
// the name; the others keep their ":alias" part, or get ":position". A suffix that would
// not fit overwrites the end of the name.
void
relabel(in_address *ifa, const char *name, int position)
{
	char old[IFNAMSIZ];
	strlcpy(old, ifa->ifa_label, IFNAMSIZ);
	strlcpy(ifa->ifa_label, name, IFNAMSIZ);
	if (position == 1)
		return;
	char suffix[IFNAMSIZ];
	const char *colon = strchr(old, ':');
	if (colon)
		strlcpy(suffix, colon, IFNAMSIZ);
	else
		snprintf(suffix, sizeof(suffix), ":%d", position);
	size_t name_len = strlen(ifa->ifa_label);
	size_t suffix_len = strlen(suffix);
	size_t at = name_len + suffix_len >= IFNAMSIZ ? IFNAMSIZ - 1 - suffix_len : name_len;
	strlcpy(ifa->ifa_label + at, suffix, IFNAMSIZ - at);
}

void
in_dev_rename(in_device *in_dev)
{
	net_device *dev = in_dev->dev;
	int position = 0;
	for (in_address *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
		relabel(ifa, dev->name, ++position);
		ifa_notify(RTM_NEWADDR, ifa, nullptr, 0);
	}
	devinet_sysctl_unregister(in_dev);
	(void)devinet_sysctl_register(in_dev);
}

void
in_dev_address_changed(net_device *dev, in_device *in_dev)
{
	if (in_dev_conf_max(in_dev, IPV4_DEVCONF_ARP_NOTIFY))
		announce_addresses(dev, in_dev);
}

void
in_dev_up(net_device *dev, in_device *in_dev)
{
	if (dev->mtu < ipv4_min_mtu)
		return;
	if (dev->flags & IFF_LOOPBACK)
		loopback_address_add(in_dev);
	in_dev_mc_up(in_dev);
	in_dev_address_changed(dev, in_dev);
}

int
inet_device_event(notifier_block *, unsigned long event, void *ptr)
{
	net_device *dev = netdev_notifier_info_to_dev(ptr);
	in_device *in_dev = __in_dev_get_rtnl(dev);
	ASSERT_RTNL();

	if (!in_dev) {
		bool create = event == NETDEV_REGISTER ||
			      (event == NETDEV_CHANGEMTU && dev->mtu >= ipv4_min_mtu);
		if (!create)
			return NOTIFY_DONE;
		in_dev = in_dev_create(dev);
		if (IS_ERR(in_dev))
			return notifier_from_errno(int(PTR_ERR(in_dev)));
		if (dev->flags & IFF_LOOPBACK) {
			ipv4_devconf_set(&in_dev->conf, IPV4_DEVCONF_NOXFRM, 1);
			ipv4_devconf_set(&in_dev->conf, IPV4_DEVCONF_NOPOLICY, 1);
		}
		return NOTIFY_DONE;
	}

	switch (event) {
	case NETDEV_REGISTER:
		// A registering device with IPv4 state already: it cannot be right, drop it.
		dev->ip_ptr = nullptr;
		break;
	case NETDEV_UP:
		in_dev_up(dev, in_dev);
		break;
	case NETDEV_DOWN:
		in_dev_mc_down(in_dev);
		break;
	case NETDEV_PRE_TYPE_CHANGE:
		in_dev_mc_unmap(in_dev);
		break;
	case NETDEV_POST_TYPE_CHANGE:
		in_dev_mc_remap(in_dev);
		break;
	case NETDEV_CHANGEMTU:
		if (dev->mtu >= ipv4_min_mtu)
			break;
		[[fallthrough]];
	case NETDEV_UNREGISTER:
		in_dev_destroy(in_dev);
		break;
	case NETDEV_CHANGENAME:
		in_dev_rename(in_dev);
		break;
	case NETDEV_CHANGEADDR:
		in_dev_address_changed(dev, in_dev);
		break;
	case NETDEV_NOTIFY_PEERS:
		announce_addresses(dev, in_dev);
		break;

	default:
		break;
	}
	return NOTIFY_DONE;
}

notifier_block ip_netdev_notifier = {
	.notifier_call = inet_device_event,
	.next = nullptr,
	.priority = 0,
};

} // namespace

void
in_dev_conf_setall(in_device *in_dev)
{
	ipv4_devconf_setall(&in_dev->conf);
	if (in_dev->arp_parms)
		in_dev->arp_parms->explicit_set = (1u << NEIGH_VAR_COUNT) - 1;
}

void
in_dev_finish_destroy(in_device *in_dev)
{
	if (in_dev->ifa_list)
		printk(KERN_WARNING "IPv4: in_device %p still has addresses\n", in_dev);
	if (!in_dev->dead) {
		printk(KERN_ERR "Freeing alive in_device %p\n", in_dev);
		return;
	}
	dev_ref_put(in_dev->dev);
	call_rcu(&in_dev->rcu, in_dev_rcu_free);
}

in_device *
in_dev_get(const net_device *dev)
{
	rcu_read_lock();
	in_device *in_dev = __in_dev_get_rcu(dev);
	if (in_dev)
		in_dev_hold(in_dev);
	rcu_read_unlock();
	return in_dev;
}

in_device *
inetdev_by_index(net_namespace *net, int ifindex)
{
	net_device *dev = dev_get_by_index_rcu(net, ifindex);
	return dev ? __in_dev_get_rcu(dev) : nullptr;
}

in_device *
in_dev_create(net_device *dev)
{
	ASSERT_RTNL();
	auto *in_dev = static_cast<in_device *>(kzalloc(sizeof(in_device), GFP_KERNEL));
	if (!in_dev)
		return static_cast<in_device *>(ERR_PTR(-ENOMEM));
	in_dev->conf = *ipv4_devconf_dflt(dev_net(dev));
	in_dev->conf.sysctl = nullptr;
	// The device may have had an earlier record, with other values.
	ipv4_devconf_changed();
	in_dev->dev = dev;
	in_dev->arp_parms = neigh_parms_alloc(dev, &arp_tbl);
	if (!in_dev->arp_parms) {
		kfree(in_dev);
		return static_cast<in_device *>(ERR_PTR(-ENOMEM));
	}
	if (ipv4_devconf_get(&in_dev->conf, IPV4_DEVCONF_FORWARDING))
		dev_disable_lro(dev);
	dev_ref_get(dev);
	atomic_set(&in_dev->refcnt, 1);

	int err = devinet_sysctl_register(in_dev);
	if (err) {
		in_dev->dead = 1;
		neigh_parms_release(&arp_tbl, in_dev->arp_parms);
		in_dev_put(in_dev);
		return static_cast<in_device *>(ERR_PTR(err));
	}
	in_dev_mc_init(in_dev);
	if (dev->flags & IFF_UP)
		in_dev_mc_up(in_dev);
	// Last, so that receive sees either nothing or a complete record.
	__atomic_store_n(&dev->ip_ptr, static_cast<void *>(in_dev), __ATOMIC_RELEASE);
	return in_dev;
}

__init int
devinet_start()
{
	for (hlist_head &bucket : ifa_address_hash)
		bucket.first = nullptr;
	int err = register_pernet_subsys(&devinet_net_ops);
	if (err)
		return err;
	(void)register_gifconf(AF_INET, inet_ifconf_list);
	err = register_netdevice_notifier(&ip_netdev_notifier);
	if (err)
		return err;
	ifa_lifetime_start();
	devinet_netlink_start();
	return 0;
}

} // namespace kernel
