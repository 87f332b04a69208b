// The groups a device listens to: one counted record per group in idev->mc_list, read under
// RCU by the receive path. An active group has its link-layer address in the device's
// multicast filter and is announced to routers; deactivating it says goodbye.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>

#include "mld_internal.h"

namespace kernel {

namespace {

// Keeps one record per joined group: mc6_dev_join counts users or links a new record, and the last
// leave unlinks it. Linking and unlinking take idev->lock, filter and report state changes under
// idev->mld.lock, and RTNL serialises joins and leaves. Reports are built under the lock into a
// local queue and sent once it is released. A record whose last reference is dropped is freed
// after a grace period, because readers may still be walking over it.
void
group_free(rcu_head *head)
{
	kfree(reinterpret_cast<u8 *>(head) - __builtin_offsetof(mc6_group, rcu));
}

// ff02::1 and the node-local scopes are never reported.
bool
never_reported(const in6_addr *addr)
{
	in6_addr all_nodes;
	ipv6_addr_set(&all_nodes, cpu_to_be32(0xff020000), 0, 0, cpu_to_be32(1));
	// The low four bits of the second byte are the scope: ff01::1 has 1 and is never reported,
	// ff02::2 has 2 and is.
	return ipv6_addr_equal(addr, &all_nodes) || (addr->s6_addr[1] & 0x0f) < 2;
}

bool
below_link_scope(const mc6_group *g)
{
	return (g->addr.s6_addr[1] & 0x0f) < 2;
}

void
filter_load(mc6_group *g)
{
	// MC6_LOADED keeps adds and deletes paired: activating a group that is already loaded does not
	// add its address a second time.
	if (g->flags & MC6_LOADED)
		return;
	g->flags |= MC6_LOADED;
	u8 mac[MAX_ADDR_LEN];
	if (ndisc_mc_map(&g->addr, mac, g->idev->dev, 0) == 0)
		(void)dev_mc_add(g->idev->dev, mac);
}

void
filter_unload(mc6_group *g)
{
	if (!(g->flags & MC6_LOADED))
		return;
	g->flags &= ~MC6_LOADED;
	u8 mac[MAX_ADDR_LEN];
	if (ndisc_mc_map(&g->addr, mac, g->idev->dev, 0) == 0)
		(void)dev_mc_del(g->idev->dev, mac);
}

void
mld_group_activate(mc6_group *g)
{
	if (below_link_scope(g))
		return;
	inet6_device *idev = g->idev;
	skb_queue q;
	skb_queue_init(&q);
	{
		spin_bh_guard guard(&idev->mld.lock);
		// The port's filter holds groups only while the link is up (mc6_dev_up).
		if (idev->mc_filter_on)
			filter_load(g);
		if ((idev->dev->flags & IFF_UP) && !(g->flags & MC6_NOREPORT)) {
			// In MLDv1 mode a report for this group is queued at once and its unsolicited repeats
			// start; otherwise the record gets qrv retransmissions and the change event takes
			// over.
			if (mld_v1_compat_active(idev)) {
				mld_v1_build(idev, &g->addr, ICMPV6_MGM_REPORT, &q);
				mld_group_start_unsolicited(g);
			} else {
				g->retrans = idev->mld.qrv;
				mld_change_event(idev);
			}
		}
	}
	mld_send_queue(&q);
}

void
mld_group_deactivate(mc6_group *g)
{
	inet6_device *idev = g->idev;
	if (below_link_scope(g)) {
		// Never announced, but a socket's source filter may have given it sources.
		spin_bh_guard guard(&idev->mld.lock);
		mc6_group_clear_sources(g);
		return;
	}
	skb_queue q;
	skb_queue_init(&q);
	{
		spin_bh_guard guard(&idev->mld.lock);
		filter_unload(g);
		// A dead device says no goodbye, but the group's timer and sources are still dealt with
		// below.
		if (!(g->flags & MC6_NOREPORT) && !idev->dead) {
			if (mld_v1_compat_active(idev)) {
				if (g->flags & MC6_LAST_REPORTER)
					mld_v1_build(idev, &g->addr, ICMPV6_MGM_REDUCTION, &q);
			} else {
				mld_remember_deleted_group(idev, g);
				mld_change_event(idev);
			}
		}
		mld_group_stop_timer(g);
		mc6_group_clear_sources(g);
	}
	mld_send_queue(&q);
}

// Unlinks the first group of idev's list; null when it is empty.
mc6_group *
unlink_first(inet6_device *idev)
{
	spin_bh_guard guard(&idev->lock);
	mc6_group *g = mc6_first_group(idev);
	if (g)
		__atomic_store_n(&idev->mc_list, static_cast<void *>(g->next), __ATOMIC_RELEASE);
	return g;
}

// Every group into the port's filter and announced, the querier's variables fresh.
void
activate_all(inet6_device *idev)
{
	{
		// This scope ends before the walk because mld_group_activate takes the same lock for each
		// group.
		spin_bh_guard guard(&idev->mld.lock);
		mld_reset_querier_state(idev);
	}
	rcu_read_lock();
	for (mc6_group *g = mc6_first_group(idev); g; g = g->next)
		mld_group_activate(g);
	rcu_read_unlock();
}

void
deactivate_all(inet6_device *idev)
{
	rcu_read_lock();
	for (mc6_group *g = mc6_first_group(idev); g; g = g->next)
		mld_group_deactivate(g);
	rcu_read_unlock();
}

mc6_group *
group_create(inet6_device *idev, const in6_addr *group)
{
	auto *g = static_cast<mc6_group *>(kzalloc(sizeof(mc6_group), GFP_ATOMIC));
	if (!g)
		return nullptr;
	g->addr = *group;
	g->idev = idev;
	g->users = 1;
	g->created = g->updated = jiffies;
	// One reference is the list's and one the creator's; mc6_dev_join drops the latter once the
	// group is active.
	atomic_set(&g->refcnt, 2);
	g->mode = MC6_EXCLUDE;
	g->count[MC6_EXCLUDE] = 1;
	if (never_reported(group))
		g->flags |= MC6_NOREPORT;
	mld_group_timer_init(g);
	return g;
}

} // namespace

mc6_group *
mc6_first_group(const inet6_device *idev)
{
	return static_cast<mc6_group *>(__atomic_load_n(&idev->mc_list, __ATOMIC_CONSUME));
}

// Returns the record without taking a reference, so the caller stays under RCU or RTNL while using
// it.
mc6_group *
mc6_find_group(inet6_device *idev, const in6_addr *addr)
{
	for (mc6_group *g = mc6_first_group(idev); g; g = g->next)
		if (ipv6_addr_equal(&g->addr, addr))
			return g;
	return nullptr;
}

void
mc6_group_put(mc6_group *g)
{
	if (atomic_sub_return(1, &g->refcnt) != 0)
		return;
	in6_dev_put(g->idev);
	call_rcu(&g->rcu, group_free);
}

void
mc6_dev_init(inet6_device *idev)
{
	idev->mc_list = nullptr;
	idev->mld.tombstones = nullptr;
	idev->mld.gq_running = 0;
	idev->mld.ifc_count = 0;
	mld_device_timers_init(idev);
	mld_reset_querier_state(idev);
}

int
mc6_dev_join(net_device *dev, const in6_addr *group)
{
	ASSERT_RTNL();
	inet6_device *idev = in6_dev_get(dev);
	if (!idev)
		return -EINVAL;
	if (idev->dead) {
		in6_dev_put(idev);
		return -ENODEV;
	}
	if (mc6_group *g = mc6_find_group(idev, group)) {
		// The existing record already holds a device reference, so the one just taken is given
		// back on this path; a new record keeps it.
		g->users++;
		{
			spin_bh_guard guard(&idev->mld.lock);
			(void)mc6_group_add_sources(idev, group, MC6_EXCLUDE, 0, nullptr, false);
		}
		in6_dev_put(idev);
		return 0;
	}
	mc6_group *g = group_create(idev, group);
	if (!g) {
		in6_dev_put(idev);
		return -ENOMEM;
	}
	{
		spin_bh_guard guard(&idev->lock);
		// next is set before the release store publishes g, so a lockless reader never follows an
		// unset link.
		g->next = mc6_first_group(idev);
		__atomic_store_n(&idev->mc_list, static_cast<void *>(g), __ATOMIC_RELEASE);
	}
	{
		spin_bh_guard guard(&idev->mld.lock);
		mld_forget_deleted_group(idev, group);
	}
	mld_group_activate(g);
	mc6_group_put(g);
	return 0;
}

int
__mc6_dev_leave(inet6_device *idev, const in6_addr *group)
{
	ASSERT_RTNL();
	mc6_group *gone = nullptr;
	{
		spin_bh_guard guard(&idev->lock);
		// link addresses the pointer that leads to g, the list head or the previous record's next,
		// so unlinking the first group needs no special case.
		void **link = &idev->mc_list;
		auto *g = static_cast<mc6_group *>(*link);
		for (; g; link = reinterpret_cast<void **>(&g->next), g = g->next)
			if (ipv6_addr_equal(&g->addr, group))
				break;
		if (!g)
			return -ENOENT;
		// Two joins need two leaves: users going from 2 to 1 leaves the group active, and 1 to 0
		// unlinks it.
		if (--g->users)
			return 0;
		__atomic_store_n(link, static_cast<void *>(g->next), __ATOMIC_RELEASE);
		gone = g;
	}
	mld_group_deactivate(gone);
	mc6_group_put(gone);
	return 0;
}

int
mc6_dev_leave(net_device *dev, const in6_addr *group)
{
	ASSERT_RTNL();
	inet6_device *idev = __in6_dev_get(dev);
	return idev ? __mc6_dev_leave(idev, group) : -ENODEV;
}

void
mc6_dev_up(inet6_device *idev)
{
	if (idev->mc_filter_on)
		return;
	// Set before the walk, since mld_group_activate loads the filter only when it is true.
	idev->mc_filter_on = true;
	activate_all(idev);
}

void
mc6_dev_down(inet6_device *idev)
{
	if (!idev->mc_filter_on)
		return;
	idev->mc_filter_on = false;
	deactivate_all(idev);
	mld_stop_device_timers(idev);
	spin_bh_guard guard(&idev->mld.lock);
	// Comes last because deactivate_all may just have remembered groups as deleted.
	mld_clear_deleted(idev);
}

// Leaves mc_filter_on as it is, which is how mc6_dev_remap knows whether to load the groups again.
void
mc6_dev_unmap(inet6_device *idev)
{
	deactivate_all(idev);
}

void
mc6_dev_remap(inet6_device *idev)
{
	// A link that is down gets its groups back when it comes up.
	if (idev->mc_filter_on)
		activate_all(idev);
}

void
mc6_dev_destroy(inet6_device *idev)
{
	mc6_dev_down(idev);
	while (mc6_group *g = unlink_first(idev)) {
		mld_group_deactivate(g);
		mc6_group_put(g);
	}
	// A link that never came up still had its joins announced.
	mld_stop_device_timers(idev);
	spin_bh_guard guard(&idev->mld.lock);
	mld_clear_deleted(idev);
}

// The listing can resume: if emit refuses entry 5, *from becomes 5 and the next call starts there,
// while a full walk resets it to 0. emit runs under idev->lock and must not sleep.
bool
mc6_dev_list_groups(inet6_device *idev, long *from, ipv6_listed_emit emit, void *ctx)
{
	spin_bh_guard guard(&idev->lock);
	long idx = 0;
	for (const mc6_group *g = mc6_first_group(idev); g; g = g->next, idx++) {
		if (idx >= *from && !emit(ctx, &g->addr, g->created, g->updated)) {
			*from = idx;
			return false;
		}
	}
	*from = 0;
	return true;
}

bool
mc6_dev_listens(net_device *dev, const in6_addr *group, const in6_addr *src)
{
	rcu_read_lock();
	inet6_device *idev = __in6_dev_get(dev);
	mc6_group *g = idev ? mc6_find_group(idev, group) : nullptr;
	bool listens = g != nullptr;
	if (g && src && !ipv6_addr_any(src)) {
		spin_bh_guard guard(&idev->mld.lock);
		const mc6_source *s = g->sources;
		while (s && !ipv6_addr_equal(&s->addr, src))
			s = s->next;
		// With two exclude-mode listeners, a source excluded by one still gets through (1 != 2),
		// and one excluded by both (2 == 2) does not unless someone includes it. An unlisted
		// source needs at least one exclude-mode listener.
		listens = s ? s->count[MC6_INCLUDE] || s->count[MC6_EXCLUDE] != g->count[MC6_EXCLUDE]
			    : g->count[MC6_EXCLUDE] != 0;
	}
	rcu_read_unlock();
	return listens;
}

} // namespace kernel
