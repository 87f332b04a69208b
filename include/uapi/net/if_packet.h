// Packet sockets as user space sees them: the link-level address of bind, sendto and
// recvfrom, the packet types it reports, the membership request, the records of the
// statistics and auxiliary-data options, and the option numbers of level SOL_PACKET.
// Protocols and hardware types are as the device layer keeps them: the protocol in network
// byte order, everything else in the processor's.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr int SOL_PACKET = 263;

// Packet types: where a frame was going (sll_pkttype, and the receive-type mask's bits).
constexpr u32 PACKET_HOST = 0;
constexpr u32 PACKET_BROADCAST = 1;
constexpr u32 PACKET_MULTICAST = 2;
constexpr u32 PACKET_OTHERHOST = 3;
constexpr u32 PACKET_OUTGOING = 4;
constexpr u32 PACKET_LOOPBACK = 5;
constexpr u32 PACKET_USER = 6;		// netlink taps: sent by a user socket
constexpr u32 PACKET_KERNEL = 7;	// netlink taps: sent by a kernel socket

struct sockaddr_ll {
	u16 sll_family;		// AF_PACKET
	u16 sll_protocol;	// network order
	s32 sll_ifindex;
	u16 sll_hatype;
	u8 sll_pkttype;
	u8 sll_halen;
	u8 sll_addr[8];
};
static_assert(sizeof(sockaddr_ll) == 20);
static_assert(__builtin_offsetof(sockaddr_ll, sll_ifindex) == 4);
static_assert(__builtin_offsetof(sockaddr_ll, sll_hatype) == 8);
static_assert(__builtin_offsetof(sockaddr_ll, sll_pkttype) == 10);
static_assert(__builtin_offsetof(sockaddr_ll, sll_addr) == 12);

// The address a SOCK_PACKET socket receives: the device named, not numbered.
struct sockaddr_pkt {
	u16 spkt_family;	// the device's hardware type on receive
	char spkt_device[14];
	u16 spkt_protocol;	// network order
};
static_assert(sizeof(sockaddr_pkt) == 18);

// Options of level SOL_PACKET.
constexpr int PACKET_ADD_MEMBERSHIP = 1;
constexpr int PACKET_DROP_MEMBERSHIP = 2;
constexpr int PACKET_RX_RING = 5;
constexpr int PACKET_STATISTICS = 6;
constexpr int PACKET_COPY_THRESH = 7;
constexpr int PACKET_AUXDATA = 8;
constexpr int PACKET_ORIGDEV = 9;
constexpr int PACKET_VERSION = 10;
constexpr int PACKET_HDRLEN = 11;
constexpr int PACKET_RESERVE = 12;
constexpr int PACKET_TX_RING = 13;
constexpr int PACKET_LOSS = 14;
constexpr int PACKET_VNET_HDR = 15;
constexpr int PACKET_TX_TIMESTAMP = 16;
constexpr int PACKET_TIMESTAMP = 17;
constexpr int PACKET_FANOUT = 18;
constexpr int PACKET_TX_HAS_OFF = 19;
constexpr int PACKET_QDISC_BYPASS = 20;
constexpr int PACKET_RECV_TYPE = 21;

// Membership types.
constexpr u16 PACKET_MR_MULTICAST = 0;
constexpr u16 PACKET_MR_PROMISC = 1;
constexpr u16 PACKET_MR_ALLMULTI = 2;
constexpr u16 PACKET_MR_UNICAST = 3;

// The membership request of options 1 and 2: the short form; the long one carries up to
// 32 address bytes.
struct packet_mreq {
	s32 mr_ifindex;
	u16 mr_type;
	u16 mr_alen;
	u8 mr_address[8];
};
static_assert(sizeof(packet_mreq) == 16);

struct packet_mreq_max {
	s32 mr_ifindex;
	u16 mr_type;
	u16 mr_alen;
	u8 mr_address[32];
};
static_assert(sizeof(packet_mreq_max) == 40);

// Option 6: frames received (delivered and dropped) and dropped since the last read.
struct tpacket_stats {
	u32 tp_packets;
	u32 tp_drops;
};
static_assert(sizeof(tpacket_stats) == 8);

struct tpacket_stats_v3 {
	u32 tp_packets;
	u32 tp_drops;
	u32 tp_freeze_q_cnt;
};
static_assert(sizeof(tpacket_stats_v3) == 12);

// The control message of option 8 (level SOL_PACKET, type PACKET_AUXDATA).
struct tpacket_auxdata {
	u32 tp_status;
	u32 tp_len;		// the frame's full length
	u32 tp_snaplen;		// what was kept of it
	u16 tp_mac;
	u16 tp_net;
	u16 tp_vlan_tci;
	u16 tp_vlan_tpid;
};
static_assert(sizeof(tpacket_auxdata) == 20);

constexpr u32 TP_STATUS_USER = 0x1;
constexpr u32 TP_STATUS_CSUMNOTREADY = 0x8;
constexpr u32 TP_STATUS_VLAN_VALID = 0x10;
constexpr u32 TP_STATUS_VLAN_TPID_VALID = 0x40;

// Ring status words: receive frames and blocks, and transmit frames.
constexpr u32 TP_STATUS_KERNEL = 0x0;
constexpr u32 TP_STATUS_COPY = 0x2;
constexpr u32 TP_STATUS_LOSING = 0x4;
constexpr u32 TP_STATUS_BLK_TMO = 0x20;
constexpr u32 TP_STATUS_TS_SOFTWARE = 0x20000000;
constexpr u32 TP_STATUS_TS_RAW_HARDWARE = 0x80000000;
constexpr u32 TP_STATUS_AVAILABLE = 0x0;
constexpr u32 TP_STATUS_SEND_REQUEST = 0x1;
constexpr u32 TP_STATUS_SENDING = 0x2;
constexpr u32 TP_STATUS_WRONG_FORMAT = 0x4;

constexpr int TPACKET_V1 = 0;
constexpr int TPACKET_V2 = 1;
constexpr int TPACKET_V3 = 2;

// Ring requests of options 5 and 13: 16 bytes, 28 for version 3.
struct tpacket_req3 {
	u32 tp_block_size;
	u32 tp_block_nr;
	u32 tp_frame_size;
	u32 tp_frame_nr;
	u32 tp_retire_blk_tov;
	u32 tp_sizeof_priv;
	u32 tp_feature_req_word;
};
static_assert(sizeof(tpacket_req3) == 28);
constexpr unsigned TPACKET_REQ_LEN = 16;

struct tpacket_hdr {
	u32 tp_status;
	u32 tp_len;
	u32 tp_snaplen;
	u16 tp_mac;
	u16 tp_net;
	u32 tp_sec;
	u32 tp_usec;
};
static_assert(sizeof(tpacket_hdr) == 24);

struct tpacket2_hdr {
	u32 tp_status;
	u32 tp_len;
	u32 tp_snaplen;
	u16 tp_mac;
	u16 tp_net;
	u32 tp_sec;
	u32 tp_nsec;
	u16 tp_vlan_tci;
	u16 tp_vlan_tpid;
	u8 tp_padding[4];
};
static_assert(sizeof(tpacket2_hdr) == 32 && __builtin_offsetof(tpacket2_hdr, tp_vlan_tci) == 24);

struct tpacket_block_desc {
	u32 version;
	u32 offset_to_priv;
	u32 block_status;
	u32 num_pkts;
	u32 offset_to_first_pkt;
	u32 blk_len;
	u64 seq_num __attribute__((aligned(4)));
	u32 ts_first_sec;
	u32 ts_first_nsec;
	u32 ts_last_sec;
	u32 ts_last_nsec;
};
static_assert(sizeof(tpacket_block_desc) == 48 &&
	      __builtin_offsetof(tpacket_block_desc, seq_num) == 24 &&
	      __builtin_offsetof(tpacket_block_desc, ts_last_nsec) == 44);

struct tpacket3_hdr {
	u32 tp_next_offset;
	u32 tp_sec;
	u32 tp_nsec;
	u32 tp_snaplen;
	u32 tp_len;
	u32 tp_status;
	u16 tp_mac;
	u16 tp_net;
	u32 hv1_rxhash;
	u32 hv1_vlan_tci;
	u16 hv1_vlan_tpid;
	u16 hv1_padding;
	u8 tp_padding[8];
};
static_assert(sizeof(tpacket3_hdr) == 48 && __builtin_offsetof(tpacket3_hdr, tp_mac) == 24 &&
	      __builtin_offsetof(tpacket3_hdr, hv1_rxhash) == 28 &&
	      __builtin_offsetof(tpacket3_hdr, tp_padding) == 40);

// The link-level address behind a version 1 or 2 frame header, and a version 3 one.
constexpr unsigned TPACKET_ADDR_OFF = 32;
constexpr unsigned TPACKET3_ADDR_OFF = 48;

// Fan-out: option 18's modes and flags.
constexpr u32 PACKET_FANOUT_HASH = 0;
constexpr u32 PACKET_FANOUT_LB = 1;
constexpr u32 PACKET_FANOUT_CPU = 2;
constexpr u32 PACKET_FANOUT_ROLLOVER = 3;
constexpr u32 PACKET_FANOUT_RND = 4;
constexpr u32 PACKET_FANOUT_QM = 5;
constexpr u32 PACKET_FANOUT_FLAG_ROLLOVER = 0x10;
constexpr u32 PACKET_FANOUT_FLAG_DEFRAG = 0x80;
constexpr unsigned PACKET_FANOUT_MAX = 256;

// Option 15's header in front of the data (legacy virtio network header).
struct virtio_net_hdr {
	u8 flags;
	u8 gso_type;
	u16 hdr_len;
	u16 gso_size;
	u16 csum_start;
	u16 csum_offset;
};
static_assert(sizeof(virtio_net_hdr) == 10);

constexpr u8 VIRTIO_NET_HDR_F_NEEDS_CSUM = 1;
constexpr u8 VIRTIO_NET_HDR_F_DATA_VALID = 2;
constexpr u8 VIRTIO_NET_HDR_GSO_NONE = 0;
constexpr u8 VIRTIO_NET_HDR_GSO_TCPV4 = 1;
constexpr u8 VIRTIO_NET_HDR_GSO_UDP = 3;
constexpr u8 VIRTIO_NET_HDR_GSO_TCPV6 = 4;
constexpr u8 VIRTIO_NET_HDR_GSO_ECN = 0x80;

} // namespace kernel
