// IPv6 policy rules: every IPv6 route lookup asks the namespace's rules which table to
// consult (or which reject answer to give).
#pragma once

#include <kernel/net/netlink/rtnl_lock.h>

namespace kernel {

struct fib6_route_table;
struct flow_key;
struct ipv6_route;
struct net_namespace;

// A per-table lookup: a held route, the namespace's null entry when the table has none.
using ipv6_table_lookup = ipv6_route *(*)(net_namespace *net, fib6_route_table *table,
					  flow_key *fl, int flags);

// The route the rules give fl (RT6_LOOKUP_F_* flags), held; the null entry when no rule
// answers, never null. Any context; never sleeps.
[[nodiscard]] ipv6_route *ipv6_rules_lookup(net_namespace *net, flow_key *fl, int flags,
					    ipv6_table_lookup lookup);
// The family's operations and the default rules 0 (local) and 32766 (main) of net: 0 or a
// negative error. Takes RTNL.
[[nodiscard]] int ipv6_rules_namespace_init(net_namespace *net) EXCLUDES(rtnl_mutex);
void ipv6_rules_namespace_exit(net_namespace *net);

} // namespace kernel
