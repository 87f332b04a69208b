// Cutting an outgoing packet longer than its MTU into fragments: the fast path reuses the
// fragment list a datagram was built with (or reassembly left) when every piece already
// fits, the slow path copies the packet into new buffers. DF packets are refused with
// Fragmentation Needed. The packet is consumed on every path.
//
// Runs wherever output runs (process or softirq context); nothing here sleeps.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/icmp.h>

namespace kernel {

namespace {

// (hard header + needed headroom) rounded down to 16, plus 16.
unsigned
link_reserve(const net_device *dev)
{
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}

unsigned
chain_bytes(const sk_buff *skb)
{
	unsigned n = 0;
	for (const sk_buff *c = skb_shinfo(skb)->frag_chain; c; c = c->next)
		n += c->len;
	return n;
}

// Whether the list can leave as it is: the head's own bytes and every piece fit the data
// space, all but the last are multiples of 8 and every piece has room for the header. The
// pieces are charged to the head's socket as they pass; a failure undoes it.
bool
fast_path_fits(sk_buff *skb, unsigned hlen, unsigned space)
{
	const unsigned first = skb->len - chain_bytes(skb);
	const iphdr *iph = ip_hdr(skb);
	if (first - hlen > space || ((first - hlen) & 7) || ip_is_fragment(iph) ||
	    skb_cloned(skb))
		return false;
	for (sk_buff *c = skb_shinfo(skb)->frag_chain; c; c = c->next) {
		if (c->len > space || ((c->len & 7) && c->next) || skb_headroom(c) < hlen ||
		    skb_shared(c) || skb_cloned(c)) {
			skb_frag_chain_uncharge(skb, c);
			return false;
		}
		skb_frag_chain_charge(skb, c);
	}
	return true;
}

// Pushes the previous fragment's header onto the piece and fills its own fields.
void
prepare_piece(sk_buff *piece, const sk_buff *from, const iphdr *prev_hdr, unsigned hlen,
	      unsigned offset, bool first_piece)
{
	piece->ip_summed = CSUM_NONE;
	skb_reset_transport_header(piece);
	skb_push(piece, hlen);
	skb_reset_network_header(piece);
	memcpy(ip_hdr(piece), prev_hdr, hlen);
	ipv4_copy_metadata(piece, from);
	if (first_piece) {
		IPCB(piece)->opt = IPCB(const_cast<sk_buff *>(from))->opt;
		ip_options_strip_uncopied(piece);
	}
	iphdr *iph = ip_hdr(piece);
	iph->tot_len = cpu_to_be16(static_cast<u16>(piece->len));
	iph->frag_off = cpu_to_be16(static_cast<u16>(offset >> 3));
	if (piece->next)
		iph->frag_off |= cpu_to_be16(IP_MF);
	ip_send_check(iph);
}

int
fragment_fast(net_namespace *net, sk_buff *skb, unsigned hlen, int (*output)(sk_buff *))
{
	const unsigned first = skb->len - chain_bytes(skb);
	sk_buff *piece = skb_shinfo(skb)->frag_chain;
	skb_shinfo(skb)->frag_chain = nullptr;
	skb->data_len = first - skb_headlen(skb);
	skb->len = first;
	iphdr *iph = ip_hdr(skb);
	iph->tot_len = cpu_to_be16(static_cast<u16>(first));
	iph->frag_off |= cpu_to_be16(IP_MF);
	ip_send_check(iph);

	unsigned offset = 0;
	bool first_piece = true;
	int err;
	for (;;) {
		// The next piece's header comes from this one before this one leaves.
		if (piece) {
			offset += skb->len - hlen;
			prepare_piece(piece, skb, ip_hdr(skb), hlen, offset, first_piece);
			first_piece = false;
		}
		err = output(skb);
		if (!err)
			ip_stats_inc(net, IPSTATS_MIB_FRAGCREATES);
		if (err || !piece)
			break;
		skb = piece;
		piece = skb->next;
		skb->next = nullptr;
	}
	if (!err) {
		ip_stats_inc(net, IPSTATS_MIB_FRAGOKS);
		return 0;
	}
	kfree_skb_list(piece);
	ip_stats_inc(net, IPSTATS_MIB_FRAGFAILS);
	return err;
}

int
fragment_slow(net_namespace *net, sk_buff *skb, unsigned hlen, unsigned space,
	      int (*output)(sk_buff *))
{
	if (skb->ip_summed == CSUM_PARTIAL) {
		if (const int err = skb_checksum_help(skb)) {
			kfree_skb(skb);
			ip_stats_inc(net, IPSTATS_MIB_FRAGFAILS);
			return err;
		}
	}
	iphdr *iph = ip_hdr(skb);
	const int network = int(skb->l3_off) - int(skb->data - skb->head);
	unsigned left = skb->len - unsigned(network) - hlen;
	int ptr = network + int(hlen);
	const u16 frag_field = be16_to_cpu(iph->frag_off);
	unsigned offset = (frag_field & IP_OFFSET) << 3;
	const bool more = frag_field & IP_MF;
	const unsigned reserve = link_reserve(skb_dst(skb)->dev);
	bool first = true;

	while (left > 0) {
		unsigned len = left < space ? left : space;
		if (len < left)
			len &= ~7u;
		sk_buff *piece = alloc_skb(len + hlen + reserve, GFP_ATOMIC);
		if (!piece) {
			if (net_msg_warn)
				printk(KERN_INFO "IP: frag: no memory for new fragment!\n");
			kfree_skb(skb);
			ip_stats_inc(net, IPSTATS_MIB_FRAGFAILS);
			return -ENOMEM;
		}
		ipv4_copy_metadata(piece, skb);
		skb_reserve(piece, reserve);
		skb_put(piece, len + hlen);
		skb_reset_network_header(piece);
		piece->l4_off = static_cast<u16>(piece->l3_off + hlen);
		memcpy(ip_hdr(piece), iph, hlen);
		if (skb_copy_bits(skb, ptr, piece->data + hlen, int(len)))
			panic("ip_fragment: packet shorter than its header says");
		if (skb->sock)
			skb_set_owner_w(piece, skb->sock);
		IPCB(piece)->opt = IPCB(skb)->opt;
		left -= len;

		iphdr *piph = ip_hdr(piece);
		piph->frag_off = cpu_to_be16(static_cast<u16>(offset >> 3));
		// Later fragments inherit only the options that are copied.
		if (first) {
			ip_options_strip_uncopied(skb);
			first = false;
		}
		if (left > 0 || more)
			piph->frag_off |= cpu_to_be16(IP_MF);
		ptr += int(len);
		offset += len;
		piph->tot_len = cpu_to_be16(static_cast<u16>(len + hlen));
		ip_send_check(piph);

		if (const int err = output(piece)) {
			kfree_skb(skb);
			ip_stats_inc(net, IPSTATS_MIB_FRAGFAILS);
			return err;
		}
		ip_stats_inc(net, IPSTATS_MIB_FRAGCREATES);
	}
	consume_skb(skb);
	ip_stats_inc(net, IPSTATS_MIB_FRAGOKS);
	return 0;
}

} // namespace

void
ipv4_copy_metadata(sk_buff *to, const sk_buff *from)
{
	to->packet_type = from->packet_type;
	to->priority = from->priority;
	to->protocol = from->protocol;
	skb_dst_drop(to);
	if (dst *route = skb_dst(from)) {
		dst_hold(route);
		to->dst_ref = reinterpret_cast<uintptr_t>(route);
	}
	to->dev = from->dev;
	to->mark = from->mark;
	IPCB(to)->flags = IPCB(const_cast<sk_buff *>(from))->flags;
	to->tc_class_index = from->tc_class_index;
	if (to->conntrack_ref && atomic_dec_and_test(&to->conntrack_ref->refs))
		nf_conntrack_destroy(to->conntrack_ref);
	to->conntrack_ref = from->conntrack_ref;
	if (to->conntrack_ref)
		atomic_add_return(1, &to->conntrack_ref->refs);
	to->conntrack_info = from->conntrack_info;
}

int
ip_fragment(sk_buff *skb, int (*output)(sk_buff *))
{
	net_namespace *net = dev_net(skb_dst(skb)->dev);
	const iphdr *iph = ip_hdr(skb);
	const unsigned mtu = ipv4_output_mtu(skb);
	const u16 max_seen = IPCB(skb)->frag_max_size;
	if (((iph->frag_off & cpu_to_be16(IP_DF)) && !skb->ignore_dont_fragment) ||
	    (max_seen && max_seen > mtu)) {
		ip_stats_inc(net, IPSTATS_MIB_FRAGFAILS);
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, cpu_to_be32(mtu));
		kfree_skb(skb);
		return -EMSGSIZE;
	}
	const unsigned hlen = ip_hdrlen(skb);
	const unsigned space = mtu - hlen;
	IPCB(skb)->flags |= IPSKB_FRAG_COMPLETE;
	if (skb_shinfo(skb)->frag_chain && fast_path_fits(skb, hlen, space))
		return fragment_fast(net, skb, hlen, output);
	return fragment_slow(net, skb, hlen, space, output);
}

} // namespace kernel
