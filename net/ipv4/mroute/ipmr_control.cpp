// The routing daemon's control of IPv4 tables: MRT_* options on its raw IGMP socket (their
// records read and their devices chosen here, the tables changed by the shared code), the
// counter ioctls, and what the daemon's socket going away or a device unregistering takes
// with it. Configuration runs under RTNL.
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

// Turns requests made on a raw IGMP socket into changes of the multicast tables. A set option goes
// through select_table, which finds the table by the id stored in the socket, then a permission
// check, then a setter that does its length check and user copy before it takes RTNL. MRT_INIT
// makes the socket the table's daemon and hands ipmr_socket_destruct to the router-alert chain, so
// that the table can be let go later. MC_FORWARDING is kept as a count moved by deltas, and
// ipmr_forwarding_on reads any nonzero count as on.
void
mc_forwarding_add(inet_devconf *conf, int ifindex, int delta)
{
	ipv4_devconf_set(conf, IPV4_DEVCONF_MC_FORWARDING,
			 ipv4_devconf_get(conf, IPV4_DEVCONF_MC_FORWARDING) + delta);
	netconf_notify(mr_net(), IPV4_DEVCONF_MC_FORWARDING, ifindex, conf);
}

mr_table *
socket_table(const sock *sk)
{
	// A stored id of 0 stands for RT_TABLE_DEFAULT. The result is null when no table has the id,
	// and callers turn that into -ENOENT.
	const u32 id = raw_sk(const_cast<sock *>(sk))->mroute_table_id;
	return mr_table_find(&ipmr_family, id ? id : RT_TABLE_DEFAULT);
}

void
ipmr_socket_destruct(sock *sk)
{
	// RTNL is taken here, so whoever runs this destructor must not hold it already.
	rtnl_lock();
	mr_table *t;
	list_for_each_entry(t, &ipmr_tables, link)
		if (t->mroute_sk == sk)
			mr_daemon_detach(t);
	rtnl_unlock();
}

// A device for a vif by the control's flags, with a reference and all-multicast on.
int
vif_device(const vifctl *vc, net_device **out) REQUIRES(rtnl_mutex)
{
	net_namespace *net = mr_net();
	net_device *dev;
	switch (vc->vifc_flags) {
	case VIFF_TUNNEL:
		// Tunnel vifs need the IP-in-IP driver's "tunl0", which this system does not
		// build; without it no tunnel can be made.
		return __dev_get_by_name(net, "tunl0") ? -ENOBUFS : -ENOBUFS;
	case VIFF_USE_IFINDEX:
		// With VIFF_USE_IFINDEX the vifc_lcl field carries an interface index, not an address.
		dev = dev_get_by_index(net, static_cast<int>(vc->vifc_lcl));
		if (!dev)
			return -EADDRNOTAVAIL;
		// A device without IPv4 configuration cannot be a vif; the reference from the index lookup
		// has to be given back before leaving.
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
	// All-multicast makes the device pass up groups the host has not joined, which a router must
	// see. If it fails, only the reference is left to undo.
	if (int err = dev_set_allmulti(dev, 1)) {
		dev_ref_put(dev);
		return err;
	}
	*out = dev;
	return 0;
}

int
ipmr_vif_create(mr_table *t, const vifctl *vc, bool from_routing_socket) REQUIRES(rtnl_mutex)
{
	// The index goes straight into vifs[], so the caller must have checked it against MAXVIFS, as
	// set_vif does.
	const int index = vc->vifc_vifi;
	if (t->vifs[index].dev)
		return -EADDRINUSE;
	net_device *dev = nullptr;
	if (int err = vif_device(vc, &dev))
		return err;
	// Leaving here undoes both things vif_device did, all-multicast and the reference. On success
	// neither is undone, since the published vif goes on using the device.
	if (!__in_dev_get_rtnl(dev)) {
		(void)dev_set_allmulti(dev, -1);
		dev_ref_put(dev);
		return -EADDRNOTAVAIL;
	}
	mr_vif init = {};
	init.local = vc->vifc_lcl;
	init.remote = vc->vifc_rmt;
	// VIFF_STATIC marks a vif that was added through a socket other than the table's daemon.
	init.flags = static_cast<u16>(vc->vifc_flags | (from_routing_socket ? 0 : VIFF_STATIC));
	init.threshold = vc->vifc_threshold;
	init.rate_limit = vc->vifc_rate_limit;
	mr_vif_publish(t, index, dev, &init);
	return 0;
}

int
set_init(mr_table *t, sock *sk, unsigned optlen)
{
	if (optlen != sizeof(int))
		return -EINVAL;
	// The test for an existing daemon and the attach share one hold of RTNL, so two sockets cannot
	// both find the table free.
	rtnl_guard guard;
	if (t->mroute_sk)
		return -EADDRINUSE;
	// Joining the router-alert chain comes first because it can fail; the table then still has no
	// daemon and nothing needs undoing.
	if (int err = ip_router_alert_control(sk, true, ipmr_socket_destruct))
		return err;
	mr_daemon_attach(t, sk);
	return 0;
}

int
set_vif(mr_table *t, sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen != sizeof(vifctl))
		return -EINVAL;
	vifctl vc;
	// User memory is copied before RTNL is taken, so a page fault here does not hold up other
	// network configuration.
	if (copy_from_user(&vc, optval, sizeof vc))
		return -EFAULT;
	if (vc.vifc_vifi >= MAXVIFS)
		return -ENFILE;
	rtnl_guard guard;
	return option == MRT_ADD_VIF ? ipmr_vif_create(t, &vc, mr_is_daemon(t, sk))
				     : mr_vif_remove(t, vc.vifc_vifi);
}

int
set_mfc(mr_table *t, sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen != sizeof(mfcctl))
		return -EINVAL;
	mfcctl mc;
	if (copy_from_user(&mc, optval, sizeof mc))
		return -EFAULT;
	// The proxy options make the parent vif part of the match, and -1 means any parent.
	// MRT_ADD_MFC with mfcc_parent 2 passes 2 as the entry's parent but -1 for the match;
	// MRT_ADD_MFC_PROXY passes 2 for both.
	const bool proxy = option == MRT_ADD_MFC_PROXY || option == MRT_DEL_MFC_PROXY;
	const int parent = proxy ? mc.mfcc_parent : -1;
	const mr_addr origin = ipmr_addr(mc.mfcc_origin), group = ipmr_addr(mc.mfcc_mcastgrp);
	rtnl_guard guard;
	if (option == MRT_ADD_MFC || option == MRT_ADD_MFC_PROXY)
		return mr_entry_add(t, &origin, &group, mc.mfcc_parent, mc.mfcc_ttls,
				    mr_is_daemon(t, sk), parent);
	return mr_entry_delete(t, &origin, &group, parent);
}

int
set_table(mr_table *t, sock *sk, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen != sizeof(int))
		return -EINVAL;
	int id;
	if (get_user(id, user_ptr_cast<const int>(optval)))
		return -EFAULT;
	// The cast refuses negative ids too: -1 becomes 4294967295, which is above the limit.
	if (static_cast<u32>(id) >= MR_TABLE_ID_LIMIT)
		return -EINVAL;
	rtnl_lock();
	int err = 0;
	// A daemon may not switch tables: its later options would be checked against the new table,
	// where it is not the daemon, while the old one still named it.
	if (mr_is_daemon(t, sk))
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
select_table(sock *sk, mr_table **out)
{
	if (sk->type != SOCK_RAW || sk->common.num != IPPROTO_IGMP)
		return -EOPNOTSUPP;
	*out = socket_table(sk);
	return *out ? 0 : -ENOENT;
}

} // namespace

void
ipmr_mc_forwarding(net_device *dev, int delta)
{
	// A null device selects the namespace-wide "all" configuration; a device without IPv4
	// configuration is passed over.
	if (!dev) {
		mc_forwarding_add(ipv4_devconf_all(mr_net()), NETCONFA_IFINDEX_ALL, delta);
		return;
	}
	if (in_device *in_dev = __in_dev_get_rtnl(dev)) {
		mc_forwarding_add(&in_dev->conf, dev->ifindex, delta);
		ipv4_route_multicast_changed();
	}
}

int
ipmr_sockopt_set(sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	mr_table *t;
	if (int err = select_table(sk, &t))
		return err;
	// The daemon needs no capability for its own table, while other sockets need CAP_NET_ADMIN.
	// MRT_INIT is left to set_init, which refuses a table that already has a daemon.
	if (option != MRT_INIT && !mr_is_daemon(t, sk) &&
	    !ns_capable(mr_net()->user_ns, CAP_NET_ADMIN))
		return -EACCES;
	switch (option) {
	case MRT_INIT:
		return set_init(t, sk, optlen);
	case MRT_DONE:
		// Here CAP_NET_ADMIN is not enough: only the daemon itself can end its role. RTNL is not
		// held for the call because ipmr_socket_destruct takes it.
		if (!mr_is_daemon(t, sk))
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
	case MRT_ASSERT:
		return mr_set_assert(t, optval, optlen);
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
	mr_table *t;
	if (int err = select_table(sk, &t))
		return err;
	return mr_get_option(t, option, optval, optlen);
}

int
ipmr_counter_ioctl(sock *sk, int cmd, unsigned long arg)
{
	if (unsigned(cmd) != SIOCGETVIFCNT && unsigned(cmd) != SIOCGETSGCNT)
		return -EIOCTL_UNKNOWN;
	mr_table *t = socket_table(sk);
	if (!t)
		return -ENOENT;
	const user_ptr<void> where{arg};
	if (unsigned(cmd) == SIOCGETVIFCNT)
		return mr_vif_counters(t, where);
	return mr_sg_counters<sioc_sg_req>(t, where, ipmr_addr);
}

bool
ipmr_forwarding_on(const in_device *in_dev)
{
	// Both counts must be nonzero, the one for all devices and the device's own.
	return in_dev_conf_all(in_dev, IPV4_DEVCONF_MC_FORWARDING) &&
	       in_dev_conf_get(in_dev, IPV4_DEVCONF_MC_FORWARDING);
}

} // namespace kernel
