// Multicast routes over routing netlink: every entry change reported to the
// multicast-route group, and the dump of family 128 that "ip mroute" reads.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/nlattr.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <lib/compiler.h>

#include "ipmr_internal.h"

namespace kernel {

namespace {

// Builds routing-netlink messages for multicast entries, for both change reports and dumps.
// fill_route_message writes the header and addresses and calls ipmr_fill_route_attrs for the
// arrival device, outgoing hops and counters. ipmr_route_notify sends one such message to the
// group, while ipmr_route_dump packs as many as fit and keeps its position in the callback's args
// between calls.
constexpr u8 RTNL_FAMILY_IPMR = 128;
constexpr u8 RTPROT_MROUTED = 17;
constexpr unsigned RTNLGRP_IPV4_MROUTE = 6;

struct mfc_stats {
	u64 packets;
	u64 bytes;
	u64 wrong_if;
};
// The struct is copied to user space as raw bytes, so it must stay three 8-byte counters with no
// padding.
static_assert(sizeof(mfc_stats) == 24);

} // namespace

int
ipmr_fill_route_attrs(ipmr_table *t, sk_buff *skb, const ipmr_entry *c, rtmsg *rtm)
{
	// An unresolved entry has no valid parent, so this test must come before parent is used as an
	// index.
	if (c->parent >= MAXVIFS)
		return -ENOENT;
	if (net_device *dev = t->vifs[c->parent].vif_dev)
		if (nla_put_u32(skb, RTA_IIF, static_cast<u32>(dev->ifindex)))
			return -EMSGSIZE;
	netlink_attr *mp = nla_nest_start(skb, RTA_MULTIPATH);
	if (!mp)
		return -EMSGSIZE;
	for (u32 v = c->res.min_vif; v < c->res.end_vif; v++) {
		net_device *dev = t->vifs[v].vif_dev;
		if (!dev || c->res.vif_ttls[v] >= 255)
			continue;
		const rtnexthop hop = {.rtnh_len = sizeof(rtnexthop), .rtnh_flags = 0,
				       .rtnh_hops = c->res.vif_ttls[v], .rtnh_ifindex = dev->ifindex};
		// skb_put does not fail gracefully when the buffer is full, so the room is checked first.
		if (skb_tailroom(skb) < static_cast<int>(sizeof hop)) {
			nla_nest_cancel(skb, mp);
			return -EMSGSIZE;
		}
		__builtin_memcpy(skb_put(skb, sizeof hop), &hop, sizeof hop);
	}
	(void)nla_nest_end(skb, mp);
	const mfc_stats stats = {c->res.pkts, c->res.bytes, c->res.wrong_vif_count};
	if (nla_put(skb, RTA_MFC_STATS, sizeof stats, &stats))
		return -EMSGSIZE;
	rtm->rtm_type = RTN_MULTICAST;
	return 1;
}

namespace {

int
fill_route_message(ipmr_table *t, sk_buff *skb, u32 port, u32 seq, const ipmr_entry *c, int type,
		   int flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, port, seq, type, sizeof(rtmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *rtm = static_cast<rtmsg *>(nlmsg_data(nlh));
	*rtm = {};
	rtm->rtm_family = RTNL_FAMILY_IPMR;
	rtm->rtm_dst_len = 32;
	rtm->rtm_src_len = 32;
	// This field holds only 8 bits, so id 1000 would show as 232; RTA_TABLE below carries the full
	// id.
	rtm->rtm_table = static_cast<u8>(t->id);
	rtm->rtm_protocol = (c->flags & MFC_STATIC) ? RTPROT_STATIC : RTPROT_MROUTED;
	rtm->rtm_scope = 0;
	rtm->rtm_type = RTN_MULTICAST;
	if (nla_put_u32(skb, RTA_TABLE, t->id) || nla_put(skb, RTA_SRC, 4, &c->origin) ||
	    nla_put(skb, RTA_DST, 4, &c->group)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	const int err = ipmr_fill_route_attrs(t, skb, c, rtm);
	// -ENOENT only means the entry is unresolved: the message still goes out, with table and
	// addresses alone.
	if (err < 0 && err != -ENOENT) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return static_cast<int>(skb->len);
}

// Resumes at (table, line, entry) kept in args[0..2]; unresolved entries count as line 64.
int
ipmr_route_dump(sk_buff *skb, netlink_callback *cb)
{
	const u32 port = NETLINK_CB(cb->skb)->portid;
	const u32 seq = cb->nlh->nlmsg_seq;
	long table_at = 0;
	ipmr_table *t;
	list_for_each_entry(t, &ipmr_tables, link) {
		if (table_at++ < cb->args[0])
			continue;
		// The loop runs one step past the hash lines to cover the unresolved queue.
		for (long line = cb->args[1]; line <= long(MFC_LINES); line++) {
			long n = 0;
			spin_bh_guard guard(&mfc_unres_lock);
			const ipmr_entry *c = line < long(MFC_LINES) ? t->lines[line] : t->unresolved;
			for (; c; c = c->next, n++) {
				if (n < cb->args[2])
					continue;
				if (fill_route_message(t, skb, port, seq, c, RTM_NEWROUTE,
						       NLM_F_MULTI) < 0) {
					// table_at was already advanced in the test above, so the current table is one
					// less. The entry that did not fit is saved as the next one to send.
					cb->args[0] = table_at - 1;
					cb->args[1] = line;
					cb->args[2] = n;
					return static_cast<int>(skb->len);
				}
			}
			// Only the line where the last call stopped skips entries; later lines start from
			// their first.
			cb->args[2] = 0;
		}
		cb->args[1] = 0;
	}
	// Storing the number of tables makes the next call skip them all and return an empty buffer,
	// which ends the dump.
	cb->args[0] = table_at;
	return static_cast<int>(skb->len);
}

} // namespace

void
ipmr_route_notify(ipmr_table *t, ipmr_entry *c, int type)
{
	net_namespace *net = &init_net;
	// The 92 bytes are the 52 of an unresolved message plus 8 for the arrival device, 4 for the
	// nest header and 28 for the counters. Each hop adds 8, so a vif_end of 3 gives 116.
	const unsigned size = c->parent >= MAXVIFS ? 52 : 92 + 8 * unsigned(t->vif_end);
	sk_buff *skb = nlmsg_new(size, GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = fill_route_message(t, skb, 0, 0, c, type, 0);
		if (err >= 0) {
			rtnl_notify(skb, net, 0, RTNLGRP_IPV4_MROUTE, nullptr, GFP_ATOMIC);
			return;
		}
		kfree_skb(skb);
	}
	// With no message sent, the error is set on the group's listeners so that they can learn they
	// missed a change.
	rtnl_set_sk_err(net, RTNLGRP_IPV4_MROUTE, err);
}

__init void
ipmr_netlink_init()
{
	rtnl_register(RTNL_FAMILY_IPMR, RTM_GETROUTE, nullptr, ipmr_route_dump, nullptr);
}

} // namespace kernel
