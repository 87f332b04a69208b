// Power-management quality of service: kernel code and user space state constraints (a DMA
// or network latency bound, a network throughput floor, a memory-bandwidth share) and
// interested code reads the aggregate of all current requests of a class. A class keeps its
// requests in a priority-sorted list (the value is the priority) and tells its notifier
// chain when the aggregate changes.
#pragma once

#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/list/plist.h>

namespace kernel {

struct notifier_block;
struct blocking_notifier_head;

// Classes, indexed as the class table is; 0 is an empty placeholder.
constexpr int PM_QOS_RESERVED = 0;
constexpr int PM_QOS_CPU_DMA_LATENCY = 1;
constexpr int PM_QOS_NETWORK_LATENCY = 2;
constexpr int PM_QOS_NETWORK_THROUGHPUT = 3;
constexpr int PM_QOS_MEMORY_BANDWIDTH = 4;
constexpr int PM_QOS_NUM_CLASSES = 5;

// A request value that stands for the class default.
constexpr s32 PM_QOS_DEFAULT_VALUE = -1;

constexpr s32 PM_QOS_CPU_DMA_LAT_DEFAULT_VALUE = 2000000000;
constexpr s32 PM_QOS_NETWORK_LAT_DEFAULT_VALUE = 2000000000;
constexpr s32 PM_QOS_NETWORK_THROUGHPUT_DEFAULT_VALUE = 0;
constexpr s32 PM_QOS_MEMORY_BANDWIDTH_DEFAULT_VALUE = 0;

// How a class aggregates its requests.
enum pm_qos_type : int {
	PM_QOS_MAX = 1,
	PM_QOS_MIN = 2,
	PM_QOS_SUM = 3,
};

// Actions of pm_qos_constraints_update.
enum pm_qos_req_action : int {
	PM_QOS_ADD_REQ = 0,
	PM_QOS_UPDATE_REQ = 1,
	PM_QOS_REMOVE_REQ = 2,
};

struct pm_qos_aggregate {
	prio_list_head list;		// the requests, ascending by value
	s32 target_value;		// the current aggregate
	s32 default_value;		// what PM_QOS_DEFAULT_VALUE stands for
	s32 no_constraint_value;	// the aggregate without requests
	pm_qos_type type;
	blocking_notifier_head *notifiers;
};

// One constraint, owned by its requester; zeroed when removed (class 0 = not active).
struct pm_qos_req {
	prio_list_node node;		// prio = the requested value
	int pm_qos_class;
	delayed_work work;		// pm_qos_timeout_work
};

// The class's current aggregate.
[[nodiscard]] s32 pm_qos_request(int pm_qos_class);
[[nodiscard]] int pm_qos_request_active(const pm_qos_req *req);

// Each may sleep (the notifiers run in the caller's context): process context only. A null
// request is ignored; misuse (adding an active request, changing an inactive one) warns.
void pm_qos_add_request(pm_qos_req *req, int pm_qos_class, s32 value);
void pm_qos_update_request(pm_qos_req *req, s32 new_value);
void pm_qos_remove_request(pm_qos_req *req);

// Join or leave the class's blocking notifier chain: 0, or -ENOENT when removing a notifier
// that is not on it. May sleep.
[[nodiscard]] int pm_qos_add_notifier(int pm_qos_class, notifier_block *notifier);
[[nodiscard]] int pm_qos_remove_notifier(int pm_qos_class, notifier_block *notifier);

// Applies action with value (PM_QOS_DEFAULT_VALUE: the default) to node in c; 1 when the
// aggregate changed (the chain was called with it), else 0.
int pm_qos_constraints_update(pm_qos_aggregate *c, prio_list_node *node,
			      pm_qos_req_action action, s32 value);

// The SysRq 'o' action: powers the machine off from a work item (the key's handler runs in
// interrupt context, the power-off must not).
void sysrq_poweroff_handler(int key);

} // namespace kernel
