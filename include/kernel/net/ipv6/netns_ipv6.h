// The IPv6 state of a network namespace, hung off net_namespace as its ipv6 member: the
// net/ipv6 settings with their defaults, the statistics, the control sockets, and the
// anchors of the routing and address parts, which define their own state.
#pragma once

#include <kernel/net/inet/inet_frag.h>
#include <kernel/types.h>
#include <lib/atomic.h>

namespace kernel {

struct fib6_netns;
struct inet6_device_config;
struct ipv6_mib;
struct sock;
struct sysctl_registration;

struct netns_ipv6 {
	// ---- net/ipv6 ----
	int sysctl_bindv6only = 0;
	int sysctl_flowlabel_consistency = 1;
	int sysctl_auto_flowlabels = 0;
	int sysctl_anycast_src_echo_reply = 0;
	int sysctl_fwmark_reflect = 0;
	int sysctl_icmpv6_time = 100;		// the ICMPv6 rate limit, jiffies: 1 s
	sysctl_registration *sysctl_hdr;

	// ---- Reassembly: memory, thresholds and time-out, and their settings ----
	netns_frags frags = {};
	sysctl_registration *frags_hdr = nullptr;

	// ---- Statistics, from the core's namespace start to its exit ----
	ipv6_mib *mib;

	// ---- Interface configuration: "all" and "default" ----
	inet6_device_config *devconf_all;
	inet6_device_config *devconf_dflt;

	// ---- Control sockets ----
	sock *icmp_sk;
	sock *ndisc_sk;
	sock *igmp_sk;

	// ---- Routing: the tree's serial numbers start at 1; the tables and entries ----
	atomic_t fib6_sernum = {1};
	fib6_netns *fib6 = nullptr;		// the route state's, null before its start
};

} // namespace kernel
