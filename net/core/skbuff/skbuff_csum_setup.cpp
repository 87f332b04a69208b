// Finding the transport checksum of a packet whose sender left it to be completed (a
// buffer from a virtual device): the TCP or UDP header behind an IPv4 header or an IPv6
// header and its extension headers, at the start of the data, becomes the buffer's partial
// checksum; with recalculate the checksum field first gets the pseudo-header sum.
//
// Every header is made linear before it is read, and a header that does not fit the packet
// is refused with EPROTO.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u16 eth_p_ip = 0x0800;
constexpr u16 eth_p_ipv6 = 0x86dd;
constexpr u8 ipproto_tcp = 6;
constexpr u8 ipproto_udp = 17;

u16
be16_at(const u8 *p)
{
	return static_cast<u16>(p[0] << 8 | p[1]);
}

u16
net_to_host16(u16 v)
{
	return static_cast<u16>(v >> 8 | v << 8);
}

// Makes at least need bytes linear, pulling up to max of them: 0, -ENOMEM or -EPROTO.
int
skb_pull_up_to(sk_buff *skb, unsigned need, unsigned max)
{
	if (skb_headlen(skb) >= need)
		return 0;
	if (max > skb->len)
		max = skb->len;
	if (max > skb_headlen(skb) &&
	    !__pskb_pull_tail(skb, static_cast<int>(max - skb_headlen(skb))))
		return -ENOMEM;
	return skb_headlen(skb) < need ? -EPROTO : 0;
}

// The pseudo-header sum, folded, as the checksum field holds it before completion.
u16
pseudo_sum(const u8 *addresses, unsigned address_bytes, unsigned len, u8 proto)
{
	u32 sum = csum_partial(addresses, address_bytes, 0);
	const u8 tail[8] = {static_cast<u8>(len >> 24), static_cast<u8>(len >> 16),
			    static_cast<u8>(len >> 8), static_cast<u8>(len), 0, 0, 0, proto};
	sum = csum_partial(tail, sizeof(tail), sum);
	return static_cast<u16>(~csum_fold(sum));
}

// The checksum field of the transport header at off, or an error pointer.
int
skb_csum_setup_transport(sk_buff *skb, u8 proto, unsigned off, u8 **field)
{
	unsigned at;
	int err;
	switch (proto) {
	case ipproto_tcp:
		err = skb_pull_up_to(skb, off + 20, off + 60);
		at = 16;
		break;
	case ipproto_udp:
		err = skb_pull_up_to(skb, off + 8, off + 8);
		at = 6;
		break;
	default:
		return -EPROTO;
	}
	if (err)
		return err;
	if (off > 0xffff || !skb_partial_csum_set(skb, static_cast<u16>(off), static_cast<u16>(at)))
		return -EPROTO;
	*field = skb->data + off + at;
	return 0;
}

int
checksum_setup_ipv4(sk_buff *skb, bool recalculate)
{
	int err = skb_pull_up_to(skb, 20, 128);
	if (err)
		return err;
	const u8 *ip = skb->data;
	if (be16_at(ip + 6) & 0x3fff)	// more fragments, or a fragment offset
		return -EPROTO;
	const unsigned off = (ip[0] & 0xf) * 4u;
	if (off < 20)
		return -EPROTO;
	const u8 proto = ip[9];
	u8 *field;
	err = skb_csum_setup_transport(skb, proto, off, &field);
	if (err)
		return err;
	if (recalculate) {
		const u16 sum = pseudo_sum(skb->data + 12, 8, skb->len - off, proto);
		memcpy(field, &sum, 2);
	}
	return 0;
}

int
checksum_setup_ipv6(sk_buff *skb, bool recalculate)
{
	constexpr unsigned max_headers = 256;
	int err = skb_pull_up_to(skb, 40, max_headers);
	if (err)
		return err;
	unsigned off = 40;
	u8 next = skb->data[6];
	const unsigned limit = 40u + be16_at(skb->data + 4);
	bool done = false, fragment = false;
	while (off <= limit && !done) {
		switch (next) {
		case 0:
		case 43:
		case 60:
			err = skb_pull_up_to(skb, off + 2, max_headers);
			if (err)
				return err;
			next = skb->data[off];
			off += 8u * (skb->data[off + 1] + 1u);
			break;
		case 51:
			err = skb_pull_up_to(skb, off + 12, max_headers);
			if (err)
				return err;
			next = skb->data[off];
			off += 4u * (skb->data[off + 1] + 2u);
			break;
		case 44:
			err = skb_pull_up_to(skb, off + 8, max_headers);
			if (err)
				return err;
			if (be16_at(skb->data + off + 2) & 0xfff9)
				fragment = true;
			next = skb->data[off];
			off += 8;
			break;
		default:
			done = true;
			break;
		}
	}
	if (!done || fragment)
		return -EPROTO;
	u8 *field;
	err = skb_csum_setup_transport(skb, next, off, &field);
	if (err)
		return err;
	if (recalculate) {
		const u16 sum = pseudo_sum(skb->data + 8, 32, skb->len - off, next);
		memcpy(field, &sum, 2);
	}
	return 0;
}

} // namespace

int
skb_checksum_setup(sk_buff *skb, bool recalculate)
{
	switch (net_to_host16(skb->protocol)) {
	case eth_p_ip:
		return checksum_setup_ipv4(skb, recalculate);
	case eth_p_ipv6:
		return checksum_setup_ipv6(skb, recalculate);
	default:
		return -EPROTO;
	}
}

} // namespace kernel
