// IPv6 reassembly: the IPv6 family of fragment queues (key, match, hash, expiry), the
// placing of one fragment among the held ones (any overlap discards the datagram), and
// the joining of a complete set into one packet without its fragment header. Forwarded
// packets never come here: the handler runs on local delivery only.
//
// Runs in softirq context (receive and timers); queues are changed only there.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/hash.h>
#include <lib/string.h>

#include "../ipv6_rcv.h"
#include "frag6_internal.h"

namespace kernel {

// A fragment enters through the protocol handler, which looks up or creates the queue for its key,
// places the data in offset order and drops its queue reference. When first and last fragment are
// in and the byte count equals the total length, the set is joined into the buffer that arrived
// last, and 1 tells the caller to go on with it. Otherwise the queue keeps the fragment until more
// arrive, an overlap kills the queue, or the timer expires it. This object holds the callbacks and
// hash seed shared by all namespaces' queues.
inet_frags ip6_frags;

namespace {

// A held fragment's data offset, behind the IPv6 packet state.
struct ip6frag_skb_cb {
	// Kept first so that IP6CB still finds the packet state, such as nhoff and flags, while the
	// fragment is held.
	ipv6_packet_state h;
	int offset;
};
static_assert(sizeof(ip6frag_skb_cb) <= sizeof(sk_buff::control_block));

ip6frag_skb_cb *
FRAG6_CB(sk_buff *skb)
{
	return reinterpret_cast<ip6frag_skb_cb *>(skb->control_block);
}

struct frag6_key {
	u32 id;			// network order
	u32 user;
	// Both addresses point into the arriving packet, so a key serves one lookup; a new queue
	// copies them.
	const in6_addr *saddr;
	const in6_addr *daddr;
	int iif;
	// Only seeds a new queue; matching ignores it.
	u8 ecn;
};

// Index: the ECN bits seen (bit 0 Not-ECT, 1 ECT(1), 2 ECT(0), 3 CE): the bits the result
// gains, or IPFRAG6_ECN_INVALID for a mix that must not be joined.
constexpr u8 IPFRAG6_ECN_INVALID = 0xff;
// ECT(0) with CE sets bits 2 and 3, index 12, and gives 3, so the result is marked CE. CE alone is
// index 8 and gives 0, as the header already carries it. Not-ECT mixed with any other is invalid.
constexpr u8 ecn_table[16] = {
	0, 0, 0, IPFRAG6_ECN_INVALID, 0, IPFRAG6_ECN_INVALID, 0, IPFRAG6_ECN_INVALID,
	0, IPFRAG6_ECN_INVALID, 3, IPFRAG6_ECN_INVALID, 3, IPFRAG6_ECN_INVALID, 3,
	IPFRAG6_ECN_INVALID,
};

u32
fold(const in6_addr *a)
{
	// Different addresses can fold to the same word; that costs only a shared hash chain, since
	// matching compares them in full.
	u32 w[4];
	memcpy(w, a, sizeof(w));
	return w[0] ^ w[1] ^ w[2] ^ w[3];
}

bool seed_drawn;

unsigned
frag6_hash(u32 id, const in6_addr *saddr, const in6_addr *daddr)
{
	// Drawn once, at the first hash. Another seed while queues are held would send later fragments
	// to a different chain.
	if (!seed_drawn) {
		get_random_bytes(&ip6_frags.rnd, sizeof(ip6_frags.rnd));
		seed_drawn = true;
	}
	return hash_lookup3_3words(fold(saddr), fold(daddr), id, ip6_frags.rnd);
}

unsigned
ip6_hashfn(const inet_frag_reasm_queue *q)
{
	const auto *fq = reinterpret_cast<const frag6_queue *>(q);
	// Must give the same value as the lookup in fq_find, so both go through frag6_hash with the
	// same arguments.
	return frag6_hash(fq->id, &fq->saddr, &fq->daddr);
}

u8
ecn_bit(const ipv6hdr *hdr)
{
	// ECT(0), value 2, becomes 4 and CE, value 3, becomes 8; OR-ing these over all fragments
	// builds the index into ecn_table.
	return static_cast<u8>(1u << (ipv6_get_dsfield(hdr) & 3));
}

net_namespace *
net_of(const inet_frag_reasm_queue *q)
{
	return container_of(q->net, net_namespace, ipv6.frags);
}

void
fq_put(frag6_queue *fq)
{
	inet_frag_put(&fq->q, &ip6_frags);
}

frag6_queue *
fq_find(net_namespace *net, const frag6_key *key)
{
	const unsigned hash = frag6_hash(key->id, key->saddr, key->daddr);
	inet_frag_reasm_queue *q = inet_frag_find(&net->ipv6.frags, &ip6_frags, key, hash);
	// Callers see one null for every failed lookup or creation; the packet is still theirs to
	// free.
	if (IS_ERR_OR_NULL(q)) {
		inet_frag_maybe_warn_overflow(q, "IPv6: ");
		return nullptr;
	}
	return reinterpret_cast<frag6_queue *>(q);
}

void
count(sk_buff *skb, ipv6_stat field)
{
	ip6_stats_inc(dev_net(skb->dev), ip6_rcv_idev(skb), field);
}

int
header_error(sk_buff *skb, int pointer)
{
	count(skb, IPSTATS6_INHDRERRORS);
	// This takes the packet over, so callers just return -1 and do not touch it again.
	icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, pointer);
	return -1;
}

// Offset of the fragment header from the IPv6 header.
int
frag_offset_in_packet(const sk_buff *skb)
{
	return int(skb->l4_off) - int(skb->l3_off);
}

int ip6_frag_reasm(frag6_queue *fq, sk_buff *prev, net_device *dev);

// Places skb: 1 when it completed the set (skb is then the packet), -1 when it was held
// or dropped.
int
ip6_frag_queue(frag6_queue *fq, sk_buff *skb, const frag_hdr *fhdr, int nhoff)
{
	// A queue already finished or killed takes no more fragments.
	if (fq->q.flags & INET_FRAG_COMPLETE)
		goto err;
	{
		const int fhoff = frag_offset_in_packet(skb);
		const u16 field = be16_to_cpu(fhdr->frag_off);
		// The mask clears the three low bits, and what remains is the offset in bytes without any
		// shift.
		int offset = field & IP6_OFFSET;
		// The payload length also covers extension headers and the fragment header. With fhoff 40,
		// payload 1456 and offset 1448, 8 bytes come off and the end is 2896.
		const int end = offset + int(be16_to_cpu(ipv6_hdr(skb)->payload_len)) -
				(fhoff + int(sizeof(frag_hdr)) - int(sizeof(ipv6hdr)));
		if (end > int(IPV6_MAXPLEN)) {
			header_error(skb, fhoff + int(__builtin_offsetof(frag_hdr, frag_off)));
			return -1;
		}
		// The device's sum covered bytes that are pulled off below, so it no longer describes the
		// data.
		if (skb->ip_summed == CSUM_COMPLETE)
			skb->ip_summed = CSUM_NONE;

		if (!(field & IP6_MF)) {
			// The last fragment fixes the total length: it may not end before data already seen,
			// nor differ from an earlier last one.
			if (end < fq->q.len ||
			    ((fq->q.flags & INET_FRAG_LAST_IN) && end != fq->q.len))
				goto err;
			fq->q.flags |= INET_FRAG_LAST_IN;
			fq->q.len = end;
		} else {
			// The next fragment's offset can only be a multiple of 8, so a fragment with more to
			// follow must end on one.
			if (end & 7) {
				header_error(skb, __builtin_offsetof(ipv6hdr, payload_len));
				return -1;
			}
			// Until the last fragment arrives, len is the furthest end seen; after that nothing
			// may reach beyond it.
			if (end > fq->q.len) {
				if (fq->q.flags & INET_FRAG_LAST_IN)
					goto err;
				fq->q.len = end;
			}
		}
		if (end == offset)
			goto err;

		const unsigned data_at = unsigned(skb->l4_off + sizeof(frag_hdr)) -
					 unsigned(skb->data - skb->head);
		if (!pskb_may_pull(skb, data_at))
			goto err;
		skb_pull(skb, data_at);
		// Cuts bytes behind the length the IPv6 header states, such as link padding.
		if (pskb_trim(skb, unsigned(end - offset)))
			goto err;

		sk_buff *prev = fq->q.fragments_tail;
		sk_buff *next = nullptr;
		// Fragments arriving in order go straight behind the tail; only an earlier or equal offset
		// needs the walk, which finds the first held fragment not before this one.
		if (prev && FRAG6_CB(prev)->offset >= offset) {
			prev = nullptr;
			for (next = fq->q.fragments; next; next = next->next) {
				if (FRAG6_CB(next)->offset >= offset)
					break;
				prev = next;
			}
		}
		// Overlapping fragments are an attack or a broken sender: drop the datagram.
		if ((prev && FRAG6_CB(prev)->offset + int(prev->len) > offset) ||
		    (next && FRAG6_CB(next)->offset < end)) {
			inet_frag_kill(&fq->q, &ip6_frags);
			goto err;
		}

		FRAG6_CB(skb)->offset = offset;
		skb->next = next;
		if (!next)
			fq->q.fragments_tail = skb;
		if (prev)
			prev->next = skb;
		else
			fq->q.fragments = skb;

		net_device *dev = skb->dev;
		if (dev) {
			fq->iif = dev->ifindex;
			// A held fragment keeps no device pointer, since the device may go away meanwhile; the
			// index is kept for expiry. The err path reads skb->dev, so no jump there may follow
			// this line.
			skb->dev = nullptr;
		}
		fq->q.stamp = skb->stamp;
		fq->q.meat += int(skb->len);
		fq->ecn |= ecn_bit(ipv6_hdr(skb));
		add_frag_mem_limit(fq->q.net, int(skb->mem_size));
		if (offset == 0) {
			// Position of the byte that names the fragment header, needed to take that header out
			// again.
			fq->nhoffset = static_cast<u16>(nhoff);
			fq->q.flags |= INET_FRAG_FIRST_IN;
		}
		// Overlaps are refused, so equal counts mean there is no gap: 1448 + 1448 + 104 = 3000.
		// The exact flag comparison also keeps out a queue with any other flag set.
		if (fq->q.flags == (INET_FRAG_FIRST_IN | INET_FRAG_LAST_IN) &&
		    fq->q.meat == fq->q.len) {
			// The route stays with the buffer that becomes the packet.
			const uintptr_t route = skb->dst_ref;
			skb->dst_ref = 0;
			const int ret = ip6_frag_reasm(fq, prev, dev);
			skb->dst_ref = route;
			// After a failed join the buffer still belongs to the queue and is freed with it, so
			// only its route is dropped, as for any held fragment.
			if (ret < 0)
				skb_dst_drop(skb);
			return ret;
		}
		skb_dst_drop(skb);
		return -1;
	}
err:
	count(skb, IPSTATS6_REASMFAILS);
	kfree_skb(skb);
	return -1;
}

int
ip6_frag_reasm(frag6_queue *fq, sk_buff *prev, net_device *dev)
{
	net_namespace *net = net_of(&fq->q);
	inet6_device *idev = dev ? __in6_dev_get(dev) : nullptr;
	// Taken out of the hash and off its timer first, so nothing else finds the queue during the
	// join. The caller's reference keeps it in memory.
	inet_frag_kill(&fq->q, &ip6_frags);
	const u8 ecn = ecn_table[fq->ecn];
	if (ecn == IPFRAG6_ECN_INVALID)
		goto out_fail;
	// Makes the buffer that arrived last the head of the list, because the caller goes on with
	// that very buffer.
	if (inet_frag_completing_head(&fq->q, prev))
		goto out_oom;
	{
		sk_buff *head = fq->q.fragments;
		const unsigned to_data = unsigned(head->data - (head->head + head->l3_off));
		// to_data spans the headers in front plus the fragment header. Without extensions it is
		// 48, and 48 - 40 - 8 + 3000 = 3000.
		const unsigned payload_len = to_data - sizeof(ipv6hdr) - sizeof(frag_hdr) +
					     unsigned(fq->q.len);
		// Still possible although each fragment's end was checked: 65520 bytes of data behind 24
		// bytes of extension headers make 65544.
		if (payload_len > IPV6_MAXPLEN) {
			if (net_ratelimit())
				printk(KERN_DEBUG "ip6_frag_reasm: payload len = %u\n", payload_len);
			goto out_fail;
		}
		// The headers are rewritten in place, so the head must not share its data, and its own
		// fragment list is split off before the others are attached.
		if (skb_unclone(head, GFP_ATOMIC) || inet_frag_split_head_chain(&fq->q, head))
			goto out_oom;

		// The fragment header goes: what stood in front of it moves up by eight bytes.
		u8 *network = head->head + head->l3_off;
		// Copies the fragment header's next-header value to the byte that named it. This has to
		// precede the memmove, which overwrites the fragment header.
		network[fq->nhoffset] = network[to_data - sizeof(frag_hdr)];
		memmove(network + sizeof(frag_hdr), network, to_data - sizeof(frag_hdr));
		head->l3_off = static_cast<u16>(head->l3_off + sizeof(frag_hdr));
		head->l4_off = static_cast<u16>(head->l3_off + to_data - sizeof(frag_hdr));
		// The pull had left data behind the fragment header; this brings it back to the IPv6
		// header at its new place.
		skb_push(head, to_data - sizeof(frag_hdr));

		// Adds up what the fragments were charged when placed. The head's share is read before its
		// mem_size grows with the others.
		int sum = int(head->mem_size);
		sk_buff **link = &skb_shinfo(head)->frag_chain;
		while (*link)
			link = &(*link)->next;
		for (sk_buff *fp = head->next; fp;) {
			sk_buff *next = fp->next;
			sum += int(fp->mem_size);
			// A checksum state holds for the whole packet only if all fragments agree on it.
			if (head->ip_summed != fp->ip_summed)
				head->ip_summed = CSUM_NONE;
			fp->next = nullptr;
			*link = fp;
			link = &fp->next;
			head->data_len += fp->len;
			head->len += fp->len;
			head->mem_size += fp->mem_size;
			fp = next;
		}
		sub_frag_mem_limit(fq->q.net, sum);

		head->next = nullptr;
		head->dev = dev;
		head->stamp = fq->q.stamp;
		ipv6hdr *hdr = ipv6_hdr(head);
		hdr->payload_len = cpu_to_be16(static_cast<u16>(payload_len));
		// The ECN bits are bits 4 and 5 of this byte: 3 sets both and marks CE, 0 leaves the
		// head's own value.
		hdr->flow_lbl[0] = static_cast<u8>(hdr->flow_lbl[0] | (ecn << 4));
		IP6CB(head)->nhoff = fq->nhoffset;
		// Makes the handler refuse a second fragment header in the same packet.
		IP6CB(head)->flags |= IP6SKB_FRAGMENTED;
		ip6_stats_inc(net, idev, IPSTATS6_REASMOKS);
		// The packet has left the queue; with the list empty, releasing the queue does not free
		// it.
		fq->q.fragments = nullptr;
		fq->q.fragments_tail = nullptr;
		return 1;
	}
out_oom:
	if (net_ratelimit())
		printk(KERN_DEBUG "ip6_frag_reasm: no memory for reassembly\n");
// The fragments stay on the queue and go when its last reference is dropped, so nothing is freed
// here.
out_fail:
	ip6_stats_inc(net, idev, IPSTATS6_REASMFAILS);
	return -1;
}

int
ipv6_frag_rcv(sk_buff *skb)
{
	const int fhoff = frag_offset_in_packet(skb);
	if (IP6CB(skb)->flags & IP6SKB_FRAGMENTED)
		return header_error(skb, fhoff);
	count(skb, IPSTATS6_REASMREQDS);
	const unsigned data_off = unsigned(skb->data - skb->head);
	if (ipv6_hdr(skb)->payload_len == 0 ||
	    !pskb_may_pull(skb, skb->l4_off + sizeof(frag_hdr) - data_off))
		return header_error(skb, fhoff);

	// Taken after the pull, which may move the header to new memory.
	const auto *fhdr = reinterpret_cast<const frag_hdr *>(skb->head + skb->l4_off);
	if (!(fhdr->frag_off & cpu_to_be16(IP6_OFFSET | IP6_MF))) {
		// An atomic fragment: nothing to wait for.
		skb->l4_off = static_cast<u16>(skb->l4_off + sizeof(frag_hdr));
		count(skb, IPSTATS6_REASMOKS);
		// The fragment header stays in an atomic fragment, and its first byte names what follows,
		// so nhoff points at that header itself.
		IP6CB(skb)->nhoff = static_cast<u16>(fhoff);
		IP6CB(skb)->flags |= IP6SKB_FRAGMENTED;
		return 1;
	}

	const ipv6hdr *hdr = ipv6_hdr(skb);
	const frag6_key key = {fhdr->identification, IP6_DEFRAG_LOCAL_DELIVER, &hdr->saddr,
			       &hdr->daddr, skb->dev ? skb->dev->ifindex : 0, ecn_bit(hdr)};
	frag6_queue *fq = fq_find(dev_net(skb->dev), &key);
	if (!fq) {
		count(skb, IPSTATS6_REASMFAILS);
		kfree_skb(skb);
		return -1;
	}
	const int ret = ip6_frag_queue(fq, skb, fhdr, IP6CB(skb)->nhoff);
	// Ends the lookup's reference. If the queue was killed, this may free it with all it holds, so
	// fq is not used afterwards.
	fq_put(fq);
	return ret;
}

constexpr inet6_protocol frag_protocol = {
	.early_demux = nullptr,
	.handler = ipv6_frag_rcv,
	.err_handler = nullptr,
	.flags = INET6_PROTO_NOPOLICY,
};

} // namespace

bool
ip6_frag_match(const inet_frag_reasm_queue *q, const void *a)
{
	const auto *fq = reinterpret_cast<const frag6_queue *>(q);
	const auto *key = static_cast<const frag6_key *>(a);
	if (fq->id != key->id || fq->user != key->user ||
	    !ipv6_addr_equal(&fq->saddr, key->saddr) || !ipv6_addr_equal(&fq->daddr, key->daddr))
		return false;
	// Link-local and multicast destinations mean something only on their link, so there the
	// interface must agree. Fragments to other addresses may arrive over different interfaces.
	return fq->iif == key->iif ||
	       !(ipv6_addr_type(&fq->daddr) & (IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL));
}

void
ip6_frag_init(inet_frag_reasm_queue *q, const void *a)
{
	auto *fq = reinterpret_cast<frag6_queue *>(q);
	const auto *key = static_cast<const frag6_key *>(a);
	fq->id = key->id;
	fq->user = key->user;
	fq->saddr = *key->saddr;
	fq->daddr = *key->daddr;
	// Stays 0 until a fragment with a device is placed.
	fq->iif = 0;
	fq->nhoffset = 0;
	fq->ecn = key->ecn;
}

void
ip6_expire_frag_queue(net_namespace *net, frag6_queue *fq)
{
	// A queue that was completed or killed before the timer ran has nothing left to report.
	if (fq->q.flags & INET_FRAG_COMPLETE)
		return;
	inet_frag_kill(&fq->q, &ip6_frags);
	rcu_read_lock();
	// The device is looked up again by index; if it has gone, neither counters nor an error
	// follow. The read lock keeps the pointer valid until the error is sent.
	net_device *dev = dev_get_by_index_rcu(net, fq->iif);
	if (dev) {
		inet6_device *idev = __in6_dev_get(dev);
		ip6_stats_inc(net, idev, IPSTATS6_REASMFAILS);
		// An evicted queue counts as a failure but not as a timeout, and its sender gets no error.
		if (!(fq->q.flags & INET_FRAG_EVICTED)) {
			ip6_stats_inc(net, idev, IPSTATS6_REASMTIMEOUT);
			sk_buff *head = fq->q.fragments;
			// The error must quote the packet's start, so it needs the fragment at offset 0, which
			// the ordering puts at the front of the list.
			if ((fq->q.flags & INET_FRAG_FIRST_IN) && head) {
				// Cleared when the fragment was placed, and needed again for sending the error.
				head->dev = dev;
				icmpv6_send(head, ICMPV6_TIME_EXCEED, ICMPV6_EXC_FRAGTIME, 0);
			}
		}
	}
	rcu_read_unlock();
}

namespace {

void
ip6_frag_expire(unsigned long data)
{
	auto *fq = reinterpret_cast<frag6_queue *>(data);
	ip6_expire_frag_queue(net_of(&fq->q), fq);
	// Drops the reference the running timer held.
	fq_put(fq);
}

} // namespace

int
ipv6_frag_init()
{
	if (inet6_add_protocol(&frag_protocol, NEXTHDR_FRAGMENT))
		return -EBUSY;
	int err = ip6_frag_sysctl_register();
	if (err)
		goto fail_sysctl;
	err = ip6_frag_pernet_register();
	if (err)
		goto fail_pernet;
	ip6_frags.hashfn = ip6_hashfn;
	ip6_frags.constructor = ip6_frag_init;
	ip6_frags.destructor = nullptr;
	ip6_frags.skb_free = nullptr;
	// Queues are allocated at this size, and the casts between the two queue types need q to be
	// the first member of frag6_queue.
	ip6_frags.qsize = sizeof(frag6_queue);
	ip6_frags.match = ip6_frag_match;
	ip6_frags.frag_expire = ip6_frag_expire;
	ip6_frags.frags_cache_name = "ip6-frags";
	// Comes after the fields are filled, as the family is set up from them.
	err = inet_frags_init(&ip6_frags);
	if (err)
		goto fail_family;
	return 0;
// Each label undoes one step and falls into the next, so the steps that succeeded are taken back
// in reverse order.
fail_family:
	ip6_frag_pernet_unregister();
fail_pernet:
	ip6_frag_sysctl_unregister();
fail_sysctl:
	inet6_del_protocol(&frag_protocol, NEXTHDR_FRAGMENT);
	return err;
}

void
ipv6_frag_exit()
{
	inet_frags_fini(&ip6_frags);
	ip6_frag_sysctl_unregister();
	ip6_frag_pernet_unregister();
	inet6_del_protocol(&frag_protocol, NEXTHDR_FRAGMENT);
}

} // namespace kernel
