// The "net/ipv4" settings: the global table (registered once, values in init_net) and the
// namespace table (one copy per namespace, pointed at that namespace's values), with their
// special handlers: the local port range, the ping group range, the congestion-control
// names and the Fast Open key. Every value and default lives in netns_ipv4.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp_registry.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/compiler.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "addr_internal.h"

namespace kernel {

namespace {

// A read or write of a setting goes to the handler in its table row, for most rows a stock one
// that works directly on the field. Settings that need more than that get a private copy of the
// present value, let a stock handler move it to or from user space, and pass it on only after a
// write that succeeded. At start the global table is registered first and the namespace operations
// second; their init builds a table and a port bitmap for a namespace, and their exit frees both.
const int zero = 0;
// Rows hold their limits as pointers, so each bound must be an object that lives as long as the
// tables. Both ends are inclusive.
const int one = 1;
const int four = 4;
const int ttl_max = 255;
const int syn_retries_max = 127;
const int adv_win_scale_min = -31;
const int adv_win_scale_max = 31;
const int ushort_max = 65535;
const int port_min = 1;
const int port_max = 65535;
// The largest int, since the pair stores group ids as int.
const int gid_max = 2147483647;

// Also the base that ipv4_sysctl_net_init subtracts to find a field's offset, so namespace rows
// with a data pointer must point into this structure.
netns_ipv4 &g = init_net.ipv4;

// The size of the field decides how many values a row takes, so an array field works with the same
// macro, and the bounds then hold for each element. A null bound leaves that side open.
#define IPV4_INT(name, field, handler, min, max)                                           \
	{name, &g.field, sizeof(g.field), 0644, nullptr, handler, nullptr, min, max}
#define IPV4_PLAIN(name, field) IPV4_INT(name, field, proc_dointvec, nullptr, nullptr)

// Declared ahead because the tables name these handlers, while their definitions need the helpers
// further down.
int ipv4_port_range_handler(const sysctl_table *, int, user_ptr<void>, size_t *, s64 *);
int ipv4_ping_group_handler(const sysctl_table *, int, user_ptr<void>, size_t *, s64 *);
int tcp_default_cc_handler(const sysctl_table *, int, user_ptr<void>, size_t *, s64 *);
int tcp_available_cc_handler(const sysctl_table *, int, user_ptr<void>, size_t *, s64 *);
int tcp_allowed_cc_handler(const sysctl_table *, int, user_ptr<void>, size_t *, s64 *);
int tcp_fastopen_key_handler(const sysctl_table *, int, user_ptr<void>, size_t *, s64 *);

// Each of these three sizes serves both as a row's maxlen and as the size of the handler's buffer.
// They must stay equal, or proc_dostring could write past the buffer.
constexpr int congestion_name_bytes = 16;
constexpr int congestion_list_bytes = 2048;
// A key prints as four groups of 8 digits and 3 dashes, 35 characters and a null byte, so 42
// leaves some room for a written line.
constexpr int fastopen_key_text_bytes = 42;

// Rows with proc_dointvec_jiffies show seconds and store ticks: writing 60 to tcp_fin_timeout
// stores 60 * HZ. Rows with null data have no field to point at, since their handlers fetch the
// value themselves. tcp_max_syn_backlog is spelled out because its variable lies outside
// netns_ipv4, where IPV4_INT cannot reach. Mode 0600 keeps the Fast Open key from other users. The
// empty row ends the table.
const sysctl_table ipv4_global_table[] = {
	IPV4_PLAIN("tcp_timestamps", sysctl_tcp_timestamps),
	IPV4_PLAIN("tcp_window_scaling", sysctl_tcp_window_scaling),
	IPV4_PLAIN("tcp_sack", sysctl_tcp_sack),
	IPV4_PLAIN("tcp_retrans_collapse", sysctl_tcp_retrans_collapse),
	IPV4_INT("ip_default_ttl", sysctl_ip_default_ttl, proc_dointvec_minmax, &one, &ttl_max),
	IPV4_INT("tcp_syn_retries", sysctl_tcp_syn_retries, proc_dointvec_minmax, &one,
		 &syn_retries_max),
	IPV4_PLAIN("tcp_synack_retries", sysctl_tcp_synack_retries),
	IPV4_PLAIN("tcp_max_orphans", sysctl_tcp_max_orphans),
	IPV4_PLAIN("tcp_max_tw_buckets", sysctl_tcp_max_tw_buckets),
	IPV4_PLAIN("ip_early_demux", sysctl_ip_early_demux),
	IPV4_PLAIN("ip_dynaddr", sysctl_ip_dynaddr),
	IPV4_INT("tcp_keepalive_time", sysctl_tcp_keepalive_time, proc_dointvec_jiffies, nullptr,
		 nullptr),
	IPV4_PLAIN("tcp_keepalive_probes", sysctl_tcp_keepalive_probes),
	IPV4_INT("tcp_keepalive_intvl", sysctl_tcp_keepalive_intvl, proc_dointvec_jiffies,
		 nullptr, nullptr),
	IPV4_INT("tcp_retries1", sysctl_tcp_retries1, proc_dointvec_minmax, nullptr, &ttl_max),
	IPV4_PLAIN("tcp_retries2", sysctl_tcp_retries2),
	IPV4_INT("tcp_fin_timeout", sysctl_tcp_fin_timeout, proc_dointvec_jiffies, nullptr,
		 nullptr),
	IPV4_PLAIN("tcp_syncookies", sysctl_tcp_syncookies),
	IPV4_PLAIN("tcp_fastopen", sysctl_tcp_fastopen),
	{"tcp_fastopen_key", nullptr, fastopen_key_text_bytes, 0600, nullptr,
	 tcp_fastopen_key_handler, nullptr, nullptr, nullptr},
	IPV4_PLAIN("tcp_tw_recycle", sysctl_tcp_tw_recycle),
	IPV4_PLAIN("tcp_abort_on_overflow", sysctl_tcp_abort_on_overflow),
	IPV4_PLAIN("tcp_stdurg", sysctl_tcp_stdurg),
	IPV4_PLAIN("tcp_rfc1337", sysctl_tcp_rfc1337),
	{"tcp_max_syn_backlog", &sysctl_max_syn_backlog, sizeof(int), 0644, nullptr,
	 proc_dointvec, nullptr, nullptr, nullptr},
	IPV4_PLAIN("igmp_max_memberships", sysctl_igmp_max_memberships),
	IPV4_PLAIN("igmp_max_msf", sysctl_igmp_max_msf),
	IPV4_INT("igmp_qrv", sysctl_igmp_qrv, proc_dointvec_minmax, &one, nullptr),
	IPV4_PLAIN("inet_peer_threshold", inet_peer_threshold),
	IPV4_INT("inet_peer_minttl", inet_peer_minttl, proc_dointvec_jiffies, nullptr, nullptr),
	IPV4_INT("inet_peer_maxttl", inet_peer_maxttl, proc_dointvec_jiffies, nullptr, nullptr),
	IPV4_PLAIN("tcp_orphan_retries", sysctl_tcp_orphan_retries),
	IPV4_PLAIN("tcp_fack", sysctl_tcp_fack),
	IPV4_PLAIN("tcp_reordering", sysctl_tcp_reordering),
	IPV4_PLAIN("tcp_dsack", sysctl_tcp_dsack),
	IPV4_INT("tcp_mem", sysctl_tcp_mem, proc_doulongvec_minmax, nullptr, nullptr),
	IPV4_INT("tcp_wmem", sysctl_tcp_wmem, proc_dointvec_minmax, &one, nullptr),
	IPV4_PLAIN("tcp_notsent_lowat", sysctl_tcp_notsent_lowat),
	IPV4_INT("tcp_rmem", sysctl_tcp_rmem, proc_dointvec_minmax, &one, nullptr),
	IPV4_PLAIN("tcp_app_win", sysctl_tcp_app_win),
	IPV4_INT("tcp_adv_win_scale", sysctl_tcp_adv_win_scale, proc_dointvec_minmax,
		 &adv_win_scale_min, &adv_win_scale_max),
	IPV4_PLAIN("tcp_tw_reuse", sysctl_tcp_tw_reuse),
	IPV4_PLAIN("tcp_frto", sysctl_tcp_frto),
	IPV4_PLAIN("tcp_low_latency", sysctl_tcp_low_latency),
	IPV4_PLAIN("tcp_no_metrics_save", sysctl_tcp_nometrics_save),
	IPV4_PLAIN("tcp_moderate_rcvbuf", sysctl_tcp_moderate_rcvbuf),
	IPV4_PLAIN("tcp_tso_win_divisor", sysctl_tcp_tso_win_divisor),
	{"tcp_congestion_control", nullptr, congestion_name_bytes, 0644, nullptr,
	 tcp_default_cc_handler, nullptr, nullptr, nullptr},
	IPV4_PLAIN("tcp_mtu_probing", sysctl_tcp_mtu_probing),
	IPV4_PLAIN("tcp_base_mss", sysctl_tcp_base_mss),
	IPV4_PLAIN("tcp_workaround_signed_windows", sysctl_tcp_workaround_signed_windows),
	IPV4_PLAIN("tcp_limit_output_bytes", sysctl_tcp_limit_output_bytes),
	IPV4_PLAIN("tcp_challenge_ack_limit", sysctl_tcp_challenge_ack_limit),
	IPV4_PLAIN("tcp_slow_start_after_idle", sysctl_tcp_slow_start_after_idle),
	{"tcp_available_congestion_control", nullptr, congestion_list_bytes, 0444, nullptr,
	 tcp_available_cc_handler, nullptr, nullptr, nullptr},
	{"tcp_allowed_congestion_control", nullptr, congestion_list_bytes, 0644, nullptr,
	 tcp_allowed_cc_handler, nullptr, nullptr, nullptr},
	IPV4_PLAIN("tcp_thin_linear_timeouts", sysctl_tcp_thin_linear_timeouts),
	IPV4_PLAIN("tcp_thin_dupack", sysctl_tcp_thin_dupack),
	IPV4_INT("tcp_early_retrans", sysctl_tcp_early_retrans, proc_dointvec_minmax, &zero,
		 &four),
	IPV4_INT("tcp_min_tso_segs", sysctl_tcp_min_tso_segs, proc_dointvec_minmax, &zero,
		 &ushort_max),
	IPV4_INT("tcp_autocorking", sysctl_tcp_autocorking, proc_dointvec_minmax, &zero, &one),
	IPV4_INT("icmp_msgs_per_sec", sysctl_icmp_msgs_per_sec, proc_dointvec_minmax, &zero,
		 nullptr),
	IPV4_INT("icmp_msgs_burst", sysctl_icmp_msgs_burst, proc_dointvec_minmax, &zero, nullptr),
	IPV4_INT("udp_mem", sysctl_udp_mem, proc_doulongvec_minmax, nullptr, nullptr),
	IPV4_INT("udp_rmem_min", sysctl_udp_rmem_min, proc_dointvec_minmax, &one, nullptr),
	IPV4_INT("udp_wmem_min", sysctl_udp_wmem_min, proc_dointvec_minmax, &one, nullptr),
	{},
};

// The namespace table with init_net's values; other namespaces get a copy moved onto theirs.
const sysctl_table ipv4_namespace_table[] = {
	IPV4_PLAIN("icmp_echo_ignore_all", sysctl_icmp_echo_ignore_all),
	IPV4_PLAIN("icmp_echo_ignore_broadcasts", sysctl_icmp_echo_ignore_broadcasts),
	IPV4_PLAIN("icmp_ignore_bogus_error_responses", sysctl_icmp_ignore_bogus_error_responses),
	IPV4_PLAIN("icmp_errors_use_inbound_ifaddr", sysctl_icmp_errors_use_inbound_ifaddr),
	IPV4_INT("icmp_ratelimit", sysctl_icmp_ratelimit, proc_dointvec_ms_jiffies, nullptr,
		 nullptr),
	IPV4_PLAIN("icmp_ratemask", sysctl_icmp_ratemask),
	{"ping_group_range", &g.ping_group_range, sizeof(g.ping_group_range.range), 0644,
	 nullptr, ipv4_ping_group_handler, nullptr, nullptr, nullptr},
	IPV4_PLAIN("tcp_ecn", sysctl_tcp_ecn),
	{"ip_local_port_range", &g.ip_local_ports, sizeof(g.ip_local_ports.range), 0644,
	 nullptr, ipv4_port_range_handler, nullptr, nullptr, nullptr},
	{"ip_local_reserved_ports", nullptr, 65536, 0644, nullptr, sysctl_large_bitmap, nullptr,
	 nullptr, nullptr},
	IPV4_PLAIN("ip_no_pmtu_disc", sysctl_ip_no_pmtu_disc),
	IPV4_PLAIN("ip_forward_use_pmtu", sysctl_ip_fwd_use_pmtu),
	IPV4_PLAIN("ip_nonlocal_bind", sysctl_ip_nonlocal_bind),
	IPV4_PLAIN("fwmark_reflect", sysctl_fwmark_reflect),
	IPV4_PLAIN("tcp_fwmark_accept", sysctl_tcp_fwmark_accept),
	{},
};
// The index of ip_local_reserved_ports, counted from 0. A row added or removed above it must
// change this number too, or the bitmap would be attached to another setting.
constexpr size_t reserved_ports_entry = 9;

// A pair setting's two values, read consistently.
void
pair_read(ipv4_setting_pair *pair, int out[2])
{
	unsigned seq;
	do {
		// An odd count means a write is under way, and a changed count means one happened in
		// between. Either way the two numbers may come from different writes, so both are read
		// again.
		seq = pair->seq.sequence;
		out[0] = pair->range[0];
		out[1] = pair->range[1];
	} while ((seq & 1) || seq != pair->seq.sequence);
}

void
pair_write(ipv4_setting_pair *pair, const int in[2])
{
	// Without this a softirq could interrupt the write on this CPU and call pair_read, which would
	// then spin forever on the odd count.
	local_bh_disable();
	seqcount_write_begin(&pair->seq);
	pair->range[0] = in[0];
	pair->range[1] = in[1];
	seqcount_write_end(&pair->seq);
	local_bh_enable();
}

// Runs the bounded handler on a private copy of the pair: 0 with *written telling whether
// a write was accepted.
int
pair_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	     s64 *ppos, const int *min, const int *max, int values[2])
{
	auto *pair = static_cast<ipv4_setting_pair *>(table->data);
	// The array starts with the present values, so a read has something to show and a write of one
	// number keeps the other: "40000" written over 32768 61000 gives 40000 61000.
	pair_read(pair, values);
	// The table is shared and constant, so the changes go into a copy on the stack. With data
	// redirected, the live pair stays as it is until the caller has checked the order of the two
	// values.
	sysctl_table copy = *table;
	copy.data = values;
	copy.maxlen = 2 * sizeof(int);
	copy.extra1 = min;
	copy.extra2 = max;
	return proc_dointvec_minmax(&copy, write, buffer, lenp, ppos);
}

int
ipv4_port_range_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			size_t *lenp, s64 *ppos)
{
	int range[2];
	int err = pair_handler(table, write, buffer, lenp, ppos, &port_min, &port_max, range);
	// A read is finished here, and a failed write leaves the live pair alone.
	if (err || !write)
		return err;
	// The bounds apply to each number alone, so the order needs its own check: 50000 40000 is
	// refused, while 40000 40000 is a range of one port.
	if (range[0] > range[1])
		return -EINVAL;
	pair_write(static_cast<ipv4_setting_pair *>(table->data), range);
	return 0;
}

int
ipv4_ping_group_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			size_t *lenp, s64 *ppos)
{
	int range[2];
	int err = pair_handler(table, write, buffer, lenp, ppos, &zero, &gid_max, range);
	if (err || !write)
		return err;
	// Unlike the port range, a reversed pair is not an error. Writing "100 50" succeeds and stores
	// 1 0, a range that no group id falls into.
	if (range[0] < 0 || range[1] < 0 || range[1] < range[0]) {
		range[0] = 1;
		range[1] = 0;
	}
	pair_write(static_cast<ipv4_setting_pair *>(table->data), range);
	return 0;
}

// The string handler over a private buffer of the entry's size.
int
string_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	       s64 *ppos, char *text)
{
	// The text must have room for the row's maxlen bytes, and must already hold the present value,
	// as a read copies it out from there.
	sysctl_table copy = *table;
	copy.data = text;
	return proc_dostring(&copy, write, buffer, lenp, ppos);
}

int
tcp_default_cc_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
		       size_t *lenp, s64 *ppos)
{
	char name[congestion_name_bytes];
	// Fetched for a write too, though the written name then replaces it in the buffer.
	tcp_cong_get_default_name(name, sizeof(name));
	int err = string_handler(table, write, buffer, lenp, ppos, name);
	// The registry sees the name only once it was copied in without error. Its own refusal, for
	// instance of a name it cannot use, becomes the result of the write.
	if (!err && write)
		err = tcp_cong_make_default(name);
	return err;
}

int
congestion_list_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			size_t *lenp, s64 *ppos, bool allowed)
{
	// Taken from the heap, since 2048 bytes are too much for a kernel stack.
	auto *text = static_cast<char *>(kmalloc(congestion_list_bytes, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	// The flag only picks the list to show. A write sets the allowed list in either case, so a
	// caller with a read-only list must pass 0 for write.
	if (allowed)
		tcp_cong_list_allowed(text, congestion_list_bytes);
	else
		tcp_cong_list_available(text, congestion_list_bytes);
	int err = string_handler(table, write, buffer, lenp, ppos, text);
	if (!err && write)
		err = tcp_cong_set_allowed(text);
	// Reached on success and on failure alike, as the buffer belongs to this call.
	kfree(text);
	return err;
}

int
tcp_available_cc_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			 size_t *lenp, s64 *ppos)
{
	// The entry's mode keeps writers out; a write that got here anyway changes nothing.
	if (write)
		return -EPERM;
	// Passes 0 rather than write, so tcp_cong_set_allowed cannot be reached from here.
	return congestion_list_handler(table, 0, buffer, lenp, ppos, false);
}

int
tcp_allowed_cc_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
		       size_t *lenp, s64 *ppos)
{
	return congestion_list_handler(table, write, buffer, lenp, ppos, true);
}

int
tcp_fastopen_key_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			 size_t *lenp, s64 *ppos)
{
	// Mirrors the row's maxlen, which string_handler passes on to proc_dostring.
	auto *text = static_cast<char *>(kmalloc(fastopen_key_text_bytes, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	u32 key[4];
	tcp_fastopen_get_key(key);
	// Zero padding gives each word 8 digits: the words 1, 2, 3, 4 read as
	// 00000001-00000002-00000003-00000004.
	snprintf(text, fastopen_key_text_bytes, "%08x-%08x-%08x-%08x", key[0], key[1], key[2],
		 key[3]);
	int err = string_handler(table, write, buffer, lenp, ppos, text);
	if (!err && write) {
		// All four words are required, but leading zeros may be left out, so "1-2-3-4" is
		// accepted. A parse that stops early may have changed some words of the local array, yet
		// the key in use stays as it was.
		if (sscanf(text, "%x-%x-%x-%x", &key[0], &key[1], &key[2], &key[3]) != 4) {
			err = -EINVAL;
		} else {
			// Made first, unpublished, so that a first use does not replace it.
			tcp_fastopen_key_init_once(false);
			err = tcp_fastopen_set_key(key);
		}
	}
	// Neither copy of the key outlives the call.
	memzero_explicit(key, sizeof(key));
	// Clears the buffer before freeing it, which a plain kfree would not promise.
	kzfree(text);
	return err;
}

int
ipv4_sysctl_net_init(net_namespace *net)
{
	// A copy for each namespace, because the rows hold addresses. For init_net the offsets lead
	// back to the same fields, so it needs no special case.
	auto *table = static_cast<sysctl_table *>(
		kmemdup(ipv4_namespace_table, sizeof(ipv4_namespace_table), GFP_KERNEL));
	// One bit for each of the 65536 port numbers makes 8192 bytes, zeroed so that no port starts
	// out reserved.
	auto *ports = static_cast<unsigned long *>(kzalloc(65536 / 8, GFP_KERNEL));
	if (!table || !ports)
		goto fail;
	// Each entry points at the same setting of this namespace.
	for (sysctl_table *e = table; e->procname; e++)
		if (e->data)
			e->data = reinterpret_cast<char *>(&net->ipv4) +
				  (static_cast<char *>(e->data) - reinterpret_cast<char *>(&g));
	// Set after the loop: the row's null data made the loop skip it, and a heap address must not
	// be moved by an offset within netns_ipv4.
	table[reserved_ports_entry].data = ports;
	// In place before the registration, which is when the settings become reachable.
	net->ipv4.sysctl_local_reserved_ports = ports;
	net->ipv4.ipv4_hdr = register_net_sysctl(net, "net/ipv4", table);
	if (!net->ipv4.ipv4_hdr)
		goto fail;
	return 0;
// One label serves every failure, since kfree accepts null. The pointer is cleared so that the
// namespace does not keep the address of a freed bitmap.
fail:
	net->ipv4.sysctl_local_reserved_ports = nullptr;
	kfree(ports);
	kfree(table);
	return -ENOMEM;
}

void
ipv4_sysctl_net_exit(net_namespace *net)
{
	// Read from the registration first, because the header must not be used once it is
	// unregistered.
	const sysctl_table *table = net->ipv4.ipv4_hdr->caller_table;
	unregister_net_sysctl_table(net->ipv4.ipv4_hdr);
	// The table and the bitmap are freed only after unregistering, since until then a handler may
	// still be working on them.
	kfree(table);
	kfree(net->ipv4.sysctl_local_reserved_ports);
	net->ipv4.ipv4_hdr = nullptr;
	net->ipv4.sysctl_local_reserved_ports = nullptr;
}

// Registering these runs init for the namespaces that exist, init_net among them, and later for
// each new one; exit runs when a namespace goes away.
pernet_ops ipv4_sysctl_ops = {
	.list = {},
	.init = ipv4_sysctl_net_init,
	.exit = ipv4_sysctl_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

// Kept so that the start can take the global table back if its second step fails.
sysctl_registration *ipv4_global_header;

} // namespace

__init int
ipv4_sysctl_start()
{
	ipv4_global_header = register_net_sysctl(&init_net, "net/ipv4", ipv4_global_table);
	if (!ipv4_global_header)
		return -ENOMEM;
	// The two registrations stand or fall together: if the namespace tables cannot be set up, the
	// global one is withdrawn.
	if (register_pernet_subsys(&ipv4_sysctl_ops)) {
		unregister_net_sysctl_table(ipv4_global_header);
		ipv4_global_header = nullptr;
		return -ENOMEM;
	}
	return 0;
}
device_initcall(ipv4_sysctl_start);

} // namespace kernel
