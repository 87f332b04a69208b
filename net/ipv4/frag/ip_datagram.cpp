// Turning a pending queue into one datagram: the first buffer becomes the packet with the
// IPv4 header, the others hang in its fragment list (already cut for ip_fragment's fast
// path); sending it, flushing a queue, one-shot datagrams on a private cork, and the
// sendpage append of a corked socket.
//
// Process context under the socket lock, or softirq context for reply control sockets.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/checksum.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <lib/byteorder.h>
#include <uapi/net/icmp.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "datagram_internal.h"

namespace kernel {

namespace {

bool
wants_df(const sock *sk, const sk_buff *skb, const dst *route)
{
	const u8 mode = inet_sk(sk)->pmtu_mode;
	return mode == IP_PMTUDISC_DO || mode == IP_PMTUDISC_PROBE ||
	       (skb->len <= route->ops->mtu(route) && ip_dont_fragment(sk, route));
}

} // namespace

sk_buff *
ipv4_build_datagram(sock *sk, flow_key *fl, skb_queue *queue, ipv4_cork *cork)
{
	sk_buff *skb = __skb_queue_chain(queue);
	if (!skb)
		return nullptr;
	inet_sock *inet = inet_sk(sk);
	auto *rt = reinterpret_cast<ipv4_route *>(cork->route);
	skb->ignore_dont_fragment = ipv4_sk_ignores_df(sk);

	iphdr *iph = ip_hdr(skb);
	iph->version = IPVERSION;
	iph->ihl = 5;
	iph->tos = cork->tos != -1 ? static_cast<u8>(cork->tos) : inet->type_of_service;
	iph->frag_off = wants_df(sk, skb, &rt->entry) ? cpu_to_be16(IP_DF) : 0;
	int ttl = cork->ttl;
	if (!ttl)
		ttl = rt->route_type == RTN_MULTICAST ? inet->multicast_ttl
						      : ip_select_ttl(sk, &rt->entry);
	iph->ttl = static_cast<u8>(ttl);
	iph->protocol = static_cast<u8>(sk->protocol);
	iph->saddr = fl->u.ip4.saddr;
	iph->daddr = fl->u.ip4.daddr;
	ip_select_ident_segs(skb, sk, 1);
	if (cork->flags & IPCORK_OPT) {
		iph->ihl = static_cast<u8>(iph->ihl + cork->opt->optlen / 4);
		ip_options_write_header(skb, cork->opt, cork->addr, rt, false);
	}
	skb->priority = cork->tos != -1 ? static_cast<u32>(cork->priority) : sk->priority;
	skb->mark = sk->mark;
	skb->dst_ref = reinterpret_cast<uintptr_t>(cork->route);
	cork->route = nullptr;
	if (iph->protocol == IPPROTO_ICMP)
		icmp_count_output(dev_net(rt->entry.dev), skb->head[skb->l4_off]);
	ipv4_cork_release(cork);
	return skb;
}

int
ipv4_send_datagram(net_namespace *net, sk_buff *skb)
{
	int err = ip_local_out_sk(skb->sock, skb);
	if (err > 0)
		err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
	if (err)
		ip_stats_inc(net, IPSTATS_MIB_OUTDISCARDS);
	return err;
}

int
ipv4_push_pending(sock *sk, flow_key *fl)
{
	inet_sock *inet = inet_sk(sk);
	sk_buff *skb = ipv4_build_datagram(sk, fl, &sk->write_queue, &inet->cork_state.base);
	if (!skb)
		return 0;
	return ipv4_send_datagram(dev_net(skb_dst(skb)->dev), skb);
}

void
ipv4_flush_queue(sock *, skb_queue *queue, ipv4_cork *cork)
{
	while (sk_buff *skb = skb_dequeue_tail(queue))
		kfree_skb(skb);
	ipv4_cork_release(cork);
}

void
ipv4_flush_pending(sock *sk)
{
	ipv4_flush_queue(sk, &sk->write_queue, &inet_sk(sk)->cork_state.base);
}

sk_buff *
ipv4_make_datagram(sock *sk, flow_key *fl, ip_getfrag_fn getfrag, void *from, int length,
		   int transhdrlen, ipv4_send_params *params, ipv4_route **rtp, unsigned flags)
{
	if (flags & MSG_PROBE)
		return nullptr;
	skb_queue queue;
	skb_queue_init(&queue);
	ipv4_cork cork = {};
	if (const int err = ipv4_cork_setup(sk, &cork, params, rtp)) {
		ipv4_cork_release(&cork);
		return ERR_PTR<sk_buff>(err);
	}
	if (const int err = ipv4_append_to_queue(sk, fl, &queue, &cork, &sk->frag, getfrag, from,
						 length, transhdrlen, flags)) {
		ipv4_flush_queue(sk, &queue, &cork);
		return ERR_PTR<sk_buff>(err);
	}
	return ipv4_build_datagram(sk, fl, &queue, &cork);
}

// ---- Sendpage on a corked socket ----

namespace {

bool
merge_page(sk_buff *skb, page *pg, int offset, int len)
{
	skb_shared_block *shinfo = skb_shinfo(skb);
	if (!shinfo->frag_count)
		return false;
	skb_page_frag &last = shinfo->page_frags[shinfo->frag_count - 1];
	if (last.pg != pg || last.offset + last.size != offset)
		return false;
	last.size = static_cast<u16>(last.size + len);
	return true;
}

} // namespace

int
ipv4_append_page(sock *sk, flow_key *fl, page *pg, int offset, int size, unsigned flags)
{
	inet_sock *inet = inet_sk(sk);
	if (inet->header_included)
		return -EPERM;
	if (flags & MSG_PROBE)
		return 0;
	if (skb_queue_empty(&sk->write_queue))
		return -EINVAL;
	ipv4_cork *cork = &inet->cork_state.base;
	auto *rt = reinterpret_cast<ipv4_route *>(cork->route);
	net_device *dev = rt->entry.dev;
	if (!(dev->features & NETIF_F_SG))
		return -EOPNOTSUPP;

	const unsigned hh_len = ipv4_link_reserve(dev);
	const int mtu = int(cork->fragsize);
	const int optlen = (cork->flags & IPCORK_OPT) ? cork->opt->optlen : 0;
	const int fragheaderlen = int(sizeof(iphdr)) + optlen;
	const int maxfraglen = ((mtu - fragheaderlen) & ~7) + fragheaderlen;
	const int maxnonfragsize = ipv4_sk_ignores_df(sk) ? 0xffff : mtu;
	if (cork->length + size > maxnonfragsize - fragheaderlen) {
		ip_queue_local_error(sk, EMSGSIZE, fl->u.ip4.daddr, sk->common.dport,
				     static_cast<u32>(mtu - optlen));
		return -EMSGSIZE;
	}
	sk_buff *skb = skb_peek_tail(&sk->write_queue);
	if (!skb)
		return -EINVAL;

	cork->length += size;
	int err = 0;
	while (size > 0) {
		int len = mtu - int(skb->len);
		if (len < size)
			len = maxfraglen - int(skb->len);
		if (len <= 0) {
			sk_buff *prev = skb;
			const int fraggap = int(prev->len) - maxfraglen;
			const unsigned alloclen = unsigned(fragheaderlen) + hh_len + unsigned(fraggap) + 15;
			skb = sock_wmalloc(sk, alloclen, true, sk->allocation);
			if (!skb) {
				err = -ENOBUFS;
				goto error;
			}
			skb->ip_summed = CSUM_NONE;
			skb->csum = 0;
			skb_reserve(skb, hh_len);
			u8 *data = skb_put(skb, unsigned(fragheaderlen + fraggap));
			skb->l3_off = static_cast<u16>(data - skb->head);
			skb->l4_off = static_cast<u16>(skb->l3_off + fragheaderlen);
			if (fraggap) {
				skb->csum = skb_copy_and_csum_bits(prev, maxfraglen,
								   data + fragheaderlen, fraggap, 0);
				prev->csum = csum_block_sub(prev->csum, skb->csum, 0);
				if (pskb_trim(prev, unsigned(maxfraglen))) {
					kfree_skb(skb);
					err = -ENOMEM;
					goto error;
				}
			}
			skb_queue_tail(&sk->write_queue, skb);
			continue;
		}
		if (len > size)
			len = size;
		if (!merge_page(skb, pg, offset, len)) {
			skb_shared_block *shinfo = skb_shinfo(skb);
			if (shinfo->frag_count == SKB_MAX_FRAGS) {
				err = -EMSGSIZE;
				goto error;
			}
			get_page(pg);
			shinfo->page_frags[shinfo->frag_count++] = {pg, static_cast<u16>(offset),
								    static_cast<u16>(len)};
		}
		if (skb->ip_summed == CSUM_NONE) {
			const u8 *bytes = static_cast<const u8 *>(page_address(pg)) + offset;
			skb->csum = csum_block_add(skb->csum, csum_partial(bytes, unsigned(len), 0),
						   int(skb->len));
		}
		skb->len += unsigned(len);
		skb->data_len += unsigned(len);
		skb->mem_size += unsigned(len);
		atomic_add_return(len, &sk->wmem_alloc);
		offset += len;
		size -= len;
	}
	return 0;
error:
	cork->length -= size;
	ip_stats_inc(dev_net(dev), IPSTATS_MIB_OUTDISCARDS);
	return err;
}

} // namespace kernel
