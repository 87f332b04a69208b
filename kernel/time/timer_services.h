// Services of other subsystems that the timer code calls while those subsystems may not be
// linked into the kernel yet: the scheduler, CPU-time accounting, RCU, interrupt work,
// softirqs, the tick layer, timekeeping, the work queue, user copies and the timer files.
// Each is referenced weakly and tested for null; the callers say what the timers do without
// it. None pretends the service ran.
#pragma once

#include <kernel/ktime.h>
#include <kernel/sched.h>
#include <kernel/types.h>
#include <kernel/user_ptr.h>

namespace kernel {

struct timespec;
struct timespec64;
struct timeval;
struct softirq_action;
struct tick_binding;

// Scheduler and accounting.
[[gnu::weak]] void set_current_state(long state);
[[gnu::weak]] void schedule();
[[gnu::weak]] int wake_up_process(task_struct *task);
[[gnu::weak]] bool signal_pending(task_struct *task);
[[gnu::weak]] void cputime_account_tick(task_struct *task, int user_tick);
[[gnu::weak]] void sched_tick();
[[gnu::weak]] void rcu_tick_check(int cpu, int user_tick);
[[gnu::weak]] void irq_work_from_tick();

// Softirqs.
[[gnu::weak]] void softirq_set_handler(unsigned nr, void (*handler)(softirq_action *self));
[[gnu::weak]] void softirq_raise(unsigned nr);
[[gnu::weak]] void softirq_raise_irqoff(unsigned nr);
[[gnu::weak]] void softirq_mark_pending(unsigned nr);

// The tick layer.
[[gnu::weak]] tick_binding *tick_device_get();
[[gnu::weak]] int tick_program(ktime_t expires, bool force);
[[gnu::weak]] bool tick_oneshot_change_check(bool allow_dynamic);
[[gnu::weak]] int tick_highres_switch();
[[gnu::weak]] void tick_emulation_start();

// Timekeeping.
[[gnu::weak]] ktime_t ktime_get();
[[gnu::weak]] ktime_t ktime_get_with_offset(int which);
[[gnu::weak]] ktime_t timekeeping_offsets_now(ktime_t *real, ktime_t *boot, ktime_t *tai);
[[gnu::weak]] ktime_t timekeeping_offsets_at_tick(ktime_t *real, ktime_t *boot, ktime_t *tai);
[[gnu::weak]] unsigned long get_seconds();
[[gnu::weak]] void do_gettimeofday(timeval *out);
[[gnu::weak]] int do_settimeofday(const timespec64 *ts);
[[gnu::weak]] int timekeeping_inject_offset(const timespec *ts);
[[gnu::weak]] void getnstimeofday64(timespec64 *out);
[[gnu::weak]] void ktime_get_ts64(timespec64 *out);
[[gnu::weak]] void getrawmonotonic(timespec *out);
[[gnu::weak]] timespec current_kernel_time();
[[gnu::weak]] timespec monotonic_coarse_get();

// The system work queue.
struct workqueue_struct;
struct work_struct;
[[gnu::weak]] extern workqueue_struct *system_wq;
[[gnu::weak]] bool queue_work(workqueue_struct *wq, work_struct *work);

// Copying to user memory; a missing primitive counts as a fault.
[[gnu::weak]] size_t copy_to_user(user_ptr<void> to, const void *from, size_t n);

inline bool
user_copy_out_faults(user_ptr<void> to, const void *from, size_t n)
{
	return !&copy_to_user || copy_to_user(to, from, n);
}

// The stack dump of reports.
[[gnu::weak]] void dump_stack();

// RCU's deferred free.
struct rcu_head;
[[gnu::weak]] void call_rcu(rcu_head *head, void (*func)(rcu_head *head));

// The random pool, fed an exiting thread's run time.
[[gnu::weak]] void add_device_randomness(const void *buf, unsigned int size);

// The timer files, told when the wall clock was set.
[[gnu::weak]] void timerfd_clock_set_notice();

} // namespace kernel
