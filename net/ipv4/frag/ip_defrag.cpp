// IPv4 reassembly: the IPv4 family of fragment queues (key, hash, distance rule), the
// placing of one fragment among the held ones (newer data wins where they overlap), the
// gluing of a complete set into one packet, and the expiry that answers with Time Exceeded
// when the first fragment was held.
//
// Runs in softirq context (receive and timers); queues are changed only there.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/hash.h>
#include <lib/string.h>
#include <uapi/net/icmp.h>
#include <uapi/netlink/rtnetlink.h>

#include "frag_internal.h"

namespace kernel {

// Index: the queue's ECN bits (bit 0 Not-ECT, 1 ECT(1), 2 ECT(0), 3 CE).
const u8 ip_frag_ecn_table[16] = {
	0, 0, 0, IPFRAG_ECN_INVALID, 0, IPFRAG_ECN_INVALID, 0, IPFRAG_ECN_INVALID,
	0, IPFRAG_ECN_INVALID, 3, IPFRAG_ECN_INVALID, 3, IPFRAG_ECN_INVALID, 3,
	IPFRAG_ECN_INVALID,
};

namespace {

struct ip4_create_arg {
	const iphdr *iph;
	u32 user;
};

bool seed_drawn;

unsigned
ipv4_frag_hash_words(u16 id, u32 saddr, u32 daddr, u8 prot)
{
	if (!seed_drawn) {
		get_random_bytes(&ip4_frags.rnd, sizeof(ip4_frags.rnd));
		seed_drawn = true;
	}
	return hash_lookup3_3words((u32{id} << 16) | prot, saddr, daddr, ip4_frags.rnd);
}

unsigned
ip4_hashfn(const inet_frag_reasm_queue *q)
{
	const auto *qp = reinterpret_cast<const ipq *>(q);
	return ipv4_frag_hash_words(qp->id, qp->saddr, qp->daddr, qp->protocol);
}

bool
ip4_frag_match(const inet_frag_reasm_queue *q, const void *a)
{
	const auto *qp = reinterpret_cast<const ipq *>(q);
	const auto *arg = static_cast<const ip4_create_arg *>(a);
	return qp->id == arg->iph->id && qp->saddr == arg->iph->saddr &&
	       qp->daddr == arg->iph->daddr && qp->protocol == arg->iph->protocol &&
	       qp->user == arg->user;
}

u8
ip4_frag_ecn(u8 tos)
{
	return static_cast<u8>(1u << (tos & 3));
}

net_namespace *
net_of(const inet_frag_reasm_queue *q)
{
	return container_of(q->net, net_namespace, ipv4.frags);
}

void
ip4_frag_init(inet_frag_reasm_queue *q, const void *a)
{
	auto *qp = reinterpret_cast<ipq *>(q);
	const auto *arg = static_cast<const ip4_create_arg *>(a);
	qp->protocol = arg->iph->protocol;
	qp->id = arg->iph->id;
	qp->ecn = ip4_frag_ecn(arg->iph->tos);
	qp->saddr = arg->iph->saddr;
	qp->daddr = arg->iph->daddr;
	qp->user = arg->user;
	qp->peer = sysctl_ipfrag_max_dist
			   ? inet_getpeer_v4(inet_peer_base_ipv4(net_of(q)), arg->iph->saddr, 1)
			   : nullptr;
}

void
ip4_frag_free(inet_frag_reasm_queue *q)
{
	auto *qp = reinterpret_cast<ipq *>(q);
	if (qp->peer)
		inet_putpeer(qp->peer);
}

void
ipq_put(ipq *qp)
{
	inet_frag_put(&qp->q, &ip4_frags);
}

void
ipq_kill(ipq *qp)
{
	inet_frag_kill(&qp->q, &ip4_frags);
}

// The sender of an expired packet learns of it only when the first fragment came, and
// never for the packet-socket fanout or a connection-tracking user's foreign packet.
void
send_time_exceeded(ipq *qp)
{
	net_namespace *net = net_of(&qp->q);
	sk_buff *head = qp->q.fragments;
	if (!(qp->q.flags & INET_FRAG_FIRST_IN) || !head)
		return;
	rcu_read_lock();
	head->dev = dev_get_by_index_rcu(net, qp->iif);
	if (head->dev) {
		const iphdr *iph = ip_hdr(head);
		skb_dst_drop(head);
		const int err = ip_route_input_noref(head, iph->daddr, iph->saddr, iph->tos,
						     head->dev);
		const bool foreign = qp->user >= IP_DEFRAG_CONNTRACK_FIRST &&
				     qp->user <= IP_DEFRAG_CONNTRACK_LAST &&
				     skb_route(head)->route_type != RTN_LOCAL;
		if (!err && qp->user != IP_DEFRAG_AF_PACKET && !foreign)
			icmp_send(head, ICMP_TIME_EXCEEDED, ICMP_EXC_FRAGTIME, 0);
		skb_dst_drop(head);
	}
	rcu_read_unlock();
}

void
ip_expire(unsigned long data)
{
	auto *qp = reinterpret_cast<ipq *>(data);
	net_namespace *net = net_of(&qp->q);
	if (!(qp->q.flags & INET_FRAG_COMPLETE)) {
		ipq_kill(qp);
		ip_stats_inc(net, IPSTATS_MIB_REASMFAILS);
		if (!(qp->q.flags & INET_FRAG_EVICTED)) {
			ip_stats_inc(net, IPSTATS_MIB_REASMTIMEOUT);
			send_time_exceeded(qp);
		}
	}
	ipq_put(qp);
}

ipq *
ip_find(net_namespace *net, const iphdr *iph, u32 user)
{
	const ip4_create_arg arg = {iph, user};
	const unsigned hash = ipv4_frag_hash_words(iph->id, iph->saddr, iph->daddr,
						   iph->protocol);
	inet_frag_reasm_queue *q = inet_frag_find(&net->ipv4.frags, &ip4_frags, &arg, hash);
	if (IS_ERR_OR_NULL(q)) {
		inet_frag_maybe_warn_overflow(q, "IPv4: ");
		return nullptr;
	}
	return reinterpret_cast<ipq *>(q);
}

void
free_held_fragments(ipq *qp)
{
	int sum = 0;
	for (sk_buff *fp = qp->q.fragments; fp;) {
		sk_buff *next = fp->next;
		sum += static_cast<int>(fp->mem_size);
		kfree_skb(fp);
		fp = next;
	}
	sub_frag_mem_limit(qp->q.net, sum);
}

// Fragments of other packets from the same source between two of this one: too many and
// the queue starts over. 0, or -ETIMEDOUT when the queue was expiring anyway.
int
ip_frag_too_far(ipq *qp)
{
	const unsigned start = qp->rid;
	const unsigned end = static_cast<unsigned>(atomic_add_return(1, &qp->peer->rid));
	qp->rid = end;
	if (!qp->q.fragments || end - start <= static_cast<unsigned>(sysctl_ipfrag_max_dist))
		return 0;
	ip_stats_inc(net_of(&qp->q), IPSTATS_MIB_REASMFAILS);
	if (!mod_timer(&qp->q.timer, jiffies + static_cast<unsigned long>(qp->q.net->timeout))) {
		// The timer had fired: re-arming it took a new reference for it.
		atomic_add_return(1, &qp->q.refcnt);
		ipq_kill(qp);
		return -ETIMEDOUT;
	}
	free_held_fragments(qp);
	qp->q.flags = 0;
	qp->q.len = 0;
	qp->q.meat = 0;
	qp->q.fragments = nullptr;
	qp->q.fragments_tail = nullptr;
	qp->iif = 0;
	qp->ecn = 0;
	return 0;
}

void
checksum_none_unless_unnecessary(sk_buff *skb)
{
	if (skb->ip_summed != CSUM_UNNECESSARY)
		skb->ip_summed = CSUM_NONE;
}

// Pulls len bytes off a held or new fragment's front: 0 or -ENOMEM.
int
cut_front(sk_buff *skb, unsigned len)
{
	if (!pskb_may_pull(skb, len))
		return -ENOMEM;
	skb_pull(skb, len);
	checksum_none_unless_unnecessary(skb);
	return 0;
}

int ip_frag_reasm(ipq *qp, sk_buff *prev, net_device *dev);

// Places skb among the held fragments, cutting what overlaps (newer data wins): 1 when
// the set is now complete, 0 when skb is held, or a negative error (skb not taken).
int
ip_frag_place(ipq *qp, sk_buff *skb, sk_buff **prev_out)
{
	if (qp->q.flags & INET_FRAG_COMPLETE)
		return -ENOENT;
	if (!(IPCB(skb)->flags & IPSKB_FRAG_COMPLETE) && qp->peer && sysctl_ipfrag_max_dist) {
		if (const int err = ip_frag_too_far(qp))
			return err;
	}

	const iphdr *iph = ip_hdr(skb);
	const u16 frag_off = be16_to_cpu(iph->frag_off);
	int offset = (frag_off & IP_OFFSET) << 3;
	const int ihl = static_cast<int>(ip_hdrlen(skb));
	const int network_from_data = int(skb->l3_off) - int(skb->data - skb->head);
	int end = offset + int(skb->len) - network_from_data - ihl;

	if (!(frag_off & IP_MF)) {
		if (end < qp->q.len ||
		    ((qp->q.flags & INET_FRAG_LAST_IN) && end != qp->q.len))
			return -EINVAL;
		qp->q.flags |= INET_FRAG_LAST_IN;
		qp->q.len = end;
	} else {
		if (end & 7) {
			end &= ~7;
			checksum_none_unless_unnecessary(skb);
		}
		if (end > qp->q.len) {
			if (qp->q.flags & INET_FRAG_LAST_IN)
				return -EINVAL;
			qp->q.len = end;
		}
	}
	if (end == offset)
		return -EINVAL;

	if (cut_front(skb, static_cast<unsigned>(network_from_data + ihl)))
		return -ENOMEM;
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;
	if (const int err = pskb_trim(skb, static_cast<unsigned>(end - offset)))
		return err;

	// Place: behind the tail when it starts below offset, else before the first held
	// fragment at or past offset.
	sk_buff *prev = qp->q.fragments_tail;
	sk_buff *next = nullptr;
	if (!prev || FRAG_CB(prev)->offset < offset) {
		next = nullptr;
	} else {
		prev = nullptr;
		for (next = qp->q.fragments; next; next = next->next) {
			if (FRAG_CB(next)->offset >= offset)
				break;
			prev = next;
		}
	}

	if (prev) {
		const int i = FRAG_CB(prev)->offset + int(prev->len) - offset;
		if (i > 0) {
			offset += i;
			if (end <= offset)
				return -EINVAL;
			if (cut_front(skb, static_cast<unsigned>(i)))
				return -ENOMEM;
		}
	}

	while (next && FRAG_CB(next)->offset < end) {
		const int i = end - FRAG_CB(next)->offset;
		if (i < int(next->len)) {
			if (cut_front(next, static_cast<unsigned>(i)))
				return -ENOMEM;
			FRAG_CB(next)->offset += i;
			qp->q.meat -= i;
			break;
		}
		sk_buff *free_it = next;
		next = next->next;
		if (prev)
			prev->next = next;
		else
			qp->q.fragments = next;
		qp->q.meat -= int(free_it->len);
		sub_frag_mem_limit(qp->q.net, int(free_it->mem_size));
		kfree_skb(free_it);
	}

	FRAG_CB(skb)->offset = offset;
	skb->next = next;
	if (!next)
		qp->q.fragments_tail = skb;
	if (prev)
		prev->next = skb;
	else
		qp->q.fragments = skb;

	if (skb->dev) {
		qp->iif = skb->dev->ifindex;
		skb->dev = nullptr;
	}
	*prev_out = prev;
	qp->q.stamp = skb->stamp;
	qp->q.meat += int(skb->len);
	qp->ecn |= ip4_frag_ecn(iph->tos);
	add_frag_mem_limit(qp->q.net, int(skb->mem_size));
	if (offset == 0)
		qp->q.flags |= INET_FRAG_FIRST_IN;
	const int fragsize = int(skb->len) + ihl;
	if ((frag_off & IP_DF) && fragsize > qp->q.max_size)
		qp->q.max_size = static_cast<u16>(fragsize);

	return qp->q.flags == (INET_FRAG_FIRST_IN | INET_FRAG_LAST_IN) && qp->q.meat == qp->q.len;
}

// 0 when skb became the packet; -EINPROGRESS when it is held; another error when it was
// refused (and freed) or the glue failed (the queue frees it).
int
ip_frag_queue(ipq *qp, sk_buff *skb)
{
	sk_buff *prev = nullptr;
	net_device *dev = skb->dev;
	const int placed = ip_frag_place(qp, skb, &prev);
	if (placed < 0) {
		kfree_skb(skb);
		return placed;
	}
	if (!placed) {
		skb_dst_drop(skb);
		return -EINPROGRESS;
	}
	// The route stays with the buffer that becomes the packet.
	const uintptr_t route = skb->dst_ref;
	skb->dst_ref = 0;
	const int err = ip_frag_reasm(qp, prev, dev);
	skb->dst_ref = route;
	if (err)
		skb_dst_drop(skb);
	return err;
}

int
ip_frag_reasm(ipq *qp, sk_buff *prev, net_device *dev)
{
	net_namespace *net = net_of(&qp->q);
	ipq_kill(qp);
	const u8 ecn = ip_frag_ecn_table[qp->ecn];
	int err = -EINVAL;
	if (ecn == IPFRAG_ECN_INVALID)
		goto out_fail;
	err = inet_frag_completing_head(&qp->q, prev);
	if (err)
		goto out_nomem;
	{
		sk_buff *head = qp->q.fragments;
		const unsigned ihl = ip_hdrlen(head);
		if (ihl + unsigned(qp->q.len) > 65535) {
			if (net_ratelimit())
				printk(KERN_INFO "IPv4: Oversized IP packet from %pI4\n", &qp->saddr);
			err = -E2BIG;
			goto out_fail;
		}
		if (skb_unclone(head, GFP_ATOMIC) || inet_frag_split_head_chain(&qp->q, head)) {
			err = -ENOMEM;
			goto out_nomem;
		}
		skb_push(head, static_cast<unsigned>(head->data - (head->head + head->l3_off)));

		int sum = int(head->mem_size);
		sk_buff **link = &skb_shinfo(head)->frag_chain;
		for (sk_buff *fp = head->next; fp;) {
			sk_buff *next = fp->next;
			sum += int(fp->mem_size);
			if (head->ip_summed != fp->ip_summed)
				head->ip_summed = CSUM_NONE;
			else if (head->ip_summed == CSUM_COMPLETE)
				head->csum = csum_block_add(head->csum, fp->csum, 0);
			fp->next = nullptr;
			*link = fp;
			link = &fp->next;
			head->data_len += fp->len;
			head->len += fp->len;
			head->mem_size += fp->mem_size;
			fp = next;
		}
		sub_frag_mem_limit(qp->q.net, sum);

		head->next = nullptr;
		head->dev = dev;
		head->stamp = qp->q.stamp;
		IPCB(head)->frag_max_size = qp->q.max_size;
		iphdr *iph = ip_hdr(head);
		iph->frag_off = qp->q.max_size ? cpu_to_be16(IP_DF) : 0;
		iph->tot_len = cpu_to_be16(static_cast<u16>(ihl + unsigned(qp->q.len)));
		iph->tos = static_cast<u8>(iph->tos | ecn);
		ip_send_check(iph);
		ip_stats_inc(net, IPSTATS_MIB_REASMOKS);
		qp->q.fragments = nullptr;
		qp->q.fragments_tail = nullptr;
		return 0;
	}
out_nomem:
	if (net_msg_warn && net_ratelimit())
		printk(KERN_ERR "IPv4: queue_glue: no memory for gluing queue %p\n", qp);
out_fail:
	ip_stats_inc(net, IPSTATS_MIB_REASMFAILS);
	return err;
}

} // namespace

inet_frags ip4_frags;

int
ip_defrag(sk_buff *skb, u32 user)
{
	net_device *dev = skb->dev ? skb->dev : skb_dst(skb)->dev;
	net_namespace *net = dev_net(dev);
	ip_stats_inc(net, IPSTATS_MIB_REASMREQDS);
	ipq *qp = ip_find(net, ip_hdr(skb), user);
	if (!qp) {
		ip_stats_inc(net, IPSTATS_MIB_REASMFAILS);
		kfree_skb(skb);
		return -ENOMEM;
	}
	const int ret = ip_frag_queue(qp, skb);
	ipq_put(qp);
	return ret;
}

sk_buff *
ip_check_defrag(sk_buff *skb, u32 user)
{
	if (skb->protocol != cpu_to_be16(0x0800))
		return skb;
	const int network = int(skb->l3_off) - int(skb->data - skb->head);
	iphdr iph;
	if (skb_copy_bits(skb, network, &iph, sizeof(iph)) < 0)
		return skb;
	const unsigned len = be16_to_cpu(iph.tot_len);
	if (iph.ihl < 5 || iph.version != 4 || int(skb->len) - network < int(len) ||
	    len < iph.ihl * 4u || !ip_is_fragment(&iph))
		return skb;
	if (skb_shared(skb)) {
		sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
		if (!clone)
			return nullptr;
		kfree_skb(skb);
		skb = clone;
	}
	if (!pskb_may_pull(skb, unsigned(network) + iph.ihl * 4u))
		return skb;
	if (pskb_trim(skb, unsigned(network) + len))
		return skb;
	memset(IPCB(skb), 0, sizeof(ipv4_skb_cb));
	if (ip_defrag(skb, user))
		return nullptr;
	skb->flow_hash = 0;
	return skb;
}

__init void
ipv4_frag_init()
{
	ip4_frags.hashfn = ip4_hashfn;
	ip4_frags.match = ip4_frag_match;
	ip4_frags.constructor = ip4_frag_init;
	ip4_frags.destructor = ip4_frag_free;
	ip4_frags.skb_free = nullptr;
	ip4_frags.frag_expire = ip_expire;
	ip4_frags.qsize = sizeof(ipq);
	ip4_frags.frags_cache_name = "ip4-frags";
	if (ip_frag_sysctl_register())
		printk(KERN_CRIT "IPv4: cannot register the ipfrag settings\n");
	static pernet_ops ip4_frags_ops = {
		.list = {},
		.init = ipv4_reasm_net_init,
		.exit = ipv4_reasm_net_exit,
		.exit_batch = nullptr,
		.id = nullptr,
		.size = 0,
	};
	if (register_pernet_subsys(&ip4_frags_ops))
		printk(KERN_CRIT "IPv4: cannot set up fragment reassembly\n");
	if (inet_frags_init(&ip4_frags))
		panic("IP: failed to allocate ip4_frags cache\n");
}

} // namespace kernel
