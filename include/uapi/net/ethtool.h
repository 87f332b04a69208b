// The records of SIOCETHTOOL as user space lays them out: the request's ifr_data points at
// one of them, whose first word is the command. Every size and offset here is part of the
// interface; the kernel checks a request against them before it copies anything. Where a
// command carries data of a variable size, it follows the record at sizeof the record.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Commands.
constexpr u32 ETHTOOL_GSET = 0x01;
constexpr u32 ETHTOOL_SSET = 0x02;
constexpr u32 ETHTOOL_GDRVINFO = 0x03;
constexpr u32 ETHTOOL_GREGS = 0x04;
constexpr u32 ETHTOOL_GWOL = 0x05;
constexpr u32 ETHTOOL_SWOL = 0x06;
constexpr u32 ETHTOOL_GMSGLVL = 0x07;
constexpr u32 ETHTOOL_SMSGLVL = 0x08;
constexpr u32 ETHTOOL_NWAY_RST = 0x09;
constexpr u32 ETHTOOL_GLINK = 0x0A;
constexpr u32 ETHTOOL_GEEPROM = 0x0B;
constexpr u32 ETHTOOL_SEEPROM = 0x0C;
constexpr u32 ETHTOOL_GCOALESCE = 0x0E;
constexpr u32 ETHTOOL_SCOALESCE = 0x0F;
constexpr u32 ETHTOOL_GRINGPARAM = 0x10;
constexpr u32 ETHTOOL_SRINGPARAM = 0x11;
constexpr u32 ETHTOOL_GPAUSEPARAM = 0x12;
constexpr u32 ETHTOOL_SPAUSEPARAM = 0x13;
constexpr u32 ETHTOOL_GRXCSUM = 0x14;
constexpr u32 ETHTOOL_SRXCSUM = 0x15;
constexpr u32 ETHTOOL_GTXCSUM = 0x16;
constexpr u32 ETHTOOL_STXCSUM = 0x17;
constexpr u32 ETHTOOL_GSG = 0x18;
constexpr u32 ETHTOOL_SSG = 0x19;
constexpr u32 ETHTOOL_TEST = 0x1A;
constexpr u32 ETHTOOL_GSTRINGS = 0x1B;
constexpr u32 ETHTOOL_PHYS_ID = 0x1C;
constexpr u32 ETHTOOL_GSTATS = 0x1D;
constexpr u32 ETHTOOL_GTSO = 0x1E;
constexpr u32 ETHTOOL_STSO = 0x1F;
constexpr u32 ETHTOOL_GPERMADDR = 0x20;
constexpr u32 ETHTOOL_GUFO = 0x21;
constexpr u32 ETHTOOL_SUFO = 0x22;
constexpr u32 ETHTOOL_GGSO = 0x23;
constexpr u32 ETHTOOL_SGSO = 0x24;
constexpr u32 ETHTOOL_GFLAGS = 0x25;
constexpr u32 ETHTOOL_SFLAGS = 0x26;
constexpr u32 ETHTOOL_GPFLAGS = 0x27;
constexpr u32 ETHTOOL_SPFLAGS = 0x28;
constexpr u32 ETHTOOL_GRXFH = 0x29;
constexpr u32 ETHTOOL_SRXFH = 0x2A;
constexpr u32 ETHTOOL_GGRO = 0x2B;
constexpr u32 ETHTOOL_SGRO = 0x2C;
constexpr u32 ETHTOOL_GRXRINGS = 0x2D;
constexpr u32 ETHTOOL_GRXCLSRLCNT = 0x2E;
constexpr u32 ETHTOOL_GRXCLSRULE = 0x2F;
constexpr u32 ETHTOOL_GRXCLSRLALL = 0x30;
constexpr u32 ETHTOOL_SRXCLSRLDEL = 0x31;
constexpr u32 ETHTOOL_SRXCLSRLINS = 0x32;
constexpr u32 ETHTOOL_FLASHDEV = 0x33;
constexpr u32 ETHTOOL_RESET = 0x34;
constexpr u32 ETHTOOL_SRXNTUPLE = 0x35;
constexpr u32 ETHTOOL_GRXNTUPLE = 0x36;
constexpr u32 ETHTOOL_GSSET_INFO = 0x37;
constexpr u32 ETHTOOL_GRXFHINDIR = 0x38;
constexpr u32 ETHTOOL_SRXFHINDIR = 0x39;
constexpr u32 ETHTOOL_GFEATURES = 0x3A;
constexpr u32 ETHTOOL_SFEATURES = 0x3B;
constexpr u32 ETHTOOL_GCHANNELS = 0x3C;
constexpr u32 ETHTOOL_SCHANNELS = 0x3D;
constexpr u32 ETHTOOL_SET_DUMP = 0x3E;
constexpr u32 ETHTOOL_GET_DUMP_FLAG = 0x3F;
constexpr u32 ETHTOOL_GET_DUMP_DATA = 0x40;
constexpr u32 ETHTOOL_GET_TS_INFO = 0x41;
constexpr u32 ETHTOOL_GMODULEINFO = 0x42;
constexpr u32 ETHTOOL_GMODULEEEPROM = 0x43;
constexpr u32 ETHTOOL_GEEE = 0x44;
constexpr u32 ETHTOOL_SEEE = 0x45;
constexpr u32 ETHTOOL_GRSSH = 0x46;
constexpr u32 ETHTOOL_SRSSH = 0x47;
constexpr u32 ETHTOOL_GTUNABLE = 0x48;
constexpr u32 ETHTOOL_STUNABLE = 0x49;

// String sets and the length of one string.
constexpr u32 ETH_SS_TEST = 0;
constexpr u32 ETH_SS_STATS = 1;
constexpr u32 ETH_SS_PRIV_FLAGS = 2;
constexpr u32 ETH_SS_FEATURES = 4;
constexpr unsigned ETH_GSTRING_LEN = 32;

// Duplex and speed values of the settings record.
constexpr u8 DUPLEX_HALF = 0x00;
constexpr u8 DUPLEX_FULL = 0x01;
constexpr u8 DUPLEX_UNKNOWN = 0xFF;
constexpr u32 SPEED_UNKNOWN = 0xFFFFFFFF;

// The legacy flag word of ETHTOOL_GFLAGS and ETHTOOL_SFLAGS.
constexpr u32 ETH_FLAG_TXVLAN = 0x80;
constexpr u32 ETH_FLAG_RXVLAN = 0x100;
constexpr u32 ETH_FLAG_LRO = 0x8000;
constexpr u32 ETH_FLAG_NTUPLE = 0x08000000;
constexpr u32 ETH_FLAG_RXHASH = 0x10000000;

// The result bits of ETHTOOL_SFEATURES.
constexpr int ETHTOOL_F_UNSUPPORTED = 0x1;
constexpr int ETHTOOL_F_WISH = 0x2;

// An indirection size of the RSS configuration that leaves the table as it is.
constexpr u32 ETH_RXFH_INDIR_NO_CHANGE = 0xFFFFFFFF;

// Tunables: their identifiers and the one value type.
constexpr u32 ETHTOOL_RX_COPYBREAK = 1;
constexpr u32 ETHTOOL_TX_COPYBREAK = 2;
constexpr u32 ETHTOOL_TUNABLE_U32 = 3;

// Link settings (ETHTOOL_GSET, ETHTOOL_SSET). The speed in Mb/s is speed | speed_hi << 16.
struct ethtool_cmd {
	u32 cmd;
	u32 supported;
	u32 advertising;
	u16 speed;
	u8 duplex;
	u8 port;
	u8 phy_address;
	u8 transceiver;
	u8 autoneg;
	u8 mdio_support;
	u32 maxtxpkt;
	u32 maxrxpkt;
	u16 speed_hi;
	u8 eth_tp_mdix;
	u8 eth_tp_mdix_ctrl;
	u32 lp_advertising;
	u32 reserved[2];
};
static_assert(sizeof(ethtool_cmd) == 44 && __builtin_offsetof(ethtool_cmd, speed_hi) == 28);

// Driver information (ETHTOOL_GDRVINFO).
struct ethtool_drvinfo {
	u32 cmd;
	char driver[32];
	char version[32];
	char fw_version[32];
	char bus_info[32];
	char erom_version[32];
	char reserved2[12];
	u32 n_priv_flags;
	u32 n_stats;
	u32 testinfo_len;
	u32 eedump_len;
	u32 regdump_len;
};
static_assert(sizeof(ethtool_drvinfo) == 196 &&
	      __builtin_offsetof(ethtool_drvinfo, n_priv_flags) == 176);

// Wake-on-LAN (ETHTOOL_GWOL, ETHTOOL_SWOL).
struct ethtool_wolinfo {
	u32 cmd;
	u32 supported;
	u32 wolopts;
	u8 sopass[6];
};
static_assert(sizeof(ethtool_wolinfo) == 20);

// A command with one value: message level, link, legacy features and flags, private flags,
// the flags of ETHTOOL_RESET.
struct ethtool_value {
	u32 cmd;
	u32 data;
};
static_assert(sizeof(ethtool_value) == 8);

// Register dump: the header, then len bytes.
struct ethtool_regs {
	u32 cmd;
	u32 version;
	u32 len;
};
static_assert(sizeof(ethtool_regs) == 12);

// EEPROM and module EEPROM: the header, then len bytes from offset.
struct ethtool_eeprom {
	u32 cmd;
	u32 magic;
	u32 offset;
	u32 len;
};
static_assert(sizeof(ethtool_eeprom) == 16);

// Interrupt coalescing: the command and 22 values.
struct ethtool_coalesce {
	u32 cmd;
	u32 rx_coalesce_usecs;
	u32 rx_max_coalesced_frames;
	u32 rx_coalesce_usecs_irq;
	u32 rx_max_coalesced_frames_irq;
	u32 tx_coalesce_usecs;
	u32 tx_max_coalesced_frames;
	u32 tx_coalesce_usecs_irq;
	u32 tx_max_coalesced_frames_irq;
	u32 stats_block_coalesce_usecs;
	u32 use_adaptive_rx_coalesce;
	u32 use_adaptive_tx_coalesce;
	u32 pkt_rate_low;
	u32 rx_coalesce_usecs_low;
	u32 rx_max_coalesced_frames_low;
	u32 tx_coalesce_usecs_low;
	u32 tx_max_coalesced_frames_low;
	u32 pkt_rate_high;
	u32 rx_coalesce_usecs_high;
	u32 rx_max_coalesced_frames_high;
	u32 tx_coalesce_usecs_high;
	u32 tx_max_coalesced_frames_high;
	u32 rate_sample_interval;
};
static_assert(sizeof(ethtool_coalesce) == 92);

// Ring sizes.
struct ethtool_ringparam {
	u32 cmd;
	u32 rx_max_pending;
	u32 rx_mini_max_pending;
	u32 rx_jumbo_max_pending;
	u32 tx_max_pending;
	u32 rx_pending;
	u32 rx_mini_pending;
	u32 rx_jumbo_pending;
	u32 tx_pending;
};
static_assert(sizeof(ethtool_ringparam) == 36);

// Pause-frame settings.
struct ethtool_pauseparam {
	u32 cmd;
	u32 autoneg;
	u32 rx_pause;
	u32 tx_pause;
};
static_assert(sizeof(ethtool_pauseparam) == 16);

// Self-test: the header, then len 64-bit results.
struct ethtool_test {
	u32 cmd;
	u32 flags;
	u32 reserved;
	u32 len;
};
static_assert(sizeof(ethtool_test) == 16);

// Strings of one set: the header, then len strings of ETH_GSTRING_LEN bytes.
struct ethtool_gstrings {
	u32 cmd;
	u32 string_set;
	u32 len;
};
static_assert(sizeof(ethtool_gstrings) == 12);

// Statistics: the header, then n_stats 64-bit counters.
struct ethtool_stats {
	u32 cmd;
	u32 n_stats;
};
static_assert(sizeof(ethtool_stats) == 8);

// Permanent address: the header, then size bytes.
struct ethtool_perm_addr {
	u32 cmd;
	u32 size;
};
static_assert(sizeof(ethtool_perm_addr) == 8);

// String-set sizes: the mask of sets asked for, then one count per set left in it.
struct ethtool_sset_info {
	u32 cmd;
	u32 reserved;
	u64 sset_mask;
};
static_assert(sizeof(ethtool_sset_info) == 16);

// Flow classification: one rule (its header and mask fields are the driver's business).
struct ethtool_flow_ext {
	u8 padding[2];
	u8 h_dest[6];
	u16 vlan_etype;		// network order
	u16 vlan_tci;		// network order
	u32 data[2];		// network order
};
static_assert(sizeof(ethtool_flow_ext) == 20);

struct ethtool_rx_flow_spec {
	u32 flow_type;
	u8 h_u[52];
	ethtool_flow_ext h_ext;
	u8 m_u[52];
	ethtool_flow_ext m_ext;
	u64 ring_cookie;
	u32 location;
};
static_assert(sizeof(ethtool_rx_flow_spec) == 168 &&
	      __builtin_offsetof(ethtool_rx_flow_spec, ring_cookie) == 152);

// The record of the flow-classification commands; for ETHTOOL_GRXCLSRLALL the rule
// locations follow rule_cnt (inside the record's tail padding and beyond). ETHTOOL_GRXFH and ETHTOOL_SRXFH use only its first 16 bytes.
struct ethtool_rxnfc {
	u32 cmd;
	u32 flow_type;
	u64 data;
	ethtool_rx_flow_spec fs;
	u32 rule_cnt;
	u32 rule_locs[];
};
static_assert(sizeof(ethtool_rxnfc) == 192 && __builtin_offsetof(ethtool_rxnfc, rule_cnt) == 184 &&
	      __builtin_offsetof(ethtool_rxnfc, rule_locs) == 188);

// Firmware flashing.
struct ethtool_flash {
	u32 cmd;
	u32 region;
	char data[128];		// the file name
};
static_assert(sizeof(ethtool_flash) == 136);

// RSS indirection table: the header, then size ring indexes.
struct ethtool_rxfh_indir {
	u32 cmd;
	u32 size;
};
static_assert(sizeof(ethtool_rxfh_indir) == 8);

// RSS configuration: the header, then indir_size ring indexes and key_size key bytes.
struct ethtool_rxfh {
	u32 cmd;
	u32 rss_context;
	u32 indir_size;
	u32 key_size;
	u32 rsvd[2];
};
static_assert(sizeof(ethtool_rxfh) == 24);

// Feature words: 32 features a block, two blocks.
struct ethtool_get_features_block {
	u32 available;
	u32 requested;
	u32 active;
	u32 never_changed;
};
static_assert(sizeof(ethtool_get_features_block) == 16);

struct ethtool_gfeatures {
	u32 cmd;
	u32 size;
};
static_assert(sizeof(ethtool_gfeatures) == 8);

struct ethtool_set_features_block {
	u32 valid;
	u32 requested;
};
static_assert(sizeof(ethtool_set_features_block) == 8);

struct ethtool_sfeatures {
	u32 cmd;
	u32 size;
};
static_assert(sizeof(ethtool_sfeatures) == 8);

// Channel counts.
struct ethtool_channels {
	u32 cmd;
	u32 max_rx;
	u32 max_tx;
	u32 max_other;
	u32 max_combined;
	u32 rx_count;
	u32 tx_count;
	u32 other_count;
	u32 combined_count;
};
static_assert(sizeof(ethtool_channels) == 36);

// Device dump: the header, then len bytes.
struct ethtool_dump {
	u32 cmd;
	u32 version;
	u32 flag;
	u32 len;
};
static_assert(sizeof(ethtool_dump) == 16);

// Time-stamping capabilities (SOF_TIMESTAMPING_* bits of <uapi/net/socket.h>).
struct ethtool_ts_info {
	u32 cmd;
	u32 so_timestamping;
	s32 phc_index;
	u32 tx_types;
	u32 tx_reserved[3];
	u32 rx_filters;
	u32 rx_reserved[3];
};
static_assert(sizeof(ethtool_ts_info) == 44);

// Plug-in module information.
struct ethtool_modinfo {
	u32 cmd;
	u32 type;
	u32 eeprom_len;
	u32 reserved[8];
};
static_assert(sizeof(ethtool_modinfo) == 44 && __builtin_offsetof(ethtool_modinfo, eeprom_len) == 8);

// Energy-efficient Ethernet.
struct ethtool_eee {
	u32 cmd;
	u32 supported;
	u32 advertised;
	u32 lp_advertised;
	u32 eee_active;
	u32 eee_enabled;
	u32 tx_lpi_enabled;
	u32 tx_lpi_timer;
	u32 reserved[2];
};
static_assert(sizeof(ethtool_eee) == 40);

// A tunable: the header, then len bytes of value.
struct ethtool_tunable {
	u32 cmd;
	u32 id;
	u32 type_id;
	u32 len;
};
static_assert(sizeof(ethtool_tunable) == 16);

} // namespace kernel
