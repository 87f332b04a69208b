// Changing and reporting a task's scheduling policy, priorities, nice value and affinity:
// the kernel's operations (kernel threads, interrupt threads and drivers set real-time
// policies with them), the o32 system calls, and the task dump and real-time reset of the
// system-request keys.
#pragma once

#include <kernel/sched/task_state.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/sched_attr.h>
#include <uapi/time.h>

namespace kernel {

// The policy change, with the permission checks of a request from the current task: 0 or a
// negative error, and the task unchanged on error. policy may carry SCHED_RESET_ON_FORK;
// -1 keeps the task's policy. Process context; may sleep.
[[nodiscard]] int sched_setscheduler(task_struct *p, int policy, const sched_param *param);
// The same without permission checks, for the kernel's own threads.
[[nodiscard]] int sched_setscheduler_kernel(task_struct *p, int policy, const sched_param *param);
[[nodiscard]] int sched_setattr(task_struct *p, const sched_attr *attr);

// Prints the task list header and the line of every task whose state has a bit of
// state_filter (0: every task).
void sched_show_tasks(unsigned long state_filter);
void sched_show_one_task(task_struct *p);
// Moves every user task out of the real-time and deadline policies, and negative nice
// values back to 0.
void sched_reset_rt_tasks();

// The system calls.
[[nodiscard]] long sys_nice(int increment);
[[nodiscard]] long sys_sched_setparam(int pid, user_ptr<const sched_param> param);
[[nodiscard]] long sys_sched_getparam(int pid, user_ptr<sched_param> param);
[[nodiscard]] long sys_sched_setscheduler(int pid, int policy, user_ptr<const sched_param> param);
[[nodiscard]] long sys_sched_getscheduler(int pid);
[[nodiscard]] long sys_sched_yield();
[[nodiscard]] long sys_sched_get_priority_max(int policy);
[[nodiscard]] long sys_sched_get_priority_min(int policy);
[[nodiscard]] long sys_sched_rr_get_interval(int pid, user_ptr<timespec> interval);
[[nodiscard]] long sys_sched_setaffinity(int pid, u32 len, user_ptr<const u32> mask);
[[nodiscard]] long sys_sched_getaffinity(int pid, u32 len, user_ptr<u32> mask);
[[nodiscard]] long sys_sched_setattr(int pid, user_ptr<sched_attr> attr, u32 flags);
[[nodiscard]] long sys_sched_getattr(int pid, user_ptr<sched_attr> attr, u32 size, u32 flags);

} // namespace kernel
