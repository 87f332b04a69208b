// The IPv6 statistics: counting into the blocks of ipv6_mib_blocks.h, the namespace's and,
// when the device is known, the device's. On the one processor a single copy is the
// per-processor set; writers run with bottom halves off or in softirq context, so plain
// additions suffice. In line: a packet moves several counters on every path; a 64-bit one
// is added as IPv4's are, its high word touched only on a carry.
#pragma once

#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mib_blocks.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/types.h>

namespace kernel {

[[gnu::always_inline]] inline void
ip6_stats_add(net_namespace *net, inet6_device *idev, ipv6_stat field, u32 n)
{
	if (ipv6_mib *mib = net->ipv6.mib)
		snmp_add64(&mib->ipv6[field], n);
	if (idev)
		snmp_add64(&idev->stats.ipv6[field], n);
}

[[gnu::always_inline]] inline void
ip6_stats_inc(net_namespace *net, inet6_device *idev, ipv6_stat field)
{
	ip6_stats_add(net, idev, field, 1);
}

// A packet's count and its bytes (or any two counters of one packet) in one update of each
// block: separate calls would find the namespace's block again after every store.
[[gnu::always_inline]] inline void
ip6_stats_add_pair(net_namespace *net, inet6_device *idev, ipv6_stat a, u32 na, ipv6_stat b,
		   u32 nb)
{
	if (ipv6_mib *mib = net->ipv6.mib) {
		snmp_add64(&mib->ipv6[a], na);
		snmp_add64(&mib->ipv6[b], nb);
	}
	if (idev) {
		snmp_add64(&idev->stats.ipv6[a], na);
		snmp_add64(&idev->stats.ipv6[b], nb);
	}
}

// The receive's three: the packet, its bytes and its ECN codepoint's count.
[[gnu::always_inline]] inline void
ip6_stats_add_triple(net_namespace *net, inet6_device *idev, ipv6_stat a, u32 na,
		     ipv6_stat b, u32 nb, ipv6_stat c, u32 nc)
{
	if (ipv6_mib *mib = net->ipv6.mib) {
		snmp_add64(&mib->ipv6[a], na);
		snmp_add64(&mib->ipv6[b], nb);
		snmp_add64(&mib->ipv6[c], nc);
	}
	if (idev) {
		snmp_add64(&idev->stats.ipv6[a], na);
		snmp_add64(&idev->stats.ipv6[b], nb);
		snmp_add64(&idev->stats.ipv6[c], nc);
	}
}

inline void
icmp6_stats_inc(net_namespace *net, inet6_device *idev, icmpv6_stat field)
{
	if (ipv6_mib *mib = net->ipv6.mib)
		mib->icmpv6[field]++;
	if (idev)
		idev->stats.icmpv6[field]++;
}

// A message's field (InMsgs, OutMsgs) and its type's counter, of the received (out false)
// or the sent half, in one update of each block.
inline void
icmp6_stats_inc_typed(net_namespace *net, inet6_device *idev, icmpv6_stat field, bool out,
		      u8 type)
{
	const unsigned slot = (out ? 256u : 0u) + type;
	if (ipv6_mib *mib = net->ipv6.mib) {
		mib->icmpv6msg[slot]++;
		mib->icmpv6[field]++;
	}
	if (idev) {
		idev->stats.icmpv6msg[slot]++;
		idev->stats.icmpv6[field]++;
	}
}

inline void
icmp6_stats_inc_sent(net_namespace *net, inet6_device *idev, icmpv6_stat field, u8 type)
{
	icmp6_stats_inc_typed(net, idev, field, true, type);
}

// One block's share of an ICMPv6 message of len bytes sent whole: the IPv6 request and
// its bytes, OutMsgs and the type's counter.
[[gnu::always_inline]] inline void
icmp6_block_count_sent_packet(ipv6_mib *block, u32 len, u8 type)
{
	snmp_add64(&block->ipv6[IPSTATS6_OUTREQUESTS], 1);
	snmp_add64(&block->ipv6[IPSTATS6_OUTOCTETS], len);
	block->icmpv6msg[256u + type]++;
	block->icmpv6[ICMP6_MIB_OUTMSGS]++;
}

// The same in each block, for a message that leaves without the cork (which counts its
// IPv6 half itself).
[[gnu::always_inline]] inline void
icmp6_stats_sent_packet(net_namespace *net, inet6_device *idev, u32 len, u8 type)
{
	if (ipv6_mib *mib = net->ipv6.mib)
		icmp6_block_count_sent_packet(mib, len, type);
	if (idev)
		icmp6_block_count_sent_packet(&idev->stats, len, type);
}

// Reading back a namespace's counter (tests, /proc).
[[nodiscard]] u64 ip6_stats_read(const net_namespace *net, ipv6_stat field);

} // namespace kernel
