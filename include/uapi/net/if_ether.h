// Ethernet frame constants: address and header sizes and the protocol numbers (host order;
// on the wire and in sockaddr_ll they are big-endian).
#pragma once

namespace kernel {

constexpr unsigned ETH_ALEN = 6;
constexpr unsigned ETH_HLEN = 14;
constexpr unsigned ETH_ZLEN = 60;
constexpr unsigned ETH_DATA_LEN = 1500;
constexpr unsigned ETH_FRAME_LEN = 1514;

constexpr unsigned short ETH_P_802_3 = 0x0001;
constexpr unsigned short ETH_P_ALL = 0x0003;
constexpr unsigned short ETH_P_802_2 = 0x0004;
constexpr unsigned short ETH_P_SNAP = 0x0005;
constexpr unsigned short ETH_P_TR_802_2 = 0x0011;
constexpr unsigned short ETH_P_802_3_MIN = 0x0600;
constexpr unsigned short ETH_P_IP = 0x0800;
constexpr unsigned short ETH_P_ARP = 0x0806;
constexpr unsigned short ETH_P_TEB = 0x6558;
constexpr unsigned short ETH_P_8021Q = 0x8100;
constexpr unsigned short ETH_P_IPV6 = 0x86DD;
constexpr unsigned short ETH_P_PPP_SES = 0x8864;
constexpr unsigned short ETH_P_PAE = 0x888E;
constexpr unsigned short ETH_P_8021AD = 0x88A8;
constexpr unsigned short ETH_P_1588 = 0x88F7;
constexpr unsigned short ETH_P_FCOE = 0x8906;

} // namespace kernel
