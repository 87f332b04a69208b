// Signals: generation and queueing (kernel/signal), delivery and job control
// (kernel/signal_delivery), and the kernel halves of the signal system calls
// (kernel/signal_syscalls). All of them run with interrupts disabled around every change of
// pending sets, masks, actions and job-control state: that is the signal lock here.
#pragma once

#include <kernel/signal/signal_pending.h>
#include <kernel/signal/signal_types.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/signal.h>

namespace kernel {

struct cred;
struct pid;
struct restart_record;

static_assert(sizeof(k_sigaction) == sizeof(user_sigaction));

// One queued signal, from the "sigqueue" cache.
constexpr u32 SIGQUEUE_PREALLOC = 0x1;	// a POSIX timer owns it; the queue never frees it
struct sigqueue {
	list_link link;
	u32 flags;
	siginfo info;
	uid_account *user;	// the receiver's user, charged for the entry
};

// The restart codes an interrupted system call returns (never seen by user space).
constexpr int SIGNAL_RESTART_ALWAYS = 513;
constexpr int SIGNAL_RESTART_NOHAND = 514;
constexpr int SIGNAL_RESTART_BLOCK = 516;

// Special values passed where a send takes a siginfo pointer.
inline siginfo *const SEND_SIG_NOINFO = reinterpret_cast<siginfo *>(0);	// from a user process
inline siginfo *const SEND_SIG_PRIV = reinterpret_cast<siginfo *>(1);	// from the kernel
inline siginfo *const SEND_SIG_FORCED = reinterpret_cast<siginfo *>(2);	// kernel, never queued

// The signal classes as masks over signals 1-31 (bit n-1 for signal n).
constexpr u32 SIG_KERNEL_ONLY_MASK = 0x400100;
constexpr u32 SIG_STOP_MASK = 0x6C00000;
constexpr u32 SIG_IGNORE_MASK = 0x11A0000;
constexpr u32 SIG_COREDUMP_MASK = 0x60000EFC;
constexpr u32 SIG_SYNCHRONOUS_MASK = 0xE98;

// Task flag: the task was killed by a signal.
constexpr u32 TF_SIGNALED = 0x400;

// ---- Sets (pure; safe anywhere) ----
inline void sigset_add(sigset_t *set, int sig) { set->sig[(sig - 1) / 32] |= 1u << ((sig - 1) % 32); }
inline void sigset_del(sigset_t *set, int sig) { set->sig[(sig - 1) / 32] &= ~(1u << ((sig - 1) % 32)); }
inline bool sigset_has(const sigset_t *set, int sig) { return set->sig[(sig - 1) / 32] >> ((sig - 1) % 32) & 1; }
bool sigset_is_empty(const sigset_t *set);
void sigset_clear(sigset_t *set);
// Signals in set but not in mask.
bool sigset_has_unmasked(const sigset_t *set, const sigset_t *mask);
bool sig_in_class(int sig, u32 class_mask);

// ---- The records (kernel/signal) ----
// The boot task's action table and group state; init_task points at them.
extern sighand_table init_sighand;
extern signal_state init_signals;
// Fills a new action table with a copy of src's actions (count 1).
void sighand_table_init_copy(sighand_table *table, const sighand_table *src);
// Fills a zeroed group record for a new thread-group leader: counts 1, child in its list,
// child the current target, empty shared set.
void signal_state_init(signal_state *sig, task_struct *leader);
// Empties a task's private pending set and signal fields for a new task (fork).
void task_signals_init(task_struct *task);
// Creates the "sigqueue" cache (failure stops the system) and attaches the boot task to
// init_sighand and init_signals when its record does not name them yet.
void sigqueue_cache_init();
void signals_boot_task_attach();

// ---- Lookup and state ----
// Disables interrupts into *flags and returns the task's table, or null (interrupts
// restored) when the task has been released.
[[nodiscard]] sighand_table *task_sighand_lock(task_struct *task, unsigned long *flags);
void task_sighand_unlock(task_struct *task, unsigned long *flags);
int recalc_sigpending_task(task_struct *task);
void recalc_sigpending();
void recalc_sigpending_wake(task_struct *task);
int task_signal_wake(task_struct *task, long extra_states);
bool task_set_job_control(task_struct *task, u32 bits);
void task_clear_job_control(task_struct *task, u32 bits);

// ---- Send operations: 0 or a negative error number ----
[[nodiscard]] int send_signal_locked(int sig, siginfo *info, task_struct *task, bool group);
[[nodiscard]] int group_send_signal_locked(int sig, siginfo *info, task_struct *task);
[[nodiscard]] int task_send_signal(int sig, siginfo *info, task_struct *task, bool group);
[[nodiscard]] int send_sig_info(int sig, siginfo *info, task_struct *task);
[[nodiscard]] int send_sig(int sig, task_struct *task, int priv);
[[nodiscard]] int force_sig_with_info(int sig, siginfo *info, task_struct *task);
void force_sig(int sig, task_struct *task);
[[nodiscard]] int force_sigsegv_default(int sig, task_struct *task);
[[nodiscard]] int group_send_sig_checked(int sig, siginfo *info, task_struct *task);
[[nodiscard]] int kill_pid_with_info(int sig, siginfo *info, pid *p);
[[nodiscard]] int kill_pid(pid *p, int sig, int priv);
[[nodiscard]] int kill_pgrp_info(int sig, siginfo *info, pid *pgrp);
[[nodiscard]] int kill_pgrp(pid *pgrp, int sig, int priv);
[[nodiscard]] int kill_pid_info_as_cred(int sig, siginfo *info, pid *p, const cred *cred);
[[nodiscard]] int send_to_thread(int tgid, int pid_nr, int sig, siginfo *info);
[[nodiscard]] int send_tkill(int tgid, int pid_nr, int sig);
[[nodiscard]] int kill_something(int pid_nr, int sig, siginfo *info);
[[nodiscard]] int kill_other_threads(task_struct *task);
// Core dumps: makes the dumper the group-exit task of a group marked as dumping and kills
// every other thread using its address space (its group's and any other process's); the
// count of them, or -EAGAIN when the group is already exiting.
[[nodiscard]] int zap_threads_for_dump(task_struct *dumper, int signr);
// The permission rule for sending sig with info to target.
[[nodiscard]] int signal_send_permitted(int sig, siginfo *info, task_struct *target);

// ---- Preallocated entries (POSIX timers) ----
[[nodiscard]] sigqueue *sigqueue_alloc_prealloc();
void sigqueue_release_prealloc(sigqueue *entry);
[[nodiscard]] int sigqueue_send_prealloc(sigqueue *entry, task_struct *task, bool group);

// ---- Pending-set maintenance ----
int pending_flush_mask(const sigset_t *mask, sigpending *pending);
// Frees every entry of a pending set and empties its bits.
void pending_flush(sigpending *pending);
void flush_signals(task_struct *task);
void task_ignore_all_signals(task_struct *task);
void drop_timer_signals();
void reset_signal_actions(task_struct *task, bool force);
void kernel_sigaction(int sig, u32 handler);
void retarget_shared_signals(task_struct *task, const sigset_t *set);
void task_set_blocked(task_struct *task, const sigset_t *set);
void set_current_blocked_raw(const sigset_t *set);
void set_current_blocked_safe(sigset_t *set);
// The signal notifier: called before a signal of mask is dequeued; 0 keeps it pending.
void block_all_signals(int (*notifier)(void *data), void *data, sigset_t *mask);
void unblock_all_signals();

// ---- Delivery and job control (kernel/signal_delivery) ----
struct signal_delivery {
	k_sigaction action;
	siginfo info;
	int sig;
};
// The print-fatal-signals switch ("print-fatal-signals=").
extern int print_fatal_signals;
int first_pending_signal(const sigpending *pending, const sigset_t *mask);
[[nodiscard]] int dequeue_signal(task_struct *task, const sigset_t *mask, siginfo *info);
// The next signal with a user handler into *delivery (true), after stops, trace stops and
// default actions; false when nothing is to be delivered. Fatal actions do not return.
[[nodiscard]] bool signal_deliver_next(signal_delivery *delivery);
void signal_frame_done(int failed, signal_delivery *delivery, int stepping);
void ptrace_stop_current(int exit_code, int why, int clear_code, siginfo *info);
void ptrace_notify_event(int sig, int exit_code, int why);
void ptrace_stop_notify(int exit_code);
// Tells the parent (or the tracer when for_tracer) that task stopped or continued (why is
// CLD_STOPPED, CLD_CONTINUED or CLD_TRAPPED).
void notify_parent_stopped(task_struct *task, bool for_tracer, int why);
// Tells the parent that task exited with signal sig; true when the task is to be reaped at
// once (nobody will wait for it).
bool notify_parent_exit(task_struct *task, int sig);
void signals_exit_task(task_struct *task);
[[nodiscard]] long sys_restart_syscall();
// The restart function that makes restart_syscall fail with EINTR.
[[nodiscard]] long no_restart_syscall(restart_record *record);

// ---- System-call halves (kernel/signal_syscalls) ----
[[nodiscard]] int sigprocmask(int how, const sigset_t *set, sigset_t *old);
[[nodiscard]] int sigaction_update(int sig, const k_sigaction *act, k_sigaction *old);
int sigtimedwait_current(const sigset_t *set, siginfo *info, const struct timespec *ts);
[[nodiscard]] int sigsuspend_current(sigset_t *set);
[[nodiscard]] int altstack_update(user_ptr<const user_stack> new_stack,
				  user_ptr<user_stack> old_stack, u32 sp);
[[nodiscard]] int altstack_restore(user_ptr<const user_stack> record);
[[nodiscard]] int altstack_save_to_user(user_ptr<user_stack> record, u32 sp);
[[nodiscard]] int siginfo_copy_to_user(user_ptr<siginfo> to, const siginfo *info);
// Whether sp lies on the current task's alternate stack.
bool on_alt_stack(u32 sp);

[[nodiscard]] long sys_kill(int pid, int sig);
[[nodiscard]] long sys_tkill(int tid, int sig);
[[nodiscard]] long sys_tgkill(int tgid, int tid, int sig);
[[nodiscard]] long sys_rt_sigqueueinfo(int pid, int sig, user_ptr<siginfo> info);
[[nodiscard]] long sys_rt_tgsigqueueinfo(int tgid, int tid, int sig, user_ptr<siginfo> info);
[[nodiscard]] long sys_rt_sigaction(int sig, user_ptr<const user_sigaction> act,
				    user_ptr<user_sigaction> old, u32 size);
[[nodiscard]] long sys_rt_sigprocmask(int how, user_ptr<const user_sigset> set,
				      user_ptr<user_sigset> old, u32 size);
[[nodiscard]] long sys_rt_sigpending(user_ptr<user_sigset> set, u32 size);
[[nodiscard]] long sys_rt_sigtimedwait(user_ptr<const user_sigset> set, user_ptr<siginfo> info,
				       user_ptr<const struct timespec> ts, u32 size);
[[nodiscard]] long sys_rt_sigsuspend(user_ptr<const user_sigset> set, u32 size);
[[nodiscard]] long sys_sigpending(user_ptr<u32> set);
[[nodiscard]] long sys_sigprocmask(int how, user_ptr<const u32> set, user_ptr<u32> old);
[[nodiscard]] long sys_pause();
[[nodiscard]] long sys_sigaltstack(user_ptr<const user_stack> new_stack,
				   user_ptr<user_stack> old_stack);

} // namespace kernel
