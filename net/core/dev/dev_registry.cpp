// The device registry's passive side: the namespace's device list (registration order),
// the name and index hashes, index allocation and every lookup. Writers hold RTNL and turn
// bottom halves off around each change, so that packet paths may read in an RCU read
// section without the mutex; nothing is freed here, removal waits for a grace period in
// the unregistration.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/string.h>

namespace kernel {

namespace {

hlist_head *
dev_name_hash(net_namespace *net, const char *name)
{
	return &net->dev_name_head[dev_name_bucket(name)];
}

hlist_head *
dev_index_hash(net_namespace *net, int ifindex)
{
	return &net->dev_index_head[unsigned(ifindex) & (NETDEV_HASHENTRIES - 1)];
}

void
dev_base_seq_inc(net_namespace *net)
{
	while (++net->dev_base_seq == 0)
		;
}

net_device *
name_lookup(net_namespace *net, const char *name)
{
	net_device *d;
	hlist_for_each_entry(d, dev_name_hash(net, name), name_hlist) {
		if (!strncmp(d->name, name, IFNAMSIZ))
			return d;
	}
	return nullptr;
}

net_device *
index_lookup(net_namespace *net, int ifindex)
{
	net_device *d;
	hlist_for_each_entry(d, dev_index_hash(net, ifindex), index_hlist) {
		if (d->ifindex == ifindex)
			return d;
	}
	return nullptr;
}

net_device *
held(net_device *dev)
{
	if (dev)
		dev_ref_get(dev);
	return dev;
}

} // namespace

unsigned
dev_name_bucket(const char *name)
{
	const u32 hash = full_name_hash(name, u32(strnlen(name, IFNAMSIZ)));
	return (hash * 0x9E370001u) >> (32 - NETDEV_HASHBITS);
}

int
dev_new_index(net_namespace *net)
{
	int ifindex = net->ifindex;
	for (;;) {
		if (++ifindex <= 0)
			ifindex = 1;
		if (!__dev_get_by_index(net, ifindex)) {
			net->ifindex = ifindex;
			return ifindex;
		}
	}
}

void
list_netdevice(net_device *dev)
{
	net_namespace *net = dev_net(dev);
	ASSERT_RTNL();
	local_bh_disable();
	list_add_tail(&dev->dev_list, &net->dev_base_head);
	hlist_add_head(&dev->name_hlist, dev_name_hash(net, dev->name));
	hlist_add_head(&dev->index_hlist, dev_index_hash(net, dev->ifindex));
	local_bh_enable();
	dev_base_seq_inc(net);
}

void
unlist_netdevice(net_device *dev)
{
	ASSERT_RTNL();
	local_bh_disable();
	list_del_init(&dev->dev_list);
	hlist_del_init(&dev->name_hlist);
	hlist_del_init(&dev->index_hlist);
	local_bh_enable();
	dev_base_seq_inc(dev_net(dev));
}

net_device *
__dev_get_by_name(net_namespace *net, const char *name)
{
	return name_lookup(net, name);
}

net_device *
dev_get_by_name_rcu(net_namespace *net, const char *name)
{
	return name_lookup(net, name);
}

net_device *
dev_get_by_name(net_namespace *net, const char *name)
{
	rcu_read_lock();
	net_device *dev = held(name_lookup(net, name));
	rcu_read_unlock();
	return dev;
}

net_device *
__dev_get_by_index(net_namespace *net, int ifindex)
{
	return index_lookup(net, ifindex);
}

net_device *
dev_get_by_index_rcu(net_namespace *net, int ifindex)
{
	return index_lookup(net, ifindex);
}

net_device *
dev_get_by_index(net_namespace *net, int ifindex)
{
	rcu_read_lock();
	net_device *dev = held(index_lookup(net, ifindex));
	rcu_read_unlock();
	return dev;
}

net_device *
dev_getbyhwaddr_rcu(net_namespace *net, u16 type, const u8 *addr)
{
	net_device *d;
	for_each_netdev(net, d) {
		if (d->type == type && !memcmp(d->dev_addr, addr, d->addr_len))
			return d;
	}
	return nullptr;
}

net_device *
__dev_getfirstbyhwtype(net_namespace *net, u16 type)
{
	ASSERT_RTNL();
	net_device *d;
	for_each_netdev(net, d) {
		if (d->type == type)
			return d;
	}
	return nullptr;
}

net_device *
dev_getfirstbyhwtype(net_namespace *net, u16 type)
{
	rcu_read_lock();
	net_device *found = nullptr;
	net_device *d;
	for_each_netdev(net, d) {
		if (d->type == type) {
			found = held(d);
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

net_device *
__dev_get_by_flags(net_namespace *net, unsigned flags, unsigned mask)
{
	ASSERT_RTNL();
	net_device *d;
	for_each_netdev(net, d) {
		if (((d->flags ^ flags) & mask) == 0)
			return d;
	}
	return nullptr;
}

// No rename exists yet, so a copy in the read section cannot see a name change half done.
int
dev_name_by_index(net_namespace *net, char *name, int ifindex)
{
	rcu_read_lock();
	net_device *dev = index_lookup(net, ifindex);
	if (dev)
		strlcpy(name, dev->name, IFNAMSIZ);
	rcu_read_unlock();
	return dev ? 0 : -ENODEV;
}

int
dev_change_net_namespace(net_device *dev, net_namespace *, const char *)
{
	ASSERT_RTNL();
	if (dev->features & NETIF_F_NETNS_LOCAL)
		return -EINVAL;
	if (dev->reg_state != NETREG_REGISTERED)
		return -EINVAL;
	// The device is in the only namespace already.
	return 0;
}

} // namespace kernel
