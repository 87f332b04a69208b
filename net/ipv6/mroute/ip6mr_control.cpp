// The routing daemon's control of the table: MRT6_* options on its raw ICMPv6 socket, the
// mifs and the cache entries, the counter ioctls, and what the daemon's socket going away
// or a device unregistering takes with it. Configuration runs under RTNL.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/sock.h>
#include <kernel/notifier.h>
#include <kernel/time/jiffies.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <uapi/capability.h>
#include <uapi/net/in.h>
#include <uapi/netlink/netconf.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "ip6mr_internal.h"

namespace kernel {

namespace {

constexpr int MRT6_VERSION_VALUE = 0x0305;

net_namespace *
mr_net()
{
	return &init_net;
}

void
mc_forwarding_add(inet6_device_config *conf, int ifindex, int delta)
{
	conf->mc_forwarding += delta;
	addrconf_netconf_notify(mr_net(), NETCONFA_MC_FORWARDING, ifindex, conf);
}

bool
is_daemon(const ip6mr_table *t, const sock *sk)
{
	return __atomic_load_n(&t->mroute_sk, __ATOMIC_RELAXED) == sk;
}

void
remove_entry(ip6mr_table *t, ip6mr_entry **link)
{
	ip6mr_entry *c = *link;
	{
		spin_bh_guard guard(&mfc6_unres_lock);
		__atomic_store_n(link, c->next, __ATOMIC_RELEASE);
	}
	ip6mr_netlink_notify(t, c, RTM_DELROUTE);
	ip6mr_entry_free(c);
}

int
mif_add(ip6mr_table *t, const mif6ctl *vc, bool from_daemon)
{
	const int index = vc->mif6c_mifi;
	ip6mr_mif *v = &t->mifs[index];
	if (v->dev)
		return -EADDRINUSE;
	// Register mifs need a PIM register device, which this system does not build.
	if (vc->mif6c_flags)
		return -EINVAL;
	net_device *dev = dev_get_by_index(mr_net(), vc->mif6c_pifi);
	if (!dev)
		return -EADDRNOTAVAIL;
	if (int err = dev_set_allmulti(dev, 1)) {
		dev_ref_put(dev);
		return err;
	}
	if (inet6_device *idev = __in6_dev_get(dev))
		mc_forwarding_add(&idev->cnf, dev->ifindex, 1);
	v->rate_limit = vc->vifc_rate_limit;
	v->flags = static_cast<u16>(vc->mif6c_flags | (from_daemon ? 0 : MIFF_STATIC));
	v->threshold = vc->vifc_threshold;
	v->bytes_in = v->bytes_out = v->pkts_in = v->pkts_out = 0;
	v->link = dev->ifindex;
	spin_bh_guard guard(&mfc6_unres_lock);
	__atomic_store_n(&v->dev, dev, __ATOMIC_RELEASE);
	if (index + 1 > t->maxvif)
		t->maxvif = index + 1;
	return 0;
}

// The entry for (origin, group) and, unless parent is -1, that parent: its link.
ip6mr_entry **
find_link(ip6mr_table *t, const in6_addr *origin, const in6_addr *group, int parent)
{
	for (ip6mr_entry **p = &t->lines[mfc6_line(origin, group)]; *p; p = &(*p)->next)
		if (ipv6_addr_equal(&(*p)->origin, origin) && ipv6_addr_equal(&(*p)->group, group) &&
		    (parent == -1 || parent == (*p)->parent))
			return p;
	return nullptr;
}

// The first unresolved entry for (origin, group), taken off the list.
ip6mr_entry *
take_unresolved(ip6mr_table *t, const in6_addr *origin, const in6_addr *group)
{
	spin_bh_guard guard(&mfc6_unres_lock);
	for (ip6mr_entry **p = &t->unresolved; *p; p = &(*p)->next) {
		ip6mr_entry *u = *p;
		if (!ipv6_addr_equal(&u->origin, origin) || !ipv6_addr_equal(&u->group, group))
			continue;
		*p = u->next;
		t->unresolved_count--;
		if (!t->unresolved)
			(void)del_timer(&t->expiry_timer);
		return u;
	}
	return nullptr;
}

void
ttls_of(const mf6cctl *mc, u8 *ttls)
{
	for (int v = 0; v < MAXMIFS; v++)
		ttls[v] = (mc->mf6cc_ifset.ifs_bits[v / 32] >> (v % 32)) & 1 ? 1 : 255;
}

int
mfc_add(ip6mr_table *t, const mf6cctl *mc, bool from_daemon, int parent)
{
	if (mc->mf6cc_parent >= MAXMIFS)
		return -ENFILE;
	const auto *origin = reinterpret_cast<const in6_addr *>(mc->mf6cc_origin.sin6_addr);
	const auto *group = reinterpret_cast<const in6_addr *>(mc->mf6cc_mcastgrp.sin6_addr);
	u8 ttls[MAXMIFS];
	ttls_of(mc, ttls);
	if (ip6mr_entry **link = find_link(t, origin, group, parent)) {
		ip6mr_entry *c = *link;
		{
			spin_bh_guard guard(&mfc6_unres_lock);
			c->parent = mc->mf6cc_parent;
			ip6mr_set_thresholds(t, c, ttls);
			if (!from_daemon)
				c->flags |= MFC_STATIC;
		}
		ip6mr_netlink_notify(t, c, RTM_NEWROUTE);
		return 0;
	}
	if (!ipv6_addr_any(group) && !ipv6_addr_is_multicast(group))
		return -EINVAL;
	ip6mr_entry *c = ip6mr_entry_alloc(GFP_KERNEL);
	if (!c)
		return -ENOMEM;
	c->origin = *origin;
	c->group = *group;
	c->parent = mc->mf6cc_parent;
	// Already past the assert interval: the first wrong-interface packet is reported,
	// whatever the clock's value at boot.
	c->res.assert_time = static_cast<u32>(jiffies - MFC_ASSERT_INTERVAL - 1);
	ip6mr_set_thresholds(t, c, ttls);
	if (!from_daemon)
		c->flags |= MFC_STATIC;
	ip6mr_entry **line = &t->lines[mfc6_line(origin, group)];
	{
		spin_bh_guard guard(&mfc6_unres_lock);
		c->next = *line;
		__atomic_store_n(line, c, __ATOMIC_RELEASE);
	}
	if (ip6mr_entry *u = take_unresolved(t, origin, group))
		ip6mr_resolve_queued(t, u, c);
	ip6mr_netlink_notify(t, c, RTM_NEWROUTE);
	return 0;
}

int
mfc_delete(ip6mr_table *t, const mf6cctl *mc, int parent)
{
	const auto *origin = reinterpret_cast<const in6_addr *>(mc->mf6cc_origin.sin6_addr);
	const auto *group = reinterpret_cast<const in6_addr *>(mc->mf6cc_mcastgrp.sin6_addr);
	ip6mr_entry **link = find_link(t, origin, group, parent);
	if (!link)
		return -ENOENT;
	remove_entry(t, link);
	return 0;
}

int
set_init(ip6mr_table *t, sock *sk, unsigned optlen)
{
	if (sk->type != SOCK_RAW || sk->common.num != IPPROTO_ICMPV6)
		return -EOPNOTSUPP;
	if (optlen < sizeof(int))
		return -EINVAL;
	rtnl_guard guard;
	if (t->mroute_sk)
		return -EADDRINUSE;
	{
		spin_bh_guard unres(&mfc6_unres_lock);
		__atomic_store_n(&t->mroute_sk, sk, __ATOMIC_RELEASE);
	}
	mc_forwarding_add(mr_net()->ipv6.devconf_all, NETCONFA_IFINDEX_ALL, 1);
	return 0;
}

int
set_mif(ip6mr_table *t, sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	if (option == MRT6_DEL_MIF) {
		u16 index;
		if (optlen < sizeof index)
			return -EINVAL;
		if (copy_from_user(&index, optval, sizeof index))
			return -EFAULT;
		rtnl_guard guard;
		return ip6mr_mif_delete(t, index);
	}
	if (optlen < sizeof(mif6ctl))
		return -EINVAL;
	mif6ctl vc;
	if (copy_from_user(&vc, optval, sizeof vc))
		return -EFAULT;
	if (vc.mif6c_mifi >= MAXMIFS)
		return -ENFILE;
	rtnl_guard guard;
	return mif_add(t, &vc, is_daemon(t, sk));
}

int
set_mfc(ip6mr_table *t, sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen < sizeof(mf6cctl))
		return -EINVAL;
	mf6cctl mc;
	if (copy_from_user(&mc, optval, sizeof mc))
		return -EFAULT;
	const bool given = option == MRT6_ADD_MFC_PROXY || option == MRT6_DEL_MFC_PROXY;
	const int parent = given ? mc.mf6cc_parent : -1;
	rtnl_guard guard;
	if (option == MRT6_ADD_MFC || option == MRT6_ADD_MFC_PROXY)
		return mfc_add(t, &mc, is_daemon(t, sk), parent);
	return mfc_delete(t, &mc, parent);
}

int
set_assert(ip6mr_table *t, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen != sizeof(int))
		return -EINVAL;
	int value;
	if (get_user(value, user_ptr_cast<const int>(optval)))
		return -EFAULT;
	t->assert_enabled = value != 0;
	return 0;
}

int
device_event(notifier_block *, unsigned long event, void *ptr)
{
	if (event != NETDEV_UNREGISTER)
		return NOTIFY_DONE;
	net_device *dev = netdev_notifier_info_to_dev(ptr);
	ip6mr_table *t = ip6mr_table_of_net();
	for (int v = 0; v < t->maxvif; v++)
		if (t->mifs[v].dev == dev)
			(void)ip6mr_mif_delete(t, v);
	return NOTIFY_DONE;
}

notifier_block ip6mr_notifier = {
	.notifier_call = device_event,
	.next = nullptr,
	.priority = 0,
};

} // namespace

int
ip6mr_mif_delete(ip6mr_table *t, int index)
{
	if (index < 0 || index >= t->maxvif)
		return -EADDRNOTAVAIL;
	ip6mr_mif *v = &t->mifs[index];
	net_device *dev;
	{
		spin_bh_guard guard(&mfc6_unres_lock);
		dev = v->dev;
		if (!dev)
			return -EADDRNOTAVAIL;
		__atomic_store_n(&v->dev, static_cast<net_device *>(nullptr), __ATOMIC_RELEASE);
		if (index == t->maxvif - 1) {
			int end = index;
			while (end > 0 && !t->mifs[end - 1].dev)
				end--;
			t->maxvif = end;
		}
	}
	(void)dev_set_allmulti(dev, -1);
	if (inet6_device *idev = __in6_dev_get(dev))
		mc_forwarding_add(&idev->cnf, dev->ifindex, -1);
	// Readers of the slot are done with the device before its reference goes.
	synchronize_rcu();
	dev_ref_put(dev);
	return 0;
}

void
ip6mr_clean_tables(ip6mr_table *t, bool all)
{
	for (int v = 0; v < t->maxvif; v++)
		if (t->mifs[v].dev && (all || !(t->mifs[v].flags & MIFF_STATIC)))
			(void)ip6mr_mif_delete(t, v);
	for (ip6mr_entry *&line : t->lines) {
		for (ip6mr_entry **p = &line; *p;) {
			if (!all && ((*p)->flags & MFC_STATIC))
				p = &(*p)->next;
			else
				remove_entry(t, p);
		}
	}
	ip6mr_entry *list;
	{
		spin_bh_guard guard(&mfc6_unres_lock);
		list = t->unresolved;
		t->unresolved = nullptr;
		(void)del_timer(&t->expiry_timer);
	}
	while (ip6mr_entry *u = list) {
		list = u->next;
		ip6mr_netlink_notify(t, u, RTM_DELROUTE);
		ip6mr_unresolved_destroy(t, u);
	}
}

int
ip6mr_socket_done(sock *sk)
{
	ip6mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	// Every raw ICMPv6 socket's close asks: the others need not wait for RTNL.
	if (!is_daemon(t, sk))
		return -EACCES;
	rtnl_guard guard;
	if (!is_daemon(t, sk))
		return -EACCES;
	{
		spin_bh_guard unres(&mfc6_unres_lock);
		__atomic_store_n(&t->mroute_sk, static_cast<sock *>(nullptr), __ATOMIC_RELEASE);
	}
	mc_forwarding_add(mr_net()->ipv6.devconf_all, NETCONFA_IFINDEX_ALL, -1);
	ip6mr_clean_tables(t, false);
	// The upcall path read the socket under RCU; it is done with it before the close goes on.
	synchronize_rcu();
	return 0;
}

int
ip6mr_sockopt_set(sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	ip6mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	if (option == MRT6_INIT)
		return set_init(t, sk, optlen);
	if (!is_daemon(t, sk) && !ns_capable(mr_net()->user_ns, CAP_NET_ADMIN))
		return -EACCES;
	switch (option) {
	case MRT6_DONE:
		return ip6mr_socket_done(sk);
	case MRT6_ADD_MIF:
	case MRT6_DEL_MIF:
		return set_mif(t, sk, option, optval, optlen);
	case MRT6_ADD_MFC:
	case MRT6_DEL_MFC:
	case MRT6_ADD_MFC_PROXY:
	case MRT6_DEL_MFC_PROXY:
		return set_mfc(t, sk, option, optval, optlen);
	case MRT6_ASSERT:
		return set_assert(t, optval, optlen);
	default:
		return -ENOPROTOOPT;
	}
}

int
ip6mr_sockopt_get(sock *, int option, user_ptr<void> optval, user_ptr<int> optlen)
{
	ip6mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	if (option != MRT6_VERSION && option != MRT6_ASSERT)
		return -ENOPROTOOPT;
	return mr_put_int_option(option == MRT6_VERSION ? MRT6_VERSION_VALUE : t->assert_enabled,
				 optval, optlen);
}

int
ip6mr_counter_ioctl(sock *, int cmd, unsigned long arg)
{
	if (unsigned(cmd) != SIOCGETMIFCNT_IN6 && unsigned(cmd) != SIOCGETSGCNT_IN6)
		return -EIOCTL_UNKNOWN;
	ip6mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	const user_ptr<void> where{arg};
	if (unsigned(cmd) == SIOCGETMIFCNT_IN6) {
		sioc_mif_req6 vr;
		if (copy_from_user(&vr, where, sizeof vr))
			return -EFAULT;
		if (vr.mifi >= t->maxvif)
			return -EINVAL;
		const ip6mr_mif *v = &t->mifs[vr.mifi];
		if (!v->dev)
			return -EADDRNOTAVAIL;
		vr.icount = u32(v->pkts_in);
		vr.ocount = u32(v->pkts_out);
		vr.ibytes = u32(v->bytes_in);
		vr.obytes = u32(v->bytes_out);
		return copy_to_user(where, &vr, sizeof vr) ? -EFAULT : 0;
	}
	sioc_sg_req6 sr;
	if (copy_from_user(&sr, where, sizeof sr))
		return -EFAULT;
	rcu_read_lock();
	const ip6mr_entry *c =
		ip6mr_cache_lookup(t, reinterpret_cast<const in6_addr *>(sr.src.sin6_addr),
				   reinterpret_cast<const in6_addr *>(sr.grp.sin6_addr));
	if (c) {
		sr.pktcnt = u32(c->res.pkts);
		sr.bytecnt = u32(c->res.bytes);
		sr.wrong_if = u32(c->res.wrong_if);
	}
	rcu_read_unlock();
	if (!c)
		return -EADDRNOTAVAIL;
	return copy_to_user(where, &sr, sizeof sr) ? -EFAULT : 0;
}

bool
ip6_mroute_socket_open(const net_namespace *)
{
	ip6mr_table *t = ip6mr_table_of_net();
	return t && __atomic_load_n(&t->mroute_sk, __ATOMIC_RELAXED);
}

__init int
ip6mr_control_init()
{
	return register_netdevice_notifier(&ip6mr_notifier);
}

} // namespace kernel
