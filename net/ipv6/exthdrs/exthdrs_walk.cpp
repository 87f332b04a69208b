// Walks over a packet's extension-header chain for the layers that look past them:
// skipping to the upper layer, finding a header of a given type, and finding an option.
// Headers are read with copies, so the data need not be linear.
#include <kernel/errno.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>

namespace kernel {

namespace {

bool
read_bytes(const sk_buff *skb, int offset, void *to, int len)
{
	return offset >= 0 && skb_copy_bits(skb, offset, to, len) == 0;
}

// The fragment header at offset: its offset field (host order, flags masked), or -1.
int
fragment_offset_at(const sk_buff *skb, int offset)
{
	u16 field;
	if (!read_bytes(skb, offset + 2, &field, 2))
		return -1;
	return be16_to_cpu(field) & IP6_OFFSET;
}

} // namespace

int
ipv6_skip_exthdr(const sk_buff *skb, int start, u8 *nexthdr, u16 *frag_off)
{
	u8 nh = *nexthdr;
	*frag_off = 0;
	while (ipv6_ext_hdr(nh)) {
		if (nh == NEXTHDR_NONE)
			return -1;
		ipv6_opt_hdr hdr;
		if (!read_bytes(skb, start, &hdr, sizeof(hdr)))
			return -1;
		int hdrlen;
		if (nh == NEXTHDR_FRAGMENT) {
			const int off = fragment_offset_at(skb, start);
			if (off < 0)
				return -1;
			*frag_off = static_cast<u16>(off);
			if (off)
				break;
			hdrlen = 8;
		} else if (nh == NEXTHDR_AUTH) {
			hdrlen = static_cast<int>(ipv6_authlen(&hdr));
		} else {
			hdrlen = static_cast<int>(ipv6_optlen(&hdr));
		}
		nh = hdr.nexthdr;
		start += hdrlen;
	}
	*nexthdr = nh;
	return start;
}

namespace {

// Where a search starts: the data's IPv6 header, or one at *offset. -EBADMSG when none.
int
search_start(const sk_buff *skb, unsigned *offset, unsigned *start, u8 *nexthdr)
{
	ipv6hdr hdr;
	unsigned at = static_cast<unsigned>(skb->l3_off - (skb->data - skb->head));
	if (*offset) {
		at = *offset;
		if (!read_bytes(skb, static_cast<int>(at), &hdr, sizeof(hdr)) ||
		    hdr.version != IPV6_VERSION) {
			printk(KERN_ERR "IPv6 header not found\n");
			return -EBADMSG;
		}
	} else if (!read_bytes(skb, static_cast<int>(at), &hdr, sizeof(hdr))) {
		return -EBADMSG;
	}
	*start = at + sizeof(ipv6hdr);
	*nexthdr = hdr.nexthdr;
	return 0;
}

// A routing header with no segments left, which IP6_FH_F_SKIP_RH passes over.
bool
spent_routing_header(const sk_buff *skb, unsigned start)
{
	ipv6_rt_hdr rh;
	return read_bytes(skb, static_cast<int>(start), &rh, sizeof(rh)) && rh.segments_left == 0;
}

// The fragment header being the target: its offset field reported. -1 when unreadable.
int
note_fragment(const sk_buff *skb, unsigned start, u16 *frag_off, int *flags)
{
	const int off = fragment_offset_at(skb, static_cast<int>(start));
	if (off < 0)
		return -1;
	if (flags)
		*flags |= IP6_FH_F_FRAG;
	if (frag_off)
		*frag_off = static_cast<u16>(off);
	return 0;
}

} // namespace

int
ipv6_find_hdr(const sk_buff *skb, unsigned *offset, int target, u16 *frag_off, int *flags)
{
	if (frag_off)
		*frag_off = 0;
	unsigned start;
	u8 nexthdr;
	if (int err = search_start(skb, offset, &start, &nexthdr))
		return err;
	for (;;) {
		const bool found = nexthdr == target;
		if ((!ipv6_ext_hdr(nexthdr) || nexthdr == NEXTHDR_NONE)) {
			if (target < 0 || found)
				break;
			return -ENOENT;
		}
		ipv6_opt_hdr hdr;
		if (!read_bytes(skb, static_cast<int>(start), &hdr, sizeof(hdr)))
			return -EBADMSG;
		if (nexthdr == NEXTHDR_ROUTING && found && flags && (*flags & IP6_FH_F_SKIP_RH) &&
		    spent_routing_header(skb, start)) {
			// passed over like any other header below
		} else if (found) {
			if (nexthdr == NEXTHDR_FRAGMENT && note_fragment(skb, start, frag_off,
									 flags) < 0)
				return -EBADMSG;
			break;
		}
		unsigned hdrlen;
		if (nexthdr == NEXTHDR_FRAGMENT) {
			if (flags)
				*flags |= IP6_FH_F_FRAG;
			const int off = fragment_offset_at(skb, static_cast<int>(start));
			if (off < 0)
				return -EBADMSG;
			if (off) {
				// Not the first fragment: nothing behind it can be read.
				if (target < 0 &&
				    (!ipv6_ext_hdr(hdr.nexthdr) || hdr.nexthdr == NEXTHDR_NONE)) {
					if (frag_off)
						*frag_off = static_cast<u16>(off);
					*offset = start;
					return hdr.nexthdr;
				}
				return -ENOENT;
			}
			hdrlen = 8;
		} else if (nexthdr == NEXTHDR_AUTH) {
			if (flags && (*flags & IP6_FH_F_AUTH) && target < 0)
				break;
			hdrlen = ipv6_authlen(&hdr);
		} else {
			hdrlen = ipv6_optlen(&hdr);
		}
		nexthdr = hdr.nexthdr;
		start += hdrlen;
	}
	*offset = start;
	return nexthdr;
}

int
ipv6_find_tlv(const sk_buff *skb, int offset, u8 type)
{
	const u8 *nh = skb->head + skb->l3_off;
	const int linear_end = static_cast<int>((skb->data - skb->head) + skb_headlen(skb)) -
			       skb->l3_off;
	if (offset + 2 > linear_end)
		return -1;
	int len = static_cast<int>(ipv6_optlen(reinterpret_cast<const ipv6_opt_hdr *>(nh + offset)));
	if (offset + len > linear_end)
		return -1;
	offset += 2;
	len -= 2;
	while (len > 0) {
		if (nh[offset] == type)
			return offset;
		int optlen = 1;
		if (nh[offset] != IPV6_TLV_PAD1) {
			if (len < 2)
				return -1;
			optlen = nh[offset + 1] + 2;
			if (optlen > len)
				return -1;
		}
		offset += optlen;
		len -= optlen;
	}
	return -1;
}

} // namespace kernel
