// The built-in settings every "all" and "default" record starts from.
#include <kernel/net/ipv6/ipv6_device.h>

namespace kernel {

// Each field gets its value by name, so the designators have to follow the declaration order of
// inet6_device_config, and a field left out would start as zero. The temporary-address lifetimes
// come to 604800 and 86400, which keeps the preferred one below the valid one.
const inet6_device_config ipv6_devconf_defaults = {
	.forwarding = 0,
	.hop_limit = 64,
	.mtu6 = 1280,
	.accept_ra = 1,
	.accept_redirects = 1,
	.autoconf = 1,
	.dad_transmits = 1,
	.rtr_solicits = 3,
	.rtr_solicit_interval = 4 * 100,
	.rtr_solicit_delay = 1 * 100,
	.force_mld_version = 0,
	.mldv1_unsolicited_report_interval = 10 * 100,
	.mldv2_unsolicited_report_interval = 1 * 100,
	.use_tempaddr = 0,
	.temp_valid_lft = 7 * 24 * 3600,
	.temp_prefered_lft = 24 * 3600,
	.regen_max_retry = 3,
	.max_desync_factor = 600,
	.max_addresses = 16,
	.accept_ra_defrtr = 1,
	.accept_ra_pinfo = 1,
	.proxy_ndp = 0,
	.accept_source_route = 0,
	.accept_ra_from_local = 0,
	.mc_forwarding = 0,
	.disable_ipv6 = 0,
	.accept_dad = 1,
	.force_tllao = 0,
	.ndisc_notify = 0,
	.suppress_frag_ndisc = 1,
	.sysctl_header = nullptr,
};

} // namespace kernel
