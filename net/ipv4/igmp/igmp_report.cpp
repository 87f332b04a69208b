// IGMP messages leaving the host: Version 1 and 2 reports and leaves, and Version 3 reports
// whose group records are packed into as few MTU-sized packets as they fit. Every message
// leaves with TTL 1, TOS 0xC0, DF and the Router Alert option, built without sleeping.
#include <kernel/checksum.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/netlink/pkt_sched.h>

#include "igmp_internal.h"

namespace kernel {

namespace {

constexpr unsigned IGMP_IP_HEADER = 24;		// 20 bytes and the Router Alert option
constexpr unsigned REPORT_MIN_SIZE = 256;

// Finds the route to daddr out of this device and the source address to use. On success the caller
// owns a route reference; on failure it gets null and *saddr is left unset.
ipv4_route *
igmp_route(in_device *in_dev, u32 daddr, u32 *saddr)
{
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.common.oif = in_dev->dev->ifindex;
	fl.common.proto = IPPROTO_IGMP;
	fl.u.ip4.daddr = daddr;
	ipv4_route *rt = ip_route_output_key(dev_net(in_dev->dev), &fl);
	if (IS_ERR(rt))
		return nullptr;
	*saddr = fl.u.ip4.saddr;
	return rt;
}

// Appends the 24-byte header and records where the IGMP message starts, which report_header()
// relies on. tot_len and check stay zero here and are not set by the senders in this file before
// ip_local_out_sk().
void
write_ip_header(sk_buff *skb, u32 saddr, u32 daddr)
{
	skb_reset_network_header(skb);
	auto *iph = reinterpret_cast<iphdr *>(skb_put(skb, IGMP_IP_HEADER));
	iph->version = IPVERSION;
	iph->ihl = IGMP_IP_HEADER / 4;
	iph->tos = 0xc0;
	iph->tot_len = 0;
	iph->id = 0;
	iph->frag_off = cpu_to_be16(IP_DF);
	iph->ttl = 1;
	iph->protocol = IPPROTO_IGMP;
	iph->check = 0;
	iph->saddr = saddr;
	iph->daddr = daddr;
	u8 *ra = reinterpret_cast<u8 *>(iph + 1);
	ra[0] = IPOPT_RA;
	ra[1] = 4;
	ra[2] = 0;
	ra[3] = 0;
	skb->l4_off = static_cast<u16>(skb->tail - skb->head);
}

// Hands the caller's route reference to the packet, so after this the route must not be released
// separately.
void
attach_route(sk_buff *skb, ipv4_route *rt)
{
	skb->dst_ref = reinterpret_cast<uintptr_t>(&rt->entry);
	skb->dev = rt->entry.dev;
	skb->protocol = cpu_to_be16(ETH_P_IP);
	skb->priority = TC_PRIO_CONTROL;
}

u16
igmp_checksum(const void *data, unsigned len)
{
	return csum_fold(csum_partial(data, len, 0));
}

// ---- Version 3 packing ----

struct report_builder {
	in_device *in_dev;
	sk_buff *skb;		// the packet being filled, or null
	igmpv3_record *record;	// the open record's head, or null
};

// Bytes left before the MTU or the end of the buffer, and 0 for no packet, which makes callers
// create one. The link reserve counts as used: with an MTU of 1500 and a reserve of 16, a fresh
// report has used 16 + 24 + 8 = 48 bytes, leaving 1452 for one record head and 361 sources.
unsigned
packet_room(const sk_buff *skb)
{
	if (!skb)
		return 0;
	const unsigned end = skb_end_offset(skb);
	const unsigned mtu = skb->dev->mtu;
	const unsigned limit = mtu < end ? mtu : end;
	const unsigned used = static_cast<unsigned>(skb->tail - skb->head);
	return limit > used ? limit - used : 0;
}

igmpv3_report *
report_header(sk_buff *skb)
{
	return reinterpret_cast<igmpv3_report *>(skb->head + skb->l4_off);
}

// Starts an empty report, or returns null when memory or a route is lacking. The buffer is
// allocated before the route lookup, so a failed allocation has no route to release.
sk_buff *
new_report(in_device *in_dev)
{
	net_device *dev = in_dev->dev;
	const unsigned reserve = dev_link_reserve(dev);
	unsigned size = dev->mtu + reserve + dev->needed_tailroom;
	sk_buff *skb;
	while (!(skb = alloc_skb(size, GFP_ATOMIC | __GFP_NOWARN))) {
		// Settle for a smaller packet when memory is short: 1516 bytes, then 758, then 379, and
		// then give up, as 189 is below the minimum. packet_room() respects the smaller buffer.
		size >>= 1;
		if (size < REPORT_MIN_SIZE)
			return nullptr;
	}
	u32 saddr;
	ipv4_route *rt = igmp_route(in_dev, IGMPV3_ALL_ROUTERS, &saddr);
	if (!rt) {
		kfree_skb(skb);
		return nullptr;
	}
	skb_reserve(skb, reserve);
	attach_route(skb, rt);
	write_ip_header(skb, saddr, IGMPV3_ALL_ROUTERS);
	auto *rep = reinterpret_cast<igmpv3_report *>(skb_put(skb, sizeof(igmpv3_report)));
	memset(rep, 0, sizeof *rep);
	rep->type = IGMPV3_HOST_MEMBERSHIP_REPORT;
	return skb;
}

void
send_report(sk_buff *skb)
{
	igmpv3_report *rep = report_header(skb);
	const unsigned len = static_cast<unsigned>(skb->tail - reinterpret_cast<u8 *>(rep));
	// The checksum covers its own field, which is still zero from new_report().
	rep->csum = igmp_checksum(rep, len);
	(void)ip_local_out_sk(nullptr, skb);
}

void
flush_packet(report_builder *b)
{
	if (b->skb)
		send_report(b->skb);
	b->skb = nullptr;
	b->record = nullptr;
}

// A new packet after sending the full one; false when none can be had.
bool
next_packet(report_builder *b)
{
	flush_packet(b);
	b->skb = new_report(b->in_dev);
	return b->skb != nullptr;
}

// Appends a record head and counts it in the report. The caller must have checked that there is
// room.
igmpv3_record *
open_record(report_builder *b, const in_mc_group *im, u8 type)
{
	auto *rec = reinterpret_cast<igmpv3_record *>(skb_put(b->skb, sizeof(igmpv3_record)));
	rec->type = type;
	rec->aux_len = 0;
	rec->source_count = 0;
	rec->group = im->group;
	igmpv3_report *rep = report_header(b->skb);
	rep->record_count = cpu_to_be16(static_cast<u16>(be16_to_cpu(rep->record_count) + 1));
	return rec;
}

// Decides whether a source belongs in a record of the given type. deleted_group and deleted_source
// say which list is being walked, so the same source can be an ALLOW in one mode and a BLOCK in
// the other.
bool
source_listed(const in_mc_group *im, const in_mc_source *s, u8 type, bool deleted_group,
	      bool deleted_source)
{
	const bool include = im->filter_mode == MCAST_INCLUDE;
	switch (type) {
	case IGMPV3_MODE_IS_INCLUDE:
	case IGMPV3_MODE_IS_EXCLUDE:
		if (deleted_group || deleted_source)
			return false;
		if (im->gs_query && !s->gs_response)
			return false;
		// In exclude mode, a source is listed as excluded only if every exclude filter names it
		// and no include filter does. With im->exclude_count 2, an exclude_count of 2 is listed
		// and 1 is not, because one filter still lets it through.
		return include || (s->include_count && type == IGMPV3_MODE_IS_INCLUDE) ||
		       (!s->include_count && s->exclude_count == im->exclude_count);
	case IGMPV3_CHANGE_TO_INCLUDE:
		return !deleted_group && !deleted_source && s->include_count;
	case IGMPV3_CHANGE_TO_EXCLUDE:
		return !deleted_group && !deleted_source && im->exclude_count &&
		       !s->include_count && s->exclude_count == im->exclude_count;
	case IGMPV3_ALLOW_NEW_SOURCES:
		// Newly allowed means added to an include filter or removed from an exclude filter.
		return !deleted_group && s->change_reports_left && include != deleted_source;
	case IGMPV3_BLOCK_OLD_SOURCES:
		// Blocked is the reverse: removed from an include filter or added to an exclude filter.
		// When an include group itself is gone, all its sources are blocked.
		if (include)
			return deleted_group || (s->change_reports_left && deleted_source);
		return s->change_reports_left && !deleted_group && !deleted_source;
	default:
		return false;
	}
}

unsigned
count_listed(const in_mc_group *im, u8 type, bool deleted_group, bool deleted_source)
{
	unsigned n = 0;
	for (const in_mc_source *s = im->sources; s; s = s->next)
		n += source_listed(im, s, type, deleted_group, deleted_source);
	return n;
}

void
close_record(report_builder *b, unsigned count)
{
	if (b->record)
		b->record->source_count = cpu_to_be16(static_cast<u16>(count));
	b->record = nullptr;
}

// Appends one group's record of the given type, opening packets as needed. It also spends the
// per-source repeat counters and query marks, so calling it changes state; the caller holds the
// lock that guards the lists.
void
add_record(report_builder *b, in_mc_group *im, u8 type, bool deleted_group,
	   bool deleted_source)
{
	if (im->group == IGMP_ALL_HOSTS)
		return;
	const bool answer = type == IGMPV3_MODE_IS_INCLUDE || type == IGMPV3_MODE_IS_EXCLUDE;
	const bool truncating = type == IGMPV3_MODE_IS_EXCLUDE || type == IGMPV3_CHANGE_TO_EXCLUDE;
	in_mc_source **list = deleted_source ? &im->deleted_sources : &im->sources;
	// Exclude lists must stay in one record, as a router takes each as the complete filter. If the
	// list does not fit behind earlier records it moves to a fresh packet; an empty packet is
	// kept, since a new one would offer no more room.
	if (truncating && b->skb && report_header(b->skb)->record_count &&
	    packet_room(b->skb) < 8 + 4 * count_listed(im, type, deleted_group, deleted_source)) {
		if (!next_packet(b))
			return;
	}
	b->record = nullptr;
	unsigned count = 0;
	bool any = false;
	bool truncated = false;
	for (in_mc_source **p = list; *p;) {
		in_mc_source *s = *p;
		if (!source_listed(im, s, type, deleted_group, deleted_source)) {
			p = &s->next;
			continue;
		}
		any = true;
		if (answer)
			s->gs_response = 0;
		// Past the cut the walk goes on without writing, only to clear the query marks of the
		// remaining sources.
		if (truncated) {
			p = &s->next;
			continue;
		}
		const unsigned room = packet_room(b->skb);
		// A source takes 4 bytes, and 12 with a new record head. With no packet yet the room is 0,
		// so this branch also creates the first one.
		if (room < 4 || (!b->record && room < 12)) {
			if (truncating && b->record) {
				truncated = true;
				p = &s->next;
				continue;
			}
			// Include, allow and block lists may be split: the full record is closed with its
			// count and the list goes on in a new packet.
			close_record(b, count);
			if (!next_packet(b))
				return;
			count = 0;
		}
		if (!b->record)
			b->record = open_record(b, im, type);
		memcpy(skb_put(b->skb, 4), &s->address, 4);
		count++;
		// Only change records use up a repeat. A source leaving for good is unlinked after its
		// last one, and p stays put because it already points at the successor; live sources stay
		// in the filter.
		if ((type == IGMPV3_ALLOW_NEW_SOURCES || type == IGMPV3_BLOCK_OLD_SOURCES) &&
		    s->change_reports_left && --s->change_reports_left == 0 &&
		    (deleted_group || deleted_source)) {
			*p = s->next;
			kfree(s);
			continue;
		}
		p = &s->next;
	}
	if (!any) {
		// An empty ALLOW or BLOCK says nothing, but an empty mode record does: EXCLUDE with no
		// sources is a plain join, and INCLUDE with none is a leave.
		if (type == IGMPV3_ALLOW_NEW_SOURCES || type == IGMPV3_BLOCK_OLD_SOURCES)
			return;
		if (!im->change_reports_left && !answer)
			return;
		if (packet_room(b->skb) < sizeof(igmpv3_record) && !next_packet(b))
			return;
		b->record = open_record(b, im, type);
	}
	close_record(b, count);
	// Reached only when the record was written; an early return for want of a packet leaves the
	// query mark set.
	if (answer)
		im->gs_query = 0;
}

bool
source_list_empty(const in_mc_group *d)
{
	return !d->sources && !d->deleted_sources;
}

// Frees the sources with no change reports left and keeps the others for later rounds.
void
free_spent_sources(in_mc_source **list)
{
	for (in_mc_source **p = list; *p;) {
		in_mc_source *s = *p;
		if (!s->change_reports_left) {
			*p = s->next;
			kfree(s);
		} else {
			p = &s->next;
		}
	}
}

// Reports groups that have been left, under deleted_lock. An include group blocks its sources,
// while an exclude group announces a change to an empty include list. A group is freed, and its
// device reference dropped, once its own counter is zero and both source lists are empty.
void
report_deleted_groups(report_builder *b, in_device *in_dev)
{
	spin_bh_guard guard(&in_dev->mc.deleted_lock);
	for (in_mc_group **p = &in_dev->mc.mc_deleted; *p;) {
		in_mc_group *d = *p;
		if (d->filter_mode == MCAST_INCLUDE) {
			add_record(b, d, IGMPV3_BLOCK_OLD_SOURCES, true, false);
			add_record(b, d, IGMPV3_BLOCK_OLD_SOURCES, true, true);
		}
		if (d->change_reports_left) {
			if (d->filter_mode == MCAST_EXCLUDE)
				add_record(b, d, IGMPV3_CHANGE_TO_INCLUDE, true, false);
			if (--d->change_reports_left == 0) {
				free_spent_sources(&d->sources);
				free_spent_sources(&d->deleted_sources);
			}
		}
		if (!d->change_reports_left && source_list_empty(d)) {
			*p = d->next;
			in_dev_put(d->interface);
			kfree(d);
			continue;
		}
		p = &d->next;
	}
}

} // namespace

// Sends a single Version 1 or 2 message, or passes a Version 3 type on to
// igmpv3_send_current_state() and returns 0. A missing route or buffer gives -1.
int
igmp_send_message(in_device *in_dev, in_mc_group *im, u8 type)
{
	if (type == IGMPV3_HOST_MEMBERSHIP_REPORT) {
		igmpv3_send_current_state(in_dev, im);
		return 0;
	}
	// A report goes to the group itself, where other members hear it and cancel theirs; a leave
	// goes to the routers and names the group only in the message.
	const u32 daddr = type == IGMP_HOST_LEAVE_MESSAGE ? IGMP_ALL_ROUTERS : im->group;
	u32 saddr;
	ipv4_route *rt = igmp_route(in_dev, daddr, &saddr);
	if (!rt)
		return -1;
	net_device *dev = rt->entry.dev;
	const unsigned reserve = dev_link_reserve(dev);
	sk_buff *skb = alloc_skb(IGMP_IP_HEADER + sizeof(igmp_header) + reserve +
					 dev->needed_tailroom,
				 GFP_ATOMIC);
	if (!skb) {
		dst_release(&rt->entry);
		return -1;
	}
	skb_reserve(skb, reserve);
	attach_route(skb, rt);
	write_ip_header(skb, saddr, daddr);
	auto *ih = reinterpret_cast<igmp_header *>(skb_put(skb, sizeof(igmp_header)));
	ih->type = type;
	ih->code = 0;
	ih->csum = 0;
	ih->group = im ? im->group : 0;
	ih->csum = igmp_checksum(ih, sizeof *ih);
	return ip_local_out_sk(nullptr, skb);
}

// Answers a query for one group, or for all of the device's groups when only is null. The last
// packet is sent after the loop, since add_record() sends only those that fill up.
void
igmpv3_send_current_state(in_device *in_dev, in_mc_group *only)
{
	report_builder b = {.in_dev = in_dev, .skb = nullptr, .record = nullptr};
	rcu_read_lock();
	for (in_mc_group *im = only ? only : in_dev->mc.mc_groups; im; im = im->next) {
		{
			spin_bh_guard guard(&im->lock);
			add_record(&b, im, im->exclude_count ? IGMPV3_MODE_IS_EXCLUDE
							     : IGMPV3_MODE_IS_INCLUDE,
				   false, false);
		}
		if (only)
			break;
	}
	rcu_read_unlock();
	flush_packet(&b);
}

// Sends one round of change reports; each call uses up one repeat of the pending changes, so the
// change has to be sent by as many calls as the counters hold.
void
igmpv3_send_state_change(in_device *in_dev)
{
	report_builder b = {.in_dev = in_dev, .skb = nullptr, .record = nullptr};
	report_deleted_groups(&b, in_dev);
	rcu_read_lock();
	for (in_mc_group *im = in_dev->mc.mc_groups; im; im = im->next) {
		spin_bh_guard guard(&im->lock);
		// With an exclude filter present, a listed source is one newly blocked and a deleted one
		// is newly allowed; with include filters only, the meanings swap.
		if (im->exclude_count) {
			add_record(&b, im, IGMPV3_BLOCK_OLD_SOURCES, false, false);
			add_record(&b, im, IGMPV3_ALLOW_NEW_SOURCES, false, true);
		} else {
			add_record(&b, im, IGMPV3_ALLOW_NEW_SOURCES, false, false);
			add_record(&b, im, IGMPV3_BLOCK_OLD_SOURCES, false, true);
		}
		if (im->change_reports_left) {
			add_record(&b, im, im->filter_mode == MCAST_EXCLUDE ? IGMPV3_CHANGE_TO_EXCLUDE
									    : IGMPV3_CHANGE_TO_INCLUDE,
				   false, false);
			// Lowered after add_record(), which needs the counter nonzero to write a mode change
			// without sources.
			im->change_reports_left--;
		}
	}
	rcu_read_unlock();
	flush_packet(&b);
}

} // namespace kernel
