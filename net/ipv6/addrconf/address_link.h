// The IPv6 part of link messages.
#pragma once

namespace kernel {

// The family's link dump and the link-message extension: 0 or -ENOBUFS.
[[nodiscard]] int addrconf_link_netlink_register();
void addrconf_link_netlink_unregister();

} // namespace kernel
