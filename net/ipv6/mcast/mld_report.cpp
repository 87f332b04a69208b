// Building and sending MLD messages: MLDv1 reports and Done, MLDv2 reports packed record by
// record into packets no larger than the device's MTU, and the tombstones of left groups
// that state-change reports keep mentioning until their retransmissions are used up.
// Builders run under the MLD lock and queue their packets; mld_send_queue sends them once
// the lock is released, since the output path asks the group list whether to loop back.
#include <kernel/checksum.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/netfilter.h>

#include "../ip6_header.h"
#include "mld_internal.h"

namespace kernel {

namespace {

// Builds MLD packets into a caller's queue and later routes and transmits them. For MLDv2, a
// report_build carries the open packet and its last record through a run of mld2_add_record calls;
// a full packet moves to the queue by report_flush, and a final flush hands over the rest.
// mld2_source_in_record decides which sources belong in a record type. Retransmission counters on
// groups and sources drop as records are written, so building a state-change report changes the
// lists and is not repeatable. Payload length, checksum and route are filled in only by
// mld2_send_report.
constexpr unsigned MLD_MAX_SKB = 3904;

unsigned
link_reserve(const net_device *dev)
{
	// Rounds down to 16 and adds 16, so the result always exceeds the headers: 14 bytes reserve
	// 16, and 30 reserve 32.
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}

// A packet holding the IPv6 header (payload length filled in at sending), the MLD
// hop-by-hop header and nothing else, addressed to daddr; limit is the largest IPv6 packet.
sk_buff *
packet_start(inet6_device *idev, const in6_addr *daddr, unsigned size, unsigned *limit)
{
	net_device *dev = idev->dev;
	const unsigned reserve = link_reserve(dev);
	const unsigned want = size + reserve + dev->needed_tailroom;
	sock *sk = dev_net(dev)->ipv6.igmp_sk;
	int err;
	// The allocation must not block, because builders hold a spinlock; a failure gives a null
	// packet that callers handle.
	sk_buff *skb = sock_alloc_send_skb(sk, want < MLD_MAX_SKB ? want : MLD_MAX_SKB, true, &err);
	if (!skb)
		return nullptr;
	skb->priority = 7;
	skb->protocol = cpu_to_be16(0x86dd);
	skb->dev = dev;
	skb_reserve(skb, reserve);
	// The capped allocation can be smaller than the size asked for, so the limit is the lesser of
	// that size and the real tailroom.
	const unsigned room = skb_tailroom(skb);
	*limit = size < room ? size : room;
	in6_addr saddr;
	// Without a usable link-local address the report goes out from the unspecified address.
	if (inet6_linklocal_pick(idev, &saddr, IFA_F_TENTATIVE))
		saddr = in6_addr{};
	skb_reset_network_header(skb);
	ip6_write_header(reinterpret_cast<ipv6hdr *>(skb_put(skb, sizeof(ipv6hdr))), 0, 0, 0,
			 NEXTHDR_HOP, u8(inet6_sk(sk)->hop_limit), &saddr, daddr);
	memcpy(skb_put(skb, sizeof(MLD_HOPOPTS)), MLD_HOPOPTS, sizeof(MLD_HOPOPTS));
	skb->l4_off = static_cast<u16>(skb->tail - skb->head);	// the message starts here
	return skb;
}

unsigned
packet_len(const sk_buff *skb)
{
	// Counts from the IPv6 header, so the reserved link-layer space stays out of the comparison
	// with the MTU.
	return unsigned(skb->tail - (skb->head + skb->l3_off));
}

int
route_output_skb(sk_buff *skb)
{
	return skb_dst(skb)->output(skb->sock, skb);
}

// Finishes and sends one queued packet, MLDv1 or MLDv2, and consumes it whatever the outcome. Must
// run without the MLD lock.
void
mld2_send_report(sk_buff *skb)
{
	net_device *dev = skb->dev;
	net_namespace *net = dev_net(dev);
	inet6_device *idev = __in6_dev_get(dev);
	ipv6hdr *hdr = ipv6_hdr(skb);
	u8 *msg = skb->head + skb->l4_off;
	const unsigned len = unsigned(skb->tail - msg);
	const u8 type = msg[0];
	ip6_stats_add_pair(net, idev, IPSTATS6_OUTREQUESTS, 1, IPSTATS6_OUTOCTETS, skb->len);
	hdr->payload_len = cpu_to_be16(static_cast<u16>(skb->len - sizeof(ipv6hdr)));
	// The sum covers the message with its checksum field still zero from the builder's memset; the
	// result is then stored at offset 2.
	const u16 sum = csum_ipv6_magic(&hdr->saddr, &hdr->daddr, len, NEXTHDR_ICMP,
					csum_partial(msg, len, 0));
	memcpy(msg + 2, &sum, 2);
	flow_key fl;
	icmp6_flow_setup(nullptr, &fl, type, &hdr->saddr, &hdr->daddr, dev->ifindex);
	dst *route = icmp6_host_route_alloc(dev, &fl);
	// No route was attached and nobody else owns the packet yet, so it is freed here. After
	// NF_HOOK the packet is gone in either case, and a failure is only counted.
	if (IS_ERR(route)) {
		ip6_stats_inc(net, idev, IPSTATS6_OUTDISCARDS);
		kfree_skb(skb);
		return;
	}
	skb->dst_ref = reinterpret_cast<uintptr_t>(route);
	if (NF_HOOK(NFPROTO_IPV6, NF_INET_LOCAL_OUT, skb, nullptr, route->dev,
		    route_output_skb) == 0) {
		icmp6_stats_inc_sent(net, idev, ICMP6_MIB_OUTMSGS, type);
	} else {
		ip6_stats_inc(net, idev, IPSTATS6_OUTDISCARDS);
	}
}

// ---- MLDv2 records ----

struct report_build {
	// State of one report run. skb is null until the first record needs a packet; limit means
	// something only while skb is set, and rec points into skb, so both are cleared together.
	inet6_device *idev;
	skb_queue *q;
	sk_buff *skb;
	unsigned limit;
	mld2_record *rec;		// the last record header written
	unsigned rec_sources;
};

unsigned
room(const report_build *b)
{
	// Zero without an open packet, which makes the callers' space checks fail and leads them to a
	// flush that does nothing and then to a new packet.
	return b->skb ? b->limit - packet_len(b->skb) : 0;
}

void
report_flush(report_build *b)
{
	if (b->skb)
		skb_queue_tail(b->q, b->skb);
	b->skb = nullptr;
	b->rec = nullptr;
}

bool
mld2_new_report(report_build *b)
{
	in6_addr all_routers;
	// ff02::16, the group of all MLDv2-capable routers.
	ipv6_addr_set(&all_routers, cpu_to_be32(0xff020000), 0, 0, cpu_to_be32(0x16));
	b->skb = packet_start(b->idev, &all_routers, in6_dev_mtu(b->idev), &b->limit);
	if (!b->skb)
		return false;
	auto *r = reinterpret_cast<mld2_report *>(skb_put(b->skb, sizeof(mld2_report)));
	memset(r, 0, sizeof(*r));
	r->type = ICMPV6_MLD2_REPORT;
	return true;
}

void
record_close(report_build *b)
{
	// The source count is known only after the last address is written, so the header starts with
	// 0 and is patched here. This must precede report_flush, which forgets rec.
	if (b->rec)
		b->rec->source_count = cpu_to_be16(static_cast<u16>(b->rec_sources));
}

bool
mld2_record_header(report_build *b, const mc6_group *g, u8 type)
{
	if (!b->skb && !mld2_new_report(b))
		return false;
	auto *rec = reinterpret_cast<mld2_record *>(skb_put(b->skb, sizeof(mld2_record)));
	rec->type = type;
	rec->aux_len = 0;
	rec->source_count = 0;
	rec->group = g->addr;
	auto *r = reinterpret_cast<mld2_report *>(b->skb->head + b->skb->l4_off);
	// The packet's record count is raised with each header, so the packet is valid to queue at any
	// record boundary.
	r->record_count = cpu_to_be16(static_cast<u16>(be16_to_cpu(r->record_count) + 1));
	b->rec = rec;
	b->rec_sources = 0;
	return true;
}

bool
is_query_type(u8 type)
{
	return type == MLD2_MODE_IS_INCLUDE || type == MLD2_MODE_IS_EXCLUDE;
}

// Tells whether s belongs in g's record of the given type. gdel means g is a tombstone, and sdel
// means s comes from the deleted list.
bool
mld2_source_in_record(const mc6_group *g, const mc6_source *s, u8 type, bool gdel, bool sdel)
{
	switch (type) {
	case MLD2_MODE_IS_INCLUDE:
	case MLD2_MODE_IS_EXCLUDE:
		if (gdel || sdel)
			return false;
		// While a source-specific query is being answered, only the sources it named are reported.
		if ((g->flags & MC6_GSQUERY) && !s->query_mark)
			return false;
		if (g->mode == MC6_INCLUDE)
			return true;
		if (s->count[MC6_INCLUDE])
			return type == MLD2_MODE_IS_INCLUDE;
		// An EXCLUDE group blocks a source only if every EXCLUDE listener excludes it: with 2 such
		// listeners, a source counted once is still wanted and stays out.
		return g->count[MC6_EXCLUDE] == s->count[MC6_EXCLUDE];
	case MLD2_CHANGE_TO_INCLUDE:
		return !gdel && !sdel && s->count[MC6_INCLUDE];
	case MLD2_CHANGE_TO_EXCLUDE:
		return !gdel && !sdel && g->count[MC6_EXCLUDE] && !s->count[MC6_INCLUDE] &&
		       g->count[MC6_EXCLUDE] == s->count[MC6_EXCLUDE];
	case MLD2_ALLOW_NEW_SOURCES:
		// In INCLUDE mode new sources are on the live list. In EXCLUDE mode a source becomes
		// allowed by leaving the filter set, so it is found on the deleted list.
		return !gdel && s->retrans && (g->mode == MC6_INCLUDE) != sdel;
	case MLD2_BLOCK_OLD_SOURCES:
		if (g->mode == MC6_INCLUDE)
			return gdel || (s->retrans && sdel);
		return s->retrans && !gdel && !sdel;
	default:
		return false;
	}
}

unsigned
selected_count(const mc6_group *g, u8 type, bool gdel, bool sdel)
{
	unsigned n = 0;
	for (const mc6_source *s = g->sources; s; s = s->next)
		n += mld2_source_in_record(g, s, type, gdel, sdel);
	return n;
}

// Adds g's record of type to the report being built; sources that do not fit continue in
// a new packet, except for the EXCLUDE kinds, whose excess is left out.
void
mld2_add_record(report_build *b, mc6_group *g, u8 type, bool gdel, bool sdel, bool always)
{
	if (g->flags & MC6_NOREPORT)
		return;
	const bool query = is_query_type(type);
	const bool exclude_kind = type == MLD2_MODE_IS_EXCLUDE || type == MLD2_CHANGE_TO_EXCLUDE;
	mc6_source **link = sdel ? &g->deleted : &g->sources;
	// An EXCLUDE record cannot be split, because a second one would replace the first at the
	// router. It gets a fresh packet if it does not fit behind earlier records: 10 sources need 20
	// + 160 = 180 bytes.
	if (exclude_kind && *link && b->skb && b->rec &&
	    room(b) < sizeof(mld2_record) + 16 * selected_count(g, type, gdel, sdel))
		report_flush(b);
	bool header = false;		// a header for this record is in the current packet
	unsigned added = 0;
	bool truncated = false;
	while (mc6_source *s = *link) {
		if (!mld2_source_in_record(g, s, type, gdel, sdel) || truncated) {
			link = &s->next;
			continue;
		}
		if (query)
			s->query_mark = 0;
		// The first source also needs room for the 20-byte record header, so 36 bytes in all;
		// later ones need 16.
		if (room(b) < 16 + (header ? 0 : sizeof(mld2_record))) {
			if (exclude_kind && header) {
				// Leaving out excluded sources only lets some unwanted traffic through, whereas
				// splitting would lose part of the list. The walk goes on without adding more.
				truncated = true;
				continue;
			}
			if (header)
				record_close(b);
			// INCLUDE, ALLOW and BLOCK records add up at the router, so the rest of the list
			// continues under a second header for the same group.
			report_flush(b);
			header = false;
		}
		if (!header) {
			if (!mld2_record_header(b, g, type))
				return;
			header = true;
		}
		*reinterpret_cast<in6_addr *>(skb_put(b->skb, sizeof(in6_addr))) = s->addr;
		b->rec_sources++;
		added++;
		// Each mention uses up one retransmission. A deleted source, or one on a tombstone, exists
		// only to be mentioned, so it is unlinked and freed after its last; link stays put and
		// already leads to the next one.
		if ((type == MLD2_ALLOW_NEW_SOURCES || type == MLD2_BLOCK_OLD_SOURCES) &&
		    s->retrans && --s->retrans == 0 && (gdel || sdel)) {
			*link = s->next;
			kfree(s);
			continue;
		}
		link = &s->next;
	}
	if (!added) {
		// An ALLOW or BLOCK record without sources says nothing, but an empty mode record does:
		// EXCLUDE {} is a plain join and TO_INCLUDE {} a leave.
		if (type == MLD2_ALLOW_NEW_SOURCES || type == MLD2_BLOCK_OLD_SOURCES)
			return;
		// An empty mode-change record is sent only while the group has retransmissions left or the
		// caller insists, as mld2_report_initial does.
		if (!g->retrans && !query && !always)
			return;
		if (room(b) < sizeof(mld2_record))
			report_flush(b);
		if (!mld2_record_header(b, g, type))
			return;
	}
	record_close(b);
	// The source-specific query is answered now, so later reports cover the full source list
	// again.
	if (query)
		g->flags &= ~MC6_GSQUERY;
}

void
build_init(report_build *b, inet6_device *idev, skb_queue *q)
{
	b->idev = idev;
	b->q = q;
	b->skb = nullptr;
	b->rec = nullptr;
	b->rec_sources = 0;
	b->limit = 0;
}

// Frees the sources that have no retransmissions left and keeps the others for later reports.
void
mld_clear_zero_sources(mc6_source **list)
{
	while (mc6_source *s = *list) {
		if (s->retrans) {
			list = &s->next;
			continue;
		}
		*list = s->next;
		kfree(s);
	}
}

void
tombstone_free(mc6_group *t)
{
	mc6_free_sources(&t->sources);
	mc6_free_sources(&t->deleted);
	// Gives back the device reference taken in mld_remember_deleted_group.
	in6_dev_put(t->idev);
	kfree(t);
}

mc6_group *
first_tombstone(inet6_device *idev)
{
	return static_cast<mc6_group *>(idev->mld.tombstones);
}

// Writes the records for groups already left and frees each tombstone once its own counter and
// both source lists are used up. With qrv 2, an EXCLUDE tombstone is mentioned in two reports and
// goes with the second.
void
report_deleted_groups(report_build *b, inet6_device *idev)
{
	auto **link = reinterpret_cast<mc6_group **>(&idev->mld.tombstones);
	while (mc6_group *t = *link) {
		if (t->mode == MC6_INCLUDE) {
			mld2_add_record(b, t, MLD2_BLOCK_OLD_SOURCES, true, false, false);
			mld2_add_record(b, t, MLD2_BLOCK_OLD_SOURCES, true, true, false);
		}
		if (t->retrans) {
			// Leaving an EXCLUDE group is reported as a change to INCLUDE with no sources. An
			// INCLUDE group needs only the BLOCK records above.
			if (t->mode == MC6_EXCLUDE)
				mld2_add_record(b, t, MLD2_CHANGE_TO_INCLUDE, true, false, false);
			if (--t->retrans == 0) {
				mld_clear_zero_sources(&t->sources);
				mld_clear_zero_sources(&t->deleted);
			}
		}
		if (!t->retrans && !t->sources && !t->deleted) {
			*link = t->next;
			tombstone_free(t);
			continue;
		}
		link = &t->next;
	}
}

} // namespace

void
mld_v1_build(inet6_device *idev, const in6_addr *group, u8 type, skb_queue *q)
{
	in6_addr daddr = *group;
	// A Done goes to all routers, ff02::2, while a report goes to the group itself so that other
	// listeners hear it and can stay silent.
	if (type == ICMPV6_MGM_REDUCTION)
		ipv6_addr_set(&daddr, cpu_to_be32(0xff020000), 0, 0, cpu_to_be32(2));
	unsigned limit;
	sk_buff *skb = packet_start(idev, &daddr, MLD_HEADROOM + sizeof(mld_msg), &limit);
	if (!skb) {
		ip6_stats_inc(dev_net(idev->dev), idev, IPSTATS6_OUTDISCARDS);
		return;
	}
	auto *msg = reinterpret_cast<mld_msg *>(skb_put(skb, sizeof(mld_msg)));
	memset(msg, 0, sizeof(*msg));
	msg->type = type;
	msg->group = *group;
	skb_queue_tail(q, skb);
}

// Answers a query: for g alone, or for every reportable group when g is null.
void
mld2_report_current_state(inet6_device *idev, mc6_group *g, skb_queue *q)
{
	report_build b;
	build_init(&b, idev, q);
	auto one = [&b](mc6_group *grp) {
		const u8 type = grp->count[MC6_EXCLUDE] ? MLD2_MODE_IS_EXCLUDE : MLD2_MODE_IS_INCLUDE;
		mld2_add_record(&b, grp, type, false, false, false);
	};
	if (g) {
		one(g);
	} else {
		for (mc6_group *grp = mc6_first_group(idev); grp; grp = grp->next)
			if (!(grp->flags & MC6_NOREPORT))
				one(grp);
	}
	report_flush(&b);
}

void
mld2_report_changes(inet6_device *idev, skb_queue *q)
{
	report_build b;
	build_init(&b, idev, q);
	// Tombstones come first, and their counters are separate from those of the live groups below.
	report_deleted_groups(&b, idev);
	for (mc6_group *g = mc6_first_group(idev); g; g = g->next) {
		// The lists swap roles with the mode: an EXCLUDE group's live sources are newly blocked
		// and its deleted ones newly allowed, and an INCLUDE group's the reverse.
		if (g->count[MC6_EXCLUDE]) {
			mld2_add_record(&b, g, MLD2_BLOCK_OLD_SOURCES, false, false, false);
			mld2_add_record(&b, g, MLD2_ALLOW_NEW_SOURCES, false, true, false);
		} else {
			mld2_add_record(&b, g, MLD2_ALLOW_NEW_SOURCES, false, false, false);
			mld2_add_record(&b, g, MLD2_BLOCK_OLD_SOURCES, false, true, false);
		}
		if (g->retrans) {
			mld2_add_record(&b, g, g->mode == MC6_INCLUDE ? MLD2_CHANGE_TO_INCLUDE
								 : MLD2_CHANGE_TO_EXCLUDE,
				   false, false, false);
			// Lowered only after the record is added, since mld2_add_record sends an empty mode
			// change only while this is nonzero.
			g->retrans--;
		}
	}
	report_flush(&b);
}

// Passes always as true, so each group is announced even without sources or pending
// retransmissions.
void
mld2_report_initial(inet6_device *idev, skb_queue *q)
{
	report_build b;
	build_init(&b, idev, q);
	for (mc6_group *g = mc6_first_group(idev); g; g = g->next)
		mld2_add_record(&b, g,
			   g->count[MC6_EXCLUDE] ? MLD2_CHANGE_TO_EXCLUDE : MLD2_CHANGE_TO_INCLUDE,
			   false, false, true);
	report_flush(&b);
}

void
mld_send_queue(skb_queue *q)
{
	while (sk_buff *skb = __skb_dequeue(q))
		mld2_send_report(skb);
}

// Keeps a copy of a group being left so that later reports can announce the leave. If the
// allocation fails, no tombstone is made and g keeps its sources.
void
mld_remember_deleted_group(inet6_device *idev, mc6_group *g)
{
	auto *t = static_cast<mc6_group *>(kzalloc(sizeof(mc6_group), GFP_ATOMIC));
	if (!t)
		return;
	in6_dev_hold(idev);
	t->idev = idev;
	t->addr = g->addr;
	t->retrans = idev->mld.qrv;
	t->mode = g->mode;
	if (g->mode == MC6_INCLUDE) {
		// The lists are moved, not copied. Clearing them in g leaves the tombstone as sole owner
		// and prevents a double free when g goes.
		t->sources = g->sources;
		t->deleted = g->deleted;
		g->sources = g->deleted = nullptr;
		for (mc6_source *s = t->sources; s; s = s->next)
			s->retrans = idev->mld.qrv;
		for (mc6_source *s = t->deleted; s; s = s->next)
			s->retrans = idev->mld.qrv;
	}
	t->next = first_tombstone(idev);
	idev->mld.tombstones = t;
}

void
mld_forget_deleted_group(inet6_device *idev, const in6_addr *addr)
{
	for (auto **link = reinterpret_cast<mc6_group **>(&idev->mld.tombstones); *link;
	     link = &(*link)->next) {
		mc6_group *t = *link;
		if (!ipv6_addr_equal(&t->addr, addr))
			continue;
		*link = t->next;
		tombstone_free(t);
		return;
	}
}

void
mld_clear_deleted(inet6_device *idev)
{
	// The list head is advanced before the free, since tombstone_free releases the node that holds
	// the link.
	while (mc6_group *t = first_tombstone(idev)) {
		idev->mld.tombstones = t->next;
		tombstone_free(t);
	}
	for (mc6_group *g = mc6_first_group(idev); g; g = g->next)
		mc6_free_sources(&g->deleted);
}

} // namespace kernel
