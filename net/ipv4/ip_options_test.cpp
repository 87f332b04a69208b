// Options on the whole receive path: frames with options handed to ipv4_receive on a test
// link with an address, each row checked by what was delivered to a test protocol or by the
// ICMP error the host sent back (taken at the local-output hook), and by the counters. User
// records, reply options and padding are checked on the records themselves.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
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

constexpr u8 test_protocol = 253;	// experimental

// The header of the last packet the test protocol got.
struct delivered_state {
	int count;
	u8 header[60];
};
delivered_state delivered;

int
record_delivery(sk_buff *skb)
{
	delivered.count++;
	memcpy(delivered.header, ip_hdr(skb), ip_hdrlen(skb));
	consume_skb(skb);
	return 0;
}

const inet_protocol recording_protocol = {.handler = record_delivery,
					  .flags = INET_PROTO_NETNS_OK};

// The last ICMP message the host sent: type, code and the first byte of its information.
struct icmp_sent_state {
	int count;
	u8 type, code, pointer;
};
icmp_sent_state icmp_sent;

u32
take_icmp(const nf_hook *, sk_buff *skb, net_device *, net_device *, nf_okfn)
{
	const iphdr *iph = ip_hdr(skb);
	if (iph->protocol != IPPROTO_ICMP)
		return NF_ACCEPT;
	const u8 *icmp = reinterpret_cast<const u8 *>(iph) + iph->ihl * 4;
	icmp_sent.count++;
	icmp_sent.type = icmp[0];
	icmp_sent.code = icmp[1];
	icmp_sent.pointer = icmp[4];
	kfree_skb(skb);
	return NF_STOLEN;
}

nf_hook icmp_taker = {
	.hook = take_icmp,
	.pf = NFPROTO_IPV4,
	.hooknum = NF_INET_LOCAL_OUT,
	.priority = NF_IP_PRI_FIRST,
};

// The limits of ICMP errors are cases of their own; here every error must leave.
struct icmp_unlimited {
	int saved = init_net.ipv4.sysctl_icmp_ratemask;
	icmp_unlimited() { init_net.ipv4.sysctl_icmp_ratemask = 0; }
	~icmp_unlimited() { init_net.ipv4.sysctl_icmp_ratemask = saved; }
};

struct option_row {
	const char *what;
	u8 options[8];
	unsigned len;
	bool delivered;
	u8 pointer;		// of the Parameter Problem when not delivered
};

} // namespace

KTEST(ip_options, received_options_are_delivered_or_answered_with_the_offending_byte)
{
	net_device *dev = test_link_up();
	KTEST_ASSERT(dev);
	icmp_unlimited unlimited;
	KTEST_EXPECT_EQ(inet_add_protocol(&recording_protocol, test_protocol), 0);
	KTEST_EXPECT_EQ(nf_register_hook(&icmp_taker), 0);
	const option_row rows[] = {
		{"record route with room", {7, 7, 4, 0, 0, 0, 0, 0}, 8, true, 0},
		{"a full record route", {7, 7, 8, 1, 2, 3, 4, 0}, 8, true, 0},
		{"a record-route pointer past its room", {7, 7, 5, 0, 0, 0, 0, 0}, 8, false, 22},
		{"an option of length 0", {68, 0, 0, 0}, 4, false, 20},
		{"an option running past the header", {7, 11, 4, 0}, 4, false, 20},
		{"two record routes", {7, 3, 4, 7, 3, 4, 0, 0}, 8, false, 23},
		{"a full timestamp whose overflow is at 15", {68, 4, 5, 0xf0}, 4, false, 23},
		{"a timestamp pointer below 5", {68, 8, 4, 0, 0, 0, 0, 0}, 8, false, 22},
	};
	for (const option_row &row : rows) {
		delivered = {};
		icmp_sent = {};
		const mib_snapshot before = snapshot();
		header_spec spec;
		spec.version_ihl = static_cast<u8>(0x45 + row.len / 4);
		spec.protocol = test_protocol;
		spec.options = row.options;
		spec.options_len = row.len;
		sk_buff *skb = received(dev, spec, 20 + row.len + 8, PACKET_HOST);
		KTEST_EXPECT(skb);
		if (!skb)
			break;
		(void)receive_now(skb, dev);
		const u64 hdr_errors = snapshot().ip[IPSTATS_MIB_INHDRERRORS] -
				       before.ip[IPSTATS_MIB_INHDRERRORS];
		const bool ok = row.delivered
					? delivered.count == 1 && icmp_sent.count == 0 && !hdr_errors
					: delivered.count == 0 && icmp_sent.count == 1 &&
						  icmp_sent.type == 12 && icmp_sent.code == 0 &&
						  icmp_sent.pointer == row.pointer && hdr_errors == 1;
		if (!ok)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: delivered %d, icmp %d type %u pointer %u, header errors %llu",
				   row.what, delivered.count, icmp_sent.count, icmp_sent.type,
				   icmp_sent.pointer, hdr_errors);
		if (row.delivered && row.options[2] == 4) {
			// The slot holds this host's address and the pointer moved past it.
			KTEST_EXPECT_EQ(delivered.header[22], 8);
			KTEST_EXPECT_EQ(get_be16(delivered.header + 23), 0xc000);
			KTEST_EXPECT_EQ(get_be16(delivered.header + 25), 0x0202);
		}
	}
	nf_unregister_hook(&icmp_taker);
	KTEST_EXPECT_EQ(inet_del_protocol(&recording_protocol, test_protocol), 0);
	test_link_down(dev);
}

KTEST(ip_options, an_unknown_protocol_is_answered_protocol_unreachable)
{
	net_device *dev = test_link_up();
	KTEST_ASSERT(dev);
	icmp_unlimited unlimited;
	KTEST_EXPECT_EQ(nf_register_hook(&icmp_taker), 0);
	icmp_sent = {};
	const mib_snapshot before = snapshot();
	header_spec spec;
	spec.protocol = 252;
	(void)receive_now(received(dev, spec, 28, PACKET_HOST), dev);
	KTEST_EXPECT_EQ(icmp_sent.count, 1);
	KTEST_EXPECT_EQ(icmp_sent.type, 3);
	KTEST_EXPECT_EQ(icmp_sent.code, 2);
	const u64 unknown = snapshot().ip[IPSTATS_MIB_INUNKNOWNPROTOS] -
			    before.ip[IPSTATS_MIB_INUNKNOWNPROTOS];
	KTEST_EXPECT_EQ(unknown, 1u);
	nf_unregister_hook(&icmp_taker);
	test_link_down(dev);
}

KTEST(ip_options, user_records_move_the_first_hop_and_pad_to_words)
{
	ip_options_holder *holder = nullptr;
	const u8 route[] = {131, 11, 4, 198, 51, 100, 1, 198, 51, 100, 2};
	KTEST_EXPECT_EQ(ip_options_from_buffer(&init_net, &holder, route, sizeof(route)), 0);
	KTEST_EXPECT(holder);
	if (holder) {
		const u8 *bytes = ip_option_bytes(&holder->opt);
		KTEST_EXPECT_EQ(holder->opt.optlen, 12);
		KTEST_EXPECT_EQ(be32_to_cpu(holder->opt.faddr), 0xc6336401u);
		KTEST_EXPECT_EQ(holder->opt.srr, 20);
		KTEST_EXPECT_EQ(bytes[1], 11);
		KTEST_EXPECT_EQ(bytes[6], 2);	// the second address moved into the first slot
	}
	const u8 late_pointer[] = {131, 11, 8, 198, 51, 100, 1, 198, 51, 100, 2};
	KTEST_EXPECT_EQ(ip_options_from_buffer(&init_net, &holder, late_pointer,
					       sizeof(late_pointer)),
			-EINVAL);
	const u8 five_noops[] = {1, 1, 1, 1, 1};
	KTEST_EXPECT_EQ(ip_options_from_buffer(&init_net, &holder, five_noops, 5), 0);
	if (holder) {
		KTEST_EXPECT_EQ(holder->opt.optlen, 8);
		KTEST_EXPECT_EQ(ip_option_bytes(&holder->opt)[5], IPOPT_END);
	}
	u8 too_long[41] = {};
	KTEST_EXPECT_EQ(ip_options_from_buffer(&init_net, &holder, too_long, 41), -EINVAL);
	ip_options_free_record(holder);
}

KTEST(ip_options, a_reply_reverses_a_loose_route_without_naming_the_source)
{
	net_device *dev = test_link_up();
	KTEST_ASSERT(dev);
	// r1 r2 r3 passed (pointer 16); the sender s is 192.0.2.1.
	for (int pass = 0; pass < 2; pass++) {
		const bool r1_is_source = pass == 1;
		u8 options[16] = {131, 15, 16, 198, 51, 100, 1, 198, 51, 100, 2, 198, 51, 100, 3, 0};
		if (r1_is_source) {
			const u8 s[4] = {192, 0, 2, 1};
			memcpy(options + 3, s, 4);
		}
		header_spec spec;
		spec.version_ihl = 0x49;
		spec.options = options;
		spec.options_len = sizeof(options);
		sk_buff *skb = received(dev, spec, 36 + 8, PACKET_HOST);
		KTEST_EXPECT(skb);
		if (!skb)
			break;
		ip_option_info sopt = {};
		sopt.optlen = 16;
		sopt.srr = 20;
		ip_options_data reply;
		KTEST_EXPECT_EQ(ip_options_echo_for_reply(&reply, skb, &sopt), 0);
		KTEST_EXPECT_EQ(be32_to_cpu(reply.opt.faddr), 0xc6336403u);
		KTEST_EXPECT_EQ(reply.data[0], 131);
		KTEST_EXPECT_EQ(reply.data[1], r1_is_source ? 11 : 15);
		KTEST_EXPECT_EQ(reply.data[2], 4);
		KTEST_EXPECT_EQ(reply.data[6], 2);	// r2 first
		if (!r1_is_source)
			KTEST_EXPECT_EQ(reply.data[10], 1);	// then r1
		KTEST_EXPECT_EQ(reply.opt.optlen, r1_is_source ? 12 : 16);
		kfree_skb(skb);
	}
	test_link_down(dev);
}

} // namespace kernel
