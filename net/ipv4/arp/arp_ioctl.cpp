// The ARP ioctls of INET sockets: SIOCSARP sets an entry or a published (proxy) address,
// SIOCDARP removes one, SIOCGARP reads one. Everything runs under the RTNL lock, and an
// error leaves the table as it was.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/if_arp.h>
#include <uapi/netlink/netconf.h>
#include <uapi/net/sockaddr.h>

#include "arp_internal.h"

namespace kernel {

namespace {

constexpr u32 all_ones = 0xffffffffu;

u32
sockaddr_ipv4(const sockaddr &sa)
{
	u32 addr;
	memcpy(&addr, reinterpret_cast<const sockaddr_in &>(sa).sin_addr, 4);
	return addr;
}

// Sets or clears proxy_arp of dev, or of "all" without a device: 0 or -ENXIO.
int
arp_set_proxy_flag(net_namespace *net, net_device *dev, int on)
{
	if (!dev) {
		ipv4_devconf_set(ipv4_devconf_all(net), IPV4_DEVCONF_PROXY_ARP, on);
		return 0;
	}
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return -ENXIO;
	ipv4_devconf_set(&in_dev->conf, IPV4_DEVCONF_PROXY_ARP, on);
	return 0;
}

// The device an entry for ip lives on when the request names none: the output route's.
int
arp_route_device(net_namespace *net, u32 ip, net_device **dev)
{
	flow_key fl = {};
	fl.u.ip4.daddr = ip;
	fl.common.tos = RTO_ONLINK;
	ipv4_route *rt = ip_route_output_key(net, &fl);
	if (IS_ERR(rt))
		return static_cast<int>(PTR_ERR(rt));
	*dev = rt->entry.dev;
	dst_release(&rt->entry);
	return *dev ? 0 : -EINVAL;
}

int
arp_entry_set_public(net_namespace *net, arpreq *r, net_device *dev)
{
	const u32 ip = sockaddr_ipv4(r->arp_pa);
	const u32 mask = sockaddr_ipv4(r->arp_netmask);
	if (mask && mask != all_ones)
		return -EINVAL;
	if (!dev && (r->arp_flags & ATF_COM)) {
		rcu_read_lock();
		dev = dev_getbyhwaddr_rcu(net, r->arp_ha.sa_family,
					  reinterpret_cast<const u8 *>(r->arp_ha.sa_data));
		rcu_read_unlock();
		if (!dev)
			return -ENODEV;
	}
	if (mask)
		return pneigh_lookup(&arp_tbl, &ip, dev, 1) ? 0 : -ENOBUFS;
	return arp_set_proxy_flag(net, dev, 1);
}

int
arp_entry_set(net_namespace *net, arpreq *r, net_device *dev)
{
	if (r->arp_flags & ATF_PUBL)
		return arp_entry_set_public(net, r, dev);
	const u32 ip = sockaddr_ipv4(r->arp_pa);
	if (r->arp_flags & ATF_PERM)
		r->arp_flags |= ATF_COM;
	if (!dev) {
		if (const int err = arp_route_device(net, ip, &dev); err)
			return err;
	}
	if (r->arp_ha.sa_family != dev->type)
		return -EINVAL;
	neighbour *n = __neigh_create(&arp_tbl, &ip, dev, true);
	if (IS_ERR(n))
		return static_cast<int>(PTR_ERR(n));
	const u8 state = (r->arp_flags & ATF_PERM) ? NUD_PERMANENT : NUD_STALE;
	const u8 *link_addr =
		(r->arp_flags & ATF_COM) ? reinterpret_cast<const u8 *>(r->arp_ha.sa_data) : nullptr;
	const int err = neigh_update(n, link_addr, state,
				     NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_put(n);
	return err;
}

int
arp_entry_delete(net_namespace *net, arpreq *r, net_device *dev)
{
	const u32 ip = sockaddr_ipv4(r->arp_pa);
	if (r->arp_flags & ATF_PUBL) {
		const u32 mask = sockaddr_ipv4(r->arp_netmask);
		if (mask == all_ones)
			return pneigh_remove(&arp_tbl, &ip, dev);
		if (mask)
			return -EINVAL;
		return arp_set_proxy_flag(net, dev, 0);
	}
	if (!dev) {
		if (const int err = arp_route_device(net, ip, &dev); err)
			return err;
	}
	neighbour *n = neigh_lookup(&arp_tbl, &ip, dev);
	if (!n)
		return -ENXIO;
	int err = -ENXIO;
	if (n->state & ~NUD_NOARP)
		err = neigh_update(n, nullptr, NUD_FAILED,
				   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_put(n);
	return err;
}

int
arp_entry_get(arpreq *r, net_device *dev)
{
	const u32 ip = sockaddr_ipv4(r->arp_pa);
	neighbour *n = neigh_lookup(&arp_tbl, &ip, dev);
	if (!n)
		return -ENXIO;
	unsigned seq;
	do {
		seq = seqcount_read_begin(&n->link_addr_seq);
		memcpy(r->arp_ha.sa_data, n->link_addr,
		       dev->addr_len < sizeof(r->arp_ha.sa_data) ? dev->addr_len
								 : sizeof(r->arp_ha.sa_data));
	} while (seqcount_read_retry(&n->link_addr_seq, seq));
	r->arp_flags = arp_state_to_flags(n->state);
	neigh_put(n);
	r->arp_ha.sa_family = dev->type;
	strlcpy(r->arp_dev, dev->name, sizeof(r->arp_dev));
	return 0;
}

int
arp_request_locked(net_namespace *net, unsigned cmd, arpreq *r)
{
	net_device *dev = nullptr;
	if (r->arp_dev[0]) {
		dev = __dev_get_by_name(net, r->arp_dev);
		if (!dev)
			return -ENODEV;
		if (!r->arp_ha.sa_family)
			r->arp_ha.sa_family = dev->type;
		if ((r->arp_flags & ATF_COM) && r->arp_ha.sa_family != dev->type)
			return -EINVAL;
	} else if (cmd == SIOCGARP) {
		return -ENODEV;
	}
	switch (cmd) {
	case SIOCDARP:
		return arp_entry_delete(net, r, dev);
	case SIOCSARP:
		return arp_entry_set(net, r, dev);
	default:
		return arp_entry_get(r, dev);
	}
}

} // namespace

int
arp_ioctl_handler(net_namespace *net, unsigned cmd, user_ptr<void> arg)
{
	switch (cmd) {
	case SIOCDARP:
	case SIOCSARP:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		break;
	case SIOCGARP:
		break;
	default:
		return -EINVAL;
	}
	arpreq r;
	if (copy_from_user(&r, arg, sizeof(r)))
		return -EFAULT;
	// The name comes from user space: it must end inside its field.
	r.arp_dev[sizeof(r.arp_dev) - 1] = 0;
	if (r.arp_pa.sa_family != AF_INET)
		return -EPFNOSUPPORT;
	if (!(r.arp_flags & ATF_PUBL) && (r.arp_flags & (ATF_NETMASK | ATF_DONTPUB)))
		return -EINVAL;
	if (!(r.arp_flags & ATF_NETMASK)) {
		auto &mask = reinterpret_cast<sockaddr_in &>(r.arp_netmask);
		memset(mask.sin_addr, 0xff, sizeof(mask.sin_addr));
	}
	rtnl_lock();
	const int err = arp_request_locked(net, cmd, &r);
	rtnl_unlock();
	if (err == 0 && cmd == SIOCGARP && copy_to_user(arg, &r, sizeof(r)))
		return -EFAULT;
	return err;
}

} // namespace kernel
