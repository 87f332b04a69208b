// Neighbour discovery: the wire layout of its five messages and their options, the IPv6
// neighbour table, the messages IPv6 sends (solicitations, advertisements, router
// solicitations) and the receive handler ICMPv6 hands types 133-137 to.
//
// Sending runs in process, timer and softirq context and allocates atomically; receiving
// runs in softirq context.
#pragma once

#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/types.h>

namespace kernel {

struct neigh_table;
struct neighbour;
struct net_device;
struct sk_buff;

// ---- Wire layout (network order) ----

// Neighbour Solicitation and Advertisement: the ICMPv6 header (the advertisement's flags
// in its first byte after the checksum), then the target.
struct nd_msg {
	icmp6hdr icmph;
	in6_addr target;
	u8 opt[];
};
static_assert(sizeof(nd_msg) == 24);

struct rs_msg {
	icmp6hdr icmph;
	u8 opt[];
};
static_assert(sizeof(rs_msg) == 8);

// Router Advertisement: hop limit, flags and router lifetime sit in the ICMPv6 header.
struct ra_msg {
	icmp6hdr icmph;
	u32 reachable_time;		// ms
	u32 retrans_timer;		// ms
};
static_assert(sizeof(ra_msg) == 16);

struct rd_msg {
	icmp6hdr icmph;
	in6_addr target;
	in6_addr dest;
	u8 opt[];
};
static_assert(sizeof(rd_msg) == 40);

struct nd_opt_hdr {
	u8 type;
	u8 len;				// units of 8 bytes; 0 is invalid
};
static_assert(sizeof(nd_opt_hdr) == 2);

// Byte offsets inside the ICMPv6 header of a Router Advertisement.
constexpr unsigned RA_HOP_LIMIT = 4;
constexpr unsigned RA_FLAGS = 5;
constexpr unsigned RA_LIFETIME = 6;

constexpr u8 RA_FLAG_MANAGED = 0x80;
constexpr u8 RA_FLAG_OTHER = 0x40;

// The advertisement's flag byte (first byte after the checksum).
constexpr u8 NA_FLAG_ROUTER = 0x80;
constexpr u8 NA_FLAG_SOLICITED = 0x40;
constexpr u8 NA_FLAG_OVERRIDE = 0x20;

constexpr u8 ND_OPT_SOURCE_LL_ADDR = 1;
constexpr u8 ND_OPT_TARGET_LL_ADDR = 2;
constexpr u8 ND_OPT_PREFIX_INFO = 3;
constexpr u8 ND_OPT_REDIRECT_HDR = 4;
constexpr u8 ND_OPT_MTU = 5;
constexpr u8 ND_OPT_RDNSS = 25;
constexpr u8 ND_OPT_DNSSL = 31;

// The Redirected Header option's own header: type, length, 6 reserved bytes.
constexpr unsigned ND_OPT_REDIRECT_HDR_LEN = 8;

// ---- The table ----

extern neigh_table ndisc_table;

// The link-layer address of multicast address on dev: 0, or -EINVAL. dir nonzero lets
// other link types fall back to their broadcast address.
int ndisc_mc_map(const in6_addr *addr, u8 *buf, const net_device *dev, int dir);

// ---- Output ----

// The send of skb to nexthop on dev when the entry found under RCU (n, or null when there
// is none) is not connected with a cached header: n, or an entry made now, sends it (and
// resolves the address first when it must). The neighbour layer's result, or -ENOENT when
// no entry could be had (skb is the caller's then). The caller holds rcu_read_lock_bh.
int ip6_neigh_resolve_send(sk_buff *skb, net_device *dev, const in6_addr *nexthop,
			   neighbour *n);

// ---- Sending ----

// A solicitation for target to daddr from saddr (null: a usable link-local address of dev,
// and nothing is sent without one). n is the entry probing, or null.
void ndisc_ns_send(net_device *dev, neighbour *n, const in6_addr *target,
		   const in6_addr *daddr, const in6_addr *saddr);
void ndisc_na_send(net_device *dev, neighbour *n, const in6_addr *daddr,
		   const in6_addr *target, bool router, bool solicited, bool override,
		   bool include_lladdr);
void ndisc_rs_send(net_device *dev, const in6_addr *saddr, const in6_addr *daddr);
// Unsolicited advertisements of every address of dev to ff02::1.
void ndisc_unsolicited_na(net_device *dev);
// A redirect for the forwarded packet skb (which stays the caller's) towards target,
// sent to its source from a link-local address of its device; nothing when not allowed.
void ndisc_redirect_send(sk_buff *skb, const in6_addr *target);

// ---- Receiving ----

// Types 133-137 with the data at the ICMPv6 header; skb stays the caller's. 0.
int ndisc_receive(sk_buff *skb) REQUIRES(bh_off);
// The Target Link-Layer Address option of a Redirect's opt_len bytes of options, for the
// device dev it came in on: 0 with *lladdr the address (null when there is no such
// option), or -EINVAL when an option is malformed or the address does not fit dev.
[[nodiscard]] int ndisc_redirect_lladdr(const u8 *opt, int opt_len, const net_device *dev,
					const u8 **lladdr);

// The handler of the reachable and retransmission time files of net/ipv6/neigh/*.
int ndisc_neigh_sysctl(const sysctl_table *t, int write, user_ptr<void> buffer, size_t *lenp,
		       s64 *ppos);

// ---- Start (steps of the family's start) ----

[[nodiscard]] int ndisc_subsystem_init();
void ndisc_subsystem_exit();
[[nodiscard]] int ndisc_notifier_init();
void ndisc_notifier_exit();

} // namespace kernel
