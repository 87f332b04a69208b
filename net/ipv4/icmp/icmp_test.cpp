// ICMP from the wire: a registered Ethernet device icmpt0 with 192.0.2.2/24 whose driver
// records every IPv4 frame it is given, and a permanent ARP entry for the peer 192.0.2.1,
// so that answers leave at once. Cases feed IPv4 frames through the receive path, or call
// icmp_send on a received packet, and read the recorded answers.
#include <kernel/checksum.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>
#include <ktest/inet_test_link.h>

#include "icmp_test_frames.h"

namespace kernel {

namespace {

// The ICMP messages the device sent, and the last one's shape.
struct icmp_sent {
	int count;
	u8 type;
	u8 code;
	u8 ttl;
	unsigned icmp_len;
	u32 daddr;
	bool header_ok;		// the IPv4 header sums to zero
	bool checksum_ok;	// the message sums to zero
	u16 checksum;
	u8 first[16];		// the message's first bytes
	u8 link_dest[ETH_ALEN];	// the frame's destination
};
icmp_sent sent;

int
icmp_recording_xmit(sk_buff *skb, net_device *)
{
	const u8 *p = skb->data;
	if (skb->len >= ETH_HLEN + 28 && p[12] == 0x08 && p[13] == 0x00 && p[ETH_HLEN + 9] == 1) {
		const unsigned ihl = (p[ETH_HLEN] & 15) * 4u;
		sent.count++;
		memcpy(sent.link_dest, p, ETH_ALEN);
		sent.ttl = p[ETH_HLEN + 8];
		memcpy(&sent.daddr, p + ETH_HLEN + 16, 4);
		sent.type = p[ETH_HLEN + ihl];
		sent.code = p[ETH_HLEN + ihl + 1];
		sent.icmp_len = skb->len - ETH_HLEN - ihl;
		sent.header_ok = ip_fast_csum(p + ETH_HLEN, ihl / 4) == 0;
		const u8 *icmp = p + ETH_HLEN + ihl;
		sent.checksum_ok = csum_fold(csum_partial(icmp, sent.icmp_len, 0)) == 0;
		memcpy(&sent.checksum, icmp + 2, 2);
		memcpy(sent.first, icmp, sent.icmp_len < 16 ? sent.icmp_len : 16);
	}
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations icmp_recording_ops = {.start_xmit = icmp_recording_xmit};

void
icmp_test_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &icmp_recording_ops;
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x10};
	memcpy(dev->dev_addr, mac, ETH_ALEN);
}

void
ip_feed(net_device *dev, const ip_frame &f)
{
	if (sk_buff *skb = ip_frame_build(dev, f)) {
		local_bh_disable();
		(void)netif_receive_skb(skb);
		local_bh_enable();
	}
}

// An ICMP message of type and code with 4 bytes of info, then rest bytes.
struct icmp_body {
	u8 bytes[64] = {};
	unsigned len = 0;
};

icmp_body
icmp_message_bytes(u8 type, u8 code, const void *rest, unsigned rest_len)
{
	icmp_body b;
	b.bytes[0] = type;
	b.bytes[1] = code;
	memcpy(b.bytes + 8, rest, rest_len);
	b.len = 8 + rest_len;
	return b;
}

class icmp_fixture {
public:
	net_device *dev = nullptr;
	bool ok = false;

	[[gnu::noinline]] icmp_fixture()
	{
		sent = {};
		dev = inet_test_link_up("icmpt%d", icmp_test_setup, test_v4(192, 0, 2, 2), 24);
		ok = dev && inet_test_neigh_permanent(dev, test_v4(192, 0, 2, 1), icmp_test_peer_mac);
		// A fresh second: both buckets start full.
		schedule_timeout_uninterruptible(2 * HZ);
	}
	[[gnu::noinline]] ~icmp_fixture()
	{
		if (dev)
			inet_test_link_free(dev);
	}
	icmp_fixture(const icmp_fixture &) = delete;
	icmp_fixture &operator=(const icmp_fixture &) = delete;

	// How many ICMP messages count frames of f drew.
	int
	answers_to(const ip_frame &f, int count = 1)
	{
		sent = {};
		for (int i = 0; i < count; i++)
			ip_feed(dev, f);
		return sent.count;
	}
};

// The error the stack would send about a received packet, with icmp_send called directly
// once the packet has its input route.
int
errors_about(net_device *dev, const ip_frame &f, int type, int code)
{
	sk_buff *skb = ip_frame_build(dev, f);
	if (!skb)
		return -1;
	skb_reset_network_header(skb);
	sent = {};
	local_bh_disable();
	rcu_read_lock();
	const iphdr *iph = ip_hdr(skb);
	memset(skb->control_block, 0, sizeof(skb->control_block));
	if (ip_route_input_noref(skb, iph->daddr, iph->saddr, iph->tos, dev) == 0) {
		skb_pull(skb, ip_hdrlen(skb));
		skb_reset_transport_header(skb);
		icmp_send(skb, type, code, 0);
	}
	rcu_read_unlock();
	local_bh_enable();
	kfree_skb(skb);
	return sent.count;
}

int quoted_errors;

void
test_protocol_error(sk_buff *, u32)
{
	quoted_errors++;
}

int
test_protocol_receive(sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

const inet_protocol test_protocol_entry = {
	.early_demux = nullptr,
	.handler = test_protocol_receive,
	.err_handler = test_protocol_error,
	.flags = INET_PROTO_NETNS_OK,
};

} // namespace

KTEST(icmp, errors_follow_the_peer_and_global_buckets_and_echo_replies_do_not)
{
	icmp_fixture f;
	KTEST_ASSERT(f.ok);
	net_namespace *net = dev_net(f.dev);
	const ip_frame unknown = {};
	// Six at once for one peer, then one a second.
	KTEST_EXPECT_EQ(f.answers_to(unknown, 20), 6);
	KTEST_EXPECT(sent.type == ICMP_DEST_UNREACH && sent.code == ICMP_PROT_UNREACH);
	KTEST_EXPECT_EQ(sent.ttl, 64);
	schedule_timeout_uninterruptible(HZ);
	KTEST_EXPECT_EQ(f.answers_to(unknown, 5), 1);
	// Echo requests are answered every time.
	const u8 echo[8] = {ICMP_ECHO, 0, 0, 0, 0, 7, 0, 1};
	const ip_frame request = {.protocol = IPPROTO_ICMP, .payload = 64, .head = echo,
				  .head_len = sizeof(echo)};
	KTEST_EXPECT_EQ(f.answers_to(request, 20), 20);
	KTEST_EXPECT(sent.type == ICMP_ECHOREPLY && sent.icmp_len == 64);
	// Without the peer's limit the global bucket holds 50.
	const int ratelimit = net->ipv4.sysctl_icmp_ratelimit;
	net->ipv4.sysctl_icmp_ratelimit = 0;
	schedule_timeout_uninterruptible(HZ);
	KTEST_EXPECT_EQ(f.answers_to(unknown, 80), 50);
	// Types outside icmp_ratemask are never limited.
	const int ratemask = net->ipv4.sysctl_icmp_ratemask;
	net->ipv4.sysctl_icmp_ratemask = 0;
	KTEST_EXPECT_EQ(f.answers_to(unknown, 10), 10);
	net->ipv4.sysctl_icmp_ratemask = ratemask;
	net->ipv4.sysctl_icmp_ratelimit = ratelimit;
}

KTEST(icmp, errors_are_never_sent_about_errors_later_fragments_or_broadcasts)
{
	icmp_fixture f;
	KTEST_ASSERT(f.ok);
	net_namespace *net = dev_net(f.dev);
	const int ratelimit = net->ipv4.sysctl_icmp_ratelimit;
	net->ipv4.sysctl_icmp_ratelimit = 0;
	const u8 inner_error[8] = {ICMP_DEST_UNREACH, ICMP_PORT_UNREACH};
	const u8 inner_echo[8] = {ICMP_ECHO};
	const u8 inner_unknown[8] = {19};
	struct row {
		const char *name;
		ip_frame frame;
		int errors;
	};
	const row rows[] = {
		{"a plain packet", {}, 1},
		{"a link broadcast", {.link_broadcast = true}, 0},
		{"a subnet broadcast", {.daddr = test_v4(192, 0, 2, 255)}, 0},
		{"a first fragment", {.frag = IP_MF}, 1},
		{"a later fragment", {.frag = 1}, 0},
		{"an ICMP error", {.protocol = IPPROTO_ICMP, .head = inner_error, .head_len = 8}, 0},
		{"an ICMP echo", {.protocol = IPPROTO_ICMP, .head = inner_echo, .head_len = 8}, 1},
		{"an unknown ICMP type", {.protocol = IPPROTO_ICMP, .head = inner_unknown,
					  .head_len = 8}, 0},
	};
	for (const row &r : rows) {
		const int n = errors_about(f.dev, r.frame, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH);
		if (n != r.errors)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d errors, expected %d", r.name,
				   n, r.errors);
	}
	// A long packet is quoted up to 576 bytes in all: 548 of it behind the ICMP header.
	KTEST_EXPECT_EQ(errors_about(f.dev, {.payload = 1980}, ICMP_DEST_UNREACH,
				     ICMP_PORT_UNREACH), 1);
	KTEST_EXPECT_EQ(sent.icmp_len, 8u + 548u);
	net->ipv4.sysctl_icmp_ratelimit = ratelimit;
}

KTEST(icmp, timestamps_and_errors_quoting_broadcasts_follow_their_settings)
{
	icmp_fixture f;
	KTEST_ASSERT(f.ok);
	net_namespace *net = dev_net(f.dev);
	// A Timestamp request needs its 4 originate bytes.
	const u32 in_errors = net_ipv4_mib(net)->icmp[ICMP_MIB_INERRORS];
	const u8 stamp[12] = {ICMP_TIMESTAMP, 0, 0, 0, 0, 1, 0, 1, 0, 0, 4, 0xd2};
	KTEST_EXPECT_EQ(f.answers_to({.protocol = IPPROTO_ICMP, .payload = 12, .head = stamp,
				      .head_len = sizeof(stamp)}),
			1);
	KTEST_EXPECT(sent.type == ICMP_TIMESTAMPREPLY && sent.icmp_len == 20);
	KTEST_EXPECT_EQ(f.answers_to({.protocol = IPPROTO_ICMP, .payload = 11, .head = stamp,
				      .head_len = 11}),
			0);
	KTEST_EXPECT_EQ(net_ipv4_mib(net)->icmp[ICMP_MIB_INERRORS], in_errors + 1);

	// Errors quoting a packet of ours: delivered to the quoted protocol, unless the packet
	// went to a broadcast and bogus responses are not ignored anyway.
	KTEST_EXPECT_EQ(inet_add_protocol(&test_protocol_entry, test_protocol), 0);
	icmp_body body;
	auto quoting = [&](u32 quoted_daddr) {
		u8 quoted[28] = {0x45, 0, 0, 28, 0, 0, 0, 0, 64, test_protocol};
		const u32 src = test_v4(192, 0, 2, 2);
		memcpy(quoted + 12, &src, 4);
		memcpy(quoted + 16, &quoted_daddr, 4);
		body = icmp_message_bytes(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, quoted,
					  sizeof(quoted));
		return ip_frame{.protocol = IPPROTO_ICMP, .payload = body.len, .head = body.bytes,
				.head_len = body.len};
	};
	struct row {
		u32 quoted_daddr;
		int ignore_bogus;
		int delivered;
		bool warned;
	};
	const row rows[] = {
		{test_v4(192, 0, 2, 1), 1, 1, false},
		{test_v4(192, 0, 2, 255), 1, 1, false},
		{test_v4(192, 0, 2, 255), 0, 0, true},
		{test_v4(192, 0, 2, 1), 0, 1, false},
	};
	const int setting = net->ipv4.sysctl_icmp_ignore_bogus_error_responses;
	for (const row &r : rows) {
		net->ipv4.sysctl_icmp_ignore_bogus_error_responses = r.ignore_bogus;
		quoted_errors = 0;
		const u32 mark = ktest_log_mark();
		(void)f.answers_to(quoting(r.quoted_daddr));
		KTEST_EXPECT_EQ(quoted_errors, r.delivered);
		KTEST_EXPECT_EQ(ktest_logged_since(mark, "to a broadcast"), r.warned);
	}
	net->ipv4.sysctl_icmp_ignore_bogus_error_responses = setting;
	(void)inet_del_protocol(&test_protocol_entry, test_protocol);
}

// Replies take their checksum from the request's; each must still sum to zero and carry
// the request's code, identifier, sequence and data. All-zero reply data is the one case
// the adjustment gives differently from a full sum (0 for 0xffff).
KTEST(icmp, echo_replies_carry_the_request_under_a_valid_checksum)
{
	icmp_fixture f;
	KTEST_ASSERT(f.ok);
	struct row {
		u8 head[16];
		unsigned head_len;
		unsigned payload;
	};
	const row rows[] = {
		{{ICMP_ECHO, 0, 0, 0, 0, 7, 0, 1}, 8, 64},
		{{ICMP_ECHO, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff}, 9, 9},
		{{ICMP_ECHO, 3, 0, 0, 0x12, 0x34, 0, 2, 0x5a, 0xa5, 1, 2, 3, 4, 5, 6}, 16, 1000},
		{{ICMP_ECHO, 0, 0, 0, 0, 0, 0, 0}, 8, 8},
		{{ICMP_ECHO, 0, 0, 0, 0, 0, 0, 0}, 8, 56},
	};
	for (const row &r : rows) {
		KTEST_EXPECT_EQ(f.answers_to({.protocol = IPPROTO_ICMP, .payload = r.payload,
					      .head = r.head, .head_len = r.head_len}),
				1);
		KTEST_EXPECT(sent.type == ICMP_ECHOREPLY && sent.icmp_len == r.payload);
		KTEST_EXPECT(sent.header_ok && sent.checksum_ok);
		KTEST_EXPECT_EQ(sent.code, r.head[1]);
		KTEST_EXPECT(memcmp(sent.first + 4, r.head + 4, r.head_len - 4) == 0);
	}
	// The all-zero reply: the full sum's 0xffff, never 0.
	KTEST_EXPECT_EQ(sent.checksum, 0xffff);
}

// Replies go through the peer's neighbour entry as it is now: a new link address is on the
// next reply, and an entry no longer connected sends nothing until it is resolved again.
KTEST(icmp, echo_replies_follow_the_peer_entry_through_address_and_state_changes)
{
	icmp_fixture f;
	KTEST_ASSERT(f.ok);
	const u8 echo[8] = {ICMP_ECHO, 0, 0, 0, 0, 9, 0, 1};
	const ip_frame request = {.protocol = IPPROTO_ICMP, .payload = 56, .head = echo,
				  .head_len = sizeof(echo)};
	const u32 peer = test_v4(192, 0, 2, 1);
	const u8 moved_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x77};
	neighbour *n = neigh_lookup(&arp_tbl, &peer, f.dev);
	KTEST_ASSERT(n != nullptr);
	struct {
		const u8 *mac;
		u8 state;
		int replies;
	} const rows[] = {
		{icmp_test_peer_mac, NUD_PERMANENT, 1},
		{moved_mac, NUD_PERMANENT, 1},
		{nullptr, NUD_FAILED, 0},
		{icmp_test_peer_mac, NUD_PERMANENT, 1},
	};
	for (const auto &row : rows) {
		(void)neigh_update(n, row.mac, row.state,
				   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
		KTEST_EXPECT_EQ(f.answers_to(request), row.replies);
		if (row.replies)
			KTEST_EXPECT(memcmp(sent.link_dest, row.mac, ETH_ALEN) == 0);
	}
	neigh_put(n);
}

} // namespace kernel
