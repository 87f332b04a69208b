// The interface counters as link messages carry them: 23 unsigned 64-bit values in this
// order (also the names of the sysfs "statistics" files); the attribute numbers of link
// messages and of their nests; the device map as link messages carry it.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct link_stats64 {
	u64 rx_packets, tx_packets, rx_bytes, tx_bytes;
	u64 rx_errors, tx_errors, rx_dropped, tx_dropped;
	u64 multicast, collisions;
	u64 rx_length_errors, rx_over_errors, rx_crc_errors, rx_frame_errors;
	u64 rx_fifo_errors, rx_missed_errors;
	u64 tx_aborted_errors, tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors;
	u64 tx_window_errors;
	u64 rx_compressed, tx_compressed;
};
static_assert(sizeof(link_stats64) == 23 * 8);

// How a device's name was chosen (sysfs "name_assign_type", link messages).
constexpr unsigned char NET_NAME_UNKNOWN = 0;
constexpr unsigned char NET_NAME_ENUM = 1;
constexpr unsigned char NET_NAME_USER = 3;
constexpr unsigned char NET_NAME_RENAMED = 4;

// How a device's address was chosen (sysfs "addr_assign_type").
constexpr unsigned char NET_ADDR_PERM = 0;
constexpr unsigned char NET_ADDR_RANDOM = 1;
constexpr unsigned char NET_ADDR_COPIED = 2;
constexpr unsigned char NET_ADDR_SET = 3;

// The 92-byte form: the same counters, low 32 bits each.
struct link_stats {
	u32 rx_packets, tx_packets, rx_bytes, tx_bytes;
	u32 rx_errors, tx_errors, rx_dropped, tx_dropped;
	u32 multicast, collisions;
	u32 rx_length_errors, rx_over_errors, rx_crc_errors, rx_frame_errors;
	u32 rx_fifo_errors, rx_missed_errors;
	u32 tx_aborted_errors, tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors;
	u32 tx_window_errors;
	u32 rx_compressed, tx_compressed;
};
static_assert(sizeof(link_stats) == 92);

// Link attributes.
enum : u16 {
	IFLA_UNSPEC = 0,
	IFLA_ADDRESS = 1,
	IFLA_BROADCAST = 2,
	IFLA_IFNAME = 3,
	IFLA_MTU = 4,
	IFLA_LINK = 5,
	IFLA_QDISC = 6,
	IFLA_STATS = 7,
	IFLA_COST = 8,
	IFLA_PRIORITY = 9,
	IFLA_MASTER = 10,
	IFLA_WIRELESS = 11,
	IFLA_PROTINFO = 12,
	IFLA_TXQLEN = 13,
	IFLA_MAP = 14,
	IFLA_WEIGHT = 15,
	IFLA_OPERSTATE = 16,
	IFLA_LINKMODE = 17,
	IFLA_LINKINFO = 18,
	IFLA_NET_NS_PID = 19,
	IFLA_IFALIAS = 20,
	IFLA_NUM_VF = 21,
	IFLA_VFINFO_LIST = 22,
	IFLA_STATS64 = 23,
	IFLA_VF_PORTS = 24,
	IFLA_PORT_SELF = 25,
	IFLA_AF_SPEC = 26,
	IFLA_GROUP = 27,
	IFLA_NET_NS_FD = 28,
	IFLA_EXT_MASK = 29,
	IFLA_PROMISCUITY = 30,
	IFLA_NUM_TX_QUEUES = 31,
	IFLA_NUM_RX_QUEUES = 32,
	IFLA_CARRIER = 33,
	IFLA_PHYS_PORT_ID = 34,
	IFLA_CARRIER_CHANGES = 35,
};
constexpr u16 IFLA_MAX = IFLA_CARRIER_CHANGES;

// Nested in IFLA_LINKINFO.
enum : u16 {
	IFLA_INFO_UNSPEC = 0,
	IFLA_INFO_KIND = 1,
	IFLA_INFO_DATA = 2,
	IFLA_INFO_XSTATS = 3,
	IFLA_INFO_SLAVE_KIND = 4,
	IFLA_INFO_SLAVE_DATA = 5,
};
constexpr u16 IFLA_INFO_MAX = IFLA_INFO_SLAVE_DATA;

// Nested in IFLA_VFINFO_LIST.
constexpr u16 IFLA_VF_INFO = 1;
enum : u16 {
	IFLA_VF_MAC = 1,
	IFLA_VF_VLAN = 2,
	IFLA_VF_TX_RATE = 3,
	IFLA_VF_SPOOFCHK = 4,
	IFLA_VF_LINK_STATE = 5,
	IFLA_VF_RATE = 6,
	IFLA_VF_RSS_QUERY_EN = 7,
};
constexpr u16 IFLA_VF_MAX = IFLA_VF_RSS_QUERY_EN;

// Nested in IFLA_VF_PORTS and IFLA_PORT_SELF.
constexpr u16 IFLA_VF_PORT = 1;
enum : u16 {
	IFLA_PORT_VF = 1,
	IFLA_PORT_PROFILE = 2,
	IFLA_PORT_VSI_TYPE = 3,
	IFLA_PORT_INSTANCE_UUID = 4,
	IFLA_PORT_HOST_UUID = 5,
	IFLA_PORT_REQUEST = 6,
	IFLA_PORT_RESPONSE = 7,
};
constexpr u16 IFLA_PORT_MAX = IFLA_PORT_RESPONSE;

// IFLA_INFO_DATA of the link kind "vlan".
enum : u16 {
	IFLA_VLAN_ID = 1,
	IFLA_VLAN_FLAGS = 2,		// ifla_vlan_flags
	IFLA_VLAN_EGRESS_QOS = 3,	// nests IFLA_VLAN_QOS_MAPPING
	IFLA_VLAN_INGRESS_QOS = 4,
	IFLA_VLAN_PROTOCOL = 5,
	IFLA_VLAN_MAX = 5,
};
constexpr u16 IFLA_VLAN_QOS_MAPPING = 1;	// ifla_vlan_qos_mapping

struct ifla_vlan_flags {
	u32 flags;
	u32 mask;
};
static_assert(sizeof(ifla_vlan_flags) == 8);

struct ifla_vlan_qos_mapping {
	u32 from;
	u32 to;
};
static_assert(sizeof(ifla_vlan_qos_mapping) == 8);

// IFLA_MAP: the device's resources, widened.
struct rtnl_link_ifmap {
	u64 mem_start;
	u64 mem_end;
	u64 base_addr;
	u16 irq;
	u8 dma;
	u8 port;
};
static_assert(sizeof(rtnl_link_ifmap) == 32 && __builtin_offsetof(rtnl_link_ifmap, irq) == 24);

} // namespace kernel
