// Interface names across device registration: a rule names its input and output devices,
// and keeps the index of the device that has the name now, or -1 (never matching) while no
// device has it. Runs on the network-device chain, under RTNL like every rule change.
#include <kernel/net/core/fib_rules.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/notifier.h>
#include <lib/string.h>

#include "fib_rules_internal.h"

namespace kernel {

namespace {

void
attach_name(char *name, int *index, const net_device *dev)
{
	if (*index == -1 && !strncmp(name, dev->name, IFNAMSIZ))
		*index = dev->ifindex;
}

void
detach_index(int *index, const net_device *dev)
{
	if (*index == dev->ifindex)
		*index = -1;
}

template <typename F>
void
for_each_rule(net_namespace *net, F step)
{
	fib_rules_family_ops *ops;
	list_for_each_entry(ops, fib_rules_families(net), list) {
		policy_rule *rule;
		list_for_each_entry(rule, &ops->rules_list, list)
			step(rule);
	}
}

void
attach_rules(net_namespace *net, const net_device *dev)
{
	for_each_rule(net, [dev](policy_rule *rule) {
		attach_name(rule->iif_name, &rule->iif_index, dev);
		attach_name(rule->oif_name, &rule->oif_index, dev);
	});
}

void
detach_rules(net_namespace *net, const net_device *dev)
{
	for_each_rule(net, [dev](policy_rule *rule) {
		detach_index(&rule->iif_index, dev);
		detach_index(&rule->oif_index, dev);
	});
}

int
fib_rules_device_event(notifier_block *, unsigned long event, void *ptr)
{
	const net_device *dev = netdev_notifier_info_to_dev(ptr);
	if (!rtnl_is_locked()) [[unlikely]]
		rtnl_assert_failed("net/core/fib_rules", __LINE__);
	switch (event) {
	case NETDEV_REGISTER:
		attach_rules(dev_net(dev), dev);
		break;
	case NETDEV_UNREGISTER:
		detach_rules(dev_net(dev), dev);
		break;
	case NETDEV_CHANGENAME:
		detach_rules(dev_net(dev), dev);
		attach_rules(dev_net(dev), dev);
		break;
	}
	return NOTIFY_DONE;
}

} // namespace

notifier_block fib_rules_device_notifier = {.notifier_call = fib_rules_device_event};

} // namespace kernel
