// The receive path from a driver's side: frames handed to ipv4_receive on a test device,
// each row checked by the IP counters it moves (and by what reached the pre-routing hook,
// which takes the packets that pass); and the protocol table with its resubmission.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/dev_rx.h>
#include <kernel/net/etherdevice.h>
#include <kernel/net/ip.h>
#include <kernel/net/ipv4_mib.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/sch_generic.h>
#include <kernel/net/netfilter.h>
#include <kernel/net/skbuff.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/if_packet.h>
#include <uapi/netfilter.h>

namespace kernel {

namespace {

int
discard_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations discard_ops = {.start_xmit = discard_xmit};

void
test_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &discard_ops;
}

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

// A 20-byte header followed by options and a payload, addresses of documentation prefixes.
struct header_spec {
	u8 version_ihl = 0x45;
	u16 tot_len = 0;	// 0: the frame's length
	u8 tos = 0;
	u8 protocol = 0;
	bool bad_checksum = false;
	const u8 *options = nullptr;
	unsigned options_len = 0;
};

// A received buffer whose data is the IPv4 header of spec, frame_len bytes long (padding
// or truncation follow from it), as the Ethernet layer leaves it.
sk_buff *
received(net_device *dev, const header_spec &spec, unsigned frame_len, u32 packet_type)
{
	sk_buff *skb = alloc_skb(frame_len + 128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD);
	u8 *p = skb_put(skb, frame_len);
	memset(p, 0, frame_len);
	const unsigned hdr_len = (spec.version_ihl & 0xf) * 4u;
	u8 header[60] = {};
	header[0] = spec.version_ihl;
	header[1] = spec.tos;
	put_be16(static_cast<u16>(spec.tot_len ? spec.tot_len : frame_len), header + 2);
	header[8] = 64;
	header[9] = spec.protocol;
	const u8 src[4] = {192, 0, 2, 1}, dst[4] = {192, 0, 2, 2};
	memcpy(header + 12, src, 4);
	memcpy(header + 16, dst, 4);
	if (spec.options)
		memcpy(header + 20, spec.options, spec.options_len);
	const unsigned ihl = spec.version_ihl & 0xf;
	if (ihl >= 5) {
		auto *iph = reinterpret_cast<iphdr *>(header);
		ip_send_check(iph);
		if (spec.bad_checksum)
			iph->check = static_cast<u16>(iph->check ^ 0x0100);
	}
	memcpy(p, header, hdr_len < frame_len ? hdr_len : frame_len);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(0x0800);
	skb->packet_type = packet_type & 7;
	skb_reset_network_header(skb);
	return skb;
}

struct mib_snapshot {
	u64 ip[IPSTATS_MIB_MAX];
};

mib_snapshot
snapshot()
{
	mib_snapshot s;
	memcpy(s.ip, net_ipv4_mib(&init_net)->ip, sizeof(s.ip));
	return s;
}

// The counters that moved, as (field, delta) pairs, checked against want (rest zero).
struct counter_delta {
	ipv4_stat field;
	u64 delta;
};

int
unexpected_deltas(const mib_snapshot &before, const counter_delta *want, unsigned nwant)
{
	const mib_snapshot after = snapshot();
	int wrong = 0;
	for (unsigned f = 1; f < IPSTATS_MIB_MAX; f++) {
		u64 expected = 0;
		for (unsigned i = 0; i < nwant; i++)
			if (want[i].field == f)
				expected = want[i].delta;
		if (after.ip[f] - before.ip[f] != expected) {
			printk("ip_input_test: counter %u moved by %llu, expected %llu\n", f,
			       after.ip[f] - before.ip[f], expected);
			wrong++;
		}
	}
	return wrong;
}

struct receive_row {
	const char *what;
	header_spec spec;
	unsigned frame_len;
	u32 packet_type;
	bool reaches_hook;
	unsigned hook_len;
	counter_delta deltas[5];
};

constexpr u8 ecn_ce = 3;

} // namespace

KTEST(ip_input, bad_headers_are_dropped_each_with_its_counter)
{
	net_device *dev = alloc_netdev(0, "kip4", NET_NAME_UNKNOWN, test_setup);
	KTEST_EXPECT(dev);
	if (!dev)
		return;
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
	};
	for (const receive_row &row : rows) {
		taken = {};
		const mib_snapshot before = snapshot();
		sk_buff *skb = received(dev, row.spec, row.frame_len, row.packet_type);
		KTEST_EXPECT(skb);
		if (!skb)
			break;
		const int ret = ipv4_receive(skb, dev, &ipv4_packet_handler, dev);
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

	net_device *dev = alloc_netdev(0, "kip4", NET_NAME_UNKNOWN, test_setup);
	KTEST_EXPECT(dev);
	if (dev) {
		unwrapped = consumed = 0;
		const mib_snapshot before = snapshot();
		sk_buff *skb = received(dev, {.version_ihl = 0x45, .protocol = 253}, 28, PACKET_HOST);
		KTEST_EXPECT_EQ(ipv4_deliver_to_protocol(skb), 0);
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

} // namespace kernel
