// ICMPv6 on the test link of icmp6_test_fixture.h: Echo Requests handed to the receive
// path are answered with their payload and a correct checksum, bad messages are counted,
// errors follow the rules of which packets get one and how much of them is quoted, and the
// rate limit holds in a burst. Every message sent is checked byte by byte.
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/time/jiffies.h>

#include "icmp6_internal.h"
#include "icmp6_test_fixture.h"

namespace kernel {

using namespace icmp6_test;

KTEST(icmpv6, echo_requests_are_answered_with_their_payload)
{
	icmp6_fixture f;
	KTEST_ASSERT(f.ok);
	inet6_device *idev = f.link.state();
	struct row {
		unsigned payload;
		u8 tclass;
	};
	// 2000 bytes are echoed whole: the reply leaves in fragments past post-routing.
	const row rows[] = {{0, 0}, {56, 0x28}, {2000, 0}};
	for (const row &r : rows) {
		const unsigned len = 8 + r.payload;
		echo_request(len, 0x1234, u16(r.payload));
		out = {};
		const u32 in_msgs = icmp_counter(idev, ICMP6_MIB_INMSGS);
		const u32 in128 = icmp_type_counter(nullptr, false, ICMPV6_ECHO_REQUEST);
		const u32 out129 = icmp_type_counter(idev, true, ICMPV6_ECHO_REPLY);
		const u32 out_msgs = icmp_counter(nullptr, ICMP6_MIB_OUTMSGS);
		f.receive(packet(f.link.dev, f.local, {.tclass = r.tclass}, body, len));

		KTEST_EXPECT_EQ(out.count, 1);
		KTEST_EXPECT_EQ(out.len, 40 + len);
		KTEST_EXPECT(out_checksum_ok());
		KTEST_EXPECT_EQ(out.bytes[40], ICMPV6_ECHO_REPLY);
		KTEST_EXPECT_EQ(out.bytes[41], 0);
		KTEST_EXPECT_EQ(memcmp(out.bytes + 44, body + 4, len - 4), 0);
		KTEST_EXPECT(ipv6_addr_equal(&out_saddr(), &own_addr));
		KTEST_EXPECT(ipv6_addr_equal(&out_daddr(), &peer_addr));
		KTEST_EXPECT_EQ(ipv6_get_dsfield(reinterpret_cast<const ipv6hdr *>(out.bytes)),
				r.tclass);
		KTEST_EXPECT_EQ(icmp_counter(idev, ICMP6_MIB_INMSGS), in_msgs + 1);
		KTEST_EXPECT_EQ(icmp_type_counter(nullptr, false, ICMPV6_ECHO_REQUEST), in128 + 1);
		KTEST_EXPECT_EQ(icmp_type_counter(idev, true, ICMPV6_ECHO_REPLY), out129 + 1);
		KTEST_EXPECT_EQ(icmp_counter(nullptr, ICMP6_MIB_OUTMSGS), out_msgs + 1);
	}
}

// Requests off the wire are answered with frames to the peer's address: the first builds
// the neighbour's cached header, the next leave by the output's short way, and a
// registered local-output hook still sees a reply and lets it go on the same.
KTEST(icmpv6, echo_replies_leave_by_the_driver_whole_with_or_without_local_output_hooks)
{
	icmp6_fixture f;
	KTEST_ASSERT(f.ok);
	local_route_in_table in_table(&f);
	KTEST_ASSERT(in_table.ok);
	peer_on_the_wire peer(&f, &frame_copying_ops);
	KTEST_ASSERT(peer.ok);
	inet6_device *idev = f.link.state();
	const unsigned len = 8 + 64;
	const bool hooked_rows[] = {false, false, true, false};
	u16 seq = 0;
	for (const bool hooked : hooked_rows) {
		echo_request(len, 0x4242, ++seq);
		sent_frame = {};
		local_out_seen = {NF_ACCEPT, 0, 0};
		const u32 replies = icmp_type_counter(idev, true, ICMPV6_ECHO_REPLY);
		if (hooked)
			KTEST_ASSERT(nf_register_hook(&local_out_judge) == 0);
		local_bh_disable();
		(void)netif_receive_skb(peer.echo_frame(len));
		local_bh_enable();
		if (hooked)
			nf_unregister_hook(&local_out_judge);

		KTEST_EXPECT_EQ(sent_frame.count, 1);
		KTEST_EXPECT_EQ(local_out_seen.count, hooked ? 1 : 0);
		KTEST_EXPECT_EQ(local_out_seen.payload_len, hooked ? len : 0);
		KTEST_ASSERT(sent_frame.len == ETH_HLEN + 40 + len);
		KTEST_EXPECT_EQ(memcmp(sent_frame.bytes, peer_mac, ETH_ALEN), 0);
		KTEST_EXPECT_EQ(memcmp(sent_frame.bytes + ETH_ALEN, f.link.dev->dev_addr, ETH_ALEN), 0);
		KTEST_EXPECT(sent_frame.bytes[12] == 0x86 && sent_frame.bytes[13] == 0xdd);
		out = {};
		out.len = sent_frame.len - ETH_HLEN;
		memcpy(out.bytes, sent_frame.bytes + ETH_HLEN, out.len);
		KTEST_EXPECT(out_checksum_ok());
		KTEST_EXPECT_EQ(out.bytes[4] << 8 | out.bytes[5], int(len));
		KTEST_EXPECT_EQ(out.bytes[7], 64);
		KTEST_EXPECT(ipv6_addr_equal(&out_saddr(), &own_addr));
		KTEST_EXPECT(ipv6_addr_equal(&out_daddr(), &peer_addr));
		KTEST_EXPECT_EQ(out.bytes[40], ICMPV6_ECHO_REPLY);
		KTEST_EXPECT_EQ(memcmp(out.bytes + 44, body + 4, len - 4), 0);
		KTEST_EXPECT_EQ(icmp_type_counter(idev, true, ICMPV6_ECHO_REPLY), replies + 1);
	}
}

// A reply may be written over its request: it must leave with none of the request's
// receive state and a checksum of its own source, and a request someone else still holds
// must stay as it came.
KTEST(icmpv6, echo_replies_carry_no_receive_state_and_leave_held_requests_alone)
{
	icmp6_fixture f;
	KTEST_ASSERT(f.ok);
	const int saved_reflect = init_net.ipv6.sysctl_fwmark_reflect;
	// An anycast address is no source of its own: the reply's comes from selection.
	constexpr in6_addr anycast_addr = addr6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xac);
	dst *anycast = ipv6_local_route_alloc(f.link.state(), &anycast_addr, true);
	KTEST_ASSERT(!IS_ERR(anycast));
	struct row {
		const char *what;
		bool held_elsewhere;
		int fwmark_reflect;
		u32 expected_mark;
		bool to_anycast;
	};
	const row rows[] = {
		{"the request is the buffer's only user", false, 0, 0, false},
		{"a tap holds a clone of the request", true, 0, 0, false},
		{"the mark is reflected", false, 1, 7, false},
		{"the request went to an anycast address", false, 0, 0, true},
	};
	constexpr unsigned len = 8 + 56;
	for (const row &r : rows) {
		init_net.ipv6.sysctl_fwmark_reflect = r.fwmark_reflect;
		echo_request(len, 0x4321, 9);
		sk_buff *skb = r.to_anycast ? packet(f.link.dev, anycast, {.daddr = &anycast_addr},
						     body, len)
					    : packet(f.link.dev, f.local, {}, body, len);
		KTEST_ASSERT(skb);
		skb->mark = 7;
		skb->priority = 5;
		skb->vlan_tag = 0x1000 | 12;
		skb->tc_class_index = 3;
		skb->flow_hash = 0x1234567;
		sk_buff *clone = r.held_elsewhere ? skb_clone(skb, GFP_KERNEL) : nullptr;
		KTEST_ASSERT(!r.held_elsewhere || clone);
		out = {};
		f.receive(skb);

		const bool reply_ok = out.count == 1 && out.len == 40 + len && out_checksum_ok() &&
				      out.bytes[40] == ICMPV6_ECHO_REPLY &&
				      memcmp(out.bytes + 44, body + 4, len - 4) == 0 &&
				      ipv6_addr_equal(&out_daddr(), &peer_addr) &&
				      ipv6_addr_equal(&out_saddr(),
						      r.to_anycast ? &selected_addr : &own_addr);
		const bool fresh = out.mark == r.expected_mark && out.priority == 0 &&
				   out.vlan_tag == 0 && out.tc_class_index == 0 &&
				   out.owner == icmp6_control_sock(&init_net);
		bool request_kept = true;
		if (clone) {
			const u8 *request = clone->head + clone->l3_off;
			request_kept = request[40] == ICMPV6_ECHO_REQUEST &&
				       ipv6_addr_equal(reinterpret_cast<const in6_addr *>(request + 8),
						       &peer_addr) &&
				       memcmp(request + 44, body + 4, len - 4) == 0;
			kfree_skb(clone);
		}
		if (!reply_ok || !fresh || !request_kept)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: reply %d, fresh state %d, request kept %d", r.what, reply_ok,
				   fresh, request_kept);
	}
	init_net.ipv6.sysctl_fwmark_reflect = saved_reflect;
	ipv6_route_free_unlinked(reinterpret_cast<ipv6_route *>(anycast));
	dst_release(anycast);
}

namespace {

// The request in body behind an empty destination options header (PadN), its checksum
// filled (corrupt when asked).
sk_buff *
request_behind_options(net_device *dev, dst *route, const packet_spec &spec, unsigned len)
{
	static u8 led[8 + sizeof(body)];
	const u8 options[8] = {NEXTHDR_ICMP, 0, 1, 4, 0, 0, 0, 0};
	memcpy(led, options, sizeof(options));
	memcpy(led + 8, body, len);
	fill_checksum(led + 8, len, spec);
	packet_spec led_spec = spec;
	led_spec.nexthdr = NEXTHDR_DEST;
	return packet(dev, route, led_spec, led, 8 + len);
}

// A request as a copying driver leaves it: the sum of the message, after the IPv6 header;
// with options, behind a destination options header.
sk_buff *
summed_request(net_device *dev, dst *route, const packet_spec &spec, unsigned len,
	       bool wrong_sum, bool options = false)
{
	sk_buff *skb = options ? request_behind_options(dev, route, spec, len)
			       : packet(dev, route, spec, body, len);
	if (!skb)
		return nullptr;
	if (options)
		len += 8;
	skb->csum = csum_partial(skb->data + sizeof(ipv6hdr), len, wrong_sum ? 1 : 0);
	skb->ip_summed = CSUM_COMPLETE;
	skb->csum_by_software = 1;
	// As on the wire the device's sum covers the fixed header too, which receive removes.
	skb->csum = csum_block_add(skb->csum, csum_partial(skb->data, sizeof(ipv6hdr), 0), 0);
	return skb;
}

// The references the route of a reply to peer_addr from own_addr on dev holds now.
int
reply_route_refs(const net_device *dev)
{
	flow_key fl = {};
	fl.common.oif = dev->ifindex;
	memcpy(fl.u.ip6.daddr, &peer_addr, 16);
	memcpy(fl.u.ip6.saddr, &own_addr, 16);
	dst *route = ip6_route_output(&init_net, nullptr, &fl);
	const int refs = atomic_read(&route->refs) - 1;
	dst_release(route);
	return refs;
}

} // namespace

// The answer's short ways (the device's sum, a reply in one buffer, the repeat flow's route)
// must give way where they do not hold: a corrupt message the device summed, a wrong device
// sum over a sound message, the same behind an extension header, replies at and past the
// link's MTU, a request to a group, and a route gone and back between two requests.
KTEST(icmpv6, echo_answers_where_the_short_ways_do_not_hold)
{
	icmp6_fixture f;
	KTEST_ASSERT(f.ok);
	const unsigned mtu_payload = f.link.dev->mtu - 40 - 8;
	struct row {
		const char *what;
		unsigned payload;
		const in6_addr *daddr;
		bool corrupt, wrong_sum;
		bool answered;
		const in6_addr *source;
		bool options = false;
	};
	const row rows[] = {
		{"a request the device summed", 56, &own_addr, false, false, true, &own_addr},
		{"a corrupt request the device summed", 56, &own_addr, true, false, false, nullptr},
		{"a sound request with a wrong device sum", 56, &own_addr, false, true, true,
		 &own_addr},
		{"a request behind options the device summed", 56, &own_addr, false, false, true,
		 &own_addr, true},
		{"a corrupt request behind options the device summed", 56, &own_addr, true, false,
		 false, nullptr, true},
		{"a sound request behind options with a wrong device sum", 56, &own_addr, false,
		 true, true, &own_addr, true},
		{"a reply filling the MTU", mtu_payload, &own_addr, false, false, true, &own_addr},
		{"a reply one byte past the MTU", mtu_payload + 1, &own_addr, false, false, true,
		 &own_addr},
		{"a request to the all-nodes group", 56, &group_addr, false, false, true,
		 &selected_addr},
	};
	for (const row &r : rows) {
		const unsigned len = 8 + r.payload;
		echo_request(len, 0x77, 3);
		out = {};
		const u32 csum_errors = icmp_counter(nullptr, ICMP6_MIB_CSUMERRORS);
		// A group's request finds its route as a frame off the wire does.
		dst *in_route = r.daddr == &own_addr ? f.local : nullptr;
		f.receive(summed_request(f.link.dev, in_route,
					 {.daddr = r.daddr, .corrupt_checksum = r.corrupt}, len,
					 r.wrong_sum, r.options));
		const bool reply_ok =
			out.count == 1 && out.len == 40 + len && out_checksum_ok() &&
			out.bytes[40] == ICMPV6_ECHO_REPLY &&
			memcmp(out.bytes + 44, body + 4, len - 4) == 0 &&
			ipv6_addr_equal(&out_daddr(), &peer_addr) &&
			(!r.source || ipv6_addr_equal(&out_saddr(), r.source));
		const u32 moved = icmp_counter(nullptr, ICMP6_MIB_CSUMERRORS) - csum_errors;
		if (r.answered ? !reply_ok || moved : out.count || moved != 1)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: %d sent, reply %d, checksum errors %u", r.what, out.count,
				   reply_ok, moved);
	}

	// The route the replies take goes between two requests of one flow, then comes back;
	// a reply leaves the references of its route as it found them, whether it took the
	// lookup's or borrowed the remembered route.
	struct step {
		const char *what;
		int route;	// 1: add the /64 (its source as the fixture's), -1: delete it
		bool answered;
	};
	const step steps[] = {
		{"the route in place", 0, true},
		{"the same flow again", 0, true},
		{"the route deleted", -1, false},
		{"the route still gone", 0, false},
		{"the route added again", 1, true},
		{"the same flow again", 0, true},
	};
	for (const step &st : steps) {
		if (st.route < 0) {
			KTEST_EXPECT_EQ(f.delete_route(prefix64, 64), 0);
		} else if (st.route > 0) {
			KTEST_ASSERT(f.add_route(prefix64, 64) == 0);
		}
		echo_request(64, 0x78, 4);
		out = {};
		const u64 no_routes = ip6_stats_read(&init_net, IPSTATS6_OUTNOROUTES);
		const int refs = reply_route_refs(f.link.dev);
		f.receive(summed_request(f.link.dev, f.local, {}, 64, false));
		const bool reply_ok = out.count == 1 && out_checksum_ok() &&
				      ipv6_addr_equal(&out_saddr(), &own_addr);
		const u64 moved = ip6_stats_read(&init_net, IPSTATS6_OUTNOROUTES) - no_routes;
		const int refs_moved = reply_route_refs(f.link.dev) - refs;
		if (st.answered ? !reply_ok || moved || refs_moved : out.count || moved != 1)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: %d sent, no-route count +%u, route references %+d", st.what,
				   out.count, unsigned(moved), refs_moved);
	}
}

// Requests off the wire (no route yet) from two peers in turn: each reply takes the route
// the output lookup gives its own flow now, whether found by the lookup, the output memo or
// the reply its request's input memo keeps, also when the tables or the forwarding setting
// change between two requests of one flow, and when a request that brings its route finds
// the last packet's memo from before the change.
KTEST(icmpv6, echo_replies_take_the_route_of_their_own_flow)
{
	icmp6_fixture f;
	KTEST_ASSERT(f.ok);
	local_route_in_table in_table(&f);
	KTEST_ASSERT(in_table.ok);
	constexpr in6_addr other_peer = addr6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 7);
	inet6_device_config *all = init_net.ipv6.devconf_all;
	const int forwarding = all->forwarding;
	struct step {
		const char *what;
		const in6_addr *from;
		enum { none, route_deleted, route_added, forwarding_on } before;
		bool answered = true;
		bool brings_route = false;	// its input route, as a looped-back packet's
	};
	const step steps[] = {
		{"the first request", &peer_addr, step::none},
		{"its flow again", &peer_addr, step::none},
		{"its flow a third time", &peer_addr, step::none},
		{"the other peer", &other_peer, step::none},
		{"the other peer again", &other_peer, step::none},
		{"the first peer between", &peer_addr, step::none},
		{"the other peer once more", &other_peer, step::none},
		{"the /64 deleted, a request with its route", &other_peer, step::route_deleted, false,
		 true},
		{"the /64 still gone", &other_peer, step::none, false},
		{"the /64 added again", &other_peer, step::route_added},
		{"that route again", &other_peer, step::none},
		{"forwarding on", &other_peer, step::forwarding_on},
		{"the first peer forwarding", &peer_addr, step::none},
	};
	for (const step &st : steps) {
		if (st.before == step::route_deleted) {
			KTEST_EXPECT_EQ(f.delete_route(prefix64, 64), 0);
		} else if (st.before == step::route_added) {
			KTEST_ASSERT(f.add_route(prefix64, 64) == 0);
		} else if (st.before == step::forwarding_on) {
			all->forwarding = 1;
		}
		echo_request(64, 0x79, 5);
		out = {};
		f.receive(summed_request(f.link.dev, st.brings_route ? f.local : nullptr,
					 {.saddr = st.from}, 64, false));
		flow_key fl = {};
		fl.common.oif = f.link.dev->ifindex;
		memcpy(fl.u.ip6.daddr, st.from, 16);
		memcpy(fl.u.ip6.saddr, &own_addr, 16);
		dst *now = ip6_route_output(&init_net, nullptr, &fl);
		const bool its_route = !now->error && out.route == now;
		dst_release(now);
		const bool reply_ok = out.count == 1 && out_checksum_ok() &&
				      ipv6_addr_equal(&out_daddr(), st.from) &&
				      ipv6_addr_equal(&out_saddr(), &own_addr);
		if (st.answered ? !reply_ok || !its_route : out.count != 0)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d sent, %s route", st.what,
				   out.count, its_route ? "its" : "another");
	}
	all->forwarding = forwarding;
}

KTEST(icmpv6, bad_messages_are_counted_and_dropped)
{
	icmp6_fixture f;
	KTEST_ASSERT(f.ok);
	inet6_device *idev = f.link.state();
	struct row {
		const char *what;
		unsigned len;
		bool corrupt;
		u32 csum_errors;
	};
	const row rows[] = {
		{"a bad checksum", 64, true, 1},
		{"a message shorter than its header", 4, false, 0},
	};
	for (const row &r : rows) {
		echo_request(r.len < 8 ? 8 : r.len, 1, 1);
		out = {};
		u32 before[ICMP6_MIB_MAX], before_dev[ICMP6_MIB_MAX];
		for (unsigned i = 0; i < ICMP6_MIB_MAX; i++) {
			before[i] = icmp_counter(nullptr, icmpv6_stat(i));
			before_dev[i] = icmp_counter(idev, icmpv6_stat(i));
		}
		const u32 type_before = icmp_type_counter(nullptr, false, ICMPV6_ECHO_REQUEST);
		const u32 type_before_dev = icmp_type_counter(idev, false, ICMPV6_ECHO_REQUEST);
		f.receive(packet(f.link.dev, f.local, {.corrupt_checksum = r.corrupt}, body, r.len));
		// Only a sound message counts into its type's counter.
		KTEST_EXPECT_EQ(icmp_type_counter(nullptr, false, ICMPV6_ECHO_REQUEST), type_before);
		KTEST_EXPECT_EQ(icmp_type_counter(idev, false, ICMPV6_ECHO_REQUEST), type_before_dev);
		const u32 want[ICMP6_MIB_MAX] = {0, 1, 1, 0, 0, r.csum_errors};
		for (unsigned i = 1; i < ICMP6_MIB_MAX; i++)
			if (icmp_counter(nullptr, icmpv6_stat(i)) - before[i] != want[i] ||
			    icmp_counter(idev, icmpv6_stat(i)) - before_dev[i] != want[i])
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: counter %u moved by %u",
					   r.what, i, icmp_counter(nullptr, icmpv6_stat(i)) - before[i]);
		KTEST_EXPECT_EQ(out.count, 0);
	}
}

namespace {

// Invoking packets: a UDP datagram, ICMPv6 messages, and headers with an option to point at.
constexpr u8 udp_body[16] = {0x80, 0x00, 0x00, 0x35, 0, 16, 0, 0, 'q', 'u', 'e', 'r', 'y'};
constexpr u8 icmp_error_body[48] = {ICMPV6_DEST_UNREACH, 4, 0, 0};
constexpr u8 icmp_echo_body[16] = {ICMPV6_ECHO_REQUEST, 0, 0, 0, 0, 1, 0, 1};
// Destination options (an unknown option of type 0x81 at byte 42), then an ICMPv6 error.
constexpr u8 dest_then_icmp_error[16] = {NEXTHDR_ICMP, 0, 0x81, 4, 0, 0, 0, 0,
					 ICMPV6_TIME_EXCEED, 0, 0, 0, 0, 0, 0, 0};
// Hop-by-hop options with an option of type 0xC1 at byte 42, then UDP.
constexpr u8 hbh_c1_then_udp[16] = {NEXTHDR_UDP, 0, 0xc1, 4, 0, 0, 0, 0,
				    0x80, 0x00, 0x00, 0x35, 0, 8, 0, 0};
constexpr u8 hbh_81_then_udp[16] = {NEXTHDR_UDP, 0, 0x81, 4, 0, 0, 0, 0,
				    0x80, 0x00, 0x00, 0x35, 0, 8, 0, 0};

struct error_row {
	const char *what;
	packet_spec spec;
	const u8 *body;
	unsigned len;
	u8 type, code;
	u32 info;
	bool sent;
	const in6_addr *source;		// of the error, when sent
};

#define BODY(b) b, sizeof(b)

const error_row error_rows[] = {
	{"port unreachable about a unicast datagram", {.nexthdr = NEXTHDR_UDP}, BODY(udp_body),
	 ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0, true, &selected_addr},
	{"time exceeded about an Echo Request", {}, BODY(icmp_echo_body), ICMPV6_TIME_EXCEED,
	 0, 0, true, &selected_addr},
	{"nothing about an ICMPv6 error", {}, BODY(icmp_error_body), ICMPV6_DEST_UNREACH, 0, 0,
	 false, nullptr},
	{"nothing about an ICMPv6 error behind options", {.nexthdr = NEXTHDR_DEST},
	 BODY(dest_then_icmp_error), ICMPV6_PARAMPROB, ICMPV6_UNK_OPTION, 42, false, nullptr},
	{"nothing about a packet from ::", {.saddr = &unspecified_addr, .nexthdr = NEXTHDR_UDP},
	 BODY(udp_body), ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0, false, nullptr},
	{"nothing about a packet from a group", {.saddr = &group_addr, .nexthdr = NEXTHDR_UDP},
	 BODY(udp_body), ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0, false, nullptr},
	{"nothing about a datagram to a group", {.daddr = &group_addr, .nexthdr = NEXTHDR_UDP},
	 BODY(udp_body), ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0, false, nullptr},
	{"nothing about a frame for another station",
	 {.nexthdr = NEXTHDR_UDP, .packet_type = PACKET_OTHERHOST}, BODY(udp_body),
	 ICMPV6_DEST_UNREACH, ICMPV6_NOROUTE, 0, false, nullptr},
	{"packet too big about a datagram to a group", {.daddr = &group_addr, .nexthdr = NEXTHDR_UDP},
	 BODY(udp_body), ICMPV6_PKT_TOOBIG, 0, 1280, true, &selected_addr},
	{"option 10xxxxxx to a group, from a selected source",
	 {.daddr = &group_addr, .nexthdr = NEXTHDR_HOP}, BODY(hbh_81_then_udp), ICMPV6_PARAMPROB,
	 ICMPV6_UNK_OPTION, 42, true, &selected_addr},
	{"option 11xxxxxx to a group", {.daddr = &group_addr, .nexthdr = NEXTHDR_HOP},
	 BODY(hbh_c1_then_udp), ICMPV6_PARAMPROB, ICMPV6_UNK_OPTION, 42, false, nullptr},
	{"parameter problem code 1 to a group", {.daddr = &group_addr, .nexthdr = NEXTHDR_HOP},
	 BODY(hbh_81_then_udp), ICMPV6_PARAMPROB, ICMPV6_UNK_NEXTHDR, 6, false, nullptr},
};

} // namespace

KTEST(icmpv6, which_packets_get_an_error_and_what_it_quotes)
{
	icmp6_fixture f;
	KTEST_ASSERT(f.ok);
	for (const error_row &r : error_rows) {
		out = {};
		packet_spec spec = r.spec;
		spec.fill_checksum = false;
		sk_buff *skb = packet(f.link.dev, nullptr, spec, r.body, r.len);
		KTEST_ASSERT(skb);
		u8 invoking[sizeof(ipv6hdr) + sizeof(icmp_error_body)];
		memcpy(invoking, skb->data, 40 + r.len);
		f.error_about(skb, r.type, r.code, r.info);
		const bool sent = out.count == 1;
		bool right = sent == r.sent;
		if (sent && r.sent) {
			const u32 word = cpu_to_be32(r.info);
			right = out_checksum_ok() && out.len == 40 + 8 + 40 + r.len &&
				out.bytes[40] == r.type && out.bytes[41] == r.code &&
				memcmp(out.bytes + 44, &word, 4) == 0 &&
				memcmp(out.bytes + 48, invoking, 40 + r.len) == 0 &&
				ipv6_addr_equal(&out_saddr(), r.source) &&
				ipv6_addr_equal(&out_daddr(), spec.saddr);
		}
		if (!right)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d sent, %u bytes", r.what,
				   out.count, out.len);
	}
}

KTEST(icmpv6, errors_quote_at_most_1232_bytes)
{
	icmp6_fixture f;
	KTEST_ASSERT(f.ok);
	static constexpr unsigned lengths[] = {1192, 1193, 2000};
	for (unsigned len : lengths) {
		for (unsigned i = 0; i < len; i++)
			body[i] = u8(i);
		out = {};
		sk_buff *skb = packet(f.link.dev, nullptr, {.nexthdr = NEXTHDR_UDP}, body, len);
		KTEST_ASSERT(skb);
		u8 *invoking = skb->data;
		const unsigned quoted = 40 + len < 1232 ? 40 + len : 1232;
		f.error_about(skb_get(skb), ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0);
		KTEST_EXPECT_EQ(out.count, 1);
		KTEST_EXPECT_EQ(out.len, 48 + quoted);
		KTEST_EXPECT(out_checksum_ok());
		KTEST_EXPECT_EQ(memcmp(out.bytes + 48, invoking, quoted), 0);
		kfree_skb(skb);
	}
}

// A packet refused on its way out has no arrival device; its route's device stands in.
KTEST(icmpv6, a_refused_outgoing_packet_gets_its_error)
{
	icmp6_fixture f;
	KTEST_ASSERT(f.ok);
	dst *route = output_route(peer_addr);
	KTEST_ASSERT(route && !route->error);
	out = {};
	sk_buff *skb = packet(nullptr, route, {.saddr = &own_addr, .daddr = &peer_addr,
					       .nexthdr = NEXTHDR_UDP},
			      udp_body, sizeof(udp_body));
	dst_release(route);
	KTEST_ASSERT(skb);
	f.error_about(skb, ICMPV6_DEST_UNREACH, ICMPV6_ADM_PROHIBITED, 0);
	KTEST_EXPECT_EQ(out.count, 1);
	KTEST_EXPECT(out_checksum_ok());
	KTEST_EXPECT(ipv6_addr_equal(&out_daddr(), &own_addr));
	KTEST_EXPECT_EQ(out.bytes[41], ICMPV6_ADM_PROHIBITED);
}

KTEST(icmpv6, an_unknown_next_header_is_answered_from_the_receive_path)
{
	icmp6_fixture f;
	KTEST_ASSERT(f.ok);
	out = {};
	memset(body, 0, 8);
	f.receive(packet(f.link.dev, f.local, {.nexthdr = 254, .fill_checksum = false}, body, 8));
	KTEST_EXPECT_EQ(out.count, 1);
	KTEST_EXPECT(out_checksum_ok());
	KTEST_EXPECT_EQ(out.bytes[40], ICMPV6_PARAMPROB);
	KTEST_EXPECT_EQ(out.bytes[41], ICMPV6_UNK_NEXTHDR);
	u32 pointer;
	memcpy(&pointer, out.bytes + 44, 4);
	KTEST_EXPECT_EQ(be32_to_cpu(pointer), 6u);
	KTEST_EXPECT_EQ(out.len, 48u + 48u);
}

namespace {

// How many of n errors of type about datagrams from saddr leave.
int
burst(icmp6_fixture &f, const in6_addr &saddr, u8 type, int n)
{
	out = {};
	for (int i = 0; i < n; i++) {
		sk_buff *skb = packet(f.link.dev, nullptr, {.saddr = &saddr, .nexthdr = NEXTHDR_UDP},
				      udp_body, sizeof(udp_body));
		if (!skb)
			return -1;
		f.error_about(skb, type, 0, 1280);
	}
	return out.count;
}

// Empties the bucket of the prefix whose route is at addr, as if its last message had gone
// ago ticks back.
void
drain_bucket(const in6_addr &addr, u32 ago)
{
	inetpeer_addr key{};
	memcpy(key.a, &addr, 16);
	key.family = 10;
	inet_peer *peer = inet_getpeer(ipv6_route_state(&init_net)->peers, &key, 1);
	if (!peer)
		return;
	peer->rate_tokens = 0;
	peer->rate_last = u32(jiffies) - ago;
	inet_putpeer(peer);
}

} // namespace

KTEST(icmpv6, the_rate_limit_holds_per_prefix_in_a_burst)
{
	icmp6_fixture f;
	KTEST_ASSERT(f.ok);
	init_net.ipv6.sysctl_icmpv6_time = 100;

	// A burst of six, then nothing; Packet Too Big is never limited. The output lookup
	// answers with a /128 clone of the /64, so the bucket is the host's.
	drain_bucket(peer_addr, 600);
	KTEST_EXPECT_EQ(burst(f, peer_addr, ICMPV6_DEST_UNREACH, 10), 6);
	KTEST_EXPECT_EQ(burst(f, peer_addr, ICMPV6_PKT_TOOBIG, 10), 10);

	// A /128 earns one message per 100 ticks.
	drain_bucket(peer_addr, 30);
	KTEST_EXPECT_EQ(burst(f, peer_addr, ICMPV6_DEST_UNREACH, 1), 0);
	drain_bucket(peer_addr, 100);
	KTEST_EXPECT_EQ(burst(f, peer_addr, ICMPV6_DEST_UNREACH, 2), 1);

	// Other hosts keep buckets of their own.
	drain_bucket(host_route_addr, 600);
	KTEST_EXPECT_EQ(burst(f, host_route_addr, ICMPV6_DEST_UNREACH, 1), 1);
}

KTEST(icmpv6, the_sender_slot_takes_one_sender)
{
	KTEST_EXPECT_EQ(inet6_register_icmp_sender(record_icmp), -EBUSY);
	KTEST_EXPECT_EQ(inet6_unregister_icmp_sender(record_icmp), -EINVAL);
	int err = 0;
	struct row {
		u8 type, code;
		int err;
		bool fatal;
	};
	const row rows[] = {
		{1, 0, ENETUNREACH, false}, {1, 1, EACCES, true}, {1, 3, EHOSTUNREACH, false},
		{1, 4, ECONNREFUSED, true}, {1, 6, EACCES, true}, {1, 9, EPROTO, true},
		{2, 0, EMSGSIZE, false},    {3, 1, EHOSTUNREACH, false}, {4, 2, EPROTO, true},
		{200, 0, EPROTO, false},
	};
	for (const row &r : rows) {
		const bool fatal = icmpv6_err_convert(r.type, r.code, &err);
		if (fatal != r.fatal || err != r.err)
			ktest_fail(ktest_self, __FILE__, __LINE__, "type %u code %u: %d %d", r.type,
				   r.code, err, fatal);
	}
}

} // namespace kernel
