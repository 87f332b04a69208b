// Transport and tunnel modes of IPv4 and IPv6 for the test transforms. On output a mode
// makes the gap the type's header goes into (behind the IP header, or behind a new outer
// header) and saves the protocol the type's trailer names; on input it puts the IP
// header back in front of what the type left.
#include <kernel/errno.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/net/ipv6.h>

#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <kernel/net/xfrm/xfrm_input.h>

#include "test_transforms.h"

namespace kernel::xfrm_testing {

namespace {

constexpr unsigned ip4_len = sizeof(iphdr);
constexpr unsigned ip6_len = sizeof(ipv6hdr);
constexpr u8 outer_hop_limit = 64;
constexpr u16 eth_ip4 = 0x0800, eth_ip6 = 0x86DD;

u8 *
network(sk_buff *skb)
{
	return skb->head + skb->l3_off;
}

unsigned
ip_header_len(sk_buff *skb, u16 family)
{
	return family == 2 ? (reinterpret_cast<iphdr *>(network(skb))->ihl * 4u) : ip6_len;
}

u8 *
protocol_field(sk_buff *skb, u16 family)
{
	return family == 2 ? &reinterpret_cast<iphdr *>(network(skb))->protocol
			   : &reinterpret_cast<ipv6hdr *>(network(skb))->nexthdr;
}

// Whether the IP header moves as whole words: the usual option-less one of the family,
// which the stack builds on a word boundary. The move then costs a few loads and stores
// and calls nothing, so that the usual packet's mode needs no frame; any other goes
// through the library's move, out of line.
bool
moves_by_words(const u8 *to, const u8 *from, unsigned ihl, u16 family)
{
	return ihl == (family == 2 ? ip4_len : ip6_len) &&
	       ((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(from)) & 3) == 0;
}

// All words loaded before any is stored: the two places overlap.
template <unsigned length>
void
move_words(u8 *to, const u8 *from)
{
	constexpr unsigned n = length / 4;
	u32 w[n];
	for (unsigned i = 0; i < n; i++)
		w[i] = static_cast<const u32 *>(__builtin_assume_aligned(from, 4))[i];
	for (unsigned i = 0; i < n; i++)
		static_cast<u32 *>(__builtin_assume_aligned(to, 4))[i] = w[i];
}

void
move_by_words(u8 *to, const u8 *from, u16 family)
{
	if (family == 2)
		move_words<ip4_len>(to, from);
	else
		move_words<ip6_len>(to, from);
}

// The header in its new place, the type's gap behind it.
void
finish_transport_output(xfrm_state *x, sk_buff *skb, u8 *fresh, unsigned ihl, u16 family)
{
	skb->len += static_cast<unsigned>(skb->data - fresh);
	skb->data = fresh;
	skb->l3_off = static_cast<u16>(fresh - skb->head);
	skb->l4_off = static_cast<u16>(skb->l3_off + ihl);
	*protocol_field(skb, family) = x->proto;
}

[[gnu::noinline]] int
transport_output_moving_bytes(xfrm_state *x, sk_buff *skb, u8 *fresh, u16 family)
{
	const unsigned ihl = ip_header_len(skb, family);
	memmove(fresh, network(skb), ihl);
	finish_transport_output(x, skb, fresh, ihl, family);
	return 0;
}

// Moves the IP header back by the state's header length: the type's header goes in the gap.
// In line in each family's mode, which then moves its own header size.
[[gnu::always_inline]] inline int
transport_output(xfrm_state *x, sk_buff *skb, u16 family)
{
	u8 *old = network(skb);
	if (static_cast<unsigned>(old - skb->head) < x->header_len)
		return -ENOBUFS;
	const unsigned ihl = ip_header_len(skb, family);
	u8 *fresh = old - x->header_len;
	XFRM_CB(skb)->protocol = *protocol_field(skb, family);
	if (!moves_by_words(fresh, old, ihl, family))
		return transport_output_moving_bytes(x, skb, fresh, family);
	move_by_words(fresh, old, family);
	finish_transport_output(x, skb, fresh, ihl, family);
	return 0;
}

// The header back in front of the payload, with the protocol the type found and the
// length of what is left. The header checksum is left to the family's transport finish,
// which sets the length again and sums the header once the last transform is undone.
void
finish_transport_input(sk_buff *skb, u8 *fresh, unsigned ihl, u16 family)
{
	skb->l3_off = static_cast<u16>(fresh - skb->head);
	skb->l4_off = static_cast<u16>(skb->data - skb->head);
	*protocol_field(skb, family) = XFRM_CB(skb)->protocol;
	if (family == 2) {
		auto *iph = reinterpret_cast<iphdr *>(fresh);
		iph->tot_len = cpu_to_be16(static_cast<u16>(skb->len + ihl));
	} else {
		auto *ip6 = reinterpret_cast<ipv6hdr *>(fresh);
		ip6->payload_len = cpu_to_be16(static_cast<u16>(skb->len));
	}
}

[[gnu::noinline]] int
transport_input_moving_bytes(sk_buff *skb, u8 *fresh, unsigned ihl, u16 family)
{
	memmove(fresh, network(skb), ihl);
	finish_transport_input(skb, fresh, ihl, family);
	return 0;
}

// Puts the IP header back in front of the payload the type left at data; in line in each
// family's mode.
[[gnu::always_inline]] inline int
transport_input(xfrm_state *, sk_buff *skb, u16 family)
{
	const unsigned ihl = ip_header_len(skb, family);
	u8 *fresh = skb->data - ihl;
	const u8 *old = network(skb);
	if (!moves_by_words(fresh, old, ihl, family))
		return transport_input_moving_bytes(skb, fresh, ihl, family);
	move_by_words(fresh, old, family);
	finish_transport_input(skb, fresh, ihl, family);
	return 0;
}

void
fill_outer4(xfrm_state *x, sk_buff *skb, u8 *inner)
{
	auto *o = reinterpret_cast<iphdr *>(skb->data);
	*o = {};
	o->version = 4;
	o->ihl = 5;
	if (skb->protocol == cpu_to_be16(eth_ip4)) {
		const auto *i = reinterpret_cast<const iphdr *>(inner);
		o->tos = i->tos;
		o->frag_off = i->frag_off & cpu_to_be16(IP_DF);
	}
	o->ttl = outer_hop_limit;
	o->protocol = x->proto;
	o->saddr = x->saddr.a4;
	o->daddr = x->daddr.a4;
}

void
fill_outer6(xfrm_state *x, sk_buff *skb, u8 *inner)
{
	auto *o = reinterpret_cast<ipv6hdr *>(skb->data);
	*o = {};
	o->version = 6;
	if (skb->protocol == cpu_to_be16(eth_ip6)) {
		const auto *i = reinterpret_cast<const ipv6hdr *>(inner);
		o->priority = i->priority;
		o->flow_lbl[0] = i->flow_lbl[0] & 0xf0;
	}
	o->nexthdr = x->proto;
	o->hop_limit = outer_hop_limit;
	__builtin_memcpy(&o->saddr, x->saddr.bytes, 16);
	__builtin_memcpy(&o->daddr, x->daddr.bytes, 16);
}

// A new outer header in front of the whole inner packet, the type's gap behind it.
int
tunnel_output(xfrm_state *x, sk_buff *skb, u16 family)
{
	if (skb_headroom(skb) < x->header_len)
		return -ENOBUFS;
	u8 *inner = network(skb);
	skb->len += static_cast<unsigned>(skb->data - inner);
	skb->data = inner;
	XFRM_CB(skb)->protocol = skb->protocol == cpu_to_be16(eth_ip6) ? IPPROTO_IPV6
									: IPPROTO_IPIP;
	skb_push(skb, x->header_len);
	if (family == 2)
		fill_outer4(x, skb, inner);
	else
		fill_outer6(x, skb, inner);
	skb->l3_off = static_cast<u16>(skb->data - skb->head);
	skb->l4_off = static_cast<u16>(skb->l3_off + (family == 2 ? ip4_len : ip6_len));
	skb->protocol = cpu_to_be16(family == 2 ? eth_ip4 : eth_ip6);
	return 0;
}

// The inner packet the type left at data becomes the packet.
int
tunnel_input(xfrm_state *, sk_buff *skb)
{
	const u8 next = XFRM_CB(skb)->protocol;
	const unsigned need = next == IPPROTO_IPIP ? ip4_len : ip6_len;
	if ((next != IPPROTO_IPIP && next != IPPROTO_IPV6) || !pskb_may_pull(skb, need))
		return -EINVAL;
	const u8 version = skb->data[0] >> 4;
	if (version != (next == IPPROTO_IPIP ? 4 : 6))
		return -EINVAL;
	skb->l3_off = static_cast<u16>(skb->data - skb->head);
	skb->protocol = cpu_to_be16(next == IPPROTO_IPIP ? eth_ip4 : eth_ip6);
	return 0;
}

int
nothing(xfrm_state *, sk_buff *)
{
	return 0;
}

int
transport4_output(xfrm_state *x, sk_buff *skb)
{
	return transport_output(x, skb, 2);
}

int
transport6_output(xfrm_state *x, sk_buff *skb)
{
	return transport_output(x, skb, 10);
}

int
transport4_input(xfrm_state *x, sk_buff *skb)
{
	return transport_input(x, skb, 2);
}

int
transport6_input(xfrm_state *x, sk_buff *skb)
{
	return transport_input(x, skb, 10);
}

int
tunnel4_output(xfrm_state *x, sk_buff *skb)
{
	return tunnel_output(x, skb, 2);
}

int
tunnel6_output(xfrm_state *x, sk_buff *skb)
{
	return tunnel_output(x, skb, 10);
}

// The null ESP's receive on IPv4, as a transform module registers it.
int
esp4_input(sk_buff *skb, int nexthdr, u32 spi, int encap_type)
{
	return xfrm_input(xfrm_net_of(dev_net(skb->dev)), skb, nexthdr, spi, encap_type);
}

int
esp4_callback(sk_buff *, int)
{
	return 0;
}

xfrm4_protocol esp4_receive = {xfrm4_rcv, esp4_input, esp4_callback, nullptr, nullptr, 0};
xfrm6_protocol esp6_receive = {xfrm6_rcv, esp4_callback, nullptr, nullptr, 0};

} // namespace

xfrm_mode transport4 = {nothing, transport4_input, nothing, transport4_output, nullptr,
			nullptr, XFRM_MODE_TRANSPORT, 0};
xfrm_mode tunnel4 = {nothing, tunnel_input, nothing, tunnel4_output, nullptr, nullptr,
		     XFRM_MODE_TUNNEL, XFRM_MODE_FLAG_TUNNEL};
xfrm_mode transport6 = {nothing, transport6_input, nothing, transport6_output, nullptr,
			nullptr, XFRM_MODE_TRANSPORT, 0};
xfrm_mode tunnel6 = {nothing, tunnel_input, nothing, tunnel6_output, nullptr, nullptr,
		     XFRM_MODE_TUNNEL, XFRM_MODE_FLAG_TUNNEL};

int
xfrm_testing_register_family(u16 family)
{
	xfrm_type *type = family == 2 ? &null_esp4 : &null_esp6;
	xfrm_mode *tr = family == 2 ? &transport4 : &transport6;
	xfrm_mode *tu = family == 2 ? &tunnel4 : &tunnel6;
	int err = xfrm_register_type(type, family);
	if (err)
		return err;
	err = xfrm_register_mode(tr, family);
	if (err) {
		(void)xfrm_unregister_type(type, family);
		return err;
	}
	err = xfrm_register_mode(tu, family);
	if (!err)
		err = family == 2 ? xfrm4_protocol_register(&esp4_receive, IPPROTO_ESP)
				  : xfrm6_protocol_register(&esp6_receive, IPPROTO_ESP);
	if (err) {
		(void)xfrm_unregister_mode(tu, family);
		(void)xfrm_unregister_mode(tr, family);
		(void)xfrm_unregister_type(type, family);
	}
	return err;
}

void
xfrm_testing_unregister_family(u16 family)
{
	if (family == 2)
		(void)xfrm4_protocol_deregister(&esp4_receive, IPPROTO_ESP);
	else
		(void)xfrm6_protocol_deregister(&esp6_receive, IPPROTO_ESP);
	(void)xfrm_unregister_mode(family == 2 ? &tunnel4 : &tunnel6, family);
	(void)xfrm_unregister_mode(family == 2 ? &transport4 : &transport6, family);
	(void)xfrm_unregister_type(family == 2 ? &null_esp4 : &null_esp6, family);
}

} // namespace kernel::xfrm_testing
