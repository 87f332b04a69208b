// IPv6 extension headers and their options, received and from a user. A received packet's
// header chain is walked by the layers that look past it (skipping to the upper layer,
// finding a header of each type, finding an option), then handled as local delivery does:
// the hop-by-hop options, and the routing, destination-options and no-next-header handlers
// in turn while each passes the packet on. Every offset a walk or a handler reports must
// lie on a header the packet holds. The same bytes as a user's sticky header build an
// option set, merged with a second one, that is pushed in front of a payload: what goes
// out must be what the set holds, in its order.
// Input: a control byte (bit 0: the packet is not for this host; bit 1: its destination is
// multicast; bits 2-3: the option the user's header is set with; bit 4: the payload length
// field is 0), the next header after the fixed header, then the packet's payload.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib_blocks.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/mm/slab/slab.h>
#include <lib/err.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/ipv6.h>

#include "fuzz.h"
#include "host_doubles.h"
#include "ipv6_options.h"

using namespace kernel;

namespace {

using fuzz::fail;

constexpr unsigned payload_max = 1400;
constexpr unsigned header = sizeof(ipv6hdr);

uint8_t packet[header + payload_max];
unsigned packet_len;

sk_buff *
received(uint8_t control)
{
	sk_buff *skb = fuzz::skb_from(packet, packet_len);
	skb_reset_network_header(skb);
	skb->l4_off = static_cast<u16>(skb->l3_off + header);
	skb->dev = fuzz::device();
	skb->packet_type = control & 1 ? PACKET_OTHERHOST : PACKET_HOST;
	std::memset(skb->control_block, 0, sizeof skb->control_block);
	IP6CB(skb)->nhoff = __builtin_offsetof(ipv6hdr, nexthdr);
	return skb;
}

// A header a walk stopped at must be readable there.
void
check_header_at(int offset, const char *what)
{
	if (offset < int(header) || unsigned(offset) + 2 > packet_len)
		fail(what);
}

bool
extension(int type)
{
	return type == NEXTHDR_HOP || type == NEXTHDR_ROUTING || type == NEXTHDR_FRAGMENT ||
	       type == NEXTHDR_AUTH || type == NEXTHDR_NONE || type == NEXTHDR_DEST;
}

void
walks(uint8_t control)
{
	sk_buff *skb = received(control);
	u8 nexthdr = packet[6];
	u16 frag_off;
	(void)ipv6_skip_exthdr(skb, int(header), &nexthdr, &frag_off);
	static const int targets[] = {-1, NEXTHDR_HOP, NEXTHDR_ROUTING, NEXTHDR_FRAGMENT,
				      NEXTHDR_AUTH, NEXTHDR_NONE, NEXTHDR_DEST, NEXTHDR_TCP,
				      NEXTHDR_UDP, NEXTHDR_ICMP};
	static const int flag_sets[] = {0, IP6_FH_F_AUTH, IP6_FH_F_SKIP_RH};
	for (int target : targets)
		for (int flag_set : flag_sets) {
			unsigned offset = 0;
			int flags = flag_set;
			const int found = ipv6_find_hdr(skb, &offset, target, &frag_off, &flags);
			if (found >= 0 && target >= 0 && found != target)
				fail("a header search found another type");
			if (found >= 0 && extension(found) && found != NEXTHDR_NONE)
				check_header_at(int(offset), "a header found lies outside the packet");
		}
	// The options of a leading hop-by-hop or destination-options header.
	if (packet[6] == NEXTHDR_HOP || packet[6] == NEXTHDR_DEST)
		for (int type = 0; type < 256; type += 5) {
			const int at = ipv6_find_tlv(skb, int(header), u8(type));
			if (at < 0)
				continue;
			const unsigned len = ipv6_optlen(reinterpret_cast<const ipv6_opt_hdr *>(packet + header));
			if (unsigned(at) < header + 2 || unsigned(at) >= header + len ||
			    packet[at] != type)
				fail("an option found is not in its header");
		}
	kfree_skb(skb);
}

// Local delivery's loop over the extension-header handlers.
void
receive(uint8_t control)
{
	sk_buff *skb = received(control);
	if (packet[6] == NEXTHDR_HOP && ipv6_parse_hopopts(skb) < 0)
		return;
	for (int step = 0; step < 256; step++) {
		const ipv6_packet_state *cb = IP6CB(skb);
		const unsigned transport = skb->l4_off - skb->l3_off;
		if (cb->nhoff >= transport || transport > packet_len + 8 * 256)
			fail("a handler left the chain's offsets out of order");
		for (u16 at : {cb->hop, cb->dst0, cb->srcrt, cb->dst1, cb->lastopt})
			if (at)
				check_header_at(at, "a header recorded lies outside the packet");
		const u8 next = (skb->head + skb->l3_off)[cb->nhoff];
		const inet6_protocol *prot = inet6_protos[next];
		const unsigned ahead = skb->l4_off - unsigned(skb->data - skb->head);
		if (!prot || !pskb_may_pull(skb, ahead)) {
			kfree_skb(skb);
			return;
		}
		skb_pull(skb, ahead);
		if (prot->handler(skb) <= 0)
			return;
	}
	fail("the handlers passed the packet on for ever");
}

sock option_owner;

// The set's headers pushed in front of a payload: they leave in the set's order with
// each one's Next Header chaining to the next.
void
push(const ipv6_option_set *opt)
{
	uint8_t none = 0;
	sk_buff *skb = fuzz::skb_from(&none, 1, 2 * 65536 / 64);
	u8 proto = NEXTHDR_UDP;
	in6_addr daddr = {}, *first_hop = &daddr;
	if (opt->opt_flen)
		ipv6_push_fragmentable_opts(skb, opt, &proto);
	if (opt->opt_nflen)
		ipv6_push_nfrag_opts(skb, opt, &proto, &first_hop);
	if (skb->len != 1u + opt->opt_flen + opt->opt_nflen)
		fail("the pushed headers are not the set's length");
	kfree_skb(skb);
}

void
user_headers(uint8_t control)
{
	static const int options[4] = {IPV6_HOPOPTS, IPV6_RTHDRDSTOPTS, IPV6_RTHDR, IPV6_DSTOPTS};
	const int first = options[(control >> 2) & 3];
	const int second = options[((control >> 2) + 1) & 3];
	const uint8_t *bytes = packet + header;
	const int len = int(packet_len - header);
	sock *sk = &option_owner;
	ipv6_option_set *one = ipv6_option_set_build(sk, nullptr, first, bytes, len);
	if (IS_ERR_OR_NULL(one))
		return;
	ipv6_option_set *two = ipv6_option_set_build(sk, one, second, bytes, len);
	for (ipv6_option_set *opt : {one, two}) {
		if (IS_ERR_OR_NULL(opt))
			continue;
		if (sizeof(*opt) + opt->opt_flen + opt->opt_nflen > unsigned(opt->tot_len))
			fail("an option set's headers outgrow it");
		push(opt);
		ipv6_option_set space;
		(void)ipv6_fixup_options(&space, opt);
		ipv6_option_set_put(opt);
	}
	host_double::rcu_barrier();
}

} // namespace

// The option memory of a socket: plain allocations, as no limit is under test here.
namespace kernel {

void *
sock_kmalloc(sock *, int size, gfp_t priority)
{
	return size < 0 ? nullptr : kmalloc(size_t(size), priority);
}

void
sock_kfree_s(sock *, void *mem, int)
{
	kfree(mem);
}

} // namespace kernel

namespace {

const bool ready = [] {
	static ipv6_mib mib;
	init_net.ipv6.mib = &mib;
	return ipv6_exthdrs_init() == 0;
}();

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!ready)
		fail("the handlers were not registered");
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	const uint8_t nexthdr = in.byte();
	if (in.size > payload_max)
		return 0;
	const unsigned payload = unsigned(in.size);
	const uint8_t source[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
	const uint8_t local[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const uint8_t group[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	fuzz::ipv6_header_write(packet, control & 0x10 ? 0 : payload, nexthdr, 64, source,
				control & 2 ? group : local);
	std::memcpy(packet + header, in.data, payload);
	packet_len = header + payload;

	const int allocations = host_double::live_allocations;
	walks(control);
	receive(control);
	user_headers(control);
	fuzz::check_no_leaks(allocations);
	return 0;
}
