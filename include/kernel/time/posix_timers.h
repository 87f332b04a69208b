// POSIX clocks and timers: the table of clock types indexed by clock id, the clock and timer
// system calls that dispatch through it, the CPU-time clocks (negative ids) and the classic
// interval timers. A timer notifies by queuing a preallocated signal; until signals exist the
// notification is only counted.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/time/alarmtimer.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/ktime.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list.h>
#include <uapi/time.h>

namespace kernel {

struct posix_timer;
struct restart_record;
struct siginfo;
struct signal_state;
struct sigqueue;
struct pid;
struct task_struct;
struct timex;

// timer_set and timer_delete: the callback is running, try again.
constexpr int TIMER_OP_RETRY = 1;

// One clock type's operations; a missing operation is null.
struct posix_clock_entry {
	int (*getres)(s32 clock_id, timespec *out);
	int (*set)(s32 clock_id, const timespec *ts);
	int (*get)(s32 clock_id, timespec *out);
	int (*adjust)(s32 clock_id, timex *txc);
	int (*timer_create)(posix_timer *timer);
	long (*nanosleep)(s32 clock_id, int flags, const timespec *request, user_ptr<timespec> rmtp);
	long (*nanosleep_restart)(restart_record *restart);
	int (*timer_set)(posix_timer *timer, int flags, const itimerspec *new_setting,
			 itimerspec *old_setting);
	int (*timer_delete)(posix_timer *timer);
	void (*timer_get)(posix_timer *timer, itimerspec *out);
};

// The CPU-time part of a timer: expiry and interval as samples (jiffies or nanoseconds).
struct cpu_timer_entry {
	list_link entry;
	u64 expires;		// 0 = disarmed
	u64 incr;		// 0 = one-shot
	task_struct *task;
	int firing;		// 0 idle, 1 on a firing list, -1 firing cancelled
};

// The timers of one process and the next id to try (kept in its signal state).
struct posix_timer_set {
	list_link timers;
	s32 next_id;
};

struct posix_timer {
	list_link list;			// in the owner's timer list
	hlist_node t_hash;		// in posix_timer_hash
	s32 it_clock;
	s32 it_id;
	s32 it_overrun;			// -1 when none is being counted
	s32 it_overrun_last;
	s32 it_requeue_pending;		// bit 0 re-arm pending, the rest a generation
	int it_sigev_notify;
	posix_timer_set *it_signal;	// the owner; null once deleted
	pid *it_pid;
	sigqueue *sigq;
	s32 it_sigev_signo;
	sigval it_sigev_value;
	rcu_head rcu;			// the record is freed after a grace period
	union {
		struct {
			hrtimer timer;
			ktime_t interval;
		} real;
		cpu_timer_entry cpu;
		struct {
			alarm alarmtimer;
			ktime_t interval;
		} alarm;
	} it;
};

// Registration of a clock type (boot only); bad entries are reported and ignored.
void posix_timers_register_clock(s32 clock_id, const posix_clock_entry *entry);
// The clock type of an id, or null: negative ids are CPU clocks (low bits 3: fd clocks).
[[nodiscard]] const posix_clock_entry *posix_clock_lookup(s32 clock_id);
// Sends the timer's signal; 1 when the signal is ignored, else 0.
int posix_timer_event(posix_timer *timer, int private_word);
void posix_timers_delete_all(posix_timer_set *set);
// Called by signal dequeue for a timer signal whose private word is not 0.
void posix_timer_rearm(posix_timer_set *set, s32 timer_id, s32 private_word, s32 *overrun);

// The timer system calls' cores on a process's timer set, with kernel records (a null event
// means the default: SIGALRM with the timer id as value).
[[nodiscard]] int posix_timer_create(posix_timer_set *set, s32 clock_id, const sigevent *event,
				     s32 *created_id);
[[nodiscard]] int posix_timer_settime(posix_timer_set *set, s32 timer_id, int flags,
				      const itimerspec *new_setting, itimerspec *old_setting);
[[nodiscard]] int posix_timer_gettime(posix_timer_set *set, s32 timer_id, itimerspec *out);
[[nodiscard]] int posix_timer_getoverrun(posix_timer_set *set, s32 timer_id);
[[nodiscard]] int posix_timer_delete(posix_timer_set *set, s32 timer_id);
void posix_timer_set_init(posix_timer_set *set);
// The system calls (o32 4257-4261) on the calling process's timers.
[[nodiscard]] long sys_timer_create(s32 clock_id, user_ptr<const sigevent> event,
				    user_ptr<s32> created_id);
[[nodiscard]] long sys_timer_settime(s32 timer_id, int flags, user_ptr<const itimerspec> new_setting,
				     user_ptr<itimerspec> old_setting);
[[nodiscard]] long sys_timer_gettime(s32 timer_id, user_ptr<itimerspec> setting);
[[nodiscard]] long sys_timer_getoverrun(s32 timer_id);
[[nodiscard]] long sys_timer_delete(s32 timer_id);

// Boot registration of the clock types (device initcalls; callable again, idempotent).
int posix_timers_boot_init();
int posix_cpu_clocks_boot_init();

// The hrtimer clocks' timer operations.
[[nodiscard]] int hrtimer_timer_create(posix_timer *timer);
[[nodiscard]] int hrtimer_timer_set(posix_timer *timer, int flags, const itimerspec *new_setting,
				    itimerspec *old_setting);
void hrtimer_timer_get(posix_timer *timer, itimerspec *out);
[[nodiscard]] int hrtimer_timer_delete(posix_timer *timer);
[[nodiscard]] long hrtimer_clock_nanosleep(s32 clock_id, int flags, const timespec *request,
					   user_ptr<timespec> rmtp);

// Clock system calls (o32 4262-4265, 4341) and their kernel-record cores.
[[nodiscard]] int posix_clock_gettime(s32 clock_id, timespec *out);
[[nodiscard]] int posix_clock_getres(s32 clock_id, timespec *out);
[[nodiscard]] int posix_clock_settime(s32 clock_id, const timespec *ts);
[[nodiscard]] long posix_clock_nanosleep(s32 clock_id, int flags, const timespec *request,
					 user_ptr<timespec> rmtp);
[[nodiscard]] long sys_clock_settime(s32 clock_id, user_ptr<const timespec> tp);
[[nodiscard]] long sys_clock_gettime(s32 clock_id, user_ptr<timespec> tp);
[[nodiscard]] long sys_clock_getres(s32 clock_id, user_ptr<timespec> tp);
[[nodiscard]] long sys_clock_nanosleep(s32 clock_id, int flags, user_ptr<const timespec> rqtp,
				       user_ptr<timespec> rmtp);
[[nodiscard]] long sys_clock_adjtime(s32 clock_id, user_ptr<void> txc);

// CPU-time clocks: id = (~pid << 3) | thread bit (4) | type.
enum : s32 {
	CPUCLOCK_PROF = 0,
	CPUCLOCK_VIRT = 1,
	CPUCLOCK_SCHED = 2,
	CPUCLOCK_MAX = 3,
	CPUCLOCK_CLOCK_MASK = 3,
	CPUCLOCK_PERTHREAD_MASK = 4,
	CLOCKFD = 3,
	CLOCKFD_MASK = CPUCLOCK_PERTHREAD_MASK | CPUCLOCK_CLOCK_MASK,
};

constexpr s32
make_process_cpuclock(s32 pid, s32 clock)
{
	return static_cast<s32>((~static_cast<u32>(pid) << 3) | static_cast<u32>(clock));
}

constexpr s32
make_thread_cpuclock(s32 pid, s32 clock)
{
	return make_process_cpuclock(pid, clock | CPUCLOCK_PERTHREAD_MASK);
}

constexpr s32
cpuclock_pid(s32 clock_id)
{
	return static_cast<s32>(~(clock_id >> 3));
}

extern const posix_clock_entry cpu_clock_entry;
// Nanoseconds of one jiffy, computed at boot.
extern u32 one_tick_ns;

// The per-tick check of the interrupted task's CPU-time timers (interrupts disabled).
void cpu_timers_tick_check(task_struct *task);
// Exit: a thread's own CPU timers, and its process's, are taken off their lists (they stay
// allocated until timer_delete or their owner's exit removes them).
void cpu_timers_exit_thread(task_struct *task);
void cpu_timers_exit_process(task_struct *task);
// Moves a periodic timer's expiry past now in whole intervals, counting them as overruns.
void cpu_timer_catch_up(posix_timer *timer, u64 now);

// The classic interval timers of a process (kept in its signal state).
struct cpu_itimer {
	u32 expires;	// cputime in jiffies; 0 = off
	u32 incr;
	u32 error;	// rounding error of expires, ns
	u32 incr_error;
};

struct itimer_state {
	hrtimer real_timer;	// ITIMER_REAL, monotonic, relative
	ktime_t it_real_incr;
	pid *leader_pid;
	cpu_itimer it[2];	// 0 profiling, 1 virtual
};

// The per-tick check of one interval timer against the group's CPU time (jiffies): on
// expiry it is re-armed (keeping the rounding error below a jiffy) or disarmed and signo
// is sent to the task's process; next_expiry (0 = none) is lowered to its new expiry.
// Returns whether it expired.
bool cpu_itimer_check_expiry(task_struct *task, cpu_itimer *it, u64 *next_expiry, u64 sample,
			     int signo);

// The timers of one thread group, pointed at by its signal state: the interval timers, the
// POSIX timers and the process CPU-time timers with their expiry cache and the group's CPU
// time totals (kept running, never going backwards, while any process CPU timer is armed).
struct process_timers {
	itimer_state itimers;
	posix_timer_set posix;
	list_link cpu_timers[3];	// profiling, virtual, scheduler (as the task's lists)
	u64 cpu_expires[3];		// their earliest expiries: jiffies, jiffies, ns; 0 = none
	bool group_running;
	u64 group_utime, group_stime, group_runtime;	// ns
};

// The group's record of task, made on first use: null when memory ran out.
[[nodiscard]] process_timers *process_timers_get(task_struct *task);
// The same without making one.
[[nodiscard]] process_timers *process_timers_find(task_struct *task);
// The group's last thread exits (or the group execs): stops and deletes every timer of the
// group and frees the record. Process context.
void process_timers_exit(signal_state *sig);
// Signal dequeue: a SIGALRM of the group's periodic ITIMER_REAL re-arms it; a timer signal
// with a non-zero private word re-arms its POSIX timer and adds the overruns to info.
void itimer_real_rearm(signal_state *sig);
void posix_timer_rearm_signal(siginfo *info);

// The process CPU interval timer of type (0 profiling, 1 virtual) of task's group: with an
// old value (setitimer), *old_value (absolute) becomes the time left and a non-zero
// *new_value (relative) becomes absolute; without, *new_value is absolute already. The
// group's expiry cache is lowered to it. Interrupts disabled.
void cpu_itimer_program(task_struct *task, int type, u32 *new_value, u32 *old_value);
// setrlimit of RLIMIT_CPU: the group's profiling expiry at that many seconds of CPU time.
void update_rlimit_cpu(task_struct *task, unsigned long seconds);

void itimer_state_init(itimer_state *state);
// 0, or -EINVAL for an unknown which or an invalid time.
[[nodiscard]] int itimer_get(itimer_state *state, int which, itimerval *out);
[[nodiscard]] int itimer_set(itimer_state *state, int which, const itimerval *new_value,
			     itimerval *old);
// Sets ITIMER_REAL to seconds; returns the seconds left of the previous alarm, rounded.
unsigned int alarm_seconds_set(itimer_state *state, unsigned int seconds);
// The system calls of the current process (o32 4104, 4105, 4027).
[[nodiscard]] long sys_getitimer(int which, user_ptr<itimerval> value);
[[nodiscard]] long sys_setitimer(int which, user_ptr<const itimerval> value,
				 user_ptr<itimerval> ovalue);
[[nodiscard]] unsigned long sys_alarm(unsigned int seconds);

} // namespace kernel
