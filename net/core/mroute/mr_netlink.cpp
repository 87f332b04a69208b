// Multicast routes over routing netlink, for either family: every entry change reported to
// the family's group, the dump its route family answers, and route queries for one flow
// (RTM_GETROUTE with an input interface), answered from the table or held on the flow's
// unresolved entry until the daemon resolves it (the answer then completed) or the entry
// expires (an NLMSG_ERROR of -ETIMEDOUT to the asker).
//
// A held query is a copy of the message built so far behind a network header of version
// 0, which tells it from the packets waiting beside it; its netlink control block keeps the
// asker's port.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/mroute/mr_table.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/nlattr.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <lib/string.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

namespace {

// The room a resolved answer's attributes may take behind the message.
constexpr unsigned answer_room = 8 + 4 + 8 * MR_MAX_IFACES + 4 + sizeof(rta_mfc_stats);

// The room a resolved entry's report takes beyond an unresolved one's: RTA_IIF,
// RTA_MULTIPATH's header and RTA_MFC_STATS, and a next hop per vif.
constexpr unsigned resolved_report_room = 8 + 4 + 4 + sizeof(rta_mfc_stats);

int
fill_route_message(mr_table *t, sk_buff *skb, u32 port, u32 seq, const mr_entry *c, int type,
		   int flags)
{
	const mr_family *f = t->family;
	nlmsghdr *nlh = nlmsg_put(skb, port, seq, type, sizeof(rtmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *rtm = static_cast<rtmsg *>(nlmsg_data(nlh));
	*rtm = {};
	rtm->rtm_family = f->rtnl_family;
	rtm->rtm_dst_len = u8(8 * f->addr_len);
	rtm->rtm_src_len = u8(8 * f->addr_len);
	rtm->rtm_table = static_cast<u8>(t->id);
	rtm->rtm_protocol = (c->flags & MFC_STATIC) ? RTPROT_STATIC : RTPROT_MROUTED;
	rtm->rtm_type = RTN_MULTICAST;
	if (nla_put_u32(skb, RTA_TABLE, t->id) || nla_put(skb, RTA_SRC, f->addr_len, &c->origin) ||
	    nla_put(skb, RTA_DST, f->addr_len, &c->group)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	const int err = mr_fill_route_attrs(t, skb, c, rtm);
	if (err < 0 && err != -ENOENT) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return static_cast<int>(skb->len);
}

sk_buff *
held_query(const mr_family *f, const sk_buff *msg, const mr_addr *origin,
	   const mr_addr *group, u32 portid)
{
	sk_buff *skb = alloc_skb(f->query_header_len + msg->len + answer_room, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reset_network_header(skb);
	memset(skb_put(skb, f->query_header_len), 0, f->query_header_len);
	f->put_query_header(skb, origin, group);
	memcpy(skb_put(skb, msg->len), msg->data, msg->len);
	NETLINK_CB(skb)->portid = portid;
	return skb;
}

} // namespace

int
mr_fill_route_attrs(mr_table *t, sk_buff *skb, const mr_entry *c, rtmsg *rtm)
{
	if (c->parent >= MR_MAX_IFACES)
		return -ENOENT;
	if (net_device *dev = t->vifs[c->parent].dev)
		if (nla_put_u32(skb, RTA_IIF, static_cast<u32>(dev->ifindex)))
			return -EMSGSIZE;
	netlink_attr *mp = nla_nest_start(skb, RTA_MULTIPATH);
	if (!mp)
		return -EMSGSIZE;
	for (u32 v = c->res.min_vif; v < c->res.end_vif; v++) {
		net_device *dev = t->vifs[v].dev;
		if (!dev || c->res.ttls[v] >= 255)
			continue;
		const rtnexthop hop = {.rtnh_len = sizeof(rtnexthop), .rtnh_flags = 0,
				       .rtnh_hops = c->res.ttls[v], .rtnh_ifindex = dev->ifindex};
		if (skb_tailroom(skb) < static_cast<int>(sizeof hop)) {
			nla_nest_cancel(skb, mp);
			return -EMSGSIZE;
		}
		memcpy(skb_put(skb, sizeof hop), &hop, sizeof hop);
	}
	(void)nla_nest_end(skb, mp);
	const rta_mfc_stats stats = {c->res.pkts, c->res.bytes, c->res.wrong_if};
	if (nla_put(skb, RTA_MFC_STATS, sizeof stats, &stats))
		return -EMSGSIZE;
	rtm->rtm_type = RTN_MULTICAST;
	return 1;
}

void
mr_route_notify(mr_table *t, const mr_entry *c, int type)
{
	const mr_family *f = t->family;
	net_namespace *net = &init_net;
	unsigned size = f->unresolved_message_size;
	if (c->parent < MR_MAX_IFACES)
		size += resolved_report_room + sizeof(rtnexthop) * unsigned(t->vif_end);
	sk_buff *skb = nlmsg_new(size, GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = fill_route_message(t, skb, 0, 0, c, type, 0);
		if (err >= 0) {
			rtnl_notify(skb, net, 0, f->rtnl_group, nullptr, GFP_ATOMIC);
			return;
		}
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, f->rtnl_group, err);
}

int
mr_route_dump(const mr_family *f, sk_buff *skb, netlink_callback *cb)
{
	const u32 port = NETLINK_CB(cb->skb)->portid;
	const u32 seq = cb->nlh->nlmsg_seq;
	long table_at = 0;
	mr_table *t;
	list_for_each_entry(t, f->tables, link) {
		if (table_at++ < cb->args[0])
			continue;
		for (long line = cb->args[1]; line <= long(MFC_LINES); line++) {
			long n = 0;
			spin_bh_guard guard(&mr_unres_lock);
			const mr_entry *c = line < long(MFC_LINES) ? t->lines[line] : t->unresolved;
			for (; c; c = c->next, n++) {
				if (n < cb->args[2])
					continue;
				if (fill_route_message(t, skb, port, seq, c, RTM_NEWROUTE,
						       NLM_F_MULTI) < 0) {
					cb->args[0] = table_at - 1;
					cb->args[1] = line;
					cb->args[2] = n;
					return static_cast<int>(skb->len);
				}
			}
			cb->args[2] = 0;
		}
		cb->args[1] = 0;
	}
	cb->args[0] = table_at;
	return static_cast<int>(skb->len);
}

bool
mr_is_query(const sk_buff *skb)
{
	return (skb->data[0] >> 4) == 0;
}

void
mr_query_answer(mr_table *t, sk_buff *skb, const mr_entry *c)
{
	(void)skb_pull(skb, t->family->query_header_len);
	auto *nlh = reinterpret_cast<nlmsghdr *>(skb->data);
	int err = -ETIMEDOUT;
	if (c) {
		if (mr_fill_route_attrs(t, skb, c, static_cast<rtmsg *>(nlmsg_data(nlh))) > 0) {
			nlh->nlmsg_len = skb->len;
			(void)rtnl_unicast(skb, &init_net, NETLINK_CB(skb)->portid);
			return;
		}
		err = -EMSGSIZE;
	}
	nlh->nlmsg_type = NLMSG_ERROR;
	nlh->nlmsg_len = u32(nlmsg_msg_size(sizeof(nlmsgerr)));
	skb_trim(skb, nlh->nlmsg_len);
	auto *e = static_cast<nlmsgerr *>(nlmsg_data(nlh));
	memset(&e->msg, 0, sizeof(e->msg));
	e->error = err;
	(void)rtnl_unicast(skb, &init_net, NETLINK_CB(skb)->portid);
}

int
mr_route_query(mr_table *t, sk_buff *skb, rtmsg *rtm, const mr_addr *origin,
	       const mr_addr *group, u32 portid, bool nowait)
{
	rcu_read_lock();
	mr_entry *c = mr_find_entry(t, origin, group);
	const int vif = skb->dev ? mr_vif_of(t, skb->dev) : -1;
	if (!c && vif >= 0)
		c = mr_find_wildcard(t, group, vif);
	if (c) {
		if (!nowait && (rtm->rtm_flags & RTM_F_NOTIFY))
			c->flags |= t->family->query_mark;
		const int err = mr_fill_route_attrs(t, skb, c, rtm);
		rcu_read_unlock();
		return err;
	}
	rcu_read_unlock();
	if (nowait)
		return -EAGAIN;
	if (vif < 0)
		return -ENODEV;
	sk_buff *query = held_query(t->family, skb, origin, group, portid);
	if (!query)
		return -ENOMEM;
	return mr_queue_unresolved(t, vif, query);
}

} // namespace kernel
