// The hardware address lists of a device: its own addresses (the first is the hardware
// address), the extra unicast addresses and the multicast addresses its receive filter
// accepts. Additions are counted; stacked devices copy ("sync") an upper device's lists to
// the lower device that really receives. Every successful change of the unicast or
// multicast list reprograms the receive filter (dev_rx_mode_apply).
//
// Locks: the unicast and multicast lists change under the device's address-list lock with
// bottom halves off (any context); the own-address list under RTNL. Entries are unlinked
// RCU-safely and freed after a grace period.
#pragma once

#include <kernel/net/dev/netdevice.h>

namespace kernel {

// Entry types.
constexpr u8 NETDEV_HW_ADDR_T_LAN = 1;
constexpr u8 NETDEV_HW_ADDR_T_SAN = 2;
constexpr u8 NETDEV_HW_ADDR_T_SLAVE = 3;
constexpr u8 NETDEV_HW_ADDR_T_UNICAST = 4;
constexpr u8 NETDEV_HW_ADDR_T_MULTICAST = 5;

// ---- The list engine (dev_addr_lists.cpp) ----

void __hw_addr_init(netdev_hw_addr_list *list);
// 0, -EINVAL for more than 32 bytes, -EEXIST (a second sync copy), -ENOMEM.
[[nodiscard]] int hw_addr_add(netdev_hw_addr_list *list, const u8 *addr, int addr_len, u8 type,
			      bool global, bool sync, int sync_count);
// 0 or -ENOENT; type 0 matches any type.
[[nodiscard]] int hw_addr_del(netdev_hw_addr_list *list, const u8 *addr, int addr_len, u8 type,
			      bool global, bool sync);
void hw_addr_flush(netdev_hw_addr_list *list);
// One upper list to one lower list, its undo, and one upper list to several lower lists.
[[nodiscard]] int __hw_addr_sync(netdev_hw_addr_list *to, netdev_hw_addr_list *from,
				 int addr_len);
void __hw_addr_unsync(netdev_hw_addr_list *to, netdev_hw_addr_list *from, int addr_len);
[[nodiscard]] int hw_addr_sync_multiple(netdev_hw_addr_list *to, netdev_hw_addr_list *from,
					int addr_len);
// For drivers that keep their own copy: per-address calls. unsync may be null.
[[nodiscard]] int __hw_addr_sync_dev(netdev_hw_addr_list *list, net_device *dev,
				     int (*sync)(net_device *, const u8 *),
				     int (*unsync)(net_device *, const u8 *));
void __hw_addr_unsync_dev(netdev_hw_addr_list *list, net_device *dev,
			  int (*unsync)(net_device *, const u8 *));

// ---- The device's own addresses (RTNL; dev_addr_lists.cpp) ----

[[nodiscard]] int dev_addr_init(net_device *dev);
void dev_addr_flush(net_device *dev);
// Both send NETDEV_CHANGEADDR on success; the primary address with one user stays (-ENOENT).
[[nodiscard]] int dev_addr_add(net_device *dev, const u8 *addr, u8 type);
[[nodiscard]] int dev_addr_del(net_device *dev, const u8 *addr, u8 type);

// ---- Unicast and multicast filters (dev_addr_lists_filters.cpp) ----

[[nodiscard]] int dev_uc_add(net_device *dev, const u8 *addr);
[[nodiscard]] int dev_uc_add_excl(net_device *dev, const u8 *addr);
[[nodiscard]] int dev_uc_del(net_device *dev, const u8 *addr);
[[nodiscard]] int dev_uc_sync(net_device *to, net_device *from);
[[nodiscard]] int dev_uc_sync_multiple(net_device *to, net_device *from);
void dev_uc_unsync(net_device *to, net_device *from);
void dev_uc_flush(net_device *dev);
void dev_uc_init(net_device *dev);

[[nodiscard]] int dev_mc_add(net_device *dev, const u8 *addr);
[[nodiscard]] int dev_mc_add_global(net_device *dev, const u8 *addr);
[[nodiscard]] int dev_mc_add_excl(net_device *dev, const u8 *addr);
[[nodiscard]] int dev_mc_del(net_device *dev, const u8 *addr);
[[nodiscard]] int dev_mc_del_global(net_device *dev, const u8 *addr);
[[nodiscard]] int dev_mc_sync(net_device *to, net_device *from);
[[nodiscard]] int dev_mc_sync_multiple(net_device *to, net_device *from);
void dev_mc_unsync(net_device *to, net_device *from);
void dev_mc_flush(net_device *dev);
void dev_mc_init(net_device *dev);

} // namespace kernel
