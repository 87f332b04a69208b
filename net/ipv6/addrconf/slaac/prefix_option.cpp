// What a Prefix Information option of a router advertisement does: the on-link flag adds,
// refreshes or removes the prefix route; the autonomous flag creates or refreshes the
// address made from a /64 prefix and the device's identifier, never letting an
// unauthenticated advertisement cut a remaining valid lifetime below two hours.
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/ipv6_route.h>

#include "../addrconf_internal.h"
#include "../netlink/address_netlink.h"
#include "lifetime.h"

namespace kernel {

namespace {

// The option's layout on the wire.
struct prefix_info {
	u8 type;
	u8 length;
	u8 prefix_len;
	u8 flags;		// 0x80 on-link, 0x40 autonomous
	u8 valid[4];
	u8 prefered[4];
	u8 reserved2[4];
	in6_addr prefix;
};
static_assert(sizeof(prefix_info) == 32);
static_assert(__builtin_offsetof(prefix_info, prefix) == 16);

constexpr u8 PINFO_ONLINK = 0x80;
constexpr u8 PINFO_AUTOCONF = 0x40;
constexpr u32 MIN_VALID_LIFETIME = 2 * 3600;

u32
be32_at(const u8 *p)
{
	return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}

// The on-link part: the prefix route follows the advertised valid lifetime.
void
onlink_update(inet6_device *idev, const prefix_info *pinfo, u32 valid)
{
	net_device *dev = idev->dev;
	const unsigned long rt_expires = addrconf_lifetime_jiffies(valid);
	const bool infinite = valid == INFINITY_LIFE_TIME;
	ipv6_route *rt = addrconf_prefix_route_find(&pinfo->prefix, pinfo->prefix_len, dev,
						   RTF_ADDRCONF | RTF_PREFIX_RT,
						   RTF_GATEWAY | RTF_DEFAULT);
	if (rt && !valid) {
		(void)ipv6_route_delete(rt);
		return;
	}
	if (rt) {
		if (infinite) {
			rt->flags &= ~RTF_EXPIRES;
			rt->base.expires = 0;
		} else {
			rt->base.expires = jiffies + rt_expires;
			rt->flags |= RTF_EXPIRES;
		}
		dst_release(&rt->base);
		return;
	}
	if (!valid)
		return;
	if (idev->ra_prefix_routes >= IPV6_RA_PREFIXES_MAX) {
		// The prefixes the device knows stay; a new one waits for one of them to go.
		if (net_ratelimit())
			printk(KERN_NOTICE "IPv6: addrconf: %s has %u prefixes, %pI6c/%u not added\n",
			       dev->name, unsigned(IPV6_RA_PREFIXES_MAX), &pinfo->prefix,
			       unsigned(pinfo->prefix_len));
		return;
	}
	addrconf_prefix_route_add(&pinfo->prefix, pinfo->prefix_len, dev,
				  infinite ? 0 : rt_expires,
				  RTF_ADDRCONF | RTF_PREFIX_RT | (infinite ? 0 : RTF_EXPIRES));
}

// The identifier of the device's first usable link-local address (from the list's end,
// where the narrow scopes are): 0, or -1.
int
linklocal_identifier(inet6_device *idev, u8 *eui)
{
	spin_bh_guard guard(&idev->lock);
	for (list_link *pos = idev->addr_list.prev; pos != &idev->addr_list; pos = pos->prev) {
		const inet6_address *ifp = list_entry(pos, inet6_address, if_list);
		if (ipv6_source_scope(&ifp->addr) > int(IPV6_ADDR_SCOPE_LINKLOCAL))
			break;
		if (ipv6_addr_scope(&ifp->addr) == IPV6_ADDR_SCOPE_LINKLOCAL &&
		    !(ifp->flags & IFA_F_TENTATIVE)) {
			memcpy(eui, ifp->addr.s6_addr + 8, 8);
			return 0;
		}
	}
	return -1;
}

// The address of the prefix and the device's identifier: 0, or -1 without one.
int
autoconf_address(inet6_device *idev, const prefix_info *pinfo, in6_addr *addr, bool *tokenized)
{
	memcpy(addr->s6_addr, pinfo->prefix.s6_addr, 8);
	*tokenized = !ipv6_addr_any(&idev->token);
	if (*tokenized) {
		memcpy(addr->s6_addr + 8, idev->token.s6_addr + 8, 8);
		return 0;
	}
	if (addrconf_interface_id(addr->s6_addr + 8, idev->dev) == 0)
		return 0;
	return linklocal_identifier(idev, addr->s6_addr + 8);
}

// A new autoconfigured address, or null (limit reached, creation refused).
inet6_address *
autoconf_create(inet6_device *idev, const in6_addr *addr, const prefix_info *pinfo, u32 valid,
		u32 prefered, bool tokenized)
{
	const int max = idev->cnf.max_addresses;
	if (max && inet6_address_count(idev) >= max)
		return nullptr;
	inet6_address *ifp = inet6_address_create(idev, addr, nullptr, pinfo->prefix_len,
						  ipv6_addr_type(addr) & IPV6_ADDR_SCOPE_MASK, 0,
						  valid, prefered);
	if (IS_ERR(ifp))
		return nullptr;
	{
		spin_bh_guard guard(&ifp->lock);
		ifp->flags |= IFA_F_MANAGETEMPADDR;
		ifp->cstamp = jiffies;
		ifp->tokenized = tokenized;
	}
	addrconf_dad_schedule(ifp);
	return ifp;
}

// The remaining valid lifetime decides how far an advertisement may shorten it.
void
autoconf_refresh(inet6_address *ifp, u32 *valid, u32 prefered, unsigned long now)
{
	bool announce = false;
	{
		spin_bh_guard guard(&ifp->lock);
		const unsigned long age = (now - ifp->tstamp) / HZ;
		const u32 stored = ifp->valid_lft > age ? u32(ifp->valid_lft - age) : 0;
		if (!stored)
			return;
		const u32 floor = stored < MIN_VALID_LIFETIME ? stored : MIN_VALID_LIFETIME;
		if (*valid < floor)
			*valid = floor;
		ifp->valid_lft = *valid;
		ifp->prefered_lft = prefered;
		ifp->tstamp = now;
		ifp->flags &= ~IFA_F_DEPRECATED;
		announce = !(ifp->flags & IFA_F_TENTATIVE);
	}
	if (announce)
		addrconf_address_notify(0, ifp);
}

// The autonomous part: false when the option ends there (no prefix message).
bool
autoconf_update(inet6_device *idev, const prefix_info *pinfo, u32 valid, u32 prefered)
{
	if (pinfo->prefix_len != 64)
		return false;
	in6_addr addr = {};
	bool tokenized;
	if (autoconf_address(idev, pinfo, &addr, &tokenized))
		return false;
	net_device *dev = idev->dev;
	inet6_address *ifp = inet6_address_lookup(dev_net(dev), &addr, dev, 1);
	bool created = false;
	if (!ifp && valid) {
		ifp = autoconf_create(idev, &addr, pinfo, valid, prefered, tokenized);
		if (!ifp)
			return false;
		created = true;
	}
	if (!ifp)
		return true;
	const unsigned long now = jiffies;
	if (!created)
		autoconf_refresh(ifp, &valid, prefered, now);
	addrconf_temp_sync(idev, ifp, valid, prefered, created, now);
	inet6_address_put(ifp);
	addrconf_lifetime_kick();
	return true;
}

} // namespace

void
addrconf_prefix_option_receive(net_device *dev, const u8 *opt, int len, bool)
{
	if (len < int(sizeof(prefix_info)))
		return;
	prefix_info pinfo;
	memcpy(&pinfo, opt, sizeof(pinfo));
	const unsigned type = ipv6_addr_type(&pinfo.prefix);
	if (type & (IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL))
		return;
	// A prefix length beyond the address would read past it in every prefix compare.
	if (pinfo.prefix_len > 128)
		return;
	const u32 valid = be32_at(pinfo.valid);
	const u32 prefered = be32_at(pinfo.prefered);
	if (prefered > valid) {
		if (net_ratelimit())
			printk(KERN_WARNING "IPv6: addrconf: prefix option has invalid lifetime\n");
		return;
	}
	inet6_device *idev = in6_dev_get(dev);
	if (!idev)
		return;
	if (pinfo.flags & PINFO_ONLINK)
		onlink_update(idev, &pinfo, valid);
	if ((pinfo.flags & PINFO_AUTOCONF) && idev->cnf.autoconf &&
	    !autoconf_update(idev, &pinfo, valid, prefered)) {
		in6_dev_put(idev);
		return;
	}
	addrconf_prefix_message(idev, opt);
	in6_dev_put(idev);
}

} // namespace kernel
