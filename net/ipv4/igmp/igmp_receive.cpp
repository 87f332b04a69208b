// IGMP messages arriving: other members' reports stop our own, and queries of the three
// versions set the querier version, the robustness and the report timers. Anything short,
// malformed or with a bad checksum is dropped silently.
#include <kernel/net/core/datagram.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <uapi/net/if_packet.h>

#include "igmp_internal.h"

namespace kernel {

namespace {

// How far ahead a Version 1 or 2 query pushes the matching querier_until mark, in ticks.
constexpr u32 IGMP_QUERIER_TIMEOUT = 400 * HZ;
constexpr unsigned long IGMP_V1_QUERY_RESPONSE = 10 * HZ;
// Ticks in a tenth of a second, the unit of the response code: code 100 becomes 10 * HZ, ten
// seconds.
constexpr unsigned long IGMP_TIMER_SCALE = HZ / 10;

bool
igmp_checksum_ok(sk_buff *skb)
{
	if (skb->ip_summed == CSUM_UNNECESSARY)
		return true;
	if (skb->ip_summed == CSUM_COMPLETE && !csum_fold(skb->csum))
		return true;
	// IGMP has no pseudo-header, so the software sum starts from zero.
	skb->csum = 0;
	return __skb_checksum_complete(skb) == 0;
}

// Codes below 128 stand for themselves. Larger ones are a small float, with a 4-bit mantissa under
// an implied leading one and a 3-bit exponent: 128 gives 16 << 3 = 128, so the two ranges join,
// and 255 gives 31 << 10 = 31744.
unsigned long
decode_max_resp(u8 code)
{
	if (code < 128)
		return code;
	return static_cast<unsigned long>((code & 0x0f) | 0x10) << (((code >> 4) & 7) + 3);
}

// An older querier is on the link: the IGMPv3 change machinery stops.
void
older_querier_heard(in_device *in_dev)
{
	in_dev->mc.change_reports_left = 0;
	// del_timer() returns true only if it cancelled a pending timer, and then the device reference
	// that timer held is dropped here because its handler will not run.
	if (del_timer(&in_dev->mc.change_timer))
		in_dev_put(in_dev);
	mc_clear_deleted(in_dev);
}

// Schedules an answer within max_delay ticks, with im->lock held. A report already due sooner is
// kept: with 30 ticks left and a max_delay of 100 nothing moves, while with 500 left the timer is
// cancelled and started anew.
void
query_restart(in_mc_group *im, unsigned long max_delay)
{
	// The answer to the query takes the place of any unsolicited repeats still due.
	im->unsolicited_left = 0;
	if (timer_pending(&im->report_timer)) {
		if (static_cast<long>(im->report_timer.expires - jiffies) <
		    static_cast<long>(max_delay)) {
			im->timer_running = 1;
			return;
		}
		if (del_timer(&im->report_timer))
			(void)atomic_sub_return(1, &im->refcount);
	}
	mc_group_start_timer(im, max_delay);
}

// For a group in exclude mode, decides whether a source query needs an answer. It counts queried
// sources that every filter excludes; if that covers the whole query, nobody here wants any of
// them and changed becomes false. Otherwise the answer is the full filter, hence gs_query = 0.
void
source_marks_exclude(in_mc_group *im, unsigned count, const u32 *sources, bool *changed)
{
	unsigned scanned = 0, excluded = 0;
	for (in_mc_source *s = im->sources; s && scanned < count; s = s->next) {
		if (s->include_count || s->exclude_count != im->exclude_count)
			continue;
		for (unsigned j = 0; j < count; j++) {
			if (sources[j] == s->address) {
				scanned++;
				excluded++;
				break;
			}
		}
	}
	im->gs_query = 0;
	*changed = excluded != count;
}

// For a group in include mode, marks the queried sources that are in the filter. Without a match
// there is nothing to answer and changed is false.
void
source_marks_include(in_mc_group *im, unsigned count, const u32 *sources, bool *changed)
{
	unsigned matched = 0;
	for (in_mc_source *s = im->sources; s && matched < count; s = s->next) {
		for (unsigned j = 0; j < count; j++) {
			if (sources[j] == s->address) {
				s->gs_response = 1;
				matched++;
				break;
			}
		}
	}
	im->gs_query = matched != 0;
	*changed = matched != 0;
}

// true: consumed; false: drop.
bool
igmp_heard_query(in_device *in_dev, sk_buff *skb, unsigned len)
{
	const auto *ih = reinterpret_cast<const igmp_header *>(skb->data);
	// Copied out now, because a later pskb_may_pull() may move the data and leave ih dangling.
	u32 group = ih->group;
	unsigned long max_delay;
	bool mark = false;
	const igmpv3_query *q = nullptr;
	// The length tells the versions apart: 8 bytes is Version 1 (code zero) or Version 2, 12 or
	// more is Version 3, and 9 to 11 is dropped.
	if (len == 8) {
		if (!ih->code) {
			max_delay = IGMP_V1_QUERY_RESPONSE;
			in_dev->mc.v1_querier_until = static_cast<u32>(jiffies + IGMP_QUERIER_TIMEOUT);
			// A Version 1 query addresses all groups, whatever its group field holds.
			group = 0;
		} else {
			max_delay = ih->code * IGMP_TIMER_SCALE;
			in_dev->mc.v2_querier_until = static_cast<u32>(jiffies + IGMP_QUERIER_TIMEOUT);
		}
		older_querier_heard(in_dev);
	} else if (len < 12) {
		return false;
	} else if (igmp_v1_in_force(in_dev)) {
		max_delay = IGMP_V1_QUERY_RESPONSE;
		group = 0;
	} else if (igmp_v2_in_force(in_dev)) {
		max_delay = decode_max_resp(ih->code) * IGMP_TIMER_SCALE;
		if (!max_delay)
			max_delay = 1;
	} else {
		if (!pskb_may_pull(skb, sizeof(igmpv3_query)))
			return false;
		q = reinterpret_cast<const igmpv3_query *>(skb->data);
		const unsigned n = be16_to_cpu(q->source_count);
		if (n && !pskb_may_pull(skb, sizeof(igmpv3_query) + 4 * n))
			return false;
		// Read again, since the second pull may have moved the header.
		q = reinterpret_cast<const igmpv3_query *>(skb->data);
		max_delay = decode_max_resp(q->code) * IGMP_TIMER_SCALE;
		// A zero code still gets one tick of delay.
		if (!max_delay)
			max_delay = 1;
		in_dev->mc.max_response_delay = static_cast<u32>(max_delay);
		if (q->qrv_flags & 7)
			in_dev->mc.robustness = q->qrv_flags & 7;
		// A general query is answered for the whole device by one timer, so the per-group loop is
		// skipped; one that lists sources is malformed.
		if (!group) {
			if (n)
				return false;
			igmp_gq_timer_start(in_dev, max_delay);
			return true;
		}
		mark = n != 0;
	}
	const unsigned n = q ? be16_to_cpu(q->source_count) : 0;
	for (in_mc_group *im = in_dev->mc.mc_groups; im; im = im->next) {
		if ((group && group != im->group) || im->group == IGMP_ALL_HOSTS)
			continue;
		spin_bh_guard guard(&im->lock);
		// If a report is already pending, it may stay limited to sources only when both the
		// earlier query and this one were; a pending full answer must not shrink.
		if (im->timer_running)
			im->gs_query = im->gs_query && mark;
		else
			im->gs_query = mark;
		bool changed = true;
		if (im->gs_query) {
			if (im->filter_mode == MCAST_EXCLUDE)
				source_marks_exclude(im, n, q->sources, &changed);
			else
				source_marks_include(im, n, q->sources, &changed);
		}
		if (changed)
			query_restart(im, max_delay);
	}
	return true;
}

} // namespace

// Takes ownership of skb on every path and returns 0 throughout; used messages go to consume_skb()
// and the rest to kfree_skb(), which counts as a drop.
int
igmp_receive(sk_buff *skb)
{
	in_device *in_dev = __in_dev_get_rcu(skb->dev);
	const unsigned len = skb->len;
	if (!in_dev || !pskb_may_pull(skb, sizeof(igmp_header)) || !igmp_checksum_ok(skb)) {
		kfree_skb(skb);
		return 0;
	}
	const auto *ih = reinterpret_cast<const igmp_header *>(skb->data);
	bool consumed = false;
	switch (ih->type) {
	case IGMP_HOST_MEMBERSHIP_REPORT:
	case IGMPV2_HOST_MEMBERSHIP_REPORT: {
		const ipv4_route *rt = skb_route(skb);
		// An output route marks our own report looped back, which must not silence us. Reports not
		// received as link multicast or broadcast are ignored too.
		if ((rt && !rt->is_input) ||
		    (skb->packet_type != PACKET_MULTICAST && skb->packet_type != PACKET_BROADCAST))
			break;
		consumed = true;
		if (ih->group == IGMP_ALL_HOSTS)
			break;
		if (in_mc_group *im = mc_find_group(in_dev, ih->group))
			mc_group_stop_timer(im);
		break;
	}
	case IGMP_HOST_MEMBERSHIP_QUERY:
		consumed = igmp_heard_query(in_dev, skb, len);
		break;
	default:
		break;
	}
	if (consumed)
		consume_skb(skb);
	else
		kfree_skb(skb);
	return 0;
}

const inet_protocol igmp_protocol = {
	.early_demux = nullptr,
	.handler = igmp_receive,
	.err_handler = nullptr,
	.flags = INET_PROTO_NETNS_OK,
};

} // namespace kernel
