// IPv6 reassembly: fragments of two datagrams from one source, some behind a
// destination-options header, go through the real queue (placing, the overlap rule, the
// length rules, joining, expiry). Each data byte is a function of its place in the
// datagram, so a joined packet shows any fragment put in the wrong place: it must be as
// long as its payload length says, carry the first fragment's unfragmentable part with the
// fragment header gone and its Next Header taken over, and hold every byte where it
// belongs; an atomic fragment passes whole. Errors are Parameter Problems and Time Exceeded only. Once the queues are
// flushed nothing may be left: no buffer, no timer and no charged memory.
// Input: five bytes a fragment: flags (bit 0: which datagram; bit 1: M; bit 2: a
// destination-options header before the fragment header; bits 3-4: the ECN bits; bit 5:
// the timers fire first), the offset field (13 bits) and the length of the data (11 bits).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib_blocks.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <uapi/net/ipv6.h>

#include "frag6_internal.h"
#include "fuzz.h"
#include "host_doubles.h"

using namespace kernel;

// The settings file registers tables with the sysctl tree, which the fuzzer has not: its
// namespace part is the thresholds and time-out alone.
namespace kernel {

int
ip6_frag_sysctl_register()
{
	return 0;
}

void
ip6_frag_sysctl_unregister()
{
}

int
ip6_frag_pernet_register()
{
	netns_frags *nf = &init_net.ipv6.frags;
	nf->high_thresh = IP6FRAG_HIGH_THRESH;
	nf->low_thresh = IP6FRAG_LOW_THRESH;
	nf->timeout = IP6FRAG_TIME;
	inet_frags_init_net(nf);
	return 0;
}

void
ip6_frag_pernet_unregister()
{
}

} // namespace kernel

namespace {

using fuzz::fail;

constexpr unsigned header = sizeof(ipv6hdr);
constexpr u8 upper = NEXTHDR_UDP;

uint8_t
data_byte(unsigned position)
{
	return uint8_t(position * 7 ^ position >> 8 ^ 0x5a);
}

struct fragment {
	unsigned which;
	bool more, options;
	unsigned tos;
	unsigned offset, length;
};

// The frame of a fragment as the receive path hands it to the handler: trimmed to its
// payload length, the transport position at the fragment header, the data there.
sk_buff *
fragment_frame(const fragment &f)
{
	static uint8_t frame[header + 16 + 2048];
	const unsigned unfragmentable = header + (f.options ? 8 : 0);
	const unsigned total = unfragmentable + 8 + f.length;
	std::memset(frame, 0, unfragmentable + 8);
	const uint8_t addrs[32] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7,
				   0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	fuzz::ipv6_header_write(frame, total - header,
				f.options ? NEXTHDR_DEST : NEXTHDR_FRAGMENT, 64, addrs, addrs + 16);
	// The ECN bits are the traffic class's low two.
	frame[1] = uint8_t(f.tos << 4);
	if (f.options) {
		// Eight bytes: the fragment header next, a PadN of four.
		frame[header] = NEXTHDR_FRAGMENT;
		frame[header + 2] = 1;
		frame[header + 3] = 4;
	}
	uint8_t *fh = frame + unfragmentable;
	fh[0] = upper;
	const u16 field = u16(f.offset << 3 | (f.more ? IP6_MF : 0));
	fh[2] = uint8_t(field >> 8);
	fh[3] = uint8_t(field);
	fh[7] = uint8_t(0x40 + f.which);
	for (unsigned i = 0; i < f.length; i++)
		frame[unfragmentable + 8 + i] = data_byte(f.offset * 8 + i);
	sk_buff *skb = fuzz::skb_from(frame, total);
	skb_reset_network_header(skb);
	skb->l4_off = static_cast<u16>(skb->l3_off + unfragmentable);
	skb_pull(skb, unfragmentable);
	skb->dev = fuzz::device();
	std::memset(skb->control_block, 0, sizeof(skb->control_block));
	IP6CB(skb)->nhoff = f.options ? u16(header) : u16(__builtin_offsetof(ipv6hdr, nexthdr));
	return skb;
}

// A joined packet against what its fragments carried.
void
check_datagram(sk_buff *skb)
{
	std::vector<uint8_t> bytes(skb->len + (skb->data - (skb->head + skb->l3_off)));
	const int from_header = int(skb->data - (skb->head + skb->l3_off));
	if (from_header < 0 || skb_copy_bits(skb, -from_header, bytes.data(), int(bytes.size())))
		fail("a joined packet is not readable from its header");
	const unsigned total = unsigned(bytes.size());
	if ((unsigned(bytes[4]) << 8 | bytes[5]) != total - header)
		fail("a joined packet's payload length is not its size");
	const unsigned nhoff = IP6CB(skb)->nhoff;
	const bool options = bytes[6] == NEXTHDR_DEST;
	unsigned unfragmentable = header + (options ? 8 : 0);
	if (nhoff == unfragmentable) {
		// An atomic fragment keeps its header; the transport starts behind it.
		if (bytes[nhoff] != upper || (bytes[nhoff + 2] | (bytes[nhoff + 3] & 0xf9)))
			fail("a fragment passed whole that is not an atomic one");
		unfragmentable += 8;
	} else if (nhoff != (options ? header : 6u) || bytes[nhoff] != upper) {
		fail("the fragment header's Next Header was not taken over");
	}
	if (unsigned(skb->l4_off - skb->l3_off) != unfragmentable)
		fail("a joined packet's transport position is not behind its unfragmentable part");
	for (unsigned at = unfragmentable; at < total; at++)
		if (bytes[at] != data_byte(at - unfragmentable))
			fail("a joined byte is not the one its place was sent with");
}

void
check_error()
{
	const auto &e = fuzz::last_icmp;
	if (!(e.type == ICMPV6_PARAMPROB && (e.code == ICMPV6_HDR_FIELD)) &&
	    !(e.type == ICMPV6_TIME_EXCEED && e.code == ICMPV6_EXC_FRAGTIME))
		fail("reassembly answered with another error");
}

const inet6_protocol *frag_handler;

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static ipv6_mib mib;
	static const bool ready = (init_net.ipv6.mib = &mib, ipv6_frag_init() == 0);
	if (!ready)
		fail("reassembly did not start");
	frag_handler = inet6_protos[NEXTHDR_FRAGMENT];
	fuzz::input in{data, size};
	const int allocations = host_double::live_allocations;
	const int cache_objects = host_double::live_cache_objects;
	while (in.size >= 5) {
		const uint8_t flags = in.byte();
		fragment f{};
		f.which = flags & 1;
		f.more = flags & 2;
		f.options = flags & 4;
		f.tos = (flags >> 3) & 3;
		f.offset = in.be16() >> 3;
		f.length = in.be16() & 0x7ff;
		if (flags & 0x20)
			(void)fuzz::run_timers();
		const int errors = fuzz::icmp_errors;
		sk_buff *skb = fragment_frame(f);
		if (frag_handler->handler(skb) > 0) {
			check_datagram(skb);
			kfree_skb(skb);
		}
		if (fuzz::icmp_errors != errors)
			check_error();
	}
	const int errors = fuzz::icmp_errors;
	(void)fuzz::run_timers();
	if (fuzz::icmp_errors != errors)
		check_error();
	inet_frags_exit_net(&init_net.ipv6.frags, &ip6_frags);
	init_net.ipv6.frags.low_thresh = IP6FRAG_LOW_THRESH;
	if (fuzz::timers_pending())
		fail("a queue's timer outlived it");
	if (init_net.ipv6.frags.mem)
		fail("reassembly memory still charged");
	if (host_double::live_cache_objects != cache_objects)
		fail("a queue was not freed");
	fuzz::check_no_leaks(allocations);
	return 0;
}
