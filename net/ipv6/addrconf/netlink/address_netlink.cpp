// IPv6 addresses over routing netlink: RTM_NEWADDR adds or changes an address, RTM_DELADDR
// removes one, RTM_GETADDR answers for one or dumps them all, RTM_GETMULTICAST and
// RTM_GETANYCAST dump the joined groups and anycast addresses; the address message itself
// (lifetimes as they stand now), and the prefix messages of router advertisements.
//
// Requests run under RTNL; notifications are built with atomic allocations because
// advertisements and DAD send them from softirq context.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <lib/div64.h>
#include <lib/err.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/ipv6_addrconf.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "address_netlink.h"
#include "../addrconf_internal.h"
#include "../../anycast/ipv6_anycast.h"
#include "../slaac/lifetime.h"

namespace kernel {

namespace {

constexpr u32 request_flags_kept =
	IFA_F_NODAD | IFA_F_HOMEADDRESS | IFA_F_MANAGETEMPADDR | IFA_F_NOPREFIXROUTE;

const nla_policy_table<IFA_MAX + 1> address_policy = nla_policy_rows<IFA_MAX + 1>({
	{IFA_ADDRESS, {NLA_UNSPEC, 16}},
	{IFA_LOCAL, {NLA_UNSPEC, 16}},
	{IFA_CACHEINFO, {NLA_UNSPEC, sizeof(ifa_cacheinfo)}},
	{IFA_FLAGS, {NLA_U32, 4}},
});

u8
wire_scope(unsigned scope)
{
	if (scope & IPV6_ADDR_LOOPBACK)
		return RT_SCOPE_HOST;
	if (scope & IPV6_ADDR_LINKLOCAL)
		return RT_SCOPE_LINK;
	if (scope & IPV6_ADDR_SITELOCAL)
		return RT_SCOPE_SITE;
	return RT_SCOPE_UNIVERSE;
}

// Hundredths of a second since start-up. In 64 bits: the 32-bit product of the tick
// count and 100 wraps after about five days.
u32
cache_stamp(unsigned long when)
{
	const u32 ticks = u32(when - static_cast<unsigned long>(INITIAL_JIFFIES));
	return u32(div_u64(u64(ticks) * 100, HZ));
}

// The lifetimes left now, as the message carries them.
void
wire_lifetimes(const inet6_address *ifp, u32 *prefered, u32 *valid)
{
	*prefered = ifp->prefered_lft;
	*valid = ifp->valid_lft;
	if ((ifp->flags & IFA_F_PERMANENT) && ifp->prefered_lft == INFINITY_LIFE_TIME) {
		*prefered = *valid = INFINITY_LIFE_TIME;
		return;
	}
	if (ifp->prefered_lft == INFINITY_LIFE_TIME)
		return;
	const unsigned long age = (jiffies - ifp->tstamp) / HZ;
	*prefered = age >= ifp->prefered_lft ? 0 : u32(ifp->prefered_lft - age);
	if (ifp->valid_lft != INFINITY_LIFE_TIME)
		*valid = age >= ifp->valid_lft ? 0 : u32(ifp->valid_lft - age);
}

u32
lifetime_cap(u32 lft)
{
	return lft != INFINITY_LIFE_TIME && lft > ADDRCONF_TIMER_FUZZ_MAX_6 ? ADDRCONF_TIMER_FUZZ_MAX_6
									     : lft;
}

// The route side of a lifetime: the expiry (clock ticks) and RTF_EXPIRES when finite.
void
route_lifetime(u32 valid, unsigned long *expires, u32 *rt_flags)
{
	*expires = 0;
	*rt_flags = 0;
	if (valid != INFINITY_LIFE_TIME) {
		*expires = lifetime_cap(valid) * HZ;
		*rt_flags = RTF_EXPIRES;
	}
}

void
prefix_route_update(inet6_address *ifp, u32 valid)
{
	unsigned long expires;
	u32 rt_flags;
	route_lifetime(valid, &expires, &rt_flags);
	in6_addr prefix;
	ipv6_addr_prefix(&prefix, &ifp->addr, ifp->prefix_len);
	net_device *dev = ifp->idev->dev;
	ipv6_route *rt = addrconf_prefix_route_find(&prefix, int(ifp->prefix_len), dev, 0,
						   RTF_GATEWAY | RTF_DEFAULT);
	if (!rt) {
		addrconf_prefix_route_add(&prefix, int(ifp->prefix_len), dev, expires, rt_flags);
		return;
	}
	if (rt_flags) {
		rt->base.expires = jiffies + expires;
		rt->flags |= RTF_EXPIRES;
	} else {
		rt->flags &= ~RTF_EXPIRES;
		rt->base.expires = 0;
	}
	dst_release(&rt->base);
}

int
addrconf_address_modify(inet6_address *ifp, u32 flags, u32 prefered, u32 valid)
{
	if (!valid || prefered > valid)
		return -EINVAL;
	if ((flags & IFA_F_MANAGETEMPADDR) &&
	    ((ifp->flags & IFA_F_TEMPORARY) || ifp->prefix_len != 64))
		return -EINVAL;
	valid = lifetime_cap(valid);
	if (valid == INFINITY_LIFE_TIME)
		flags |= IFA_F_PERMANENT;
	prefered = lifetime_cap(prefered);
	if (!prefered)
		flags |= IFA_F_DEPRECATED;
	bool had_manage, had_route, announce;
	{
		spin_bh_guard guard(&ifp->lock);
		had_manage = ifp->flags & IFA_F_MANAGETEMPADDR;
		had_route = (ifp->flags & IFA_F_PERMANENT) && !(ifp->flags & IFA_F_NOPREFIXROUTE);
		ifp->flags &= ~(IFA_F_DEPRECATED | IFA_F_PERMANENT | IFA_F_NODAD |
				IFA_F_HOMEADDRESS | IFA_F_MANAGETEMPADDR | IFA_F_NOPREFIXROUTE);
		ifp->flags |= flags;
		ifp->tstamp = jiffies;
		ifp->valid_lft = valid;
		ifp->prefered_lft = prefered;
		announce = !(ifp->flags & IFA_F_TENTATIVE);
	}
	if (announce) {
		local_bh_disable();
		addrconf_address_notify(0, ifp);
		local_bh_enable();
	}
	if (!(flags & IFA_F_NOPREFIXROUTE))
		prefix_route_update(ifp, valid);
	else if (had_route)
		inet6_address_prefix_cleanup(ifp);
	if (had_manage || (flags & IFA_F_MANAGETEMPADDR)) {
		if (had_manage && !(flags & IFA_F_MANAGETEMPADDR))
			valid = prefered = 0;
		addrconf_temp_sync(ifp->idev, ifp, valid, prefered, !had_manage, jiffies);
	}
	addrconf_lifetime_check();
	return 0;
}

const in6_addr *
request_address(netlink_attr **tb, const in6_addr **peer)
{
	const auto *addr = tb[IFA_ADDRESS] ? static_cast<const in6_addr *>(nla_data(tb[IFA_ADDRESS]))
					   : nullptr;
	const auto *local = tb[IFA_LOCAL] ? static_cast<const in6_addr *>(nla_data(tb[IFA_LOCAL]))
					  : nullptr;
	*peer = nullptr;
	if (!local)
		return addr;
	if (addr && !ipv6_addr_equal(addr, local))
		*peer = addr;
	return local;
}

int
request_parse(nlmsghdr *nlh, netlink_attr **tb)
{
	if (nlh->nlmsg_len < NLMSG_HDRLEN + sizeof(ifaddrmsg))
		return -EINVAL;
	return nlmsg_parse(nlh, sizeof(ifaddrmsg), tb, IFA_MAX, address_policy);
}

u32
request_flags(netlink_attr **tb, const ifaddrmsg *ifm)
{
	return tb[IFA_FLAGS] ? nla_get_u32(tb[IFA_FLAGS]) : ifm->ifa_flags;
}

int
addrconf_netlink_newaddr(sk_buff *skb, nlmsghdr *nlh)
{
	net_namespace *net = &init_net;
	netlink_attr *tb[IFA_MAX + 1];
	if (int err = request_parse(nlh, tb))
		return err;
	const auto *ifm = static_cast<const ifaddrmsg *>(nlmsg_data(nlh));
	const in6_addr *peer;
	const in6_addr *addr = request_address(tb, &peer);
	if (!addr)
		return -EINVAL;
	u32 prefered = INFINITY_LIFE_TIME;
	u32 valid = INFINITY_LIFE_TIME;
	if (tb[IFA_CACHEINFO]) {
		const auto *ci = static_cast<const ifa_cacheinfo *>(nla_data(tb[IFA_CACHEINFO]));
		prefered = ci->ifa_prefered;
		valid = ci->ifa_valid;
	}
	net_device *dev = __dev_get_by_index(net, int(ifm->ifa_index));
	if (!dev)
		return -ENODEV;
	const u32 flags = request_flags(tb, ifm) & request_flags_kept;
	inet6_address *ifp = inet6_address_lookup(net, addr, dev, 1);
	if (!ifp)
		return addrconf_address_add(net, int(ifm->ifa_index), addr, peer, ifm->ifa_prefixlen,
					    flags, prefered, valid);
	int err = -EEXIST;
	if (!(nlh->nlmsg_flags & NLM_F_EXCL) && (nlh->nlmsg_flags & NLM_F_REPLACE))
		err = addrconf_address_modify(ifp, flags, prefered, valid);
	inet6_address_put(ifp);
	(void)skb;
	return err;
}

int
addrconf_netlink_deladdr(sk_buff *, nlmsghdr *nlh)
{
	netlink_attr *tb[IFA_MAX + 1];
	if (int err = request_parse(nlh, tb))
		return err;
	const auto *ifm = static_cast<const ifaddrmsg *>(nlmsg_data(nlh));
	const in6_addr *peer;
	const in6_addr *addr = request_address(tb, &peer);
	if (!addr)
		return -EINVAL;
	const u32 flags = request_flags(tb, ifm) & IFA_F_MANAGETEMPADDR;
	return addrconf_address_remove(&init_net, int(ifm->ifa_index), flags, addr,
				       ifm->ifa_prefixlen);
}

int
addrconf_netlink_getaddr(sk_buff *in_skb, nlmsghdr *nlh)
{
	net_namespace *net = &init_net;
	netlink_attr *tb[IFA_MAX + 1];
	if (int err = request_parse(nlh, tb))
		return err;
	const auto *ifm = static_cast<const ifaddrmsg *>(nlmsg_data(nlh));
	const in6_addr *peer;
	const in6_addr *addr = request_address(tb, &peer);
	if (!addr)
		return -EINVAL;
	net_device *dev = ifm->ifa_index ? __dev_get_by_index(net, int(ifm->ifa_index)) : nullptr;
	inet6_address *ifp = inet6_address_lookup(net, addr, dev, 1);
	if (!ifp)
		return -EADDRNOTAVAIL;
	sk_buff *skb = nlmsg_new(addrconf_address_message_size(), GFP_KERNEL);
	if (!skb) {
		inet6_address_put(ifp);
		return -ENOBUFS;
	}
	int err = addrconf_address_fill(skb, ifp, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq,
					RTM_NEWADDR, 0);
	inet6_address_put(ifp);
	if (err < 0) {
		warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb)->portid);
}

// The addresses of one device from position *from; false when the buffer filled (the
// position of the entry that did not fit is kept).
bool
dump_device_addresses(sk_buff *skb, netlink_dump_state *cb, inet6_device *idev, long *from)
{
	const u32 portid = NETLINK_CB(cb->skb)->portid;
	long idx = 0;
	spin_bh_guard guard(&idev->lock);
	list_link *pos;
	list_for_each(pos, &idev->addr_list) {
		if (idx++ < *from)
			continue;
		const inet6_address *ifp = list_entry(pos, inet6_address, if_list);
		auto *msg = reinterpret_cast<nlmsghdr *>(skb->tail);
		if (addrconf_address_fill(skb, ifp, portid, cb->nlh->nlmsg_seq, RTM_NEWADDR,
					  NLM_F_MULTI) < 0) {
			*from = idx - 1;
			return false;
		}
		nl_dump_check_consistent(cb, msg);
	}
	*from = 0;
	return true;
}

// The message of one joined group or anycast entry: a permanent /128 of infinite lifetime,
// of site scope when the address is site-scoped.
struct listed_fill {
	sk_buff *skb;
	netlink_dump_state *cb;
	const inet6_device *idev;
	u16 type;		// RTM_GETMULTICAST or RTM_GETANYCAST
	u16 attr;		// IFA_MULTICAST or IFA_ANYCAST
};

bool
listed_fill_one(void *ctx, const in6_addr *addr, unsigned long created, unsigned long updated)
{
	const auto *f = static_cast<const listed_fill *>(ctx);
	nlmsghdr *nlh = nlmsg_put(f->skb, NETLINK_CB(f->cb->skb)->portid, f->cb->nlh->nlmsg_seq,
				  f->type, sizeof(ifaddrmsg), NLM_F_MULTI);
	if (!nlh)
		return false;
	*static_cast<ifaddrmsg *>(nlmsg_data(nlh)) = {
		.ifa_family = AF_INET6,
		.ifa_prefixlen = 128,
		.ifa_flags = u8(IFA_F_PERMANENT),
		.ifa_scope = (ipv6_addr_type(addr) & IPV6_ADDR_SITELOCAL) ? RT_SCOPE_SITE
									  : RT_SCOPE_UNIVERSE,
		.ifa_index = u32(f->idev->dev->ifindex),
	};
	const ifa_cacheinfo ci = {
		.ifa_prefered = INFINITY_LIFE_TIME,
		.ifa_valid = INFINITY_LIFE_TIME,
		.cstamp = cache_stamp(created),
		.tstamp = cache_stamp(updated),
	};
	if (nla_put(f->skb, f->attr, 16, addr) ||
	    nla_put(f->skb, IFA_CACHEINFO, sizeof(ci), &ci)) {
		nlmsg_cancel(f->skb, nlh);
		return false;
	}
	nlmsg_end(f->skb, nlh);
	nl_dump_check_consistent(f->cb, nlh);
	return true;
}

// One device's entries of a dump from position *from; false when the buffer filled (the
// position of the entry that did not fit is kept).
using device_dump = bool (*)(sk_buff *skb, netlink_dump_state *cb, inet6_device *idev, long *from);

bool
dump_device_groups(sk_buff *skb, netlink_dump_state *cb, inet6_device *idev, long *from)
{
	listed_fill f = {skb, cb, idev, RTM_GETMULTICAST, IFA_MULTICAST};
	return mc6_dev_list_groups(idev, from, listed_fill_one, &f);
}

bool
dump_device_anycast(sk_buff *skb, netlink_dump_state *cb, inet6_device *idev, long *from)
{
	listed_fill f = {skb, cb, idev, RTM_GETANYCAST, IFA_ANYCAST};
	return anycast_device_list(idev, from, listed_fill_one, &f);
}

// args[0] device-hash bucket, args[1] device in it, args[2] entry in the device.
int
dump_addresses(sk_buff *skb, netlink_dump_state *cb, device_dump dump_device)
{
	net_namespace *net = &init_net;
	long h = cb->args[0];
	long d = cb->args[1];
	long a = cb->args[2];
	cb->seq = unsigned(atomic_read(&inet6_addr_gen)) ^ unsigned(net->dev_base_seq);
	for (; h < long(NETDEV_HASHENTRIES); h++, d = 0) {
		long idx = 0;
		net_device *dev;
		hlist_for_each_entry(dev, &net->dev_index_head[h], index_hlist) {
			if (idx < d) {
				idx++;
				continue;
			}
			inet6_device *idev = __in6_dev_get(dev);
			if (idev && !dump_device(skb, cb, idev, &a)) {
				d = idx;
				goto done;
			}
			a = 0;
			idx++;
		}
	}
done:
	cb->args[0] = h;
	cb->args[1] = d;
	cb->args[2] = a;
	return int(skb->len);
}

int
addrconf_dump_unicast(sk_buff *skb, netlink_dump_state *cb)
{
	return dump_addresses(skb, cb, dump_device_addresses);
}

int
addrconf_dump_multicast(sk_buff *skb, netlink_dump_state *cb)
{
	return dump_addresses(skb, cb, dump_device_groups);
}

int
addrconf_dump_anycast(sk_buff *skb, netlink_dump_state *cb)
{
	return dump_addresses(skb, cb, dump_device_anycast);
}

} // namespace

unsigned
addrconf_address_message_size()
{
	return NLMSG_ALIGN(sizeof(ifaddrmsg)) + 2 * unsigned(nla_total_size(16)) +
	       unsigned(nla_total_size(sizeof(ifa_cacheinfo))) + unsigned(nla_total_size(4));
}

int
addrconf_address_fill(sk_buff *skb, const inet6_address *ifp, u32 portid, u32 seq, int event,
		      unsigned flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(ifaddrmsg), int(flags));
	if (!nlh)
		return -EMSGSIZE;
	auto *ifm = static_cast<ifaddrmsg *>(nlmsg_data(nlh));
	ifm->ifa_family = AF_INET6;
	ifm->ifa_prefixlen = u8(ifp->prefix_len);
	ifm->ifa_flags = u8(ifp->flags);
	ifm->ifa_scope = wire_scope(ifp->scope);
	ifm->ifa_index = u32(ifp->idev->dev->ifindex);
	ifa_cacheinfo ci = {
		.ifa_prefered = 0,
		.ifa_valid = 0,
		.cstamp = cache_stamp(ifp->cstamp),
		.tstamp = cache_stamp(ifp->tstamp),
	};
	wire_lifetimes(ifp, &ci.ifa_prefered, &ci.ifa_valid);
	const bool peer = !ipv6_addr_any(&ifp->peer_addr);
	if ((peer && (nla_put(skb, IFA_LOCAL, 16, &ifp->addr) ||
		      nla_put(skb, IFA_ADDRESS, 16, &ifp->peer_addr))) ||
	    (!peer && nla_put(skb, IFA_ADDRESS, 16, &ifp->addr)) ||
	    nla_put(skb, IFA_CACHEINFO, sizeof(ci), &ci) ||
	    nla_put_u32(skb, IFA_FLAGS, ifp->flags)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

void
addrconf_prefix_message(inet6_device *idev, const u8 *opt)
{
	net_namespace *net = dev_net(idev->dev);
	const unsigned payload = NLMSG_ALIGN(sizeof(prefixmsg)) + unsigned(nla_total_size(16)) +
				 unsigned(nla_total_size(sizeof(prefix_cacheinfo)));
	sk_buff *skb = nlmsg_new(payload, GFP_ATOMIC);
	if (!skb) {
		rtnl_set_sk_err(net, RTNLGRP_IPV6_PREFIX, -ENOBUFS);
		return;
	}
	nlmsghdr *nlh = nlmsg_put(skb, 0, 0, RTM_NEWPREFIX, sizeof(prefixmsg), 0);
	if (!nlh) {
		warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
		rtnl_set_sk_err(net, RTNLGRP_IPV6_PREFIX, -EMSGSIZE);
		return;
	}
	const u8 pflags = opt[3];
	*static_cast<prefixmsg *>(nlmsg_data(nlh)) = {
		.prefix_family = AF_INET6,
		.prefix_pad1 = 0,
		.prefix_pad2 = 0,
		.prefix_ifindex = idev->dev->ifindex,
		.prefix_type = opt[0],
		.prefix_len = opt[2],
		.prefix_flags = u8(((pflags & 0x80) ? IF_PREFIX_ONLINK : 0) |
				   ((pflags & 0x40) ? IF_PREFIX_AUTOCONF : 0)),
		.prefix_pad3 = 0,
	};
	prefix_cacheinfo ci;
	ci.preferred_time = u32(opt[8]) << 24 | u32(opt[9]) << 16 | u32(opt[10]) << 8 | opt[11];
	ci.valid_time = u32(opt[4]) << 24 | u32(opt[5]) << 16 | u32(opt[6]) << 8 | opt[7];
	if (nla_put(skb, PREFIX_ADDRESS, 16, opt + 16) ||
	    nla_put(skb, PREFIX_CACHEINFO, sizeof(ci), &ci)) {
		warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
		rtnl_set_sk_err(net, RTNLGRP_IPV6_PREFIX, -EMSGSIZE);
		return;
	}
	nlmsg_end(skb, nlh);
	rtnl_notify(skb, net, 0, RTNLGRP_IPV6_PREFIX, nullptr, GFP_ATOMIC);
}

int
addrconf_address_add(net_namespace *net, int ifindex, const in6_addr *addr,
		     const in6_addr *peer, unsigned plen, u32 flags, u32 prefered, u32 valid)
{
	ASSERT_RTNL();
	if (plen > 128 || !valid || prefered > valid)
		return -EINVAL;
	if ((flags & IFA_F_MANAGETEMPADDR) && plen != 64)
		return -EINVAL;
	net_device *dev = __dev_get_by_index(net, ifindex);
	if (!dev)
		return -ENODEV;
	inet6_device *idev = addrconf_device_setup(dev);
	if (IS_ERR(idev))
		return int(PTR_ERR(idev));
	valid = lifetime_cap(valid);
	if (valid == INFINITY_LIFE_TIME)
		flags |= IFA_F_PERMANENT;
	prefered = lifetime_cap(prefered);
	if (!prefered)
		flags |= IFA_F_DEPRECATED;
	unsigned long expires;
	u32 rt_flags;
	route_lifetime(valid, &expires, &rt_flags);
	inet6_address *ifp = inet6_address_create(idev, addr, peer, plen,
						  ipv6_addr_type(addr) & IPV6_ADDR_SCOPE_MASK,
						  flags, valid, prefered);
	if (IS_ERR(ifp))
		return int(PTR_ERR(ifp));
	if (!(flags & IFA_F_NOPREFIXROUTE)) {
		in6_addr prefix;
		ipv6_addr_prefix(&prefix, addr, plen);
		addrconf_prefix_route_add(&prefix, int(plen), dev, expires, rt_flags);
	}
	addrconf_dad_schedule(ifp);
	if (flags & IFA_F_MANAGETEMPADDR)
		addrconf_temp_sync(idev, ifp, valid, prefered, true, jiffies);
	inet6_address_put(ifp);
	addrconf_lifetime_check();
	return 0;
}

int
addrconf_address_remove(net_namespace *net, int ifindex, u32 flags, const in6_addr *addr,
			unsigned plen)
{
	ASSERT_RTNL();
	if (plen > 128)
		return -EINVAL;
	net_device *dev = __dev_get_by_index(net, ifindex);
	if (!dev)
		return -ENODEV;
	inet6_device *idev = __in6_dev_get(dev);
	if (!idev)
		return -ENXIO;
	inet6_address *found = nullptr;
	{
		spin_bh_guard guard(&idev->lock);
		list_link *pos;
		list_for_each(pos, &idev->addr_list) {
			inet6_address *ifp = list_entry(pos, inet6_address, if_list);
			if (ifp->prefix_len == plen && ipv6_addr_equal(addr, &ifp->addr)) {
				inet6_address_hold(ifp);
				found = ifp;
				break;
			}
		}
	}
	if (!found)
		return -EADDRNOTAVAIL;
	if (!(found->flags & IFA_F_TEMPORARY) && (flags & IFA_F_MANAGETEMPADDR))
		addrconf_temp_sync(idev, found, 0, 0, false, jiffies);
	inet6_address_delete(found);
	addrconf_lifetime_check();
	return 0;
}

int
addrconf_address_netlink_register()
{
	if (__rtnl_register(AF_INET6, RTM_NEWADDR, addrconf_netlink_newaddr, nullptr, nullptr) ||
	    __rtnl_register(AF_INET6, RTM_DELADDR, addrconf_netlink_deladdr, nullptr, nullptr) ||
	    __rtnl_register(AF_INET6, RTM_GETADDR, addrconf_netlink_getaddr, addrconf_dump_unicast,
			    nullptr) ||
	    __rtnl_register(AF_INET6, RTM_GETMULTICAST, nullptr, addrconf_dump_multicast, nullptr) ||
	    __rtnl_register(AF_INET6, RTM_GETANYCAST, nullptr, addrconf_dump_anycast, nullptr)) {
		addrconf_address_netlink_unregister();
		return -ENOBUFS;
	}
	return 0;
}

void
addrconf_address_netlink_unregister()
{
	constexpr u16 types[] = {RTM_NEWADDR, RTM_DELADDR, RTM_GETADDR, RTM_GETMULTICAST,
				 RTM_GETANYCAST};
	for (const u16 type : types)
		(void)rtnl_unregister(AF_INET6, type);
}

} // namespace kernel
