// Hardware types of network devices (ARP numbering), as sysfs "type" and link messages
// show them; the ARP packet header and its operations (RFC 826); the ARP table's ioctl
// request with its flags.
#pragma once

#include <kernel/types.h>
#include <uapi/net/socket.h>

namespace kernel {

constexpr unsigned short ARPHRD_NETROM = 0;
constexpr unsigned short ARPHRD_ETHER = 1;
constexpr unsigned short ARPHRD_AX25 = 3;
constexpr unsigned short ARPHRD_ARCNET = 7;
constexpr unsigned short ARPHRD_IEEE802 = 6;
constexpr unsigned short ARPHRD_DLCI = 15;
constexpr unsigned short ARPHRD_IEEE1394 = 24;
constexpr unsigned short ARPHRD_INFINIBAND = 32;
constexpr unsigned short ARPHRD_ROSE = 270;
constexpr unsigned short ARPHRD_TUNNEL = 768;
constexpr unsigned short ARPHRD_TUNNEL6 = 769;
constexpr unsigned short ARPHRD_LOOPBACK = 772;
constexpr unsigned short ARPHRD_FDDI = 774;
constexpr unsigned short ARPHRD_SIT = 776;
constexpr unsigned short ARPHRD_IPGRE = 778;
constexpr unsigned short ARPHRD_IEEE802154 = 804;
constexpr unsigned short ARPHRD_6LOWPAN = 825;
constexpr unsigned short ARPHRD_NONE = 0xfffe;

// Operations.
constexpr unsigned short ARPOP_REQUEST = 1;
constexpr unsigned short ARPOP_REPLY = 2;

// The fixed head of an ARP packet (network order); the sender hardware and protocol
// addresses, then the target's, follow.
struct arphdr {
	u16 ar_hrd;		// hardware type
	u16 ar_pro;		// protocol type (an Ethernet type)
	u8 ar_hln;		// hardware address length
	u8 ar_pln;		// protocol address length
	u16 ar_op;
};
static_assert(sizeof(arphdr) == 8 && __builtin_offsetof(arphdr, ar_op) == 6);

// The ARP ioctls on INET sockets.
constexpr unsigned SIOCDARP = 0x8953;
constexpr unsigned SIOCGARP = 0x8954;
constexpr unsigned SIOCSARP = 0x8955;

// SIOCSARP / SIOCDARP / SIOCGARP request.
struct arpreq {
	sockaddr arp_pa;	// protocol address
	sockaddr arp_ha;	// hardware address: family and bytes
	int arp_flags;		// ATF_*
	sockaddr arp_netmask;	// of a published (proxy) entry
	char arp_dev[16];
};
static_assert(sizeof(arpreq) == 68 && __builtin_offsetof(arpreq, arp_flags) == 32 &&
	      __builtin_offsetof(arpreq, arp_netmask) == 36 &&
	      __builtin_offsetof(arpreq, arp_dev) == 52);

constexpr int ATF_COM = 0x02;		// completed: the hardware address is valid
constexpr int ATF_PERM = 0x04;		// permanent
constexpr int ATF_PUBL = 0x08;		// publish: answer for it (proxy)
constexpr int ATF_NETMASK = 0x20;	// the netmask is given
constexpr int ATF_DONTPUB = 0x40;

} // namespace kernel
