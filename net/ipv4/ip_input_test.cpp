// The receive path from a driver's side: frames handed to ipv4_receive on a test device,
// each row checked by the IP counters it moves (and by what reached the pre-routing hook,
// which takes the packets that pass); and the protocol table with its resubmission.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/netfilter/netfilter.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/netfilter.h>

#include "ipv4_test_frames.h"

namespace kernel {

namespace {

using namespace ipv4_test;

// What the pre-routing hook took: how many packets and the length of the last.
struct taken_state {
	int count;
	unsigned last_len;
};
taken_state taken;

u32
take_packet(const nf_hook *, sk_buff *skb, net_device *, net_device *, nf_okfn)
{
	taken.count++;
	taken.last_len = skb->len;
	kfree_skb(skb);
	return NF_STOLEN;
}

nf_hook taker = {
	.hook = take_packet,
	.pf = NFPROTO_IPV4,
	.hooknum = NF_INET_PRE_ROUTING,
	.priority = NF_IP_PRI_FIRST,
};

struct receive_row {
	const char *what;
	header_spec spec;
	unsigned frame_len;
	u32 packet_type;
	bool reaches_hook;
	unsigned hook_len;
	counter_delta deltas[5];
	bool paged = false;	// the frame sits in a page fragment, none of it linear
};

// The same frame moved into a page fragment of a buffer with an empty linear part, as a
// driver that receives into pages hands it over; null when no memory.
sk_buff *
paged_copy(sk_buff *linear)
{
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	if (!skb || !pg) {
		kfree_skb(skb);
		if (pg)
			put_page(pg);
		kfree_skb(linear);
		return nullptr;
	}
	skb_reserve(skb, NET_SKB_PAD);
	memcpy(static_cast<u8 *>(page_address(pg)) + 64, linear->data, linear->len);
	skb_add_rx_frag(skb, 0, pg, 64, static_cast<int>(linear->len), 4096);
	skb->dev = linear->dev;
	skb->protocol = linear->protocol;
	skb->packet_type = linear->packet_type;
	skb_reset_network_header(skb);
	kfree_skb(linear);
	return skb;
}

constexpr u8 ecn_ce = 3;

} // namespace

KTEST(ip_input, bad_headers_are_dropped_each_with_its_counter)
{
	net_device *dev = alloc_netdev(0, "kip4", NET_NAME_UNKNOWN, ether_sink_test_setup);
	KTEST_ASSERT(dev);
	KTEST_EXPECT_EQ(nf_register_hook(&taker), 0);
	using S = ipv4_stat;
	const receive_row rows[] = {
		{"a frame for another station counts nothing", {0x45}, 28, PACKET_OTHERHOST,
		 false, 0, {}},
		{"a good packet reaches pre-routing", {0x45}, 28, PACKET_HOST, true, 28,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 28},
		  {S::IPSTATS_MIB_NOECTPKTS, 1}}},
		{"link padding is trimmed before the hook", {0x45, 28}, 46, PACKET_HOST, true, 28,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 46},
		  {S::IPSTATS_MIB_NOECTPKTS, 1}}},
		{"a 19-byte packet", {0x45}, 19, PACKET_HOST, false, 0,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 19},
		  {S::IPSTATS_MIB_INHDRERRORS, 1}}},
		{"version 6", {0x65}, 40, PACKET_HOST, false, 0,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 40},
		  {S::IPSTATS_MIB_INHDRERRORS, 1}}},
		{"header length 4", {0x44}, 40, PACKET_HOST, false, 0,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 40},
		  {S::IPSTATS_MIB_INHDRERRORS, 1}}},
		{"a header longer than the frame", {0x4f}, 40, PACKET_HOST, false, 0,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 40},
		  {S::IPSTATS_MIB_NOECTPKTS, 1}, {S::IPSTATS_MIB_INHDRERRORS, 1}}},
		{"a bad checksum", {.version_ihl = 0x45, .bad_checksum = true}, 40, PACKET_HOST,
		 false, 0,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 40},
		  {S::IPSTATS_MIB_NOECTPKTS, 1}, {S::IPSTATS_MIB_INCSUMERRORS, 1},
		  {S::IPSTATS_MIB_INHDRERRORS, 1}}},
		{"total length beyond the frame", {0x45, 60}, 40, PACKET_HOST, false, 0,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 40},
		  {S::IPSTATS_MIB_NOECTPKTS, 1}, {S::IPSTATS_MIB_INTRUNCATEDPKTS, 1}}},
		{"total length below the header", {0x46, 20}, 40, PACKET_HOST, false, 0,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 40},
		  {S::IPSTATS_MIB_NOECTPKTS, 1}, {S::IPSTATS_MIB_INHDRERRORS, 1}}},
		{"congestion experienced is counted", {.version_ihl = 0x45, .tos = ecn_ce}, 28,
		 PACKET_HOST, true, 28,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 28},
		  {S::IPSTATS_MIB_CEPKTS, 1}}},
		{"a paged packet is pulled and passes", {0x45, 28}, 46, PACKET_HOST, true, 28,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 46},
		  {S::IPSTATS_MIB_NOECTPKTS, 1}},
		 true},
		{"a paged packet's bad checksum", {.version_ihl = 0x45, .bad_checksum = true}, 40,
		 PACKET_HOST, false, 0,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 40},
		  {S::IPSTATS_MIB_NOECTPKTS, 1}, {S::IPSTATS_MIB_INCSUMERRORS, 1},
		  {S::IPSTATS_MIB_INHDRERRORS, 1}},
		 true},
		{"a paged 19-byte packet", {0x45}, 19, PACKET_HOST, false, 0,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 19},
		  {S::IPSTATS_MIB_INHDRERRORS, 1}},
		 true},
		{"a paged header with options", {0x46}, 40, PACKET_HOST, true, 40,
		 {{S::IPSTATS_MIB_INRECEIVES, 1}, {S::IPSTATS_MIB_INOCTETS, 40},
		  {S::IPSTATS_MIB_NOECTPKTS, 1}},
		 true},
	};
	for (const receive_row &row : rows) {
		taken = {};
		const mib_snapshot before = snapshot();
		sk_buff *skb = received(dev, row.spec, row.frame_len, row.packet_type);
		if (skb && row.paged)
			skb = paged_copy(skb);
		KTEST_EXPECT(skb);
		if (!skb)
			break;
		const int ret = receive_now(skb, dev);
		unsigned ndeltas = 0;
		while (ndeltas < 5 && row.deltas[ndeltas].delta)
			ndeltas++;
		const int wrong = unexpected_deltas(before, row.deltas, ndeltas);
		if (wrong || taken.count != (row.reaches_hook ? 1 : 0) ||
		    (row.reaches_hook && taken.last_len != row.hook_len) ||
		    ret != (row.reaches_hook ? 0 : NET_RX_DROP))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d counters, taken %d len %u, %d",
				   row.what, wrong, taken.count, taken.last_len, ret);
	}
	nf_unregister_hook(&taker);
	free_netdev(dev);
}

// The 64-bit counters add on their low words and carry into the high ones: across the
// 32-bit boundary each must read back as the exact sum, whatever the add.
KTEST(ip_input, counters_carry_across_their_32_bit_boundary)
{
	net_device *dev = alloc_netdev(0, "kip4", NET_NAME_UNKNOWN, ether_sink_test_setup);
	KTEST_ASSERT(dev);
	KTEST_EXPECT_EQ(nf_register_hook(&taker), 0);
	ipv4_mib *mib = net_ipv4_mib(&init_net);
	const u64 saved_packets = mib->ip[IPSTATS_MIB_INRECEIVES];
	const u64 saved_octets = mib->ip[IPSTATS_MIB_INOCTETS];
	struct {
		u64 packets, octets;
	} const starts[] = {
		{0xffffffffull, 0xffffffffull - 27},	// the count carries, the bytes just not
		{0x1fffffffeull, 0xffffffffull - 10},	// the bytes carry, the count just not
		{0xfffffffffffffffeull, 0x7fffffffffffffe4ull},
	};
	for (const auto &start : starts) {
		mib->ip[IPSTATS_MIB_INRECEIVES] = start.packets;
		mib->ip[IPSTATS_MIB_INOCTETS] = start.octets;
		sk_buff *skb = received(dev, {0x45}, 28, PACKET_HOST);
		KTEST_EXPECT(skb);
		if (!skb)
			break;
		(void)receive_now(skb, dev);
		KTEST_EXPECT_EQ(mib->ip[IPSTATS_MIB_INRECEIVES], start.packets + 1);
		KTEST_EXPECT_EQ(mib->ip[IPSTATS_MIB_INOCTETS], start.octets + 28);
	}
	// An add with high bits of its own.
	u64 counter = 0xfffffff0ull;
	snmp_add64(&counter, 0x100000020ull);
	KTEST_EXPECT_EQ(counter, 0x200000010ull);
	mib->ip[IPSTATS_MIB_INRECEIVES] = saved_packets + 3;
	mib->ip[IPSTATS_MIB_INOCTETS] = saved_octets + 3 * 28;
	nf_unregister_hook(&taker);
	free_netdev(dev);
}

// The receive's one-step fold of a header's sum agrees with the checksum's own fold, also
// where the halves' sum carries or lands on 0x10000, 0xffff or 0x1fffe.
KTEST(ip_input, a_header_sum_verifies_exactly_when_its_checksum_folds_to_0)
{
	const u32 sums[] = {0,	     0xffff,	 0xffff0000, 0xfffe0001, 0x00010000,
			    0x8000ffff, 0xffffffff, 0xfffffffe, 0x7fff8000, 0x80007fff,
			    0x00018000, 0xffff0001, 0x12345678, 0xedcba987, 0x0001fffe};
	for (const u32 sum : sums)
		KTEST_EXPECT_EQ(ip_header_sum_verifies(sum), csum_fold(sum) == 0);
	u32 sum = 0x9e3779b9;
	for (int i = 0; i < 4096; i++, sum = sum * 1664525 + 1013904223)
		KTEST_EXPECT_EQ(ip_header_sum_verifies(sum), csum_fold(sum) == 0);
}

namespace {

// Protocol 253 unwraps into 254, which consumes; both are experimental numbers.
int unwrapped, consumed;

int
unwrap_handler(sk_buff *)
{
	unwrapped++;
	return -254;
}

int
consume_handler(sk_buff *skb)
{
	consumed++;
	consume_skb(skb);
	return 0;
}

const inet_protocol unwrap_protocol = {.handler = unwrap_handler, .flags = INET_PROTO_NETNS_OK};
const inet_protocol consume_protocol = {.handler = consume_handler, .flags = INET_PROTO_NETNS_OK};
const inet_protocol unaware_protocol = {.handler = consume_handler};

// Packets early demultiplexing was offered.
int demuxed;

void
count_demux(sk_buff *)
{
	demuxed++;
}

const inet_protocol demuxing_protocol = {.early_demux = count_demux, .handler = consume_handler,
					 .flags = INET_PROTO_NETNS_OK};

inet_port_summary summary;
const inet_protocol summarised_protocol = {.early_demux = count_demux,
					   .handler = consume_handler,
					   .flags = INET_PROTO_NETNS_OK,
					   .early_demux_ports = &summary};

} // namespace

KTEST(ip_input, protocol_slots_register_once_and_a_negative_result_delivers_again)
{
	KTEST_EXPECT_EQ(inet_add_protocol(&unwrap_protocol, 253), 0);
	KTEST_EXPECT_EQ(inet_add_protocol(&consume_protocol, 253), -1);
	KTEST_EXPECT(inet_protocol_table[253] == &unwrap_protocol);
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(inet_add_protocol(&unaware_protocol, 254), -EINVAL);
	KTEST_EXPECT(ktest_logged_since(mark, "Protocol 254 is not namespace aware, cannot register."));
	KTEST_EXPECT_EQ(inet_add_protocol(&consume_protocol, 254 + 256), 0);

	net_device *dev = alloc_netdev(0, "kip4", NET_NAME_UNKNOWN, ether_sink_test_setup);
	KTEST_EXPECT(dev);
	if (dev) {
		unwrapped = consumed = 0;
		const mib_snapshot before = snapshot();
		sk_buff *skb = received(dev, {.version_ihl = 0x45, .protocol = 253}, 28, PACKET_HOST);
		local_bh_disable();
		KTEST_EXPECT_EQ(ipv4_deliver_to_protocol(skb), 0);
		local_bh_enable();
		KTEST_EXPECT_EQ(unwrapped, 1);
		KTEST_EXPECT_EQ(consumed, 1);
		const counter_delta want[] = {{IPSTATS_MIB_INDELIVERS, 1}};
		KTEST_EXPECT_EQ(unexpected_deltas(before, want, 1), 0);
		free_netdev(dev);
	}
	KTEST_EXPECT_EQ(inet_del_protocol(&unwrap_protocol, 253), 0);
	KTEST_EXPECT_EQ(inet_del_protocol(&unwrap_protocol, 253), -1);
	KTEST_EXPECT_EQ(inet_del_protocol(&consume_protocol, 254), 0);
}

// Early demultiplexing sees a packet without a route only while "ip_early_demux" is on, and
// only for a protocol that has it: the device here has no IPv4 state, so every packet is
// dropped by the route decision after it.
KTEST(ip_input, early_demultiplexing_follows_its_switch_and_the_protocol)
{
	KTEST_EXPECT_EQ(inet_add_protocol(&demuxing_protocol, 253), 0);
	KTEST_EXPECT_EQ(inet_add_protocol(&consume_protocol, 254), 0);
	net_device *dev = alloc_netdev(0, "kip4", NET_NAME_UNKNOWN, ether_sink_test_setup);
	KTEST_EXPECT(dev);
	int &early_demux = init_net.ipv4.sysctl_ip_early_demux;
	const int saved = early_demux;
	struct row {
		int early_demux;
		u8 protocol;
		int demuxed;
	};
	const row rows[] = {{1, 253, 1}, {0, 253, 0}, {1, 254, 0}, {1, 253, 1}};
	for (const row &r : rows) {
		if (!dev)
			break;
		early_demux = r.early_demux;
		demuxed = 0;
		sk_buff *skb = received(dev, {.version_ihl = 0x45, .protocol = r.protocol}, 28,
					PACKET_HOST);
		KTEST_EXPECT(skb);
		if (!skb)
			break;
		local_bh_disable();
		KTEST_EXPECT_EQ(ipv4_route_received(skb), NET_RX_DROP);
		local_bh_enable();
		KTEST_EXPECT_EQ(demuxed, r.demuxed);
	}
	early_demux = saved;
	if (dev)
		free_netdev(dev);
	KTEST_EXPECT_EQ(inet_del_protocol(&demuxing_protocol, 253), 0);
	KTEST_EXPECT_EQ(inet_del_protocol(&consume_protocol, 254), 0);
}

// A protocol with a port summary is offered the packet only where the summary has the low
// byte of its destination port (read behind the options), or where that byte is not in the
// linear part yet.
KTEST(ip_input, early_demultiplexing_is_skipped_only_for_a_port_no_socket_holds)
{
	KTEST_EXPECT_EQ(inet_add_protocol(&summarised_protocol, 253), 0);
	net_device *dev = alloc_netdev(0, "kip4", NET_NAME_UNKNOWN, ether_sink_test_setup);
	KTEST_EXPECT(dev);
	static const u8 nops[4] = {IPOPT_NOOP, IPOPT_NOOP, IPOPT_NOOP, IPOPT_NOOP};
	struct row {
		const char *what;
		u8 version_ihl;
		unsigned frame_len;
		u8 taken;	// the summary's byte for the port's low byte 0x9a
		int demuxed;
	};
	const row rows[] = {
		{"no socket on the port", 0x45, 28, 0, 0},
		{"a socket on the port", 0x45, 28, 1, 1},
		{"behind options, no socket", 0x46, 32, 0, 0},
		{"behind options, a socket", 0x46, 32, 1, 1},
		{"the port not yet linear", 0x45, 22, 0, 1},
	};
	for (const row &r : rows) {
		if (!dev)
			break;
		__builtin_memset(&summary, 0, sizeof(summary));
		summary.taken[0x9a] = r.taken;
		// The options' own bytes name a port no socket holds, so a read at the wrong place
		// shows.
		summary.taken[IPOPT_NOOP] = 0;
		const bool options = r.version_ihl == 0x46;
		sk_buff *skb = received(dev,
					{.version_ihl = r.version_ihl, .protocol = 253,
					 .options = options ? nops : nullptr,
					 .options_len = options ? 4u : 0u},
					r.frame_len, PACKET_HOST);
		KTEST_EXPECT(skb);
		if (!skb)
			break;
		const unsigned port_low = (r.version_ihl & 0xf) * 4u + 3;
		if (port_low < skb->len)
			skb->data[port_low] = 0x9a;
		demuxed = 0;
		local_bh_disable();
		(void)ipv4_route_received(skb);
		local_bh_enable();
		if (demuxed != r.demuxed)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: offered %d times", r.what,
				   demuxed);
	}
	if (dev)
		free_netdev(dev);
	KTEST_EXPECT_EQ(inet_del_protocol(&summarised_protocol, 253), 0);
}

} // namespace kernel
