// The VLAN layer's records and the functions its files share (the VLAN device's private
// state is in <kernel/net/if_vlan.h>, for the device layer's transmit): the per-real-device table of VLAN devices and ids, and the
// registration, configuration and statistics paths.
//
// Locks: every configuration change holds RTNL; the frame path reads a real device's table
// under RCU, and tables are published whole and freed after a grace period.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/if_vlan.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/skbuff.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct netlink_attr;

constexpr u16 VLAN_N_VID = 4096;
constexpr u16 VLAN_VID_MASK = 0x0FFF;
constexpr unsigned VLAN_GROUP_ARRAY_SPLIT_PARTS = 8;
constexpr unsigned VLAN_GROUP_ARRAY_PART_LEN = VLAN_N_VID / VLAN_GROUP_ARRAY_SPLIT_PARTS;
constexpr unsigned VLAN_PROTO_NUM = 2;

struct vlan_vid_entry {
	list_link list;
	u16 proto;		// network order
	u16 vid;
	u32 refcount;
};

// The VLAN table of a real device, on its vlan_info pointer.
struct vlan_real_dev_state {
	net_device *real_dev;
	u32 nr_vlan_devs;
	net_device **vlan_devices_arrays[VLAN_PROTO_NUM][VLAN_GROUP_ARRAY_SPLIT_PARTS];
	list_link vid_list;
	u32 nr_vids;
	rcu_head rcu;
};

// ---- The device (vlan_dev.cpp) ----
void vlan_device_setup(net_device *dev);
void vlan_set_ingress_priority(net_device *dev, u32 skb_prio, u16 vlan_prio);
[[nodiscard]] int vlan_set_egress_priority(net_device *dev, u32 skb_prio, u16 vlan_prio);
[[nodiscard]] int vlan_change_flags(net_device *dev, u32 flags, u32 mask);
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
