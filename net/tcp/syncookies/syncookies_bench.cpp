// The cost of answering a SYN flood with cookies: a listener's SYN table is filled and the
// flood already warned of first, then each measured SYN (MSS, SACK, time stamps and window
// scale, from ports of its own) runs from the frame through the receive core to the cookie
// SYN-ACK the device is given.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <uapi/net/tcp.h>

#include "syncookie_test_rig.h"

namespace kernel {

namespace {

constexpr u32 flood_syns = 64;

} // namespace

KBENCH(tcp_syn_answered_with_a_cookie_in_a_flood, "SYN")
{
	if (!slab_allocator_ready())
		return 0;
	const int cookies = init_net.ipv4.sysctl_tcp_syncookies;
	init_net.ipv4.sysctl_tcp_syncookies = 1;
	syncookie_rig r;
	u32 answered = 0;
	if (r.start(5109, 4)) {
		const syncookie_peer_opts syn = {
			.mss = 1460, .wscale_plus1 = 8, .sack_perm = true, .ts = true, .tsval = 777};
		u16 sport = 30000;
		const u32 table = inet_csk(r.ls->sk)->accept_fifo.listen_opt->nr_table_entries;
		for (u32 i = 0; i < table; i++)
			r.deliver(r.segment(sport++, 1000 * i, 0, TCPHDR_SYN, syn));
		// The first SYN past the full table prints the listener's one flood warning; at
		// the serial console's speed that line costs some two million instructions, which
		// would swamp the per-SYN figure of a flood.
		r.deliver(r.segment(sport++, 1000 * table, 0, TCPHDR_SYN, syn));
		static sk_buff *skbs[flood_syns];
		u32 made = 0;
		for (; made < flood_syns; made++)
			if (!(skbs[made] = r.segment(sport++, 5000 * made, 0, TCPHDR_SYN, syn)))
				break;
		const int before = syncookie_sent.synacks;
		kbench_setup_done();
		for (u32 i = 0; i < made; i++)
			r.deliver(skbs[i]);
		kbench_teardown_begins();
		// Only cookies count: the table stayed full, so nothing else answered.
		if (u32(inet_csk_reqsk_queue_len(r.ls->sk)) == table)
			answered = u32(syncookie_sent.synacks - before);
	}
	r.finish();
	init_net.ipv4.sysctl_tcp_syncookies = cookies;
	return answered;
}

} // namespace kernel
