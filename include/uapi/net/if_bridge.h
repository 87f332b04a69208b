// The bridge's user interface: the legacy command numbers and records of the bridge ioctls,
// and the attribute numbers of its link kind, its ports and the bridge family's link messages.
#pragma once

#include <lib/types.h>

namespace kernel {

// Legacy commands (word 0 of the command block).
enum : unsigned {
	BRCTL_GET_VERSION = 0,
	BRCTL_GET_BRIDGES = 1,
	BRCTL_ADD_BRIDGE = 2,
	BRCTL_DEL_BRIDGE = 3,
	BRCTL_ADD_IF = 4,
	BRCTL_DEL_IF = 5,
	BRCTL_GET_BRIDGE_INFO = 6,
	BRCTL_GET_PORT_LIST = 7,
	BRCTL_SET_BRIDGE_FORWARD_DELAY = 8,
	BRCTL_SET_BRIDGE_HELLO_TIME = 9,
	BRCTL_SET_BRIDGE_MAX_AGE = 10,
	BRCTL_SET_AGEING_TIME = 11,
	BRCTL_GET_PORT_INFO = 13,
	BRCTL_SET_BRIDGE_STP_STATE = 14,
	BRCTL_SET_BRIDGE_PRIORITY = 15,
	BRCTL_SET_PORT_PRIORITY = 16,
	BRCTL_SET_PATH_COST = 17,
	BRCTL_GET_FDB_ENTRIES = 18,
};

// Port states.
enum : u8 {
	BR_STATE_DISABLED = 0,
	BR_STATE_LISTENING = 1,
	BR_STATE_LEARNING = 2,
	BR_STATE_FORWARDING = 3,
	BR_STATE_BLOCKING = 4,
};

// The legacy bridge record; times in 1/100 s.
struct __bridge_info {
	u64 designated_root;
	u64 bridge_id;
	u32 root_path_cost;
	u32 max_age;
	u32 hello_time;
	u32 forward_delay;
	u32 bridge_max_age;
	u32 bridge_hello_time;
	u32 bridge_forward_delay;
	u8 topology_change;
	u8 topology_change_detected;
	u8 root_port;
	u8 stp_enabled;
	u32 ageing_time;
	u32 gc_interval;
	u32 hello_timer_value;
	u32 tcn_timer_value;
	u32 topology_change_timer_value;
	u32 gc_timer_value;
};
static_assert(sizeof(__bridge_info) == 72 && __builtin_offsetof(__bridge_info, ageing_time) == 48);

struct __port_info {
	u64 designated_root;
	u64 designated_bridge;
	u16 port_id;
	u16 designated_port;
	u32 path_cost;
	u32 designated_cost;
	u8 state;
	u8 top_change_ack;
	u8 config_pending;
	u8 unused0;
	u32 message_age_timer_value;
	u32 forward_delay_timer_value;
	u32 hold_timer_value;
	u32 unused1;
};
static_assert(sizeof(__port_info) == 48 && __builtin_offsetof(__port_info, state) == 28);

// The legacy FDB record.
struct __fdb_entry {
	u8 mac_addr[6];
	u8 port_no;
	u8 is_local;
	u32 ageing_timer_value;
	u8 port_hi;
	u8 pad0;
	u16 unused;
};
static_assert(sizeof(__fdb_entry) == 16 && __builtin_offsetof(__fdb_entry, port_hi) == 12);

// Link kind "bridge" data attributes.
enum : u16 {
	IFLA_BR_FORWARD_DELAY = 1,
	IFLA_BR_HELLO_TIME = 2,
	IFLA_BR_MAX_AGE = 3,
	IFLA_BR_MAX = 3,
};

// Port attributes (slave data, and IFLA_PROTINFO of bridge-family link messages).
enum : u16 {
	IFLA_BRPORT_STATE = 1,
	IFLA_BRPORT_PRIORITY = 2,
	IFLA_BRPORT_COST = 3,
	IFLA_BRPORT_MODE = 4,
	IFLA_BRPORT_GUARD = 5,
	IFLA_BRPORT_PROTECT = 6,
	IFLA_BRPORT_FAST_LEAVE = 7,
	IFLA_BRPORT_LEARNING = 8,
	IFLA_BRPORT_UNICAST_FLOOD = 9,
	IFLA_BRPORT_MAX = 9,
};

// Inside IFLA_AF_SPEC of bridge-family link messages.
enum : u16 {
	IFLA_BRIDGE_FLAGS = 0,
	IFLA_BRIDGE_MODE = 1,
	IFLA_BRIDGE_VLAN_INFO = 2,
	IFLA_BRIDGE_MAX = 2,
};
constexpr u16 BRIDGE_FLAGS_MASTER = 1;
constexpr u16 BRIDGE_FLAGS_SELF = 2;

struct bridge_vlan_info {
	u16 flags;
	u16 vid;
};
static_assert(sizeof(bridge_vlan_info) == 4);

// Neighbour message flags of the bridge family and its VLAN attribute.
constexpr u8 NTF_SELF = 0x02;
constexpr u8 NTF_MASTER = 0x04;
constexpr u16 NDA_VLAN = 5;
constexpr u16 NDA_MASTER = 9;

// The snooping database's messages: the family header, then the group list (MDBA_MDB: groups,
// each of entry records) and the router ports; requests carry one record (MDBA_SET_ENTRY).
struct br_mdb_port_header {
	u8 family;
	u8 pad[3];
	u32 ifindex;
};
static_assert(sizeof(br_mdb_port_header) == 8);

struct br_mdb_entry_record {
	u32 ifindex;		// the port's device
	u8 state;		// 0 temporary, 1 permanent
	u8 pad[3];
	u8 addr[16];		// network order; IPv4 in the first 4 bytes
	u16 proto;		// network order
	u16 pad2;
};
static_assert(sizeof(br_mdb_entry_record) == 28);

constexpr u16 MDBA_MDB = 1;
constexpr u16 MDBA_MDB_ENTRY = 1;
constexpr u16 MDBA_MDB_ENTRY_INFO = 1;
constexpr u16 MDBA_ROUTER = 2;
constexpr u16 MDBA_ROUTER_PORT = 1;
constexpr u16 MDBA_SET_ENTRY = 1;

} // namespace kernel
