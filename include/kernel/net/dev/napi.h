// Polling contexts (NAPI) and the per-processor receive and transmit state they live in.
// A driver's context is polled by the NET_RX softirq under a shared budget; the backlog
// context polls the buffers netif_rx queued. There is one processor, so there is one
// softnet_data.
//
// Locks: the poll list, the input queue and the completion and output queues are shared
// with interrupt handlers, which only append; everything else touches them with interrupts
// off. The id hash changes with bottom halves off and is read under RCU.
#pragma once

#include <kernel/net/core/skb_queue.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct net_device;
struct qdisc;
struct sk_buff;

// napi::state bits.
constexpr unsigned NAPI_STATE_SCHED = 0;	// on the poll list, or disabled
constexpr unsigned NAPI_STATE_DISABLE = 1;	// disable pending
constexpr unsigned NAPI_STATE_NPSVC = 2;	// polled by a polling service (never here)
constexpr unsigned NAPI_STATE_HASHED = 3;	// in the id hash

struct napi {
	list_link poll_list;		// softnet's poll list while scheduled
	unsigned long state;		// NAPI_STATE_* bits
	int weight;			// work one poll may do
	unsigned gro_count;		// buffers held for merging
	int (*poll)(napi *context, int budget);	// work done, at most budget
	net_device *dev;
	sk_buff *gro_list;		// held buffers, newest first
	sk_buff *skb;			// fragment buffer of a page-receiving driver
	list_link dev_list;		// the device's NAPI list
	hlist_node napi_hash_node;
	unsigned napi_id;		// never 0 once hashed
};

struct softnet_data {
	qdisc *output_queue;		// disciplines waiting for NET_TX
	qdisc **output_queue_tailp;	// the last next_sched link
	list_link poll_list;		// scheduled contexts, oldest first
	sk_buff *completion_queue;	// freed from interrupts, chained by next
	skb_queue process_queue;	// backlog buffers being dispatched
	unsigned processed;		// buffers that entered the receive core
	unsigned time_squeeze;		// NET_RX runs stopped by budget or time
	unsigned cpu_collision;		// transmit-lock collisions
	unsigned dropped;		// buffers the backlog refused
	skb_queue input_pkt_queue;	// what netif_rx queued
	napi backlog;			// polls the two queues
};

extern softnet_data softnet;

// The context's weight above this prints one error per boot.
constexpr int NAPI_POLL_WEIGHT = 64;

// Initialises the context and links it to the device, scheduled (so disabled until the
// driver clears NAPI_STATE_SCHED). Process context.
void netif_napi_add(net_device *dev, napi *context, int (*poll)(napi *, int), int weight);
// Unlinks it and frees what it holds.
void netif_napi_del(napi *context);
// Appends a context whose scheduled bit the caller has just set and raises NET_RX. Any
// context.
void __napi_schedule(napi *context);
// The driver's test-and-set before __napi_schedule: true when it may schedule.
[[nodiscard]] inline bool
napi_schedule_prep(napi *context)
{
	return !(context->state & (1ul << NAPI_STATE_DISABLE)) &&
	       !(__atomic_fetch_or(&context->state, 1ul << NAPI_STATE_SCHED, __ATOMIC_ACQ_REL) &
		 (1ul << NAPI_STATE_SCHED));
}
inline void
napi_schedule(napi *context)
{
	if (napi_schedule_prep(context))
		__napi_schedule(context);
}
// Lets a new or completed context be scheduled again.
inline void
napi_enable(napi *context)
{
	__atomic_fetch_and(&context->state, ~(1ul << NAPI_STATE_SCHED), __ATOMIC_RELEASE);
}
// Waits until a running or scheduled poll is over and keeps the context from being
// scheduled until napi_enable. Process context; may sleep.
inline void
napi_disable(napi *context)
{
	__atomic_fetch_or(&context->state, 1ul << NAPI_STATE_DISABLE, __ATOMIC_ACQ_REL);
	while (__atomic_fetch_or(&context->state, 1ul << NAPI_STATE_SCHED, __ATOMIC_ACQ_REL) &
	       (1ul << NAPI_STATE_SCHED))
		msleep(1);
	__atomic_fetch_and(&context->state, ~(1ul << NAPI_STATE_DISABLE), __ATOMIC_RELEASE);
}
// Ends a poll that did less than its weight: flushes held buffers, leaves the poll list.
void napi_complete(napi *context);
// The same with interrupts off and nothing held (fatal otherwise).
void __napi_complete(napi *context);
// Gives the context an id (once) and enters it in the id hash; removes it again.
void napi_hash_add(napi *context);
void napi_hash_del(napi *context);

// Receive-offload merging: see <kernel/net/core/offload.h>.
int napi_gro_receive(napi *context, sk_buff *skb);
void napi_gro_flush(napi *context, bool flush_old);

// Starts the receive and transmit softirqs and the backlog (device layer start-up).
void softnet_init();

} // namespace kernel
