// The registry of UDP encapsulation ports: a list read under RCU, newest first, whose
// removed entries are freed after a grace period.
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/udp/udp_offload.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>

namespace kernel {

namespace {

struct udp_offload_entry {
	udp_port_offload *offload;
	rcu_head rcu;
	udp_offload_entry *next;
};

udp_offload_entry *udp_offload_base;
constinit spinlock udp_offload_lock = {};

void
udp_offload_entry_free(rcu_head *head)
{
	kfree(container_of(head, udp_offload_entry, rcu));
}

} // namespace

int
udp_add_offload(udp_port_offload *uo)
{
	auto *entry = static_cast<udp_offload_entry *>(kzalloc(sizeof(udp_offload_entry),
							       GFP_ATOMIC));
	if (!entry)
		return -ENOMEM;
	entry->offload = uo;
	spin_guard guard(&udp_offload_lock);
	entry->next = udp_offload_base;
	__atomic_store_n(&udp_offload_base, entry, __ATOMIC_RELEASE);
	return 0;
}

void
udp_del_offload(udp_port_offload *uo)
{
	udp_offload_entry *found = nullptr;
	{
		spin_guard guard(&udp_offload_lock);
		for (udp_offload_entry **p = &udp_offload_base; *p; p = &(*p)->next) {
			if ((*p)->offload == uo) {
				found = *p;
				__atomic_store_n(p, found->next, __ATOMIC_RELEASE);
				break;
			}
		}
	}
	if (!found) {
		printk(KERN_WARNING "udp_del_offload: didn't find offload for port %d\n",
		       int(be16_to_cpu(uo->port)));
		return;
	}
	call_rcu(&found->rcu, udp_offload_entry_free);
}

const udp_port_offload *
udp_offload_find(u16 port)
{
	for (const udp_offload_entry *e = __atomic_load_n(&udp_offload_base, __ATOMIC_CONSUME); e;
	     e = __atomic_load_n(&e->next, __ATOMIC_CONSUME))
		if (e->offload->port == port && e->offload->gro_receive)
			return e->offload;
	return nullptr;
}

} // namespace kernel
