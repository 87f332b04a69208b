// The joined groups of a device: one counted record per group in idev->mc_list, read under
// RCU by the receive path; each group's link-layer address is added to the device's
// multicast list, whose every change reprograms the receive filter.
#include <kernel/errno.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab.h>
#include <kernel/net/dev_addr_lists.h>
#include <kernel/net/ipv6_device.h>
#include <kernel/net/ipv6_mcast.h>
#include <kernel/net/ndisc.h>
#include <lib/string.h>

namespace kernel {

namespace {

struct mc6_group {
	mc6_group *next;		// published for readers
	in6_addr addr;
	int users;
	rcu_head rcu;
};

mc6_group *
first_group(const inet6_device *idev)
{
	return static_cast<mc6_group *>(__atomic_load_n(&idev->mc_list, __ATOMIC_CONSUME));
}

void
group_free(rcu_head *head)
{
	kfree(reinterpret_cast<u8 *>(head) - __builtin_offsetof(mc6_group, rcu));
}

void
filter_add(net_device *dev, const in6_addr *group)
{
	u8 mac[MAX_ADDR_LEN];
	if (ndisc_mc_map(group, mac, dev, 0) == 0)
		(void)dev_mc_add(dev, mac);
}

void
filter_del(net_device *dev, const in6_addr *group)
{
	u8 mac[MAX_ADDR_LEN];
	if (ndisc_mc_map(group, mac, dev, 0) == 0)
		(void)dev_mc_del(dev, mac);
}

} // namespace

int
mc6_dev_join(net_device *dev, const in6_addr *group)
{
	inet6_device *idev = in6_dev_get(dev);
	if (!idev)
		return -ENODEV;
	{
		spin_bh_guard guard(&idev->lock);
		for (mc6_group *g = first_group(idev); g; g = g->next) {
			if (ipv6_addr_equal(&g->addr, group)) {
				g->users++;
				in6_dev_put(idev);
				return 0;
			}
		}
		auto *g = static_cast<mc6_group *>(kzalloc(sizeof(mc6_group), GFP_ATOMIC));
		if (!g) {
			in6_dev_put(idev);
			return -ENOMEM;
		}
		g->addr = *group;
		g->users = 1;
		g->next = first_group(idev);
		__atomic_store_n(&idev->mc_list, static_cast<void *>(g), __ATOMIC_RELEASE);
	}
	if (idev->mc_filter_on)
		filter_add(dev, group);
	in6_dev_put(idev);
	return 0;
}

int
mc6_dev_leave(inet6_device *idev, const in6_addr *group)
{
	mc6_group *gone = nullptr;
	bool found = false;
	{
		spin_bh_guard guard(&idev->lock);
		void **link = &idev->mc_list;
		for (auto *g = static_cast<mc6_group *>(*link); g;
		     link = reinterpret_cast<void **>(&g->next), g = g->next) {
			if (!ipv6_addr_equal(&g->addr, group))
				continue;
			found = true;
			if (--g->users == 0) {
				__atomic_store_n(link, static_cast<void *>(g->next), __ATOMIC_RELEASE);
				gone = g;
			}
			break;
		}
		if (!gone)
			return found ? 0 : -ENOENT;
	}
	if (idev->mc_filter_on)
		filter_del(idev->dev, group);
	call_rcu(&gone->rcu, group_free);
	return 0;
}

void
mc6_dev_leave_all(inet6_device *idev)
{
	for (;;) {
		mc6_group *g;
		{
			spin_bh_guard guard(&idev->lock);
			g = first_group(idev);
			if (!g)
				return;
			__atomic_store_n(&idev->mc_list, static_cast<void *>(g->next),
					 __ATOMIC_RELEASE);
		}
		if (idev->mc_filter_on)
			filter_del(idev->dev, &g->addr);
		call_rcu(&g->rcu, group_free);
	}
}

void
mc6_dev_filter(inet6_device *idev, bool on)
{
	spin_bh_guard guard(&idev->lock);
	if (idev->mc_filter_on == on)
		return;
	idev->mc_filter_on = on;
	for (const mc6_group *g = first_group(idev); g; g = g->next) {
		if (on)
			filter_add(idev->dev, &g->addr);
		else
			filter_del(idev->dev, &g->addr);
	}
}

bool
ipv6_chk_mcast_addr(net_device *dev, const in6_addr *group, const in6_addr *)
{
	rcu_read_lock();
	const inet6_device *idev = __in6_dev_get(dev);
	bool found = false;
	for (const mc6_group *g = idev ? first_group(idev) : nullptr; g && !found; g = g->next)
		found = ipv6_addr_equal(&g->addr, group);
	rcu_read_unlock();
	return found;
}

} // namespace kernel
