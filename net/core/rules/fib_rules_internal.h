// Shared by the files of the policy-rule framework: the namespace's families, the routing
// netlink handlers and the device listener that start-up installs.
#pragma once

#include <kernel/net/core/fib_rules.h>

namespace kernel {

struct net_namespace;
struct notifier_block;

// fib_rules.cpp. The families of net, in registration order (RTNL for walking).
[[nodiscard]] list_link *fib_rules_families(net_namespace *net);
// The operations of family in net with their owner held, or null; RTNL held.
[[nodiscard]] fib_rules_family_ops *fib_rules_ops_get(net_namespace *net, int family);
void fib_rules_ops_put(fib_rules_family_ops *ops);

// fib_rules_netlink.cpp: new, delete and dump of rules, for family 0.
void fib_rules_netlink_register();
void fib_rules_netlink_unregister();

// fib_rules_device.cpp: keeps interface indexes in step with device names.
extern notifier_block fib_rules_device_notifier;

} // namespace kernel
