// ARP: the IPv4 side of the neighbour cache. arp_tbl maps a next hop's IPv4 address on one
// device to its link address; its constructor picks each entry's state and output by device
// type, its solicitation asks the link, and the receive handler for Ethernet type 0x0806
// answers, proxies and learns under the device's arp_* settings. The packet builder serves
// requests, replies and gratuitous announcements; the ioctls and /proc/net/arp show and set
// the table.
//
// Receive and solicitation run in softirq context under RCU; the ioctls take the RTNL lock.
#pragma once

#include <kernel/net/core/neighbour.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct net_device;
struct net_namespace;
struct sk_buff;

extern neigh_table arp_tbl;

// The neighbour operations by kind of device (the constructor chooses one).
extern const neigh_operations arp_ops_compat;	// AX.25 and ROSE
extern const neigh_operations arp_ops_direct;	// devices without link headers
extern const neigh_operations arp_ops_cached;	// link headers that can be cached
extern const neigh_operations arp_ops_generic;

// A ready ARP packet, or null when no buffer or link header could be had. Addresses are
// in network order; a null src_hw means the device's own, a null dest_hw the broadcast
// address, a null target_hw zeros. Never sleeps.
[[nodiscard]] sk_buff *arp_create(int op, int ptype, u32 dest_ip, net_device *dev, u32 src_ip,
				  const u8 *dest_hw, const u8 *src_hw, const u8 *target_hw);
// Passes packet through the ARP output hook to the device queue; it owns packet.
void arp_xmit(sk_buff *skb);
// Builds and sends: nothing on an IFF_NOARP device or when the packet cannot be built.
void arp_send(int op, int ptype, u32 dest_ip, net_device *dev, u32 src_ip, const u8 *dest_hw,
	      const u8 *src_hw, const u8 *target_hw);

// 0 when the next hop's link address was written to haddr; 1 when skb was queued for
// resolution or freed.
[[nodiscard]] int arp_find(u8 *haddr, sk_buff *skb);
// The link address of IPv4 multicast address addr on dev: 0, or -EINVAL (without
// fall_back to the broadcast address).
[[nodiscard]] int arp_mc_hwaddr_map(u32 addr, u8 *haddr, const net_device *dev, int fall_back);

// SIOCDARP, SIOCGARP and SIOCSARP: 0 or a negative error; may sleep (takes the RTNL lock).
[[nodiscard]] int arp_ioctl_handler(net_namespace *net, unsigned cmd, user_ptr<void> arg)
	EXCLUDES(rtnl_mutex);

// Drops every entry of dev; called when dev loses its IPv4 state.
void arp_device_down(net_device *dev);

// Start-up, called from inet_init: the table, the packet handler, /proc/net/arp, the
// default parameters' sysctl directory and the device notifier.
void arp_start();

} // namespace kernel
