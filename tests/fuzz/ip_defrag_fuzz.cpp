// IPv4 reassembly: fragments of two datagrams from one source go through the real queue
// (placing, overlap cutting, the distance rule, gluing, expiry) while a reference model of
// the same rules follows along. When the queue gives a datagram back, its header and every
// byte must be what the model assembled; when it holds one, the model must not have a
// complete set; and once the queues are flushed nothing may be left: no buffer, no timer,
// no peer reference and no charged memory.
// Input: a control byte (bits 0-1: the distance rule, 0, 1, 3 or 64 fragments), then five
// bytes a fragment: flags (bit 0: which datagram, bit 1: MF, bit 2: DF, bits 3-4: the ECN
// bits, bit 5: the timers fire first), the offset in 8-byte units (13 bits) and the length
// of the data (11 bits). Data bytes name their fragment and position.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <kernel/errno.h>
#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <uapi/net/icmp.h>
#include <uapi/net/ip.h>

#include "frag_internal.h"
#include "fuzz.h"
#include "host_doubles.h"

// The host's C headers define the host's error numbers as macros; the kernel's are meant.
#undef E2BIG
#undef EINPROGRESS
#undef EINVAL

using namespace kernel;

// The settings file registers tables with the sysctl tree, which the fuzzer has not: its
// namespace part is the thresholds and time-out alone.
namespace kernel {

int sysctl_ipfrag_max_dist = 64;
int sysctl_ipfrag_secret_interval = 10 * 60 * 100;

int
ip_frag_sysctl_register()
{
	return 0;
}

int
ipv4_reasm_net_init(net_namespace *net)
{
	netns_frags *nf = &net->ipv4.frags;
	nf->high_thresh = IPFRAG_HIGH_THRESH;
	nf->low_thresh = IPFRAG_LOW_THRESH;
	nf->timeout = IPFRAG_TIME;
	inet_frags_init_net(nf);
	return 0;
}

void
ipv4_reasm_net_exit(net_namespace *net)
{
	inet_frags_exit_net(&net->ipv4.frags, &ip4_frags);
}

} // namespace kernel

namespace {

using fuzz::fail;

uint8_t
data_byte(unsigned fragment, unsigned position)
{
	return static_cast<uint8_t>(fragment * 37 + position * 7 + (position >> 8));
}

struct piece {
	int start, end;
	unsigned fragment;
	unsigned tos;
};

// One datagram's queue as the rules describe it.
struct model {
	bool live;
	std::vector<piece> pieces;	// sorted, disjoint
	int len;
	unsigned flags;
	unsigned ecn;
	unsigned rid;
	int max_size;

	int
	meat() const
	{
		int sum = 0;
		for (const piece &p : pieces)
			sum += p.end - p.start;
		return sum;
	}
	void
	start_over()
	{
		pieces.clear();
		len = 0;
		flags = 0;
		ecn = 0;
	}
};

struct fragment {
	unsigned which;
	bool more, dont_fragment;
	unsigned tos;
	int offset, length;
	unsigned index;
};

model queues[2];
// Fragments the peer record counted; only differences matter.
unsigned peer_rid;

enum class outcome { refused, held, complete };

// The rules of placing a fragment; the queue's length and last-seen flag change before
// the late refusals, as the queue's own do.
outcome
model_place(model &m, const fragment &f)
{
	// A new queue takes the ECN bits of the fragment that made it, taken or not.
	if (!m.live)
		m = model{.live = true, .pieces = {}, .len = 0, .flags = 0,
			  .ecn = 1u << (f.tos & 3), .rid = 0, .max_size = 0};
	if (sysctl_ipfrag_max_dist) {
		const unsigned start = m.rid;
		m.rid = ++peer_rid;
		if (!m.pieces.empty() && m.rid - start > unsigned(sysctl_ipfrag_max_dist))
			m.start_over();
	}
	int offset = f.offset;
	int end = offset + f.length;
	if (!f.more) {
		if (end < m.len || ((m.flags & INET_FRAG_LAST_IN) && end != m.len))
			return outcome::refused;
		m.flags |= INET_FRAG_LAST_IN;
		m.len = end;
	} else {
		end &= ~7;
		if (end > m.len) {
			if (m.flags & INET_FRAG_LAST_IN)
				return outcome::refused;
			m.len = end;
		}
	}
	if (end == offset)
		return outcome::refused;
	for (const piece &p : m.pieces) {
		if (p.start < offset && p.end > offset)
			offset = p.end;
	}
	if (end <= offset)
		return outcome::refused;
	std::vector<piece> kept;
	for (piece p : m.pieces) {
		if (p.start >= offset && p.start < end) {
			if (p.end <= end)
				continue;
			p.start = end;
		}
		kept.push_back(p);
	}
	kept.push_back({offset, end, f.index, f.tos});
	std::sort(kept.begin(), kept.end(), [](const piece &a, const piece &b) {
		return a.start < b.start;
	});
	m.pieces = kept;
	m.ecn |= 1u << (f.tos & 3);
	if (offset == 0)
		m.flags |= INET_FRAG_FIRST_IN;
	if (f.dont_fragment && f.length + 20 > m.max_size)
		m.max_size = f.length + 20;
	return m.flags == (INET_FRAG_FIRST_IN | INET_FRAG_LAST_IN) && m.meat() == m.len
		       ? outcome::complete
		       : outcome::held;
}

sk_buff *
fragment_frame(const fragment &f)
{
	static uint8_t frame[20 + 2048];
	iphdr *iph = reinterpret_cast<iphdr *>(frame);
	std::memset(frame, 0, 20);
	frame[0] = 0x45;
	iph->tos = static_cast<u8>(f.tos);
	iph->tot_len = cpu_to_be16(static_cast<u16>(20 + f.length));
	iph->id = cpu_to_be16(static_cast<u16>(0x4d00 + f.which));
	iph->frag_off = cpu_to_be16(static_cast<u16>((f.more ? IP_MF : 0) |
						     (f.dont_fragment ? IP_DF : 0) |
						     (f.offset >> 3)));
	iph->ttl = 64;
	iph->protocol = 17;
	const uint8_t addrs[8] = {192, 0, 2, 7, 198, 51, 100, 1};
	std::memcpy(frame + 12, addrs, 8);
	for (int i = 0; i < f.length; i++)
		frame[20 + i] = data_byte(f.index, unsigned(f.offset + i));
	sk_buff *skb = fuzz::skb_from(frame, 20u + unsigned(f.length));
	skb_reset_network_header(skb);
	skb->dev = fuzz::device();
	skb->protocol = cpu_to_be16(0x0800);
	std::memset(skb->control_block, 0, sizeof(skb->control_block));
	return skb;
}

// The datagram the queue gave back against the model's pieces.
void
check_datagram(sk_buff *skb, const model &m)
{
	if (skb->len != 20u + unsigned(m.len))
		fail("reassembled length differs");
	std::vector<uint8_t> bytes(skb->len);
	if (skb_copy_bits(skb, 0, bytes.data(), int(skb->len)))
		fail("reassembled datagram unreadable");
	const iphdr *iph = reinterpret_cast<const iphdr *>(bytes.data());
	if (be16_to_cpu(iph->tot_len) != skb->len)
		fail("total length not rewritten");
	if (be16_to_cpu(iph->frag_off) != (m.max_size ? IP_DF : 0))
		fail("fragment field not cleared");
	// The header is the first fragment's, its ECN bits merged.
	if ((iph->tos & 3) != (m.pieces[0].tos | ip_frag_ecn_table[m.ecn]))
		fail("ECN bits not merged");
	u32 sum = 0;
	for (int i = 0; i < 20; i += 2)
		sum += u32(bytes[i]) | u32(bytes[i + 1]) << 8;
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	if (sum != 0xffff)
		fail("header checksum wrong");
	for (const piece &p : m.pieces)
		for (int at = p.start; at < p.end; at++)
			if (bytes[20 + at] != data_byte(p.fragment, unsigned(at)))
				fail("reassembled byte not from the fragment that owns it");
}

// Every queue expires: one Time Exceeded for each that held its first fragment.
void
expire_all()
{
	int expected = fuzz::icmp_errors;
	for (model &m : queues) {
		if (m.live && (m.flags & INET_FRAG_FIRST_IN))
			expected++;
		m.live = false;
	}
	fuzz::run_timers();
	if (fuzz::icmp_errors != expected)
		fail("expiry answered a different number of times");
	if (expected && (fuzz::last_icmp.type != ICMP_TIME_EXCEEDED ||
			 fuzz::last_icmp.code != ICMP_EXC_FRAGTIME))
		fail("expiry answered with the wrong message");
}

void
one_fragment(const fragment &f)
{
	model &m = queues[f.which];
	const outcome expect = model_place(m, f);
	sk_buff *skb = fragment_frame(f);
	const int err = ip_defrag(skb, IP_DEFRAG_LOCAL_DELIVER);
	switch (expect) {
	case outcome::refused:
		if (err == 0 || err == -EINPROGRESS)
			fail("a fragment the rules refuse was taken");
		return;
	case outcome::held:
		if (err != -EINPROGRESS)
			fail("a fragment the rules hold was not held");
		return;
	case outcome::complete:
		break;
	}
	m.live = false;
	if (ip_frag_ecn_table[m.ecn] == IPFRAG_ECN_INVALID) {
		if (err != -EINVAL)
			fail("a datagram of mixed ECN bits was not refused");
		return;
	}
	if (20 + m.len > 65535) {
		if (err != -E2BIG)
			fail("an oversized datagram was not refused");
		return;
	}
	if (err)
		fail("a complete set was not glued");
	check_datagram(skb, m);
	kfree_skb(skb);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static ipv4_mib mib;
	static const bool ready = (init_net.mib = &mib, ipv4_frag_init(), true);
	(void)ready;
	fuzz::input in{data, size};
	static const int distances[4] = {0, 1, 3, 64};
	sysctl_ipfrag_max_dist = distances[in.byte() & 3];
	const int allocations = host_double::live_allocations;
	const int cache_objects = host_double::live_cache_objects;
	for (model &m : queues)
		m.live = false;
	for (unsigned index = 0; in.size >= 5; index++) {
		const uint8_t flags = in.byte();
		fragment f{};
		f.which = flags & 1;
		f.more = flags & 2;
		f.dont_fragment = flags & 4;
		f.tos = (flags >> 3) & 3;
		f.offset = (in.be16() & IP_OFFSET) << 3;
		f.length = in.be16() & 0x7ff;
		f.index = index;
		if (flags & 0x20)
			expire_all();
		one_fragment(f);
	}
	// Flushing the namespace's queues evicts them without an answer.
	const int icmp_flushed = fuzz::icmp_errors;
	inet_frags_exit_net(&init_net.ipv4.frags, &ip4_frags);
	init_net.ipv4.frags.low_thresh = IPFRAG_LOW_THRESH;
	if (fuzz::icmp_errors != icmp_flushed)
		fail("eviction answered");
	if (fuzz::timers_pending())
		fail("a queue's timer outlived it");
	if (fuzz::peer_references())
		fail("a peer reference was not dropped");
	if (init_net.ipv4.frags.mem)
		fail("reassembly memory still charged");
	if (host_double::live_cache_objects != cache_objects)
		fail("a queue was not freed");
	fuzz::check_no_leaks(allocations);
	return 0;
}
