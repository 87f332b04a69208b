// Appending to a corked IPv6 datagram: the cork set-up at the first append (a private copy
// of the options, the route, the MTU), the size limits, and the layout of the bytes over a
// queue of buffers already cut at fragment boundaries: each but the last holds M bytes from
// its network header on, M leaving room for a fragment header behind the unfragmentable
// part. Linear, or in page fragments on a scatter-gather device.
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ipv6.h>
#include "ipv6_cork.h"
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include "../exthdrs/ipv6_options.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <lib/env.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include <kernel/net/ipv6/ipv6_datagram.h>

namespace kernel {

namespace {

constexpr int max_message = sizeof(ipv6hdr) + IPV6_MAXPLEN;	// 65575

ipv6_opt_hdr *
dup_header(const ipv6_opt_hdr *hdr, gfp_t gfp)
{
	if (!hdr)
		return nullptr;
	const unsigned len = ipv6_optlen(hdr);
	auto *copy = static_cast<ipv6_opt_hdr *>(kmalloc(len, gfp));
	if (copy)
		memcpy(copy, hdr, len);
	return copy;
}

// The cork's copy of the options: each header on its own. Out of line, as most messages
// have none.
[[gnu::noinline]] int
copy_options(sock *sk, ipv6_sock_state *np, const ipv6_option_set *opt)
{
	if (np->cork_opt) {
		warn_slowpath_null("net/ipv6/ip6_output", __LINE__);
		return -EINVAL;
	}
	auto *copy = static_cast<ipv6_option_set *>(kzalloc(static_cast<size_t>(opt->tot_len),
							     sk->allocation));
	if (!copy)
		return -ENOBUFS;
	np->cork_opt = copy;
	copy->tot_len = opt->tot_len;
	copy->opt_flen = opt->opt_flen;
	copy->opt_nflen = opt->opt_nflen;
	copy->dst0opt = dup_header(opt->dst0opt, sk->allocation);
	copy->dst1opt = dup_header(opt->dst1opt, sk->allocation);
	copy->hopopt = dup_header(opt->hopopt, sk->allocation);
	copy->srcrt = reinterpret_cast<ipv6_rt_hdr *>(
		dup_header(reinterpret_cast<const ipv6_opt_hdr *>(opt->srcrt), sk->allocation));
	if ((opt->dst0opt && !copy->dst0opt) || (opt->dst1opt && !copy->dst1opt) ||
	    (opt->hopopt && !copy->hopopt) || (opt->srcrt && !copy->srcrt))
		return -ENOBUFS;
	return 0;
}

int
cork_setup(sock *sk, const ipv6_option_set *opt, const flow_key *fl, dst *route, int hlimit,
	   int tclass)
{
	inet_sock *inet = inet_sk(sk);
	ipv6_sock_state *np = inet6_sk(sk);
	ipv4_cork *cork = &inet->cork_state.base;
	if (opt) {
		if (int err = copy_options(sk, np, opt))
			return err;
	}
	// A cork whose first append failed before anything was queued may still hold the
	// previous route when its owner did not flush it.
	if (cork->route)
		dst_release(cork->route);
	dst_hold(route);
	cork->route = route;
	inet->cork_state.fl = *fl;
	np->cork_hop_limit = static_cast<u8>(hlimit);
	np->cork_tclass = static_cast<u8>(tclass);
	cork->fragsize = ip6_cork_fragsize(np, route);
	if (ip6_cork_allfrag(route))
		cork->flags |= IP6CORK_ALLFRAG;
	cork->length = 0;
	return 0;
}

struct geometry {
	int mtu;
	int fragheaderlen;	// F
	int maxfraglen;		// M
	unsigned hh_len;	// H
	bool allfrag;
};

geometry
geometry_of(const ipv4_cork *cork, const ipv6_option_set *opt)
{
	geometry g;
	g.mtu = static_cast<int>(cork->fragsize);
	g.fragheaderlen = static_cast<int>(sizeof(ipv6hdr)) + (opt ? opt->opt_nflen : 0);
	g.maxfraglen = ((g.mtu - g.fragheaderlen) & ~7) + g.fragheaderlen -
		       static_cast<int>(sizeof(frag_hdr));
	g.hh_len = dev_link_reserve(cork->route->dev);
	g.allfrag = cork->flags & IP6CORK_ALLFRAG;
	return g;
}

bool
local_fragmentation_allowed(const ipv6_sock_state *np)
{
	return np->pmtudisc < IPV6_PMTUDISC_DO || np->pmtudisc == IPV6_PMTUDISC_OMIT;
}

// The size rules: 0, or -EMSGSIZE with the usable MTU reported.
int
check_size(sock *sk, const ipv4_cork *cork, const ipv6_option_set *opt, const geometry &g,
	   int length, bool dontfrag, const flow_key *fl)
{
	if (g.mtu > max_message)
		return 0;
	const int headersize = static_cast<int>(sizeof(ipv6hdr)) +
			       (opt ? opt->opt_flen + opt->opt_nflen : 0) +
			       (g.allfrag ? static_cast<int>(sizeof(frag_hdr)) : 0);
	const u32 usable = static_cast<u32>(g.mtu - headersize + static_cast<int>(sizeof(ipv6hdr)));
	if (cork->length + length > g.mtu - headersize && dontfrag &&
	    (sk->protocol == IPPROTO_UDP || sk->protocol == IPPROTO_RAW)) {
		ipv6_local_rxpmtu_queue(sk, fl, usable);
		ipv6_local_error_queue(sk, EMSGSIZE, fl, usable);
		return -EMSGSIZE;
	}
	const int maxnonfragsize = local_fragmentation_allowed(inet6_sk(sk)) ? max_message : g.mtu;
	if (cork->length + length > maxnonfragsize - headersize) {
		ipv6_local_error_queue(sk, EMSGSIZE, fl, usable);
		return -EMSGSIZE;
	}
	return 0;
}

bool
can_coalesce(const sk_buff *skb, const skb_page_frag *pfrag)
{
	const skb_shared_block *shinfo = skb_shinfo(skb);
	if (!shinfo->frag_count)
		return false;
	const skb_page_frag &last = shinfo->page_frags[shinfo->frag_count - 1];
	return last.pg == pfrag->pg && last.offset + last.size == pfrag->offset;
}

// Adds up to copy bytes to the last buffer's pages: the bytes added or a negative error.
int
append_to_pages(sock *sk, sk_buff *skb, ip_getfrag_fn getfrag, void *from, int offset,
		int copy)
{
	skb_page_frag *pfrag = &sk->frag;
	skb_shared_block *shinfo = skb_shinfo(skb);
	if (!sk_page_frag_refill(sk, pfrag))
		return -ENOMEM;
	if (!can_coalesce(skb, pfrag)) {
		if (shinfo->frag_count == SKB_MAX_FRAGS)
			return -EMSGSIZE;
		shinfo->page_frags[shinfo->frag_count++] = {pfrag->pg, pfrag->offset, 0};
		get_page(pfrag->pg);
	}
	const int room = static_cast<int>(pfrag->size) - static_cast<int>(pfrag->offset);
	if (copy > room)
		copy = room;
	char *to = static_cast<char *>(page_address(pfrag->pg)) + pfrag->offset;
	if (getfrag(from, to, offset, copy, static_cast<int>(skb->len), skb) < 0)
		return -EFAULT;
	pfrag->offset = static_cast<u16>(pfrag->offset + copy);
	skb_page_frag &last = shinfo->page_frags[shinfo->frag_count - 1];
	last.size = static_cast<u16>(last.size + copy);
	skb->len += static_cast<unsigned>(copy);
	skb->data_len += static_cast<unsigned>(copy);
	skb->mem_size += static_cast<unsigned>(copy);
	atomic_add_return(copy, &sk->wmem_alloc);
	return copy;
}

// What one append carries through the fill loop.
struct append_state {
	ip_getfrag_fn getfrag;
	void *from;
	int offset;		// in the source
	int length;		// still to place
	int transhdrlen;	// first buffer only
	int dst_exthdrlen;	// first buffer only
	unsigned flags;
};

sk_buff *
allocate_buffer(sock *sk, const append_state &st, unsigned size, int *err)
{
	if (st.transhdrlen)
		return sock_alloc_send_skb(sk, size, st.flags & MSG_DONTWAIT, err);
	sk_buff *skb = nullptr;
	if (atomic_read(&sk->wmem_alloc) <= 2 * sk_sndbuf_unlocked(sk))
		skb = sock_wmalloc(sk, size, true, sk->allocation);
	if (!skb)
		*err = -ENOBUFS;
	return skb;
}

// A new buffer with room for alloclen bytes behind the link reserve, fraglen of them laid
// out from its network header on (the transport header fragheaderlen bytes in): null with
// *err set when there is no room or memory.
sk_buff *
laid_out_buffer(sock *sk, const append_state &st, int alloclen, unsigned hh_len, int fraglen,
		int fragheaderlen, int *err)
{
	sk_buff *skb = allocate_buffer(sk, st, static_cast<unsigned>(alloclen) + hh_len, err);
	if (!skb)
		return nullptr;
	skb->protocol = cpu_to_be16(0x86dd);
	skb->ip_summed = CSUM_NONE;
	skb->csum = 0;
	skb_reserve(skb, hh_len + sizeof(frag_hdr) + static_cast<unsigned>(st.dst_exthdrlen));
	u8 *data = skb_put(skb, static_cast<unsigned>(fraglen));
	skb->l3_off = static_cast<u16>(data - skb->head);
	skb->l4_off = static_cast<u16>(skb->l3_off + fragheaderlen);
	return skb;
}

// Copies copy bytes of the source behind the transport header room at data (gap bytes of
// the packet already there) and queues skb as the last buffer: 0, or an error with skb
// freed. The socket's lock keeps the write queue to this caller.
int
fill_and_queue(sock *sk, sk_buff *skb, append_state *st, u8 *data, int copy, int gap)
{
	if (copy < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	if (copy > 0 && st->getfrag(st->from, reinterpret_cast<char *>(data + st->transhdrlen),
				    st->offset, copy, gap, skb) < 0) {
		kfree_skb(skb);
		return -EFAULT;
	}
	st->offset += copy;
	st->transhdrlen = 0;
	st->dst_exthdrlen = 0;
	skb_queue *queue = &sk->write_queue;
	__skb_insert(skb, queue->prev, skb_queue_as_skb(queue), queue);
	return 0;
}

// A new buffer behind prev (or the first), the bytes of prev beyond M moved in: 0 or error.
int
add_buffer(sock *sk, const ipv4_cork *cork, geometry g, append_state *st, sk_buff *prev)
{
	const dst *route = cork->route;
	if (!prev)
		g.mtu -= route->header_room;	// the first buffer also holds the route's headers
	g.maxfraglen = ((g.mtu - g.fragheaderlen) & ~7) + g.fragheaderlen -
		       static_cast<int>(sizeof(frag_hdr));
	const int fraggap = prev ? static_cast<int>(prev->len) - g.maxfraglen : 0;
	const int threshold = cork->length <= g.mtu && !g.allfrag ? g.mtu : g.maxfraglen;
	int datalen = st->length + fraggap;
	const bool last = datalen <= threshold - g.fragheaderlen;
	if (!last)
		datalen = g.maxfraglen - g.fragheaderlen - route->trailer_room;
	const int fraglen = datalen + g.fragheaderlen;
	const bool sg = route->dev->features & NETIF_F_SG;
	int alloclen = (st->flags & MSG_MORE) && !sg ? g.mtu : datalen + g.fragheaderlen;
	alloclen += st->dst_exthdrlen + route->trailer_room;
	if (!last)
		datalen += route->trailer_room;
	alloclen += sizeof(frag_hdr);

	int err = 0;
	sk_buff *skb = laid_out_buffer(sk, *st, alloclen, g.hh_len, fraglen, g.fragheaderlen, &err);
	if (!skb)
		return err;
	u8 *data = skb->head + skb->l4_off;
	if (fraggap > 0) {
		skb->csum = skb_copy_and_csum_bits(prev, g.maxfraglen, data + st->transhdrlen,
						   fraggap, 0);
		prev->csum = csum_block_sub(prev->csum, skb->csum, 0);
		data += fraggap;
		if (pskb_trim(prev, static_cast<unsigned>(g.maxfraglen))) {
			kfree_skb(skb);
			return -ENOMEM;
		}
	}
	const int gap = fraggap > 0 ? fraggap : 0;
	const int remaining = st->length - (datalen - gap);
	err = fill_and_queue(sk, skb, st, data, datalen - st->transhdrlen - gap, gap);
	if (!err)
		st->length = remaining;
	return err;
}

// The first append of a message without options, on a route that adds no headers,
// trailers or fragment headers, whose bytes fit the cork's MTU whole: the size rules cannot
// refuse it and the fill below would make one buffer of it, exactly as sized here.
bool
fits_one_buffer(const ipv4_cork *cork, const ipv6_option_set *opt, const dst *route,
		int length, unsigned flags)
{
	return !opt && !(flags & MSG_MORE) && !(cork->flags & IP6CORK_ALLFRAG) &&
	       !route->header_room && !route->trailer_room && length > 0 &&
	       length <= static_cast<int>(cork->fragsize) - static_cast<int>(sizeof(ipv6hdr));
}

// The whole message in one buffer: 0, or an error with nothing queued.
int
append_one_buffer(sock *sk, ipv4_cork *cork, append_state *st)
{
	const dst *route = cork->route;
	cork->length = st->length;
	constexpr int fragheaderlen = sizeof(ipv6hdr);
	const int fraglen = st->length + fragheaderlen;
	int err = 0;
	sk_buff *skb = laid_out_buffer(sk, *st, fraglen + int(sizeof(frag_hdr)),
				       dev_link_reserve(route->dev), fraglen, fragheaderlen, &err);
	if (skb)
		err = fill_and_queue(sk, skb, st, skb->head + skb->l4_off,
				     st->length - st->transhdrlen, 0);
	if (!err)
		return 0;
	cork->length = 0;
	ip6_stats_inc(dev_net(route->dev), __in6_dev_get(route->dev), IPSTATS6_OUTDISCARDS);
	return err;
}

// Fills the last buffer up to its boundary: the bytes placed (0: a new buffer is needed)
// or a negative error.
int
fill_last(sock *sk, sk_buff *skb, const ipv4_cork *cork, const geometry &g, append_state *st)
{
	int copy = (cork->length <= g.mtu && !g.allfrag ? g.mtu : g.maxfraglen) -
		   static_cast<int>(skb->len);
	if (copy < st->length)
		copy = g.maxfraglen - static_cast<int>(skb->len);
	if (copy <= 0)
		return 0;
	if (copy > st->length)
		copy = st->length;
	if (!(cork->route->dev->features & NETIF_F_SG)) {
		const unsigned off = skb->len;
		if (st->getfrag(st->from, reinterpret_cast<char *>(skb_put(skb, static_cast<unsigned>(copy))),
				st->offset, copy, static_cast<int>(off), skb) < 0) {
			skb_trim(skb, off);
			return -EFAULT;
		}
	} else {
		copy = append_to_pages(sk, skb, st->getfrag, st->from, st->offset, copy);
		if (copy < 0)
			return copy;
	}
	st->offset += copy;
	st->length -= copy;
	return copy;
}

// The fill of the general case: bytes past the first buffer, options, route headers, an
// appended message. dst_exthdrlen: the route's header room, first append only.
[[gnu::noinline]] int
append_general(sock *sk, ip_getfrag_fn getfrag, void *from, int length, int transhdrlen,
	       int dst_exthdrlen, const flow_key *fl, dst *route, unsigned flags, bool dontfrag)
{
	ipv4_cork *cork = &inet_sk(sk)->cork_state.base;
	const ipv6_option_set *opt = inet6_sk(sk)->cork_opt;
	const geometry g = geometry_of(cork, opt);
	if (int err = check_size(sk, cork, opt, g, length, dontfrag, fl))
		return err;

	cork->length += length;
	append_state st = {getfrag, from, 0, length, transhdrlen, dst_exthdrlen, flags};
	int err = 0;
	while (st.length > 0) {
		sk_buff *last = skb_peek_tail(&sk->write_queue);
		const int placed = last ? fill_last(sk, last, cork, g, &st) : 0;
		if (placed < 0) {
			err = placed;
			break;
		}
		if (placed == 0 && (err = add_buffer(sk, cork, g, &st, last)))
			break;
	}
	if (!err)
		return 0;
	cork->length -= st.length;
	ip6_stats_inc(dev_net(route->dev), __in6_dev_get(route->dev), IPSTATS6_OUTDISCARDS);
	return err;
}

} // namespace

int
ip6_append_data(sock *sk, ip_getfrag_fn getfrag, void *from, int length, int transhdrlen,
		int hlimit, int tclass, const ipv6_option_set *opt, const flow_key *fl, dst *route,
		unsigned flags, bool dontfrag)
{
	if (flags & MSG_PROBE)
		return 0;
	inet_sock *inet = inet_sk(sk);
	ipv4_cork *cork = &inet->cork_state.base;
	if (!skb_queue_empty(&sk->write_queue))
		return append_general(sk, getfrag, from, length, 0, 0, &inet->cork_state.fl,
				      cork->route, flags, dontfrag);
	if (int err = cork_setup(sk, opt, fl, route, hlimit, tclass))
		return err;
	const ipv6_option_set *frozen = inet6_sk(sk)->cork_opt;
	if (fits_one_buffer(cork, frozen, route, length, flags)) {
		append_state st = {getfrag, from, 0, length, transhdrlen, 0, flags};
		return append_one_buffer(sk, cork, &st);
	}
	// The first packet carries the headers that go behind a fragment header.
	const int exthdrlen = frozen ? frozen->opt_flen : 0;
	return append_general(sk, getfrag, from, length + exthdrlen, transhdrlen + exthdrlen,
			      route->header_room, fl, route, flags, dontfrag);
}

} // namespace kernel
