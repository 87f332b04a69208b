// The routing daemon's control of a table, shared by both families: its socket's start and
// end, the vif slots, the forwarding entries, and the counters it reads. The families parse
// their own option records and choose the devices; everything here runs under RTNL.
#include <kernel/errno.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/mroute/mr_table.h>
#include <kernel/time/jiffies.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/net/mroute.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

static_assert(MR_MAX_IFACES == MAXVIFS);

namespace {

// The link may be a line's head or the next field of the entry before, so both unlink alike.
// Afterwards it points to the successor, which lets mr_clean_table() go on from the same link. The
// entry is reported after unlinking but before it is freed, since the report reads it.
void
remove_entry(mr_table *t, mr_entry **link)
{
	mr_entry *c = *link;
	{
		spin_bh_guard guard(&mr_unres_lock);
		__atomic_store_n(link, c->next, __ATOMIC_RELEASE);
	}
	mr_route_notify(t, c, RTM_DELROUTE);
	mr_entry_free(t->family, c);
}

// The link of the entry (origin, group), of that parent unless match_parent is -1.
mr_entry **
find_link(mr_table *t, const mr_addr *origin, const mr_addr *group, int match_parent)
{
	const mr_family *f = t->family;
	// Entries may share origin and group and differ in parent. With -1 the first such entry in the
	// line is taken.
	for (mr_entry **p = &t->lines[f->line(origin, group)]; *p; p = &(*p)->next) {
		const mr_entry *c = *p;
		if (mr_addr_equal(f, &c->origin, origin) && mr_addr_equal(f, &c->group, group) &&
		    (match_parent == -1 || match_parent == c->parent))
			return p;
	}
	return nullptr;
}

} // namespace

bool
mr_is_daemon(const mr_table *t, const sock *sk)
{
	// The pointer is only compared, never followed, so a relaxed load is enough.
	return __atomic_load_n(&t->mroute_sk, __ATOMIC_RELAXED) == sk;
}

void
mr_daemon_attach(mr_table *t, sock *sk)
{
	{
		spin_bh_guard guard(&mr_unres_lock);
		__atomic_store_n(&t->mroute_sk, sk, __ATOMIC_RELEASE);
	}
	t->family->mc_forwarding(nullptr, 1);
}

// Undoes the count raised by mr_daemon_attach(), then clears the table with all false: static vifs
// and entries outlive the daemon, while unresolved entries go.
void
mr_daemon_detach(mr_table *t) REQUIRES(rtnl_mutex)
{
	{
		spin_bh_guard guard(&mr_unres_lock);
		__atomic_store_n(&t->mroute_sk, static_cast<sock *>(nullptr), __ATOMIC_RELEASE);
	}
	t->family->mc_forwarding(nullptr, -1);
	mr_clean_table(t, false);
}

void
mr_vif_publish(mr_table *t, int index, net_device *dev, const mr_vif *init)
{
	t->family->mc_forwarding(dev, 1);
	mr_vif *v = &t->vifs[index];
	*v = *init;
	// The slot counts as empty while dev is null. The other fields are filled first and the device
	// is stored last with release order, so a reader that loads the pointer with matching order
	// sees a complete slot.
	v->dev = nullptr;
	v->bytes_in = v->bytes_out = v->pkts_in = v->pkts_out = 0;
	v->link = dev->ifindex;
	spin_bh_guard guard(&mr_unres_lock);
	__atomic_store_n(&v->dev, dev, __ATOMIC_RELEASE);
	// vif_end is one past the highest slot in use; the walks over the slots stop there.
	if (index + 1 > t->vif_end)
		t->vif_end = index + 1;
}

int
mr_vif_remove(mr_table *t, int index) REQUIRES(rtnl_mutex)
{
	if (index < 0 || index >= t->vif_end)
		return -EADDRNOTAVAIL;
	mr_vif *v = &t->vifs[index];
	net_device *dev;
	{
		spin_bh_guard guard(&mr_unres_lock);
		dev = v->dev;
		if (!dev)
			return -EADDRNOTAVAIL;
		__atomic_store_n(&v->dev, static_cast<net_device *>(nullptr), __ATOMIC_RELEASE);
		// Only removing the last slot can lower vif_end, which then skips the empty slots below.
		// With slots 0 and 3 in use, removing 3 takes it from 4 to 1.
		if (index == t->vif_end - 1) {
			int end = index;
			while (end > 0 && !t->vifs[end - 1].dev)
				end--;
			t->vif_end = end;
		}
	}
	(void)dev_set_allmulti(dev, -1);
	t->family->mc_forwarding(dev, -1);
	// Readers of the slot are done with the device before its reference goes.
	synchronize_rcu();
	// The slot's device reference is dropped here, so whoever publishes a vif has to hand over a
	// reference along with it.
	dev_ref_put(dev);
	return 0;
}

int
mr_entry_add(mr_table *t, const mr_addr *origin, const mr_addr *group, u16 parent,
	     const u8 *ttls, bool from_daemon, int match_parent)
{
	const mr_family *f = t->family;
	if (parent >= MR_MAX_IFACES)
		return -ENFILE;
	// A known entry is updated in place and keeps its counters. With a specific match_parent, an
	// entry of another parent does not match, so a second one for the same origin and group is
	// added.
	if (mr_entry **link = find_link(t, origin, group, match_parent)) {
		mr_entry *c = *link;
		{
			spin_bh_guard guard(&mr_unres_lock);
			c->parent = parent;
			mr_set_ttls(t, c, ttls);
			// The flag is only ever added here: an update from the daemon does not make a static
			// entry dynamic.
			if (!from_daemon)
				c->flags |= MFC_STATIC;
		}
		mr_route_notify(t, c, RTM_NEWROUTE);
		return 0;
	}
	if (!f->group_valid(group))
		return -EINVAL;
	mr_entry *c = mr_entry_alloc(f, GFP_KERNEL);
	if (!c)
		return -ENOMEM;
	c->origin = *origin;
	c->group = *group;
	c->parent = parent;
	// Already past the assert interval: the first wrong-interface packet is reported,
	// whatever the clock's value at boot.
	c->res.assert_time = static_cast<u32>(jiffies - MFC_ASSERT_INTERVAL - 1);
	mr_set_ttls(t, c, ttls);
	if (!from_daemon)
		c->flags |= MFC_STATIC;
	mr_entry **line = &t->lines[f->line(origin, group)];
	{
		spin_bh_guard guard(&mr_unres_lock);
		// The entry is complete before the release store makes it the head of its line, so
		// lockless readers find either the old list or the whole new entry.
		c->next = *line;
		__atomic_store_n(line, c, __ATOMIC_RELEASE);
	}
	// The queue is taken only after the entry is linked, so packets arriving meanwhile can already
	// find the route. The waiting ones are then handed to the new entry.
	if (mr_entry *u = mr_take_unresolved(t, origin, group))
		mr_resolve_queued(t, u, c);
	mr_route_notify(t, c, RTM_NEWROUTE);
	return 0;
}

int
mr_entry_delete(mr_table *t, const mr_addr *origin, const mr_addr *group, int match_parent)
{
	mr_entry **link = find_link(t, origin, group, match_parent);
	if (!link)
		return -ENOENT;
	remove_entry(t, link);
	return 0;
}

void
mr_clean_table(mr_table *t, bool all) REQUIRES(rtnl_mutex)
{
	// The bound is read again on each pass because mr_vif_remove() may lower it; the slots dropped
	// that way are empty.
	for (int v = 0; v < t->vif_end; v++)
		if (t->vifs[v].dev && (all || !(t->vifs[v].flags & VIFF_STATIC)))
			(void)mr_vif_remove(t, v);
	for (mr_entry *&line : t->lines) {
		for (mr_entry **p = &line; *p;) {
			if (!all && ((*p)->flags & MFC_STATIC))
				p = &(*p)->next;
			else
				remove_entry(t, p);
		}
	}
	if (!t->unresolved_count)
		return;
	mr_entry *list;
	{
		// The whole list is detached and its timer stopped under the lock, so the reports and
		// destruction below run on a private list without holding it.
		spin_bh_guard guard(&mr_unres_lock);
		list = t->unresolved;
		t->unresolved = nullptr;
		(void)del_timer(&t->expiry_timer);
	}
	while (mr_entry *u = list) {
		// The next pointer is read before the entry is destroyed.
		list = u->next;
		mr_route_notify(t, u, RTM_DELROUTE);
		mr_unresolved_destroy(t, u);
	}
}

int
mr_set_assert(mr_table *t, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen != sizeof(int))
		return -EINVAL;
	int value;
	if (get_user(value, user_ptr_cast<const int>(optval)))
		return -EFAULT;
	// Any nonzero value turns the option on.
	t->assert_enabled = value != 0;
	return 0;
}

int
mr_get_option(mr_table *t, int option, user_ptr<void> optval, user_ptr<int> optlen)
{
	if (option != MRT_VERSION && option != MRT_ASSERT)
		return -ENOPROTOOPT;
	const int value = option == MRT_VERSION ? MRT_VERSION_NUMBER : t->assert_enabled;
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	// The caller's length is a limit: 8 is cut to 4, while 2 stays and copies just two bytes of
	// the value. The length actually used is written back first.
	if (len > static_cast<int>(sizeof(int)))
		len = sizeof(int);
	if (put_user(len, optlen) || copy_to_user(optval, &value, static_cast<size_t>(len)))
		return -EFAULT;
	return 0;
}

int
mr_vif_counters(mr_table *t, user_ptr<void> where)
{
	sioc_vif_req vr;
	if (copy_from_user(&vr, where, sizeof vr))
		return -EFAULT;
	if (vr.vifi >= t->vif_end)
		return -EINVAL;
	const mr_vif *v = &t->vifs[vr.vifi];
	if (!v->dev)
		return -EADDRNOTAVAIL;
	// The totals are cut to 32 bits for the request record, so a count of 2^32 + 5 reads as 5.
	vr.icount = u32(v->pkts_in);
	vr.ocount = u32(v->pkts_out);
	vr.ibytes = u32(v->bytes_in);
	vr.obytes = u32(v->bytes_out);
	return copy_to_user(where, &vr, sizeof vr) ? -EFAULT : 0;
}

int
mr_entry_counters(mr_table *t, const mr_addr *origin, const mr_addr *group, u32 counts[3])
{
	rcu_read_lock();
	// The entry may be removed at any time, so its counters are read inside the RCU section. After
	// the unlock the pointer is only tested for null. On a miss counts is left untouched.
	const mr_entry *c = mr_find_entry(t, origin, group);
	if (c) {
		counts[0] = u32(c->res.pkts);
		counts[1] = u32(c->res.bytes);
		counts[2] = u32(c->res.wrong_if);
	}
	rcu_read_unlock();
	return c ? 0 : -EADDRNOTAVAIL;
}

} // namespace kernel
