// The IPv6 protocol switch: per socket type, the entries socket creation searches in
// order. Permanent entries come first and can be neither overridden nor removed; a new
// entry goes right behind them. Writers hold switch_lock with bottom halves off; creation
// reads the lists under RCU, and removal waits a grace period before the entry may go.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/dev_rx.h>
#include <kernel/net/inet_sock.h>
#include <kernel/net/ipv6_sock.h>
#include <kernel/printk/printk.h>

namespace kernel {

list_link inet6_switch_lists[INET6_SWITCH_LISTS];

namespace {

spinlock switch_lock;

// The link to insert after, or null when a permanent entry serves the protocol.
list_link *
insertion_point(list_link *head, const inet_switch_entry *entry)
{
	list_link *last_perm = head;
	list_link *pos;
	list_for_each(pos, head) {
		const inet_switch_entry *e = container_of(pos, inet_switch_entry, list);
		if (!(e->flags & INET_PROTOSW_PERMANENT))
			break;
		if (e->protocol == entry->protocol)
			return nullptr;
		last_perm = pos;
	}
	return last_perm;
}

} // namespace

void
inet6_switch_lists_init()
{
	for (list_link &head : inet6_switch_lists)
		list_init(&head);
}

int
inet6_register_protosw(inet_switch_entry *entry)
{
	if (entry->type >= INET6_SWITCH_LISTS) {
		printk(KERN_ERR "IPv6: Ignoring attempt to register invalid socket type %d\n",
		       entry->type);
		return -EINVAL;
	}
	local_bh_disable();
	spin_lock(&switch_lock);
	list_link *after = insertion_point(&inet6_switch_lists[entry->type], entry);
	if (after)
		list_add(&entry->list, after);
	spin_unlock(&switch_lock);
	local_bh_enable();
	if (!after) {
		printk(KERN_ERR "IPv6: Attempt to override permanent protocol %d\n",
		       entry->protocol);
		return -EPERM;
	}
	return 0;
}

void
inet6_unregister_protosw(inet_switch_entry *entry)
{
	if (entry->flags & INET_PROTOSW_PERMANENT) {
		printk(KERN_ERR "IPv6: Attempt to unregister permanent protocol %d\n",
		       entry->protocol);
		return;
	}
	local_bh_disable();
	spin_lock(&switch_lock);
	list_del(&entry->list);
	spin_unlock(&switch_lock);
	local_bh_enable();
	synchronize_net();
}

} // namespace kernel
