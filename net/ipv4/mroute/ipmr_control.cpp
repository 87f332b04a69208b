// The routing daemon's control of a table: MRT_* options on its raw IGMP socket, the vif
// slots and the forwarding entries, the counter ioctls, and what the daemon's socket going
// away or a device unregistering takes with it. Configuration runs under RTNL.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/sock.h>
#include <kernel/notifier.h>
#include <kernel/time/jiffies.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>
#include <uapi/net/in.h>
#include <uapi/netlink/netconf.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <lib/compiler.h>

#include "ipmr_internal.h"

namespace kernel {

namespace {

constexpr u32 MRT_VERSION_VALUE = 0x0305;

net_namespace *
mr_net()
{
	return &init_net;
}

void
mc_forwarding_add(inet_devconf *conf, int ifindex, int delta)
{
	ipv4_devconf_set(conf, IPV4_DEVCONF_MC_FORWARDING,
			 ipv4_devconf_get(conf, IPV4_DEVCONF_MC_FORWARDING) + delta);
	netconf_notify(mr_net(), IPV4_DEVCONF_MC_FORWARDING, ifindex, conf);
}

ipmr_table *
socket_table(const sock *sk)
{
	const u32 id = raw_sk(const_cast<sock *>(sk))->mroute_table_id;
	return ipmr_table_find(id ? id : MRT_DEFAULT_TABLE);
}

bool
is_routing_socket(const ipmr_table *t, const sock *sk)
{
	return __atomic_load_n(&t->mroute_socket, __ATOMIC_RELAXED) == sk;
}

void
socket_destruct(sock *sk)
{
	rtnl_lock();
	ipmr_table *t;
	list_for_each_entry(t, &ipmr_tables, link) {
		if (t->mroute_socket != sk)
			continue;
		mc_forwarding_add(ipv4_devconf_all(mr_net()), NETCONFA_IFINDEX_ALL, -1);
		__atomic_store_n(&t->mroute_socket, static_cast<sock *>(nullptr), __ATOMIC_RELEASE);
		ipmr_clean_tables(t, false);
	}
	rtnl_unlock();
}

// A device for a vif by the control's flags, with a reference and all-multicast on.
int
vif_device(const vifctl *vc, net_device **out)
{
	net_namespace *net = mr_net();
	net_device *dev;
	switch (vc->vifc_flags) {
	case VIFF_TUNNEL:
		// Tunnel vifs need the IP-in-IP driver's "tunl0", which this system does not
		// build; without it no tunnel can be made.
		return __dev_get_by_name(net, "tunl0") ? -ENOBUFS : -ENOBUFS;
	case VIFF_USE_IFINDEX:
		dev = dev_get_by_index(net, static_cast<int>(vc->vifc_lcl));
		if (!dev)
			return -EADDRNOTAVAIL;
		if (!__in_dev_get_rtnl(dev)) {
			dev_ref_put(dev);
			return -EADDRNOTAVAIL;
		}
		break;
	case 0:
		dev = __ip_dev_find(net, vc->vifc_lcl, true);
		if (!dev)
			return -EADDRNOTAVAIL;
		break;
	default:
		return -EINVAL;
	}
	if (int err = dev_set_allmulti(dev, 1)) {
		dev_ref_put(dev);
		return err;
	}
	*out = dev;
	return 0;
}

int
vif_create(ipmr_table *t, const vifctl *vc, bool from_routing_socket)
{
	const int index = vc->vifc_vifi;
	ipmr_vif *v = &t->vifs[index];
	if (v->vif_dev)
		return -EADDRINUSE;
	net_device *dev = nullptr;
	if (int err = vif_device(vc, &dev))
		return err;
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev) {
		(void)dev_set_allmulti(dev, -1);
		dev_ref_put(dev);
		return -EADDRNOTAVAIL;
	}
	mc_forwarding_add(&in_dev->conf, dev->ifindex, 1);
	ipv4_route_multicast_changed();
	v->local = vc->vifc_lcl;
	v->remote = vc->vifc_rmt;
	v->flags = static_cast<u16>(vc->vifc_flags | (from_routing_socket ? 0 : VIFF_STATIC));
	v->octets_in = v->octets_out = v->packets_in = v->packets_out = 0;
	v->link = dev->ifindex;
	{
		spin_bh_guard guard(&mfc_unres_lock);
		__atomic_store_n(&v->vif_dev, dev, __ATOMIC_RELEASE);
		if (index + 1 > t->vif_end)
			t->vif_end = index + 1;
	}
	return 0;
}

void
remove_entry(ipmr_table *t, ipmr_entry **link)
{
	ipmr_entry *c = *link;
	__atomic_store_n(link, c->next, __ATOMIC_RELEASE);
	ipmr_route_notify(t, c, RTM_DELROUTE);
	ipmr_entry_free(c);
}

int
mfc_delete(ipmr_table *t, const mfcctl *mc, int parent)
{
	for (ipmr_entry **p = &t->lines[mfc_line(mc->mfcc_origin, mc->mfcc_mcastgrp)]; *p;
	     p = &(*p)->next) {
		ipmr_entry *c = *p;
		if (c->origin == mc->mfcc_origin && c->group == mc->mfcc_mcastgrp &&
		    (parent == -1 || parent == c->parent)) {
			remove_entry(t, p);
			return 0;
		}
	}
	return -ENOENT;
}

// The first unresolved entry for (origin, group), taken off the list.
ipmr_entry *
take_unresolved(ipmr_table *t, u32 origin, u32 group)
{
	spin_bh_guard guard(&mfc_unres_lock);
	for (ipmr_entry **p = &t->unresolved; *p; p = &(*p)->next) {
		ipmr_entry *u = *p;
		if (u->origin != origin || u->group != group)
			continue;
		*p = u->next;
		t->unresolved_count--;
		if (!t->unresolved)
			(void)del_timer(&t->expiry_timer);
		return u;
	}
	return nullptr;
}

int
mfc_add(ipmr_table *t, const mfcctl *mc, bool from_routing_socket, int parent)
{
	if (mc->mfcc_parent >= MAXVIFS)
		return -ENFILE;
	for (ipmr_entry *c = t->lines[mfc_line(mc->mfcc_origin, mc->mfcc_mcastgrp)]; c;
	     c = c->next) {
		if (c->origin != mc->mfcc_origin || c->group != mc->mfcc_mcastgrp ||
		    (parent != -1 && parent != c->parent))
			continue;
		{
			spin_bh_guard guard(&mfc_unres_lock);
			c->parent = mc->mfcc_parent;
			ipmr_entry_set_ttls(t, c, mc->mfcc_ttls);
		}
		if (!from_routing_socket)
			c->flags |= MFC_STATIC;
		ipmr_route_notify(t, c, RTM_NEWROUTE);
		return 0;
	}
	if (mc->mfcc_mcastgrp && !ipv4_is_multicast(mc->mfcc_mcastgrp))
		return -EINVAL;
	ipmr_entry *c = ipmr_entry_alloc(GFP_KERNEL);
	if (!c)
		return -ENOMEM;
	c->origin = mc->mfcc_origin;
	c->group = mc->mfcc_mcastgrp;
	c->parent = mc->mfcc_parent;
	c->res.min_vif = MAXVIFS;
	// Already past the assert interval: the first wrong-interface packet is reported,
	// whatever the clock's value at boot.
	c->res.assert_time = static_cast<u32>(jiffies - MFC_ASSERT_INTERVAL - 1);
	ipmr_entry_set_ttls(t, c, mc->mfcc_ttls);
	if (!from_routing_socket)
		c->flags |= MFC_STATIC;
	ipmr_entry **line = &t->lines[mfc_line(c->origin, c->group)];
	c->next = *line;
	__atomic_store_n(line, c, __ATOMIC_RELEASE);
	if (ipmr_entry *u = take_unresolved(t, c->origin, c->group))
		ipmr_unresolved_resolve(t, u, c);
	ipmr_route_notify(t, c, RTM_NEWROUTE);
	return 0;
}

int
set_init(ipmr_table *t, sock *sk, unsigned optlen)
{
	if (optlen != sizeof(int))
		return -EINVAL;
	rtnl_lock();
	int err = -EADDRINUSE;
	if (!t->mroute_socket) {
		err = ip_router_alert_control(sk, true, socket_destruct);
		if (!err) {
			__atomic_store_n(&t->mroute_socket, sk, __ATOMIC_RELEASE);
			mc_forwarding_add(ipv4_devconf_all(mr_net()), NETCONFA_IFINDEX_ALL, 1);
		}
	}
	rtnl_unlock();
	return err;
}

int
set_vif(ipmr_table *t, sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen != sizeof(vifctl))
		return -EINVAL;
	vifctl vc;
	if (copy_from_user(&vc, optval, sizeof vc))
		return -EFAULT;
	if (vc.vifc_vifi >= MAXVIFS)
		return -ENFILE;
	rtnl_lock();
	const int err = option == MRT_ADD_VIF ? vif_create(t, &vc, is_routing_socket(t, sk))
					      : ipmr_vif_remove(t, vc.vifc_vifi, false);
	rtnl_unlock();
	return err;
}

int
set_mfc(ipmr_table *t, sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen != sizeof(mfcctl))
		return -EINVAL;
	mfcctl mc;
	if (copy_from_user(&mc, optval, sizeof mc))
		return -EFAULT;
	const bool proxy = option == MRT_ADD_MFC_PROXY || option == MRT_DEL_MFC_PROXY;
	const int parent = proxy ? mc.mfcc_parent : -1;
	rtnl_lock();
	const int err = option == MRT_ADD_MFC || option == MRT_ADD_MFC_PROXY
				? mfc_add(t, &mc, is_routing_socket(t, sk), parent)
				: mfc_delete(t, &mc, parent);
	rtnl_unlock();
	return err;
}

int
read_int(user_ptr<const void> optval, unsigned optlen, int *value)
{
	if (optlen != sizeof(int))
		return -EINVAL;
	return get_user(*value, user_ptr_cast<const int>(optval)) ? -EFAULT : 0;
}

int
set_table(ipmr_table *t, sock *sk, user_ptr<const void> optval, unsigned optlen)
{
	int id;
	if (int err = read_int(optval, optlen, &id))
		return err;
	if (static_cast<u32>(id) >= MRT_TABLE_LIMIT)
		return -EINVAL;
	rtnl_lock();
	int err = 0;
	if (is_routing_socket(t, sk))
		err = -EBUSY;
	else if (!ipmr_table_lookup_or_create(static_cast<u32>(id)))
		err = -ENOMEM;
	else
		raw_sk(sk)->mroute_table_id = static_cast<u32>(id);
	rtnl_unlock();
	return err;
}

// The socket and table every option and ioctl starts from: 0 or the error.
int
select_table(sock *sk, ipmr_table **out)
{
	if (sk->type != SOCK_RAW || sk->common.num != IPPROTO_IGMP)
		return -EOPNOTSUPP;
	*out = socket_table(sk);
	return *out ? 0 : -ENOENT;
}

int
ipmr_device_event(notifier_block *, unsigned long event, void *ptr)
{
	if (event != NETDEV_UNREGISTER)
		return NOTIFY_DONE;
	net_device *dev = netdev_notifier_info_to_dev(ptr);
	ipmr_table *t;
	list_for_each_entry(t, &ipmr_tables, link)
		for (int v = 0; v < t->vif_end; v++)
			if (t->vifs[v].vif_dev == dev)
				(void)ipmr_vif_remove(t, v, true);
	return NOTIFY_DONE;
}

notifier_block ipmr_notifier = {
	.notifier_call = ipmr_device_event,
	.next = nullptr,
	.priority = 0,
};

} // namespace

void
ipmr_entry_set_ttls(ipmr_table *t, ipmr_entry *c, const u8 *ttls)
{
	u32 in_use = 0;
	for (int v = 0; v < t->vif_end; v++)
		if (t->vifs[v].vif_dev)
			in_use |= 1u << v;
	mr_set_thresholds(c->res.vif_ttls, &c->res.min_vif, &c->res.end_vif, ttls, in_use);
}

int
ipmr_vif_remove(ipmr_table *t, int index, bool)
{
	if (index < 0 || index >= t->vif_end)
		return -EADDRNOTAVAIL;
	ipmr_vif *v = &t->vifs[index];
	net_device *dev;
	{
		spin_bh_guard guard(&mfc_unres_lock);
		dev = v->vif_dev;
		if (!dev)
			return -EADDRNOTAVAIL;
		__atomic_store_n(&v->vif_dev, static_cast<net_device *>(nullptr), __ATOMIC_RELEASE);
		if (index == t->vif_end - 1) {
			int end = index;
			while (end > 0 && !t->vifs[end - 1].vif_dev)
				end--;
			t->vif_end = end;
		}
	}
	(void)dev_set_allmulti(dev, -1);
	if (in_device *in_dev = __in_dev_get_rtnl(dev)) {
		mc_forwarding_add(&in_dev->conf, dev->ifindex, -1);
		ipv4_route_multicast_changed();
	}
	// Readers of the slot are done with the device before its reference goes.
	synchronize_rcu();
	dev_ref_put(dev);
	return 0;
}

void
ipmr_clean_tables(ipmr_table *t, bool all)
{
	for (int v = 0; v < t->vif_end; v++)
		if (t->vifs[v].vif_dev && (all || !(t->vifs[v].flags & VIFF_STATIC)))
			(void)ipmr_vif_remove(t, v, false);
	for (ipmr_entry *&line : t->lines) {
		for (ipmr_entry **p = &line; *p;) {
			if (!all && ((*p)->flags & MFC_STATIC))
				p = &(*p)->next;
			else
				remove_entry(t, p);
		}
	}
	if (!t->unresolved_count)
		return;
	ipmr_entry *list;
	{
		spin_bh_guard guard(&mfc_unres_lock);
		list = t->unresolved;
		t->unresolved = nullptr;
		(void)del_timer(&t->expiry_timer);
	}
	while (ipmr_entry *u = list) {
		list = u->next;
		ipmr_route_notify(t, u, RTM_DELROUTE);
		ipmr_unresolved_destroy(t, u);
	}
}

int
ipmr_sockopt_set(sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	ipmr_table *t;
	if (int err = select_table(sk, &t))
		return err;
	if (option != MRT_INIT && !is_routing_socket(t, sk) &&
	    !ns_capable(mr_net()->user_ns, CAP_NET_ADMIN))
		return -EACCES;
	switch (option) {
	case MRT_INIT:
		return set_init(t, sk, optlen);
	case MRT_DONE:
		if (!is_routing_socket(t, sk))
			return -EACCES;
		return ip_router_alert_control(sk, false, nullptr);
	case MRT_ADD_VIF:
	case MRT_DEL_VIF:
		return set_vif(t, sk, option, optval, optlen);
	case MRT_ADD_MFC:
	case MRT_DEL_MFC:
	case MRT_ADD_MFC_PROXY:
	case MRT_DEL_MFC_PROXY:
		return set_mfc(t, sk, option, optval, optlen);
	case MRT_ASSERT: {
		int value;
		if (int err = read_int(optval, optlen, &value))
			return err;
		t->assert_enabled = value != 0;
		return 0;
	}
	case MRT_TABLE:
		return set_table(t, sk, optval, optlen);
	default:
		return -ENOPROTOOPT;
	}
}

// A negative length is refused, as the other SOL_IP options refuse it.
int
ipmr_sockopt_get(sock *sk, int option, user_ptr<void> optval, user_ptr<int> optlen)
{
	ipmr_table *t;
	if (int err = select_table(sk, &t))
		return err;
	if (option != MRT_VERSION && option != MRT_ASSERT)
		return -ENOPROTOOPT;
	return mr_put_int_option(option == MRT_VERSION ? int(MRT_VERSION_VALUE) : t->assert_enabled,
				 optval, optlen);
}

int
ipmr_counter_ioctl(sock *sk, int cmd, unsigned long arg)
{
	if (unsigned(cmd) != SIOCGETVIFCNT && unsigned(cmd) != SIOCGETSGCNT)
		return -EIOCTL_UNKNOWN;
	ipmr_table *t = socket_table(sk);
	if (!t)
		return -ENOENT;
	const user_ptr<void> where{arg};
	if (unsigned(cmd) == SIOCGETVIFCNT) {
		sioc_vif_req vr;
		if (copy_from_user(&vr, where, sizeof vr))
			return -EFAULT;
		if (vr.vifi >= t->vif_end)
			return -EINVAL;
		const ipmr_vif *v = &t->vifs[vr.vifi];
		if (!v->vif_dev)
			return -EADDRNOTAVAIL;
		vr.icount = v->packets_in;
		vr.ocount = v->packets_out;
		vr.ibytes = v->octets_in;
		vr.obytes = v->octets_out;
		return copy_to_user(where, &vr, sizeof vr) ? -EFAULT : 0;
	}
	sioc_sg_req sr;
	if (copy_from_user(&sr, where, sizeof sr))
		return -EFAULT;
	rcu_read_lock();
	const ipmr_entry *c = ipmr_find_entry(t, sr.src, sr.grp);
	if (c) {
		sr.pktcnt = c->res.pkts;
		sr.bytecnt = c->res.bytes;
		sr.wrong_if = c->res.wrong_vif_count;
	}
	rcu_read_unlock();
	if (!c)
		return -EADDRNOTAVAIL;
	return copy_to_user(where, &sr, sizeof sr) ? -EFAULT : 0;
}

bool
ipmr_forwarding_on(const in_device *in_dev)
{
	return in_dev_conf_all(in_dev, IPV4_DEVCONF_MC_FORWARDING) &&
	       in_dev_conf_get(in_dev, IPV4_DEVCONF_MC_FORWARDING);
}

__init int
ipmr_control_init()
{
	return register_netdevice_notifier(&ipmr_notifier);
}

} // namespace kernel
