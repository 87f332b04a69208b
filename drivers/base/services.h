// Services of other subsystems that the kernel objects and the device core call while those
// may not be linked into the kernel yet. Each is referenced weakly and tested before the
// call; the comment says what happens without it.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct device;
struct device_kind;
struct kobject;
struct module;

// The kernel-object netlink family: without a socket layer no listener exists, so uevents
// reach user space only through the helper program.
// The hook takes one whole datagram ("action@devpath" and the keys, each NUL-terminated) and
// returns 0 or a negative error.
[[gnu::weak]] int uevent_netlink_broadcast(kobject *kobj, const char *datagram, size_t length);

// The interface index of the network device that embeds dev (class "net"). Without a
// network-device layer no device has that class.
[[gnu::weak]] unsigned net_device_ifindex(const device *dev);

// The sysfs directory of a module, for the "module" link of root devices. Without it, or
// for a module without a directory, no link is made.
[[gnu::weak]] kobject *module_kobject_of(module *mod);

// The block layer's partition kind: a partition gets no "device" link to its disk. Without
// a block layer no partition exists.
[[gnu::weak]] extern const device_kind part_type;

} // namespace kernel
