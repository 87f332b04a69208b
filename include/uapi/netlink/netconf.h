// Netconf messages of routing netlink: a device's (or "all"'s, or "default"'s) forwarding,
// reverse-path filter, multicast forwarding and proxy-ARP settings; and the numbering of the
// 28 per-device IPv4 configuration values, which link messages carry in IFLA_INET_CONF too.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u16 RTM_NEWNETCONF = 80;
constexpr u16 RTM_GETNETCONF = 82;

// The header: the family, padded to 4 bytes in the message.
struct netconfmsg {
	u8 ncm_family;
};
static_assert(sizeof(netconfmsg) == 1);

// Attributes, each a 32-bit value.
enum : u16 {
	NETCONFA_UNSPEC = 0,
	NETCONFA_IFINDEX = 1,
	NETCONFA_FORWARDING = 2,
	NETCONFA_RP_FILTER = 3,
	NETCONFA_MC_FORWARDING = 4,
	NETCONFA_PROXY_NEIGH = 5,
};
constexpr u16 NETCONFA_MAX = NETCONFA_PROXY_NEIGH;

// The interface index that names "all", and the one that names "default".
constexpr int NETCONFA_IFINDEX_ALL = -1;
constexpr int NETCONFA_IFINDEX_DEFAULT = -2;

// The multicast group of IPv4 netconf messages.
constexpr unsigned RTNLGRP_IPV4_NETCONF = 24;
// The multicast group of IPv6 netconf messages.
constexpr unsigned RTNLGRP_IPV6_NETCONF = 25;

// The per-device configuration ids (1 to 28).
enum : int {
	IPV4_DEVCONF_FORWARDING = 1,
	IPV4_DEVCONF_MC_FORWARDING = 2,
	IPV4_DEVCONF_PROXY_ARP = 3,
	IPV4_DEVCONF_ACCEPT_REDIRECTS = 4,
	IPV4_DEVCONF_SECURE_REDIRECTS = 5,
	IPV4_DEVCONF_SEND_REDIRECTS = 6,
	IPV4_DEVCONF_SHARED_MEDIA = 7,
	IPV4_DEVCONF_RP_FILTER = 8,
	IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE = 9,
	IPV4_DEVCONF_BOOTP_RELAY = 10,
	IPV4_DEVCONF_LOG_MARTIANS = 11,
	IPV4_DEVCONF_TAG = 12,
	IPV4_DEVCONF_ARPFILTER = 13,
	IPV4_DEVCONF_MEDIUM_ID = 14,
	IPV4_DEVCONF_NOXFRM = 15,
	IPV4_DEVCONF_NOPOLICY = 16,
	IPV4_DEVCONF_FORCE_IGMP_VERSION = 17,
	IPV4_DEVCONF_ARP_ANNOUNCE = 18,
	IPV4_DEVCONF_ARP_IGNORE = 19,
	IPV4_DEVCONF_PROMOTE_SECONDARIES = 20,
	IPV4_DEVCONF_ARP_ACCEPT = 21,
	IPV4_DEVCONF_ARP_NOTIFY = 22,
	IPV4_DEVCONF_ACCEPT_LOCAL = 23,
	IPV4_DEVCONF_SRC_VMARK = 24,
	IPV4_DEVCONF_PROXY_ARP_PVLAN = 25,
	IPV4_DEVCONF_ROUTE_LOCALNET = 26,
	IPV4_DEVCONF_IGMPV2_UNSOLICITED_REPORT_INTERVAL = 27,
	IPV4_DEVCONF_IGMPV3_UNSOLICITED_REPORT_INTERVAL = 28,
};
constexpr int IPV4_DEVCONF_MAX = 28;

// The AF_INET part of link messages (inside IFLA_AF_SPEC): the 28 values in id order.
constexpr u16 IFLA_INET_CONF = 1;

} // namespace kernel
