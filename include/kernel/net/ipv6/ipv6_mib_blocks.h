// The layout of the IPv6 statistics (counted through ipv6_mib.h): the IPv6 counters
// (64-bit, named as in /proc/net/snmp6), the ICMPv6, ICMPv6-message, UDP and UDP-Lite
// blocks (32-bit), kept for the namespace and for each IPv6 device. /proc/net/snmp6, the
// device files and the link messages read them as laid out here.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct inet6_device;
struct net_namespace;

// The IPv6 counters at their slots; 0, 25, 26 and 31 have no name.
enum ipv6_stat : unsigned {
	IPSTATS6_NUM = 0,
	IPSTATS6_INRECEIVES,
	IPSTATS6_INOCTETS,
	IPSTATS6_INDELIVERS,
	IPSTATS6_OUTFORWDATAGRAMS,
	IPSTATS6_OUTREQUESTS,
	IPSTATS6_OUTOCTETS,
	IPSTATS6_INHDRERRORS,
	IPSTATS6_INTOOBIGERRORS,
	IPSTATS6_INNOROUTES,
	IPSTATS6_INADDRERRORS,
	IPSTATS6_INUNKNOWNPROTOS,
	IPSTATS6_INTRUNCATEDPKTS,
	IPSTATS6_INDISCARDS,
	IPSTATS6_OUTDISCARDS,
	IPSTATS6_OUTNOROUTES,
	IPSTATS6_REASMTIMEOUT,
	IPSTATS6_REASMREQDS,
	IPSTATS6_REASMOKS,
	IPSTATS6_REASMFAILS,
	IPSTATS6_FRAGOKS,
	IPSTATS6_FRAGFAILS,
	IPSTATS6_FRAGCREATES,
	IPSTATS6_INMCASTPKTS,
	IPSTATS6_OUTMCASTPKTS,
	IPSTATS6_INBCASTPKTS,		// unnamed
	IPSTATS6_OUTBCASTPKTS,		// unnamed
	IPSTATS6_INMCASTOCTETS,
	IPSTATS6_OUTMCASTOCTETS,
	IPSTATS6_INBCASTOCTETS,
	IPSTATS6_OUTBCASTOCTETS,
	IPSTATS6_INCSUMERRORS,		// unnamed
	IPSTATS6_NOECTPKTS,
	IPSTATS6_ECT1PKTS,
	IPSTATS6_ECT0PKTS,
	IPSTATS6_CEPKTS,
	IPSTATS6_MAX,
};
static_assert(IPSTATS6_MAX == 36);

enum icmpv6_stat : unsigned {
	ICMP6_MIB_NUM = 0,
	ICMP6_MIB_INMSGS,
	ICMP6_MIB_INERRORS,
	ICMP6_MIB_OUTMSGS,
	ICMP6_MIB_OUTERRORS,
	ICMP6_MIB_CSUMERRORS,
	ICMP6_MIB_MAX,
};
static_assert(ICMP6_MIB_MAX == 6);

enum udp6_stat : unsigned {
	UDP6_MIB_NUM = 0,
	UDP6_MIB_INDATAGRAMS,
	UDP6_MIB_NOPORTS,
	UDP6_MIB_INERRORS,
	UDP6_MIB_OUTDATAGRAMS,
	UDP6_MIB_RCVBUFERRORS,
	UDP6_MIB_SNDBUFERRORS,
	UDP6_MIB_CSUMERRORS,
	UDP6_MIB_MAX,
};
static_assert(UDP6_MIB_MAX == 8);

constexpr unsigned ICMP6MSG_MIB_MAX = 512;	// received type t at t, sent type t at 256 + t

// One set of IPv6 blocks (the namespace's, or a device's IPv6 and ICMPv6 part).
struct ipv6_mib {
	u64 ipv6[IPSTATS6_MAX];
	u32 icmpv6[ICMP6_MIB_MAX];
	u32 icmpv6msg[ICMP6MSG_MIB_MAX];
	u32 udp6[UDP6_MIB_MAX];
	u32 udplite6[UDP6_MIB_MAX];
};

// The names of /proc/net/snmp6 for the IPv6 block, null at the unnamed slots.
extern const char *const ipv6_stat_names[IPSTATS6_MAX];

} // namespace kernel
