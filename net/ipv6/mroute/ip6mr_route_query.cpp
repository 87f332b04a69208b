// A route query for one multicast flow (RTM_GETROUTE with an input interface): answered from
// the cache, or held on the flow's unresolved entry until the daemon resolves it (the answer
// then completed) or the entry expires (an NLMSG_ERROR of -ETIMEDOUT to the asker).
//
// A held query is a copy of the message built so far behind a 40-byte IPv6 header of
// version 0, which tells it from the packets waiting beside it; its netlink control block
// keeps the asker's port.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>

#include "ip6mr_internal.h"

namespace kernel {

namespace {

// The room a resolved answer's attributes may take behind the message.
constexpr unsigned answer_room = 8 + 4 + 8 * MAXMIFS + 4 + 24;

sk_buff *
held_query(const sk_buff *msg, const in6_addr *origin, const in6_addr *group, u32 portid)
{
	sk_buff *skb = alloc_skb(sizeof(ipv6hdr) + msg->len + answer_room, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reset_network_header(skb);
	auto *h = reinterpret_cast<ipv6hdr *>(skb_put(skb, sizeof(ipv6hdr)));
	memset(h, 0, sizeof(*h));
	h->nexthdr = 59;	// no next header
	h->saddr = *origin;
	h->daddr = *group;
	memcpy(skb_put(skb, msg->len), msg->data, msg->len);
	skb->protocol = cpu_to_be16(ETH_P_IPV6);
	NETLINK_CB(skb)->portid = portid;
	return skb;
}

} // namespace

bool
ip6mr_is_query(const sk_buff *skb)
{
	return (skb->data[0] >> 4) == 0;
}

void
ip6mr_query_answer(ip6mr_table *t, sk_buff *skb, const ip6mr_entry *c)
{
	(void)skb_pull(skb, sizeof(ipv6hdr));
	auto *nlh = reinterpret_cast<nlmsghdr *>(skb->data);
	int err = -ETIMEDOUT;
	if (c) {
		if (ip6mr_fill_route_attrs(t, skb, c, static_cast<rtmsg *>(nlmsg_data(nlh))) > 0) {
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
ip6mr_route_query(sk_buff *skb, rtmsg *rtm, const in6_addr *origin, const in6_addr *group,
		  u32 portid, bool nowait)
{
	ip6mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	rcu_read_lock();
	ip6mr_entry *c = ip6mr_cache_lookup(t, origin, group);
	const int mif = skb->dev ? ip6mr_mif_of(t, skb->dev) : -1;
	if (!c && mif >= 0)
		c = ip6mr_cache_lookup_any(t, group, mif);
	if (c) {
		if (!nowait && (rtm->rtm_flags & RTM_F_NOTIFY))
			c->flags |= MFC_NOTIFY;
		const int err = ip6mr_fill_route_attrs(t, skb, c, rtm);
		rcu_read_unlock();
		return err;
	}
	rcu_read_unlock();
	if (nowait)
		return -EAGAIN;
	if (mif < 0)
		return -ENODEV;
	sk_buff *query = held_query(skb, origin, group, portid);
	if (!query)
		return -ENOMEM;
	return ip6mr_queue_unresolved(t, mif, query);
}

} // namespace kernel
