// Semaphore undo entries: what each process's SEM_UNDO operations must give back, shared
// between the tasks of a CLONE_SYSVSEM family and applied when the last of them exits.
//
// Locks: none of their own. Entries change only while the running task holds the
// processor; an entry that leaves its set is freed after a grace period, so a walker that
// does not sleep never sees it go.
#include <kernel/errno.h>
#include <kernel/ipc/ipc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <lib/err.h>
#include <uapi/sched.h>

#include "ipc_internal.h"
#include "sem_internal.h"

namespace kernel {

namespace {

void
undo_free_rcu(rcu_head *head)
{
	kfree(container_of(head, sysv_sem_undo, rcu));
}

sem_undo_set *
undo_set_alloc()
{
	auto *ulp = static_cast<sem_undo_set *>(kzalloc(sizeof(sem_undo_set), GFP_KERNEL));
	if (!ulp)
		return nullptr;
	atomic_set(&ulp->refcnt, 1);
	list_init(&ulp->list_proc);
	return ulp;
}

// The caller's undo set, made on first use.
sem_undo_set *
current_undo_set()
{
	task_struct *t = get_current();
	if (!t->sysv_sem)
		t->sysv_sem = undo_set_alloc();
	return t->sysv_sem;
}

sysv_sem_undo *
lookup_undo(sem_undo_set *ulp, int semid)
{
	list_link *pos;
	list_for_each(pos, &ulp->list_proc) {
		auto *un = list_entry(pos, sysv_sem_undo, list_proc);
		if (un->semid == semid) {
			list_move(&un->list_proc, &ulp->list_proc);
			return un;
		}
	}
	return nullptr;
}

// A zeroed entry for nsems semaphores, or null; the size cannot wrap.
sysv_sem_undo *
undo_alloc(int nsems)
{
	const size_t adjustments = sysv_ipc_array_size(unsigned(nsems), sizeof(s16));
	if (!adjustments || adjustments > SIZE_MAX - sizeof(sysv_sem_undo))
		return nullptr;
	auto *un = static_cast<sysv_sem_undo *>(
		kzalloc(sizeof(sysv_sem_undo) + adjustments, GFP_KERNEL));
	if (un)
		un->semadj = reinterpret_cast<s16 *>(un + 1);
	return un;
}

} // namespace

sysv_sem_undo *
sysv_sem_undo_find_or_create(sysv_ipc_namespace *ns, int semid)
{
	sem_undo_set *ulp = current_undo_set();
	if (!ulp)
		return ERR_PTR<sysv_sem_undo>(-ENOMEM);
	if (sysv_sem_undo *un = lookup_undo(ulp, semid))
		return un;
	sysv_sem_set *set = sysv_sem_set_lookup(ns, semid);
	if (IS_ERR(set))
		return ERR_PTR<sysv_sem_undo>(PTR_ERR(set));
	if (!sysv_ipc_get_ref(&set->header))
		return ERR_PTR<sysv_sem_undo>(-EIDRM);
	sysv_sem_undo *fresh = undo_alloc(set->sem_nsems);
	// The allocation may have slept: the set may have gone meanwhile.
	const bool removed = set->header.deleted;
	sysv_ipc_put_ref(&set->header);
	if (!fresh)
		return ERR_PTR<sysv_sem_undo>(-ENOMEM);
	if (removed) {
		kfree(fresh);
		return ERR_PTR<sysv_sem_undo>(-EIDRM);
	}
	if (sysv_sem_undo *un = lookup_undo(ulp, semid)) {
		kfree(fresh);
		return un;
	}
	fresh->owner = ulp;
	fresh->semid = semid;
	list_add(&fresh->list_proc, &ulp->list_proc);
	list_add(&fresh->list_id, &set->list_id);
	return fresh;
}

void
sysv_sem_undo_detach_set(sysv_sem_set *set)
{
	while (!list_empty(&set->list_id)) {
		auto *un = list_entry(set->list_id.next, sysv_sem_undo, list_id);
		un->semid = -1;
		list_del(&un->list_id);
		list_del(&un->list_proc);
		call_rcu(&un->rcu, undo_free_rcu);
	}
}

void
sysv_sem_undo_clear(sysv_sem_set *set, int num)
{
	list_link *pos;
	list_for_each(pos, &set->list_id) {
		auto *un = list_entry(pos, sysv_sem_undo, list_id);
		if (num >= 0)
			un->semadj[num] = 0;
		else
			__builtin_memset(un->semadj, 0, size_t(set->sem_nsems) * sizeof(s16));
	}
}

int
sem_copy_undo_list(u32 clone_flags, task_struct *child)
{
	if (!(clone_flags & CLONE_SYSVSEM)) {
		child->sysv_sem = nullptr;
		return 0;
	}
	sem_undo_set *ulp = current_undo_set();
	if (!ulp)
		return -ENOMEM;
	atomic_inc(&ulp->refcnt);
	child->sysv_sem = ulp;
	return 0;
}

void
sem_exit_undo(task_struct *task)
{
	sem_undo_set *ulp = task->sysv_sem;
	if (!ulp)
		return;
	task->sysv_sem = nullptr;
	if (atomic_sub_return(1, &ulp->refcnt) != 0)
		return;
	const int pid = task_tgid_vnr(task);
	sysv_ipc_namespace *ns = current_ipc_ns();
	while (!list_empty(&ulp->list_proc)) {
		auto *un = list_entry(ulp->list_proc.next, sysv_sem_undo, list_proc);
		// Removal of a set takes its entries off every list: this one's set lives.
		sysv_sem_set *set = sysv_sem_set_lookup(ns, un->semid);
		list_del(&un->list_proc);
		if (!IS_ERR(set)) {
			list_del(&un->list_id);
			sysv_sem_apply_undo(set, un, pid);
		}
		call_rcu(&un->rcu, undo_free_rcu);
	}
	kfree(ulp);
}

} // namespace kernel
