// The output memo's table and its writer (output_memo.h); the lookup reads the entries.
#include <kernel/irq/irqflags.h>

#include "output_memo.h"

namespace kernel {

output_memo output_memos[output_memo_slots];

void
output_memo_store(const net_namespace *net, u32 daddr, u32 saddr, u8 tos, u8 flags,
		  int generation, const flow_key *fl, ipv4_route *route)
{
	output_memo *slot = output_memo_slot(daddr, saddr);
	irq_guard irqs_off;
	__atomic_store_n(&slot->sequence, slot->sequence + 1, __ATOMIC_RELEASE);
	slot->net = net;
	slot->route = route;
	slot->daddr = daddr;
	slot->saddr = saddr;
	slot->chosen_saddr = fl->u.ip4.saddr;
	slot->chosen_oif = fl->common.oif;
	slot->generation = generation;
	slot->tos = tos;
	slot->flags = flags;
	__atomic_store_n(&slot->sequence, slot->sequence + 1, __ATOMIC_RELEASE);
}

} // namespace kernel
