// What the rest of the kernel asks of the network layer: the kernel-object netlink family
// that carries uevents, network devices' interface indices and the count of sockets that
// may use the memory reserves.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct device;
struct kobject;

// Whether anybody listens on the kernel-object netlink family.
[[nodiscard]] bool uevent_netlink_has_listeners();
// Broadcasts one whole datagram ("action@devpath" and the keys, each NUL-terminated) on it:
// 0, -ESRCH when nobody listens, -ENOBUFS when a listener overflowed, or another error.
[[nodiscard]] int uevent_netlink_broadcast(kobject *kobj, const char *datagram, size_t length);

// The interface index of the network device that embeds dev (class "net").
[[nodiscard]] unsigned net_device_ifindex(const device *dev);

// Sockets that may use the emergency reserves.
extern int memalloc_socks;

} // namespace kernel
