// What the IPv4 multicast-routing files share: the family the shared tables run with, the
// namespace's tables, and the forwarding steps the family gives them.
#pragma once

#include <kernel/net/mroute/mr_table.h>
#include <kernel/net/mroute/mroute.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

// MRT_TABLE takes ids below this.
constexpr u32 MR_TABLE_ID_LIMIT = 1000000000;

extern const mr_family ipmr_family;

[[nodiscard]] inline mr_addr
ipmr_addr(u32 address)
{
	mr_addr a = {};
	a.a4 = address;
	return a;
}

// An address as it lies in memory (network order), read as a little-endian word.
[[nodiscard]] inline u32
ipmr_le_word(u32 address)
{
	const auto *b = reinterpret_cast<const u8 *>(&address);
	return u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24;
}

// The hash line of (origin, group).
[[nodiscard]] inline unsigned
ipmr_line(u32 origin, u32 group)
{
	return (ipmr_le_word(group) ^ (ipmr_le_word(origin) >> 2)) & (MFC_LINES - 1);
}

// ---- The family and its tables (ipmr_family.cpp) ----
// The namespace's tables, in creation order (RTNL to change; readers under RCU).
extern list_link ipmr_tables;
[[nodiscard]] mr_table *ipmr_table_lookup_or_create(u32 id);

[[nodiscard]] inline mr_table *
ipmr_default_table()
{
	return mr_table_find(&ipmr_family, RT_TABLE_DEFAULT);
}

// ---- Policy rules (ipmr_rules.cpp) ----
// The table the rules give a received packet: 0, or the rules' error (-ESRCH when none
// decided, -ENETUNREACH, -EACCES, -EINVAL by the deciding rule's action). Under RCU.
[[nodiscard]] int ipmr_fib_lookup(sk_buff *skb, mr_table **table);
// Registers the family's rules for net with table 253 and the default rule to it: 0 or
// the error, with nothing left. RTNL not held.
[[nodiscard]] int ipmr_rules_net_init(net_namespace *net);
// Cleans and frees every table and unregisters the rules. RTNL not held.
void ipmr_rules_net_exit(net_namespace *net);

// ---- Control (ipmr_control.cpp) ----
void ipmr_mc_forwarding(net_device *dev, int delta);

// ---- Forwarding (ipmr_forward.cpp) ----
int ipmr_upcall(mr_table *t, sk_buff *pkt, int vif, u8 kind);
void ipmr_forward_queued(mr_table *t, sk_buff *skb, mr_entry *c);

} // namespace kernel
