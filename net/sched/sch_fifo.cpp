// The first-in first-out kinds: pfifo (limit in packets), bfifo (in bytes) and
// pfifo_head_drop (drops the oldest when full), and the fifo children other kinds use.
// Packets sit in the discipline's own queue; the limit is the discipline's.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/sched/pkt_sched.h>
#include <lib/err.h>
#include <lib/string.h>

#include "sch_internal.h"

namespace kernel {

namespace {

// Three kinds share dequeue, peek, reset, configuration and dump, and differ in what enqueue does
// with a full queue and which end drop takes from. fifo_configure sets the limit, which enqueue
// then compares with packets or bytes according to the kind. A full pfifo or bfifo counts a drop
// and offers the packet to reshape_fail, and frees it unless that returns 0. The last two
// functions let another kind create a fifo child and set its limit.
int
fifo_over_limit(sk_buff *skb, qdisc *sch)
{
	qdisc_qstats_drop(sch);
	if (sch->reshape_fail && sch->reshape_fail(skb, sch) == 0)
		return NET_XMIT_SUCCESS;
	kfree_skb(skb);
	return NET_XMIT_DROP;
}

int
pfifo_enqueue(sk_buff *skb, qdisc *sch)
{
	if (sch->q.qlen >= sch->limit)
		return fifo_over_limit(skb, sch);
	qdisc_enqueue_tail(qdisc_tight_copy(skb, sch), sch);
	return NET_XMIT_SUCCESS;
}

int
bfifo_enqueue(sk_buff *skb, qdisc *sch)
{
	// An exact fit is accepted: with limit 3000 and 1500 bytes queued, a 1500-byte packet enters
	// and a 1501-byte one does not.
	if (sch->qstats.backlog + qdisc_pkt_len(skb) > sch->limit)
		return fifo_over_limit(skb, sch);
	qdisc_enqueue_tail(skb, sch);
	return NET_XMIT_SUCCESS;
}

int
pfifo_head_drop_enqueue(sk_buff *skb, qdisc *sch)
{
	if (sch->q.qlen < sch->limit) {
		qdisc_enqueue_tail(qdisc_tight_copy(skb, sch), sch);
		return NET_XMIT_SUCCESS;
	}
	// The new packet takes the place of the oldest, so a full queue keeps its length. NET_XMIT_CN
	// reports congestion although the caller's packet was queued.
	if (sk_buff *oldest = qdisc_queue_take(sch, false))
		kfree_skb(oldest);
	qdisc_qstats_drop(sch);
	qdisc_enqueue_tail(skb, sch);
	return NET_XMIT_CN;
}

sk_buff *
fifo_dequeue(qdisc *sch)
{
	sk_buff *skb = qdisc_queue_take(sch, false);
	// Counted on the way out, so dropped packets do not enter these statistics.
	if (skb)
		qdisc_bstats_update(sch, skb);
	return skb;
}

sk_buff *
fifo_peek(qdisc *sch)
{
	return skb_peek(&sch->q);
}

unsigned
fifo_drop_one(qdisc *sch, bool tail)
{
	sk_buff *skb = qdisc_queue_take(sch, tail);
	if (!skb)
		return 0;
	const unsigned len = qdisc_pkt_len(skb);
	kfree_skb(skb);
	return len;
}

unsigned
fifo_drop_tail(qdisc *sch)
{
	return fifo_drop_one(sch, true);
}

unsigned
fifo_drop_head(qdisc *sch)
{
	return fifo_drop_one(sch, false);
}

void
fifo_reset(qdisc *sch)
{
	qdisc_queue_purge(sch);
}

int
fifo_configure(qdisc *sch, netlink_attr *opt)
{
	const bool bytes = sch->ops == &bfifo_qdisc_ops;
	net_device *dev = qdisc_dev(sch);
	const u32 frame = dev->mtu + dev->hard_header_len;
	if (!opt) {
		// A queue length of 0 becomes 1. For bfifo, 1000 packets at MTU 1500 with a 14-byte header
		// give 1,514,000 bytes.
		u32 limit = dev->tx_queue_len ? u32(dev->tx_queue_len) : 1;
		sch->limit = bytes ? limit * frame : limit;
	} else {
		// Checked before the payload is read; on failure the old limit stands.
		if (nla_len(opt) < int(sizeof(tc_fifo_qopt)))
			return -EINVAL;
		sch->limit = static_cast<const tc_fifo_qopt *>(nla_data(opt))->limit;
	}
	// Bypass is allowed only if an empty queue would accept any full frame; a bfifo limit of 1000
	// with 1514-byte frames forbids it.
	const bool bypass = bytes ? sch->limit >= frame : sch->limit >= 1;
	if (bypass)
		sch->flags |= TCQ_F_CAN_BYPASS;
	else
		sch->flags &= ~TCQ_F_CAN_BYPASS;
	return 0;
}

int
fifo_dump(qdisc *sch, sk_buff *skb)
{
	const tc_fifo_qopt opt = {.limit = sch->limit};
	if (nla_put(skb, TCA_OPTIONS, sizeof(opt), &opt) < 0)
		return -1;
	return int(skb->len);
}

// The kinds differ only in their name and in how they enqueue and drop.
constexpr qdisc_ops
fifo_kind(qdisc_ops ops)
{
	ops.dequeue = fifo_dequeue;
	ops.peek = fifo_peek;
	ops.init = fifo_configure;
	ops.reset = fifo_reset;
	ops.change = fifo_configure;
	ops.dump = fifo_dump;
	return ops;
}

} // namespace

// Filled in at compile time yet not const, because registration writes the next pointer.
constinit qdisc_ops pfifo_qdisc_ops =
	fifo_kind({.id = "pfifo", .enqueue = pfifo_enqueue, .drop = fifo_drop_tail});

constinit qdisc_ops bfifo_qdisc_ops =
	fifo_kind({.id = "bfifo", .enqueue = bfifo_enqueue, .drop = fifo_drop_tail});

constinit qdisc_ops pfifo_head_drop_qdisc_ops = fifo_kind(
	{.id = "pfifo_head_drop", .enqueue = pfifo_head_drop_enqueue, .drop = fifo_drop_head});

int
fifo_set_limit(qdisc *q, unsigned limit)
{
	// Skips the first letter and compares four, so pfifo, bfifo and pfifo_head_drop all match.
	// Other kinds are left alone and count as success.
	if (strncmp(q->ops->id + 1, "fifo", 4) != 0 || !q->ops->change)
		return 0;
	auto *nla = static_cast<netlink_attr *>(kmalloc(NLA_HDRLEN + sizeof(tc_fifo_qopt), GFP_KERNEL));
	if (!nla)
		return -ENOMEM;
	nla->nla_type = 36;
	// The length includes the header, so fifo_configure sees exactly one tc_fifo_qopt. It does not
	// read the type.
	nla->nla_len = NLA_HDRLEN + sizeof(tc_fifo_qopt);
	static_cast<tc_fifo_qopt *>(nla_data(nla))->limit = limit;
	const int ret = q->ops->change(q, nla);
	kfree(nla);
	return ret;
}

qdisc *
fifo_create_dflt(qdisc *sch, const qdisc_ops *ops, unsigned limit)
{
	// The child hangs under minor 1 of its parent: handle 0x80010000 gives 0x80010001.
	qdisc *q = qdisc_create_dflt(sch->dev_queue, ops, TC_H_MAKE(sch->handle, 1));
	if (!q)
		return ERR_PTR<qdisc>(-ENOMEM);
	const int err = fifo_set_limit(q, limit);
	if (err < 0) {
		// The caller gets an error pointer, never null, and has no child left to destroy.
		qdisc_destroy(q);
		return ERR_PTR<qdisc>(err);
	}
	return q;
}

} // namespace kernel
