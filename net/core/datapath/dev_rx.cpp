// The receive core: one buffer offered in order to the taps, the ingress discipline, the
// VLAN layer, the device's receive handler and the protocol handlers of its type. Every
// handler but the last matching one gets an extra reference on the same buffer; the last
// gets the caller's. The taps also see transmitted buffers, as one clone they share.
//
// Locks: the handler lists change with bottom halves off and are read in RCU read sections;
// removals wait a grace period (synchronize_net) before the handler may be freed.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/if_vlan.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/time/timekeeping.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <uapi/net/if_ether.h>

#include "dev_rx_internal.h"

namespace kernel {

namespace {

constexpr u16 ETH_P_8021Q_NET = cpu_to_be16(ETH_P_8021Q);
constexpr u16 ETH_P_8021AD_NET = cpu_to_be16(ETH_P_8021AD);
constexpr u16 ETH_P_ARP_NET = cpu_to_be16(ETH_P_ARP);
constexpr u16 ETH_P_IP_NET = cpu_to_be16(ETH_P_IP);
constexpr u16 ETH_P_IPV6_NET = cpu_to_be16(ETH_P_IPV6);

// tc_verdict: bit 8 skips classification; bits 9-11 count redirects; bits 12-13 say where.
constexpr u16 TC_NCLS = 0x100;
constexpr unsigned TC_RTTL_SHIFT = 9;
constexpr u16 TC_RTTL_MASK = 0x7 << TC_RTTL_SHIFT;
constexpr unsigned TC_AT_SHIFT = 12;
constexpr u16 TC_AT_MASK = 0x3 << TC_AT_SHIFT;
constexpr u16 TC_AT_INGRESS = 1;
constexpr int TC_MAX_RED_TTL = 4;
constexpr int TC_ACT_SHOT = 2;
constexpr int TC_ACT_STOLEN = 4;

} // namespace

list_link ptype_all = {&ptype_all, &ptype_all};
int netstamp_users;

namespace {

constexpr unsigned ptype_hash_size = 16;
list_link ptype_base[ptype_hash_size];

list_link *
ptype_head(const packet_handler *pt)
{
	if (pt->type == ETH_P_ALL_NET)
		return &ptype_all;
	return &ptype_base[be16_to_cpu(pt->type) & (ptype_hash_size - 1)];
}

bool
skb_has_zerocopy_frags(const sk_buff *skb)
{
	return skb_shinfo(skb)->tx_marks & SKB_TX_ZEROCOPY;
}

int
skb_orphan_frags(sk_buff *skb)
{
	return skb_has_zerocopy_frags(skb) ? skb_copy_ubufs(skb, GFP_ATOMIC) : 0;
}

int
deliver_skb(sk_buff *skb, packet_handler *pt, net_device *orig_dev)
{
	if (skb_orphan_frags(skb))
		return -ENOMEM;
	atomic_inc(&skb->refs);
	return pt->func(skb, skb->dev, pt, orig_dev);
}

void
rx_drop(sk_buff *skb)
{
	__atomic_fetch_add(&skb->dev->rx_dropped, 1ul, __ATOMIC_RELAXED);
	kfree_skb(skb);
}

bool
protocol_is_vlan(u16 protocol)
{
	return protocol == ETH_P_8021Q_NET || protocol == ETH_P_8021AD_NET;
}

// Nonzero for either VLAN type: the product of the differences from the two is zero
// exactly then (each is below 2^16, so the product cannot wrap to zero). Four instructions
// where two compares take seven; the empty asm hides the second difference's range, from
// which the compiler would turn the product back into the two compares.
[[gnu::always_inline]] inline uintptr_t
protocol_vlan_bit(u16 protocol)
{
	const u32 from_q = u32(protocol) ^ ETH_P_8021Q_NET;
	u32 from_ad = u32(protocol) ^ ETH_P_8021AD_NET;
	asm("" : "+r"(from_ad));
	return from_q * from_ad == 0;
}

bool
reserve_protocol(u16 protocol)
{
	return protocol == ETH_P_ARP_NET || protocol == ETH_P_IP_NET ||
	       protocol == ETH_P_IPV6_NET || protocol_is_vlan(protocol);
}

// The ingress discipline's verdict: null when it took the buffer (stolen, shot or looped),
// the buffer otherwise. The pending handler is delivered first.
sk_buff *
ingress_filter(sk_buff *skb, packet_handler **pt_prev, int *ret, net_device *orig_dev)
{
	netdev_tx_queue *rxq = rcu_dereference(skb->dev->ingress_queue);
	qdisc *q = rxq ? rcu_dereference(rxq->qdisc) : nullptr;
	if (!q || q == &noop_qdisc)
		goto out;
	if (*pt_prev) {
		*ret = deliver_skb(skb, *pt_prev, orig_dev);
		*pt_prev = nullptr;
	}
	{
		const int ttl = (skb->tc_verdict & TC_RTTL_MASK) >> TC_RTTL_SHIFT;
		if (ttl > TC_MAX_RED_TTL) {
			if (net_ratelimit())
				printk(KERN_WARNING "Redir loop detected Dropping packet (%d->%d)\n",
				       skb->arrival_ifindex, skb->dev->ifindex);
			kfree_skb(skb);
			return nullptr;
		}
		u16 verd = static_cast<u16>(skb->tc_verdict & ~(TC_RTTL_MASK | TC_AT_MASK));
		verd |= static_cast<u16>((ttl + 1) << TC_RTTL_SHIFT);
		verd |= static_cast<u16>(TC_AT_INGRESS << TC_AT_SHIFT);
		skb->tc_verdict = verd;
		int result = NET_XMIT_SUCCESS;
		if (!(q->state & (1ul << __QDISC_STATE_DEACTIVATED))) {
			// No discipline carries a size table yet, so the length is the buffer's.
			qdisc_skb_cb_of(skb)->pkt_len = skb->len;
			result = q->enqueue(skb, q);
		}
		const int verdict = result & NET_XMIT_MASK;
		if (verdict == TC_ACT_SHOT || verdict == TC_ACT_STOLEN) {
			kfree_skb(skb);
			return nullptr;
		}
	}
out:
	skb->tc_verdict = 0;
	return skb;
}

// The handlers of one type are in its bucket, among those of the types it shares it with.
list_link *
type_bucket(u16 type)
{
	return &ptype_base[be16_to_cpu(type) & (ptype_hash_size - 1)];
}

// Whether pt takes a buffer of type on dev that arrived on orig_dev: a handler of type for
// any device (null_or_dev; after an exact receive handler, dev only), dev or orig_dev.
[[gnu::always_inline]] inline bool
handler_takes(const packet_handler *pt, u16 type, const net_device *null_or_dev,
	      const net_device *dev, const net_device *orig_dev)
{
	return pt->type == type &&
	       (pt->dev == null_or_dev || pt->dev == dev || pt->dev == orig_dev);
}

// A round begins on the device the buffer is on now: where it arrived, and counted. rounds:
// the count of this one and of those before it that were not counted yet.
[[gnu::always_inline]] inline void
round_counted(sk_buff *skb, const net_device *dev, unsigned rounds = 1)
{
	skb->arrival_ifindex = dev->ifindex;
	softnet.processed += rounds;
}

// The handlers of the buffer's type get it, walking its bucket from the handler at from on:
// those of any device (or, after an exact receive handler, of its current device only), of
// its current device and of the device it arrived on; pt_prev is one still owed a
// delivery. The last handler gets the caller's reference; with none the buffer is dropped.
// In line: every frame's last step, as a call of its own a frame more each.
[[gnu::always_inline]] inline int
deliver_by_type_from(sk_buff *skb, net_device *orig_dev, packet_handler *pt_prev, bool exact,
		     list_link *from)
{
	const u16 type = skb->protocol;
	net_device *null_or_dev = exact ? skb->dev : nullptr;
	list_link *head = type_bucket(type);
	for (list_link *link = from; link != head; link = link->next) {
		packet_handler *pt = container_of(link, packet_handler, list);
		if (handler_takes(pt, type, null_or_dev, skb->dev, orig_dev)) {
			if (pt_prev)
				(void)deliver_skb(skb, pt_prev, orig_dev);
			pt_prev = pt;
		}
	}
	if (pt_prev && !skb_orphan_frags(skb))
		return pt_prev->func(skb, skb->dev, pt_prev, orig_dev);
	rx_drop(skb);
	return NET_RX_DROP;
}

[[gnu::always_inline]] inline int
deliver_by_type(sk_buff *skb, net_device *orig_dev, packet_handler *pt_prev, bool exact)
{
	if (skb->vlan_tag & VLAN_TAG_PRESENT) {
		if (skb->vlan_tag & 0xfff)
			skb->packet_type = PACKET_OTHERHOST;
		skb->vlan_tag = 0;
	}
	return deliver_by_type_from(skb, orig_dev, pt_prev, exact, type_bucket(skb->protocol)->next);
}

// The device's receive handler, then the protocol handlers (pt_prev is one still owed a
// delivery): true with *ret when the buffer is done, false when the handler moved it to
// another device for another round. In line: as a call of its own, with the buffer behind
// a pointer, it costs as much again as its work.
[[gnu::always_inline]] inline bool
receive_handler_and_types(sk_buff **pskb, net_device *orig_dev, packet_handler *pt_prev, int *ret)
{
	bool exact = false;
	if (auto handler = reinterpret_cast<rx_handler_func>(rcu_dereference((*pskb)->dev->rx_handler))) {
		if (pt_prev) {
			(void)deliver_skb(*pskb, pt_prev, orig_dev);
			pt_prev = nullptr;
		}
		switch (handler(pskb)) {
		case RX_HANDLER_CONSUMED:
			*ret = NET_RX_SUCCESS;
			return true;
		case RX_HANDLER_ANOTHER:
			return false;
		case RX_HANDLER_EXACT:
			exact = true;
			break;
		case RX_HANDLER_PASS:
			break;
		default:
			panic("netif_receive_dispatch: bad receive handler result");
		}
	}
	*ret = deliver_by_type(*pskb, orig_dev, pt_prev, exact);
	return true;
}

// A frame the untag or the VLAN layer freed, failing to make it private or to grow its
// head, is a drop of the device it was on.
void
tag_step_dropped(net_device *dev)
{
	__atomic_fetch_add(&dev->rx_dropped, 1ul, __ATOMIC_RELAXED);
}

// Every step of the receive core from the device the buffer is on now (again after a
// receive handler moved it to another); in an RCU read section.
int
receive_rounds(sk_buff *skb, net_device *orig_dev, bool reserve)
{
	packet_handler *pt_prev = nullptr;
	int ret = NET_RX_DROP;
another_round:
	round_counted(skb, skb->dev);

	if (protocol_is_vlan(skb->protocol) && !skb_vlan_untag_in_place(skb)) {
		net_device *dev = skb->dev;
		skb = skb_vlan_untag(skb);
		if (!skb) {
			tag_step_dropped(dev);
			return ret;
		}
	}

	if (skb->tc_verdict & TC_NCLS) {
		skb->tc_verdict &= static_cast<u16>(~TC_NCLS);
		goto after_taps;
	}

	if (!reserve) {
		packet_handler *pt;
		list_for_each_entry(pt, &ptype_all, list) {
			if (!pt->dev || pt->dev == skb->dev) {
				if (pt_prev)
					ret = deliver_skb(skb, pt_prev, orig_dev);
				pt_prev = pt;
			}
		}
	}

	skb = ingress_filter(skb, &pt_prev, &ret, orig_dev);
	if (!skb)
		return ret;
after_taps:
	if (reserve && !reserve_protocol(skb->protocol)) {
		rx_drop(skb);
		return NET_RX_DROP;
	}

	if (skb->vlan_tag & VLAN_TAG_PRESENT) {
		if (pt_prev) {
			ret = deliver_skb(skb, pt_prev, orig_dev);
			pt_prev = nullptr;
		}
		if (net_device *dev = skb->dev; dev->vlan_info) {
			if (vlan_receive_deliver(&skb))
				goto another_round;
			if (!skb) {
				tag_step_dropped(dev);
				return ret;
			}
		}
	}

	if (!receive_handler_and_types(&skb, orig_dev, pt_prev, &ret)) {
		pt_prev = nullptr;	// delivered before the handler ran
		goto another_round;
	}
	return ret;
}

[[gnu::always_inline]] inline void
receive_offsets_reset(sk_buff *skb)
{
	skb_reset_network_header(skb);
	if (skb->l4_off == SKB_OFFSET_UNSET)
		skb_reset_transport_header(skb);
	skb->link_header_len = static_cast<u16>(skb->l3_off - skb->l2_off);
}

void
receive_headers_reset(sk_buff *skb)
{
	if (!netdev_tstamp_prequeue)
		net_timestamp_set(skb);
	receive_offsets_reset(skb);
}

// Whether the device's ingress discipline has nothing to do: none, or the no-op one.
[[gnu::always_inline]] inline bool
ingress_idle(const net_device *dev)
{
	const netdev_tx_queue *rxq = rcu_dereference(dev->ingress_queue);
	const qdisc *q = rxq ? rcu_dereference(rxq->qdisc) : nullptr;
	return !q || q == &noop_qdisc;
}

// Whether the receive core has nothing to do for this buffer but the VLAN layer, its
// device's receive handler and the protocol handlers: no taps, no ingress discipline, no
// classification verdict carried over.
[[gnu::always_inline]] inline bool
receive_is_plain(const sk_buff *skb)
{
	return list_empty(&ptype_all) && !(skb->tc_verdict & TC_NCLS) && ingress_idle(skb->dev);
}

// The first handler of the frame's type for its device or the device it arrived on, and
// in *next where the walk for a second one goes on: null when the first is the only one.
[[gnu::always_inline]] inline packet_handler *
first_handler_of_type(const sk_buff *skb, const net_device *dev, const net_device *orig_dev,
		      list_link **next)
{
	const u16 type = skb->protocol;
	list_link *head = type_bucket(type);
	*next = nullptr;
	// Most buckets hold one handler: it is the only candidate, with no walk.
	list_link *first = head->next;
	if (first != head && first->next == head) {
		packet_handler *pt = container_of(first, packet_handler, list);
		return handler_takes(pt, type, nullptr, dev, orig_dev) ? pt : nullptr;
	}
	packet_handler *found = nullptr;
	for (list_link *link = first; link != head; link = link->next) {
		packet_handler *pt = container_of(link, packet_handler, list);
		if (handler_takes(pt, type, nullptr, dev, orig_dev)) {
			if (found) {
				*next = link;
				break;
			}
			found = pt;
		}
	}
	return found;
}

// The device a frame of netif_receive_skb's short round arrived on: its own.
[[gnu::always_inline]] inline net_device *
arrived_here(net_device *dev)
{
	return dev;
}

// A short round's frame without a handler of its type.
[[gnu::noinline]] int
short_round_drop(sk_buff *skb)
{
	rx_drop(skb);
	return NET_RX_DROP;
}

// A round with nothing to do but the protocol handlers (no taps, discipline, verdict, tag
// or receive handler) on the frame's device, which arrived on the device arrival gives
// for it: its counts and its one handler called in its place. A frame with several
// handlers of its type (or zero-copy fragments, which the general walk copies first) goes
// to several, one with none is dropped. The callers have cleared the classification
// verdict. Of the callers' signature, so that each exit is a jump (see netif_receive_skb);
// in line in both. rounds as for round_counted.
template <int (*several)(sk_buff *), net_device *(*arrival)(net_device *), unsigned rounds = 1>
[[gnu::always_inline]] inline int
short_round(sk_buff *skb)
{
	net_device *dev = skb->dev;
	net_device *orig_dev = arrival(dev);
	round_counted(skb, dev, rounds);
	list_link *next;
	packet_handler *pt = first_handler_of_type(skb, dev, orig_dev, &next);
	if (!pt) [[unlikely]]
		[[clang::musttail]] return short_round_drop(skb);
	if (next || skb_has_zerocopy_frags(skb)) [[unlikely]]
		[[clang::musttail]] return several(skb);
	return pt->func(skb, dev, pt, orig_dev);
}

// The rest of a round whose VLAN step kept the frame on the device it arrived on: the
// receive handler, the protocol handlers, and a new round where the handler moved it.
[[gnu::noinline]] int
receive_from_handler(sk_buff *skb)
{
	net_device *orig_dev = skb->dev;
	int ret;
	if (!receive_handler_and_types(&skb, orig_dev, nullptr, &ret))
		ret = receive_rounds(skb, orig_dev, false);
	return ret;
}

// A tagged frame the untag in place declines: the general rounds, which untag it anew.
[[gnu::noinline]] int
receive_untag_declined(sk_buff *skb)
{
	receive_offsets_reset(skb);
	return receive_rounds(skb, skb->dev, false);
}

// A tagged frame for a VLAN device the usual delivery does not take (a shared buffer, a
// device that keeps tags visible): the delivery's general form, then the VLAN device's
// round as a general one.
[[gnu::noinline]] int
receive_tagged_slow(sk_buff *skb)
{
	net_device *orig_dev = skb->dev;
	const auto *table =
		static_cast<const vlan_real_dev_state *>(rcu_dereference(orig_dev->vlan_info));
	if (table && vlan_receive_deliver_by(&skb, table))
		return receive_rounds(skb, orig_dev, false);
	if (skb)
		return receive_from_handler(skb);
	tag_step_dropped(orig_dev);
	return NET_RX_DROP;
}

// The round of a frame moved to a VLAN device that has more to do than a short round.
[[gnu::noinline]] int
receive_vlan_rounds(sk_buff *skb)
{
	return receive_rounds(skb, vlan_arrival_dev(skb->dev), false);
}

// A frame of a VLAN device's short round with several handlers of its type.
[[gnu::noinline]] int
vlan_round_several(sk_buff *skb)
{
	return deliver_by_type_from(skb, vlan_arrival_dev(skb->dev), nullptr, false,
				    type_bucket(skb->protocol)->next);
}

// Whether the VLAN device a frame moved to has more to do in its round than a short one
// does (see receive_tagged): a discipline, a receive handler, a tag left inside. Every
// reason goes into one word; a device that keeps an idle discipline's queue takes the
// general round, which finds nothing to do there.
[[gnu::always_inline]] inline uintptr_t
vlan_round_is_general(const sk_buff *skb, const net_device *dev)
{
	return reinterpret_cast<uintptr_t>(rcu_dereference(dev->ingress_queue)) |
	       reinterpret_cast<uintptr_t>(rcu_dereference(dev->rx_handler)) |
	       protocol_vlan_bit(skb->protocol);
}

// A tagged frame with nothing there for the taps or an ingress discipline: the untag, the
// round's counts and the VLAN layer, then the VLAN device's round, a short one when it has
// nothing more to do (vlan_round_is_general). Whatever declines goes on in the general
// rounds from the point it reached, each by a jump, so that the usual frame keeps no frame
// of its own (see netif_receive_skb). A tag in the data is read first and its device looked
// up with it; the usual one, for a device that takes tags off, leaves the data without ever
// being written out of band. The untag in place sets the offsets itself (and takes only a
// buffer of its own); a frame tagged out of band has them reset here. The real device's
// round is counted with the next one: nothing between them reads the counts, and the VLAN
// device's round sets where the frame arrived anew.
[[gnu::noinline]] int
receive_tagged(sk_buff *skb)
{
	net_device *orig_dev = skb->dev;
	skb->tc_verdict = 0;
	const auto *table =
		static_cast<const vlan_real_dev_state *>(rcu_dereference(orig_dev->vlan_info));
	net_device *dev;
	uintptr_t general;
	if (!(skb->vlan_tag & VLAN_TAG_PRESENT)) [[likely]] {
		if (!skb_vlan_untag_fits_in_place(skb)) [[unlikely]]
			[[clang::musttail]] return receive_untag_declined(skb);
		u16 tci;
		__builtin_memcpy(&tci, __builtin_assume_aligned(skb->data, 2), sizeof tci);
		tci = be16_to_cpu(tci);
		dev = table ? vlan_table_find(table, skb->protocol, tci & VLAN_VID_MASK) : nullptr;
		if (dev && (vlan_dev_priv(dev)->flags & VLAN_FLAG_REORDER_HDR)) [[likely]] {
			skb_vlan_tag_pull_in_place(skb);
			vlan_deliver_to(skb, dev);
			general = vlan_round_is_general(skb, dev);	// before the counters' stores
			vlan_deliver_count(skb, vlan_dev_priv(dev), tci);
			goto delivered;
		}
		// The general steps find the tag out of band.
		skb->vlan_tpid = skb->protocol;
		skb->vlan_tag = static_cast<u16>(tci | VLAN_TAG_PRESENT);
		skb_vlan_tag_pull_in_place(skb);
	} else {
		receive_offsets_reset(skb);
		dev = table ? vlan_receive_find(skb, table) : nullptr;
		if (dev && vlan_receive_is_plain(skb, dev)) {
			vlan_receive_deliver_plain(skb, dev);
			general = vlan_round_is_general(skb, dev);
			goto delivered;
		}
	}
	round_counted(skb, orig_dev);
	if (!dev)
		[[clang::musttail]] return receive_from_handler(skb);
	[[clang::musttail]] return receive_tagged_slow(skb);
delivered:
	// The VLAN device's round: a short one unless it has more to do.
	if (general) {
		softnet.processed++;	// the VLAN device's general round counts its own
		[[clang::musttail]] return receive_vlan_rounds(skb);
	}
	[[clang::musttail]] return short_round<vlan_round_several, vlan_arrival_dev, 2>(skb);
}

// Whether the frame carries a tag, in its data or out of band.
[[gnu::always_inline]] inline bool
receive_is_tagged(const sk_buff *skb)
{
	return protocol_is_vlan(skb->protocol) || (skb->vlan_tag & VLAN_TAG_PRESENT);
}

// An untagged frame through the same steps as receive_rounds, without those that have
// nothing to do for it; in an RCU read section.
[[gnu::always_inline]] inline int
receive_untagged(sk_buff *skb)
{
	net_device *orig_dev = skb->dev;
	round_counted(skb, orig_dev);
	skb->tc_verdict = 0;
	int ret;
	if (!receive_handler_and_types(&skb, orig_dev, nullptr, &ret))
		ret = receive_rounds(skb, orig_dev, false);
	return ret;
}

// The usual frame, tagged or not, when receive_is_plain found nothing for the taps or the
// discipline. In line in both callers: a call of its own costs the backlog's every packet
// a frame more.
[[gnu::always_inline]] inline int
receive_plain(sk_buff *skb)
{
	return receive_is_tagged(skb) ? receive_tagged(skb) : receive_untagged(skb);
}

int
netif_receive_dispatch(sk_buff *skb, bool reserve)
{
	net_device *orig_dev = skb->dev;
	receive_headers_reset(skb);
	rcu_read_lock();
	const int ret = !reserve && receive_is_plain(skb) ? receive_plain(skb)
							  : receive_rounds(skb, orig_dev, reserve);
	rcu_read_unlock();
	return ret;
}

} // namespace

__init void
packet_handlers_init()
{
	for (list_link &head : ptype_base)
		list_init(&head);
}

void
__net_timestamp_set(sk_buff *skb)
{
	if (!skb->stamp)
		skb->stamp = ktime_get_real();
}

void
net_enable_timestamp()
{
	__atomic_fetch_add(&netstamp_users, 1, __ATOMIC_RELAXED);
}

void
net_disable_timestamp()
{
	__atomic_fetch_sub(&netstamp_users, 1, __ATOMIC_RELAXED);
}

namespace {

[[gnu::noinline]] int
netif_receive_dispatch_from_reserves(sk_buff *skb)
{
	task_struct *task = get_current();
	const u32 saved = task->task_flags & TF_MEMALLOC;
	task->task_flags |= TF_MEMALLOC;
	const int ret = netif_receive_dispatch(skb, true);
	task->task_flags = (task->task_flags & ~TF_MEMALLOC) | saved;
	return ret;
}

// In line in both entries: a frame pays for one call into the receive core, not three.
[[gnu::always_inline]] inline int
receive_reserve_aware(sk_buff *skb)
{
	if (!(skb->from_reserves && skb_reserves_wanted()))
		return netif_receive_dispatch(skb, false);
	return netif_receive_dispatch_from_reserves(skb);
}

} // namespace

int
netif_receive_dispatch_reserve_aware(sk_buff *skb)
{
	return receive_reserve_aware(skb);
}

namespace {

// netif_receive_skb's general steps, for every frame the short path declines.
[[gnu::noinline]] int
receive_general(sk_buff *skb)
{
	if (netdev_tstamp_prequeue)
		net_timestamp_set(skb);
	return receive_reserve_aware(skb);
}

// An untagged frame the short path declines for its device's receive handler: the general
// steps past those receive_declines_short found with nothing to do (no stamp, no reserves,
// no taps, no ingress queue).
[[gnu::noinline]] int
receive_handler_rounds(sk_buff *skb)
{
	receive_offsets_reset(skb);
	return receive_untagged(skb);
}

// A frame of netif_receive_skb's short round with several handlers of its type.
[[gnu::noinline]] int
short_round_several(sk_buff *skb)
{
	return deliver_by_type_from(skb, skb->dev, nullptr, false, type_bucket(skb->protocol)->next);
}

// What takes a frame without taps out of the short round, as three words: general for the
// general steps (a stamp, the reserves, a classification verdict, or a device with an
// ingress discipline's queue, where receive_is_plain decides), tagged for a tag, handler
// for a receive handler (a bridge port), which has a round of its own. Each is nonzero
// when its reason holds.
struct short_round_declines {
	uintptr_t general;
	uintptr_t tagged;
	uintptr_t handler;
};

[[gnu::always_inline]] inline short_round_declines
receive_declines_short(const sk_buff *skb, const net_device *dev)
{
	return {
		.general = static_cast<uintptr_t>(__atomic_load_n(&netstamp_users, __ATOMIC_RELAXED)) |
			   skb->from_reserves | (skb->tc_verdict & TC_NCLS) |
			   reinterpret_cast<uintptr_t>(rcu_dereference(dev->ingress_queue)),
		.tagged = (skb->vlan_tag & VLAN_TAG_PRESENT) | protocol_vlan_bit(skb->protocol),
		.handler = reinterpret_cast<uintptr_t>(rcu_dereference(dev->rx_handler)),
	};
}

} // namespace

// The usual frame (nothing receive_declines_short finds) in a few steps and without a
// frame of its own: the headers reset, the round's counts and its one handler called in
// its place. The rest takes the general steps from where the short path left them. Each
// of those is a jump (musttail): the compiler merges the returns of ordinary calls into
// one, which on this processor keeps every call a call, and the frame they need would
// cost every frame received.
int
netif_receive_skb(sk_buff *skb)
{
	// Taps (a packet socket open) first: they decline every frame, which then pays little.
	if (dev_taps_present()) [[unlikely]]
		[[clang::musttail]] return receive_general(skb);
	const short_round_declines declines = receive_declines_short(skb, skb->dev);
	// Every reason in one word: one branch for the usual frame.
	if (declines.general | declines.tagged | declines.handler) [[unlikely]] {
		if (declines.general)
			[[clang::musttail]] return receive_general(skb);
		if (declines.tagged)
			[[clang::musttail]] return receive_tagged(skb);
		[[clang::musttail]] return receive_handler_rounds(skb);
	}
	// Nobody stamps: the stamp is none, at queueing time or now.
	receive_offsets_reset(skb);
	skb->tc_verdict = 0;
	[[clang::musttail]] return short_round<short_round_several, arrived_here>(skb);
}

void
dev_add_pack(packet_handler *pt)
{
	local_bh_disable();
	list_add(&pt->list, ptype_head(pt));
	local_bh_enable();
}

void
__dev_remove_pack(packet_handler *pt)
{
	list_link *head = ptype_head(pt);
	local_bh_disable();
	packet_handler *p;
	list_for_each_entry(p, head, list) {
		if (p == pt) {
			list_del(&pt->list);
			local_bh_enable();
			return;
		}
	}
	local_bh_enable();
	printk(KERN_WARNING "dev_remove_pack: %p not found\n", static_cast<void *>(pt));
}

void
dev_remove_pack(packet_handler *pt)
{
	__dev_remove_pack(pt);
	synchronize_net();
}

int
netdev_rx_handler_register(net_device *dev, rx_handler_func handler, void *data)
{
	ASSERT_RTNL();
	if (dev->rx_handler)
		return -EBUSY;
	dev->rx_handler_data = data;
	rcu_assign_pointer(dev->rx_handler, reinterpret_cast<void *>(handler));
	return 0;
}

void
netdev_rx_handler_unregister(net_device *dev)
{
	ASSERT_RTNL();
	dev->rx_handler = nullptr;
	synchronize_net();
	dev->rx_handler_data = nullptr;
}

void
synchronize_net()
{
	synchronize_rcu();
}

void
netdev_rx_csum_fault(net_device *dev)
{
	if (net_ratelimit()) {
		printk(KERN_ERR "%s: hw csum failure\n", dev ? dev->name : "<unknown>");
		dump_stack();
	}
}

// Which taps skip a buffer: those of the socket that sent it.
static bool
skb_loop_sk(packet_handler *pt, const sk_buff *skb)
{
	if (!pt->af_packet_priv || !skb->sock)
		return false;
	if (pt->id_match)
		return pt->id_match(pt, skb->sock);
	return pt->af_packet_priv == skb->sock;
}

void
dev_queue_xmit_taps(sk_buff *skb, net_device *dev)
{
	packet_handler *pt_prev = nullptr;
	sk_buff *skb2 = nullptr;
	rcu_read_lock();
	packet_handler *pt;
	list_for_each_entry(pt, &ptype_all, list) {
		if ((pt->dev && pt->dev != dev) || skb_loop_sk(pt, skb))
			continue;
		if (pt_prev) {
			deliver_skb(skb2, pt_prev, skb->dev);
			pt_prev = pt;
			continue;
		}
		skb2 = skb_clone(skb, GFP_ATOMIC);
		if (!skb2)
			break;
		skb2->stamp = 0;
		net_timestamp_set(skb2);
		skb_reset_mac_header(skb2);
		const u16 data_off = static_cast<u16>(skb2->data - skb2->head);
		const u16 tail_off = static_cast<u16>(skb2->tail - skb2->head);
		if (skb2->l3_off < data_off || skb2->l3_off > tail_off) {
			if (net_ratelimit())
				printk(KERN_CRIT "protocol %04x is buggy, dev %s\n",
				       be16_to_cpu(skb2->protocol), dev->name);
			skb_reset_network_header(skb2);
		}
		skb2->l4_off = skb2->l3_off;
		skb2->packet_type = PACKET_OUTGOING;
		pt_prev = pt;
	}
	if (pt_prev)
		pt_prev->func(skb2, skb->dev, pt_prev, skb->dev);
	rcu_read_unlock();
}

} // namespace kernel
