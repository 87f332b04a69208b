// The IPv4 state of a network namespace, hung off net_namespace as its ipv4 member: the
// "all" and "default" device configurations, the sysctl registrations, and every net/ipv4
// setting with its default. The namespace-table values are the namespace's own; the
// global-table values are registered once, from the initial namespace, and the rest of the
// system reads them there (init_net.ipv4). Other IPv4 parts keep their per-namespace state
// here too. Values are as stored: "seconds" and "milliseconds" settings in jiffies.
#pragma once

#include <kernel/locking/seqcount.h>
#include <kernel/net/inet/inet_frag.h>
#include <kernel/types.h>
#include <lib/atomic.h>

namespace kernel {

struct inet_devconf;
struct sysctl_registration;

// A pair of values read and written together under a sequence count.
struct ipv4_setting_pair {
	seqcount seq;
	int range[2];
};

struct netns_ipv4 {
	// ---- Interface addresses ----
	inet_devconf *devconf_all;	// "net/ipv4/conf/all"
	inet_devconf *devconf_dflt;	// "net/ipv4/conf/default"
	sysctl_registration *forw_hdr;	// "net/ipv4" with "ip_forward"
	sysctl_registration *ipv4_hdr;	// the namespace table
	int dev_addr_genid;		// bumped by every address change (dump consistency)

	// ---- Route generations (a cached route is valid while it carries rt_genid) ----
	atomic_t rt_genid;
	atomic_t fnhe_genid;		// bumped by a write to the flush setting

	// ---- Fragment reassembly ("ipfrag_" settings of the namespace) ----
	netns_frags frags;
	sysctl_registration *frags_hdr;

	// ---- The namespace table ----
	int sysctl_icmp_echo_ignore_all = 0;
	int sysctl_icmp_echo_ignore_broadcasts = 1;
	int sysctl_icmp_ignore_bogus_error_responses = 1;
	int sysctl_icmp_errors_use_inbound_ifaddr = 0;
	int sysctl_icmp_ratelimit = 100;		// jiffies: 1000 ms
	int sysctl_icmp_ratemask = 0x1818;
	ipv4_setting_pair ping_group_range = {{}, {1, 0}};	// group ids; 1 0 is nobody
	int sysctl_tcp_ecn = 2;
	ipv4_setting_pair ip_local_ports = {{}, {32768, 61000}};
	unsigned long *sysctl_local_reserved_ports;	// 65536 bits, from the table's start
	int sysctl_ip_no_pmtu_disc = 0;
	int sysctl_ip_fwd_use_pmtu = 0;
	int sysctl_ip_nonlocal_bind = 0;
	int sysctl_fwmark_reflect = 0;
	int sysctl_tcp_fwmark_accept = 0;

	// ---- The global table (read from init_net) ----
	int sysctl_tcp_timestamps = 1;
	int sysctl_tcp_window_scaling = 1;
	int sysctl_tcp_sack = 1;
	int sysctl_tcp_retrans_collapse = 1;
	int sysctl_ip_default_ttl = 64;
	int sysctl_tcp_syn_retries = 6;
	int sysctl_tcp_synack_retries = 5;
	int sysctl_tcp_max_orphans = 0;		// TCP's start-up sets it
	int sysctl_tcp_max_tw_buckets = 0;	// TCP's start-up sets it
	int sysctl_ip_early_demux = 1;
	int sysctl_ip_dynaddr = 0;
	int sysctl_tcp_keepalive_time = 7200 * 100;
	int sysctl_tcp_keepalive_probes = 9;
	int sysctl_tcp_keepalive_intvl = 75 * 100;
	int sysctl_tcp_retries1 = 3;
	int sysctl_tcp_retries2 = 15;
	int sysctl_tcp_fin_timeout = 60 * 100;
	int sysctl_tcp_syncookies = 1;
	int sysctl_tcp_fastopen = 1;
	int sysctl_tcp_tw_recycle = 0;
	int sysctl_tcp_abort_on_overflow = 0;
	int sysctl_tcp_stdurg = 0;
	int sysctl_tcp_rfc1337 = 0;
	// tcp_max_syn_backlog is sysctl_max_syn_backlog of <kernel/net/tcp/request_sock.h>.
	int sysctl_igmp_max_memberships = 20;
	int sysctl_igmp_max_msf = 10;
	int sysctl_igmp_qrv = 2;
	int inet_peer_threshold = 65664;
	int inet_peer_minttl = 120 * 100;
	int inet_peer_maxttl = 600 * 100;
	int sysctl_tcp_orphan_retries = 0;
	int sysctl_tcp_fack = 1;
	int sysctl_tcp_reordering = 3;
	int sysctl_tcp_dsack = 1;
	long sysctl_tcp_mem[3] = {};		// pages; computed at start-up
	int sysctl_tcp_wmem[3] = {};		// bytes; computed at start-up
	int sysctl_tcp_notsent_lowat = -1;
	int sysctl_tcp_rmem[3] = {};		// bytes; computed at start-up
	int sysctl_tcp_app_win = 31;
	int sysctl_tcp_adv_win_scale = 1;
	int sysctl_tcp_tw_reuse = 0;
	int sysctl_tcp_frto = 2;
	int sysctl_tcp_low_latency = 0;
	int sysctl_tcp_nometrics_save = 0;
	int sysctl_tcp_moderate_rcvbuf = 1;
	int sysctl_tcp_tso_win_divisor = 3;
	int sysctl_tcp_mtu_probing = 0;
	int sysctl_tcp_base_mss = 512;
	int sysctl_tcp_workaround_signed_windows = 0;
	int sysctl_tcp_limit_output_bytes = 131072;
	int sysctl_tcp_challenge_ack_limit = 1000;
	int sysctl_tcp_slow_start_after_idle = 1;
	int sysctl_tcp_thin_linear_timeouts = 0;
	int sysctl_tcp_thin_dupack = 0;
	int sysctl_tcp_early_retrans = 3;
	int sysctl_tcp_min_tso_segs = 2;
	int sysctl_tcp_autocorking = 1;
	int sysctl_icmp_msgs_per_sec = 1000;
	int sysctl_icmp_msgs_burst = 50;
	long sysctl_udp_mem[3] = {};		// pages; computed at start-up
	int sysctl_udp_rmem_min = 4096;
	int sysctl_udp_wmem_min = 4096;
};

} // namespace kernel
