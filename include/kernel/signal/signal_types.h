// The signal records: the sets and queues a task record embeds, the queued entry, the action
// table threads share, and the per-process state. On this uniprocessor build the "signal
// lock" is interrupt masking; the lock word of sighand_table has no other content.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct pid;
struct task_struct;
struct tty_struct;
struct uid_account;
struct siginfo;

constexpr unsigned NSIG = 128;
constexpr unsigned NSIG_WORDS = NSIG / 32;

// Bit (signal - 1) stands for a signal.
struct sigset_t {
	u32 sig[NSIG_WORDS];
};

// Queued signals in arrival order and the set of signals that are pending. A signal may be
// pending with no entry (no memory, over the limit, or forced).
struct sigpending {
	list_link list;
	sigset_t signal;
};

// One action, in the layout rt_sigaction copies.
struct k_sigaction {
	u32 flags;
	u32 handler;		// SIG_DFL, SIG_IGN or a user address
	sigset_t mask;
};

struct sigqueue;	// <kernel/signal.h>

// The actions, shared by threads created with shared handlers.
struct sighand_table {
	u32 ref_count;
	k_sigaction action[NSIG];
	u32 lock;
	wait_queue_head signalfd_wait;
};

// Group flags (signal_state::flags).
constexpr u32 SIGNAL_STOP_STOPPED = 0x1;
constexpr u32 SIGNAL_STOP_CONTINUED = 0x2;
constexpr u32 SIGNAL_GROUP_EXIT = 0x4;
constexpr u32 SIGNAL_GROUP_COREDUMP = 0x8;
constexpr u32 SIGNAL_CLD_STOPPED = 0x10;
constexpr u32 SIGNAL_CLD_CONTINUED = 0x20;
constexpr u32 SIGNAL_CLD_MASK = SIGNAL_CLD_STOPPED | SIGNAL_CLD_CONTINUED;
constexpr u32 SIGNAL_UNKILLABLE = 0x40;

// One per thread group. Threads are linked into thread_head through
// task_struct::group_thread_link.
struct signal_state {
	u32 ref_count;
	u32 live;			// threads that have not exited yet
	u32 nr_threads;
	list_link thread_head;
	wait_queue_head child_exit_wait;
	task_struct *curr_target;	// where the search for a thread to wake starts
	sigpending shared_pending;
	int group_exit_code;
	int notify_count;
	task_struct *group_exit_task;	// non-null while an exec or exit kills the other threads
	int group_stop_count;		// threads that still have to stop
	u32 flags;
	u64 dead_utime, dead_stime;	// of threads that have exited, ns
	u64 reported_utime, reported_stime;	// scaled group times shown so far (kernel/sched), ns

	// Exit, wait and the usage calls' (kernel/exit, kernel/sys): the rest of the dead
	// threads' totals, the totals of reaped children, and the group's roles.
	u64 dead_gtime, dead_runtime;
	u32 dead_nvcsw, dead_nivcsw, dead_min_flt, dead_maj_flt, dead_inblock, dead_oublock;
	u64 child_utime, child_stime, child_gtime;	// ns
	u32 child_nvcsw, child_nivcsw, child_min_flt, child_maj_flt, child_inblock, child_oublock;
	u32 child_maxrss, maxrss;	// pages
	bool is_child_subreaper;	// adopts orphaned descendants (prctl)
	bool has_child_subreaper;	// some ancestor is a subreaper
	bool session_leader;
	u32 oom_flags;			// bit 0: the group asked the OOM killer to take it first
	// Job control (drivers/tty/tty_jobctrl): the controlling terminal (a reference) and the
	// foreground group it had when it was hung up (a reference, signalled at the leader's
	// exit). Changed with interrupts disabled.
	tty_struct *tty;
	pid *tty_old_pgrp;

	// The group's interval, POSIX and CPU-time timers (kernel/time): made on first use,
	// released by process_timers_exit.
	struct process_timers *timers;

	// Held by exec from preparing the new credentials until it commits or drops them, and
	// by ptrace attach, so that no tracer attaches unseen while a set-ID exec is under way.
	mutex cred_guard_mutex;
};

// Job-control word bits (task_struct::job_control).
constexpr u32 JOBCTL_STOP_SIGMASK = 0xffff;
constexpr u32 JOBCTL_STOP_DEQUEUED = 1u << 16;
constexpr u32 JOBCTL_STOP_PENDING = 1u << 17;
constexpr u32 JOBCTL_STOP_CONSUME = 1u << 18;
constexpr u32 JOBCTL_TRAP_STOP = 1u << 19;
constexpr u32 JOBCTL_TRAP_NOTIFY = 1u << 20;
constexpr int JOBCTL_TRAPPING_SHIFT = 21;	// the bit a tracer waits on
constexpr u32 JOBCTL_TRAPPING = 1u << JOBCTL_TRAPPING_SHIFT;
constexpr u32 JOBCTL_LISTENING = 1u << 22;
constexpr u32 JOBCTL_TRAP_MASK = JOBCTL_TRAP_STOP | JOBCTL_TRAP_NOTIFY;
constexpr u32 JOBCTL_PENDING_MASK = JOBCTL_STOP_PENDING | JOBCTL_TRAP_MASK;

} // namespace kernel
