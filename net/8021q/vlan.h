// The VLAN layer's records and the functions its files share: the VLAN device's private
// state with its priority maps, the per-real-device table of VLAN devices and ids, and the
// registration, configuration and statistics paths.
//
// Locks: every configuration change holds RTNL; the frame path reads a real device's table
// under RCU, and tables are published whole and freed after a grace period.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/skbuff.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct netlink_attr;
struct proc_dir_entry;

constexpr u16 VLAN_N_VID = 4096;
constexpr u16 VLAN_VID_MASK = 0x0FFF;
constexpr u16 VLAN_PRIO_SHIFT = 13;
constexpr unsigned VLAN_HLEN = 4;
constexpr unsigned VLAN_GROUP_ARRAY_SPLIT_PARTS = 8;
constexpr unsigned VLAN_GROUP_ARRAY_PART_LEN = VLAN_N_VID / VLAN_GROUP_ARRAY_SPLIT_PARTS;
constexpr unsigned VLAN_PROTO_NUM = 2;

// VLAN flags.
constexpr u16 VLAN_FLAG_REORDER_HDR = 0x1;
constexpr u16 VLAN_FLAG_GVRP = 0x2;
constexpr u16 VLAN_FLAG_LOOSE_BINDING = 0x4;
constexpr u16 VLAN_FLAG_MVRP = 0x8;

struct vlan_egress_mapping {
	u32 priority;
	u16 vlan_qos;		// tag priority in bits 15..13; 0: no mapping
	vlan_egress_mapping *next;
};

struct vlan_device_state {
	u32 nr_ingress_mappings;
	u32 ingress_priority_map[8];
	u32 nr_egress_mappings;
	vlan_egress_mapping *egress_priority_map[16];
	u16 vlan_proto;		// network order
	u16 vlan_id;
	u16 flags;
	net_device *real_dev;
	u8 real_dev_addr[6];
	proc_dir_entry *dent;
	// Written only in the receive softirq or with bottom halves off, which on this one
	// processor never interleave; readers hold interrupts off, so no write is torn.
	u64 rx_packets, rx_bytes, rx_multicast, tx_packets, tx_bytes;
	u32 rx_errors, tx_dropped;
	int nest_level;
};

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

inline vlan_device_state *
vlan_dev_priv(const net_device *dev)
{
	return static_cast<vlan_device_state *>(netdev_priv(dev));
}

inline bool
is_vlan_dev(const net_device *dev)
{
	return dev->priv_flags & IFF_802_1Q_VLAN;
}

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
