// The routing daemon's control of the IPv6 table: MRT6_* options on its raw ICMPv6 socket
// (their records read and their devices chosen here, the table changed by the shared code),
// the counter ioctls, and what the daemon's socket going away or a device unregistering
// takes with it. Configuration runs under RTNL.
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
#include <kernel/time/jiffies.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <uapi/capability.h>
#include <uapi/net/in.h>
#include <uapi/net/mroute.h>
#include <uapi/netlink/netconf.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "ip6mr_internal.h"

namespace kernel {

// Both families' vif counter records have one layout, and their option numbers are one set,
// which the shared code serves.
static_assert(sizeof(sioc_mif_req6) == sizeof(sioc_vif_req) &&
	      __builtin_offsetof(sioc_mif_req6, obytes) ==
		      __builtin_offsetof(sioc_vif_req, obytes));
static_assert(int(MRT6_VERSION) == int(MRT_VERSION) && int(MRT6_ASSERT) == int(MRT_ASSERT));

namespace {

void
mc_forwarding_add(inet6_device_config *conf, int ifindex, int delta)
{
	conf->mc_forwarding += delta;
	addrconf_netconf_notify(mr_net(), NETCONFA_MC_FORWARDING, ifindex, conf);
}

int
mif_add(mr_table *t, const mif6ctl *vc, bool from_daemon) REQUIRES(rtnl_mutex)
{
	const int index = vc->mif6c_mifi;
	if (t->vifs[index].dev)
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
	mr_vif init = {};
	init.rate_limit = vc->vifc_rate_limit;
	init.flags = static_cast<u16>(vc->mif6c_flags | (from_daemon ? 0 : MIFF_STATIC));
	init.threshold = vc->vifc_threshold;
	mr_vif_publish(t, index, dev, &init);
	return 0;
}

// The daemon's output set as thresholds: 1 on the mifs of the set, 255 (never) elsewhere.
void
ttls_of(const mf6cctl *mc, u8 *ttls)
{
	for (int v = 0; v < MAXMIFS; v++)
		ttls[v] = (mc->mf6cc_ifset.ifs_bits[v / 32] >> (v % 32)) & 1 ? 1 : 255;
}

mr_addr
addr_of(const sockaddr_in6 *sa)
{
	return ip6mr_addr(reinterpret_cast<const in6_addr *>(sa->sin6_addr));
}

int
set_init(mr_table *t, sock *sk, unsigned optlen)
{
	if (sk->type != SOCK_RAW || sk->common.num != IPPROTO_ICMPV6)
		return -EOPNOTSUPP;
	if (optlen < sizeof(int))
		return -EINVAL;
	rtnl_guard guard;
	if (t->mroute_sk)
		return -EADDRINUSE;
	mr_daemon_attach(t, sk);
	return 0;
}

int
set_mif(mr_table *t, sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	if (option == MRT6_DEL_MIF) {
		u16 index;
		if (optlen < sizeof index)
			return -EINVAL;
		if (copy_from_user(&index, optval, sizeof index))
			return -EFAULT;
		rtnl_guard guard;
		return mr_vif_remove(t, index);
	}
	if (optlen < sizeof(mif6ctl))
		return -EINVAL;
	mif6ctl vc;
	if (copy_from_user(&vc, optval, sizeof vc))
		return -EFAULT;
	if (vc.mif6c_mifi >= MAXMIFS)
		return -ENFILE;
	rtnl_guard guard;
	return mif_add(t, &vc, mr_is_daemon(t, sk));
}

int
set_mfc(mr_table *t, sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen < sizeof(mf6cctl))
		return -EINVAL;
	mf6cctl mc;
	if (copy_from_user(&mc, optval, sizeof mc))
		return -EFAULT;
	const bool given = option == MRT6_ADD_MFC_PROXY || option == MRT6_DEL_MFC_PROXY;
	const int parent = given ? mc.mf6cc_parent : -1;
	const mr_addr origin = addr_of(&mc.mf6cc_origin), group = addr_of(&mc.mf6cc_mcastgrp);
	rtnl_guard guard;
	if (option == MRT6_ADD_MFC || option == MRT6_ADD_MFC_PROXY) {
		u8 ttls[MAXMIFS];
		ttls_of(&mc, ttls);
		return mr_entry_add(t, &origin, &group, mc.mf6cc_parent, ttls, mr_is_daemon(t, sk),
				    parent);
	}
	return mr_entry_delete(t, &origin, &group, parent);
}

} // namespace

void
ip6mr_mc_forwarding(net_device *dev, int delta)
{
	if (!dev)
		mc_forwarding_add(mr_net()->ipv6.devconf_all, NETCONFA_IFINDEX_ALL, delta);
	else if (inet6_device *idev = __in6_dev_get(dev))
		mc_forwarding_add(&idev->cnf, dev->ifindex, delta);
}

int
ip6mr_socket_done(sock *sk)
{
	mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	// Every raw ICMPv6 socket's close asks: the others need not wait for RTNL.
	if (!mr_is_daemon(t, sk))
		return -EACCES;
	rtnl_guard guard;
	if (!mr_is_daemon(t, sk))
		return -EACCES;
	mr_daemon_detach(t);
	// The upcall path read the socket under RCU; it is done with it before the close goes on.
	synchronize_rcu();
	return 0;
}

int
ip6mr_sockopt_set(sock *sk, int option, user_ptr<const void> optval, unsigned optlen)
{
	mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	if (option == MRT6_INIT)
		return set_init(t, sk, optlen);
	if (!mr_is_daemon(t, sk) && !ns_capable(mr_net()->user_ns, CAP_NET_ADMIN))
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
		return mr_set_assert(t, optval, optlen);
	default:
		return -ENOPROTOOPT;
	}
}

int
ip6mr_sockopt_get(sock *, int option, user_ptr<void> optval, user_ptr<int> optlen)
{
	mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	return mr_get_option(t, option, optval, optlen);
}

int
ip6mr_counter_ioctl(sock *, int cmd, unsigned long arg)
{
	if (unsigned(cmd) != SIOCGETMIFCNT_IN6 && unsigned(cmd) != SIOCGETSGCNT_IN6)
		return -EIOCTL_UNKNOWN;
	mr_table *t = ip6mr_table_of_net();
	if (!t)
		return -ENOENT;
	const user_ptr<void> where{arg};
	if (unsigned(cmd) == SIOCGETMIFCNT_IN6)
		return mr_vif_counters(t, where);
	return mr_sg_counters<sioc_sg_req6>(t, where, [](const sockaddr_in6 &a) { return addr_of(&a); });
}

bool
ip6_mroute_socket_open(const net_namespace *)
{
	mr_table *t = ip6mr_table_of_net();
	return t && __atomic_load_n(&t->mroute_sk, __ATOMIC_RELAXED);
}

} // namespace kernel
