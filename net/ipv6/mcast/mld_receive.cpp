// Queries and reports from the link. A query is taken only from a link-local source with hop
// limit 1 and the MLD router alert; its length picks MLDv1 or MLDv2, and an MLDv1 query
// puts the device into MLDv1 compatibility for the querier's lifetime. Another listener's
// MLDv1 report suppresses this host's pending one.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_packet.h>

#include "mld_internal.h"

namespace kernel {

// Turns incoming MLD messages into timer changes on a device's groups. mld_query_receive checks
// the source, group and length, then query_locked works under the MLD lock: it refreshes the
// querier variables through v1_query or v2_querier and starts the general-query timer or the
// timers of the groups asked about. mld_report_receive does the opposite and stops a group's
// timer. Both expect the skb data to begin 8 bytes into the ICMPv6 message, so pull lengths are 8
// less than message offsets.
extern int sysctl_mld_qrv;

namespace {

constexpr unsigned MLD_V1_LEN = 24;
constexpr unsigned MLD_V2_LEN = 28;

// The MLDv2 maximum response code in milliseconds.
unsigned long
mrc_to_ms(u16 code)
{
	if (code < 0x8000)
		return code;
	// Floating point: 12 bits of mantissa with an implied leading one, and 3 bits of exponent.
	// 0x8000 gives 0x1000 << 3 = 32768, which continues the linear range, and 0x9001 gives 0x1001
	// << 4 = 65552.
	return static_cast<unsigned long>((code & 0xfff) | 0x1000) << (((code >> 12) & 7) + 3);
}

unsigned long
qqic_to_s(u8 qqic)
{
	if (qqic < 128)
		return qqic;
	// The same scheme with a 4-bit mantissa: 128 gives 16 << 3 = 128, and 0x9a gives 26 << 4 = 416
	// seconds.
	return static_cast<unsigned long>((qqic & 0xf) | 0x10) << (((qqic >> 4) & 7) + 3);
}

unsigned long
at_least_one(unsigned long j)
{
	return j ? j : 1;
}

// The ICMPv6 message of skb (its first byte) and its length from the IPv6 header.
const u8 *
message(const sk_buff *skb, unsigned *len)
{
	const ipv6hdr *hdr = ipv6_hdr(skb);
	const u8 *msg = skb->head + skb->l4_off;
	*len = be16_to_cpu(hdr->payload_len) + sizeof(ipv6hdr) -
	       unsigned(msg - reinterpret_cast<const u8 *>(hdr));
	return msg;
}

bool
query_source_ok(const sk_buff *skb)
{
	const ipv6hdr *hdr = ipv6_hdr(skb);
	// Router alert value 0 is the one that stands for MLD, so an alert with another value does not
	// count.
	return (ipv6_addr_type(&hdr->saddr) & IPV6_ADDR_LINKLOCAL) && hdr->hop_limit == 1 &&
	       (IP6CB(const_cast<sk_buff *>(skb))->flags & IP6SKB_ROUTERALERT) &&
	       IP6CB(const_cast<sk_buff *>(skb))->ra == 0;
}

// An MLDv1 query (or any query in compatibility mode).
int
v1_query(inet6_device *idev, const u8 *msg, unsigned len)
{
	// A host forced to version 2 ignores MLDv1 queries and never enters compatibility mode through
	// them.
	if (mld_forced_version(idev) == 2)
		return -EINVAL;
	mld_msg m;
	memcpy(&m, msg, sizeof(m));
	unsigned long delay = be16_to_cpu(m.max_delay);
	// A longer message is an MLDv2 query handled in compatibility mode. Its code is linear only
	// below 32768, so larger values are capped rather than read as milliseconds.
	if (len != MLD_V1_LEN && delay > 32767)
		delay = 32767;
	idev->mld.max_delay = at_least_one(msecs_to_jiffies(static_cast<unsigned>(delay)));
	// This stores the end of compatibility mode, not the time of the query: with qrv 2, qi 125 s
	// and qri 10 s it lies 260 s ahead. Only a true MLDv1 query extends it.
	if (len == MLD_V1_LEN)
		idev->mld.v1_seen = jiffies + idev->mld.qrv * idev->mld.qi + idev->mld.qri;
	mld_stop_query_timers(idev);
	// MLDv1 has no state-change records, so what was waiting to be reported in them is dropped.
	mld_clear_deleted(idev);
	return 0;
}

// The MLDv2 querier variables of a query; false when it is not acceptable.
void
v2_querier(inet6_device *idev, const mld2_query *q, unsigned long max_delay)
{
	// The low three bits hold the robustness value; zero means the querier gave none, and the
	// previous value stays.
	const u8 qrv = q->s_qrv & 7;
	if (qrv)
		idev->mld.qrv = qrv;
	// The floor is the sysctl value but at most 2: a sysctl of 1 permits 1, while a sysctl of 5
	// still clamps only to 2.
	const unsigned floor = sysctl_mld_qrv < 2 ? unsigned(sysctl_mld_qrv) : 2;
	if (idev->mld.qrv < floor) {
		if (net_ratelimit())
			printk(KERN_WARNING "IPv6: MLD: clamping QRV from %u to %u!\n",
			       unsigned(idev->mld.qrv), floor);
		idev->mld.qrv = static_cast<u8>(floor);
	}
	idev->mld.qi = qqic_to_s(q->qqic) * HZ;
	idev->mld.qri = msecs_to_jiffies(static_cast<unsigned>(mrc_to_ms(be16_to_cpu(q->max_code))));
	idev->mld.max_delay = max_delay;
}

void
schedule_group(mc6_group *g, bool marking, unsigned n, const in6_addr *srcs,
	       unsigned long max_delay)
{
	// A pending answer may cover the whole group, so a source-specific query must not narrow it; a
	// group-wide query does widen a pending source-specific one. With no timer running, the query
	// alone decides.
	if (g->flags & MC6_TIMER_RUNNING) {
		if (!marking)
			g->flags &= ~MC6_GSQUERY;
	} else if (marking) {
		g->flags |= MC6_GSQUERY;
	} else {
		g->flags &= ~MC6_GSQUERY;
	}
	// For a source-specific query, a report is scheduled only if marking finds something to
	// answer.
	if (!(g->flags & MC6_GSQUERY) || mld_mark_queried_sources(g, n, srcs))
		mld_group_schedule_report(g, max_delay);
}

int
query_locked(sk_buff *skb, inet6_device *idev, const u8 *msg, unsigned len)
{
	in6_addr group;
	memcpy(&group, msg + 8, sizeof(group));
	bool marking = false;
	unsigned n = 0;
	const in6_addr *srcs = nullptr;
	if (len == MLD_V1_LEN || mld_v1_compat_active(idev)) {
		if (const int err = v1_query(idev, msg, len))
			return err;
	} else if (len >= MLD_V2_LEN) {
		if (!pskb_may_pull(skb, MLD_V2_LEN - 8))
			return -EINVAL;
		// pskb_may_pull can move the header into a new buffer, so pointers into the message are
		// taken again after each pull.
		msg = skb->head + skb->l4_off;
		const auto *q = reinterpret_cast<const mld2_query *>(msg);
		const unsigned long max_delay = at_least_one(
			msecs_to_jiffies(static_cast<unsigned>(mrc_to_ms(be16_to_cpu(q->max_code)))));
		n = be16_to_cpu(q->source_count);
		if (ipv6_addr_any(&group) && n)
			return -EINVAL;
		// The count comes from the packet, so it is checked against the message length first: 3
		// sources need 28 + 48 = 76 bytes.
		if (n && (MLD_V2_LEN + 16 * n > len || !pskb_may_pull(skb, MLD_V2_LEN - 8 + 16 * n)))
			return -EINVAL;
		msg = skb->head + skb->l4_off;
		q = reinterpret_cast<const mld2_query *>(msg);
		v2_querier(idev, q, max_delay);
		// A general MLDv2 query is answered for the whole device by one timer, not by a timer per
		// group.
		if (ipv6_addr_any(&group)) {
			mld_gq_timer_start(idev);
			return 0;
		}
		marking = n > 0;
		srcs = q->sources;
	} else {
		return -EINVAL;
	}
	const unsigned long max_delay = idev->mld.max_delay;
	if (ipv6_addr_any(&group)) {
		for (mc6_group *g = mc6_first_group(idev); g; g = g->next)
			mld_group_schedule_report(g, max_delay);
		return 0;
	}
	if (mc6_group *g = mc6_find_group(idev, &group))
		schedule_group(g, marking, n, srcs, max_delay);
	return 0;
}

} // namespace

int
mld_query_receive(sk_buff *skb)
{
	// With the 8 bytes already pulled, 16 more make the group address at offset 8 readable, which
	// is also all that an MLDv1 message holds.
	if (!pskb_may_pull(skb, 16))
		return -EINVAL;
	if (!query_source_ok(skb))
		return -EINVAL;
	inet6_device *idev = __in6_dev_get(skb->dev);
	if (!idev)
		return 0;
	unsigned len;
	const u8 *msg = message(skb, &len);
	in6_addr group;
	memcpy(&group, msg + 8, sizeof(group));
	if (!ipv6_addr_any(&group) && !ipv6_addr_is_multicast(&group))
		return -EINVAL;
	// Exactly 24 bytes is MLDv1 and 28 or more is MLDv2; 25 to 27 fit neither.
	if (len < MLD_V1_LEN || (len > MLD_V1_LEN && len < MLD_V2_LEN))
		return -EINVAL;
	rcu_read_lock();
	int err;
	{
		spin_bh_guard guard(&idev->mld.lock);
		err = query_locked(skb, idev, msg, len);
	}
	rcu_read_unlock();
	return err;
}

int
mld_report_receive(sk_buff *skb)
{
	// Reports addressed to this host alone are ignored, since the other listeners on the link
	// cannot have seen them.
	if (skb->packet_type != PACKET_MULTICAST && skb->packet_type != PACKET_BROADCAST)
		return 0;
	if (!pskb_may_pull(skb, 16))
		return -EINVAL;
	const ipv6hdr *hdr = ipv6_hdr(skb);
	if (!ipv6_addr_any(&hdr->saddr) && !(ipv6_addr_type(&hdr->saddr) & IPV6_ADDR_LINKLOCAL))
		return -EINVAL;
	inet6_device *idev = __in6_dev_get(skb->dev);
	if (!idev)
		return -ENODEV;
	in6_addr group;
	memcpy(&group, skb->head + skb->l4_off + 8, sizeof(group));
	rcu_read_lock();
	if (mc6_group *g = mc6_find_group(idev, &group)) {
		spin_bh_guard guard(&idev->mld.lock);
		// The other listener's report has already told the router, so this host's would be
		// redundant. It is no longer the last reporter either.
		mld_group_stop_timer(g);
		g->flags &= ~(MC6_TIMER_RUNNING | MC6_LAST_REPORTER);
	}
	rcu_read_unlock();
	return 0;
}

} // namespace kernel
