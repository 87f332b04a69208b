// The processor's receive and transmit state and the NET_RX softirq, which polls the
// scheduled contexts under one budget ("netdev_budget" units of work) and a two-tick limit;
// what is left waits for the next run. Interrupts only append to the poll list, so the
// softirq may take its first entry with them on.
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <lib/compiler.h>

#include "dev_rx_internal.h"

namespace kernel {

softnet_data softnet;

namespace {

constexpr unsigned long net_rx_time_limit = 2;	// ticks

bool
time_reached(unsigned long now, unsigned long limit)
{
	return static_cast<long>(now - limit) >= 0;
}

void
napi_requeue_full(softnet_data *sd, napi *n)
{
	if (n->state & (1ul << NAPI_STATE_DISABLE)) {
		local_irq_enable();
		napi_complete(n);
		local_irq_disable();
		return;
	}
	if (n->gro_list) {
		local_irq_enable();
		napi_gro_flush(n, false);
		local_irq_disable();
	}
	list_move_tail(&n->poll_list, &sd->poll_list);
}

void
net_rx_softirq(softirq_action *)
{
	softnet_data *sd = &softnet;
	const unsigned long time_limit = jiffies + net_rx_time_limit;
	int budget = netdev_budget;
	static bool warned;

	local_irq_disable();
	while (!list_empty(&sd->poll_list)) {
		if (budget <= 0 || time_reached(jiffies, time_limit)) {
			sd->time_squeeze++;
			softirq_mark_pending(NET_RX_SOFTIRQ);
			break;
		}
		local_irq_enable();
		napi *n = list_first_entry(&sd->poll_list, napi, poll_list);
		const int weight = n->weight;
		int work = 0;
		if (n->state & (1ul << NAPI_STATE_SCHED))
			work = n->poll(n, weight);
		if (work > weight && !warned) {
			warned = true;
			warn_slowpath_fmt("net/core/softnet", __LINE__,
					  "poll %p did %d work with weight %d\n",
					  reinterpret_cast<void *>(n->poll), work, weight);
		}
		budget -= work;
		local_irq_disable();
		// A context that did its whole weight is still the core's to move or complete.
		if (work == weight)
			napi_requeue_full(sd, n);
	}
	local_irq_enable();
}

__init int
softnet_start()
{
	softnet_init();
	return 0;
}

} // namespace

__init void
softnet_init()
{
	softnet_data *sd = &softnet;
	sd->output_queue = nullptr;
	sd->output_queue_tailp = &sd->output_queue;
	list_init(&sd->poll_list);
	sd->completion_queue = nullptr;
	skb_queue_init(&sd->process_queue);
	skb_queue_init(&sd->input_pkt_queue);
	list_init(&sd->backlog.poll_list);
	list_init(&sd->backlog.dev_list);
	sd->backlog.poll = backlog_poll;
	sd->backlog.weight = sysctl_dev_weight;
	sd->backlog.state = 0;
	packet_handlers_init();
	softirq_set_handler(NET_TX_SOFTIRQ, net_tx_softirq);
	softirq_set_handler(NET_RX_SOFTIRQ, net_rx_softirq);
}

subsys_initcall(softnet_start);

} // namespace kernel
