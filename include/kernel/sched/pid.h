// Process identifiers: `pid` records numbered by a bitmap allocator per namespace and found
// through one hash table. A task points at the pid of each kind it uses, and each pid keeps
// the lists of tasks that use it, so a process group or session is the set of tasks on one
// pid's list. Only the initial namespace exists; every number is still resolved relative to
// a namespace and its level.
//
// Readers walk hash chains and task lists under RCU (or with interrupts off); writers change
// them with interrupts disabled. Records are freed after a grace period.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/sched/pid_link.h>
#include <kernel/sched/task_state.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct kmem_cache;
struct pid_namespace;

// One level's number of a pid and its link in the pid hash.
struct upid {
	int nr;
	pid_namespace *ns;
	hlist_node hash_link;
};

struct pid {
	atomic_t ref_count;
	u32 level;			// namespace depth; 0 is the initial namespace
	hlist_head tasks[PIDTYPE_MAX];	// tasks using this pid as process, group, session
	rcu_head rcu;
	upid numbers[1];		// level + 1 entries; one while only level 0 exists
};

constexpr u32 PID_BITS_PER_PAGE = 32768;	// one 4096-byte bitmap page
constexpr u32 PID_MAP_PAGES = 1;
constexpr int PID_WRAP_START = 300;		// after a wrap the search restarts here
constexpr u32 PIDNS_HASH_ADDING = 1u << 31;	// the namespace still accepts new pids

struct pid_map {
	atomic_t free_count;
	u32 *page;			// allocated on first use
};

struct pid_namespace {
	atomic_t ref_count;
	pid_map maps[PID_MAP_PAGES];
	rcu_head rcu;
	int last_pid_nr;
	u32 hashed_count;		// pids hashed here, with PIDNS_HASH_ADDING
	task_struct *child_reaper;	// adopts orphans
	kmem_cache *pid_cache;
	u32 level;
	pid_namespace *parent;
};

extern pid_namespace initial_pid_ns;
inline pid_namespace &init_pid_ns = initial_pid_ns;
// Process 0's pid: number 0, never hashed.
extern pid boot_pid;

// "pid_max" and its bounds; the sysctl keeps pid_max within [pid_max_lowest, pid_max_limit].
extern int pid_max;
extern int pid_max_lowest;
extern int pid_max_limit;

// Start-up: the hash table (boot memory), then the first bitmap page and the "pid" cache.
void pid_hash_init();
void pid_map_init();

// Lookups. None takes a reference unless its name says get.
[[nodiscard]] pid *find_pid_ns(int nr, pid_namespace *ns);
[[nodiscard]] pid *find_vpid(int nr);
[[nodiscard]] pid *find_get_pid(int nr);
[[nodiscard]] task_struct *pid_task(pid *p, pid_kind kind);
[[nodiscard]] task_struct *get_pid_task(pid *p, pid_kind kind);
// The number of p in ns; 0 when p is null or not seen from ns. Inline: getpid reads it.
[[nodiscard]] inline int
pid_nr_ns(const pid *p, const pid_namespace *ns)
{
	if (!p || !ns || ns->level > p->level)
		return 0;
	const upid *number = &p->numbers[ns->level];
	return number->ns == ns ? number->nr : 0;
}
[[nodiscard]] int pid_vnr(pid *p);
[[nodiscard]] pid_namespace *task_active_pid_ns(task_struct *task);
// The number of the task's pid of that kind (its leader's for group and session) in ns, the
// current namespace when null; 0 once the task has no process pid.
int __task_pid_nr_ns(task_struct *task, pid_kind kind, pid_namespace *ns);
[[nodiscard]] int task_tgid_nr_ns(task_struct *task, pid_namespace *ns);
[[nodiscard]] pid *get_task_pid(task_struct *task, pid_kind kind);
[[nodiscard]] task_struct *task_lookup_by_pid_in_ns(int nr, pid_namespace *ns);
[[nodiscard]] task_struct *task_lookup_by_local_pid(int nr);
// The pid with the smallest number at least nr that exists in ns, or null.
[[nodiscard]] pid *find_next_pid(int nr, pid_namespace *ns);

inline pid *
get_pid(pid *p)
{
	if (p)
		atomic_inc(&p->ref_count);
	return p;
}
// Null is ignored; the last reference frees the record to its namespace's cache.
void put_pid(pid *p);

inline int task_pid_vnr(task_struct *task) { return __task_pid_nr_ns(task, PIDTYPE_PID, nullptr); }
inline int task_pgrp_vnr(task_struct *task) { return __task_pid_nr_ns(task, PIDTYPE_PGID, nullptr); }
inline int task_session_vnr(task_struct *task) { return __task_pid_nr_ns(task, PIDTYPE_SID, nullptr); }
inline int task_tgid_vnr(task_struct *task) { return task_tgid_nr_ns(task, nullptr); }

// Allocation and linking.
// A new pid with count 1 and a number at every level of ns, or null when none is left.
[[nodiscard]] pid *pid_alloc(pid_namespace *ns);
// Unhashes the numbers, frees them and drops the record after a grace period.
void pid_release(pid *p);
// Adds the task's link of that kind (its id already set) to the head of its pid's list.
void pid_attach_task(task_struct *task, pid_kind kind);
// Removes the link and clears it; releases the pid once no task of any kind uses it.
void pid_detach_task(task_struct *task, pid_kind kind);
void task_change_pid(task_struct *task, pid_kind kind, pid *new_pid);
// new_task takes over old_task's link in place; the old link is poisoned.
void task_transfer_pid(task_struct *old_task, task_struct *new_task, pid_kind kind);

// The allocator itself, for tests: a number of ns, or -1 when none is left.
[[nodiscard]] int pid_number_alloc(pid_namespace *ns);
void pid_number_free(pid_namespace *ns, int nr);

} // namespace kernel
