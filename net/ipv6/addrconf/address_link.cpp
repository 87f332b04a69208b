// The IPv6 part of link messages: the device state's flags, time stamp and neighbour
// times, its settings by netlink index, its IPv6 and ICMPv6 counters, the token and the
// address generation mode; the family-10 link dump and notifications, and the link-change
// request that sets the token or the mode.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <lib/div64.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/ipv6_addrconf.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "address_link.h"
#include "addrconf_internal.h"
#include "slaac/lifetime.h"

namespace kernel {

namespace {

constexpr size_t no_setting = ~size_t(0);

struct conf_slot {
	size_t offset;
	bool jiffies_in_ms;
};

#define CONF_SLOT(field, ms) {__builtin_offsetof(inet6_device_config, field), ms}

// The settings by netlink index; the indices without a setting stay 0.
constexpr conf_slot conf_slots[DEVCONF_MAX] = {
	CONF_SLOT(forwarding, false),
	CONF_SLOT(hop_limit, false),
	CONF_SLOT(mtu6, false),
	CONF_SLOT(accept_ra, false),
	CONF_SLOT(accept_redirects, false),
	CONF_SLOT(autoconf, false),
	CONF_SLOT(dad_transmits, false),
	CONF_SLOT(rtr_solicits, false),
	CONF_SLOT(rtr_solicit_interval, true),
	CONF_SLOT(rtr_solicit_delay, true),
	CONF_SLOT(use_tempaddr, false),
	CONF_SLOT(temp_valid_lft, false),
	CONF_SLOT(temp_prefered_lft, false),
	CONF_SLOT(regen_max_retry, false),
	CONF_SLOT(max_desync_factor, false),
	CONF_SLOT(max_addresses, false),
	CONF_SLOT(force_mld_version, false),
	CONF_SLOT(accept_ra_defrtr, false),
	CONF_SLOT(accept_ra_pinfo, false),
	{no_setting, false},
	{no_setting, false},
	{no_setting, false},
	CONF_SLOT(proxy_ndp, false),
	{no_setting, false},
	CONF_SLOT(accept_source_route, false),
	CONF_SLOT(mc_forwarding, false),
	CONF_SLOT(disable_ipv6, false),
	CONF_SLOT(accept_dad, false),
	CONF_SLOT(force_tllao, false),
	CONF_SLOT(ndisc_notify, false),
	CONF_SLOT(mldv1_unsolicited_report_interval, true),
	CONF_SLOT(mldv2_unsolicited_report_interval, true),
	CONF_SLOT(suppress_frag_ndisc, false),
	CONF_SLOT(accept_ra_from_local, false),
};

#undef CONF_SLOT

constexpr int nest_size = nla_total_size(4) + nla_total_size(sizeof(ifla_cacheinfo)) +
			  nla_total_size(DEVCONF_MAX * 4) + nla_total_size(IPSTATS6_MAX * 8) +
			  nla_total_size(ICMP6_MIB_MAX * 8) + nla_total_size(16) + nla_total_size(1);
static_assert(nest_size == 540);

u32
cache_stamp(unsigned long when)
{
	const u32 ticks = u32(when - static_cast<unsigned long>(INITIAL_JIFFIES));
	return u32(div_u64(u64(ticks) * 100, HZ));
}

void
fill_conf(s32 *out, const inet6_device_config *cnf)
{
	for (unsigned i = 0; i < DEVCONF_MAX; i++) {
		const conf_slot &s = conf_slots[i];
		out[i] = 0;
		if (s.offset == no_setting)
			continue;
		const s32 v =
			*reinterpret_cast<const s32 *>(reinterpret_cast<const u8 *>(cnf) + s.offset);
		out[i] = s.jiffies_in_ms ? s32(jiffies_to_msecs(static_cast<unsigned long>(v))) : v;
	}
}

int
put_u64_block(sk_buff *skb, u16 type, const u64 *values, unsigned n, bool narrow,
	      const u32 *narrow_values)
{
	netlink_attr *a = nla_reserve(skb, type, int(n * 8));
	if (!a)
		return -EMSGSIZE;
	u64 *out = static_cast<u64 *>(nla_data(a));
	const u64 count = n;
	memcpy(&out[0], &count, 8);
	for (unsigned i = 1; i < n; i++) {
		const u64 v = narrow ? u64(narrow_values[i]) : values[i];
		memcpy(&out[i], &v, 8);
	}
	return 0;
}

// The nest's attributes, in order.
int
fill_inet6_info(sk_buff *skb, const inet6_device *idev)
{
	const neigh_parms *p = idev->nd_parms;
	const ifla_cacheinfo ci = {
		.max_reasm_len = 65535,
		.tstamp = cache_stamp(idev->tstamp),
		.reachable_time = p ? jiffies_to_msecs(static_cast<unsigned long>(p->reachable_time)) : 0,
		.retrans_time = p ? jiffies_to_msecs(static_cast<unsigned long>(p->retrans_time)) : 0,
	};
	s32 conf[DEVCONF_MAX];
	fill_conf(conf, &idev->cnf);
	if (nla_put_u32(skb, IFLA_INET6_FLAGS, idev->if_flags) ||
	    nla_put(skb, IFLA_INET6_CACHEINFO, sizeof(ci), &ci) ||
	    nla_put(skb, IFLA_INET6_CONF, sizeof(conf), conf) ||
	    put_u64_block(skb, IFLA_INET6_STATS, idev->stats.ipv6, IPSTATS6_MAX, false, nullptr) ||
	    put_u64_block(skb, IFLA_INET6_ICMP6STATS, nullptr, ICMP6_MIB_MAX, true,
			  idev->stats.icmpv6) ||
	    nla_put(skb, IFLA_INET6_TOKEN, 16, &idev->token) ||
	    nla_put_u8(skb, IFLA_INET6_ADDR_GEN_MODE, idev->addr_gen_mode))
		return -EMSGSIZE;
	return 0;
}

int
af_fill(sk_buff *skb, const net_device *dev)
{
	const inet6_device *idev = __in6_dev_get(dev);
	if (!idev)
		return -ENODATA;
	return fill_inet6_info(skb, idev);
}

size_t
af_size(const net_device *dev)
{
	return __in6_dev_get(dev) ? size_t(nest_size) : 0;
}

const nla_policy_table<IFLA_INET6_MAX + 1> af_policy = nla_policy_rows<IFLA_INET6_MAX + 1>({
	{IFLA_INET6_TOKEN, {NLA_UNSPEC, 16}},
	{IFLA_INET6_ADDR_GEN_MODE, {NLA_U8, 1}},
});

int
af_validate(const net_device *dev, const netlink_attr *nla)
{
	if (!__in6_dev_get(dev))
		return -EAFNOSUPPORT;
	netlink_attr *tb[IFLA_INET6_MAX + 1];
	return nla_parse(tb, IFLA_INET6_MAX, static_cast<const netlink_attr *>(nla_data(nla)),
			 nla_len(nla), af_policy);
}

// The token's low 8 bytes; tokenized addresses lose their lifetimes so that the next
// advertisement makes them from the new token.
int
token_set(inet6_device *idev, const in6_addr *token)
{
	net_device *dev = idev->dev;
	if (ipv6_addr_any(token) || (dev->flags & (IFF_LOOPBACK | IFF_NOARP)) ||
	    !ipv6_accept_ra(idev) || idev->cnf.rtr_solicits <= 0)
		return -EINVAL;
	{
		spin_bh_guard guard(&idev->lock);
		memset(idev->token.s6_addr, 0, 8);
		memcpy(idev->token.s6_addr + 8, token->s6_addr + 8, 8);
		list_link *pos;
		list_for_each(pos, &idev->addr_list) {
			inet6_address *ifp = list_entry(pos, inet6_address, if_list);
			spin_guard addr_guard(&ifp->lock);
			if (ifp->tokenized) {
				ifp->valid_lft = 0;
				ifp->prefered_lft = 0;
			}
		}
	}
	// Routers are asked at once for the advertisement the new addresses come from.
	in6_addr source;
	if (!idev->dead && (idev->if_flags & IF_READY) &&
	    !inet6_linklocal_pick(idev, &source, IFA_F_TENTATIVE | IFA_F_OPTIMISTIC))
		addrconf_rs_start(idev, &source);
	addrconf_link_message(RTM_NEWLINK, idev);
	addrconf_lifetime_check();
	return 0;
}

int
af_set(net_device *dev, const netlink_attr *nla)
{
	inet6_device *idev = __in6_dev_get(dev);
	if (!idev)
		return -EAFNOSUPPORT;
	netlink_attr *tb[IFLA_INET6_MAX + 1];
	if (nla_parse(tb, IFLA_INET6_MAX, static_cast<const netlink_attr *>(nla_data(nla)),
		      nla_len(nla), nullptr) < 0)
		return -EINVAL;
	int err = -EINVAL;
	if (tb[IFLA_INET6_TOKEN]) {
		err = token_set(idev, static_cast<const in6_addr *>(nla_data(tb[IFLA_INET6_TOKEN])));
		if (err)
			return err;
	}
	if (tb[IFLA_INET6_ADDR_GEN_MODE]) {
		const u8 mode = nla_get_u8(tb[IFLA_INET6_ADDR_GEN_MODE]);
		if (mode > 1)
			return -EINVAL;
		idev->addr_gen_mode = mode;
		err = 0;
	}
	return err;
}

rtnl_family_ops inet6_af_ops = {
	.list = {},
	.family = AF_INET6,
	.fill_link_af = af_fill,
	.get_link_af_size = af_size,
	.validate_link_af = af_validate,
	.set_link_af = af_set,
};

constexpr unsigned link_message_size = NLMSG_ALIGN(sizeof(ifinfomsg)) + nla_total_size(IFNAMSIZ) +
				       nla_total_size(32) + nla_total_size(4) + nla_total_size(4) +
				       nla_total_size(nest_size);

int
link_fill(sk_buff *skb, inet6_device *idev, u32 portid, u32 seq, int event, unsigned flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(ifinfomsg), int(flags));
	if (!nlh)
		return -EMSGSIZE;
	const net_device *dev = idev->dev;
	*static_cast<ifinfomsg *>(nlmsg_data(nlh)) = {
		.ifi_family = AF_INET6,
		.__ifi_pad = 0,
		.ifi_type = dev->type,
		.ifi_index = dev->ifindex,
		.ifi_flags = dev_get_flags(dev),
		.ifi_change = 0,
	};
	netlink_attr *nest = nullptr;
	if (nla_put_string(skb, IFLA_IFNAME, dev->name) ||
	    (dev->addr_len && nla_put(skb, IFLA_ADDRESS, dev->addr_len, dev->dev_addr)) ||
	    nla_put_u32(skb, IFLA_MTU, dev->mtu) ||
	    (dev->ifindex != dev->iflink && nla_put_u32(skb, IFLA_LINK, u32(dev->iflink))) ||
	    !(nest = nla_nest_start(skb, IFLA_PROTINFO)) || fill_inet6_info(skb, idev)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nla_nest_end(skb, nest);
	nlmsg_end(skb, nlh);
	return 0;
}

int
fill_link(sk_buff *skb, netlink_dump_state *cb, net_device *dev, const void *)
{
	inet6_device *idev = __in6_dev_get(dev);
	return idev ? link_fill(skb, idev, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
				RTM_NEWLINK, NLM_F_MULTI)
		    : 0;
}

int
addrconf_dump_links(sk_buff *skb, netlink_dump_state *cb)
{
	(void)rtnl_dump_devices(skb, cb, &init_net, fill_link, nullptr);
	return int(skb->len);
}

} // namespace

void
addrconf_link_message(int event, inet6_device *idev)
{
	net_namespace *net = dev_net(idev->dev);
	sk_buff *skb = nlmsg_new(link_message_size, GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = link_fill(skb, idev, 0, 0, event, 0);
		if (!err) {
			rtnl_notify(skb, net, 0, RTNLGRP_IPV6_IFINFO, nullptr, GFP_ATOMIC);
			return;
		}
		warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, RTNLGRP_IPV6_IFINFO, err);
}

int
addrconf_link_netlink_register()
{
	rtnl_af_register(&inet6_af_ops);
	return __rtnl_register(AF_INET6, RTM_GETLINK, nullptr, addrconf_dump_links, nullptr);
}

void
addrconf_link_netlink_unregister()
{
	(void)rtnl_unregister(AF_INET6, RTM_GETLINK);
	if (inet6_af_ops.list.next)
		rtnl_af_unregister(&inet6_af_ops);
	inet6_af_ops.list = {};
}

} // namespace kernel
