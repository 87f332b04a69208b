// The semaphore set and its undo entries, shared by the set's calls (sem.cpp) and the
// per-process undo records with their fork and exit hooks (sem_undo.cpp).
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>

#include "ipc_internal.h"

namespace kernel {

struct sysv_sem {
	int semval;			// 0..32767
	int sempid;			// process of the last operation
	list_link pending_alter;	// single-operation altering waiters
	list_link pending_const;	// single-operation wait-for-zero waiters
	u32 sem_otime;
};

// A set; its semaphores lie right behind it. Counted allocation: the registry holds one
// reference, sleepers and lookups that must outlive a sleep take their own.
struct sysv_sem_set {
	sysv_ipc_object header;
	u32 sem_ctime;
	sysv_sem *sem_base;
	list_link pending_alter;	// every altering waiter while complex ones exist
	list_link pending_const;	// wait-for-zero waiters with several operations
	list_link list_id;		// the undo entries of this set
	int sem_nsems;
	int complex_count;		// waiters with more than one operation
};

// One process's adjustments for one set; the adjustments lie right behind it.
struct sysv_sem_undo {
	list_link list_proc;		// in the owning sem_undo_set, most recently used first
	rcu_head rcu;
	struct sem_undo_set *owner;
	list_link list_id;		// in the set's list
	int semid;			// -1 once the set is removed
	s16 *semadj;
};

// The undo entries of one process, shared by the tasks cloned with CLONE_SYSVSEM.
struct sem_undo_set {
	atomic_t refcnt;		// one per sharing task
	list_link list_proc;
};

// The caller's entry for semid, made when it has none: the entry or an error pointer
// (-EINVAL, -EIDRM, -ENOMEM). May sleep.
[[nodiscard]] sysv_sem_undo *sysv_sem_undo_find_or_create(sysv_ipc_namespace *ns, int semid);
// Removal of a set: its entries are marked removed, leave their processes' lists and go
// after a grace period.
void sysv_sem_undo_detach_set(sysv_sem_set *set);
// Clears every entry's adjustment of semaphore num (-1: of all of them).
void sysv_sem_undo_clear(sysv_sem_set *set, int num);
// Applies an exiting process's adjustments, clamped to 0..32767, and retries the waiters.
void sysv_sem_apply_undo(sysv_sem_set *set, const sysv_sem_undo *undo, int pid);
// A checked lookup: the set or an error pointer.
[[nodiscard]] sysv_sem_set *sysv_sem_set_lookup(sysv_ipc_namespace *ns, int semid);

} // namespace kernel
