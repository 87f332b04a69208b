// What the class "net" takes from the attribute files (net_sysfs.cpp) and the queue objects
// (net_sysfs_queues.cpp).
#pragma once

#include <kernel/net/dev/netdevice.h>

namespace kernel {

struct uevent_environment;

// The class's default group: the device attribute files.
extern const sysfs_attribute_set *net_class_groups[];
// Fills the attribute tables; start-up, before the class is registered.
void netdev_sysfs_files_init();
// Completes the device's group list after the driver's slot.
void netdev_sysfs_groups_fill(net_device *dev, const sysfs_attribute_set **groups);
// "INTERFACE=<name>" and "IFINDEX=<index>": 0 or -ENOMEM.
[[nodiscard]] int netdev_sysfs_uevent(device *dev, uevent_environment *env);

} // namespace kernel
