// The bridge's own queries: IGMPv2 and MLDv1 general and group queries, sent out of each
// port and to the bridge device's own stack while the bridge is querier, a few start-up
// queries at the shorter interval first, then one per query interval.
#include <kernel/checksum.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <lib/string.h>
#include <uapi/net/igmp.h>
#include <uapi/netlink/rtnetlink.h>

#include "br_multicast.h"

namespace kernel {

namespace {

// 14 bytes of Ethernet, 24 of IPv4 with the router alert option, 8 of IGMP.
constexpr unsigned IGMP_QUERY_LEN = 46;
// 14 bytes of Ethernet, 40 of IPv6, 8 of hop-by-hop options, 24 of MLD.
constexpr unsigned MLD_QUERY_LEN = 86;

void
put16(u8 *p, unsigned v)
{
	p[0] = static_cast<u8>(v >> 8);
	p[1] = static_cast<u8>(v);
}

// Looks at the whole address field, so an IPv4 key must have zeros behind its first four bytes.
bool
key_is_general(const br_group_key &key)
{
	for (u8 b : key.addr)
		if (b)
			return false;
	return true;
}

void
eth_header(bridge_device *br, u8 *f, const u8 *dst, u16 proto)
{
	memcpy(f, dst, 6);
	memcpy(f + 6, br->dev->dev_addr, 6);
	// Copied as it lies in memory, so proto must already be in network byte order.
	memcpy(f + 12, &proto, 2);
}

sk_buff *
igmp_query(bridge_device *br, const br_group_key &key)
{
	sk_buff *skb = __netdev_alloc_skb_ip_align(br->dev, IGMP_QUERY_LEN, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	u8 *f = skb_put(skb, IGMP_QUERY_LEN);
	// Fields not written below rely on this, among them the checksums, which must be zero while
	// they are computed.
	memset(f, 0, IGMP_QUERY_LEN);
	static const u8 all_hosts_mac[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	eth_header(br, f, all_hosts_mac, BR_PROTO_IPV4);
	u8 *ip = f + 14;
	// Version 4 and a header of six words, 24 bytes; with 8 of IGMP this makes the total length of
	// 32.
	ip[0] = 0x46;
	ip[1] = 0xC0;
	put16(ip + 2, 32);
	put16(ip + 6, 0x4000);
	// A TTL of 1 keeps the query on the local link.
	ip[8] = 1;
	ip[9] = 2;
	// Otherwise the source stays zero. br_snoop_query_seen treats a recorded zero as no address,
	// so any other querier then wins.
	if (br->multicast_query_use_ifaddr) {
		const u32 src = inet_select_addr(br->dev, 0, RT_SCOPE_LINK);
		memcpy(ip + 12, &src, 4);
	}
	static const u8 all_hosts[4] = {224, 0, 0, 1};
	memcpy(ip + 16, all_hosts, 4);
	static const u8 router_alert[4] = {0x94, 0x04, 0x00, 0x00};
	memcpy(ip + 20, router_alert, 4);
	// The header must be complete by now, as the sum covers its six words.
	const u16 ipsum = ip_fast_csum(ip, 6);
	memcpy(ip + 10, &ipsum, 2);
	u8 *ig = ip + 24;
	ig[0] = IGMP_HOST_MEMBERSHIP_QUERY;
	const bool general = key_is_general(key);
	const unsigned long delay =
		general ? br->multicast_query_response_interval : br->multicast_last_member_interval;
	// IGMP counts in tenths of a second: the default response interval of 10 * HZ gives 100, the
	// last member interval of HZ gives 10.
	ig[1] = static_cast<u8>(delay / (HZ / 10));
	memcpy(ig + 4, key.addr, 4);
	const u16 sum = csum_fold(csum_partial(ig, 8, 0));
	memcpy(ig + 2, &sum, 2);
	return skb;
}

sk_buff *
mld_query(bridge_device *br, const br_group_key &key)
{
	static const u8 all_nodes[16] = {0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	in6_addr daddr, saddr;
	memcpy(&daddr, all_nodes, 16);
	// MLD needs a real source address; while the bridge device has none that suits, no query is
	// built.
	if (ipv6_dev_get_saddr(dev_net(br->dev), br->dev, &daddr, 0, &saddr))
		return nullptr;
	sk_buff *skb = __netdev_alloc_skb_ip_align(br->dev, MLD_QUERY_LEN, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	u8 *f = skb_put(skb, MLD_QUERY_LEN);
	memset(f, 0, MLD_QUERY_LEN);
	static const u8 all_nodes_mac[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
	eth_header(br, f, all_nodes_mac, BR_PROTO_IPV6);
	u8 *ip6 = f + 14;
	ip6[0] = 0x60;
	// 8 bytes of hop-by-hop options plus 24 of MLD; the fixed header is not counted.
	put16(ip6 + 4, 32);
	ip6[6] = 0;
	ip6[7] = 1;
	memcpy(ip6 + 8, &saddr, 16);
	memcpy(ip6 + 24, &daddr, 16);
	u8 *hbh = ip6 + 40;
	// ICMPv6 follows. The length byte after it stays zero, which means 8 bytes, and the two zero
	// bytes behind the router alert option are padding.
	hbh[0] = 58;
	static const u8 router_alert[4] = {5, 2, 0, 0};
	memcpy(hbh + 2, router_alert, 4);
	u8 *m = hbh + 8;
	m[0] = 130;
	const bool general = key_is_general(key);
	const unsigned long delay =
		general ? br->multicast_query_response_interval : br->multicast_last_member_interval;
	// MLDv1 counts in milliseconds, so the default response interval becomes 10000.
	put16(m + 4, jiffies_to_msecs(delay) & 0xFFFF);
	memcpy(m + 8, key.addr, 16);
	const u16 sum = csum_ipv6_magic(&saddr, &daddr, 24, 58, csum_partial(m, 24, 0));
	memcpy(m + 2, &sum, 2);
	return skb;
}

// A null p selects the bridge's own query state.
br_own_query *
own_query(bridge_device *br, bridge_port *p, bool v4)
{
	if (p)
		return v4 ? &p->own_query4 : &p->own_query6;
	return v4 ? &br->own_query4 : &br->own_query6;
}

// One own general query of the family if the bridge is querier and nobody else is, and
// the timer again for the next one.
void
send_query(bridge_device *br, bridge_port *p, bool v4)
{
	// Returning here leaves the timer idle, so the sequence of queries ends until something
	// restarts it, such as br_snoop_start_querier.
	if (!netif_running(br->dev) || br->multicast_disabled || !br->multicast_querier)
		return;
	// Another querier has taken over. When its timer runs out, other_querier_expired starts the
	// bridge's queries again.
	if (timer_pending(v4 ? &br->other_querier4 : &br->other_querier6))
		return;
	br_group_key key{};
	key.proto = v4 ? BR_PROTO_IPV4 : BR_PROTO_IPV6;
	br_snoop_build_query(br, p, key);
	br_own_query *q = own_query(br, p, v4);
	// The expiry handlers count the query before calling. With the defaults the first leaves the
	// count at 1 and the next follows after 31.25 seconds; the second makes it 2 and the interval
	// becomes 125 seconds.
	const unsigned long next = q->startup_sent < br->multicast_startup_query_count
					   ? br->multicast_startup_query_interval
					   : br->multicast_query_interval;
	(void)mod_timer(&q->timer, jiffies + next);
}

void
port_query_expired(bridge_port *p, bool v4)
{
	bridge_device *br = p->br;
	spin_bh_guard guard(&br->multicast_lock);
	// No query and no new timer on such a port; br_snoop_port_enable or br_snoop_start_querier
	// sets it going again.
	if (p->state == BR_STATE_DISABLED || p->state == BR_STATE_BLOCKING)
		return;
	br_own_query *q = own_query(br, p, v4);
	if (q->startup_sent < br->multicast_startup_query_count)
		q->startup_sent++;
	send_query(br, p, v4);
}

void
port_query4_timer(unsigned long data)
{
	port_query_expired(reinterpret_cast<bridge_port *>(data), true);
}

void
port_query6_timer(unsigned long data)
{
	port_query_expired(reinterpret_cast<bridge_port *>(data), false);
}

void
own_query_expired(bridge_device *br, bool v4)
{
	spin_bh_guard guard(&br->multicast_lock);
	br_own_query *q = own_query(br, nullptr, v4);
	if (q->startup_sent < br->multicast_startup_query_count)
		q->startup_sent++;
	(v4 ? br->querier4_port : br->querier6_port) = nullptr;	// the bridge is querier
	send_query(br, nullptr, v4);
}

void
own_query4_timer(unsigned long data)
{
	own_query_expired(reinterpret_cast<bridge_device *>(data), true);
}

void
own_query6_timer(unsigned long data)
{
	own_query_expired(reinterpret_cast<bridge_device *>(data), false);
}

// Sends nothing itself: the timer is due at once and its callback sends the first start-up query.
void
query_restart(br_own_query *q)
{
	q->startup_sent = 0;
	del_timer(&q->timer);
	(void)mod_timer(&q->timer, jiffies);
}

// The other querier has been silent for a whole querier interval. Whether the bridge takes its
// place is decided in send_query, which checks multicast_querier.
void
other_querier_expired(bridge_device *br, bool v4)
{
	spin_bh_guard guard(&br->multicast_lock);
	if (netif_running(br->dev) && !br->multicast_disabled)
		br_snoop_start_querier(br, v4);
}

} // namespace

// Also sends group queries, for br_snoop_leave. If no frame can be built the query is silently
// dropped, and the timers bring the next one.
void
br_snoop_build_query(bridge_device *br, bridge_port *p, const br_group_key &key)
{
	const bool v4 = key.proto == BR_PROTO_IPV4;
	sk_buff *skb = v4 ? igmp_query(br, key) : mld_query(br, key);
	if (!skb)
		return;
	// Pulls the Ethernet header, so from here skb->data is the IP header and the source address
	// lies at 12 for IPv4 and at 8 for IPv6.
	skb->protocol = eth_type_trans(skb, br->dev);
	skb_reset_network_header(skb);
	if (p) {
		br_deliver(p, skb);
		return;
	}
	// A query to the bridge's own stack also records its source as the querier's, the address that
	// br_snoop_query_seen measures others against. Queries sent out of a port do not.
	if (v4)
		memcpy(br->querier4, skb->data + 12, 4);
	else
		memcpy(br->querier6, skb->data + 8, 16);
	(void)netif_rx(skb);
}

// Restarts the start-up series of one family on the bridge and on its ports that are neither
// disabled nor blocking. Callers hold multicast_lock.
void
br_snoop_start_querier(bridge_device *br, bool v4)
{
	br_own_query *q = own_query(br, nullptr, v4);
	q->startup_sent = 0;
	if (!br->multicast_disabled)
		(void)mod_timer(&q->timer, jiffies);
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list)
		if (p->state != BR_STATE_DISABLED && p->state != BR_STATE_BLOCKING)
			query_restart(own_query(br, p, v4));
}

void
br_snoop_other_querier4_timer(unsigned long data)
{
	other_querier_expired(reinterpret_cast<bridge_device *>(data), true);
}

void
br_snoop_other_querier6_timer(unsigned long data)
{
	other_querier_expired(reinterpret_cast<bridge_device *>(data), false);
}

// The timer data is the port or the bridge, and the callback casts it back to that type, so the
// two sets of callbacks must not be mixed.
void
br_snoop_own_query_init(bridge_device *br, bridge_port *p)
{
	if (p) {
		const auto data = reinterpret_cast<unsigned long>(p);
		setup_timer(&p->own_query4.timer, port_query4_timer, data, 0);
		setup_timer(&p->own_query6.timer, port_query6_timer, data, 0);
		return;
	}
	const auto data = reinterpret_cast<unsigned long>(br);
	setup_timer(&br->own_query4.timer, own_query4_timer, data, 0);
	setup_timer(&br->own_query6.timer, own_query6_timer, data, 0);
}

// Does not wait for a callback already running; that one takes multicast_lock and checks the state
// again before it sends.
void
br_snoop_own_query_stop(bridge_device *br, bridge_port *p)
{
	del_timer(&own_query(br, p, true)->timer);
	del_timer(&own_query(br, p, false)->timer);
}

void
br_snoop_bridge_open(bridge_device *br)
{
	spin_bh_guard guard(&br->multicast_lock);
	// Reset even while snooping is off, so the counts are fresh when it is switched on.
	br->own_query4.startup_sent = 0;
	br->own_query6.startup_sent = 0;
	if (br->multicast_disabled)
		return;
	(void)mod_timer(&br->own_query4.timer, jiffies);
	(void)mod_timer(&br->own_query6.timer, jiffies);
}

// Starts the port's queries for both families. With snooping off or the bridge down nothing is
// armed.
void
br_snoop_port_enable(bridge_port *p)
{
	bridge_device *br = p->br;
	spin_bh_guard guard(&br->multicast_lock);
	if (br->multicast_disabled || !netif_running(br->dev))
		return;
	query_restart(&p->own_query4);
	query_restart(&p->own_query6);
}

} // namespace kernel
