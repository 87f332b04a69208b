// The settings of IPv6 on each interface under /proc/sys: "net/ipv6/conf/all", ".../default"
// and ".../<device>", each a copy of one template whose entries point at the fields of one
// inet6_device_config; extra1 names the owning device state (null for "all" and "default"),
// extra2 the namespace. The forwarding, proxy_ndp and disable_ipv6 handlers have side
// effects: they take RTNL without sleeping and restart the system call when it is busy, as
// writers of device state hold RTNL and may be waiting on this very file.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/signal/signal.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/netlink/netconf.h>

#include "../ipv6_core.h"
#include "addrconf_internal.h"

namespace kernel {

namespace {

int forwarding_handler(const sysctl_table *t, int write, user_ptr<void> buf, size_t *lenp,
		       s64 *ppos);
int disable_handler(const sysctl_table *t, int write, user_ptr<void> buf, size_t *lenp,
		    s64 *ppos);
int proxy_ndp_handler(const sysctl_table *t, int write, user_ptr<void> buf, size_t *lenp,
		      s64 *ppos);
int mtu_handler(const sysctl_table *t, int write, user_ptr<void> buf, size_t *lenp,
		s64 *ppos);

#define CONF_ENTRY(field, name, mode, handler)                                              \
	{name,                                                                              \
	 reinterpret_cast<void *>(__builtin_offsetof(inet6_device_config, field)),          \
	 sizeof(s32),                                                                       \
	 mode,                                                                              \
	 nullptr,                                                                           \
	 handler,                                                                           \
	 nullptr,                                                                           \
	 nullptr,                                                                           \
	 nullptr}
#define CONF_INT(field, name) CONF_ENTRY(field, name, 0644, proc_dointvec)

// In directory order; data holds the field's offset until a copy points it at the field.
const sysctl_table conf_template[] = {
	CONF_ENTRY(forwarding, "forwarding", 0644, forwarding_handler),
	CONF_INT(hop_limit, "hop_limit"),
	CONF_ENTRY(mtu6, "mtu", 0644, mtu_handler),
	CONF_INT(accept_ra, "accept_ra"),
	CONF_INT(accept_redirects, "accept_redirects"),
	CONF_INT(autoconf, "autoconf"),
	CONF_INT(dad_transmits, "dad_transmits"),
	CONF_INT(rtr_solicits, "router_solicitations"),
	CONF_ENTRY(rtr_solicit_interval, "router_solicitation_interval", 0644,
		   proc_dointvec_jiffies),
	CONF_ENTRY(rtr_solicit_delay, "router_solicitation_delay", 0644, proc_dointvec_jiffies),
	CONF_INT(force_mld_version, "force_mld_version"),
	CONF_ENTRY(mldv1_unsolicited_report_interval, "mldv1_unsolicited_report_interval", 0644,
		   proc_dointvec_ms_jiffies),
	CONF_ENTRY(mldv2_unsolicited_report_interval, "mldv2_unsolicited_report_interval", 0644,
		   proc_dointvec_ms_jiffies),
	CONF_INT(use_tempaddr, "use_tempaddr"),
	CONF_INT(temp_valid_lft, "temp_valid_lft"),
	CONF_INT(temp_prefered_lft, "temp_prefered_lft"),
	CONF_INT(regen_max_retry, "regen_max_retry"),
	CONF_INT(max_desync_factor, "max_desync_factor"),
	CONF_INT(max_addresses, "max_addresses"),
	CONF_INT(accept_ra_defrtr, "accept_ra_defrtr"),
	CONF_INT(accept_ra_pinfo, "accept_ra_pinfo"),
	CONF_ENTRY(proxy_ndp, "proxy_ndp", 0644, proxy_ndp_handler),
	CONF_INT(accept_source_route, "accept_source_route"),
	CONF_ENTRY(mc_forwarding, "mc_forwarding", 0444, proc_dointvec),
	CONF_ENTRY(disable_ipv6, "disable_ipv6", 0644, disable_handler),
	CONF_INT(accept_dad, "accept_dad"),
	CONF_INT(force_tllao, "force_tllao"),
	CONF_INT(ndisc_notify, "ndisc_notify"),
	CONF_INT(suppress_frag_ndisc, "suppress_frag_ndisc"),
	CONF_INT(accept_ra_from_local, "accept_ra_from_local"),
	{},
};
constexpr size_t conf_entries = sizeof(conf_template) / sizeof(conf_template[0]);
static_assert(conf_entries == 31);

inet6_device *
table_idev(const sysctl_table *t)
{
	return static_cast<inet6_device *>(const_cast<void *>(t->extra1));
}

net_namespace *
table_net(const sysctl_table *t)
{
	return static_cast<net_namespace *>(const_cast<void *>(t->extra2));
}

// The record an entry of field shows.
inet6_device_config *
table_record(const sysctl_table *t, size_t field_offset)
{
	return reinterpret_cast<inet6_device_config *>(static_cast<u8 *>(t->data) - field_offset);
}

// The value a write brings, parsed into a copy of the entry: 0 or the parse error.
int
parse_value(const sysctl_table *t, int write, user_ptr<void> buf, size_t *lenp, s64 *ppos,
	    int *value)
{
	*value = *static_cast<int *>(t->data);
	sysctl_table copy = *t;
	copy.data = value;
	return proc_dointvec(&copy, write, buf, lenp, ppos);
}

// RTNL was busy: the system call starts over from position pos, through the return
// path's signal check.
int
restart_call(s64 *ppos, s64 pos)
{
	*ppos = pos;
	current_thread_info()->flags |= thread_flag::sigpending;
	return -SIGNAL_RESTART_ALWAYS;
}

bool
changed_sense(int old, int now)
{
	return !old != !now;
}

// "all" changed to value: "default" and every device take it.
void
forwarding_all_change(net_namespace *net, int value) REQUIRES(rtnl_mutex)
{
	net->ipv6.devconf_dflt->forwarding = value;
	net_device *dev;
	for_each_netdev(net, dev) {
		inet6_device *idev = __in6_dev_get(dev);
		if (!idev)
			continue;
		const int old = idev->cnf.forwarding;
		idev->cnf.forwarding = value;
		if (changed_sense(old, value))
			addrconf_forward_change_device(idev);
	}
}

int
forwarding_handler(const sysctl_table *t, int write, user_ptr<void> buf, size_t *lenp,
		   s64 *ppos)
{
	const s64 pos = *ppos;
	int value;
	int err = parse_value(t, write, buf, lenp, ppos, &value);
	if (err || !write)
		return err;
	if (!rtnl_trylock())
		return restart_call(ppos, pos);
	net_namespace *net = table_net(t);
	inet6_device_config *cnf = table_record(t, __builtin_offsetof(inet6_device_config,
								      forwarding));
	const int old = cnf->forwarding;
	cnf->forwarding = value;
	if (cnf == net->ipv6.devconf_dflt) {
		if (changed_sense(old, value))
			addrconf_netconf_notify(net, 2, NETCONFA_IFINDEX_DEFAULT, cnf);
		rtnl_unlock();
		return 0;
	}
	if (cnf == net->ipv6.devconf_all) {
		forwarding_all_change(net, value);
		if (changed_sense(old, value))
			addrconf_netconf_notify(net, 2, NETCONFA_IFINDEX_ALL, cnf);
	} else if (changed_sense(old, value)) {
		addrconf_forward_change_device(table_idev(t));
	}
	rtnl_unlock();
	if (value)
		ipv6_default_routers_purge(net);
	return 0;
}

int
disable_handler(const sysctl_table *t, int write, user_ptr<void> buf, size_t *lenp,
		s64 *ppos)
{
	const s64 pos = *ppos;
	int value;
	int err = parse_value(t, write, buf, lenp, ppos, &value);
	if (err || !write)
		return err;
	if (!rtnl_trylock())
		return restart_call(ppos, pos);
	net_namespace *net = table_net(t);
	inet6_device_config *cnf = table_record(t, __builtin_offsetof(inet6_device_config,
								      disable_ipv6));
	const int old = cnf->disable_ipv6;
	cnf->disable_ipv6 = value;
	if (cnf == net->ipv6.devconf_all) {
		net->ipv6.devconf_dflt->disable_ipv6 = value;
		net_device *dev;
		for_each_netdev(net, dev) {
			inet6_device *idev = __in6_dev_get(dev);
			if (!idev)
				continue;
			const int was = idev->cnf.disable_ipv6;
			idev->cnf.disable_ipv6 = value;
			if (changed_sense(was, value))
				addrconf_disable_change_device(idev);
		}
	} else if (cnf != net->ipv6.devconf_dflt && changed_sense(old, value)) {
		addrconf_disable_change_device(table_idev(t));
	}
	rtnl_unlock();
	return 0;
}

int
proxy_ndp_handler(const sysctl_table *t, int write, user_ptr<void> buf, size_t *lenp,
		  s64 *ppos)
{
	const int old = *static_cast<int *>(t->data);
	const s64 pos = *ppos;
	int err = proc_dointvec(t, write, buf, lenp, ppos);
	if (err || !write || *static_cast<int *>(t->data) == old)
		return err;
	// The value is stored already: a restarted call finds no change and stays quiet.
	if (!rtnl_trylock())
		return restart_call(ppos, pos);
	net_namespace *net = table_net(t);
	inet6_device_config *cnf = table_record(t, __builtin_offsetof(inet6_device_config,
								      proxy_ndp));
	const int ifindex = cnf == net->ipv6.devconf_dflt  ? NETCONFA_IFINDEX_DEFAULT
			    : cnf == net->ipv6.devconf_all ? NETCONFA_IFINDEX_ALL
							   : table_idev(t)->dev->ifindex;
	addrconf_netconf_notify(net, 5, ifindex, cnf);
	rtnl_unlock();
	return 0;
}

// At least the IPv6 minimum; on a device, at most the device's own MTU.
int
mtu_handler(const sysctl_table *t, int write, user_ptr<void> buf, size_t *lenp, s64 *ppos)
{
	static const int min_mtu = int(IPV6_MIN_MTU);
	const inet6_device *idev = table_idev(t);
	const int max_mtu = idev ? int(idev->dev->mtu) : 0x7fffffff;
	sysctl_table bounded = *t;
	bounded.extra1 = &min_mtu;
	bounded.extra2 = &max_mtu;
	return proc_dointvec_minmax(&bounded, write, buf, lenp, ppos);
}

int
conf_sysctl_register(net_namespace *net, const char *name, inet6_device *idev,
		     inet6_device_config *cnf)
{
	auto *table = static_cast<sysctl_table *>(
		kmemdup(conf_template, sizeof(conf_template), GFP_KERNEL));
	if (!table)
		return -ENOBUFS;
	for (size_t i = 0; i + 1 < conf_entries; i++) {
		const auto offset = reinterpret_cast<uintptr_t>(conf_template[i].data);
		table[i].data = reinterpret_cast<u8 *>(cnf) + offset;
		table[i].extra1 = idev;
		table[i].extra2 = net;
	}
	char path[32];
	snprintf(path, sizeof(path), "net/ipv6/conf/%s", name);
	cnf->sysctl_header = register_net_sysctl(net, path, table);
	if (!cnf->sysctl_header) {
		kfree(table);
		return -ENOBUFS;
	}
	return 0;
}

void
conf_sysctl_unregister(inet6_device_config *cnf)
{
	if (!cnf->sysctl_header)
		return;
	const sysctl_table *table = cnf->sysctl_header->caller_table;
	unregister_net_sysctl_table(cnf->sysctl_header);
	kfree(table);
	cnf->sysctl_header = nullptr;
}

void
conf_net_exit(net_namespace *net)
{
	inet6_device_config *const records[] = {net->ipv6.devconf_dflt, net->ipv6.devconf_all};
	for (inet6_device_config *cnf : records) {
		if (!cnf)
			continue;
		conf_sysctl_unregister(cnf);
		kfree(cnf);
	}
	net->ipv6.devconf_dflt = net->ipv6.devconf_all = nullptr;
}

int
conf_net_init(net_namespace *net)
{
	auto *all = static_cast<inet6_device_config *>(
		kmemdup(&ipv6_devconf_defaults, sizeof(inet6_device_config), GFP_KERNEL));
	auto *dflt = static_cast<inet6_device_config *>(
		kmemdup(&ipv6_devconf_defaults, sizeof(inet6_device_config), GFP_KERNEL));
	net->ipv6.devconf_all = all;
	net->ipv6.devconf_dflt = dflt;
	if (!all || !dflt) {
		conf_net_exit(net);
		return -ENOMEM;
	}
	dflt->autoconf = ipv6_params.autoconf;
	dflt->disable_ipv6 = ipv6_params.disable_ipv6;
	if (conf_sysctl_register(net, "all", nullptr, all) ||
	    conf_sysctl_register(net, "default", nullptr, dflt)) {
		conf_net_exit(net);
		return -ENOMEM;
	}
	return 0;
}

bool
name_is_reserved(const char *name)
{
	return !strcmp(name, "all") || !strcmp(name, "default");
}

} // namespace

pernet_ops addrconf_conf_net_ops = {
	.list = {},
	.init = conf_net_init,
	.exit = conf_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

int
addrconf_device_sysctl_register(inet6_device *idev)
{
	net_device *dev = idev->dev;
	if (name_is_reserved(dev->name))
		return -EINVAL;
	int err = 0;
	if (idev->nd_parms) {
		err = neigh_sysctl_register(dev, idev->nd_parms, ndisc_neigh_sysctl);
		if (err)
			return err;
	}
	err = conf_sysctl_register(dev_net(dev), dev->name, idev, &idev->cnf);
	if (err && idev->nd_parms)
		neigh_sysctl_unregister(idev->nd_parms);
	return err;
}

void
addrconf_device_sysctl_unregister(inet6_device *idev)
{
	conf_sysctl_unregister(&idev->cnf);
	if (idev->nd_parms)
		neigh_sysctl_unregister(idev->nd_parms);
}

} // namespace kernel
