// What the scheduling system calls and the system-request reset share with the policy
// change.
#pragma once

#include <kernel/sched/sched_policy.h>

namespace kernel {

struct run_queue;

[[nodiscard]] bool policy_is_fair(int policy);
[[nodiscard]] bool policy_is_rt(int policy);
// The policy change of p to attr (policy -1 keeps p's), with the permission checks of a
// request from user space when user is set. 0 or a negative error.
[[nodiscard]] int sched_policy_change(task_struct *p, const sched_attr *attr, bool user);
// Moves p to the parameters of attr and the class of its new prio: dequeued and queued
// again around the change, with the class-change notification. Interrupts off.
void sched_class_switch(run_queue *rq, task_struct *p, const sched_attr *attr, int policy);

} // namespace kernel
