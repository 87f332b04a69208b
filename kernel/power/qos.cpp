// PM QoS: four classes of constraints, each a priority-sorted request list with its
// aggregate (minimum, maximum or sum) kept current on every change, and a blocking notifier
// chain called when the aggregate moves. One interrupt-masking section guards every list and
// target; the notifiers run after it, in the caller's (process) context.

#include <kernel/device/pm_qos.h>
#include <kernel/irq/irqflags.h>
#include <kernel/notifier.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <lib/string.h>

#include "qos_internal.h"

namespace kernel {

// Adding, updating and removing a request all meet in pm_qos_constraints_update, which relinks the
// request's node and recomputes the class aggregate with interrupts masked. The result is cached
// in target_value, so pm_qos_request reads one number and walks no list. A request's class number
// doubles as its active mark: zero means not added, and misuse is reported through qos_warn
// without touching a list.
void (*pm_qos_warn_hook)(const char *message);

namespace {

void
qos_warn(int line, const char *message)
{
	if (pm_qos_warn_hook)
		pm_qos_warn_hook(message);
	else
		warn_slowpath_fmt("kernel/power/qos", line, "%s", message);
}

blocking_notifier_head cpu_dma_lat_notifier = BLOCKING_NOTIFIER_INIT(cpu_dma_lat_notifier);
blocking_notifier_head network_lat_notifier = BLOCKING_NOTIFIER_INIT(network_lat_notifier);
blocking_notifier_head network_throughput_notifier =
	BLOCKING_NOTIFIER_INIT(network_throughput_notifier);
blocking_notifier_head memory_bandwidth_notifier = BLOCKING_NOTIFIER_INIT(memory_bandwidth_notifier);

// The list head links to itself, which makes an empty list. The one value fills target, default
// and no-constraint value alike, so a class nobody has used already reports its default.
#define PM_QOS_CONSTRAINTS(name, value, kind, chain)                                         \
	pm_qos_aggregate name = {{{&name.list.node_list, &name.list.node_list}}, value, value, \
				 value, kind, &chain}

PM_QOS_CONSTRAINTS(cpu_dma_constraints, PM_QOS_CPU_DMA_LAT_DEFAULT_VALUE, PM_QOS_MIN,
		   cpu_dma_lat_notifier);
PM_QOS_CONSTRAINTS(network_lat_constraints, PM_QOS_NETWORK_LAT_DEFAULT_VALUE, PM_QOS_MIN,
		   network_lat_notifier);
PM_QOS_CONSTRAINTS(network_tput_constraints, PM_QOS_NETWORK_THROUGHPUT_DEFAULT_VALUE, PM_QOS_MAX,
		   network_throughput_notifier);
PM_QOS_CONSTRAINTS(memory_bw_constraints, PM_QOS_MEMORY_BANDWIDTH_DEFAULT_VALUE, PM_QOS_SUM,
		   memory_bandwidth_notifier);

#undef PM_QOS_CONSTRAINTS

// The misc devices of the classes (one per class from 1) are named after them.
struct pm_qos_class_record {
	pm_qos_aggregate *constraints;
	const char *name;
};

// Indexed directly by class number, so the order must follow the class constants. Entry 0 has no
// constraints because class 0 marks an inactive request.
const pm_qos_class_record pm_qos_array[PM_QOS_NUM_CLASSES] = {
	{nullptr, ""},
	{&cpu_dma_constraints, "cpu_dma_latency"},
	{&network_lat_constraints, "network_latency"},
	{&network_tput_constraints, "network_throughput"},
	{&memory_bw_constraints, "memory_bandwidth"},
};

// The list is sorted by rising priority, so the minimum is its first node and the maximum its
// last; only the sum walks it. With requests 10 and 20 the three kinds give 10, 20 and 30. An
// empty list has no first node, hence the early return.
s32
aggregate_locked(const pm_qos_aggregate *c)
{
	assert_irqs_disabled();
	if (plist_head_empty(&c->list))
		return c->no_constraint_value;
	switch (c->type) {
	case PM_QOS_MIN:
		return plist_first(&c->list)->prio;
	case PM_QOS_MAX:
		return plist_last(&c->list)->prio;
	case PM_QOS_SUM: {
		s32 total = 0;
		prio_list_node *node;
		plist_for_each(node, &c->list)
			total += node->prio;
		return total;
	}
	}
	panic("pm_qos: unknown aggregation type %d\n", int(c->type));
}

// The class is not range-checked here: callers must pass 1 up to PM_QOS_NUM_CLASSES - 1.
pm_qos_aggregate *
constraints_of(int pm_qos_class)
{
	return pm_qos_array[pm_qos_class].constraints;
}

void
update_request(pm_qos_req *req, s32 new_value)
{
	(void)cancel_delayed_work_sync(&req->work);
	// The node holds the resolved number, so PM_QOS_DEFAULT_VALUE is compared as the marker
	// itself, not as the class default it stands for.
	if (new_value != req->node.prio)
		(void)pm_qos_constraints_update(constraints_of(req->pm_qos_class), &req->node,
						PM_QOS_UPDATE_REQ, new_value);
}

void
pm_qos_timeout_work(work_struct *work)
{
	auto *dwork = container_of(work, delayed_work, work);
	auto *req = container_of(dwork, pm_qos_req, work);
	if (req->node.prio != PM_QOS_DEFAULT_VALUE)
		update_request(req, PM_QOS_DEFAULT_VALUE);
}

} // namespace

// Returns 1 when the aggregate moved, else 0. In a minimum list holding 50, adding 60 returns 0;
// removing the 50 then returns 1 and the target becomes 60.
int
pm_qos_constraints_update(pm_qos_aggregate *c, prio_list_node *node, pm_qos_req_action action,
			  s32 value)
{
	s32 prev, curr;
	{
		irq_guard guard;
		prev = aggregate_locked(c);
		// The marker is resolved before it is stored, so the aggregate is computed from real
		// values only. Removal ignores the value.
		const s32 new_value = value == PM_QOS_DEFAULT_VALUE ? c->default_value : value;
		switch (action) {
		case PM_QOS_REMOVE_REQ:
			plist_node_del(node, &c->list);
			break;
		case PM_QOS_UPDATE_REQ:
			// The priority decides the node's place in the list, so a change has to unlink the
			// node, set the new priority and link it again.
			plist_node_del(node, &c->list);
			[[fallthrough]];
		case PM_QOS_ADD_REQ:
			plist_node_init(node, new_value);
			plist_node_add(node, &c->list);
			break;
		}
		curr = aggregate_locked(c);
		c->target_value = curr;
	}
	if (prev == curr)
		return 0;
	// A blocking chain may sleep, so it is called after the guard has ended. It gets this call's
	// own result; another update may have moved the target since.
	if (c->notifiers)
		(void)blocking_notifier_call_chain(c->notifiers, static_cast<unsigned long>(curr),
						   nullptr);
	return 1;
}

s32
pm_qos_request(int pm_qos_class)
{
	irq_guard guard;
	return constraints_of(pm_qos_class)->target_value;
}

// Reads the class field, so the caller must zero a request before its first use.
int
pm_qos_request_active(const pm_qos_req *req)
{
	return req->pm_qos_class != 0;
}

// The class list links to the node inside the request, so the storage must stay in place until the
// request is removed.
void
pm_qos_add_request(pm_qos_req *req, int pm_qos_class, s32 value)
{
	if (!req)
		return;
	if (pm_qos_request_active(req)) {
		qos_warn(__LINE__, "pm_qos_add_request() called for already added request\n");
		return;
	}
	req->pm_qos_class = pm_qos_class;
	INIT_DELAYED_WORK(&req->work, pm_qos_timeout_work);
	(void)pm_qos_constraints_update(constraints_of(pm_qos_class), &req->node, PM_QOS_ADD_REQ,
					value);
}

void
pm_qos_update_request(pm_qos_req *req, s32 new_value)
{
	if (!req)
		return;
	if (!pm_qos_request_active(req)) {
		qos_warn(__LINE__, "pm_qos_update_request() called for unknown object\n");
		return;
	}
	update_request(req, new_value);
}

void
pm_qos_remove_request(pm_qos_req *req)
{
	if (!req)
		return;
	if (!pm_qos_request_active(req)) {
		qos_warn(__LINE__, "pm_qos_remove_request() called for unknown object\n");
		return;
	}
	(void)cancel_delayed_work_sync(&req->work);
	(void)pm_qos_constraints_update(constraints_of(req->pm_qos_class), &req->node,
					PM_QOS_REMOVE_REQ, PM_QOS_DEFAULT_VALUE);
	// Clearing comes last, since the class and node are needed to unlink. It makes the request
	// inactive, so it can be added again.
	memset(req, 0, sizeof(*req));
}

int
pm_qos_add_notifier(int pm_qos_class, notifier_block *notifier)
{
	return blocking_notifier_chain_register(constraints_of(pm_qos_class)->notifiers, notifier);
}

int
pm_qos_remove_notifier(int pm_qos_class, notifier_block *notifier)
{
	return blocking_notifier_chain_unregister(constraints_of(pm_qos_class)->notifiers, notifier);
}

} // namespace kernel
