// The address-label policy table that source selection compares labels in, and its
// routing-netlink messages.
#pragma once

#include <kernel/net/ipv6/ipv6.h>
#include <kernel/types.h>

namespace kernel {

struct net_namespace;

constexpr u32 ADDRLABEL_NONE = 0xFFFFFFFF;

// The label of the first rule that matches addr (type: its type bits), or ADDRLABEL_NONE.
// RCU readers; any context.
[[nodiscard]] u32 addrlabel_lookup(net_namespace *net, const in6_addr *addr, unsigned type,
				   int ifindex);

// The default table (0, or the failing insertion's error with -ENOMEM first); the
// message handlers; their removal; every entry dropped.
[[nodiscard]] int addrlabel_init();
[[nodiscard]] int addrlabel_netlink_register();
void addrlabel_cleanup();

} // namespace kernel
