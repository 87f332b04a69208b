// The tunnel core and the IPv4 netfilter glue on two recording links: "tunl0" (the name a
// tunnel driver would give its device, 192.0.2.2/24, peer 192.0.2.1) and a second link
// (198.51.100.2/24, peer 198.51.100.1). Encapsulation through the shared transmit core, a
// local-out hook whose changed destination ip_route_me_harder follows, the tunnel header
// taken off on receipt, and the checksum helper's results by table.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_tunnels.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/mm/percpu/percpu.h>
#include <ktest/inet_test_link.h>
#include <ktest/proc_test_fixture.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/if_ether.h>
#include <uapi/netlink/if_link.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

namespace {

// Runs IPv4 output on two fake Ethernet links whose transmit function copies each packet into the
// global last, which the tests then compare byte by byte. Constructing links resets last and
// brings both devices up, so it precedes any send. Buffers come from inner_packet and routes from
// route_to, and iptunnel_xmit takes over both. The pull and checksum tests need no link and run
// over tables. Addresses have their first octet in the lowest byte: v4(192, 0, 2, 1) is
// 0x010200c0.
constexpr u32
v4(u8 a, u8 b, u8 c, u8 d)
{
	return u32{a} | u32{b} << 8 | u32{c} << 16 | u32{d} << 24;
}

struct recorded {
	int count;
	const net_device *dev;
	u8 bytes[64];		// the IPv4 packet's first bytes
	unsigned ip_len;
};
recorded last;

int
record_xmit(sk_buff *skb, net_device *dev)
{
	last.count++;
	last.dev = dev;
	last.ip_len = skb->len - ETH_HLEN;
	// Clearing first keeps bytes of an earlier, longer packet from satisfying a comparison; the
	// copy stops at 64 bytes.
	memset(last.bytes, 0, sizeof last.bytes);
	(void)skb_copy_bits(skb, ETH_HLEN, last.bytes,
			    int(last.ip_len < sizeof last.bytes ? last.ip_len : sizeof last.bytes));
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations record_ops = {.start_xmit = record_xmit};
const netdev_operations tunnel_record_ops = {.start_xmit = record_xmit,
					     .get_stats64 = ip_tunnel_get_stats64};

void
record_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &record_ops;
}

// The tunnel's link reports its statistics as tunnel drivers do.
void
tunnel_record_setup(net_device *dev)
{
	// This installs record_ops, so the operations with get_stats64 have to be assigned after it.
	record_setup(dev);
	dev->netdev_ops = &tunnel_record_ops;
}

// Holds both links for one test. The destructor frees whichever came up, even when ok is false,
// and copying is deleted because two owners would free them twice.
class links {
public:
	net_device *tunl = nullptr;
	net_device *other = nullptr;
	bool ok = false;

	[[gnu::noinline]] links()
	{
		last = {};
		tunl = inet_test_link_up("tunl%d", tunnel_record_setup, v4(192, 0, 2, 2), 24);
		other = inet_test_link_up("tunt%d", record_setup, v4(198, 51, 100, 2), 24);
		const u8 mac_a[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x40, 0x00, 0x01};
		const u8 mac_b[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x40, 0x00, 0x02};
		// Permanent neighbours let packets leave at once; otherwise the first send would wait for
		// ARP and the count would stay 0.
		ok = tunl && other && inet_test_neigh_permanent(tunl, v4(192, 0, 2, 1), mac_a) &&
		     inet_test_neigh_permanent(other, v4(198, 51, 100, 1), mac_b);
	}
	[[gnu::noinline]] ~links()
	{
		if (tunl)
			inet_test_link_free(tunl);
		if (other)
			inet_test_link_free(other);
	}
	links(const links &) = delete;
	links &operator=(const links &) = delete;
};

// Looks up by destination alone and turns an error pointer into null, so callers need just one
// test.
ipv4_route *
route_to(u32 daddr)
{
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = daddr;
	ipv4_route *rt = ip_route_output_key(&init_net, &fl);
	return IS_ERR(rt) ? nullptr : rt;
}

// Adds the ten 16-bit words of a header without options, checksum field included, and folds the
// carries back in: 0x1fffe becomes 0xffff. A correct header gives 0xffff because the field holds
// the complement of the other words.
bool
header_checksum_ok(const u8 *iph)
{
	u32 sum = 0;
	for (unsigned i = 0; i < 20; i += 2)
		sum += u32(iph[i]) << 8 | iph[i + 1];
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return sum == 0xffff;
}

// An inner IPv4/UDP packet of 8 payload bytes in a buffer with room for two more headers.
sk_buff *
inner_packet(u32 saddr, u32 daddr)
{
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 128);
	skb_reset_network_header(skb);
	// 20 bytes of IPv4 header, 8 of UDP header and 8 of payload, which therefore starts at offset
	// 28. The UDP header stays zero here.
	auto *iph = reinterpret_cast<iphdr *>(skb_put(skb, 36));
	memset(iph, 0, 36);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = cpu_to_be16(36);
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = saddr;
	iph->daddr = daddr;
	(void)ip_send_check(iph);
	memcpy(reinterpret_cast<u8 *>(iph) + 28, "payload!", 8);
	skb->protocol = cpu_to_be16(ETH_P_IP);
	return skb;
}

// Overwrites the destination with the address reg->priv points to, so a test can pick a new target
// without registering again. The header checksum must be redone, and the buffer keeps its old
// route until ip_route_me_harder replaces it; failure there drops the packet.
u32
rewrite_hook(const nf_hook *reg, sk_buff *skb, net_device *, net_device *, nf_okfn)
{
	iphdr *iph = ip_hdr(skb);
	iph->daddr = *static_cast<const u32 *>(reg->priv);
	(void)ip_send_check(iph);
	return ip_route_me_harder(skb, RTN_UNSPEC) ? NF_DROP : NF_ACCEPT;
}

} // namespace

KTEST(ip_tunnel, the_shared_transmit_core_sets_the_outer_header)
{
	links l;
	KTEST_ASSERT(l.ok);
	sk_buff *skb = inner_packet(v4(10, 1, 1, 1), v4(10, 2, 2, 2));
	ipv4_route *rt = route_to(v4(192, 0, 2, 1));
	KTEST_ASSERT(skb && rt);
	skb->dev = l.tunl;
	const int sent = iptunnel_xmit(nullptr, rt, skb, v4(192, 0, 2, 2), v4(192, 0, 2, 1),
				       IPPROTO_IPIP, 0x10, 33, cpu_to_be16(IP_DF), false);
	KTEST_EXPECT_EQ(sent, 36);
	KTEST_EXPECT_EQ(last.count, 1);
	KTEST_EXPECT(last.dev == l.tunl);
	// The 36 inner bytes plus the 20-byte outer header. The inner packet starts at offset 20 and
	// its payload at 20 + 28 = 48.
	KTEST_EXPECT_EQ(last.ip_len, 56u);
	const u8 *o = last.bytes;
	KTEST_EXPECT_EQ(o[0], 0x45);
	KTEST_EXPECT_EQ(o[1], 0x10);
	KTEST_EXPECT_EQ(u32(o[2] << 8 | o[3]), 56u);
	KTEST_EXPECT_EQ(u32(o[6] << 8 | o[7]), u32(IP_DF));
	KTEST_EXPECT_EQ(o[8], 33);
	KTEST_EXPECT_EQ(o[9], IPPROTO_IPIP);
	KTEST_EXPECT(!memcmp(o + 12, "\xc0\x00\x02\x02\xc0\x00\x02\x01", 8));
	KTEST_EXPECT(header_checksum_ok(o));
	KTEST_EXPECT(o[20] == 0x45 && !memcmp(o + 48, "payload!", 8));
}

KTEST(ip_tunnel, a_local_out_hook_that_changes_the_destination_is_rerouted)
{
	links l;
	KTEST_ASSERT(l.ok);
	u32 new_daddr = v4(198, 51, 100, 1);
	nf_hook reg = {};
	reg.hook = rewrite_hook;
	reg.priv = &new_daddr;
	reg.pf = NFPROTO_IPV4;
	reg.hooknum = NF_INET_LOCAL_OUT;
	KTEST_ASSERT(nf_register_hook(&reg) == 0);
	sk_buff *skb = inner_packet(v4(10, 1, 1, 1), v4(10, 2, 2, 2));
	ipv4_route *rt = route_to(v4(192, 0, 2, 1));
	if (skb && rt)
		(void)iptunnel_xmit(nullptr, rt, skb, v4(192, 0, 2, 2), v4(192, 0, 2, 1),
				    IPPROTO_IPIP, 0, 64, 0, false);
	KTEST_EXPECT_EQ(last.count, 1);
	// The route handed in leads to tunl, so only the reroute in the hook can bring the packet to
	// the other link.
	KTEST_EXPECT(last.dev == l.other);
	KTEST_EXPECT(!memcmp(last.bytes + 16, "\xc6\x33\x64\x01", 4));
	KTEST_EXPECT(header_checksum_ok(last.bytes));
	// Without a route to the new destination the packet goes nowhere.
	new_daddr = v4(203, 0, 113, 1);
	skb = inner_packet(v4(10, 1, 1, 1), v4(10, 2, 2, 2));
	rt = route_to(v4(192, 0, 2, 1));
	if (skb && rt)
		KTEST_EXPECT_EQ(iptunnel_xmit(nullptr, rt, skb, v4(192, 0, 2, 2), v4(192, 0, 2, 1),
					      IPPROTO_IPIP, 0, 64, 0, false), 0);
	KTEST_EXPECT_EQ(last.count, 1);
	// The hook entry and new_daddr live in this stack frame, so the hook must be gone before the
	// test returns.
	nf_unregister_hook(&reg);
}

KTEST(ip_tunnel, pulling_the_tunnel_header_sets_the_inner_protocol)
{
	struct pull_case {
		const char *name;
		u16 inner;		// host order
		u16 ether_type;		// in the inner Ethernet header, host order
		unsigned hdr_len;
		int result;
		u16 protocol;		// host order
	};
	const pull_case cases[] = {
		{"IPv4 inside", ETH_P_IP, 0, 4, 0, ETH_P_IP},
		{"Ethernet carrying IPv4", ETH_P_TEB, ETH_P_IP, 4, 0, ETH_P_IP},
		{"Ethernet with a length field", ETH_P_TEB, 0x05dc, 4, 0, ETH_P_802_2},
		{"a header longer than the packet", ETH_P_IP, 0, 200, -ENOMEM, 0},
	};
	for (const pull_case &c : cases) {
		sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		KTEST_ASSERT(skb);
		// 4 bytes of tunnel header, 14 of Ethernet and 20 more make 38: pulling 4 leaves 34,
		// pulling 200 fails.
		u8 *p = skb_put(skb, 4 + ETH_HLEN + 20);
		memset(p, 0, 4 + ETH_HLEN + 20);
		p[4 + 12] = u8(c.ether_type >> 8);
		p[4 + 13] = u8(c.ether_type);
		// Starts as another host's packet, so that PACKET_HOST afterwards proves the pull set it.
		skb->packet_type = PACKET_OTHERHOST;
		const int r = iptunnel_pull_header(skb, c.hdr_len, cpu_to_be16(c.inner));
		if (r != c.result || (!r && (be16_to_cpu(skb->protocol) != c.protocol ||
					     skb->packet_type != PACKET_HOST ||
					     skb->len != ETH_HLEN + 20)))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, protocol %#x",
				   c.name, r, be16_to_cpu(skb->protocol));
		kfree_skb(skb);
	}
}

KTEST(ipv4_netfilter, the_checksum_helper_by_state_and_hook)
{
	struct checksum_case {
		const char *name;
		u8 state;
		bool spoiled;
		unsigned hook;
		bool good;		// 0 expected
		u8 state_after;
	};
	const checksum_case cases[] = {
		{"complete at forward is not checked", CSUM_COMPLETE, true, NF_INET_FORWARD, true,
		 CSUM_COMPLETE},
		{"complete and good at pre-routing", CSUM_COMPLETE, false, NF_INET_PRE_ROUTING, true,
		 CSUM_UNNECESSARY},
		{"complete and bad at local input", CSUM_COMPLETE, true, NF_INET_LOCAL_IN, false,
		 CSUM_COMPLETE},
		{"none and good", CSUM_NONE, false, NF_INET_LOCAL_IN, true, CSUM_COMPLETE},
		{"none and bad", CSUM_NONE, true, NF_INET_PRE_ROUTING, false, CSUM_NONE},
		{"unnecessary is not checked", CSUM_UNNECESSARY, true, NF_INET_LOCAL_IN, true,
		 CSUM_UNNECESSARY},
	};
	for (const checksum_case &c : cases) {
		sk_buff *skb = inner_packet(v4(10, 1, 1, 1), v4(10, 2, 2, 2));
		KTEST_ASSERT(skb);
		u8 *udp = skb->data + 20;
		udp[4] = 0;
		udp[5] = 16;
		// The pseudo-header: both addresses, then a zero byte, protocol 17 and UDP length 16, as
		// bytes 00 11 00 10. The check field is still zero while summed.
		const u32 words[3] = {v4(10, 1, 1, 1), v4(10, 2, 2, 2), cpu_to_be32(17 << 16 | 16)};
		const u16 check = csum_fold(csum_partial(udp, 16, csum_partial(words, 12, 0)));
		memcpy(udp + 6, &check, 2);
		if (c.spoiled)
			udp[8] ^= 0x40;
		skb->ip_summed = c.state;
		// Sums the packet as it now stands, spoiled byte included. Covering the IPv4 header does
		// no harm: a valid one sums to 0xffff, which is zero in ones' complement.
		if (c.state == CSUM_COMPLETE)
			skb->csum = csum_partial(skb->data, skb->len, 0);
		const u16 r = nf_ip_checksum(skb, c.hook, 20, IPPROTO_UDP);
		// The state afterwards is compared only in rows that should pass; for the others a nonzero
		// result is enough.
		if ((r == 0) != c.good || (c.good && skb->ip_summed != c.state_after))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %#x, state %u", c.name, r,
				   unsigned(skb->ip_summed));
		kfree_skb(skb);
	}
}

// The tunnel's own counts reach /proc/net/dev whole (64 bits), in place of the legacy
// block's packet and byte counts; the legacy block gives the error columns.
KTEST(ip_tunnel, device_counters_reach_proc_net_dev_from_the_per_processor_counts)
{
	links l;
	KTEST_ASSERT(l.ok);
	auto *tstats = static_cast<pcpu_sw_netstats *>(
		__alloc_percpu(sizeof(pcpu_sw_netstats), alignof(pcpu_sw_netstats)));
	KTEST_ASSERT(tstats);
	l.tunl->tstats = tstats;
	pcpu_sw_netstats *mine = this_cpu_ptr(tstats);
	{
		// With interrupts on, a reader that interrupted the write on this processor would retry
		// forever.
		irq_guard irqs_off;
		seqcount_write_guard change(&mine->sync);
		mine->rx_packets = 3;
		// This is 4294967301, which a 32-bit counter would show as 5.
		mine->rx_bytes = 0x100000005ull;
		mine->tx_packets = 7;
		mine->tx_bytes = 700;
	}
	l.tunl->stats.rx_packets = 999;	// a driver's stale legacy count is not shown
	l.tunl->stats.rx_crc_errors = 4;
	l.tunl->stats.tx_dropped = 2;
	l.tunl->stats.collisions = 6;

	link_stats64 st;
	(void)dev_get_stats(l.tunl, &st);
	KTEST_EXPECT_EQ(st.rx_packets, 3ull);
	KTEST_EXPECT_EQ(st.rx_bytes, 0x100000005ull);
	KTEST_EXPECT_EQ(st.tx_packets, 7ull);
	KTEST_EXPECT_EQ(st.tx_bytes, 700ull);
	KTEST_EXPECT_EQ(st.rx_crc_errors, 4ull);
	KTEST_EXPECT_EQ(st.tx_dropped, 2ull);
	KTEST_EXPECT_EQ(st.collisions, 6ull);

	static char text[4096];
	proc_file_read("net/dev", text, sizeof text);
	// The newlines at both ends make strstr match one whole row. The 4 CRC errors appear in the
	// frame column.
	char line[160];
	(void)snprintf(line, sizeof line,
		       "\n%6s: 4294967301       3    0    0    0     4          0         0      700"
		       "       7    0    2    0     6       0          0\n",
		       l.tunl->name);
	KTEST_EXPECT(strstr(text, line) != nullptr);
	// The device outlives this block, as l is destroyed only at the end of the test. Detaching
	// first keeps ip_tunnel_get_stats64 from reading freed counts during teardown.
	l.tunl->tstats = nullptr;
	free_percpu(tstats);
}

} // namespace kernel
