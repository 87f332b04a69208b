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
