// The per-device configuration under /proc/sys: "net/ipv4/conf/<name>" for every device and
// for "all" and "default", "net/ipv4/ip_forward", and the three handlers of the values.
// Each directory is a copy of one template whose entries point at the values of one
// inet_devconf; extra1 names the record, extra2 the namespace. The generic handler writes
// the value itself: each handler reports the change after it.
//
// The handlers run in the writer's process without RTNL, except the forwarding handler,
// which takes it without sleeping (or restarts the system call) to walk the devices.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/signal/signal.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "addr_internal.h"

namespace kernel {

namespace {

// Declared ahead because the template below names the handlers, while their definitions use
// helpers that come after it.
int devinet_conf_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			 size_t *lenp, s64 *ppos);
int devinet_conf_flush_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			       size_t *lenp, s64 *ppos);
int devinet_forward_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			    size_t *lenp, s64 *ppos);

// The initialiser is positional and must follow the member order of sysctl_table. The id travels
// in the data pointer, and registration later fills data, extra1 and extra2 in the copy.
#define DEVINET_ENTRY(id, name, mode, handler)                                            \
	{name, reinterpret_cast<void *>(static_cast<uintptr_t>(id)), sizeof(int), mode,      \
	 nullptr, handler, nullptr, nullptr, nullptr}
// The two kinds differ in what follows a write. The plain handler marks the value as set and
// passes a change of "default" on to the devices; the flushing one does neither, but flushes the
// route cache when the value changes.
#define DEVINET_RW(id, name) DEVINET_ENTRY(id, name, 0644, devinet_conf_handler)
#define DEVINET_FLUSH(id, name) DEVINET_ENTRY(id, name, 0644, devinet_conf_flush_handler)

// In directory order; data holds the value's id until a copy points it at the value.
const sysctl_table devinet_conf_template[] = {
	DEVINET_ENTRY(IPV4_DEVCONF_FORWARDING, "forwarding", 0644, devinet_forward_handler),
	DEVINET_ENTRY(IPV4_DEVCONF_MC_FORWARDING, "mc_forwarding", 0444, proc_dointvec),
	DEVINET_RW(IPV4_DEVCONF_ACCEPT_REDIRECTS, "accept_redirects"),
	DEVINET_RW(IPV4_DEVCONF_SECURE_REDIRECTS, "secure_redirects"),
	DEVINET_RW(IPV4_DEVCONF_SHARED_MEDIA, "shared_media"),
	DEVINET_RW(IPV4_DEVCONF_RP_FILTER, "rp_filter"),
	DEVINET_RW(IPV4_DEVCONF_SEND_REDIRECTS, "send_redirects"),
	DEVINET_RW(IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE, "accept_source_route"),
	DEVINET_RW(IPV4_DEVCONF_ACCEPT_LOCAL, "accept_local"),
	DEVINET_RW(IPV4_DEVCONF_SRC_VMARK, "src_valid_mark"),
	DEVINET_RW(IPV4_DEVCONF_PROXY_ARP, "proxy_arp"),
	DEVINET_RW(IPV4_DEVCONF_MEDIUM_ID, "medium_id"),
	DEVINET_RW(IPV4_DEVCONF_BOOTP_RELAY, "bootp_relay"),
	DEVINET_RW(IPV4_DEVCONF_LOG_MARTIANS, "log_martians"),
	DEVINET_RW(IPV4_DEVCONF_TAG, "tag"),
	DEVINET_RW(IPV4_DEVCONF_ARPFILTER, "arp_filter"),
	DEVINET_RW(IPV4_DEVCONF_ARP_ANNOUNCE, "arp_announce"),
	DEVINET_RW(IPV4_DEVCONF_ARP_IGNORE, "arp_ignore"),
	DEVINET_RW(IPV4_DEVCONF_ARP_ACCEPT, "arp_accept"),
	DEVINET_RW(IPV4_DEVCONF_ARP_NOTIFY, "arp_notify"),
	DEVINET_RW(IPV4_DEVCONF_PROXY_ARP_PVLAN, "proxy_arp_pvlan"),
	DEVINET_RW(IPV4_DEVCONF_FORCE_IGMP_VERSION, "force_igmp_version"),
	DEVINET_RW(IPV4_DEVCONF_IGMPV2_UNSOLICITED_REPORT_INTERVAL,
		   "igmpv2_unsolicited_report_interval"),
	DEVINET_RW(IPV4_DEVCONF_IGMPV3_UNSOLICITED_REPORT_INTERVAL,
		   "igmpv3_unsolicited_report_interval"),
	DEVINET_FLUSH(IPV4_DEVCONF_NOXFRM, "disable_xfrm"),
	DEVINET_FLUSH(IPV4_DEVCONF_NOPOLICY, "disable_policy"),
	DEVINET_FLUSH(IPV4_DEVCONF_PROMOTE_SECONDARIES, "promote_secondaries"),
	DEVINET_FLUSH(IPV4_DEVCONF_ROUTE_LOCALNET, "route_localnet"),
	{},
};
// The count includes the empty entry that ends the table.
constexpr size_t devinet_conf_entries = sizeof(devinet_conf_template) /
					sizeof(devinet_conf_template[0]);
// 28 values and the terminator make 29. A new id without a row here stops the build. With 28 ids,
// the bits 1u << (id - 1) also fit the 32-bit masks used on conf.state.
static_assert(devinet_conf_entries == IPV4_DEVCONF_MAX + 1);

// extra1 is a pointer to const, but the handlers change the record, so the const is cast away.
inet_devconf *
table_conf(const sysctl_table *table)
{
	return static_cast<inet_devconf *>(const_cast<void *>(table->extra1));
}

net_namespace *
table_net(const sysctl_table *table)
{
	return static_cast<net_namespace *>(const_cast<void *>(table->extra2));
}

// The id of the value an entry shows.
int
table_id(const sysctl_table *table)
{
	// Ids start at 1 and the array at 0: an entry pointing at data[5] has id 6. This works for
	// "ip_forward" too, since its data points into the "all" record.
	return int(static_cast<int *>(table->data) - table_conf(table)->data) + 1;
}

// "default" changed: every device that did not set the value itself follows.
void
devinet_default_propagate(net_namespace *net, int id, int value)
{
	net_device *dev;
	// The plain handler gets here without RTNL, so RCU is what keeps the device list and each
	// in_device valid during the walk.
	rcu_read_lock();
	for_each_netdev(net, dev) {
		in_device *in_dev = __in_dev_get_rcu(dev);
		// Devices without IPv4 state are skipped, and so are those whose state bit says the value
		// was set explicitly. For id 6 that is bit 5, mask 0x20.
		if (in_dev && !(in_dev->conf.state & (1u << (id - 1))))
			ipv4_devconf_store(&in_dev->conf, id, value);
	}
	rcu_read_unlock();
}

int
devinet_conf_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		     s64 *ppos)
{
	// Read before proc_dointvec, which overwrites the value on a write.
	int old = *static_cast<int *>(table->data);
	int err = proc_dointvec(table, write, buffer, lenp, ppos);
	if (err || !write)
		return err;
	ipv4_devconf_changed();
	inet_devconf *conf = table_conf(table);
	net_namespace *net = table_net(table);
	int id = table_id(table);
	int value = conf->data[id - 1];
	// The bit is set even when the same number is written again. On a device's record this
	// detaches the value from later changes of "default".
	conf->state |= 1u << (id - 1);
	if (conf == ipv4_devconf_dflt(net))
		devinet_default_propagate(net, id, value);
	// Turning the value off flushes cached routes: 1 to 0 does, 0 to 1 and 1 to 2 do not.
	if (id == IPV4_DEVCONF_ACCEPT_LOCAL && old && !value)
		ipv4_route_cache_flush(net);
	// Of the values this handler serves, these two are announced to netconf listeners, and just
	// when the number differs. Forwarding is announced by its own handler.
	if ((id == IPV4_DEVCONF_RP_FILTER || id == IPV4_DEVCONF_PROXY_ARP) && old != value)
		netconf_notify(net, id, devconf_ifindex(net, conf), conf);
	return 0;
}

int
devinet_conf_flush_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			   size_t *lenp, s64 *ppos)
{
	int old = *static_cast<int *>(table->data);
	int err = proc_dointvec(table, write, buffer, lenp, ppos);
	if (err || !write)
		return err;
	ipv4_devconf_changed();
	// Writing the number already there leaves the route cache alone.
	if (*static_cast<int *>(table->data) != old)
		ipv4_route_cache_flush(table_net(table));
	return 0;
}

// "all" (or "ip_forward") changed: "default" and every device follow. RTNL.
void
inet_forward_change(net_namespace *net) REQUIRES(rtnl_mutex)
{
	inet_devconf *all = ipv4_devconf_all(net);
	inet_devconf *dflt = ipv4_devconf_dflt(net);
	// The caller has already stored the new value in "all"; the rest is brought into line with it.
	int on = ipv4_devconf_get(all, IPV4_DEVCONF_FORWARDING);
	// Accepting redirects on "all" becomes the opposite of forwarding: turning forwarding on (1)
	// stores 0, turning it off stores 1.
	ipv4_devconf_store(all, IPV4_DEVCONF_ACCEPT_REDIRECTS, !on);
	ipv4_devconf_store(dflt, IPV4_DEVCONF_FORWARDING, on);
	netconf_notify(net, IPV4_DEVCONF_FORWARDING, NETCONFA_IFINDEX_ALL, all);
	netconf_notify(net, IPV4_DEVCONF_FORWARDING, NETCONFA_IFINDEX_DEFAULT, dflt);
	net_device *dev;
	for_each_netdev(net, dev) {
		// Large receive offload merges received packets, which must not happen to packets that are
		// to be forwarded. This comes before the in_device check, so devices without IPv4 state
		// lose it too.
		if (on)
			dev_disable_lro(dev);
		in_device *in_dev = __in_dev_get_rtnl(dev);
		if (!in_dev)
			continue;
		// Unlike the propagation of "default", this does not look at the state bits: a value set
		// on the device by hand is replaced.
		ipv4_devconf_set(&in_dev->conf, IPV4_DEVCONF_FORWARDING, on);
		netconf_notify(net, IPV4_DEVCONF_FORWARDING, dev->ifindex, &in_dev->conf);
	}
}

// Serves three kinds of record. "default" is just announced, "all" (also reached through
// "ip_forward") is spread to the devices, and a device's own record affects that device. A write
// that leaves the number unchanged ends early without a message or a flush.
int
devinet_forward_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			size_t *lenp, s64 *ppos)
{
	int *valp = static_cast<int *>(table->data);
	int old = *valp;
	// proc_dointvec advances the position, so it is saved together with the old value; a restarted
	// call needs both as they were.
	s64 pos = *ppos;
	int err = proc_dointvec(table, write, buffer, lenp, ppos);
	if (err || !write || *valp == old)
		return err;
	ipv4_devconf_changed();
	inet_devconf *conf = table_conf(table);
	net_namespace *net = table_net(table);
	// No device is touched in this case, so it returns before RTNL is needed.
	if (conf == ipv4_devconf_dflt(net)) {
		netconf_notify(net, IPV4_DEVCONF_FORWARDING, NETCONFA_IFINDEX_DEFAULT, conf);
		return 0;
	}
	if (!rtnl_trylock()) {
		// Writers of device state hold RTNL and may wait on this file: start the call
		// over, through the return path's signal check, with nothing changed.
		*valp = old;
		*ppos = pos;
		current_thread_info()->flags |= thread_flag::sigpending;
		return -SIGNAL_RESTART_ALWAYS;
	}
	if (conf == ipv4_devconf_all(net)) {
		inet_forward_change(net);
	} else {
		// A record that is neither "default" nor "all" is embedded in an in_device, which is what
		// makes container_of valid here.
		in_device *in_dev = container_of(conf, in_device, conf);
		if (*valp)
			dev_disable_lro(in_dev->dev);
		netconf_notify(net, IPV4_DEVCONF_FORWARDING, in_dev->dev->ifindex, conf);
	}
	rtnl_unlock();
	// The flush comes after RTNL is released, once the records have their new values.
	ipv4_route_cache_flush(net);
	return 0;
}

// "net/ipv4/ip_forward": the forwarding value of "all".
const sysctl_table ip_forward_template[] = {
	{"ip_forward", nullptr, sizeof(int), 0644, nullptr, devinet_forward_handler, nullptr,
	 nullptr, nullptr},
	{},
};

// Values not named here start at 0. Being constexpr, it lets devconf_new keep both records as
// compile-time constants and copy them.
constexpr inet_devconf devconf_defaults(bool all)
{
	inet_devconf conf{};
	conf.data[IPV4_DEVCONF_ACCEPT_REDIRECTS - 1] = 1;
	conf.data[IPV4_DEVCONF_SECURE_REDIRECTS - 1] = 1;
	conf.data[IPV4_DEVCONF_SEND_REDIRECTS - 1] = 1;
	conf.data[IPV4_DEVCONF_SHARED_MEDIA - 1] = 1;
	// The one value in which the two records differ at the start.
	conf.data[IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE - 1] = all ? 0 : 1;
	conf.data[IPV4_DEVCONF_IGMPV2_UNSOLICITED_REPORT_INTERVAL - 1] = 10000;
	conf.data[IPV4_DEVCONF_IGMPV3_UNSOLICITED_REPORT_INTERVAL - 1] = 1000;
	return conf;
}

// Gives the namespace its own writable copy, to be released by devconf_free, or null when memory
// is short.
inet_devconf *
devconf_new(bool all)
{
	static constexpr inet_devconf all_conf = devconf_defaults(true);
	static constexpr inet_devconf dflt_conf = devconf_defaults(false);
	return static_cast<inet_devconf *>(
		kmemdup(all ? &all_conf : &dflt_conf, sizeof(inet_devconf), GFP_KERNEL));
}

void
devconf_free(inet_devconf *conf)
{
	if (!conf)
		return;
	// The directory's entries point into the record, so they must go before it is freed.
	devinet_conf_sysctl_unregister(conf);
	kfree(conf);
}

// Also the failure path of devinet_net_init, so each step accepts a part that was not set up.
// "ip_forward" goes first because its entry points into the "all" record.
void
devinet_net_exit(net_namespace *net)
{
	if (net->ipv4.forw_hdr) {
		// The table is fetched while the header still exists; it was allocated separately and is
		// freed after unregistering.
		const sysctl_table *table = net->ipv4.forw_hdr->caller_table;
		unregister_net_sysctl_table(net->ipv4.forw_hdr);
		kfree(table);
		net->ipv4.forw_hdr = nullptr;
	}
	devconf_free(net->ipv4.devconf_dflt);
	devconf_free(net->ipv4.devconf_all);
	net->ipv4.devconf_dflt = net->ipv4.devconf_all = nullptr;
}

int
devinet_net_init(net_namespace *net)
{
	inet_devconf *all = devconf_new(true);
	inet_devconf *dflt = devconf_new(false);
	// Both pointers are stored before they are checked, so that the exit function can release
	// whichever allocation succeeded.
	net->ipv4.devconf_all = all;
	net->ipv4.devconf_dflt = dflt;
	if (!all || !dflt || devinet_conf_sysctl_register(net, "all", all) ||
	    devinet_conf_sysctl_register(net, "default", dflt))
		goto fail;
	{
		// The enclosing block ends the scope of forw before the label, since a C++ goto may not
		// jump past an initialisation into its scope.
		auto *forw = static_cast<sysctl_table *>(
			kmemdup(ip_forward_template, sizeof(ip_forward_template), GFP_KERNEL));
		if (!forw)
			goto fail;
		forw->data = &all->data[IPV4_DEVCONF_FORWARDING - 1];
		forw->extra1 = all;
		forw->extra2 = net;
		net->ipv4.forw_hdr = register_net_sysctl(net, "net/ipv4", forw);
		if (!net->ipv4.forw_hdr) {
			// Without a header the exit function cannot find this table, so it is freed here.
			kfree(forw);
			goto fail;
		}
	}
	return 0;
fail:
	devinet_net_exit(net);
	// Each failure is reported as -ENOMEM, including the -ENOBUFS of a registration.
	return -ENOMEM;
}

} // namespace

pernet_ops devinet_net_ops = {
	.list = {},
	.init = devinet_net_init,
	.exit = devinet_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

int
devconf_ifindex(net_namespace *net, const inet_devconf *conf)
{
	if (conf == ipv4_devconf_all(net))
		return NETCONFA_IFINDEX_ALL;
	if (conf == ipv4_devconf_dflt(net))
		return NETCONFA_IFINDEX_DEFAULT;
	// Valid just for a record inside an in_device; the two free-standing ones were handled above.
	return container_of(const_cast<inet_devconf *>(conf), in_device, conf)->dev->ifindex;
}

int
devinet_conf_sysctl_register(net_namespace *net, const char *name, inet_devconf *conf)
{
	auto *table = static_cast<sysctl_table *>(
		kmemdup(devinet_conf_template, sizeof(devinet_conf_template), GFP_KERNEL));
	if (!table)
		return -ENOBUFS;
	// Stops before the last entry, which must stay empty to end the table.
	for (size_t i = 0; i + 1 < devinet_conf_entries; i++) {
		int id = int(reinterpret_cast<uintptr_t>(devinet_conf_template[i].data));
		table[i].data = &conf->data[id - 1];
		table[i].extra1 = conf;
		table[i].extra2 = net;
	}
	// "net/ipv4/conf/" takes 14 characters and an interface name at most 16 with its terminator,
	// 30 in all.
	char path[31];
	snprintf(path, sizeof(path), "net/ipv4/conf/%s", name);
	// A failure leaves null here, which the unregister function takes as nothing to do.
	conf->sysctl = register_net_sysctl(net, path, table);
	if (!conf->sysctl) {
		kfree(table);
		return -ENOBUFS;
	}
	return 0;
}

void
devinet_conf_sysctl_unregister(inet_devconf *conf)
{
	if (!conf->sysctl)
		return;
	// Read before the header goes away, as the table has to outlive the unregistering and is freed
	// after it.
	const sysctl_table *table = conf->sysctl->caller_table;
	unregister_net_sysctl_table(conf->sysctl);
	kfree(table);
	conf->sysctl = nullptr;
}

} // namespace kernel
