// Queueing disciplines: the record every transmit queue's discipline is, the two operation
// tables every kind fills (qdisc_ops, qdisc_class_operations), the built-in placeholders
// noop and noqueue, the loop that drains a root discipline into the driver, attaching and
// detaching defaults at device up and down, the transmit watchdog and carrier changes.
//
// Locks: configuration (create, graft, change, destroy) holds RTNL. The packet path runs
// with bottom halves off; the run bit keeps one runner per discipline. Exchanges of a
// queue's current and sleeping discipline also turn bottom halves off, and destruction
// frees after an RCU grace period because readers may still be inside.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/core/gen_stats.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/netlink/pkt_sched.h>

namespace kernel {

struct netlink_attr;
struct qdisc;
struct qdisc_walker;
struct tcf_filter;
struct tc_class_result;
struct module;

// Enqueue results; callers keep the low four bits (NET_XMIT_MASK).
constexpr int NET_XMIT_SUCCESS = 0;
constexpr int NET_XMIT_DROP = 1;
constexpr int NET_XMIT_CN = 2;
constexpr int NET_XMIT_MASK = 0x0f;
constexpr int __NET_XMIT_STOLEN = 0x10000;
constexpr int __NET_XMIT_BYPASS = 0x20000;

// Driver transmit results.
constexpr int NETDEV_TX_OK = 0;
constexpr int NETDEV_TX_BUSY = 0x10;
constexpr int NETDEV_TX_LOCKED = 0x20;

// qdisc::flags
constexpr u32 TCQ_F_BUILTIN = 0x1;		// never freed, listed or reported
constexpr u32 TCQ_F_INGRESS = 0x2;
constexpr u32 TCQ_F_CAN_BYPASS = 0x4;		// empty: the packet may go straight to the driver
constexpr u32 TCQ_F_MQROOT = 0x8;
constexpr u32 TCQ_F_ONETXQUEUE = 0x10;		// feeds exactly one transmit queue
constexpr u32 TCQ_F_CPUSTATS = 0x20;
constexpr u32 TCQ_F_WARN_NONWC = 0x10000;

// qdisc::state bits
constexpr unsigned __QDISC_STATE_SCHED = 0;
constexpr unsigned __QDISC_STATE_DEACTIVATED = 1;
constexpr unsigned __QDISC_STATE_THROTTLED = 2;

// The operations of a discipline kind, registered with register_qdisc. Missing enqueue,
// dequeue and peek are filled by registration; every other entry may be null.
struct qdisc_ops {
	qdisc_ops *next;			// registry link
	const struct qdisc_class_operations *cl_ops;	// null: classless
	char id[16];
	int priv_size;
	int (*enqueue)(sk_buff *skb, qdisc *sch);	// NET_XMIT_*; the packet is the kind's
	sk_buff *(*dequeue)(qdisc *sch);
	sk_buff *(*peek)(qdisc *sch);
	unsigned (*drop)(qdisc *sch);
	int (*init)(qdisc *sch, netlink_attr *opt);	// error: freed without destroy
	void (*reset)(qdisc *sch);
	void (*destroy)(qdisc *sch);
	int (*change)(qdisc *sch, netlink_attr *opt);
	void (*attach)(qdisc *sch);
	int (*dump)(qdisc *sch, sk_buff *skb);		// buffer length or -1
	int (*dump_stats)(qdisc *sch, gnet_dump *d);	// 0 or -1
	module *owner;
};
static_assert(sizeof(qdisc_ops) == 15 * sizeof(void *) + 16);

// The class operations of a classful kind. Registration requires get, put, walk and leaf,
// and bind_tcf and unbind_tcf with tcf_chain.
struct qdisc_class_operations {
	netdev_tx_queue *(*select_queue)(qdisc *sch, tcmsg *tcm);
	int (*graft)(qdisc *sch, unsigned long cl, qdisc *child, qdisc **old);
	qdisc *(*leaf)(qdisc *sch, unsigned long cl);
	void (*qlen_notify)(qdisc *sch, unsigned long cl);
	unsigned long (*get)(qdisc *sch, u32 classid);
	void (*put)(qdisc *sch, unsigned long cl);
	int (*change)(qdisc *sch, u32 classid, u32 parentid, netlink_attr **tca,
		      unsigned long *cl);
	int (*delete_class)(qdisc *sch, unsigned long cl);
	void (*walk)(qdisc *sch, qdisc_walker *w);
	tcf_filter **(*tcf_chain)(qdisc *sch, unsigned long cl);
	unsigned long (*bind_tcf)(qdisc *sch, unsigned long parent, u32 classid);
	void (*unbind_tcf)(qdisc *sch, unsigned long cl);
	int (*dump)(qdisc *sch, unsigned long cl, sk_buff *skb, tcmsg *tcm);
	int (*dump_stats)(qdisc *sch, unsigned long cl, gnet_dump *d);
};
static_assert(sizeof(qdisc_class_operations) == 14 * sizeof(void *));

struct qdisc_walker {
	int stop;
	int skip;
	int count;
	int (*fn)(qdisc *sch, unsigned long cl, qdisc_walker *w);
};

// One discipline instance: the record at a 64-byte boundary, the kind's private area
// (qdisc_priv) at the next one. The root held in the device counts as one reference and
// each transmit queue sharing the discipline as one more; the last qdisc_destroy frees it.
struct alignas(64) qdisc {
	int (*enqueue)(sk_buff *skb, qdisc *sch);	// null only for noqueue
	sk_buff *(*dequeue)(qdisc *sch);
	u32 flags;					// TCQ_F_*
	u32 limit;
	const qdisc_ops *ops;
	struct qdisc_size_table *stab;
	list_link list;				// in the root's list (not roots, not ingress)
	u32 handle;
	u32 parent;
	int (*reshape_fail)(sk_buff *skb, qdisc *sch);
	netdev_tx_queue *dev_queue;
	gnet_stats_rate_est64 rate_est;
	void *cpu_bstats;			// with TCQ_F_CPUSTATS only
	void *cpu_qstats;
	qdisc *next_sched;			// on the output queue
	sk_buff *gso_skb;			// requeued packet (list), sent first
	unsigned long state;			// __QDISC_STATE_* bits
	skb_queue q;
	gnet_stats_basic_packed bstats;
	unsigned long running;			// 1 while someone runs the discipline, else 0
	gnet_stats_queue qstats;
	rcu_head rcu;
	int padded;				// bytes before the record in the block
	int refcnt;
};

inline void *
qdisc_priv(qdisc *q)
{
	return reinterpret_cast<char *>(q) + sizeof(qdisc);
}

inline net_device *
qdisc_dev(const qdisc *q)
{
	return q->dev_queue->dev;
}

inline unsigned
qdisc_qlen(const qdisc *q)
{
	return q->q.qlen;
}

// The root (the device's root discipline) of a queue's current discipline.
inline qdisc *
qdisc_root(const qdisc *q)
{
	return q->dev_queue->qdisc;
}

// The first word of the control block belongs to the disciplines: the scheduling length;
// the rest of qdisc_skb_cb's data area is the kind's.
struct qdisc_skb_cb {
	u32 pkt_len;
	u16 slave_dev_queue_mapping;
	u16 tc_classid;
	u8 data[20];
};
static_assert(sizeof(qdisc_skb_cb) <= sizeof(sk_buff::control_block));

inline qdisc_skb_cb *
qdisc_skb_cb_of(const sk_buff *skb)
{
	return reinterpret_cast<qdisc_skb_cb *>(const_cast<char *>(skb->control_block));
}

inline u32
qdisc_pkt_len(const sk_buff *skb)
{
	return qdisc_skb_cb_of(skb)->pkt_len;
}

// The segment count a packet adds to a packet counter: 1 unless it is a segmentation
// buffer.
inline unsigned
skb_gso_segs(const sk_buff *skb)
{
	const unsigned segs = skb_shinfo(skb)->gso_size ? skb_shinfo(skb)->gso_segment_count : 1;
	return segs ? segs : 1;
}

inline void
qdisc_bstats_update(qdisc *sch, const sk_buff *skb)
{
	sch->bstats.bytes += qdisc_pkt_len(skb);
	sch->bstats.packets += skb_gso_segs(skb);
}

// The built-in placeholders: noop drops everything (every queue of a device that is down),
// noqueue has a null enqueue, which sends to the driver directly.
extern qdisc noop_qdisc;
extern qdisc noqueue_qdisc;
extern const qdisc_ops noop_qdisc_ops;
extern const qdisc_ops noqueue_qdisc_ops;
extern qdisc_ops fq_codel_qdisc_ops;
extern qdisc_ops pfifo_qdisc_ops;
extern qdisc_ops bfifo_qdisc_ops;
extern qdisc_ops pfifo_head_drop_qdisc_ops;
extern qdisc_ops mq_qdisc_ops;
extern qdisc_ops blackhole_qdisc_ops;

// The noop kind's slots, which registration fills in for missing ones.
int noop_enqueue(sk_buff *skb, qdisc *sch);
sk_buff *noop_dequeue(qdisc *sch);

// ---- The core (net/sched/sch_generic.cpp and its neighbours) ----

// Sends one packet (or list) to the driver under the queue's transmit lock: the packet
// count when the caller may dequeue more, 0 when it must stop (the rest is requeued and the
// discipline rescheduled). Bottom halves off.
[[nodiscard]] int qdisc_direct_xmit(sk_buff *skb, qdisc *q, net_device *dev,
				    netdev_tx_queue *txq, bool validate);
// The driver kept skb (the unsent rest) with status ret (NETDEV_TX_BUSY or LOCKED): a dead
// loop on the transmit lock (the lock's owner before the send was this processor) drops it,
// anything else requeues it. The packet count to go on with, or 0. Bottom halves off.
[[nodiscard]] int qdisc_driver_kept(sk_buff *skb, qdisc *q, net_device *dev, int ret,
				    int owner_before);
// Drains a root discipline whose run bit the caller has just set, up to the "dev_weight"
// quota; clears the run bit. Bottom halves off.
void qdisc_run_quota(qdisc *q);
// Sets the run bit and runs, unless another runner has it.
void qdisc_run(qdisc *q);
// The discipline taken as running; false when already taken. Inline: every transmitted
// packet takes and releases it, by whole-word stores.
[[nodiscard]] inline bool
qdisc_run_begin(qdisc *q)
{
	if (q->running)
		return false;
	q->running = 1;
	return true;
}

inline void
qdisc_run_end(qdisc *q)
{
	q->running = 0;
}

// Allocation: a zeroed record with the kind's private area, one reference; -ENOBUFS.
[[nodiscard]] qdisc *qdisc_alloc(netdev_tx_queue *txq, const qdisc_ops *ops);
// A discipline with no options, parent parentid, or null on any failure. RTNL.
[[nodiscard]] qdisc *qdisc_create_dflt(netdev_tx_queue *txq, const qdisc_ops *ops, u32 parentid);
// Empties the discipline (kind reset, requeued packet freed, packet count 0).
void qdisc_reset(qdisc *q);
// Drops one reference; the last one frees after an RCU grace period. Built-ins stay.
void qdisc_destroy(qdisc *q);
// Installs q (null: noop) as the queue's sleeping discipline and noop as current; the old
// sleeping discipline is returned (reset unless someone else holds it). RTNL.
qdisc *dev_graft_qdisc(netdev_tx_queue *txq, qdisc *q);

// Device up and down: attach defaults (fq_codel on every queue, mq with several queues,
// noqueue with a queue length of 0) and make them current; swap noop in and wait until
// no queue's discipline runs or is scheduled. RTNL; deactivation may sleep.
void dev_activate(net_device *dev);
void dev_deactivate(net_device *dev) REQUIRES(rtnl_mutex);
void dev_deactivate_list(list_link *head) REQUIRES(rtnl_mutex);	// devices linked through close_list
// Registration and unregistration. RTNL.
void dev_sched_setup(net_device *dev);
void dev_sched_shutdown(net_device *dev);

void netif_carrier_on(net_device *dev);
void netif_carrier_off(net_device *dev);
[[nodiscard]] inline bool
netif_carrier_ok(const net_device *dev)
{
	return !(dev->state & (1ul << __LINK_STATE_NOCARRIER));
}
// The latest transmit time of the device and its queues (jiffies), stored as the device's.
unsigned long dev_trans_start(net_device *dev);
// Arms the transmit watchdog when the driver has tx_timeout.
void dev_tx_watchdog_arm(net_device *dev);

// A precomputed rate: a packet of L bytes takes (L * mult) >> shift nanoseconds.
struct psched_ratecfg {
	u64 rate_bytes_ps;
	u32 mult;
	u16 overhead;
	u8 linklayer;
	u8 shift;
};
void psched_ratecfg_precompute(psched_ratecfg *r, const tc_ratespec *conf, u64 rate64);

// ---- Provided by device state changes ----

// Queues a link change for the link-watch work, which makes the disciplines current.
void linkwatch_fire_event(net_device *dev);

// ---- Provided by the transmit path ----

// Hands buffers to the driver one by one: the unsent rest (null when all went) and the
// last driver status in *ret.
[[nodiscard]] sk_buff *dev_start_xmit_list(sk_buff *first, net_device *dev,
					   netdev_tx_queue *txq, int *ret);
// Validates a list against the device's features (segments spliced in, failures freed).
[[nodiscard]] sk_buff *dev_validate_xmit_list(sk_buff *skb, net_device *dev);
// Puts the discipline on the output queue (once) and raises NET_TX.
void __netif_schedule(qdisc *q);
// Schedules the queue's discipline unless the queue is stopped.
void netif_schedule_queue(netdev_tx_queue *txq);
// The queue a packet is mapped to.
inline netdev_tx_queue *
skb_get_tx_queue(const net_device *dev, const sk_buff *skb)
{
	return netdev_get_tx_queue(dev, skb->tx_queue_index);
}

inline bool
netif_xmit_frozen_or_stopped(const netdev_tx_queue *txq)
{
	return txq->state & (__QUEUE_STATE_DRV_XOFF | __QUEUE_STATE_STACK_XOFF |
			     __QUEUE_STATE_FROZEN);
}

inline bool
netif_xmit_stopped(const netdev_tx_queue *txq)
{
	return txq->state & (__QUEUE_STATE_DRV_XOFF | __QUEUE_STATE_STACK_XOFF);
}

} // namespace kernel
