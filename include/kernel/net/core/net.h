// What the rest of the kernel asks of the network layer: the kernel-object netlink family
// that carries uevents, network devices' interface indices, device ioctls, receive
// stamping and the count of sockets that may use the memory reserves.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct device;
struct kobject;
struct net_namespace;

// Whether anybody listens on the kernel-object netlink family.
[[nodiscard]] bool uevent_netlink_has_listeners();
// Broadcasts one whole datagram ("action@devpath" and the keys, each NUL-terminated) on it:
// 0, -ESRCH when nobody listens, -ENOBUFS when a listener overflowed, or another error.
[[nodiscard]] int uevent_netlink_broadcast(kobject *kobj, const char *datagram, size_t length);

// The interface index of the network device that embeds dev (class "net").
[[nodiscard]] unsigned net_device_ifindex(const device *dev);

// A device command of a socket ioctl (interface configuration, device-private ranges):
// 0 or a negative error, -ENOTTY for a command nobody knows.
[[nodiscard]] int dev_ioctl(net_namespace *net, unsigned cmd, user_ptr<void> arg);

// Receive stamping: a sock that wants every incoming packet stamped counts itself in
// while it does.
void net_enable_timestamp();
void net_disable_timestamp();

} // namespace kernel
