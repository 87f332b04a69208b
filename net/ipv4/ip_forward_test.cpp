// A packet forwarded between two links passes each IPv4 hook point on its way: pre-routing,
// forward and post-routing see it once each while hooks are registered there, a forward
// hook that drops it keeps it from the output, and with the hooks gone it still leaves.
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/dev_rx.h>
#include <kernel/net/inetdevice.h>
#include <kernel/net/ipv4_mib.h>
#include <kernel/net/netfilter.h>
#include <kernel/net/rtnl_lock.h>
#include <lib/string.h>
#include <ktest/inet_test_link.h>
#include <ktest/net_test_device.h>
#include <uapi/netfilter.h>

#include "icmp/icmp_test_frames.h"

namespace kernel {

namespace {

constexpr u8 next_hop_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x41};

// Packets each hook point saw, and the verdict the forward hook gives.
int seen[NF_INET_NUMHOOKS];
u32 forward_verdict = NF_ACCEPT;

u32
count_packet(const nf_hook *reg, sk_buff *, net_device *, net_device *, nf_okfn)
{
	seen[reg->hooknum]++;
	return reg->hooknum == NF_INET_FORWARD ? forward_verdict : NF_ACCEPT;
}

nf_hook counters[] = {
	{.hook = count_packet, .pf = NFPROTO_IPV4, .hooknum = NF_INET_PRE_ROUTING,
	 .priority = NF_IP_PRI_FIRST},
	{.hook = count_packet, .pf = NFPROTO_IPV4, .hooknum = NF_INET_FORWARD,
	 .priority = NF_IP_PRI_FIRST},
	{.hook = count_packet, .pf = NFPROTO_IPV4, .hooknum = NF_INET_POST_ROUTING,
	 .priority = NF_IP_PRI_FIRST},
};

u64
forwarded_count()
{
	return net_ipv4_mib(&init_net)->ip[IPSTATS_MIB_OUTFORWDATAGRAMS];
}

net_device *
test_link(u8 last_mac_byte, u32 address)
{
	net_device *dev = inet_test_link_up("kfw%d", ether_sink_test_setup, address, 24);
	if (dev) {
		const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, last_mac_byte};
		memcpy(dev->dev_addr, mac, ETH_ALEN);
	}
	return dev;
}

// One packet from 192.0.2.1 on in towards 198.51.100.1 behind out.
void
forward_one(net_device *in, u32 next_hop)
{
	const ip_frame frame = {.daddr = next_hop, .payload = 18};
	sk_buff *skb = ip_frame_build(in, frame);
	if (!skb)
		return;
	local_bh_disable();
	(void)netif_receive_skb(skb);
	local_bh_enable();
}

} // namespace

KTEST(ip_forward, every_hook_point_sees_a_forwarded_packet_while_hooks_are_registered)
{
	net_device *in = test_link(0x40, test_v4(192, 0, 2, 2));
	net_device *out = test_link(0x42, test_v4(198, 51, 100, 2));
	const u32 next_hop = test_v4(198, 51, 100, 1);
	KTEST_EXPECT(in && out && inet_test_neigh_permanent(out, next_hop, next_hop_mac));
	if (in && out) {
		__in_dev_get_rtnl(in)->conf.data[IPV4_DEVCONF_FORWARDING - 1] = 1;
		struct row {
			bool hooked;
			u32 verdict;
			int pre, forward, post;
			u64 forwarded;
		};
		const row rows[] = {
			{false, NF_ACCEPT, 0, 0, 0, 1},
			{true, NF_ACCEPT, 1, 1, 1, 1},
			{true, NF_DROP, 1, 1, 0, 0},
			{false, NF_ACCEPT, 0, 0, 0, 1},
		};
		for (const row &r : rows) {
			if (r.hooked)
				KTEST_EXPECT_EQ(nf_register_hooks(counters, 3), 0);
			forward_verdict = r.verdict;
			for (int &n : seen)
				n = 0;
			const u64 before = forwarded_count();
			forward_one(in, next_hop);
			if (r.hooked)
				nf_unregister_hooks(counters, 3);
			KTEST_EXPECT_EQ(seen[NF_INET_PRE_ROUTING], r.pre);
			KTEST_EXPECT_EQ(seen[NF_INET_FORWARD], r.forward);
			KTEST_EXPECT_EQ(seen[NF_INET_POST_ROUTING], r.post);
			KTEST_EXPECT_EQ(forwarded_count() - before, r.forwarded);
		}
		__in_dev_get_rtnl(in)->conf.data[IPV4_DEVCONF_FORWARDING - 1] = 0;
	}
	if (in)
		inet_test_link_free(in);
	if (out)
		inet_test_link_free(out);
}

} // namespace kernel
