// The IPv6 state of a device (inet6_device, reached through net_device::ip6_ptr) and its
// settings record (inet6_device_config, the net/ipv6/conf entries). The packet paths read
// both under RCU; configuration changes them under RTNL. Address configuration creates the
// state when a device registers and fills the parts that belong to it (addresses, timers,
// neighbour parameters); the packet core needs the settings, the counters and the device.
#pragma once

#include <kernel/atomic.h>
#include <kernel/net/ipv6_mib.h>
#include <kernel/net/netdevice.h>
#include <kernel/types.h>

namespace kernel {

struct sysctl_registration;

// The 30 settings in the record's order (the sysctl entries list them in another); then
// the registration.
struct inet6_device_config {
	s32 forwarding;
	s32 hop_limit;
	s32 mtu6;
	s32 accept_ra;
	s32 accept_redirects;
	s32 autoconf;
	s32 dad_transmits;
	s32 rtr_solicits;
	s32 rtr_solicit_interval;	// jiffies
	s32 rtr_solicit_delay;		// jiffies
	s32 force_mld_version;
	s32 mldv1_unsolicited_report_interval;	// jiffies
	s32 mldv2_unsolicited_report_interval;	// jiffies
	s32 use_tempaddr;
	s32 temp_valid_lft;		// seconds
	s32 temp_prefered_lft;		// seconds
	s32 regen_max_retry;
	s32 max_desync_factor;		// seconds
	s32 max_addresses;
	s32 accept_ra_defrtr;
	s32 accept_ra_pinfo;
	s32 proxy_ndp;
	s32 accept_source_route;
	s32 accept_ra_from_local;
	s32 mc_forwarding;
	s32 disable_ipv6;
	s32 accept_dad;
	s32 force_tllao;
	s32 ndisc_notify;
	s32 suppress_frag_ndisc;
	sysctl_registration *sysctl_header;
};
static_assert(__builtin_offsetof(inet6_device_config, sysctl_header) == 30 * 4);

// The built-in defaults of "all" and "default".
extern const inet6_device_config ipv6_devconf_defaults;

struct inet6_device {
	net_device *dev;
	atomic_t refcnt;
	int dead;			// being unregistered: no new addresses
	u32 if_flags;
	inet6_device_config cnf;
	ipv6_mib stats;			// the IPv6, ICMPv6 and message blocks are counted
};

// The device's IPv6 state, or null; no reference taken (RCU or RTNL).
inline inet6_device *
__in6_dev_get(const net_device *dev)
{
	return static_cast<inet6_device *>(dev->ip6_ptr);
}

} // namespace kernel
