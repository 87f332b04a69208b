// MLD frames entering the bridge: v1 and v2 reports join, dones leave, general queries elect
// the querier and mark router ports, group queries lower the timers. A malformed message
// (short, past its packet, wrong checksum, a general query to another address than
// ff02::1) is refused before any table update.
#include <kernel/errno.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <lib/string.h>
#include <uapi/net/icmpv6.h>
#include <uapi/net/in.h>

#include "br_multicast.h"

namespace kernel {

namespace {

// Kept in network byte order, so it compares directly with the address bytes of a frame.
constexpr u8 all_nodes[16] = {0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Reads byte by byte, so p needs no alignment: the bytes 0x01, 0x02 give 0x0102 on either
// endianness.
u16
be16_at(const u8 *p)
{
	return static_cast<u16>((p[0] << 8) | p[1]);
}

bool
is_all_nodes(const u8 *a)
{
	return !memcmp(a, all_nodes, 16);
}

// An all-zero group field is what makes a query general.
bool
is_any(const u8 *a)
{
	for (unsigned i = 0; i < 16; i++)
		if (a[i])
			return false;
	return true;
}

// The vid is not taken from the frame, so a report, a done and a query for one group lead to the
// same table entry.
br_group_key
v6_key(const u8 *addr)
{
	br_group_key key{};
	memcpy(key.addr, addr, 16);
	key.proto = BR_PROTO_IPV6;
	return key;
}

// An MLDv2 maximum response code in ticks, at least one: codes from 32768 are floating
// point milliseconds.
unsigned long
v2_max_delay(u16 code)
{
	// Code 0x8000 has mantissa 0 and exponent 0: 0x1000 << 3 = 32768 ms, which carries on where
	// the plain range ends. The largest, 0xFFFF, gives 0x1FFF << 10 = 8387584 ms and still fits.
	const unsigned ms = code < 32768 ? code : ((code & 0x0FFFu) | 0x1000u) << (((code >> 12) & 7) + 3);
	const unsigned long j = msecs_to_jiffies(ms);
	return j ? j : 1;
}

int
mld_query(bridge_device *br, bridge_port *p, const u8 *ip6, const u8 *m, unsigned len)
	REQUIRES(br->multicast_lock)
{
	if (!netif_running(br->dev) || (p && p->state == BR_STATE_DISABLED))
		return 0;
	in6_addr src;
	memcpy(&src, ip6 + 8, 16);
	// A query from a source that is not link-local is refused before it can take part in the
	// election.
	if (!(ipv6_addr_type(&src) & IPV6_ADDR_LINKLOCAL))
		return -EINVAL;
	const u8 *group = nullptr;
	unsigned long max_delay;
	// The length alone tells the versions apart: exactly 24 bytes is MLDv1, 28 or more is MLDv2,
	// anything else is malformed.
	if (len == 24) {
		max_delay = msecs_to_jiffies(be16_at(m + 4));
		if (!max_delay)
			return 0;
		group = m + 8;
	} else {
		if (len < 28)
			return -EINVAL;
		// Only a query without sources sets the group. One that lists sources leaves it null and
		// changes nothing, since sources are not tracked here.
		if (!be16_at(m + 26))
			group = m + 8;
		max_delay = v2_max_delay(be16_at(m + 4));
	}
	if (!group)
		return 0;
	if (is_any(group)) {
		if (!is_all_nodes(ip6 + 24))
			return -EINVAL;
		// Only general queries reach the election; the key here holds the sender's address, not a
		// group.
		br_snoop_query_seen(br, p, v6_key(ip6 + 8), max_delay);
		return 0;
	}
	// With a delay of one second and the default count of 2, members of the group have two seconds
	// left to report again. A group not in the table has no timers to lower.
	br_mdb_group *g = br_mdb_find(br->mdb, v6_key(group));
	if (g)
		br_snoop_lower_group_timers(g, jiffies + max_delay * br->multicast_last_member_count);
	return 0;
}

// As for IGMPv3, the records' extent and groups are checked before any joins.
int
mld2_report(bridge_device *br, bridge_port *p, const u8 *m, unsigned len, const u8 *mac)
	REQUIRES(br->multicast_lock)
{
	const unsigned records = be16_at(m + 6);
	// Pass 0 only validates and pass 1 joins, so a bad last record leaves no joins from the
	// records before it. A join that fails in pass 1 does keep the earlier ones.
	for (int pass = 0; pass < 2; pass++) {
		unsigned at = 8;
		for (unsigned i = 0; i < records; i++) {
			if (at + 4 > len)
				return -EINVAL;
			const u8 *rec = m + at;
			// A record is 4 bytes of header, 16 of group, 16 per source and 4 per auxiliary word:
			// two sources and one word make 20 + 32 + 4 = 56.
			const unsigned size = 20 + 16 * be16_at(rec + 2) + 4 * rec[1];
			if (at + 20 + 16 * be16_at(rec + 2) > len)
				return -EINVAL;
			at += size;
			// Types 1 to 6 are handled alike, as joins. An unknown type is skipped, which works
			// because the offset has already moved past it.
			if (rec[0] < 1 || rec[0] > 6)
				continue;
			if (rec[4] != 0xff)
				return -EINVAL;
			if (!pass || is_all_nodes(rec + 4))
				continue;
			const int err = br_snoop_join(br, p, v6_key(rec + 4), mac);
			if (err)
				return err;
		}
	}
	return 0;
}

} // namespace

int
br_snoop_mld_receive(bridge_device *br, bridge_port *p, sk_buff *skb, const u8 *mac)
{
	bridge_input_record *cb = BR_INPUT_SKB_CB(skb);
	if (!pskb_may_pull(skb, 40))
		return -EINVAL;
	const u8 *ip6 = skb->data;
	if ((ip6[0] >> 4) != 6)
		return 0;
	// Set before the frame is known to be MLD, so it also holds for ordinary IPv6 frames that
	// return 0 further down.
	if (!is_all_nodes(ip6 + 24))
		cb->routers_only = 1;
	const unsigned payload = be16_at(ip6 + 4);
	// MLD travels behind a hop-by-hop header (next header 0) that carries the router alert; a
	// frame without one is not looked at further.
	if (ip6[6] != 0 || !payload)
		return 0;
	if (payload + 40 > skb->len)
		return -EINVAL;
	u8 nexthdr = ip6[6];
	u16 frag_off = 0;
	const int off = ipv6_skip_exthdr(skb, 40, &nexthdr, &frag_off);
	if (off < 0 || nexthdr != IPPROTO_ICMPV6)
		return 0;
	if (unsigned(off) + 8 > payload + 40 || !pskb_may_pull(skb, unsigned(off) + 8))
		return -EINVAL;
	// Taken from the IPv6 payload length and not from skb->len, so link padding counts neither in
	// the length checks nor in the checksum. A payload of 32 with the message at 48 gives 24, an
	// MLDv1 message.
	const unsigned len = payload + 40 - unsigned(off);
	const u8 type = skb->data[off];
	if (type != ICMPV6_MGM_QUERY && type != ICMPV6_MGM_REPORT && type != ICMPV6_MGM_REDUCTION &&
	    type != ICMPV6_MLD2_REPORT)
		return 0;
	if (!pskb_may_pull(skb, unsigned(off) + len))
		return -EINVAL;
	// The pull may have moved the header data, so the pointer from before it must not be used
	// again.
	ip6 = skb->data;
	in6_addr saddr, daddr;
	memcpy(&saddr, ip6 + 8, 16);
	memcpy(&daddr, ip6 + 24, 16);
	// Summed over the message with its checksum field included, a correct one folds to zero.
	if (csum_ipv6_magic(&saddr, &daddr, len, IPPROTO_ICMPV6,
			    skb_checksum(skb, off, int(len), 0)))
		return -EINVAL;
	const u8 *m = ip6 + off;
	cb->snoop_control = 1;
	// Taken only after parsing and checksumming; the handlers below change the table and timers
	// and need it held.
	spin_bh_guard guard(&br->multicast_lock);
	switch (type) {
	case ICMPV6_MGM_REPORT:
		if (len < 24)
			return -EINVAL;
		cb->routers_only = 1;
		if (m[8] != 0xff)
			return -EINVAL;
		if (is_all_nodes(m + 8))
			return 0;
		return br_snoop_join(br, p, v6_key(m + 8), mac);
	case ICMPV6_MLD2_REPORT:
		return mld2_report(br, p, m, len, mac);
	case ICMPV6_MGM_QUERY:
		return mld_query(br, p, ip6, m, len);
	default:
		if (len < 24)
			return -EINVAL;
		if (!is_all_nodes(m + 8))
			br_snoop_leave(br, p, v6_key(m + 8), mac);
		return 0;
	}
}

} // namespace kernel
