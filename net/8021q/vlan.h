// The VLAN layer's records and the functions its files share: the ids a real device's
// filter holds, and the registration, configuration and statistics paths. The VLAN
// device's private state and the real device's table of VLAN devices are in
// <kernel/net/dev/if_vlan.h>, for the device layer's paths.
//
// Locks: every configuration change holds RTNL; the frame path reads a real device's table
// under RCU, and tables are published whole and freed after a grace period.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/dev/if_vlan.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct netlink_attr;

struct vlan_vid_entry {
	list_link list;
	u16 proto;		// network order
	u16 vid;
	u32 refcount;
};

// ---- The device (vlan_dev.cpp) ----
void vlan_device_setup(net_device *dev);
void vlan_set_ingress_priority(net_device *dev, u32 skb_prio, u16 vlan_prio);
[[nodiscard]] int vlan_set_egress_priority(net_device *dev, u32 skb_prio, u16 vlan_prio);
[[nodiscard]] int vlan_change_flags(net_device *dev, u32 flags, u32 mask);
// The transmit's answers kept in the device's state, from its flags, id, protocol and
// egress map and its real device's features; under RTNL.
void vlan_dev_tx_decide(vlan_device_state *vlan);
void vlan_get_real_dev_name(const net_device *dev, char *result);

// ---- Tables and ids (vlan_core.cpp) ----
[[nodiscard]] int vlan_vid_add(net_device *dev, u16 proto, u16 vid);
void vlan_vid_del(net_device *dev, u16 proto, u16 vid);
[[nodiscard]] net_device *vlan_table_lookup(const vlan_real_dev_state *table, u16 proto,
					    u16 vid);
[[nodiscard]] int vlan_proto_index(u16 proto);

// ---- Registration and events (vlan_register.cpp) ----
[[nodiscard]] int vlan_real_dev_check(const net_device *real_dev, u16 proto, u16 vid);
[[nodiscard]] int vlan_device_register(net_device *dev);
void vlan_device_unregister(net_device *dev, list_link *head);
[[nodiscard]] int vlan_device_create(net_namespace *net, net_device *real_dev, u16 vid);
extern u16 vlan_name_type;

// ---- Configuration (vlan_ioctl.cpp, vlan_netlink.cpp) ----
int vlan_socket_ioctl(net_namespace *net, user_ptr<void> arg);
extern rtnl_link_kind vlan_link_kind;

// ---- Statistics files (vlan_proc.cpp) ----
[[nodiscard]] int vlan_proc_init();
[[nodiscard]] int vlan_proc_add(net_device *dev);
void vlan_proc_remove(net_device *dev);

} // namespace kernel
