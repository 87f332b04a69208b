// IPv4 multicast routing as a family of the shared tables: its numbers, the hash line and
// flow of an IPv4 packet, the header of a held route query, its listing columns, its routing
// netlink entry points (family 128, which "ip mroute" dumps), the namespace's tables (253
// made at start-up, others on MRT_TABLE) and the start-up.
#include <kernel/errno.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/fs/seq_file.h>
#include <lib/compiler.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>

#include "ipmr_internal.h"

namespace kernel {

// Binds IPv4 to the shared multicast tables through ipmr_family, a constant record of sizes, names
// and callbacks that the shared code calls back into. The callbacks here read or write only the a4
// member of an address, while forwarding and control callbacks come from the other IPv4 files.
// ipmr_subsys_init must run before any entry is allocated, as it creates the cache. The list head
// starts linked to itself, which is an empty list, so it can be walked before any table exists.
list_link ipmr_tables = {&ipmr_tables, &ipmr_tables};

namespace {

kmem_cache *entry_cache;

void
entry_rcu_free(rcu_head *head)
{
	kmem_cache_free(entry_cache, container_of(head, mr_entry, rcu));
}

unsigned
line(const mr_addr *origin, const mr_addr *group)
{
	return ipmr_line(origin->a4, group->a4);
}

bool
group_valid(const mr_addr *group)
{
	// Group 0 is accepted beside real multicast groups because wildcard entries use it for "any
	// group".
	return !group->a4 || ipv4_is_multicast(group->a4);
}

void
flow_of(const sk_buff *skb, mr_addr *origin, mr_addr *group)
{
	origin->a4 = ip_hdr(skb)->saddr;
	group->a4 = ip_hdr(skb)->daddr;
}

void
put_query_header(sk_buff *skb, const mr_addr *origin, const mr_addr *group)
{
	// Only the header length, the addresses and the buffer's protocol are set; the other header
	// fields stay as the caller left them.
	iphdr *h = ip_hdr(skb);
	h->ihl = 5;
	h->saddr = origin->a4;
	h->daddr = group->a4;
	skb->protocol = cpu_to_be16(ETH_P_IP);
}

void
show_vif(seq_file *m, const mr_vif *v)
{
	seq_printf(m, " %08X %08X", ipmr_le_word(v->local), ipmr_le_word(v->remote));
}

void
show_flow(seq_file *m, const mr_entry *c)
{
	seq_printf(m, "%08X %08X ", ipmr_le_word(c->group.a4), ipmr_le_word(c->origin.a4));
}

int
route_dump(sk_buff *skb, netlink_callback *cb)
{
	return mr_route_dump(&ipmr_family, skb, cb);
}

} // namespace

// The record holds the address of entry_cache, not its value, because the cache is created only at
// start-up. The unresolved message size of 52 is a 16-byte netlink header, a 12-byte rtmsg and
// three 8-byte attributes: table, source and group.
const mr_family ipmr_family = {
	.rtnl_family = RTNL_FAMILY_IPMR,
	.addr_len = 4,
	.nocache_kind = IGMPMSG_NOCACHE,
	.rtnl_group = RTNLGRP_IPV4_MROUTE,
	.default_table = RT_TABLE_DEFAULT,
	.query_mark = 0,
	.unresolved_message_size = 52,
	.query_header_len = sizeof(iphdr),
	.vif_file = "ip_mr_vif",
	.vif_title = "Interface      BytesIn  PktsIn  BytesOut PktsOut Flags Local    Remote\n",
	.cache_file = "ip_mr_cache",
	.cache_title = "Group    Origin   Iif     Pkts    Bytes    Wrong Oifs\n",
	.log_name = "mroute",
	.tables = &ipmr_tables,
	.entry_cache = &entry_cache,
	.entry_rcu_free = entry_rcu_free,
	.line = line,
	.group_valid = group_valid,
	.flow_of = flow_of,
	.put_query_header = put_query_header,
	.report = ipmr_upcall,
	.forward = ipmr_forward_queued,
	.mc_forwarding = ipmr_mc_forwarding,
	.show_vif = show_vif,
	.show_flow = show_flow,
	.route_dump = route_dump,
};

int
ipmr_route_query(sk_buff *skb, rtmsg *rtm, u32 origin, u32 group, u32 portid, bool nowait)
{
	mr_table *t = ipmr_default_table();
	if (!t)
		return -ENOENT;
	const mr_addr o = ipmr_addr(origin), g = ipmr_addr(group);
	return mr_route_query(t, skb, rtm, &o, &g, portid, nowait);
}

mr_table *
ipmr_table_lookup_or_create(u32 id)
{
	// Looking first keeps ids unique. The lookup and the creation must be under one hold of RTNL,
	// as in set_table, or two callers could both create the id.
	if (mr_table *t = mr_table_find(&ipmr_family, id))
		return t;
	return mr_table_create(&ipmr_family, id);
}

__init int
ipmr_subsys_init()
{
	// The result is not checked because CACHE_FLAG_PANIC stops the boot on failure.
	entry_cache = kmem_cache_create("ip_mrt_cache", sizeof(mr_entry), 0,
					CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	if (int err = ipmr_rules_net_init(&init_net))
		return err;
	// If registration fails, the rules and tables made just before are taken down again, so an
	// error leaves none of them behind.
	if (int err = mr_family_register(&ipmr_family)) {
		ipmr_rules_net_exit(&init_net);
		return err;
	}
	return 0;
}

} // namespace kernel
