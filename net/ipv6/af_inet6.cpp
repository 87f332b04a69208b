// The IPv6 family's start: every component in one fixed order (start_steps), taken down
// again in reverse when a step fails, so that a partial start never stays. The transports
// and multicast routing have no stop: once started they stay, as the family does.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/module/moduleparam.h>
#include <kernel/net/ipv6/addrconf.h>
#include "anycast/ipv6_anycast.h"
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include "proc/ipv6_proc.h"
#include <kernel/net/ipv6/ipv6_protocol.h>
#include "flowlabel/ipv6_flowlabel.h"
#include "ping/ipv6_ping.h"
#include "raw/ipv6_raw.h"
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include "tcp/ipv6_tcp.h"
#include "mroute/mroute6.h"
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/netfilter/netfilter_ipv6.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/socket.h>
#include <uapi/net/sockaddr.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

#include "ipv6_core.h"

namespace kernel {

// Brings up IPv6 by running a table of start functions from first to last, and on an error the
// matching stop functions backwards from the step before the failing one. The small static
// functions adapt calls with other signatures or results to the table's form: no arguments, 0 for
// success. The parameters below are the defaults, which the registered names can override; disable
// is consulted once, before the first step.
ipv6_module_parameters ipv6_params = {
	.disable = 0,
	.disable_ipv6 = 0,
	.autoconf = 1,
};

// Mode 0444 makes the parameters readable but not writable through their files.
kernel_param_register(ipv6_disable, "ipv6.disable", &param_ops_int, 0444, &ipv6_params.disable);
kernel_param_register(ipv6_disable_ipv6, "ipv6.disable_ipv6", &param_ops_int, 0444,
		      &ipv6_params.disable_ipv6);
kernel_param_register(ipv6_autoconf, "ipv6.autoconf", &param_ops_int, 0444,
		      &ipv6_params.autoconf);

namespace {

int
family_start()
{
	return sock_register(&inet6_family_entry);
}

// As the first step's stop this runs last in a take-down, and it drops the rtnetlink handlers of
// the whole family, whichever step registered them.
void
family_stop()
{
	sock_unregister(AF_INET6);
	rtnl_unregister_all(AF_INET6);
}

int
core_pernet_start()
{
	return register_pernet_subsys(&ipv6_core_net_ops);
}

void
core_pernet_stop()
{
	unregister_pernet_subsys(&ipv6_core_net_ops);
}

int
exthdrs_start()
{
	const int err = ipv6_exthdrs_init();
	// The runner takes any non-zero result for a failure, so a positive one is turned into 0 here;
	// every negative one becomes -EBUSY.
	return err < 0 ? -EBUSY : 0;
}

// Placed near the table's end so that IPv6 frames are delivered only once the protocols above can
// take them; on a take-down it is correspondingly among the first to go.
int
packet_handler_start()
{
	dev_add_pack(&ipv6_ethertype_handler);
	return 0;
}

void
packet_handler_stop()
{
	dev_remove_pack(&ipv6_ethertype_handler);
}

// In start order; stop undoes start (null: nothing to undo).
constexpr ipv6_start_step start_steps[] = {
	{"socket family", family_start, family_stop},
	{"core per-namespace state", core_pernet_start, core_pernet_stop},
	{"ICMPv6", icmpv6_start, icmpv6_stop},
	{"neighbour discovery", ndisc_subsystem_init, ndisc_subsystem_exit},
	{"MLD", mld_start, mld_stop},
	{"netfilter operations", ip6_netfilter_register, ip6_netfilter_unregister},
	{"statistics files", ipv6_proc_init, ipv6_proc_exit},
	{"if_inet6", if_inet6_proc_init, if_inet6_proc_exit},
	{"anycast6", anycast6_proc_init, anycast6_proc_exit},
	{"routing", ipv6_route_subsystem_init, ipv6_route_subsystem_exit},
	{"neighbour discovery notifier", ndisc_notifier_init, ndisc_notifier_exit},
	{"address configuration", addrconf_init, addrconf_stop},
	{"extension headers", exthdrs_start, ipv6_exthdrs_exit},
	{"reassembly", ipv6_frag_init, ipv6_frag_exit},
	{"UDP", udpv6_start, nullptr},
	{"TCP", tcpv6_start, nullptr},
	{"ping", pingv6_start, pingv6_stop},
	{"raw", rawv6_start, rawv6_stop},
	{"flow labels", ip6_flowlabel_init, ip6_flowlabel_exit},
	{"multicast routing", ip6mr_subsys_init, nullptr},
	{"packet handler", packet_handler_start, packet_handler_stop},
	{"sysctls", ipv6_sysctl_register, ipv6_sysctl_unregister},
};

} // namespace

__init int
ipv6_run_start_steps(const ipv6_start_step *steps, unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		const int err = steps[i].start();
		if (err == 0)
			continue;
		// The failing step is not stopped itself, so a start function has to clean up after its
		// own failure. If "raw" fails, "ping" is stopped, TCP and UDP are passed over for want of
		// a stop, then "reassembly" and everything before it follow. A failure of the first step
		// stops nothing.
		while (i-- > 0)
			if (steps[i].stop)
				steps[i].stop();
		return err;
	}
	return 0;
}

__init int
ipv6_family_start()
{
	// Done before the check, so the lists are initialised even when the family is disabled.
	inet6_switch_lists_init();
	if (ipv6_params.disable) {
		printk(KERN_INFO
		       "IPv6: Loaded, but administratively disabled, reboot required to enable\n");
		// Being disabled is not an error: the initcall succeeds, but no step has run and AF_INET6
		// stays unregistered.
		return 0;
	}
	return ipv6_run_start_steps(start_steps, sizeof(start_steps) / sizeof(start_steps[0]));
}
device_initcall(ipv6_family_start);

} // namespace kernel
