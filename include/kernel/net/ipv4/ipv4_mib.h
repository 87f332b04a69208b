// The namespace's IPv4 statistics: the IP counters (64-bit), the TCP, extended, UDP,
// UDP-Lite and ICMP blocks (32-bit) and the ICMP message counters, allocated for each
// namespace by the INET start-up and reached through net_namespace::mib. On the one
// processor one copy of each block is the per-processor set; counters are written only with
// bottom halves off (or from softirq context), so plain increments suffice.
#pragma once

#include <kernel/net/core/net_namespace.h>
#include <kernel/types.h>

namespace kernel {

// The IP counters, in this order; slot 0 unused.
enum ipv4_stat : unsigned {
	IPSTATS_MIB_NUM = 0,
	IPSTATS_MIB_INRECEIVES,
	IPSTATS_MIB_INOCTETS,
	IPSTATS_MIB_INDELIVERS,
	IPSTATS_MIB_OUTFORWDATAGRAMS,
	IPSTATS_MIB_OUTREQUESTS,
	IPSTATS_MIB_OUTOCTETS,
	IPSTATS_MIB_INHDRERRORS,
	IPSTATS_MIB_INTOOBIGERRORS,
	IPSTATS_MIB_INNOROUTES,
	IPSTATS_MIB_INADDRERRORS,
	IPSTATS_MIB_INUNKNOWNPROTOS,
	IPSTATS_MIB_INTRUNCATEDPKTS,
	IPSTATS_MIB_INDISCARDS,
	IPSTATS_MIB_OUTDISCARDS,
	IPSTATS_MIB_OUTNOROUTES,
	IPSTATS_MIB_REASMTIMEOUT,
	IPSTATS_MIB_REASMREQDS,
	IPSTATS_MIB_REASMOKS,
	IPSTATS_MIB_REASMFAILS,
	IPSTATS_MIB_FRAGOKS,
	IPSTATS_MIB_FRAGFAILS,
	IPSTATS_MIB_FRAGCREATES,
	IPSTATS_MIB_INMCASTPKTS,
	IPSTATS_MIB_OUTMCASTPKTS,
	IPSTATS_MIB_INBCASTPKTS,
	IPSTATS_MIB_OUTBCASTPKTS,
	IPSTATS_MIB_INMCASTOCTETS,
	IPSTATS_MIB_OUTMCASTOCTETS,
	IPSTATS_MIB_INBCASTOCTETS,
	IPSTATS_MIB_OUTBCASTOCTETS,
	IPSTATS_MIB_INCSUMERRORS,
	IPSTATS_MIB_NOECTPKTS,
	IPSTATS_MIB_ECT1PKTS,
	IPSTATS_MIB_ECT0PKTS,
	IPSTATS_MIB_CEPKTS,
	IPSTATS_MIB_MAX,
};
static_assert(IPSTATS_MIB_MAX == 36);

// The ICMP counters (RFC 2011 order, InCsumErrors last); slot 0 unused.
enum icmp_stat : unsigned {
	ICMP_MIB_NUM = 0,
	ICMP_MIB_INMSGS,
	ICMP_MIB_INERRORS,
	ICMP_MIB_INDESTUNREACHS,
	ICMP_MIB_INTIMEEXCDS,
	ICMP_MIB_INPARMPROBS,
	ICMP_MIB_INSRCQUENCHS,
	ICMP_MIB_INREDIRECTS,
	ICMP_MIB_INECHOS,
	ICMP_MIB_INECHOREPS,
	ICMP_MIB_INTIMESTAMPS,
	ICMP_MIB_INTIMESTAMPREPS,
	ICMP_MIB_INADDRMASKS,
	ICMP_MIB_INADDRMASKREPS,
	ICMP_MIB_OUTMSGS,
	ICMP_MIB_OUTERRORS,
	ICMP_MIB_OUTDESTUNREACHS,
	ICMP_MIB_OUTTIMEEXCDS,
	ICMP_MIB_OUTPARMPROBS,
	ICMP_MIB_OUTSRCQUENCHS,
	ICMP_MIB_OUTREDIRECTS,
	ICMP_MIB_OUTECHOS,
	ICMP_MIB_OUTECHOREPS,
	ICMP_MIB_OUTTIMESTAMPS,
	ICMP_MIB_OUTTIMESTAMPREPS,
	ICMP_MIB_OUTADDRMASKS,
	ICMP_MIB_OUTADDRMASKREPS,
	ICMP_MIB_INCSUMERRORS,
	ICMP_MIB_MAX,
};
static_assert(ICMP_MIB_MAX == 28);

// The extended counters have no names outside the kernel; each is named after the event it
// counts. Add new events at the end.
enum net_ext_stat : unsigned {
	NET_EXT_MIB_NUM = 0,
	NET_EXT_IP_RPFILTER,		// the reverse-path filter refused a received source
	NET_EXT_TW_EXPIRED,		// a TIME-WAIT minisocket died on the slow wheel
	NET_EXT_TW_RECYCLED,		// a connect took over a TIME-WAIT pair
	NET_EXT_TW_KILLED,		// a TIME-WAIT minisocket died on the calendar
	NET_EXT_TCP_ABORT_ON_DATA,	// close threw unread data away, or zero linger
	NET_EXT_TCP_ABORT_ON_CLOSE,	// close with unread data sent a reset
	NET_EXT_TCP_ABORT_ON_MEMORY,	// an orphan was reset for orphan or memory limits
	NET_EXT_TCP_ABORT_ON_LINGER,	// an orphan in FIN-WAIT-2 reset as TCP_LINGER2 asked
	NET_EXT_TCP_MEMORY_PRESSURES,	// TCP entered memory pressure
	NET_EXT_TCP_HP_HITS_TO_USER,	// fast-path data copied straight to the reader
	NET_EXT_TCP_HP_HITS,		// fast-path data queued
	NET_EXT_TCP_PAWS_ESTAB,		// a synchronised segment failed PAWS
	NET_EXT_TCP_PAWS_ACTIVE,	// a SYN-ACK failed the SYN-time echo check
	NET_EXT_TCP_DELAYED_ACK_LOST,	// duplicate data answered at once
	NET_EXT_TCP_SYN_CHALLENGE,	// an in-window SYN on a synchronised connection
	NET_EXT_TCP_CHALLENGE_ACK,	// a challenge ACK went out
	NET_EXT_TCP_HP_ACKS,		// an ACK processed from the fast path
	NET_EXT_TCP_PURE_ACKS,		// an ACK without data on the slow path
	NET_EXT_TCP_RCV_COALESCE,	// in-order data merged into the receive-queue tail
	NET_EXT_TCP_OFO_QUEUE,		// a segment queued out of order
	NET_EXT_TCP_OFO_DROP,		// out-of-order data dropped for memory
	NET_EXT_TCP_OFO_MERGE,		// out-of-order data covered by what was queued
	NET_EXT_TCP_OFO_PRUNED,		// the out-of-order queue was dropped for memory
	NET_EXT_TCP_PRUNE_CALLED,	// receive memory ran short and was pruned
	NET_EXT_TCP_RCV_PRUNED,		// pruning could not make room
	NET_EXT_TCP_DSACK_OLD_SENT,	// a D-SACK for data below rcv_nxt
	NET_EXT_TCP_DSACK_OFO_SENT,	// a D-SACK for duplicate out-of-order data
	NET_EXT_TCP_RENO_RECOVERY,	// fast retransmit after three duplicate ACKs
	NET_EXT_TCP_ABORT_FAILED,	// an abort's reset could not be built or sent
	NET_EXT_TCP_SYN_RETRANS,	// a SYN or SYN-ACK was sent again
	NET_EXT_TCP_ABORT_ON_TIMEOUT,	// retransmissions or keepalives gave up
	NET_EXT_TCP_TIMEOUTS,		// a retransmission timer fired outside recovery
	NET_EXT_TCP_DELAYED_ACKS,	// the delayed-ACK timer sent an ACK
	NET_EXT_TCP_DELAYED_ACK_LOCKED,	// the delayed-ACK timer found the sock owned
	NET_EXT_TCP_MIN_TTL_DROP,	// a segment or error arrived below the sock's minimum TTL
	NET_EXT_TCP_BACKLOG_DROP,	// an owned sock's backlog was full
	NET_EXT_TCP_PREQUEUE_DROPPED,	// an overfull prequeue was run without the reader
	NET_EXT_TCP_LOCKED_ICMP_DROPS,	// an ICMP error met a sock its user owned
	NET_EXT_TCP_OUT_OF_WINDOW_ICMPS,	// an ICMP error quoted a sequence outside the window
	NET_EXT_TCP_LISTEN_OVERFLOWS,	// a listener's accept queue was full
	NET_EXT_TCP_LISTEN_DROPS,	// a SYN or handshake on a listener was dropped
	NET_EXT_TCP_REQ_FULL_DO_COOKIES,	// a full SYN table was answered with a cookie
	NET_EXT_TCP_REQ_FULL_DROP,	// a full SYN table dropped a SYN
	NET_EXT_TCP_DEFER_ACCEPT_DROP,	// a bare final ACK waited for data (deferred accept)
	NET_EXT_TCP_EMBRYONIC_RESETS,	// a pending request was reset
	NET_EXT_TCP_TIMEWAIT_OVERFLOW,	// a closing sock found no TIME-WAIT room
	NET_EXT_TCP_DSACK_RECV,		// a D-SACK below the ACK arrived
	NET_EXT_TCP_DSACK_OFO_RECV,	// a D-SACK within the next SACK block arrived
	NET_EXT_TCP_DSACK_IGNORED_OLD,	// a D-SACK below the undo marker's window was ignored
	NET_EXT_TCP_DSACK_IGNORED_NO_UNDO,	// a D-SACK came with nothing to undo
	NET_EXT_TCP_SACK_DISCARD,	// a SACK block outside the window was ignored
	NET_EXT_TCP_LOST_RETRANSMIT,	// a retransmission was found lost by FACK
	NET_EXT_TCP_FAST_RETRANS,	// a segment marked lost went again in recovery
	NET_EXT_TCP_FORWARD_RETRANS,	// an unmarked hole below the highest SACK went again
	NET_EXT_TCP_SLOW_START_RETRANS,	// a segment marked lost went again after a timeout
	NET_EXT_TCP_FACK_REORDER,	// reordering seen with FACK
	NET_EXT_TCP_SACK_REORDER,	// reordering seen with SACK
	NET_EXT_TCP_RENO_REORDER,	// reordering seen from duplicate ACKs
	NET_EXT_TCP_SACK_RECOVERY,	// fast recovery began on SACK evidence
	NET_EXT_TCP_FULL_UNDO,		// a recovery proved unnecessary was undone at its end
	NET_EXT_TCP_PARTIAL_UNDO,	// a partial ACK proved reordering and undid the cut
	NET_EXT_TCP_DSACK_UNDO,		// D-SACKs for every retransmission undid the cut
	NET_EXT_TCP_LOSS_UNDO,		// a timeout's cut was undone
	NET_EXT_TCP_SPURIOUS_RTOS,	// F-RTO found a timeout spurious
	NET_EXT_TCP_LOSS_PROBE_RECOVERY,	// a tail-loss probe repaired a real loss
	NET_EXT_TCP_SACK_RENEGING,	// the peer dropped data it had SACKed
	NET_EXT_TCP_TS_REORDER,		// timestamps proved a partial ACK was reordering
	NET_EXT_TCP_SACK_RECOVERY_FAIL,	// a timeout fired during SACK recovery
	NET_EXT_TCP_RENO_RECOVERY_FAIL,	// a timeout fired during Reno recovery
	NET_EXT_TCP_LOSS_FAILURES,	// a timeout fired in the loss state
	NET_EXT_TCP_SACK_FAILURES,	// a timeout fired with SACKed data before recovery
	NET_EXT_TCP_RENO_FAILURES,	// a timeout fired with duplicate ACKs before recovery
	NET_EXT_TCP_PAWS_PASSIVE,	// a SYN's timestamp trailed the one the metrics cache kept
	NET_EXT_TCP_SYNCOOKIES_SENT,	// a SYN was answered with a cookie
	NET_EXT_TCP_SYNCOOKIES_RECV,	// an ACK carried a valid cookie
	NET_EXT_TCP_SYNCOOKIES_FAILED,	// an ACK to a listener carried no valid cookie
	NET_EXT_TCP_FASTOPEN_ACTIVE,	// the SYN-ACK acknowledged the data of our SYN
	NET_EXT_TCP_FASTOPEN_ACTIVE_FAIL,	// the data of our SYN had to be sent again
	NET_EXT_TCP_FASTOPEN_PASSIVE,	// a SYN with data made a child at once
	NET_EXT_TCP_FASTOPEN_PASSIVE_FAIL,	// a SYN's cookie was not valid
	NET_EXT_TCP_FASTOPEN_LISTEN_OVERFLOW,	// a listener had its limit of Fast Open children
	NET_EXT_TCP_FASTOPEN_COOKIE_REQD,	// a SYN asked for a cookie
	NET_EXT_TCP_NEW_DATA_SENT,	// segments of data sent the first time
	NET_EXT_TCP_RCV_COLLAPSED,	// a queued buffer was copied into a compact one
	NET_EXT_TCP_SACK_SHIFTED,	// SACKed data moved into the buffer before it
	NET_EXT_TCP_SACK_MERGED,	// a buffer emptied by such a move was freed
	NET_EXT_TCP_SACK_SHIFT_FALLBACK,	// SACKed data that could not move was tagged in place
	NET_EXT_MIB_MAX = 107,
};

// The TCP counters of RFC 4022, at their numbers.
enum tcp_stat : unsigned {
	TCP_MIB_NUM = 0,
	TCP_MIB_RTOALGORITHM,
	TCP_MIB_RTOMIN,
	TCP_MIB_RTOMAX,
	TCP_MIB_MAXCONN,
	TCP_MIB_ACTIVEOPENS,
	TCP_MIB_PASSIVEOPENS,
	TCP_MIB_ATTEMPTFAILS,
	TCP_MIB_ESTABRESETS,
	TCP_MIB_CURRESTAB,
	TCP_MIB_INSEGS,
	TCP_MIB_OUTSEGS,
	TCP_MIB_RETRANSSEGS,
	TCP_MIB_INERRS,
	TCP_MIB_OUTRSTS,
	TCP_MIB_CSUMERRORS,
};
constexpr unsigned TCP_MIB_MAX = 16;
constexpr unsigned UDP_MIB_MAX = 8;
constexpr unsigned ICMPMSG_MIB_MAX = 512;	// received type t at t, sent type t at 256 + t

// The blocks of one namespace.
struct ipv4_mib {
	u64 ip[IPSTATS_MIB_MAX];
	u32 tcp[TCP_MIB_MAX];
	u32 ext[NET_EXT_MIB_MAX];
	u32 udp[UDP_MIB_MAX];
	u32 udplite[UDP_MIB_MAX];
	u32 icmp[ICMP_MIB_MAX];
	u32 icmpmsg[ICMPMSG_MIB_MAX];
};

// The blocks of net; valid from the INET start-up on.
inline ipv4_mib *
net_ipv4_mib(const net_namespace *net)
{
	return static_cast<ipv4_mib *>(net->mib);
}

// Adds n to a 64-bit counter as its two 32-bit halves, low word first: the high word is
// touched only when the low one carries (or n has high bits), so a count costs about what
// a 32-bit one does. The value in memory is the plain 64-bit sum, which the readers take
// whole with interrupts off.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the low word comes first");
[[gnu::always_inline]] inline void
snmp_add64(u64 *counter, u64 n)
{
	u32 *half = reinterpret_cast<u32 *>(counter);
	const u32 low = half[0] + u32(n);
	half[0] = low;
	const u32 high = u32(n >> 32) + (low < u32(n));
	if (__builtin_expect(high != 0, 0))
		half[1] += high;
}

[[gnu::always_inline]] inline void
ip_stats_inc(ipv4_mib *mib, ipv4_stat field)
{
	snmp_add64(&mib->ip[field], 1);
}

[[gnu::always_inline]] inline void
ip_stats_add(ipv4_mib *mib, ipv4_stat field, u64 n)
{
	snmp_add64(&mib->ip[field], n);
}

[[gnu::always_inline]] inline void
ip_stats_inc(const net_namespace *net, ipv4_stat field)
{
	ip_stats_inc(net_ipv4_mib(net), field);
}

[[gnu::always_inline]] inline void
ip_stats_add(const net_namespace *net, ipv4_stat field, u64 n)
{
	ip_stats_add(net_ipv4_mib(net), field, n);
}

// One packet and its bytes: the pair of counters most paths count together (InReceives
// and InOctets, OutRequests or OutForwDatagrams and OutOctets), with the block found once.
[[gnu::always_inline]] inline void
ip_stats_packet(const net_namespace *net, ipv4_stat packets, ipv4_stat octets, u32 len)
{
	ipv4_mib *mib = net_ipv4_mib(net);
	ip_stats_inc(mib, packets);
	ip_stats_add(mib, octets, len);
}

inline void
icmp_stats_inc(const net_namespace *net, icmp_stat field)
{
	++net_ipv4_mib(net)->icmp[field];
}

// One received (out false) or sent (out true) ICMP message of type.
inline void
icmp_msg_stats_inc(const net_namespace *net, bool out, u8 type)
{
	++net_ipv4_mib(net)->icmpmsg[(out ? 256u : 0u) + type];
}

inline void
tcp_stats_add(const net_namespace *net, tcp_stat field, int n)
{
	net_ipv4_mib(net)->tcp[field] += u32(n);
}

inline void
net_ext_stats_inc(const net_namespace *net, net_ext_stat field)
{
	++net_ipv4_mib(net)->ext[field];
}

inline void
net_ext_stats_add(const net_namespace *net, net_ext_stat field, u32 n)
{
	net_ipv4_mib(net)->ext[field] += n;
}

// Allocates the blocks of each namespace (the INET start-up registers it).
extern pernet_ops ipv4_mib_ops;

// The value of a 32-bit counter of a block, and of an IP counter, read with interrupts off
// so that the two halves belong together.
[[nodiscard]] u32 snmp_fold_field(const u32 *block, unsigned index);
[[nodiscard]] u64 snmp_fold_field64(const u64 *block, unsigned index);

} // namespace kernel
