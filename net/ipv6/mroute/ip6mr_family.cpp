// IPv6 multicast routing as a family of the shared tables: its numbers, the hash line and
// flow of an IPv6 packet, the header of a held route query, its listing columns, its routing
// netlink entry points (family 129), the namespace's one table (id 254, made at start-up)
// and the start-up.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <lib/compiler.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/mroute.h>
#include <uapi/netlink/rtnetlink.h>

#include "ip6mr_internal.h"

namespace kernel {

// The shared code keeps IPv4's limits and static flag, which are IPv6's too.
static_assert(MAXMIFS == int(MR_MAX_IFACES) && u16(MIFF_STATIC) == u16(VIFF_STATIC));

namespace {

list_link tables = {&tables, &tables};
kmem_cache *entry_cache;

void
entry_rcu_free(rcu_head *head)
{
	kmem_cache_free(entry_cache, container_of(head, mr_entry, rcu));
}

unsigned
line(const mr_addr *origin, const mr_addr *group)
{
	u32 h = 0;
	for (unsigned i = 0; i < 4; i++)
		h ^= group->a6.s6_addr32[i] ^ origin->a6.s6_addr32[i];
	return h % MFC_LINES;
}

bool
group_valid(const mr_addr *group)
{
	return ipv6_addr_any(&group->a6) || ipv6_addr_is_multicast(&group->a6);
}

void
flow_of(const sk_buff *skb, mr_addr *origin, mr_addr *group)
{
	origin->a6 = ipv6_hdr(skb)->saddr;
	group->a6 = ipv6_hdr(skb)->daddr;
}

void
put_query_header(sk_buff *skb, const mr_addr *origin, const mr_addr *group)
{
	ipv6hdr *h = ipv6_hdr(skb);
	h->nexthdr = 59;	// no next header
	h->saddr = origin->a6;
	h->daddr = group->a6;
	skb->protocol = cpu_to_be16(ETH_P_IPV6);
}

void
show_flow(seq_file *m, const mr_entry *c)
{
	seq_printf(m, "%pI6 %pI6 ", &c->group.a6, &c->origin.a6);
}

int
route_dump(sk_buff *skb, netlink_callback *cb)
{
	return mr_route_dump(&ip6mr_family, skb, cb);
}

} // namespace

const mr_family ip6mr_family = {
	.rtnl_family = RTNL_FAMILY_IP6MR,
	.addr_len = 16,
	.nocache_kind = MRT6MSG_NOCACHE,
	.rtnl_group = RTNLGRP_IPV6_MROUTE,
	.default_table = IP6MR_TABLE_ID,
	.query_mark = MFC_NOTIFY,
	.unresolved_message_size = 60,
	.query_header_len = sizeof(ipv6hdr),
	.vif_file = "ip6_mr_vif",
	.vif_title = "Interface      BytesIn  PktsIn  BytesOut PktsOut Flags\n",
	.cache_file = "ip6_mr_cache",
	.cache_title = "Group                            Origin                           Iif      "
		       "Pkts  Bytes     Wrong  Oifs\n",
	.log_name = "mroute6",
	.tables = &tables,
	.entry_cache = &entry_cache,
	.entry_rcu_free = entry_rcu_free,
	.line = line,
	.group_valid = group_valid,
	.flow_of = flow_of,
	.put_query_header = put_query_header,
	.report = ip6mr_report,
	.forward = ip6mr_forward,
	.mc_forwarding = ip6mr_mc_forwarding,
	.show_vif = nullptr,
	.show_flow = show_flow,
	.route_dump = route_dump,
};

mr_table *
ip6mr_table_of_net()
{
	return list_empty(&tables) ? nullptr : list_first_entry(&tables, mr_table, link);
}

int
ip6mr_route_query(sk_buff *skb, rtmsg *rtm, const in6_addr *origin, const in6_addr *group,
		  u32 portid, bool nowait)
{
	mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	const mr_addr o = ip6mr_addr(origin), g = ip6mr_addr(group);
	return mr_route_query(t, skb, rtm, &o, &g, portid, nowait);
}

__init int
ip6mr_subsys_init()
{
	entry_cache = kmem_cache_create("ip6_mrt_cache", sizeof(mr_entry), 0,
					CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	mr_table *t = mr_table_create(&ip6mr_family, IP6MR_TABLE_ID);
	if (!t)
		return -ENOMEM;
	if (int err = mr_family_register(&ip6mr_family)) {
		list_del(&t->link);
		kfree(t);
		return err;
	}
	return 0;
}

} // namespace kernel
