// The IPv6 part of link messages.
#pragma once

namespace kernel {

struct inet6_device;

// One link message (type event) about idev's device to the IPv6 link group.
void addrconf_link_message(int event, inet6_device *idev);
// The family's link dump and the link-message extension: 0 or -ENOBUFS.
[[nodiscard]] int addrconf_link_netlink_register();
void addrconf_link_netlink_unregister();

} // namespace kernel
