// IPv6 multicast routes over routing netlink: every entry change reported to the IPv6
// multicast-route group, and the dump of family 129.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/nlattr.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <lib/compiler.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>

#include "ip6mr_internal.h"

namespace kernel {

namespace {

// Turns multicast route entries into routing netlink messages, for dumps and for change notices
// alike. Both paths go through fill_route_message, which writes the header and addresses and
// leaves the interfaces and counters to ip6mr_fill_route_attrs. A message that does not fit is
// cancelled whole: a dump then resumes at that entry in its next buffer, while a notice reports
// the error to the group's listeners.
constexpr u8 RTNL_FAMILY_IP6MR = 129;
constexpr u8 RTPROT_MROUTED = 17;
constexpr unsigned RTNLGRP_IPV6_MROUTE = 10;

// Copied byte for byte into RTA_MFC_STATS, so the order and size of the fields are what user space
// reads.
struct mfc_stats {
	u64 packets;
	u64 bytes;
	u64 wrong_if;
};
static_assert(sizeof(mfc_stats) == 24);

} // namespace

// Returns 1 when filled, -ENOENT for an entry with no arrival mif yet, and -EMSGSIZE when the
// buffer is full. Attributes already written may remain on failure, so the caller has to cancel
// the message.
int
ip6mr_fill_route_attrs(ip6mr_table *t, sk_buff *skb, const ip6mr_entry *c, rtmsg *rtm)
{
	if (c->parent >= MAXMIFS)
		return -ENOENT;
	if (net_device *dev = t->mifs[c->parent].dev)
		if (nla_put_u32(skb, RTA_IIF, static_cast<u32>(dev->ifindex)))
			return -EMSGSIZE;
	netlink_attr *mp = nla_nest_start(skb, RTA_MULTIPATH);
	if (!mp)
		return -EMSGSIZE;
	for (u32 v = c->res.min_vif; v < c->res.end_vif; v++) {
		net_device *dev = t->mifs[v].dev;
		// A threshold of 255 means the entry does not send to this mif.
		if (!dev || c->res.ttls[v] >= 255)
			continue;
		const rtnexthop hop = {.rtnh_len = sizeof(rtnexthop), .rtnh_flags = 0,
				       .rtnh_hops = c->res.ttls[v], .rtnh_ifindex = dev->ifindex};
		// Room is checked by hand because skb_put treats an overrun as a fatal bug instead of
		// returning an error.
		if (skb_tailroom(skb) < static_cast<int>(sizeof hop)) {
			nla_nest_cancel(skb, mp);
			return -EMSGSIZE;
		}
		__builtin_memcpy(skb_put(skb, sizeof hop), &hop, sizeof hop);
	}
	(void)nla_nest_end(skb, mp);
	const mfc_stats stats = {c->res.pkts, c->res.bytes, c->res.wrong_if};
	if (nla_put(skb, RTA_MFC_STATS, sizeof stats, &stats))
		return -EMSGSIZE;
	rtm->rtm_type = RTN_MULTICAST;
	return 1;
}

namespace {

int
fill_route_message(ip6mr_table *t, sk_buff *skb, u32 port, u32 seq, const ip6mr_entry *c,
		   int type, int flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, port, seq, type, sizeof(rtmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *rtm = static_cast<rtmsg *>(nlmsg_data(nlh));
	*rtm = {};
	rtm->rtm_family = RTNL_FAMILY_IP6MR;
	rtm->rtm_dst_len = 128;
	rtm->rtm_src_len = 128;
	rtm->rtm_table = static_cast<u8>(t->id);
	rtm->rtm_protocol = (c->flags & MFC_STATIC) ? RTPROT_STATIC : RTPROT_MROUTED;
	rtm->rtm_type = RTN_MULTICAST;
	if (nla_put_u32(skb, RTA_TABLE, t->id) || nla_put(skb, RTA_SRC, 16, &c->origin) ||
	    nla_put(skb, RTA_DST, 16, &c->group)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	const int err = ip6mr_fill_route_attrs(t, skb, c, rtm);
	// An unresolved entry is still worth reporting, so -ENOENT leaves a valid message with just
	// the table and addresses.
	if (err < 0 && err != -ENOENT) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return static_cast<int>(skb->len);
}

// Resumes at (done, line, entry) kept in args[0..2]; the unresolved queue counts as line 64.
int
route_dump(sk_buff *skb, netlink_callback *cb)
{
	ip6mr_table *t = ip6mr_table_of_net();
	if (!t || cb->args[0])
		return static_cast<int>(skb->len);
	const u32 port = NETLINK_CB(cb->skb)->portid;
	const u32 seq = cb->nlh->nlmsg_seq;
	for (long line = cb->args[1]; line <= long(MFC_LINES); line++) {
		long n = 0;
		spin_bh_guard guard(&mfc6_unres_lock);
		const ip6mr_entry *c = line < long(MFC_LINES) ? t->lines[line] : t->unresolved;
		for (; c; c = c->next, n++) {
			if (n < cb->args[2])
				continue;
			if (fill_route_message(t, skb, port, seq, c, RTM_NEWROUTE, NLM_F_MULTI) < 0) {
				cb->args[1] = line;
				cb->args[2] = n;
				return static_cast<int>(skb->len);
			}
		}
		// The skip count belongs to the resumed line alone; later lines start at their first
		// entry.
		cb->args[2] = 0;
	}
	// Makes the next call add nothing, and its zero length ends the dump.
	cb->args[0] = 1;
	cb->args[1] = 0;
	return static_cast<int>(skb->len);
}

} // namespace

void
ip6mr_netlink_notify(ip6mr_table *t, ip6mr_entry *c, int type)
{
	net_namespace *net = &init_net;
	// 60 is rtmsg 12, table 8 and two addresses of 20; arrival mif 8, nest header 4 and counters
	// 28 make it 100. Each next hop takes 8, so maxvif 4 gives 132.
	const unsigned size = c->parent >= MAXMIFS ? 60 : 100 + 8 * unsigned(t->maxvif);
	sk_buff *skb = nlmsg_new(size, GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = fill_route_message(t, skb, 0, 0, c, type, 0);
		if (err >= 0) {
			// rtnl_notify consumes the buffer, hence the return before the free below.
			rtnl_notify(skb, net, 0, RTNLGRP_IPV6_MROUTE, nullptr, GFP_ATOMIC);
			return;
		}
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, RTNLGRP_IPV6_MROUTE, err);
}

__init void
ip6mr_netlink_init()
{
	rtnl_register(RTNL_FAMILY_IP6MR, RTM_GETROUTE, nullptr, route_dump, nullptr);
}

} // namespace kernel
