// The protocol switch: per socket type, the list of (protocol, proto, socket_ops) entries
// creation searches in order. Permanent entries come first and cannot be overridden or
// removed; a new entry goes right behind them, ahead of older ones of the same protocol.
// IPv4 and IPv6 each have one; this file holds the mechanism and IPv4's.
//
// Readers walk a list under RCU; writers hold switch_lock with bottom halves off. On the one
// processor of a kernel that is not preemptible no reader runs between a writer's stores,
// so the plain list operations publish safely; removal still waits a grace period before
// the entry may go.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/printk/printk.h>
#include <uapi/net/socket.h>
#include <lib/compiler.h>

namespace kernel {

list_link inet_switch_lists[SOCK_MAX];

namespace {

spinlock switch_lock;

constexpr inet_switch ipv4_switch = {inet_switch_lists, SOCK_MAX, "IPv4"};

// The link to insert after: the last permanent entry of the list, or the head. Null when a
// permanent entry already serves the protocol.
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

__init void
inet_switch_init(const inet_switch &sw)
{
	for (unsigned i = 0; i < sw.count; i++)
		list_init(&sw.lists[i]);
}

int
inet_switch_add(const inet_switch &sw, inet_switch_entry *entry)
{
	if (entry->type >= sw.count) {
		printk(KERN_ERR "%s: Ignoring attempt to register invalid socket type %d\n",
		       sw.family, entry->type);
		return -EINVAL;
	}
	local_bh_disable();
	spin_lock(&switch_lock);
	list_link *after = insertion_point(&sw.lists[entry->type], entry);
	if (after)
		list_add(&entry->list, after);
	spin_unlock(&switch_lock);
	local_bh_enable();
	if (!after) {
		printk(KERN_ERR "%s: Attempt to override permanent protocol %d\n", sw.family,
		       entry->protocol);
		return -EPERM;
	}
	return 0;
}

void
inet_switch_remove(const inet_switch &sw, inet_switch_entry *entry)
{
	if (entry->flags & INET_PROTOSW_PERMANENT) {
		printk(KERN_ERR "%s: Attempt to unregister permanent protocol %d\n", sw.family,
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

__init void
inet_switch_lists_init()
{
	inet_switch_init(ipv4_switch);
}

__init void
inet_register_protosw(inet_switch_entry *entry)
{
	(void)inet_switch_add(ipv4_switch, entry);
}

void
inet_unregister_protosw(inet_switch_entry *entry)
{
	inet_switch_remove(ipv4_switch, entry);
}

} // namespace kernel
