// The device's group records: one per joined group, holding the merge of every socket's
// source filter (RFC 3376 section 3.2), found through a 512-bucket hash once the device has
// four groups. Changes run under RTNL; the receive path reads under RCU.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>

#include "../route/route_internal.h"
#include "igmp_internal.h"

namespace kernel {

namespace {

// Keeps the per-device group list, its hash, and the counts that merge many listeners into one
// filter. Joins and leaves go through ip_mc_inc_group and ip_mc_dec_group, while listeners' source
// lists go through mc_group_add_sources and mc_group_del_sources. Those two record which sources
// were in the merged filter, adjust the counts, compare, and start state-change reports if the
// result differs. Records are unlinked first, then freed after an RCU grace period once the last
// reference is put. The life-cycle functions at the end apply arrival and departure to a device's
// whole list.
unsigned
mc_hash_bucket(u32 group)
{
	// The product wraps at 32 bits and the shift keeps its top nine, giving a bucket from 0 to
	// 511.
	return (mc_le_word(group) * 0x9E370001u) >> 23;
}

// Frees the record alone, so its source lists must be gone by then; clear_sources empties them
// before the list's reference is put.
void
mc_group_rcu_free(rcu_head *head)
{
	kfree(container_of(head, in_mc_group, rcu));
}

// While any listener is in exclude mode, the merged filter is the list of blocked sources, and a
// source belongs when all of them block it and nobody includes it. With exclude_count 2, a source
// blocked by both is in, and one blocked by a single listener is out. With no exclude listener,
// one include is enough.
bool
source_is_in(const in_mc_group *im, const in_mc_source *s)
{
	if (im->exclude_count)
		return s->exclude_count == im->exclude_count && !s->include_count;
	return s->include_count != 0;
}

u32 &
mode_count(in_mc_group *im, u32 mode)
{
	return mode == MCAST_EXCLUDE ? im->exclude_count : im->include_count;
}

u32 &
mode_count(in_mc_source *s, u32 mode)
{
	return mode == MCAST_EXCLUDE ? s->exclude_count : s->include_count;
}

in_mc_source *
find_source(in_mc_source *list, u32 address)
{
	for (; list; list = list->next)
		if (list->address == address)
			return list;
	return nullptr;
}

void
unlink_source(in_mc_source **list, in_mc_source *s)
{
	for (in_mc_source **p = list; *p; p = &(*p)->next) {
		if (*p == s) {
			*p = s->next;
			return;
		}
	}
}

// Must run before any count changes, since update_source_state and delete_one_source compare
// against was_in.
void
mark_old_state(in_mc_group *im)
{
	for (in_mc_source *s = im->sources; s; s = s->next)
		s->was_in = source_is_in(im, s);
}

void
hash_insert(in_dev_multicast *mc, in_mc_group *im)
{
	in_mc_group **bucket = &mc->group_hash[mc_hash_bucket(im->group)];
	// The link is set before the release store, so a reader that finds the record can also follow
	// its chain.
	im->next_hash = *bucket;
	__atomic_store_n(bucket, im, __ATOMIC_RELEASE);
}

void
hash_remove(in_dev_multicast *mc, in_mc_group *im)
{
	if (!mc->group_hash)
		return;
	for (in_mc_group **p = &mc->group_hash[mc_hash_bucket(im->group)]; *p;
	     p = &(*p)->next_hash) {
		if (*p == im) {
			// The removed record keeps its own next_hash, which lets a reader standing on it
			// finish the walk.
			__atomic_store_n(p, im->next_hash, __ATOMIC_RELEASE);
			return;
		}
	}
}

void
hash_add_group(in_device *in_dev, in_mc_group *im)
{
	in_dev_multicast *mc = &in_dev->mc;
	if (mc->group_hash) {
		hash_insert(mc, im);
		return;
	}
	// The caller has already counted and listed the new group, so the fourth join builds the table
	// and the loop below picks up that group too. If the allocation fails, lookups stay on the
	// list and the next new group tries again.
	if (mc->group_count < 4)
		return;
	auto **hash = static_cast<in_mc_group **>(
		kzalloc(MC_HASH_BUCKETS * sizeof(in_mc_group *), GFP_KERNEL));
	if (!hash)
		return;
	for (in_mc_group *g = mc->mc_groups; g; g = g->next) {
		const unsigned b = mc_hash_bucket(g->group);
		g->next_hash = hash[b];
		hash[b] = g;
	}
	__atomic_store_n(&mc->group_hash, hash, __ATOMIC_RELEASE);
}

// A left group that comes back owes no more leave reports.
void
drop_deleted_record(in_device *in_dev, u32 group)
{
	in_mc_group *found = nullptr;
	{
		spin_bh_guard guard(&in_dev->mc.deleted_lock);
		for (in_mc_group **p = &in_dev->mc.mc_deleted; *p; p = &(*p)->next) {
			if ((*p)->group == group) {
				found = *p;
				*p = found->next;
				break;
			}
		}
	}
	if (!found)
		return;
	mc_free_source_list(&found->sources);
	mc_free_source_list(&found->deleted_sources);
	// Returns the device reference that remember_deleted took for this record.
	in_dev_put(found->interface);
	kfree(found);
}

// Puts the record back to the state of a plain join: one exclude listener and no sources.
// mc_group_dropped must come first, because it may still move the sources to a departure record.
void
clear_sources(in_mc_group *im)
{
	spin_bh_guard guard(&im->lock);
	mc_free_source_list(&im->sources);
	mc_free_source_list(&im->deleted_sources);
	im->filter_mode = MCAST_EXCLUDE;
	im->include_count = 0;
	im->exclude_count = 1;
}

void
flush_routes(const in_device *in_dev)
{
	if (!in_dev->dead)
		ipv4_route_multicast_changed();
}

// The merged mode changed: every listener hears a filter-mode change.
void
mode_changed(in_device *in_dev, in_mc_group *im)
{
	// One exclude listener outweighs any number of include listeners. With both counts at zero the
	// mode stays as it was.
	if (im->exclude_count)
		im->filter_mode = MCAST_EXCLUDE;
	else if (im->include_count)
		im->filter_mode = MCAST_INCLUDE;
	const u8 qrv = mc_robustness(in_dev);
	im->change_reports_left = qrv;
	in_dev->mc.change_reports_left = qrv;
	for (in_mc_source *s = im->sources; s; s = s->next)
		s->change_reports_left = 0;
}

// Sources that entered or left the merged filter owe ALLOW or BLOCK reports.
unsigned
update_source_state(in_mc_group *im, u8 qrv)
{
	unsigned changed = 0;
	for (in_mc_source *s = im->sources; s; s = s->next) {
		const bool now_in = source_is_in(im, s);
		if (now_in && !s->was_in) {
			// A source that returns cancels its own pending departure, or both would be reported.
			if (in_mc_source *d = find_source(im->deleted_sources, s->address)) {
				unlink_source(&im->deleted_sources, d);
				kfree(d);
			}
			s->change_reports_left = qrv;
			changed++;
		} else if (!now_in && s->was_in) {
			s->change_reports_left = 0;
			// The source is still counted by some listener, so its record stays and a copy carries
			// the departure. For example, one listener blocks the source and a second joins
			// without blocking it: exclude_count becomes 2 against the source's 1. If the copy
			// cannot be allocated, the departure is not counted as a change.
			in_mc_source *d = find_source(im->deleted_sources, s->address);
			if (!d) {
				d = static_cast<in_mc_source *>(kmalloc(sizeof *d, GFP_ATOMIC));
				if (!d)
					continue;
				*d = *s;
				d->next = im->deleted_sources;
				im->deleted_sources = d;
			}
			d->change_reports_left = qrv;
			changed++;
		}
	}
	return changed;
}

// 1 when the source moved to the deleted list and owes reports, 0, or -ESRCH.
int
delete_one_source(in_device *in_dev, in_mc_group *im, u32 mode, u32 address)
{
	in_mc_source *s = find_source(im->sources, address);
	if (!s || !mode_count(s, mode))
		return -ESRCH;
	if (--mode_count(s, mode) == 0)
		flush_routes(in_dev);
	if (s->include_count || s->exclude_count)
		return 0;
	unlink_source(&im->sources, s);
	// Nobody counts the source any more. If it was in the merged filter and version 3 is in force,
	// the record itself moves to deleted_sources to be reported; otherwise it is freed at once.
	if (s->was_in && !igmp_v1_in_force(in_dev) && !igmp_v2_in_force(in_dev)) {
		s->next = im->deleted_sources;
		im->deleted_sources = s;
		s->change_reports_left = mc_robustness(in_dev);
		return 1;
	}
	kfree(s);
	return 0;
}

// 0, or -ENOBUFS with the first ones added already counted.
int
add_one_source(in_device *in_dev, in_mc_group *im, u32 mode, u32 address)
{
	in_mc_source *s = find_source(im->sources, address);
	if (!s) {
		// The caller holds im->lock, so the allocation must not sleep. The zeroed was_in makes
		// update_source_state see the source as new.
		s = static_cast<in_mc_source *>(kzalloc(sizeof *s, GFP_ATOMIC));
		if (!s)
			return -ENOBUFS;
		s->address = address;
		in_mc_source **tail = &im->sources;
		while (*tail)
			tail = &(*tail)->next;
		*tail = s;
	}
	if (++mode_count(s, mode) == 1)
		flush_routes(in_dev);
	return 0;
}

} // namespace

u8
mc_robustness(const in_device *in_dev)
{
	// Zero on the device means the namespace setting applies.
	if (in_dev->mc.robustness)
		return in_dev->mc.robustness;
	return static_cast<u8>(dev_net(in_dev->dev)->ipv4.sysctl_igmp_qrv);
}

void
mc_free_source_list(in_mc_source **list)
{
	while (in_mc_source *s = *list) {
		*list = s->next;
		kfree(s);
	}
}

void
mc_clear_deleted(in_device *in_dev)
{
	in_mc_group *records;
	{
		// The whole chain is detached under the lock and freed outside it.
		spin_bh_guard guard(&in_dev->mc.deleted_lock);
		records = in_dev->mc.mc_deleted;
		in_dev->mc.mc_deleted = nullptr;
	}
	while (in_mc_group *d = records) {
		records = d->next;
		mc_free_source_list(&d->sources);
		mc_free_source_list(&d->deleted_sources);
		in_dev_put(d->interface);
		kfree(d);
	}
	for (in_mc_group *im = in_dev->mc.mc_groups; im; im = im->next) {
		spin_bh_guard guard(&im->lock);
		mc_free_source_list(&im->deleted_sources);
	}
}

in_mc_group *
mc_find_group(in_device *in_dev, u32 group)
{
	in_dev_multicast *mc = &in_dev->mc;
	// The table pointer is loaded once and decides both the starting point and which link to
	// follow, so a table published midway cannot mix the two chains.
	in_mc_group **hash = __atomic_load_n(&mc->group_hash, __ATOMIC_CONSUME);
	in_mc_group *im = hash ? __atomic_load_n(&hash[mc_hash_bucket(group)], __ATOMIC_CONSUME)
			       : __atomic_load_n(&mc->mc_groups, __ATOMIC_CONSUME);
	for (; im; im = hash ? im->next_hash : im->next)
		if (im->group == group)
			return im;
	return nullptr;
}

void
mc_group_put(in_mc_group *im)
{
	if (atomic_sub_return(1, &im->refcount) == 0) {
		in_dev_put(im->interface);
		// A reader under RCU may still be looking at the record, so the memory waits for a grace
		// period.
		call_rcu(&im->rcu, mc_group_rcu_free);
	}
}

bool
in_dev_mc_check(in_device *in_dev, u32 group, u32 source, u8 proto)
{
	rcu_read_lock();
	const in_mc_group *im = mc_find_group(in_dev, group);
	bool ours = false;
	if (im) {
		if (proto == IPPROTO_IGMP || !source) {
			ours = true;
		} else {
			const in_mc_source *s = im->sources;
			while (s && s->address != source)
				s = s->next;
			// A listed source passes if someone includes it or if not every exclude listener
			// blocks it: blocked by 1 of 2 passes, by 2 of 2 does not. An unlisted source passes
			// when at least one listener is in exclude mode.
			ours = s ? s->include_count || s->exclude_count != im->exclude_count
				 : im->exclude_count != 0;
		}
	}
	rcu_read_unlock();
	return ours;
}

void
ip_mc_inc_group(in_device *in_dev, u32 group)
{
	ASSERT_RTNL();
	in_dev_multicast *mc = &in_dev->mc;
	for (in_mc_group *im = mc->mc_groups; im; im = im->next) {
		if (im->group == group) {
			// A further join counts as one more exclude listener with no sources; callers wanting
			// another filter change it afterwards.
			im->users++;
			(void)mc_group_add_sources(in_dev, group, MCAST_EXCLUDE, 0, nullptr, false);
			return;
		}
	}
	auto *im = static_cast<in_mc_group *>(kzalloc(sizeof(in_mc_group), GFP_KERNEL));
	if (!im)
		return;
	im->users = 1;
	in_dev_hold(in_dev);
	im->interface = in_dev;
	im->group = group;
	im->filter_mode = MCAST_EXCLUDE;
	im->exclude_count = 1;
	// This first reference belongs to the group list and is put when the record is unlinked.
	atomic_set(&im->refcount, 1);
	mc_group_timer_init(im);
	im->unsolicited_left = static_cast<u8>(dev_net(in_dev->dev)->ipv4.sysctl_igmp_qrv);
	im->next = mc->mc_groups;
	__atomic_store_n(&mc->mc_groups, im, __ATOMIC_RELEASE);
	mc->group_count++;
	hash_add_group(in_dev, im);
	// The old departure goes before mc_group_added queues reports for the new arrival.
	drop_deleted_record(in_dev, group);
	mc_group_added(im);
	flush_routes(in_dev);
}

void
ip_mc_dec_group(in_device *in_dev, u32 group)
{
	ASSERT_RTNL();
	in_dev_multicast *mc = &in_dev->mc;
	for (in_mc_group **p = &mc->mc_groups; *p; p = &(*p)->next) {
		in_mc_group *im = *p;
		if (im->group != group)
			continue;
		// Other users remain, so the record stays; the leaving listener's sources and mode are
		// withdrawn separately through mc_group_del_sources.
		if (--im->users)
			return;
		hash_remove(mc, im);
		__atomic_store_n(p, im->next, __ATOMIC_RELEASE);
		mc->group_count--;
		mc_group_dropped(im);
		clear_sources(im);
		flush_routes(in_dev);
		mc_group_put(im);
		return;
	}
}

// Counts a listener's filter into the group's. With delta false the listener's mode is new and is
// counted too; with delta true the mode is already counted and just the sources are added. Either
// all sources are counted or none are.
int
mc_group_add_sources(in_device *in_dev, u32 group, u32 mode, unsigned count, const u32 *sources,
		     bool delta)
{
	if (!in_dev)
		return -ENODEV;
	in_mc_group *im = in_dev->mc.mc_groups;
	while (im && im->group != group)
		im = im->next;
	if (!im)
		return -ESRCH;
	bool change = false;
	{
		spin_bh_guard guard(&im->lock);
		mark_old_state(im);
		const bool was_exclude = im->exclude_count != 0;
		if (!delta)
			mode_count(im, mode)++;
		unsigned added = 0;
		int err = 0;
		for (; added < count; added++) {
			err = add_one_source(in_dev, im, mode, sources[added]);
			if (err)
				break;
		}
		if (err) {
			if (!delta)
				mode_count(im, mode)--;
			// Undoes what was counted: if the second of three sources fails, added is 1 and
			// sources[0] alone is taken back.
			for (unsigned j = 0; j < added; j++)
				(void)delete_one_source(in_dev, im, mode, sources[j]);
			return -ENOBUFS;
		}
		// The first exclude listener flips the merged mode and the group reports as a whole. Going
		// from one to two leaves the mode alone, so single sources are compared instead.
		if (was_exclude != (im->exclude_count != 0)) {
			mode_changed(in_dev, im);
			change = true;
		} else {
			change = update_source_state(im, mc_robustness(in_dev)) != 0;
		}
	}
	if (change)
		igmp_change_event(in_dev);
	return 0;
}

int
mc_group_del_sources(in_device *in_dev, u32 group, u32 mode, unsigned count, const u32 *sources,
		     bool delta)
{
	if (!in_dev)
		return -ENODEV;
	in_mc_group *im = in_dev->mc.mc_groups;
	while (im && im->group != group)
		im = im->next;
	if (!im)
		return -ESRCH;
	int err = 0;
	bool change = false;
	{
		spin_bh_guard guard(&im->lock);
		mark_old_state(im);
		if (!delta) {
			if (!mode_count(im, mode))
				return -EINVAL;
			mode_count(im, mode)--;
		}
		bool moved = false;
		// An unknown source does not stop the loop; the rest are still withdrawn and the first
		// error is returned.
		for (unsigned j = 0; j < count; j++) {
			const int r = delete_one_source(in_dev, im, mode, sources[j]);
			if (r > 0)
				moved = true;
			else if (r < 0 && !err)
				err = r;
		}
		// The mode turns to include just when include listeners remain. If the last listener of
		// either kind is going, the departure is left to ip_mc_dec_group.
		if (im->filter_mode == MCAST_EXCLUDE && !im->exclude_count && im->include_count) {
			mode_changed(in_dev, im);
			change = true;
		} else {
			// A source that moved to deleted_sources is no longer in the list update_source_state
			// walks, so moved reports it separately.
			change = update_source_state(im, mc_robustness(in_dev)) != 0 || moved;
		}
	}
	if (change)
		igmp_change_event(in_dev);
	return err;
}

// ---- Device life cycle ----

void
in_dev_mc_init(in_device *in_dev)
{
	igmp_device_timers_init(in_dev);
	in_dev->mc.robustness = static_cast<u8>(dev_net(in_dev->dev)->ipv4.sysctl_igmp_qrv);
}

void
in_dev_mc_up(in_device *in_dev)
{
	ASSERT_RTNL();
	in_dev->mc.robustness = static_cast<u8>(dev_net(in_dev->dev)->ipv4.sysctl_igmp_qrv);
	ip_mc_inc_group(in_dev, IGMP_ALL_HOSTS);
	// Groups joined while the device was down are loaded and announced here.
	for (in_mc_group *im = in_dev->mc.mc_groups; im; im = im->next)
		mc_group_added(im);
}

void
in_dev_mc_down(in_device *in_dev)
{
	ASSERT_RTNL();
	// Dropping comes first because under version 3 it can record departures and arm the change
	// timer; the next two calls then stop that timer and free those records.
	for (in_mc_group *im = in_dev->mc.mc_groups; im; im = im->next)
		mc_group_dropped(im);
	igmp_stop_device_timers(in_dev);
	mc_clear_deleted(in_dev);
	ip_mc_dec_group(in_dev, IGMP_ALL_HOSTS);
}

// Drops the groups from the link filter but, unlike in_dev_mc_down, leaves the device timers and
// departure records, so queued reports can still go out.
void
in_dev_mc_unmap(in_device *in_dev)
{
	ASSERT_RTNL();
	for (in_mc_group *im = in_dev->mc.mc_groups; im; im = im->next)
		mc_group_dropped(im);
}

void
in_dev_mc_remap(in_device *in_dev)
{
	ASSERT_RTNL();
	for (in_mc_group *im = in_dev->mc.mc_groups; im; im = im->next)
		mc_group_added(im);
}

void
in_dev_mc_destroy(in_device *in_dev)
{
	ASSERT_RTNL();
	in_dev_mc_down(in_dev);
	in_dev_multicast *mc = &in_dev->mc;
	// The groups were already dropped by in_dev_mc_down, so they are just unlinked and released,
	// whatever their user counts.
	while (in_mc_group *im = mc->mc_groups) {
		hash_remove(mc, im);
		__atomic_store_n(&mc->mc_groups, im->next, __ATOMIC_RELEASE);
		mc->group_count--;
		clear_sources(im);
		mc_group_put(im);
	}
}

void
in_dev_mc_free(in_device *in_dev)
{
	// Freed without a grace period, so no reader may still be using the table when this is called.
	kfree(in_dev->mc.group_hash);
	in_dev->mc.group_hash = nullptr;
}

} // namespace kernel
