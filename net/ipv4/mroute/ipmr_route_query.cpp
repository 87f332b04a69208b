// A route query for one multicast flow (RTM_GETROUTE with an input interface): answered from
// the cache, or held on the flow's unresolved entry until the daemon resolves it (the answer
// then completed) or the entry expires (an NLMSG_ERROR of -ETIMEDOUT to the asker).
//
// A held query is a copy of the message built so far behind a 20-byte IPv4 header of
// version 0, which tells it from the packets waiting beside it; its netlink control block
// keeps the asker's port.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/mroute/mroute.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>

#include "ipmr_internal.h"

namespace kernel {

namespace {

// The room a resolved answer's attributes may take behind the message.
constexpr unsigned answer_room = 8 + 4 + 8 * MAXVIFS + 4 + 24;

sk_buff *
held_query(const sk_buff *msg, u32 origin, u32 group, u32 portid)
{
	sk_buff *skb = alloc_skb(sizeof(iphdr) + msg->len + answer_room, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reset_network_header(skb);
	auto *h = reinterpret_cast<iphdr *>(skb_put(skb, sizeof(iphdr)));
	memset(h, 0, sizeof(*h));
	h->ihl = 5;
	h->saddr = origin;
	h->daddr = group;
	memcpy(skb_put(skb, msg->len), msg->data, msg->len);
	skb->protocol = cpu_to_be16(ETH_P_IP);
	NETLINK_CB(skb)->portid = portid;
	return skb;
}

} // namespace

bool
ipmr_is_query(const sk_buff *skb)
{
	return (skb->data[0] >> 4) == 0;
}

void
ipmr_query_answer(ipmr_table *t, sk_buff *skb, const ipmr_entry *c)
{
	(void)skb_pull(skb, sizeof(iphdr));
	auto *nlh = reinterpret_cast<nlmsghdr *>(skb->data);
	int err = -ETIMEDOUT;
	if (c) {
		if (ipmr_fill_route_attrs(t, skb, c, static_cast<rtmsg *>(nlmsg_data(nlh))) > 0) {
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
ipmr_route_query(sk_buff *skb, rtmsg *rtm, u32 origin, u32 group, u32 portid, bool nowait)
{
	ipmr_table *t = ipmr_default_table();
	if (!t)
		return -ENOENT;
	rcu_read_lock();
	ipmr_entry *c = ipmr_find_entry(t, origin, group);
	const int vif = skb->dev ? ipmr_vif_of(t, skb->dev) : -1;
	if (!c && vif >= 0)
		c = ipmr_find_wildcard_entry(t, group, vif);
	if (c) {
		const int err = ipmr_fill_route_attrs(t, skb, c, rtm);
		rcu_read_unlock();
		return err;
	}
	rcu_read_unlock();
	if (nowait)
		return -EAGAIN;
	if (vif < 0)
		return -ENODEV;
	sk_buff *query = held_query(skb, origin, group, portid);
	if (!query)
		return -ENOMEM;
	return ipmr_unresolved_queue(t, vif, query);
}

} // namespace kernel
