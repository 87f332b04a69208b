// Appending user or kernel data to a pending datagram: the cork set-up, and the layout of
// the bytes over a queue of buffers already cut at fragment boundaries (each but the last
// holds maxfraglen bytes from its network header on), linear or, on a scatter-gather
// device, in page fragments. The fragment-copy callbacks for user and kernel data.
//
// Process context under the socket lock, or softirq context for the control sockets that
// send replies; output counters change with bottom halves off.
#include <kernel/errno.h>
#include <kernel/checksum.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <lib/iovec.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>

#include "datagram_internal.h"

namespace kernel {

// ---- Copy callbacks ----

int
ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, sk_buff *skb)
{
	const auto *iov = static_cast<const iovec *>(from);
	if (skb->ip_summed == CSUM_PARTIAL) {
		if (memcpy_fromiovecend(to, iov, static_cast<size_t>(offset),
					static_cast<size_t>(len)) < 0)
			return -EFAULT;
		return 0;
	}
	u32 csum = 0;
	if (csum_partial_copy_fromiovecend(reinterpret_cast<u8 *>(to), iov, offset,
					   static_cast<unsigned>(len), &csum) < 0)
		return -EFAULT;
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

int
ipv4_reply_copy_bits(void *from, char *to, int offset, int len, int odd, sk_buff *skb)
{
	const u32 csum = csum_partial_copy_nocheck(static_cast<const char *>(from) + offset, to,
						   static_cast<size_t>(len), 0);
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

// ---- The cork ----

bool
ipv4_sk_ignores_df(const sock *sk)
{
	const u8 mode = inet_sk(sk)->pmtu_mode;
	return mode < IP_PMTUDISC_DO || mode == IP_PMTUDISC_OMIT;
}

unsigned
ipv4_link_reserve(const net_device *dev)
{
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}

void
ipv4_cork_release(ipv4_cork *cork)
{
	if (cork->flags & IPCORK_OPT) {
		kfree(cork->opt);
		cork->opt = nullptr;
		cork->flags &= ~IPCORK_OPT;
	}
	if (cork->route) {
		dst_release(cork->route);
		cork->route = nullptr;
	}
}

int
ipv4_cork_setup(sock *sk, ipv4_cork *cork, ipv4_send_params *params, ipv4_route **rtp)
{
	if (const ip_options_holder *holder = params->opt) {
		if (!cork->opt) {
			cork->opt = static_cast<ip_option_info *>(kmalloc(IPCORK_OPT_BYTES,
									  sk->allocation));
			if (!cork->opt)
				return -ENOBUFS;
		}
		memcpy(cork->opt, &holder->opt, sizeof(ip_option_info) + holder->opt.optlen);
		cork->flags |= IPCORK_OPT;
		cork->addr = params->addr;
	}
	ipv4_route *rt = *rtp;
	if (!rt)
		return -EFAULT;
	*rtp = nullptr;
	// A cork whose first append failed before anything was queued may still hold the
	// previous route when its owner did not flush it.
	if (cork->route)
		dst_release(cork->route);
	cork->fragsize = inet_sk(sk)->pmtu_mode >= IP_PMTUDISC_PROBE
				 ? rt->entry.dev->mtu
				 : rt->entry.ops->mtu(&rt->entry);
	cork->route = &rt->entry;
	cork->length = 0;
	cork->ttl = params->ttl;
	cork->tos = params->tos;
	cork->priority = params->priority;
	cork->tx_flags = params->tx_flags;
	return 0;
}

// ---- Layout ----

namespace {

constexpr u8 tx_software_stamps = SKB_TX_SW_STAMP | SKB_TX_SCHED_STAMP | SKB_TX_ACK_STAMP;

// The sizes one append cuts with.
struct append_geometry {
	int mtu;
	int fragheaderlen;	// IPv4 header with the cork's options
	int maxfraglen;		// a non-last fragment's length: its data a multiple of 8
	int maxnonfragsize;	// the longest datagram
	unsigned hh_len;
};

append_geometry
geometry_of(const sock *sk, const ipv4_cork *cork)
{
	append_geometry g;
	g.mtu = int(cork->fragsize);
	g.fragheaderlen = int(sizeof(iphdr)) + ((cork->flags & IPCORK_OPT) ? cork->opt->optlen : 0);
	g.maxfraglen = ((g.mtu - g.fragheaderlen) & ~7) + g.fragheaderlen;
	g.maxnonfragsize = ipv4_sk_ignores_df(sk) ? 0xffff : g.mtu;
	g.hh_len = ipv4_link_reserve(cork->route->dev);
	return g;
}

bool
too_long(sock *sk, const flow_key *fl, ipv4_cork *cork, const append_geometry &g, int length)
{
	if (cork->length + length <= g.maxnonfragsize - g.fragheaderlen)
		return false;
	const int optlen = (cork->flags & IPCORK_OPT) ? cork->opt->optlen : 0;
	ip_queue_local_error(sk, EMSGSIZE, fl->u.ip4.daddr, sk->common.dport,
			     static_cast<u32>(g.mtu - optlen));
	return true;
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

void
grow_paged(sock *sk, sk_buff *skb, int copy)
{
	skb->len += unsigned(copy);
	skb->data_len += unsigned(copy);
	skb->mem_size += unsigned(copy);
	atomic_add_return(copy, &sk->wmem_alloc);
}

// Adds copy bytes to the last buffer's page part, in the page fragment pfrag: the bytes
// added (at most what is left in the page) or a negative error.
int
append_to_pages(sock *sk, sk_buff *skb, skb_page_frag *pfrag, ip_getfrag_fn getfrag,
		void *from, int offset, int copy)
{
	skb_shared_block *shinfo = skb_shinfo(skb);
	if (!sk_page_frag_refill(sk, pfrag))
		return -ENOMEM;
	if (!can_coalesce(skb, pfrag)) {
		if (shinfo->frag_count == SKB_MAX_FRAGS)
			return -EMSGSIZE;
		shinfo->page_frags[shinfo->frag_count++] = {pfrag->pg, pfrag->offset, 0};
		get_page(pfrag->pg);
	}
	const int room = int(pfrag->size) - int(pfrag->offset);
	if (copy > room)
		copy = room;
	char *to = static_cast<char *>(page_address(pfrag->pg)) + pfrag->offset;
	if (getfrag(from, to, offset, copy, int(skb->len), skb) < 0)
		return -EFAULT;
	pfrag->offset = static_cast<u16>(pfrag->offset + copy);
	shinfo->page_frags[shinfo->frag_count - 1].size =
		static_cast<u16>(shinfo->page_frags[shinfo->frag_count - 1].size + copy);
	grow_paged(sk, skb, copy);
	return copy;
}

} // namespace

int
ipv4_append_to_queue(sock *sk, flow_key *fl, skb_queue *queue, ipv4_cork *cork,
		     skb_page_frag *pfrag, ip_getfrag_fn getfrag, void *from, int length,
		     int transhdrlen, unsigned flags)
{
	ipv4_route *rt = reinterpret_cast<ipv4_route *>(cork->route);
	net_device *dev = rt->entry.dev;
	net_namespace *net = dev_net(dev);
	int exthdrlen = skb_queue_empty(queue) ? rt->entry.header_room : 0;
	const append_geometry g = geometry_of(sk, cork);
	const bool sg = dev->features & NETIF_F_SG;

	u32 tskey = 0;
	if ((cork->tx_flags & tx_software_stamps) && (sk->tsflags & SOF_TIMESTAMPING_OPT_ID))
		tskey = sk->tskey++;

	if (too_long(sk, fl, cork, g, length))
		return -EMSGSIZE;

	// Only a datagram that fits one MTU may leave its checksum to the device.
	u32 csummode = CSUM_NONE;
	if (transhdrlen && length + g.fragheaderlen <= g.mtu &&
	    (dev->features & (NETIF_F_IP_CSUM | NETIF_F_HW_CSUM)) && !exthdrlen)
		csummode = CSUM_PARTIAL;

	cork->length += length;
	int offset = 0;
	int err = 0;
	sk_buff *skb = skb_peek_tail(queue);
	while (length > 0) {
		int copy = skb ? g.mtu - int(skb->len) : 0;
		if (skb && copy < length)
			copy = g.maxfraglen - int(skb->len);
		if (skb && copy > 0) {
			if (copy > length)
				copy = length;
			if (!sg) {
				const int off = int(skb->len);
				if (getfrag(from, reinterpret_cast<char *>(skb_put(skb, unsigned(copy))),
					    offset, copy, off, skb) < 0) {
					skb_trim(skb, unsigned(off));
					err = -EFAULT;
					goto error;
				}
			} else {
				copy = append_to_pages(sk, skb, pfrag, getfrag, from, offset, copy);
				if (copy < 0) {
					err = copy;
					goto error;
				}
			}
			offset += copy;
			length -= copy;
			continue;
		}

		// A new buffer; the bytes of the previous one beyond its fragment boundary move in.
		sk_buff *prev = skb;
		const int fraggap = prev ? int(prev->len) - g.maxfraglen : 0;
		int datalen = length + fraggap;
		if (datalen > g.mtu - g.fragheaderlen)
			datalen = g.maxfraglen - g.fragheaderlen;
		const int fraglen = datalen + g.fragheaderlen;
		int alloclen = ((flags & MSG_MORE) && !sg) ? g.mtu : fraglen;
		alloclen += exthdrlen;
		if (datalen == length + fraggap)
			alloclen += rt->entry.trailer_room;
		const unsigned size = unsigned(alloclen) + g.hh_len + 15;
		if (transhdrlen) {
			skb = sock_alloc_send_skb(sk, size, flags & MSG_DONTWAIT, &err);
		} else {
			skb = nullptr;
			if (atomic_read(&sk->wmem_alloc) <= 2 * sk_sndbuf_unlocked(sk))
				skb = sock_wmalloc(sk, size, true, sk->allocation);
			if (!skb)
				err = -ENOBUFS;
		}
		if (!skb)
			goto error;
		skb->ip_summed = csummode;
		skb->csum = 0;
		skb_reserve(skb, g.hh_len);
		skb_shinfo(skb)->tx_marks = cork->tx_flags;
		cork->tx_flags = 0;
		skb_shinfo(skb)->stamp_key = tskey;
		tskey = 0;

		u8 *data = skb_put(skb, unsigned(fraglen + exthdrlen));
		skb->l3_off = static_cast<u16>(data - skb->head + exthdrlen);
		skb->l4_off = static_cast<u16>(skb->l3_off + g.fragheaderlen);
		data += g.fragheaderlen + exthdrlen;
		if (fraggap > 0) {
			skb->csum = skb_copy_and_csum_bits(prev, g.maxfraglen, data + transhdrlen,
							   fraggap, 0);
			prev->csum = csum_block_sub(prev->csum, skb->csum, 0);
			data += fraggap;
			if (pskb_trim(prev, unsigned(g.maxfraglen))) {
				kfree_skb(skb);
				err = -ENOMEM;
				goto error;
			}
		}
		copy = datalen - transhdrlen - (fraggap > 0 ? fraggap : 0);
		if (copy > 0 && getfrag(from, reinterpret_cast<char *>(data + transhdrlen), offset,
					copy, fraggap, skb) < 0) {
			kfree_skb(skb);
			err = -EFAULT;
			goto error;
		}
		offset += copy;
		length -= datalen - (fraggap > 0 ? fraggap : 0);
		transhdrlen = 0;
		exthdrlen = 0;
		csummode = CSUM_NONE;
		skb_queue_tail(queue, skb);
	}
	return 0;
error:
	cork->length -= length;
	ip_stats_inc(net, IPSTATS_MIB_OUTDISCARDS);
	return err;
}

int
ipv4_append_data(sock *sk, flow_key *fl, ip_getfrag_fn getfrag, void *from, int length,
		 int transhdrlen, ipv4_send_params *params, ipv4_route **rtp, unsigned flags)
{
	if (flags & MSG_PROBE)
		return 0;
	inet_sock *inet = inet_sk(sk);
	if (skb_queue_empty(&sk->write_queue)) {
		if (const int err = ipv4_cork_setup(sk, &inet->cork_state.base, params, rtp))
			return err;
	} else {
		transhdrlen = 0;
	}
	return ipv4_append_to_queue(sk, fl, &sk->write_queue, &inet->cork_state.base, &sk->frag,
				    getfrag, from, length, transhdrlen, flags);
}

} // namespace kernel
