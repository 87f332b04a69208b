// fq_codel: packets are spread over flow queues by a keyed hash of their addresses, ports
// and protocol (or by priority, or a filter chain), the queues are served by deficit
// round robin with new flows ahead of old ones, and each queue's standing delay is kept
// short by the CoDel control law, which drops (or ECN-marks) at a rate that grows with the
// square root of the drops. Over the packet limit, the fattest flow loses its head.
//
// Runs under the discipline's root lock (bottom halves off); change holds RTNL too.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/sched/pkt_sched.h>
#include <kernel/random.h>
#include <kernel/time/timekeeping.h>
#include <lib/div64.h>
#include <lib/hash.h>
#include <lib/netlink.h>

#include "sch_internal.h"

namespace kernel {

namespace {

// CoDel time: 1024-ns units of the monotonic clock, compared by their signed difference.
// Read through the fast accessor of the same clock: two reads per packet.
using codel_time_t = u32;

// Each packet is assigned a flow and stamped with the time on enqueue; dequeue picks a flow by its
// deficit and lets CoDel judge the head packet by its age. CoDel's state lives in the flow, so
// flows are judged separately. Packets lost on dequeue gather in drop_count and drop_len until the
// ancestors are told. Set-up applies defaults, then options, then allocates the tables, because
// the flow count is fixed from then on. Times are 32 bits wide and wrap after about 73 minutes.
codel_time_t
codel_get_time()
{
	return codel_time_t(ktime_get_mono_fast_ns() >> 10);
}

// The signed difference survives the wrap: a = 5 and b = 0xFFFFFFFE differ by 7, so a is later. It
// holds only for times less than 2^31 units apart, about 36 minutes.
bool codel_time_after(codel_time_t a, codel_time_t b) { return s32(a - b) > 0; }
bool codel_time_before(codel_time_t a, codel_time_t b) { return s32(a - b) < 0; }
bool codel_time_after_eq(codel_time_t a, codel_time_t b) { return s32(a - b) >= 0; }

codel_time_t
us_to_codel(u32 us)
{
	// Widened before multiplying so large values do not overflow. 5000 us gives 5,000,000 >> 10 =
	// 4882 units.
	return codel_time_t((u64(us) * 1000) >> 10);
}

u32
codel_to_us(codel_time_t t)
{
	// Both directions round down, so a target set as 5000 us is dumped as 4999.
	return u32(div_u64(u64(t) << 10, 1000));
}

constexpr u32 default_limit = 1024;
constexpr u32 default_flows = 128;
constexpr u32 max_flows = 65536;
// A quantum of 0 would leave a spent flow's deficit at or below zero for ever, and the dequeue
// loop would not end.
constexpr u32 min_quantum = 256;

struct fq_codel_flow {
	sk_buff *head;
	// Valid only while head is not null; taking the last packet leaves it stale.
	sk_buff *tail;
	// Linked to itself while the flow is idle, otherwise on new_flows or old_flows. Enqueue relies
	// on this to spot an idle flow.
	list_link flowchain;
	int deficit;
	// Counts ECN marks as well as drops.
	u32 dropped;
	// CoDel
	u32 count;
	// The count with which the latest dropping state began; count minus this is what that state
	// added.
	u32 lastcount;
	bool dropping;
	// 1/sqrt(count) as a 16-bit fraction: 0xFFFF is almost 1, 0x8000 is one half.
	u16 rec_inv_sqrt;
	// The time after which dropping may start if the delay stays high; 0 means the delay is not
	// above target.
	codel_time_t first_above_time;
	codel_time_t drop_next;
	codel_time_t ldelay;
};

struct fq_codel_priv {
	tcf_filter *filter_list;
	fq_codel_flow *flows;
	// Queued bytes per flow, with the same index as flows.
	u32 *backlogs;
	u32 flows_cnt;
	u32 perturbation;
	u32 quantum;
	codel_time_t target;
	codel_time_t interval;
	bool ecn;
	// Largest packet seen so far; a backlog no bigger than this is not a standing queue.
	u32 maxpacket;
	// Drops not yet reported to the ancestors; drop_len holds their bytes.
	u32 drop_count;
	u32 drop_len;
	u32 ecn_mark;
	u32 drop_overlimit;
	u32 new_flow_count;
	list_link new_flows;
	list_link old_flows;
};

// Lies over the packet's control block. qdisc_pkt_len is still read after the stamp is written, so
// enqueue_time must not overlap the stored length.
struct fq_codel_skb_cb {
	u32 pkt_len;
	u32 reserved;
	codel_time_t enqueue_time;
};
static_assert(sizeof(fq_codel_skb_cb) <= sizeof(qdisc_skb_cb));

fq_codel_skb_cb *
cb_of(sk_buff *skb)
{
	return reinterpret_cast<fq_codel_skb_cb *>(skb->control_block);
}

fq_codel_priv *
priv_of(qdisc *sch)
{
	return static_cast<fq_codel_priv *>(qdisc_priv(sch));
}

u32
fq_codel_hash(const fq_codel_priv *q, const sk_buff *skb)
{
	dissected_flow k;
	(void)__skb_flow_dissect(skb, &k, nullptr, 0, 0, 0);
	// The random perturbation gives each discipline its own spread of flows.
	const u32 hash = hash_lookup3_3words(k.dst_word, k.src_word ^ k.transport_proto,
					     k.port_word, q->perturbation);
	// Scales the hash to the flow count without a division: 0x80000000 with 128 flows gives 64,
	// returned as 65 because 0 means no flow.
	return u32((u64(hash) * q->flows_cnt) >> 32) + 1;
}

// A flow number from 1 to the flow count, or 0 with *ret saying why the packet went.
unsigned
fq_codel_classify(sk_buff *skb, qdisc *sch, int *ret)
{
	fq_codel_priv *q = priv_of(sch);
	// A priority whose major is this discipline's handle names the flow directly: 0x80010005 under
	// handle 0x80010000 is flow 5, without hash or filters.
	if (TC_H_MAJ(skb->priority) == sch->handle && TC_H_MIN(skb->priority) > 0 &&
	    TC_H_MIN(skb->priority) <= q->flows_cnt)
		return TC_H_MIN(skb->priority);
	if (!q->filter_list)
		return fq_codel_hash(q, skb);
	*ret = NET_XMIT_SUCCESS | __NET_XMIT_BYPASS;
	tc_class_result res;
	const int result = tc_classify(skb, q->filter_list, &res);
	// The stolen result lacks the bypass bit, so enqueue does not count a drop.
	if (result == TC_ACT_STOLEN || result == TC_ACT_QUEUED) {
		*ret = NET_XMIT_SUCCESS | __NET_XMIT_STOLEN;
		return 0;
	}
	// Once filters are attached there is no falling back to the hash: an unmatched packet is
	// dropped and counted.
	if (result < 0 || result == TC_ACT_SHOT)
		return 0;
	if (TC_H_MIN(res.classid) >= 1 && TC_H_MIN(res.classid) <= q->flows_cnt)
		return TC_H_MIN(res.classid);
	return 0;
}

sk_buff *
flow_take_head(fq_codel_flow *flow)
{
	// The flow must not be empty; callers make sure of that.
	sk_buff *skb = flow->head;
	flow->head = skb->next;
	skb->next = nullptr;
	return skb;
}

void
flow_add_tail(fq_codel_flow *flow, sk_buff *skb)
{
	if (!flow->head)
		flow->head = skb;
	else
		flow->tail->next = skb;
	flow->tail = skb;
	skb->next = nullptr;
}

unsigned
fq_codel_drop(qdisc *sch)
{
	fq_codel_priv *q = priv_of(sch);
	u32 maxbacklog = 0;
	unsigned idx = 0;
	for (unsigned i = 0; i < q->flows_cnt; i++) {
		// The strict comparison lets the lowest index win a tie. Enqueue comes here just after
		// adding a packet, so there is a backlog to find.
		if (q->backlogs[i] > maxbacklog) {
			maxbacklog = q->backlogs[i];
			idx = i;
		}
	}
	fq_codel_flow *flow = &q->flows[idx];
	sk_buff *skb = flow_take_head(flow);
	const u32 len = qdisc_pkt_len(skb);
	q->backlogs[idx] -= len;
	sch->qstats.backlog -= len;
	sch->q.qlen--;
	qdisc_qstats_drop(sch);
	flow->dropped++;
	kfree_skb(skb);
	return idx;
}

int
fq_codel_enqueue(sk_buff *skb, qdisc *sch)
{
	fq_codel_priv *q = priv_of(sch);
	int ret = 0;
	const unsigned number = fq_codel_classify(skb, sch, &ret);
	if (number == 0) {
		if (ret & __NET_XMIT_BYPASS)
			qdisc_qstats_drop(sch);
		kfree_skb(skb);
		return ret;
	}
	const unsigned idx = number - 1;
	skb = qdisc_tight_copy(skb, sch);
	// Stamped after the copy, since that is the packet which gets queued.
	cb_of(skb)->enqueue_time = codel_get_time();
	fq_codel_flow *flow = &q->flows[idx];
	flow_add_tail(flow, skb);
	q->backlogs[idx] += qdisc_pkt_len(skb);
	sch->qstats.backlog += qdisc_pkt_len(skb);
	// Only an idle flow gets a fresh quantum and a place among the new flows; a listed one cannot
	// renew its credit by sending more.
	if (list_empty(&flow->flowchain)) {
		list_add_tail(&flow->flowchain, &q->new_flows);
		q->new_flow_count++;
		flow->deficit = int(q->quantum);
	}
	if (++sch->q.qlen <= sch->limit)
		return NET_XMIT_SUCCESS;
	q->drop_overlimit++;
	const u32 prev_backlog = sch->qstats.backlog;
	// If the sender's own flow lost a packet, the return value reports it. Otherwise the caller
	// counts the new packet as queued, so the ancestors must be told that another one has gone.
	if (fq_codel_drop(sch) == idx)
		return NET_XMIT_CN;
	qdisc_tree_reduce_backlog(sch, 1, prev_backlog - sch->qstats.backlog);
	return NET_XMIT_SUCCESS;
}

// ---- CoDel ----

sk_buff *
codel_take(qdisc *sch, fq_codel_flow *flow)
{
	if (!flow->head)
		return nullptr;
	fq_codel_priv *q = priv_of(sch);
	sk_buff *skb = flow_take_head(flow);
	q->backlogs[flow - q->flows] -= qdisc_pkt_len(skb);
	// The discipline's byte backlog is left to codel_should_drop, so each packet taken here must
	// pass through that function exactly once.
	sch->q.qlen--;
	return skb;
}

bool
codel_should_drop(sk_buff *skb, qdisc *sch, fq_codel_flow *flow, codel_time_t now)
{
	fq_codel_priv *q = priv_of(sch);
	if (!skb) {
		flow->first_above_time = 0;
		return false;
	}
	flow->ldelay = now - cb_of(skb)->enqueue_time;
	sch->qstats.backlog -= qdisc_pkt_len(skb);
	if (qdisc_pkt_len(skb) > q->maxpacket)
		q->maxpacket = qdisc_pkt_len(skb);
	// With no more than one packet's worth of bytes left, dropping would only idle the link, so a
	// late packet is let through.
	if (codel_time_before(flow->ldelay, q->target) || sch->qstats.backlog <= q->maxpacket) {
		flow->first_above_time = 0;
		return false;
	}
	// The first late packet only starts the clock. At the default interval of 97656 units,
	// dropping needs the delay to stay above target for that long; one good packet resets it.
	if (flow->first_above_time == 0) {
		flow->first_above_time = now + q->interval;
		return false;
	}
	return codel_time_after(now, flow->first_above_time);
}

void
codel_newton_step(fq_codel_flow *flow)
{
	// One Newton step, x = x * (3 - count * x * x) / 2, in 32-bit fractions. The shift by 2 keeps
	// the product within 64 bits; with the shift by 31 it also makes the division by 2. For count
	// 2 and x near 1 a step gives about 0.5 where the true value is 0.71, and later steps close
	// in.
	const u32 invsqrt = u32(flow->rec_inv_sqrt) << 16;
	const u32 invsqrt2 = u32((u64(invsqrt) * invsqrt) >> 32);
	u64 val = (3ull << 32) - u64(flow->count) * invsqrt2;
	val >>= 2;
	val = (val * invsqrt) >> 31;
	flow->rec_inv_sqrt = u16(val >> 16);
}

codel_time_t
codel_control_law(codel_time_t t, codel_time_t interval, u16 rec_inv_sqrt)
{
	// The gap is interval / sqrt(count): for 97656 units it is 97654 at count 1 and 48828 at count
	// 4.
	return t + codel_time_t((u64(interval) * (u32(rec_inv_sqrt) << 16)) >> 32);
}

u16
get_be16(const u8 *p)
{
	return u16(p[0] << 8 | p[1]);
}

// A word as it lies in the packet (headers need not be aligned).
u32
read_word(const u8 *p)
{
	struct [[gnu::packed]] unaligned_word {
		u32 v;
	};
	return reinterpret_cast<const unaligned_word *>(p)->v;
}

// Sets CE: an IPv4 header's checksum is updated incrementally (RFC 1624), an IPv6
// packet's complete checksum adjusted for the changed word. False: not markable.
bool
ecn_set_ce(sk_buff *skb)
{
	if (skb->l3_off == SKB_OFFSET_UNSET)
		return false;
	u8 *nh = skb->head + skb->l3_off;
	if ((nh[0] >> 4) == 4 && nh + 20 <= skb->tail) {
		const u8 ecn = nh[1] & 3;
		// The sender does not support ECN, so the caller must drop instead. A packet already
		// carrying CE counts as marked without a write.
		if (ecn == 0)
			return false;
		if (ecn == 3)
			return true;
		const u16 old_word = get_be16(nh);
		nh[1] |= 3;
		const u16 new_word = get_be16(nh);
		// The old word is subtracted and the new one added in ones' complement. Changing 0x4502 to
		// 0x4503 turns checksum 0x1234 into 0x1233. The casts cut off the high bits that ~ sets
		// after promotion to int.
		u32 sum = u16(~get_be16(nh + 10));
		sum += u16(~old_word);
		sum += new_word;
		sum = (sum & 0xFFFF) + (sum >> 16);
		// The first fold can carry again: 0x1FFFF becomes 0x10000, and only this one brings it to
		// 1.
		sum = (sum & 0xFFFF) + (sum >> 16);
		const u16 check = u16(~sum);
		nh[10] = u8(check >> 8);
		nh[11] = u8(check);
		return true;
	}
	if ((nh[0] >> 4) == 6 && nh + 40 <= skb->tail) {
		if (((get_be16(nh) >> 4) & 3) == 0)
			return false;
		const u32 old_word = read_word(nh);
		nh[1] |= 0x30;
		// IPv6 has no header checksum, but a complete checksum covers the changed word. The IPv4
		// branch needs no such step, as its header checksum offsets the change.
		if (skb->ip_summed == CSUM_COMPLETE) {
			u64 sum = u64(skb->csum) + u32(~old_word) + read_word(nh);
			sum = (sum & 0xFFFFFFFF) + (sum >> 32);
			sum = (sum & 0xFFFFFFFF) + (sum >> 32);
			skb->csum = u32(sum);
		}
		return true;
	}
	return false;
}

bool
codel_mark(qdisc *sch, sk_buff *skb)
{
	fq_codel_priv *q = priv_of(sch);
	// The setting is tested first, so with ECN off the packet is not modified.
	if (!q->ecn || !ecn_set_ce(skb))
		return false;
	q->ecn_mark++;
	return true;
}

void
codel_drop_packet(qdisc *sch, sk_buff *skb)
{
	fq_codel_priv *q = priv_of(sch);
	q->drop_len += qdisc_pkt_len(skb);
	kfree_skb(skb);
	qdisc_qstats_drop(sch);
	q->drop_count++;
}

sk_buff *
codel_dequeue(qdisc *sch, fq_codel_flow *flow)
{
	fq_codel_priv *q = priv_of(sch);
	sk_buff *skb = codel_take(sch, flow);
	if (!skb) {
		flow->dropping = false;
		return nullptr;
	}
	codel_time_t now = codel_get_time();
	const bool drop = codel_should_drop(skb, sch, flow, now);
	if (flow->dropping) {
		if (!drop) {
			flow->dropping = false;
			return skb;
		}
		// A late dequeue may have passed several drop times, so this can drop several packets in
		// one call. Each next time is counted from drop_next, not from now, which keeps the rate
		// on schedule.
		while (flow->dropping && codel_time_after_eq(now, flow->drop_next)) {
			flow->count++;
			codel_newton_step(flow);
			if (codel_mark(sch, skb)) {
				flow->drop_next = codel_control_law(flow->drop_next, q->interval,
								    flow->rec_inv_sqrt);
				// A marked packet is still delivered, so one mark ends the round.
				break;
			}
			codel_drop_packet(sch, skb);
			skb = codel_take(sch, flow);
			// An empty flow yields null, for which the test returns false; that ends the dropping
			// state and the loop.
			if (!codel_should_drop(skb, sch, flow, now))
				flow->dropping = false;
			else
				flow->drop_next = codel_control_law(flow->drop_next, q->interval,
								    flow->rec_inv_sqrt);
		}
		return skb;
	}
	if (!drop)
		return skb;
	if (!codel_mark(sch, skb)) {
		codel_drop_packet(sch, skb);
		// The packet after the first drop is sent whatever its age; the test still runs for its
		// backlog accounting and delay.
		skb = codel_take(sch, flow);
		(void)codel_should_drop(skb, sch, flow, now);
	}
	flow->dropping = true;
	const u32 delta = flow->count - flow->lastcount;
	// If dropping ended less than 16 intervals ago (1.6 s by default), it resumes near the old
	// rate: count 10 with lastcount 4 restarts at 6. Otherwise it starts again at 1.
	if (delta > 1 && codel_time_before(now - flow->drop_next, 16 * q->interval)) {
		flow->count = delta;
		codel_newton_step(flow);
	} else {
		flow->count = 1;
		flow->rec_inv_sqrt = 0xFFFF;
	}
	flow->lastcount = flow->count;
	flow->drop_next = codel_control_law(now, q->interval, flow->rec_inv_sqrt);
	return skb;
}

sk_buff *
fq_codel_dequeue(qdisc *sch)
{
	fq_codel_priv *q = priv_of(sch);
	for (;;) {
		list_link *head = &q->new_flows;
		if (list_empty(head)) {
			head = &q->old_flows;
			if (list_empty(head))
				return nullptr;
		}
		fq_codel_flow *flow = list_first_entry(head, fq_codel_flow, flowchain);
		// The deficit may go below zero: 100 less a 1514-byte packet is -1414, and a quantum of
		// 1514 brings it back to 100 for the next round. A new flow that spends its credit becomes
		// an old one here.
		if (flow->deficit <= 0) {
			flow->deficit += int(q->quantum);
			list_move_tail(&flow->flowchain, &q->old_flows);
			continue;
		}
		const u32 prev_drop_count = q->drop_count;
		const u32 prev_ecn_mark = q->ecn_mark;
		sk_buff *skb = codel_dequeue(sch, flow);
		flow->dropped += q->drop_count - prev_drop_count + q->ecn_mark - prev_ecn_mark;
		if (!skb) {
			// A drained new flow passes through the old list once if others wait there; otherwise
			// it could empty, refill and jump ahead of them each time.
			if (head == &q->new_flows && !list_empty(&q->old_flows))
				list_move_tail(&flow->flowchain, &q->old_flows);
			else
				list_del_init(&flow->flowchain);
			continue;
		}
		qdisc_bstats_update(sch, skb);
		flow->deficit -= int(qdisc_pkt_len(skb));
		// With nothing left queued the report waits for a later call, so a parent is not told of
		// the shrink while the last packet is still being handed over.
		if (q->drop_count && sch->q.qlen) {
			qdisc_tree_reduce_backlog(sch, int(q->drop_count), q->drop_len);
			q->drop_count = 0;
			q->drop_len = 0;
		}
		return skb;
	}
}

// A peeked packet is held as the requeued one, which the run loop sends first.
sk_buff *
fq_codel_peek(qdisc *sch)
{
	if (!sch->gso_skb) {
		sch->gso_skb = sch->dequeue(sch);
		// The packet still belongs to the queue, so the count that dequeue took off is put back.
		// Further peeks return the same packet.
		if (sch->gso_skb)
			sch->q.qlen++;
	}
	return sch->gso_skb;
}

void
fq_codel_reset(qdisc *sch)
{
	// Dequeue returns null only when both lists are empty, so this also takes every flow off its
	// list.
	while (sk_buff *skb = fq_codel_dequeue(sch))
		kfree_skb(skb);
}

const nla_policy fq_codel_policy[TCA_FQ_CODEL_MAX + 1] = {
	{},
	{.type = NLA_U32},
	{.type = NLA_U32},
	{.type = NLA_U32},
	{.type = NLA_U32},
	{.type = NLA_U32},
	{.type = NLA_U32},
};

int
fq_codel_change(qdisc *sch, netlink_attr *opt)
{
	fq_codel_priv *q = priv_of(sch);
	if (!opt)
		return -EINVAL;
	netlink_attr *tb[TCA_FQ_CODEL_MAX + 1];
	int err = tc_parse_nested(tb, TCA_FQ_CODEL_MAX, opt, fq_codel_policy);
	if (err < 0)
		return err;
	if (tb[TCA_FQ_CODEL_FLOWS]) {
		// Both tables are sized by the flow count, so it can be set only during init, before they
		// exist.
		if (q->flows)
			return -EINVAL;
		q->flows_cnt = tc_attr_u32(tb[TCA_FQ_CODEL_FLOWS]);
		if (!q->flows_cnt || q->flows_cnt > max_flows)
			return -EINVAL;
	}
	local_bh_disable();
	if (tb[TCA_FQ_CODEL_TARGET])
		q->target = us_to_codel(tc_attr_u32(tb[TCA_FQ_CODEL_TARGET]));
	if (tb[TCA_FQ_CODEL_INTERVAL])
		q->interval = us_to_codel(tc_attr_u32(tb[TCA_FQ_CODEL_INTERVAL]));
	if (tb[TCA_FQ_CODEL_LIMIT])
		sch->limit = tc_attr_u32(tb[TCA_FQ_CODEL_LIMIT]);
	if (tb[TCA_FQ_CODEL_ECN])
		q->ecn = tc_attr_u32(tb[TCA_FQ_CODEL_ECN]) != 0;
	if (tb[TCA_FQ_CODEL_QUANTUM]) {
		const u32 quantum = tc_attr_u32(tb[TCA_FQ_CODEL_QUANTUM]);
		q->quantum = quantum > min_quantum ? quantum : min_quantum;
	}
	// Trims the queue to a lowered limit. Dequeue may drop packets of its own, and those still
	// unreported join the same totals.
	while (sch->q.qlen > sch->limit) {
		sk_buff *skb = fq_codel_dequeue(sch);
		if (!skb)
			break;
		q->drop_len += qdisc_pkt_len(skb);
		kfree_skb(skb);
		q->drop_count++;
	}
	// During init both totals are 0 and the call returns at once.
	qdisc_tree_reduce_backlog(sch, int(q->drop_count), q->drop_len);
	q->drop_count = 0;
	q->drop_len = 0;
	local_bh_enable();
	return 0;
}

void *
table_zalloc(size_t size)
{
	void *p = kzalloc(size, GFP_KERNEL | __GFP_NOWARN);
	// Either allocator may have supplied the table, so it must be freed with kvfree.
	return p ? p : vzalloc(size);
}

void
fq_codel_destroy(qdisc *sch)
{
	fq_codel_priv *q = priv_of(sch);
	tcf_destroy_chain(&q->filter_list);
	kvfree(q->backlogs);
	kvfree(q->flows);
	q->backlogs = nullptr;
	q->flows = nullptr;
}

int
fq_codel_init(qdisc *sch, netlink_attr *opt)
{
	fq_codel_priv *q = priv_of(sch);
	net_device *dev = qdisc_dev(sch);
	// Defaults come before the options, which overwrite just what they name.
	sch->limit = default_limit;
	q->flows_cnt = default_flows;
	q->quantum = dev->mtu + dev->hard_header_len;
	q->perturbation = get_random_int();
	q->target = us_to_codel(5000);
	q->interval = us_to_codel(100000);
	q->maxpacket = 256;
	q->ecn = true;
	list_init(&q->new_flows);
	list_init(&q->old_flows);
	if (opt) {
		const int err = fq_codel_change(sch, opt);
		if (err)
			return err;
	}
	if (!q->flows) {
		q->flows = static_cast<fq_codel_flow *>(table_zalloc(q->flows_cnt * sizeof(fq_codel_flow)));
		if (!q->flows)
			return -ENOMEM;
		q->backlogs = static_cast<u32 *>(table_zalloc(q->flows_cnt * sizeof(u32)));
		if (!q->backlogs) {
			// Both tables exist or neither does, since flows also serves as the sign that set-up
			// is complete.
			kvfree(q->flows);
			q->flows = nullptr;
			return -ENOMEM;
		}
		// A zeroed link is not an empty list; each must point to itself before enqueue tests it.
		for (unsigned i = 0; i < q->flows_cnt; i++)
			list_init(&q->flows[i].flowchain);
	}
	if (sch->limit >= 1)
		sch->flags |= TCQ_F_CAN_BYPASS;
	else
		sch->flags &= ~TCQ_F_CAN_BYPASS;
	return 0;
}

int
fq_codel_dump(qdisc *sch, sk_buff *skb)
{
	fq_codel_priv *q = priv_of(sch);
	netlink_attr *opts = tc_nest_start(skb, TCA_OPTIONS);
	if (!opts || tc_put_u32(skb, TCA_FQ_CODEL_TARGET, codel_to_us(q->target)) < 0 ||
	    tc_put_u32(skb, TCA_FQ_CODEL_LIMIT, sch->limit) < 0 ||
	    tc_put_u32(skb, TCA_FQ_CODEL_INTERVAL, codel_to_us(q->interval)) < 0 ||
	    tc_put_u32(skb, TCA_FQ_CODEL_ECN, q->ecn) < 0 ||
	    tc_put_u32(skb, TCA_FQ_CODEL_QUANTUM, q->quantum) < 0 ||
	    tc_put_u32(skb, TCA_FQ_CODEL_FLOWS, q->flows_cnt) < 0)
		return -1;
	return tc_nest_end(skb, opts);
}

unsigned
list_length(const list_link *head)
{
	unsigned n = 0;
	for (const list_link *l = head->next; l != head; l = l->next)
		n++;
	return n;
}

int
fq_codel_dump_stats(qdisc *sch, gnet_dump *d)
{
	fq_codel_priv *q = priv_of(sch);
	tc_fq_codel_xstats st = {.type = TCA_FQ_CODEL_XSTATS_QDISC};
	st.qdisc_stats = {
		.maxpacket = q->maxpacket,
		.drop_overlimit = q->drop_overlimit,
		.ecn_mark = q->ecn_mark,
		.new_flow_count = q->new_flow_count,
		.new_flows_len = list_length(&q->new_flows),
		.old_flows_len = list_length(&q->old_flows),
	};
	return gnet_stats_copy_app(d, &st, sizeof(st));
}

// ---- Classes: one per flow, numbered from 1 ----

qdisc *
fq_codel_leaf(qdisc *, unsigned long)
{
	return nullptr;
}

unsigned long
fq_codel_get(qdisc *, u32)
{
	// Flows are not held or looked up by class id, so qdisc_class_leaf always returns null for
	// this kind.
	return 0;
}

void
fq_codel_put(qdisc *, unsigned long)
{
}

tcf_filter **
fq_codel_find_tcf(qdisc *sch, unsigned long cl)
{
	// The chain belongs to the whole discipline (class 0); single flows have none.
	return cl ? nullptr : &priv_of(sch)->filter_list;
}

unsigned long
fq_codel_bind(qdisc *sch, unsigned long, u32)
{
	// A bypassing packet would miss the filters, so binding one ends the bypass.
	sch->flags &= ~TCQ_F_CAN_BYPASS;
	return 0;
}

int
fq_codel_dump_class(qdisc *, unsigned long cl, sk_buff *, tcmsg *tcm)
{
	tcm->tcm_handle |= u32(cl);
	return 0;
}

int
fq_codel_dump_class_stats(qdisc *sch, unsigned long cl, gnet_dump *d)
{
	fq_codel_priv *q = priv_of(sch);
	gnet_stats_queue qs = {};
	// An unknown class reports zeros, not an error.
	if (cl < 1 || cl > q->flows_cnt)
		return gnet_stats_copy_queue(d, &qs, 0);
	const unsigned idx = unsigned(cl) - 1;
	const fq_codel_flow *flow = &q->flows[idx];
	tc_fq_codel_xstats xstats = {.type = TCA_FQ_CODEL_XSTATS_CLASS};
	xstats.class_stats = {
		.deficit = flow->deficit,
		.ldelay = codel_to_us(flow->ldelay),
		.count = flow->count,
		.lastcount = flow->lastcount,
		.dropping = flow->dropping,
		.drop_next = 0,
	};
	if (flow->dropping) {
		const s32 delta = s32(flow->drop_next - codel_get_time());
		// Sent as time left, negative when overdue. The sign is set aside because codel_to_us
		// takes unsigned values: -4882 units become -4999 us.
		xstats.class_stats.drop_next =
			delta < 0 ? -s32(codel_to_us(codel_time_t(-delta))) : s32(codel_to_us(codel_time_t(delta)));
	}
	u32 qlen = 0;
	for (const sk_buff *skb = flow->head; skb; skb = skb->next)
		qlen++;
	qs.backlog = q->backlogs[idx];
	qs.drops = flow->dropped;
	if (gnet_stats_copy_queue(d, &qs, qlen) < 0)
		return -1;
	return gnet_stats_copy_app(d, &xstats, sizeof(xstats));
}

void
fq_codel_walk(qdisc *sch, qdisc_walker *arg)
{
	fq_codel_priv *q = priv_of(sch);
	if (arg->stop)
		return;
	for (unsigned i = 0; i < q->flows_cnt; i++) {
		// Idle flows are passed over but still counted, so count stays equal to the index and a
		// later walk can resume through skip.
		if (list_empty(&q->flows[i].flowchain) || arg->count < arg->skip) {
			arg->count++;
			continue;
		}
		// The refused flow is not counted, so a resumed walk begins with it.
		if (arg->fn(sch, i + 1, arg) < 0) {
			arg->stop = 1;
			break;
		}
		arg->count++;
	}
}

const qdisc_class_operations fq_codel_class_ops = {
	.leaf = fq_codel_leaf,
	.get = fq_codel_get,
	.put = fq_codel_put,
	.walk = fq_codel_walk,
	.tcf_chain = fq_codel_find_tcf,
	.bind_tcf = fq_codel_bind,
	.unbind_tcf = fq_codel_put,
	.dump = fq_codel_dump_class,
	.dump_stats = fq_codel_dump_class_stats,
};

} // namespace

qdisc_ops fq_codel_qdisc_ops = {
	.cl_ops = &fq_codel_class_ops,
	.id = "fq_codel",
	.priv_size = sizeof(fq_codel_priv),
	.enqueue = fq_codel_enqueue,
	.dequeue = fq_codel_dequeue,
	.peek = fq_codel_peek,
	.drop = fq_codel_drop,
	.init = fq_codel_init,
	.reset = fq_codel_reset,
	.destroy = fq_codel_destroy,
	.change = fq_codel_change,
	.dump = fq_codel_dump,
	.dump_stats = fq_codel_dump_stats,
};

} // namespace kernel
