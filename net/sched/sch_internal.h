// What the discipline files share and nobody else needs: the unlocked packet-queue steps
// the fifo kinds and the run loop use, and the per-kind registration calls of start-up.
#pragma once

#include <kernel/net/netlink/nlattr.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>

namespace kernel {

// Appends to the discipline's own queue and counts the backlog.
inline void
qdisc_enqueue_tail(sk_buff *skb, qdisc *sch)
{
	__skb_insert(skb, sch->q.prev, skb_queue_as_skb(&sch->q), &sch->q);
	sch->qstats.backlog += qdisc_pkt_len(skb);
}

// Unlinks the head or tail of the discipline's queue and uncounts its backlog, or null.
inline sk_buff *
qdisc_queue_take(qdisc *sch, bool tail)
{
	sk_buff *skb = tail ? skb_peek_tail(&sch->q) : skb_peek(&sch->q);
	if (skb) {
		__skb_unlink(skb, &sch->q);
		sch->qstats.backlog -= qdisc_pkt_len(skb);
	}
	return skb;
}

// Frees every packet of the discipline's own queue.
inline void
qdisc_queue_purge(qdisc *sch)
{
	while (sk_buff *skb = qdisc_queue_take(sch, false))
		kfree_skb(skb);
	sch->qstats.backlog = 0;
}

// Registers the discipline and class message handlers with routing netlink (start-up).
void tc_messages_register();

// A packet that wastes much memory, replaced by a tight copy once sch's queue is long;
// skb itself otherwise (or when no copy can be made). Inline: every enqueue asks.
inline sk_buff *
qdisc_tight_copy(sk_buff *skb, qdisc *sch)
{
	constexpr u32 copy_threshold = 128;
	if (sch->q.qlen <= copy_threshold || 2 * (skb->len + 384) >= skb->mem_size)
		return skb;
	sk_buff *copy = skb_copy_expand(skb, int(skb_headroom(skb)), 0, GFP_ATOMIC);
	if (!copy)
		return skb;
	memcpy(copy->control_block, skb->control_block, sizeof(copy->control_block));
	kfree_skb(skb);
	return copy;
}

// Frees a discipline whose init failed or never ran: no destroy, at once (nobody saw it).
void qdisc_free_unused(qdisc *q);

inline void
qdisc_qstats_drop(qdisc *sch)
{
	sch->qstats.drops++;
}

// Attribute steps of the discipline options.
[[nodiscard]] inline u32
tc_attr_u32(const netlink_attr *nla)
{
	u32 v;
	nla_memcpy(&v, nla, sizeof(v));
	return v;
}

[[nodiscard]] inline int
tc_parse_nested(netlink_attr **tb, int maxtype, const netlink_attr *nla, const nla_policy *policy)
{
	return nla_parse(tb, maxtype, static_cast<const netlink_attr *>(nla_data(nla)), nla_len(nla),
			 policy);
}

[[nodiscard]] inline int
tc_put_u32(sk_buff *skb, int type, u32 value)
{
	return nla_put(skb, type, sizeof(value), &value);
}

// A nest's header, whose length tc_nest_end patches; null when the buffer is full.
[[nodiscard]] inline netlink_attr *
tc_nest_start(sk_buff *skb, int type)
{
	netlink_attr *start = reinterpret_cast<netlink_attr *>(skb->tail);
	if (nla_put(skb, type, 0, nullptr) < 0)
		return nullptr;
	return start;
}

inline int
tc_nest_end(sk_buff *skb, netlink_attr *start)
{
	start->nla_len = u16(skb->tail - reinterpret_cast<u8 *>(start));
	return int(skb->len);
}

} // namespace kernel
