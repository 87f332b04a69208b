// What the IPv6 multicast-routing files share: the family the shared tables run with, the
// namespace's table, and the steps the family gives them.
#pragma once

#include <kernel/net/mroute/mr_table.h>
#include <uapi/net/ipv6.h>

#include "mroute6.h"

namespace kernel {

constexpr u32 IP6MR_TABLE_ID = 254;
constexpr u32 MFC_NOTIFY = 2;

extern const mr_family ip6mr_family;

[[nodiscard]] inline mr_addr
ip6mr_addr(const in6_addr *address)
{
	mr_addr a;
	a.a6 = *address;
	return a;
}

// ---- The family and its table (ip6mr_family.cpp) ----
[[nodiscard]] mr_table *ip6mr_table_of_net();

// ---- Control (ip6mr_control.cpp) ----
void ip6mr_mc_forwarding(net_device *dev, int delta);

// ---- Forwarding (ip6mr_forward.cpp) ----
int ip6mr_report(mr_table *t, sk_buff *pkt, int mif, u8 kind);
void ip6mr_forward(mr_table *t, sk_buff *skb, mr_entry *c);

} // namespace kernel
