// The task record: one process or thread. Each group of fields belongs to the code named
// beside it; the types of the embedded per-subsystem state live in that subsystem's header.
#pragma once

#include <asm/processor.h>
#include <kernel/locking/rtmutex.h>
#include <kernel/sched/pid_link.h>
#include <kernel/sched/sched_entity.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_types.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/personality.h>
#include <uapi/resource.h>

namespace kernel {

struct mm_struct;
struct vm_area_struct;
struct scheduling_class;
struct completion;
struct cred;
struct fs_struct;
struct fd_table;
struct nsproxy;
struct task_work;
struct blk_plug;
struct io_context;
struct siginfo;
struct futex_pi_record;
struct sem_undo_set;

// Task flag bits (task_flags).
constexpr u32 TF_EXITING = 0x4;
constexpr u32 TF_EXIT_PI_DONE = 0x8;
constexpr u32 TF_WQ_WORKER = 0x20;
constexpr u32 TF_FORK_NO_EXEC = 0x40;
constexpr u32 TF_SUPERPRIV = 0x100;
constexpr u32 TF_DUMPCORE = 0x200;
constexpr u32 TF_MEMALLOC = 0x800;	// freeing memory: may use the allocator's reserves
constexpr u32 TF_NPROC_EXCEEDED = 0x1000;	// over the process limit at a user change
constexpr u32 TF_USED_ASYNC = 0x4000;	// queued asynchronous calls (the module loader waits)
constexpr u32 TF_MEMALLOC_NOIO = 0x80000;	// its allocations must not start I/O
constexpr u32 TF_KTHREAD = 0x200000;	// a kernel thread; the boot task carries it
constexpr u32 TF_RANDOMIZE = 0x400000;	// exec gave the task a randomised layout
constexpr u32 TF_NO_SETAFFINITY = 0x4000000;	// user space may not change its CPU affinity

struct task_rlimit {
	u32 cur;
	u32 max;
};
static_assert(sizeof(task_rlimit) == sizeof(rlimit));	// copied to user space as one

constexpr unsigned AREA_CACHE_SLOTS = 4;

// The three CPU-time timer lists: user+system, virtual (user), runtime.
constexpr unsigned CPU_TIMER_LISTS = 3;

// Locks: interrupts off is both the run queue's lock (the scheduler's fields, run_state)
// and the task-list lock (the task list, exit state and process relations, pid links);
// the signal fields (blocked, pending, the handlers' tables) change under the signal lock,
// which is interrupts off too; the credentials are published whole and read under RCU; the
// task itself changes its own fs, files and mm pointers without a lock; ref_count changes
// with interrupts off.
//
// Three records share a slab page while the record stays within 1360 bytes (fork.cpp
// asserts it): the fields are ordered so that the 64-bit members leave no padding holes.
struct task_struct {
	long run_state;
	void *kernel_stack;		// the 8 KB block with the thread_info at its base
	u32 ref_count;			// get_task_struct/put_task_struct
	u32 task_flags;
	u32 trace_flags;		// ptrace

	// The scheduler's.
	int rq_state;			// 0 not queued, 1 queued, 2 migrating
	int prio;			// effective
	int normal_prio;
	int static_prio;
	u32 rt_priority;
	const scheduling_class *sched_class;
	u32 cpus_allowed;
	fair_entity fair;
	rt_entity rt;
	u32 policy;
	deadline_entity dl;
	bool sched_reset_on_fork;
	bool in_iowait;
	bool no_new_privs;		// set by prctl, never cleared; exec honours it
	bool in_execve;

	list_link all_tasks_link;	// thread-group leaders, headed in init_task

	// The address space: null for a kernel thread. mm_in_use is the one whose page tables
	// are loaded; a kernel thread borrows the previous task's.
	mm_struct *mm;
	mm_struct *mm_in_use;
	// The areas this thread found last, valid while area_cache_seq equals the address
	// space's (mm_struct::area_cache_seq). Slot of an address: (address >> 12) & 3.
	u32 area_cache_seq;
	vm_area_struct *area_cache[AREA_CACHE_SLOTS];

	// Exit and process relations.
	u32 exit_state;
	int exit_code;
	int exit_notify_signal;		// -1 for a thread that is not a group leader
	u32 parent_death_signal;
	u32 job_control;
	u32 personality;
	u32 pid_nr;
	u32 tgid_nr;
	u32 stack_canary;
	task_struct *birth_parent;
	task_struct *signal_parent;
	list_link child_list;
	list_link sibling_link;
	task_struct *leader;
	list_link tracees;
	list_link tracee_link;
	pid_link pid_links[PIDTYPE_MAX];
	list_link thread_link;
	list_link group_thread_link;
	completion *vfork_completion;
	u32 tid_set_address;		// user addresses
	u32 tid_clear_address;

	// CPU time, ns.
	u64 utime, stime, utimescaled, stimescaled, gtime;
	u64 prev_utime, prev_stime;
	u32 nvcsw, nivcsw;		// voluntary and involuntary switches
	u64 start_time_ns;		// monotonic
	u64 boot_start_time_ns;		// boot-based
	u32 min_flt, maj_flt;
	u64 cpu_expires[CPU_TIMER_LISTS];	// utime+stime, utime, sum_exec_runtime
	list_link cpu_timers[CPU_TIMER_LISTS];

	const cred *objective_cred;	// what others see when acting on this task
	const cred *subjective_cred;	// what the task acts with
	char comm[16];

	nsproxy *nsproxy;
	sem_undo_set *sysv_sem;		// System V semaphore undo entries, shared with CLONE_SYSVSEM
	list_link sysv_shm_list;

	thread_arch_state thread;	// the switch's saved registers and FPU state

	fs_struct *fs;
	fd_table *files;
	u32 link_nesting;		// path lookup: symlinks whose bodies are being walked
	u32 link_total;			// path lookup: links and automounts met in this lookup
	signal_state *signal;
	sighand_table *sighand;
	sigset_t blocked, real_blocked, saved_sigmask;
	sigpending pending;		// signals for this thread only
	int (*sig_notifier)(void *data);	// block_all_signals
	void *sig_notifier_data;
	sigset_t *sig_notifier_mask;
	u32 alt_stack_sp;
	u32 alt_stack_size;
	task_work *task_work_list;
	u32 parent_exec_count;
	u32 self_exec_count;

	rt_pi_task pi;			// priority inheritance
	blk_plug *active_plug;		// the block layer's plug while one is held
	struct bio_list *pending_bios;	// bios queued while generic_make_request runs
	io_context *io_context;
	unsigned long trace_message;
	siginfo *last_siginfo;

	u32 robust_list;		// user address
	list_link pi_state_list;
	struct futex_pi_record *pi_state_cache;	// the spare PI record
	void *splice_pipe;
	void *frag_page;
	struct reclaim_state *reclaim_state;	// while reclaiming: pages slab shrinking freed
	u32 dirtied_pages, dirtied_pause, dirty_paused_since;
	u32 timer_slack_ns, default_timer_slack_ns;

	task_rlimit rlim[RLIMIT_COUNT];

	// The OOM score adjustment of the thread group (-1000 to 1000) and the floor below
	// which only a privileged writer may lower it: /proc sets both in every thread of the
	// group, and fork's copy of the record passes them on.
	s16 oom_score_adj;
	s16 oom_score_adj_min;
};

// The boot task: "swapper", process 0, a kernel thread using the kernel's own address space.
extern task_struct init_task;

// The soft limit of a resource of the current task (RLIM_INFINITY when there is no task).
[[nodiscard]] u32 current_rlimit(unsigned resource);
// Counts a fault of task's (major: it waited for I/O) in its fault counters.
void task_fault_count(task_struct *task, bool major);

} // namespace kernel
