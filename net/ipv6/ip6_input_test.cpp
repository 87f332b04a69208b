// The receive path from a driver's side: crafted frames handed to ipv6_receive on a test
// link whose route delivers locally, each row checked by the counters it moves in the
// namespace and device blocks, by what reached the upper-layer handler of next header 253,
// and by the ICMPv6 error it asked for.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>

#include "ipv6_core.h"
#include "ipv6_test_frames.h"

namespace kernel {

namespace {

using namespace ipv6_test;

// What the handler of next header 253 saw.
struct seen_state {
	int count;
	unsigned len;		// bytes behind the headers
	u16 flags;
	u16 ra;
};
seen_state seen;

int
take_upper(sk_buff *skb)
{
	seen.count++;
	seen.len = skb->len;
	seen.flags = IP6CB(skb)->flags;
	seen.ra = IP6CB(skb)->ra;
	consume_skb(skb);
	return 0;
}

const inet6_protocol upper_protocol = {
	.handler = take_upper,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_FINAL,
};

struct icmp_want {
	bool sent;
	u8 code;
	u32 pointer;
};

struct receive_row {
	const char *what;
	frame_shape shape;
	int delivered_len;		// -1: the handler must not see it
	icmp_want icmp;
	counter_delta deltas[6];
};

using S = ipv6_stat;
constexpr in6_addr loopback = addr6(0, 0, 0, 0, 0, 0, 0, 1);
constexpr in6_addr mc_scope0 = addr6(0xff00, 0, 0, 0, 0, 0, 0, 1);
constexpr in6_addr mc_node = addr6(0xff01, 0, 0, 0, 0, 0, 0, 1);
constexpr in6_addr mc_link = addr6(0xff02, 0, 0, 0, 0, 0, 0, 1);

// Extension headers; the first byte names 253 behind them.
constexpr u8 hbh_unknown_81[] = {253, 0, 0x81, 4, 0, 0, 0, 0};
constexpr u8 hbh_unknown_c1[] = {253, 0, 0xc1, 4, 0, 0, 0, 0};
constexpr u8 hbh_unknown_41[] = {253, 0, 0x41, 4, 0, 0, 0, 0};
constexpr u8 hbh_skip_1e[] = {253, 0, 0x1e, 4, 0, 0, 0, 0};
constexpr u8 hbh_eight_pad1[] = {253, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x1e, 4, 0, 0, 0, 0};
constexpr u8 hbh_pad1_padn_8[] = {253, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0x1e, 4, 0, 0, 0, 0};
constexpr u8 hbh_padn_dirty[] = {253, 0, 1, 4, 0, 1, 0, 0};
constexpr u8 hbh_padn_6[] = {253, 0, 1, 4, 0, 0, 0, 0};
constexpr u8 hbh_option_overruns[] = {253, 0, 0x1e, 6, 0, 0, 0, 0};
constexpr u8 hbh_router_alert[] = {253, 0, 5, 2, 0, 0, 1, 0};
constexpr u8 hbh_router_alert_3[] = {253, 0, 5, 3, 0, 0, 0, 0};
constexpr u8 hbh_jumbo_big[] = {253, 0, 0xc2, 4, 0, 1, 0, 0};
constexpr u8 hbh_jumbo_small[] = {253, 0, 0xc2, 4, 0, 0, 0x10, 0};
constexpr u8 rthdr_segments_1[] = {253, 0, 0, 1, 0, 0, 0, 0};
constexpr u8 rthdr_segments_0[] = {253, 0, 0, 0, 0, 0, 0, 0};
constexpr u8 dest_unknown_81[] = {253, 0, 0x81, 4, 0, 0, 0, 0};
constexpr u8 dest_then_unknown[] = {254, 0, 1, 4, 0, 0, 0, 0};

#define EXT(bytes) .ext = bytes, .ext_len = sizeof(bytes)

constexpr counter_delta in(unsigned octets)
{
	return {S::IPSTATS6_INOCTETS, octets};
}
constexpr counter_delta rcv = {S::IPSTATS6_INRECEIVES, 1};
constexpr counter_delta noect = {S::IPSTATS6_NOECTPKTS, 1};
constexpr counter_delta delivers = {S::IPSTATS6_INDELIVERS, 1};
constexpr counter_delta hdr_err = {S::IPSTATS6_INHDRERRORS, 1};
constexpr counter_delta discard = {S::IPSTATS6_INDISCARDS, 1};

const receive_row rows[] = {
	{"a good packet is delivered", {}, 8, {}, {rcv, in(48), noect, delivers}},
	{"a frame for another station counts nothing", {.packet_type = PACKET_OTHERHOST}, -1,
	 {}, {}},
	{"version 4", {.version = 4}, -1, {}, {rcv, in(48), hdr_err}},
	{"congestion experienced is counted", {.tclass = 3}, 8, {},
	 {rcv, in(48), {S::IPSTATS6_CEPKTS, 1}, delivers}},
	{"ECT(0) is counted", {.tclass = 2}, 8, {},
	 {rcv, in(48), {S::IPSTATS6_ECT0PKTS, 1}, delivers}},
	// Another holder's buffer goes on as a clone, counted as any other.
	{"a shared buffer", {.shared = true}, 8, {}, {rcv, in(48), noect, delivers}},
	{"a shared buffer with ECT(1)", {.tclass = 1, .shared = true}, 8, {},
	 {rcv, in(48), {S::IPSTATS6_ECT1PKTS, 1}, delivers}},
	{"a shared buffer of version 4", {.version = 4, .shared = true}, -1, {},
	 {rcv, in(48), hdr_err}},
	{"::1 from the wire", {.daddr = &loopback}, -1, {}, {rcv, in(48), noect, hdr_err}},
	{"ff01::1 from the wire", {.daddr = &mc_node}, -1, {}, {rcv, in(48), noect, hdr_err}},
	{"ff01::1 looped back passes the checks (no member: discarded)",
	 {.daddr = &mc_node, .packet_type = PACKET_LOOPBACK}, -1, {},
	 {rcv, in(48), noect, discard}},
	{"scope-0 multicast destination", {.daddr = &mc_scope0}, -1, {},
	 {rcv, in(48), noect, hdr_err}},
	{"multicast source", {.saddr = &mc_link}, -1, {}, {rcv, in(48), noect, hdr_err}},
	{"payload length 10 of 100 bytes is trimmed", {.payload = 100, .payload_len = 10}, 10,
	 {}, {rcv, in(140), noect, delivers}},
	{"payload length 200 of 100 bytes", {.payload = 100, .payload_len = 200}, -1, {},
	 {rcv, in(140), noect, {S::IPSTATS6_INTRUNCATEDPKTS, 1}}},
	{"payload length 0 cuts to the header", {.payload = 100, .payload_len = 0}, 0, {},
	 {rcv, in(140), noect, delivers}},
	{"unknown next header", {.nexthdr = 254}, -1, {true, 1, 6},
	 {rcv, in(48), noect, {S::IPSTATS6_INUNKNOWNPROTOS, 1}}},
	{"unknown next header behind destination options",
	 {.nexthdr = 60, EXT(dest_then_unknown)}, -1, {true, 1, 40},
	 {rcv, in(56), noect, {S::IPSTATS6_INUNKNOWNPROTOS, 1}}},
	{"hop-by-hop option 0x81", {.nexthdr = 0, EXT(hbh_unknown_81)}, -1,
	 {true, 2, 42}, {rcv, in(56), noect, hdr_err}},
	{"hop-by-hop option 0xC1 to unicast", {.nexthdr = 0, EXT(hbh_unknown_c1)}, -1,
	 {true, 2, 42}, {rcv, in(56), noect, hdr_err}},
	{"hop-by-hop option 0xC1 to multicast is silent",
	 {.nexthdr = 0, EXT(hbh_unknown_c1), .daddr = &mc_link}, -1, {},
	 {rcv, in(56), noect, hdr_err}},
	{"hop-by-hop option 0x41 is silent", {.nexthdr = 0, EXT(hbh_unknown_41)}, -1, {},
	 {rcv, in(56), noect, hdr_err}},
	{"hop-by-hop option 0x1E is skipped", {.nexthdr = 0, EXT(hbh_skip_1e)}, 8, {},
	 {rcv, in(56), noect, delivers}},
	{"an option running past its header", {.nexthdr = 0, EXT(hbh_option_overruns)},
	 -1, {}, {rcv, in(56), noect, hdr_err}},
	{"eight Pad1 bytes", {.nexthdr = 0, EXT(hbh_eight_pad1)}, -1, {},
	 {rcv, in(64), noect, hdr_err}},
	{"six Pad1 and a PadN of 2", {.nexthdr = 0, EXT(hbh_pad1_padn_8)}, -1, {},
	 {rcv, in(64), noect, hdr_err}},
	{"PadN with a nonzero byte", {.nexthdr = 0, EXT(hbh_padn_dirty)}, -1, {},
	 {rcv, in(56), noect, hdr_err}},
	{"a PadN of 6 is padding", {.nexthdr = 0, EXT(hbh_padn_6)}, 8, {},
	 {rcv, in(56), noect, delivers}},
	{"router alert of length 3", {.nexthdr = 0, EXT(hbh_router_alert_3)}, -1, {},
	 {rcv, in(56), noect, hdr_err}},
	{"jumbo payload with a payload length", {.nexthdr = 0, EXT(hbh_jumbo_big)}, -1,
	 {true, 0, 42}, {rcv, in(56), noect, hdr_err}},
	{"jumbo payload of at most 65535", {.nexthdr = 0, EXT(hbh_jumbo_small),
					    .payload_len = 0}, -1,
	 {true, 0, 44}, {rcv, in(56), noect, hdr_err}},
	{"routing header with segments left", {.nexthdr = 43, EXT(rthdr_segments_1)}, -1,
	 {true, 0, 42}, {rcv, in(56), noect, hdr_err}},
	{"routing header with no segments left", {.nexthdr = 43, EXT(rthdr_segments_0)},
	 8, {}, {rcv, in(56), noect, delivers}},
	{"routing header to a multicast group",
	 {.nexthdr = 43, EXT(rthdr_segments_0), .daddr = &mc_link}, -1, {},
	 {rcv, in(56), noect, {S::IPSTATS6_INADDRERRORS, 1}}},
	{"destination option 0x81", {.nexthdr = 60, EXT(dest_unknown_81)}, -1,
	 {true, 2, 42}, {rcv, in(56), noect, hdr_err}},
	{"no next header", {.nexthdr = 59}, -1, {}, {rcv, in(48), noect, delivers}},
};

} // namespace

KTEST(ipv6_input, crafted_packets_each_with_its_counter)
{
	test_link link;
	KTEST_ASSERT(test_link_open(&link));
	KTEST_EXPECT_EQ(inet6_add_protocol(&upper_protocol, 253), 0);
	(void)inet6_unregister_icmp_sender(icmp6_error_xmit);
	KTEST_EXPECT_EQ(inet6_register_icmp_sender(record_icmp), 0);
	for (const receive_row &row : rows) {
		seen = {};
		icmp_sent = {};
		const counters before = snapshot(&link);
		sk_buff *skb = received(&link, row.shape);
		KTEST_EXPECT(skb);
		if (!skb)
			break;
		if (row.shape.shared)
			skb_get(skb);
		receive_now(skb, link.dev);
		if (row.shape.shared)
			kfree_skb(skb);
		unsigned ndeltas = 0;
		while (ndeltas < 6 && row.deltas[ndeltas].delta)
			ndeltas++;
		const int wrong = unexpected_deltas(&link, before, row.deltas, ndeltas);
		const bool seen_ok = row.delivered_len < 0
					     ? seen.count == 0
					     : seen.count == 1 &&
						       seen.len == static_cast<unsigned>(row.delivered_len);
		const bool icmp_ok = row.icmp.sent ? icmp_sent.count == 1 &&
							     icmp_sent.type == ICMPV6_PARAMPROB &&
							     icmp_sent.code == row.icmp.code &&
							     icmp_sent.info == row.icmp.pointer
						   : icmp_sent.count == 0;
		if (wrong || !seen_ok || !icmp_ok)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: %d counters, seen %d len %u, icmp %d code %u pointer %u",
				   row.what, wrong, seen.count, seen.len, icmp_sent.count,
				   icmp_sent.code, icmp_sent.info);
	}
	KTEST_EXPECT_EQ(inet6_unregister_icmp_sender(record_icmp), 0);
	KTEST_EXPECT_EQ(inet6_register_icmp_sender(icmp6_error_xmit), 0);
	KTEST_EXPECT_EQ(inet6_del_protocol(&upper_protocol, 253), 0);
	test_link_close(&link);
}

KTEST(ipv6_input, router_alert_and_disabled_device)
{
	test_link link;
	KTEST_ASSERT(test_link_open(&link));
	KTEST_EXPECT_EQ(inet6_add_protocol(&upper_protocol, 253), 0);

	seen = {};
	sk_buff *skb = received(&link, {.nexthdr = 0, EXT(hbh_router_alert)});
	KTEST_ASSERT(skb);
	receive_now(skb, link.dev);
	KTEST_EXPECT_EQ(seen.count, 1);
	KTEST_EXPECT(seen.flags & IP6SKB_ROUTERALERT);
	KTEST_EXPECT_EQ(seen.ra, 0);

	// A device with IPv6 switched off takes nothing; one without IPv6 state neither.
	link.idev.cnf.disable_ipv6 = 1;
	seen = {};
	counters before = snapshot(&link);
	skb = received(&link, {});
	KTEST_ASSERT(skb);
	receive_now(skb, link.dev);
	const counter_delta want[] = {rcv, in(48), discard};
	KTEST_EXPECT_EQ(unexpected_deltas(&link, before, want, 3), 0);
	KTEST_EXPECT_EQ(seen.count, 0);

	link.dev->ip6_ptr = nullptr;
	const u64 discards = init_net.ipv6.mib->ipv6[IPSTATS6_INDISCARDS];
	skb = received(&link, {});
	KTEST_ASSERT(skb);
	receive_now(skb, link.dev);
	KTEST_EXPECT_EQ(init_net.ipv6.mib->ipv6[IPSTATS6_INDISCARDS], discards + 1);
	KTEST_EXPECT_EQ(seen.count, 0);

	KTEST_EXPECT_EQ(inet6_del_protocol(&upper_protocol, 253), 0);
	test_link_close(&link);
}

KTEST(ipv6_input, handler_slots_register_once)
{
	const inet6_protocol other = {.handler = take_upper, .flags = INET6_PROTO_FINAL};
	KTEST_EXPECT_EQ(inet6_add_protocol(&upper_protocol, 253), 0);
	KTEST_EXPECT_EQ(inet6_add_protocol(&other, 253), -1);
	KTEST_EXPECT(inet6_protos[253] == &upper_protocol);
	KTEST_EXPECT_EQ(inet6_del_protocol(&other, 253), -1);
	KTEST_EXPECT(inet6_protos[253] == &upper_protocol);
	KTEST_EXPECT_EQ(inet6_del_protocol(&upper_protocol, 253), 0);
	KTEST_EXPECT(inet6_protos[253] == nullptr);
	// The extension-header handlers of the start-up hold their slots.
	KTEST_EXPECT(inet6_protos[NEXTHDR_ROUTING] && inet6_protos[NEXTHDR_DEST] &&
		     inet6_protos[NEXTHDR_NONE]);
}

namespace {

// A start-up of four steps whose third fails: the first two are undone, newest first.
char trail[8];
unsigned trail_len;

void
note(char c)
{
	if (trail_len < sizeof(trail) - 1)
		trail[trail_len++] = c;
}

int start_a() { note('A'); return 0; }
int start_b() { note('B'); return 0; }
int start_c() { note('C'); return -ENOMEM; }
int start_d() { note('D'); return 0; }
void stop_a() { note('a'); }
void stop_c() { note('c'); }
void stop_d() { note('d'); }

} // namespace

KTEST(ipv6_input, a_failed_start_step_unwinds_those_before_it)
{
	const ipv6_start_step steps[] = {
		{"a", start_a, stop_a},
		{"b", start_b, nullptr},
		{"c", start_c, stop_c},
		{"d", start_d, stop_d},
	};
	trail_len = 0;
	memset(trail, 0, sizeof(trail));
	KTEST_EXPECT_EQ(ipv6_run_start_steps(steps, 4), -ENOMEM);
	KTEST_EXPECT_STREQ(trail, "ABCa");
	trail_len = 0;
	memset(trail, 0, sizeof(trail));
	KTEST_EXPECT_EQ(ipv6_run_start_steps(steps, 2), 0);
	KTEST_EXPECT_STREQ(trail, "AB");
}

} // namespace kernel
