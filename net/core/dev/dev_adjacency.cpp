// The stacking graph: for every device the devices directly above and below it and the
// transitive closure both ways, each entry counted by the paths that produced it. Direct
// links appear in sysfs as "upper_<name>", "lower_<name>" and "master". Loops and a second
// master are refused; a failed link undoes everything it did.
//
// Locks: changes under RTNL; the receive path reads the lists under RCU, so entries are
// published by list insertion and freed after a grace period.
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/notifier.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// Stores every link as two entries, one in each device's list, and keeps direct neighbours in
// adj_list apart from the closure in all_adj_list. upper_link checks the request, enters the pair
// in the closure, then in the direct lists, and finally connects everything below the lower device
// with everything above the upper one; unlinking takes the same pairs out again. Both end by
// recomputing address masks down the stack and notifying. The remaining functions search or walk
// these lists, and some of them rely on a master standing first.
struct netdev_adjacent {
	net_device *dev;
	bool master;
	// Times this pair was linked. With A under B and C, and both under D, A's closure list holds D
	// once with a count of 2, so unlinking A from B still leaves D reachable through C.
	u16 ref_nr;
	// The caller's pointer, set for direct links made with one; closure entries hold null.
	void *priv;
	list_link list;
	rcu_head rcu;
};

netdev_adjacent *
adjacency_find(net_device *adj_dev, list_link *head)
{
	netdev_adjacent *adj;
	list_for_each_entry(adj, head, list) {
		if (adj->dev == adj_dev)
			return adj;
	}
	return nullptr;
}

bool
is_direct_upper(net_device *dev, list_link *head)
{
	return head == &dev->adj_list.upper;
}

// The list is recognised by the address of its head. Closure lists fail both tests and so get no
// sysfs links.
bool
is_direct_list(net_device *dev, list_link *head)
{
	return head == &dev->adj_list.upper || head == &dev->adj_list.lower;
}

void
link_name(char *buf, size_t size, bool upper, const char *name)
{
	snprintf(buf, size, "%s_%s", upper ? "upper" : "lower", name);
}

int
adjacency_insert(net_device *dev, net_device *adj_dev, list_link *head, void *priv,
		 bool master)
{
	// A repeated pair just raises the count: priv and master of the first insert stay, and no
	// further device reference or sysfs link is made.
	if (netdev_adjacent *adj = adjacency_find(adj_dev, head)) {
		adj->ref_nr++;
		return 0;
	}
	auto *adj = static_cast<netdev_adjacent *>(kzalloc(sizeof(netdev_adjacent), GFP_KERNEL));
	if (!adj)
		return -ENOMEM;
	adj->dev = adj_dev;
	adj->master = master;
	adj->ref_nr = 1;
	adj->priv = priv;
	// One reference per entry, however high ref_nr goes; adjacency_remove drops it with the entry.
	dev_ref_get(adj_dev);

	// Room for the six characters of "upper_" or "lower_" plus a name of IFNAMSIZ bytes with its
	// terminator.
	char name[IFNAMSIZ + 8];
	const bool direct = is_direct_list(dev, head);
	if (direct) {
		link_name(name, sizeof name, is_direct_upper(dev, head), adj_dev->name);
		// The sysfs links come before the list insertion, so readers never meet an entry that is
		// later undone, and the error paths can free it at once without a grace period.
		const int err = sysfs_create_link(&dev->dev.kobj, &adj_dev->dev.kobj, name);
		if (err) {
			dev_ref_put(adj_dev);
			kfree(adj);
			return err;
		}
	}
	if (master) {
		const int err = sysfs_create_link(&dev->dev.kobj, &adj_dev->dev.kobj, "master");
		if (err) {
			if (direct)
				sysfs_remove_link(&dev->dev.kobj, name);
			dev_ref_put(adj_dev);
			kfree(adj);
			return err;
		}
		// A master goes to the front and the others to the tail, because
		// netdev_master_upper_dev_get_rcu looks at the first entry alone.
		list_add(&adj->list, head);
	} else {
		list_add_tail(&adj->list, head);
	}
	return 0;
}

void
adjacency_remove(net_device *dev, net_device *adj_dev, list_link *head)
{
	netdev_adjacent *adj = adjacency_find(adj_dev, head);
	if (!adj) {
		printk(KERN_ERR "tried to remove device %s from %s\n", dev->name, adj_dev->name);
		panic("netdev adjacency: unlinking a pair that is not linked");
	}
	// Other links still need the pair, so the entry and its sysfs links stay.
	if (adj->ref_nr > 1) {
		adj->ref_nr--;
		return;
	}
	if (adj->master)
		sysfs_remove_link(&dev->dev.kobj, "master");
	if (is_direct_list(dev, head)) {
		char name[IFNAMSIZ + 8];
		link_name(name, sizeof name, is_direct_upper(dev, head), adj_dev->name);
		sysfs_remove_link(&dev->dev.kobj, name);
	}
	list_del(&adj->list);
	dev_ref_put(adj_dev);
	call_rcu(&adj->rcu, rcu_free_offset(__builtin_offsetof(netdev_adjacent, rcu)));
}

int
adjacency_link_pair(net_device *dev, net_device *upper, list_link *dev_list,
		    list_link *upper_list, void *priv, bool master)
{
	int err = adjacency_insert(dev, upper, dev_list, priv, master);
	if (err)
		return err;
	// The upper's entry for dev is never a master entry, as the relation points upwards only. Both
	// sides store priv, and the lower-list lookups read it from this one.
	err = adjacency_insert(upper, dev, upper_list, priv, false);
	if (err)
		adjacency_remove(dev, upper, dev_list);
	return err;
}

int
link_all(net_device *dev, net_device *upper)
{
	return adjacency_link_pair(dev, upper, &dev->all_adj_list.upper,
				   &upper->all_adj_list.lower, nullptr, false);
}

void
unlink_all(net_device *dev, net_device *upper)
{
	adjacency_remove(dev, upper, &dev->all_adj_list.upper);
	adjacency_remove(upper, dev, &upper->all_adj_list.lower);
}

void
unlink_direct(net_device *dev, net_device *upper)
{
	adjacency_remove(dev, upper, &dev->adj_list.upper);
	adjacency_remove(upper, dev, &upper->adj_list.lower);
}

// Step 3 of a link: every lower of dev with every upper of upper, then dev with those
// uppers, then those lowers with upper; visit(pair) links or unlinks one pair. The walk
// changes none of the lists it walks, so a second walk meets the pairs in the same order.
template <typename F>
int
closure_walk(net_device *dev, net_device *upper, F visit)
{
	netdev_adjacent *i, *j;
	list_for_each_entry(i, &dev->all_adj_list.lower, list) {
		list_for_each_entry(j, &upper->all_adj_list.upper, list) {
			if (const int err = visit(i->dev, j->dev))
				return err;
		}
	}
	list_for_each_entry(j, &upper->all_adj_list.upper, list) {
		if (const int err = visit(dev, j->dev))
			return err;
	}
	list_for_each_entry(i, &dev->all_adj_list.lower, list) {
		if (const int err = visit(i->dev, upper))
			return err;
	}
	return 0;
}

int
link_closure(net_device *dev, net_device *upper)
{
	// Counts the pairs that were linked, so that the undo can stop at the right place. If the
	// fourth pair fails, linked is 3, and the second walk unlinks the first three and ends itself
	// by returning 1. Unlinking the failed pair would take away a count it never added, or panic.
	int linked = 0;
	const int err = closure_walk(dev, upper, [&linked](net_device *l, net_device *u) {
		const int e = link_all(l, u);
		if (!e)
			linked++;
		return e;
	});
	if (err) {
		(void)closure_walk(dev, upper, [&linked](net_device *l, net_device *u) {
			if (!linked)
				return 1;
			linked--;
			unlink_all(l, u);
			return 0;
		});
	}
	return err;
}

int
upper_link(net_device *dev, net_device *upper, bool master, void *priv)
{
	ASSERT_RTNL();
	if (dev == upper)
		return -EBUSY;
	// If dev already stands somewhere above upper, the link would close a loop.
	if (adjacency_find(dev, &upper->all_adj_list.upper))
		return -EBUSY;
	// Only a direct link counts as a duplicate; dev may already reach upper through other devices,
	// which then raises the closure count.
	if (adjacency_find(upper, &dev->adj_list.upper))
		return -EEXIST;
	if (master && netdev_master_upper_dev_get(dev))
		return -EBUSY;

	int err = link_all(dev, upper);
	if (err)
		return err;
	err = adjacency_link_pair(dev, upper, &dev->adj_list.upper, &upper->adj_list.lower,
				  priv, master);
	if (err) {
		unlink_all(dev, upper);
		return err;
	}
	err = link_closure(dev, upper);
	// link_closure has already undone its own pairs, which leaves the two steps before it, taken
	// back in reverse.
	if (err) {
		unlink_direct(dev, upper);
		unlink_all(dev, upper);
		return err;
	}
	// Done before the notifier, so listeners see masks that match the new stack.
	netdev_upper_mask_update(dev);
	call_netdevice_notifiers(NETDEV_CHANGEUPPER, dev);
	return 0;
}

void
mask_from_uppers(net_device *dev, net_device *upper, u8 *mask)
{
	netdev_adjacent *adj;
	list_for_each_entry(adj, &upper->adj_list.upper, list) {
		// Collects the bits in which dev's address differs from an upper's: 0x10 against 0x13 adds
		// 0x03. The recursion climbs the uppers but keeps comparing with the same dev.
		for (unsigned k = 0; k < dev->addr_len && k < MAX_ADDR_LEN; k++)
			mask[k] |= adj->dev->dev_addr[k] ^ dev->dev_addr[k];
		mask_from_uppers(dev, adj->dev, mask);
	}
}

// iter holds the link visited last, so a walk starts with it at the list head. At the end the
// result is null and iter stays put.
net_device *
next_dev(list_link *head, list_link **iter)
{
	list_link *next = (*iter)->next;
	if (next == head)
		return nullptr;
	*iter = next;
	return list_entry(next, netdev_adjacent, list)->dev;
}

// A null result can also be an entry stored without a private pointer; iter moves on for such an
// entry but not at the end.
void *
next_private(list_link *head, list_link **iter)
{
	list_link *next = (*iter)->next;
	if (next == head)
		return nullptr;
	*iter = next;
	return list_entry(next, netdev_adjacent, list)->priv;
}

} // namespace

int
netdev_upper_dev_link(net_device *dev, net_device *upper_dev)
{
	return upper_link(dev, upper_dev, false, nullptr);
}

int
netdev_master_upper_dev_link(net_device *dev, net_device *upper_dev)
{
	return upper_link(dev, upper_dev, true, nullptr);
}

int
netdev_master_upper_dev_link_private(net_device *dev, net_device *upper_dev, void *priv)
{
	return upper_link(dev, upper_dev, true, priv);
}

void
netdev_upper_dev_unlink(net_device *dev, net_device *upper)
{
	ASSERT_RTNL();
	unlink_direct(dev, upper);
	unlink_all(dev, upper);
	(void)closure_walk(dev, upper, [](net_device *l, net_device *u) {
		unlink_all(l, u);
		return 0;
	});
	netdev_upper_mask_update(dev);
	call_netdevice_notifiers(NETDEV_CHANGEUPPER, dev);
}

bool
netdev_has_upper_dev(net_device *dev, net_device *upper_dev)
{
	ASSERT_RTNL();
	// Searches the closure, so an upper several levels up counts too.
	return adjacency_find(upper_dev, &dev->all_adj_list.upper);
}

net_device *
netdev_master_upper_dev_get(net_device *dev)
{
	ASSERT_RTNL();
	return netdev_master_upper_dev_get_rcu(dev);
}

net_device *
netdev_master_upper_dev_get_rcu(net_device *dev)
{
	if (list_empty(&dev->adj_list.upper))
		return nullptr;
	netdev_adjacent *first = list_first_entry(&dev->adj_list.upper, netdev_adjacent, list);
	return first->master ? first->dev : nullptr;
}

net_device *
netdev_upper_get_next_dev_rcu(net_device *dev, list_link **iter)
{
	return next_dev(&dev->adj_list.upper, iter);
}

net_device *
netdev_all_upper_get_next_dev_rcu(net_device *dev, list_link **iter)
{
	return next_dev(&dev->all_adj_list.upper, iter);
}

net_device *
netdev_lower_get_next(net_device *dev, list_link **iter)
{
	return next_dev(&dev->adj_list.lower, iter);
}

void *
netdev_lower_get_next_private(net_device *dev, list_link **iter)
{
	return next_private(&dev->adj_list.lower, iter);
}

void *
netdev_lower_get_next_private_rcu(net_device *dev, list_link **iter)
{
	return next_private(&dev->adj_list.lower, iter);
}

void *
netdev_lower_get_first_private_rcu(net_device *dev)
{
	if (list_empty(&dev->adj_list.lower))
		return nullptr;
	return list_first_entry(&dev->adj_list.lower, netdev_adjacent, list)->priv;
}

// Expects the link inside an entry, as the iterators leave it in iter, and not a list head, which
// has no entry around it.
void *
netdev_adjacent_get_private(list_link *adj_list)
{
	return list_entry(adj_list, netdev_adjacent, list)->priv;
}

void *
netdev_lower_dev_get_private(net_device *dev, net_device *lower_dev)
{
	if (!lower_dev)
		return nullptr;
	netdev_adjacent *adj = adjacency_find(lower_dev, &dev->adj_list.lower);
	return adj ? adj->priv : nullptr;
}

// Counts matching devices along the lower path that has the most of them, starting from zero. With
// a check that accepts VLAN devices, a plain card gives -1, a VLAN on it 0 and a VLAN on that 1; a
// device that does not match passes the value up unchanged.
int
dev_get_nest_level(net_device *dev, bool (*type_check)(net_device *dev))
{
	ASSERT_RTNL();
	int max_nest = -1;
	netdev_adjacent *adj;
	list_for_each_entry(adj, &dev->adj_list.lower, list) {
		const int nest = dev_get_nest_level(adj->dev, type_check);
		if (nest > max_nest)
			max_nest = nest;
	}
	return type_check(dev) ? max_nest + 1 : max_nest;
}

void
netdev_upper_mask_update(net_device *dev)
{
	u8 mask[MAX_ADDR_LEN] = {};
	if (dev->dev_addr)
		mask_from_uppers(dev, dev, mask);
	memcpy(dev->upper_addr_mask, mask, dev->addr_len <= MAX_ADDR_LEN ? dev->addr_len : 0);
	netdev_adjacent *adj;
	// The lowers have dev's uppers above them as well, so a change here alters their masks too.
	list_for_each_entry(adj, &dev->adj_list.lower, list)
		netdev_upper_mask_update(adj->dev);
}

// Called once dev->name holds the new name. In an upper's directory dev appears as a lower and in
// a lower's as an upper, hence the swapped prefixes: below br0, renaming eth0 to lan0 turns
// "lower_eth0" into "lower_lan0". A link that can't be created is left out without an error.
void
netdev_adjacency_rename_links(net_device *dev, const char *oldname)
{
	char name[IFNAMSIZ + 8];
	netdev_adjacent *adj;
	list_for_each_entry(adj, &dev->adj_list.upper, list) {
		link_name(name, sizeof name, false, oldname);
		sysfs_remove_link(&adj->dev->dev.kobj, name);
		link_name(name, sizeof name, false, dev->name);
		(void)sysfs_create_link(&adj->dev->dev.kobj, &dev->dev.kobj, name);
	}
	list_for_each_entry(adj, &dev->adj_list.lower, list) {
		link_name(name, sizeof name, true, oldname);
		sysfs_remove_link(&adj->dev->dev.kobj, name);
		link_name(name, sizeof name, true, dev->name);
		(void)sysfs_create_link(&adj->dev->dev.kobj, &dev->dev.kobj, name);
	}
}

} // namespace kernel
