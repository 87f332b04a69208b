// Semaphore sets: semget, semop and semtimedop, and semctl. A group of operations applies
// whole or not at all; a group that cannot run sleeps on a pending list and is retried
// whenever values change; SEM_UNDO operations are recorded per process (sem_undo.cpp) and
// reversed at exit.
//
// Pending lists: a waiter with one operation sits on its semaphore's list (altering or
// wait-for-zero) unless complex waiters (several operations) exist, in which case every
// altering waiter of the set sits on the set's list, so that arrival order decides.
//
// Locks: the registry's rwsem (write) for creation, removal and IPC_SET, (read) for the
// status commands. Values and pending lists change only while the running task holds the
// processor (one processor, no kernel preemption); woken waiters find their result in
// their record on the stack.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <uapi/time.h>

#include "ipc_internal.h"
#include "sem_internal.h"

namespace kernel {

namespace {

// Up to 64 operations (sysv_semtimedop) and up to 256 values, 512 bytes of u16 (values_buffer),
// fit on the stack; larger requests take an allocated buffer.
constexpr unsigned SEMOPS_ON_STACK = 64;
constexpr int SEMVALS_ON_STACK = 256;

// One sleeping or attempted group. Whoever changes values runs the group on the sleeper's behalf,
// so the record carries all that needs: the sleeper's pid, its undo entry and its operations.
struct sysv_sem_waiter {
	list_link link;
	task_struct *sleeper;
	// Null when no operation of the group has SEM_UNDO; it is read only for operations with that
	// flag.
	sysv_sem_undo *undo;
	int pid;		// the caller's; during a wake-up the result
	int status;		// -EINTR while waiting
	sembuf *sops;
	// The operation that stopped the latest attempt; count_set_list reads it to tell which
	// semaphore the group waits for.
	sembuf *blocking;
	int nsops;
	bool alter;
};

sysv_ipc_registry *
sem_ids(sysv_ipc_namespace *ns)
{
	return &ns->ids[SYSV_IPC_SEM];
}

sysv_sem_set *
set_of(sysv_ipc_object *obj)
{
	// The cast holds only while header stays the first member of sysv_sem_set.
	return reinterpret_cast<sysv_sem_set *>(obj);
}

// Reverses operations [0, count) of a group in reverse order.
void
reverse_operations(sysv_sem_set *set, const sembuf *sops, int count, sysv_sem_undo *undo)
{
	for (int i = count - 1; i >= 0; i--) {
		set->sem_base[sops[i].sem_num].semval -= sops[i].sem_op;
		if (sops[i].sem_flg & SEM_UNDO)
			undo->semadj[sops[i].sem_num] = s16(undo->semadj[sops[i].sem_num] + sops[i].sem_op);
	}
}

// Tries a waiter's group: 0 when it applied, 1 when it must sleep, -EAGAIN when it would
// sleep but must not, -ERANGE when a value or an adjustment would leave its range.
int
sysv_sem_try_operations(sysv_sem_set *set, sysv_sem_waiter *w)
{
	// Operations run in order, each seeing the effect of those before it: on a semaphore at 0, the
	// group +1, -1 succeeds, while -1, +1 blocks at its first operation.
	int i = 0;
	int result = 0;
	for (; i < w->nsops; i++) {
		const sembuf *sop = &w->sops[i];
		sysv_sem *sem = &set->sem_base[sop->sem_num];
		int value = sem->semval;
		// A wait-for-zero that finds 0 falls through and leaves value and adjustment as they are,
		// since sem_op is 0.
		if (sop->sem_op == 0 && value != 0) {
			w->blocking = &w->sops[i];
			result = (sop->sem_flg & IPC_NOWAIT) ? -EAGAIN : 1;
			break;
		}
		value += sop->sem_op;
		if (value < 0) {
			w->blocking = &w->sops[i];
			result = (sop->sem_flg & IPC_NOWAIT) ? -EAGAIN : 1;
			break;
		}
		if (value > SEMVMX) {
			result = -ERANGE;
			break;
		}
		if (sop->sem_flg & SEM_UNDO) {
			// The adjustment moves opposite to the operation: a -2 adds 2, which is given back at
			// exit. It must fit the s16 it is stored in.
			const int adjustment = w->undo->semadj[sop->sem_num] - sop->sem_op;
			if (adjustment < -32768 || adjustment > 32767) {
				result = -ERANGE;
				break;
			}
			w->undo->semadj[sop->sem_num] = s16(adjustment);
		}
		sem->semval = value;
	}
	if (result) {
		// Operation i itself changed nothing, so only [0, i) is taken back. With A at 1 and B at
		// 0, the group A-1, B-1 lowers A to 0, stops at i = 1, and A returns to 1.
		reverse_operations(set, w->sops, i, w->undo);
		return result;
	}
	// Pids are recorded only once the whole group has applied, so a failed attempt leaves no
	// trace. The pid is the waiter's, even when another task runs this.
	for (i = 0; i < w->nsops; i++)
		set->sem_base[w->sops[i].sem_num].sempid = w->pid;
	return 0;
}

void
unlink_waiter(sysv_sem_set *set, sysv_sem_waiter *w)
{
	list_del(&w->link);
	// enqueue chooses the list for later single-operation waiters by this count, so it has to drop
	// with each several-operation waiter that leaves.
	if (w->nsops > 1)
		set->complex_count--;
}

// Queues a finished waiter for waking with its result.
void
wake_list_add(list_link *wake, sysv_sem_waiter *w, int result)
{
	list_add_tail(&w->link, wake);
	w->status = 1;
	// The result is parked in pid, which is free now that the group has been tried for the last
	// time; sysv_sem_wake_list moves it to status.
	w->pid = result;
}

// Tries the wait-for-zero waiters of one list: whether any finished.
bool
run_const_list(sysv_sem_set *set, list_link *list, list_link *wake)
{
	bool finished = false;
	list_link *pos = list->next;
	while (pos != list) {
		auto *w = list_entry(pos, sysv_sem_waiter, link);
		// Step on before the attempt: a finished waiter's link is moved to the wake list, and
		// following it from there would leave this list.
		pos = pos->next;
		const int err = sysv_sem_try_operations(set, w);
		// An error ends the wait just as success does. A queued group A-1, B-1 with IPC_NOWAIT on
		// B may first sleep on A, then get -EAGAIN on a retry that passes A and finds B at 0.
		if (err == 1)
			continue;
		unlink_waiter(set, w);
		wake_list_add(wake, w, err);
		finished = true;
	}
	return finished;
}

// Step one of a retry: the zero waiters of every changed semaphore now at 0.
bool
run_const_waiters(sysv_sem_set *set, const sembuf *sops, int nsops, list_link *wake)
{
	bool finished = false, got_zero = false;
	// Without sops every semaphore is looked at, otherwise those the operations name. A semaphore
	// named twice is harmless: its second pass finds only waiters that still cannot run.
	const int count = sops ? nsops : set->sem_nsems;
	for (int i = 0; i < count; i++) {
		sysv_sem *sem = &set->sem_base[sops ? sops[i].sem_num : i];
		if (sem->semval != 0)
			continue;
		got_zero = true;
		finished |= run_const_list(set, &sem->pending_const, wake);
	}
	// A group waiting for several zeros sits only on the set's list, so one semaphore reaching 0
	// may be the last it needed.
	if (got_zero)
		finished |= run_const_list(set, &set->pending_const, wake);
	return finished;
}

// Tries the altering waiters of one list in order (sem: the list is that semaphore's own).
bool
run_alter_list(sysv_sem_set *set, list_link *list, sysv_sem *sem, list_link *wake)
{
	bool finished = false;
	list_link *pos = list->next;
	while (pos != list) {
		// Nothing more can decrement a semaphore at 0.
		if (sem && sem->semval == 0)
			break;
		// Arrival order decides who goes first, but a waiter that cannot run does not hold up
		// those behind it: at value 1, a queued -2 stays while a later -1 proceeds.
		auto *w = list_entry(pos, sysv_sem_waiter, link);
		pos = pos->next;
		const int err = sysv_sem_try_operations(set, w);
		if (err == 1)
			continue;
		unlink_waiter(set, w);
		// The zero waiters must run before the next altering waiter, which could raise the value
		// again and make them miss the 0.
		if (err == 0)
			(void)run_const_waiters(set, w->sops, w->nsops, wake);
		// A group of several operations may have raised a value that an earlier waiter needs, so
		// the scan starts over. A lone operation that had slept is a decrement, which cannot help
		// the single-operation waiters already passed; then the scan just goes on, unless the
		// set's list has waiters.
		const bool restart = err == 0 && (!list_empty(&set->pending_alter) || w->nsops > 1);
		wake_list_add(wake, w, err);
		finished = true;
		if (restart)
			pos = list->next;
	}
	return finished;
}

// Retries the waiters after values changed (sops null: any of them may have).
void
sysv_sem_update_waiters(sysv_sem_set *set, const sembuf *sops, int nsops, bool touch_otime,
			list_link *wake)
{
	bool finished = run_const_waiters(set, sops, nsops, wake);
	if (!list_empty(&set->pending_alter)) {
		finished |= run_alter_list(set, &set->pending_alter, nullptr, wake);
	} else if (!sops) {
		for (int i = 0; i < set->sem_nsems; i++)
			finished |= run_alter_list(set, &set->sem_base[i].pending_alter,
						   &set->sem_base[i], wake);
	} else {
		// A single altering operation sleeps only when it is a decrement, so only a semaphore that
		// was raised can let one proceed.
		for (int i = 0; i < nsops; i++)
			if (sops[i].sem_op > 0)
				finished |= run_alter_list(set, &set->sem_base[sops[i].sem_num].pending_alter,
							   &set->sem_base[sops[i].sem_num], wake);
	}
	// Which semaphore carries the time does not matter to the status commands: stat_record reports
	// the latest one of the set.
	if (touch_otime || finished)
		set->sem_base[sops ? sops[0].sem_num : 0].sem_otime = sysv_ipc_now();
}

void
sysv_sem_wake_list(list_link *wake)
{
	while (!list_empty(wake)) {
		auto *w = list_entry(wake->next, sysv_sem_waiter, link);
		list_del(&w->link);
		// The record lies on the sleeper's stack and may vanish once that task runs, so the task
		// pointer is read first and the record is not touched after the wake-up.
		task_struct *t = w->sleeper;
		w->status = w->pid;
		wake_up_process(t);
	}
}

void
enqueue(sysv_sem_set *set, sysv_sem_waiter *w)
{
	// A lone wait-for-zero stays on its semaphore's list even while complex waiters exist;
	// altering ones follow complex_count.
	if (w->nsops == 1) {
		sysv_sem *sem = &set->sem_base[w->sops[0].sem_num];
		if (!w->alter)
			list_add_tail(&w->link, &sem->pending_const);
		else if (set->complex_count)
			list_add_tail(&w->link, &set->pending_alter);
		else
			list_add_tail(&w->link, &sem->pending_alter);
		return;
	}
	// The first complex waiter moves the single altering waiters to the set's list ahead of
	// itself, so those that came earlier are also tried earlier. This holds for a complex
	// wait-for-zero group too, as it raises the same count.
	if (!set->complex_count)
		for (int i = 0; i < set->sem_nsems; i++)
			list_splice_tail_init(&set->sem_base[i].pending_alter, &set->pending_alter);
	list_add_tail(&w->link, w->alter ? &set->pending_alter : &set->pending_const);
	// Paired with the decrement in unlink_waiter; the splice above depends on seeing 0 here before
	// the first complex waiter.
	set->complex_count++;
}

void
wake_every_waiter(list_link *list, list_link *wake, sysv_sem_set *set)
{
	while (!list_empty(list)) {
		auto *w = list_entry(list->next, sysv_sem_waiter, link);
		unlink_waiter(set, w);
		wake_list_add(wake, w, -EIDRM);
	}
}

void
set_free(sysv_ipc_namespace *ns, sysv_sem_set *set)
{
	// The caller holds the registry's rwsem for writing. Undo entries go first: their semid
	// becomes -1, so an exiting process no longer finds them and semop_group refuses them.
	sysv_sem_undo_detach_set(set);
	list_link wake;
	list_init(&wake);
	wake_every_waiter(&set->pending_const, &wake, set);
	wake_every_waiter(&set->pending_alter, &wake, set);
	for (int i = 0; i < set->sem_nsems; i++) {
		wake_every_waiter(&set->sem_base[i].pending_const, &wake, set);
		wake_every_waiter(&set->sem_base[i].pending_alter, &wake, set);
	}
	sysv_ipc_remove(sem_ids(ns), &set->header);
	ns->used_sems -= set->sem_nsems;
	// Woken waiters return on their status without looking at the set, so they do not need it to
	// outlive this call.
	sysv_sem_wake_list(&wake);
	// Drops the registry's reference. The memory stays while a GETALL, SETALL or undo allocation
	// still holds its own, and those see header.deleted.
	sysv_ipc_put_ref(&set->header);
}

int
sysv_sem_set_create(sysv_ipc_namespace *ns, const sysv_ipc_get_params *params)
{
	const int nsems = int(params->size);
	// A size of 0 passes sysv_semget because it is valid for opening an existing set; only
	// creation refuses it.
	if (nsems == 0)
		return -EINVAL;
	// The sum is taken in 64 bits so that it cannot wrap past the limit.
	if (s64(ns->used_sems) + nsems > sem_semmns(ns))
		return -ENOSPC;
	// Set and semaphores are one allocation; a size of 0 from the helper, or a sum beyond
	// SIZE_MAX, is refused before anything is allocated.
	const size_t array = sysv_ipc_array_size(unsigned(nsems), sizeof(sysv_sem));
	if (!array || array > SIZE_MAX - sizeof(sysv_sem_set))
		return -ENOMEM;
	auto *set = static_cast<sysv_sem_set *>(sysv_ipc_alloc(sizeof(sysv_sem_set) + array));
	if (!set)
		return -ENOMEM;
	set->header.mode = u16(params->flag & 0777);
	set->header.key = params->key;
	set->sem_base = reinterpret_cast<sysv_sem *>(set + 1);
	for (int i = 0; i < nsems; i++) {
		list_init(&set->sem_base[i].pending_alter);
		list_init(&set->sem_base[i].pending_const);
	}
	list_init(&set->pending_alter);
	list_init(&set->pending_const);
	list_init(&set->list_id);
	set->sem_nsems = nsems;
	set->sem_ctime = sysv_ipc_now();
	// Registration makes the set reachable by other tasks, so lists, sem_base and sem_nsems have
	// to be ready before it.
	const int index = sysv_ipc_add(sem_ids(ns), &set->header, sem_semmni(ns));
	if (index < 0) {
		sysv_ipc_free_unregistered(&set->header);
		return index;
	}
	// Counted only after registration succeeded, so the failure path has nothing to give back;
	// set_free subtracts the same number.
	ns->used_sems += nsems;
	return set->header.id;
}

int
set_check_existing(sysv_ipc_object *obj, const sysv_ipc_get_params *params)
{
	// Asking for fewer semaphores than the set has is fine, and 0 matches any set; asking for more
	// fails.
	return int(params->size) > set_of(obj)->sem_nsems ? -EINVAL : 0;
}

constexpr sysv_ipc_kind_operations sysv_sem_set_ops = {
	.create = sysv_sem_set_create,
	.associate = nullptr,
	.check_existing = set_check_existing,
};

// The sleep of a queued group: its result.
int
sleep_for_group(sysv_ipc_namespace *ns, int semid, sysv_sem_waiter *w, bool timed, long ticks)
{
	for (;;) {
		// -EINTR marks "no result yet". It is set before the task sleeps, as a waker overwrites it
		// with the group's result.
		w->status = -EINTR;
		set_current_state(TASK_INTERRUPTIBLE);
		if (timed)
			ticks = schedule_timeout(ticks);
		else
			schedule();
		// With a result present the waker has already unlinked the record, and the set may be
		// gone, so nothing else is touched.
		if (w->status != -EINTR)
			return w->status;
		// The set is looked up again by id because this task holds no reference to it across the
		// sleep.
		sysv_ipc_object *obj = sysv_ipc_find_checked(sem_ids(ns), semid);
		if (IS_ERR(obj) || w->status != -EINTR)
			return w->status;
		// The timeout is tested before signals, so a wait that ran out with a signal pending gives
		// -EAGAIN. Both exits must unlink the record, which lies in a stack frame about to end.
		if (timed && ticks == 0) {
			unlink_waiter(set_of(obj), w);
			return -EAGAIN;
		}
		// Woken without result, timeout or signal: still queued, so sleep again with the ticks
		// that remain.
		if (!signal_pending(get_current()))
			continue;
		unlink_waiter(set_of(obj), w);
		return -EINTR;
	}
}

// The body of semop once the operations are in the kernel.
long
semop_group(sysv_ipc_namespace *ns, int semid, sembuf *sops, int nsops, bool timed, long ticks)
{
	int max = 0;
	bool undos = false, alter = false;
	for (int i = 0; i < nsops; i++) {
		if (sops[i].sem_num > max)
			max = sops[i].sem_num;
		undos |= (sops[i].sem_flg & SEM_UNDO) != 0;
		// One nonzero sem_op makes the whole group altering, which decides both the permission
		// asked for and the list it waits on.
		alter |= sops[i].sem_op != 0;
	}
	sysv_sem_undo *undo = nullptr;
	if (undos) {
		// This may sleep, so it comes before the set is looked up; a set pointer taken earlier
		// could be stale afterwards.
		undo = sysv_sem_undo_find_or_create(ns, semid);
		if (IS_ERR(undo))
			return PTR_ERR(undo);
	}
	sysv_ipc_object *obj = sysv_ipc_find_checked(sem_ids(ns), semid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	sysv_sem_set *set = set_of(obj);
	if (max >= set->sem_nsems)
		return -EFBIG;
	if (sysv_ipc_permitted(ns, obj, alter ? 0222 : 0444))
		return -EACCES;
	// An entry detached by a removal has semid -1 and must not take adjustments.
	if (obj->deleted || (undo && undo->semid == -1))
		return -EIDRM;
	// The record can live here because sleep_for_group returns only after it has left every
	// pending list.
	sysv_sem_waiter w = {{}, get_current(), undo, sysv_ipc_current_pid(), -EINTR, sops,
			     nullptr, nsops, alter};
	list_link wake;
	list_init(&wake);
	int err = sysv_sem_try_operations(set, &w);
	if (err == 0) {
		if (alter)
			sysv_sem_update_waiters(set, sops, nsops, false, &wake);
		else
			set->sem_base[sops[0].sem_num].sem_otime = sysv_ipc_now();
	} else if (err == 1) {
		enqueue(set, &w);
		err = sleep_for_group(ns, semid, &w, timed, ticks);
	}
	sysv_sem_wake_list(&wake);
	return err;
}

int
read_timeout(user_ptr<const void> timeout, long *ticks)
{
	timespec ts;
	if (copy_from_user(&ts, timeout, sizeof ts))
		return -EFAULT;
	if (!timespec_valid(&ts))
		return -EINVAL;
	// The tick in progress is partly gone: one more keeps the wait from ending early.
	*ticks = long(timespec_to_jiffies(&ts));
	// A zero timeout stays 0 and does not gain a tick; the upper test keeps the count from passing
	// JIFFY_TIMEOUT_MAX.
	if (*ticks && *ticks < long(JIFFY_TIMEOUT_MAX))
		++*ticks;
	return 0;
}

// Semaphore-level command helpers ----------------------------------------------------------

void
stat_record(sysv_sem_set *set, user_ptr<void> arg, bool wide, long *err)
{
	u32 otime = 0;
	for (int i = 0; i < set->sem_nsems; i++)
		if (set->sem_base[i].sem_otime > otime)
			otime = set->sem_base[i].sem_otime;
	if (wide) {
		semid64_ds out = {};
		sysv_ipc_perm_to_user(&set->header, &out.sem_perm);
		out.sem_otime = otime;
		out.sem_ctime = set->sem_ctime;
		out.sem_nsems = u32(set->sem_nsems);
		*err = copy_to_user(arg, &out, sizeof out) ? -EFAULT : 0;
		return;
	}
	semid_ds_old out = {};
	sysv_ipc_perm_to_old(&set->header, &out.sem_perm);
	out.sem_otime = otime;
	out.sem_ctime = set->sem_ctime;
	out.sem_nsems = u16(set->sem_nsems);
	*err = copy_to_user(arg, &out, sizeof out) ? -EFAULT : 0;
}

long
sem_status(sysv_ipc_namespace *ns, int semid, int cmd, user_ptr<void> arg, bool wide)
{
	sysv_ipc_registry *reg = sem_ids(ns);
	// Removal needs this lock for writing, so the set stays in place while the copy to the user
	// may sleep, and obj->id can still be read afterwards.
	rwsem_read_guard hold(&reg->rwsem);
	sysv_ipc_object *obj = cmd == SEM_STAT ? sysv_ipc_find_index(reg, semid)
					       : sysv_ipc_find_checked(reg, semid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	if (sysv_ipc_permitted(ns, obj, 0444))
		return -EACCES;
	long err;
	stat_record(set_of(obj), arg, wide, &err);
	if (err)
		return err;
	return cmd == SEM_STAT ? obj->id : 0;
}

long
sem_info(sysv_ipc_namespace *ns, int cmd, user_ptr<void> arg)
{
	sysv_ipc_registry *reg = sem_ids(ns);
	rwsem_read_guard hold(&reg->rwsem);
	seminfo info = {};
	info.semmni = sem_semmni(ns);
	info.semmns = sem_semmns(ns);
	info.semmsl = sem_semmsl(ns);
	info.semopm = sem_semopm(ns);
	info.semvmx = SEMVMX;
	info.semmnu = 32000;
	info.semmap = 32000;
	info.semume = 32;
	if (cmd == SEM_INFO) {
		info.semusz = reg->in_use;
		info.semaem = ns->used_sems;
	} else {
		info.semusz = 20;
		info.semaem = SEMVMX;
	}
	if (copy_to_user(arg, &info, sizeof info))
		return -EFAULT;
	// Callers use the highest index as the bound for a SEM_STAT walk; an empty registry gives 0,
	// not a negative value that would read as an error.
	const int highest = sysv_ipc_highest_index(reg);
	return highest < 0 ? 0 : highest;
}

bool getncnt_note_printed;

void
note_complex_count(const sysv_sem_waiter *)
{
	if (getncnt_note_printed)
		return;
	getncnt_note_printed = true;
	task_struct *t = get_current();
	printk(KERN_INFO "semctl(GETNCNT/GETZCNT) is since 3.16 Single Unix Specification "
			 "compliant.\nThe task %s (%d) triggered the difference, watch for "
			 "misbehavior.\n",
	       t->comm, sysv_ipc_current_pid());
}

// Waiters on a set-level list blocked by an operation on semaphore num of the kind asked.
int
count_set_list(list_link *list, int num, bool zero)
{
	int count = 0;
	list_link *pos;
	list_for_each(pos, list) {
		auto *w = list_entry(pos, sysv_sem_waiter, link);
		note_complex_count(w);
		// A group counts once, for the operation that stopped it: A-1, B-1 with both at 0 counts
		// for A and not for B.
		const sembuf *b = w->blocking;
		if (b && b->sem_num == num && (zero ? b->sem_op == 0 : b->sem_op < 0))
			count++;
	}
	return count;
}

int
list_length(list_link *list)
{
	int count = 0;
	list_link *pos;
	list_for_each(pos, list)
		count++;
	return count;
}

int
count_waiters(sysv_sem_set *set, int num, bool zero)
{
	if (zero)
		return list_length(&set->sem_base[num].pending_const) +
		       count_set_list(&set->pending_alter, num, true) +
		       count_set_list(&set->pending_const, num, true);
	// The set's pending_const needs no look here: its groups consist of zero waits, so none of
	// them waits for an increase.
	return list_length(&set->sem_base[num].pending_alter) +
	       count_set_list(&set->pending_alter, num, false);
}

long
sem_get_one(sysv_ipc_namespace *ns, int semid, int semnum, int cmd)
{
	sysv_ipc_object *obj = sysv_ipc_find_checked(sem_ids(ns), semid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	if (sysv_ipc_permitted(ns, obj, 0444))
		return -EACCES;
	sysv_sem_set *set = set_of(obj);
	if (semnum < 0 || semnum >= set->sem_nsems)
		return -EINVAL;
	if (obj->deleted)
		return -EIDRM;
	switch (cmd) {
	case GETPID:
		return set->sem_base[semnum].sempid;
	case GETVAL:
		return set->sem_base[semnum].semval;
	case GETNCNT:
		return count_waiters(set, semnum, false);
	}
	// What is left is GETZCNT, the one other command sysv_semctl sends here.
	return count_waiters(set, semnum, true);
}

// A buffer for count values: the one on the stack when it is large enough.
u16 *
values_buffer(u16 *on_stack, int count)
{
	if (count <= SEMVALS_ON_STACK)
		return on_stack;
	const size_t size = sysv_ipc_array_size(unsigned(count), sizeof(u16));
	// Null on a size that cannot be represented or a failed allocation; callers turn both into
	// -ENOMEM.
	return size ? static_cast<u16 *>(sysv_ipc_buffer_alloc(size)) : nullptr;
}

void
values_free(u16 *buffer, u16 *on_stack)
{
	if (buffer != on_stack)
		sysv_ipc_buffer_free(buffer);
}

long
sem_getall(sysv_ipc_namespace *ns, int semid, user_ptr<void> arg)
{
	sysv_ipc_object *obj = sysv_ipc_find_checked(sem_ids(ns), semid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	if (sysv_ipc_permitted(ns, obj, 0444))
		return -EACCES;
	sysv_sem_set *set = set_of(obj);
	const int nsems = set->sem_nsems;
	u16 on_stack[SEMVALS_ON_STACK];
	// The buffer allocation below may sleep, and a removal meanwhile would free the set without
	// this reference.
	if (!sysv_ipc_get_ref(obj))
		return -EIDRM;
	u16 *values = values_buffer(on_stack, nsems);
	// Read after the allocation and while the reference is held, so a removal during the sleep is
	// noticed.
	const bool removed = obj->deleted;
	long err = 0;
	if (!values)
		err = -ENOMEM;
	else if (removed)
		err = -EIDRM;
	else
		for (int i = 0; i < nsems; i++)
			values[i] = u16(set->sem_base[i].semval);
	// The values are a snapshot by now, so the set can be let go before the copy, which may sleep.
	sysv_ipc_put_ref(obj);
	if (!err && copy_to_user(arg, values, size_t(nsems) * sizeof(u16)))
		err = -EFAULT;
	if (values)
		values_free(values, on_stack);
	return err;
}

void
finish_set_values(sysv_sem_set *set)
{
	set->sem_ctime = sysv_ipc_now();
	list_link wake;
	list_init(&wake);
	// Null operations mean that any value may have changed, so all semaphores are looked at.
	sysv_sem_update_waiters(set, nullptr, 0, false, &wake);
	sysv_sem_wake_list(&wake);
}

long
sem_setval(sysv_ipc_namespace *ns, int semid, int semnum, unsigned long arg)
{
	const int value = int(arg);
	if (value < 0 || value > SEMVMX)
		return -ERANGE;
	sysv_ipc_object *obj = sysv_ipc_find_checked(sem_ids(ns), semid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	sysv_sem_set *set = set_of(obj);
	if (semnum < 0 || semnum >= set->sem_nsems)
		return -EINVAL;
	if (sysv_ipc_permitted(ns, obj, 0222))
		return -EACCES;
	if (obj->deleted)
		return -EIDRM;
	// Adjustments recorded against the old value would distort the new one at exit, so they are
	// dropped for this semaphore in every process.
	sysv_sem_undo_clear(set, semnum);
	set->sem_base[semnum].semval = value;
	set->sem_base[semnum].sempid = sysv_ipc_current_pid();
	finish_set_values(set);
	return 0;
}

// Reads and checks the new values, then sets them: the reference keeps the set while the
// copy may sleep.
long
sem_setall_held(sysv_sem_set *set, user_ptr<void> arg, u16 *values)
{
	const int nsems = set->sem_nsems;
	if (copy_from_user(values, arg, size_t(nsems) * sizeof(u16)))
		return -EFAULT;
	// Everything is checked before the first value is stored, so a bad entry leaves the set
	// unchanged.
	for (int i = 0; i < nsems; i++)
		if (values[i] > SEMVMX)
			return -ERANGE;
	// The copy may have slept, so removal is checked again; from here to the last store nothing
	// sleeps, and other tasks see all new values or none.
	if (set->header.deleted)
		return -EIDRM;
	const int pid = sysv_ipc_current_pid();
	for (int i = 0; i < nsems; i++) {
		set->sem_base[i].semval = values[i];
		set->sem_base[i].sempid = pid;
	}
	sysv_sem_undo_clear(set, -1);
	finish_set_values(set);
	return 0;
}

long
sem_setall(sysv_ipc_namespace *ns, int semid, user_ptr<void> arg)
{
	sysv_ipc_object *obj = sysv_ipc_find_checked(sem_ids(ns), semid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	if (sysv_ipc_permitted(ns, obj, 0222))
		return -EACCES;
	if (!sysv_ipc_get_ref(obj))
		return -EIDRM;
	sysv_sem_set *set = set_of(obj);
	u16 on_stack[SEMVALS_ON_STACK];
	u16 *values = values_buffer(on_stack, set->sem_nsems);
	const long err = values ? sem_setall_held(set, arg, values) : -ENOMEM;
	if (values)
		values_free(values, on_stack);
	sysv_ipc_put_ref(obj);
	return err;
}

long
sem_set(sysv_ipc_namespace *ns, int semid, user_ptr<void> arg, bool wide)
{
	ipc64_perm perm = {};
	// Both layouts are reduced to one ipc64_perm; the old one supplies only uid, gid and mode. The
	// copy is done before the registry lock is taken.
	if (wide) {
		semid64_ds in;
		if (copy_from_user(&in, arg, sizeof in))
			return -EFAULT;
		perm = in.sem_perm;
	} else {
		semid_ds_old in;
		if (copy_from_user(&in, arg, sizeof in))
			return -EFAULT;
		perm.uid = in.sem_perm.uid;
		perm.gid = in.sem_perm.gid;
		perm.mode = in.sem_perm.mode;
	}
	sysv_ipc_registry *reg = sem_ids(ns);
	rwsem_write_guard hold(&reg->rwsem);
	sysv_ipc_object *obj = sysv_ipc_find_for_change(ns, reg, semid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	if (const int err = sysv_ipc_set_owner_mode(&perm, obj))
		return err;
	set_of(obj)->sem_ctime = sysv_ipc_now();
	return 0;
}

long
sem_remove(sysv_ipc_namespace *ns, int semid)
{
	sysv_ipc_registry *reg = sem_ids(ns);
	rwsem_write_guard hold(&reg->rwsem);
	sysv_ipc_object *obj = sysv_ipc_find_for_change(ns, reg, semid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	set_free(ns, set_of(obj));
	return 0;
}

} // namespace

void
sysv_sem_apply_undo(sysv_sem_set *set, const sysv_sem_undo *undo, int pid)
{
	for (int i = 0; i < set->sem_nsems; i++) {
		if (!undo->semadj[i])
			continue;
		// Exit cannot wait or fail, so the result is clamped: value 1 with adjustment -3 becomes
		// 0, and 32766 with +5 becomes 32767.
		int value = set->sem_base[i].semval + undo->semadj[i];
		value = value < 0 ? 0 : value > SEMVMX ? SEMVMX : value;
		set->sem_base[i].semval = value;
		set->sem_base[i].sempid = pid;
	}
	list_link wake;
	list_init(&wake);
	// All adjustments are in place before waiters are retried, so none runs on a half-restored
	// set.
	sysv_sem_update_waiters(set, nullptr, 0, true, &wake);
	sysv_sem_wake_list(&wake);
}

sysv_sem_set *
sysv_sem_set_lookup(sysv_ipc_namespace *ns, int semid)
{
	sysv_ipc_object *obj = sysv_ipc_find_checked(sem_ids(ns), semid);
	return IS_ERR(obj) ? ERR_PTR<sysv_sem_set>(PTR_ERR(obj)) : set_of(obj);
}

__init void
sysv_sem_init_ns(sysv_ipc_namespace *ns)
{
	ns->sem_ctls[0] = 250;
	ns->sem_ctls[1] = 32000;
	ns->sem_ctls[2] = 32;
	ns->sem_ctls[3] = 128;
	ns->used_sems = 0;
	sysv_ipc_registry_init(sem_ids(ns));
}

long
sysv_semget(int key, int nsems, int flag)
{
	sysv_ipc_namespace *ns = current_ipc_ns();
	// The negative test has to precede the conversion to unsigned below.
	if (nsems < 0 || nsems > sem_semmsl(ns))
		return -EINVAL;
	const sysv_ipc_get_params params = {key, flag, unsigned(nsems)};
	return sysv_ipc_get(ns, sem_ids(ns), &sysv_sem_set_ops, &params);
}

long
sysv_semtimedop(int semid, user_ptr<sembuf> tsops, unsigned nsops, user_ptr<const void> timeout)
{
	sysv_ipc_namespace *ns = current_ipc_ns();
	if (nsops < 1 || semid < 0)
		return -EINVAL;
	if (nsops > unsigned(sem_semopm(ns)))
		return -E2BIG;
	sembuf fast[SEMOPS_ON_STACK];
	sembuf *sops = fast;
	const size_t size = sysv_ipc_array_size(nsops, sizeof(sembuf));
	// The buffer must last until semop_group returns, since wakers read the operations through the
	// waiter's record while this task sleeps.
	if (nsops > SEMOPS_ON_STACK) {
		sops = size ? static_cast<sembuf *>(sysv_ipc_buffer_alloc(size)) : nullptr;
		if (!sops)
			return -ENOMEM;
	}
	long err = copy_from_user(sops, tsops, size) ? -EFAULT : 0;
	long ticks = 0;
	if (!err && timeout.unsafe_address())
		err = read_timeout(timeout, &ticks);
	// The pointer, not the tick count, says whether the wait is timed: a zero timeout is a timed
	// wait of 0 ticks, a null pointer waits without limit.
	if (!err)
		err = semop_group(ns, semid, sops, int(nsops), timeout.unsafe_address() != 0, ticks);
	if (sops != fast)
		sysv_ipc_buffer_free(sops);
	return err;
}

long
sysv_semctl(int semid, int semnum, int cmd, unsigned long arg)
{
	sysv_ipc_namespace *ns = current_ipc_ns();
	if (semid < 0)
		return -EINVAL;
	// Takes cmd by pointer, so it must run before the switch compares cmd; the result picks the
	// new or old record layout.
	const bool wide = sysv_ipc_command_version(&cmd);
	const user_ptr<void> ptr(arg);
	switch (cmd) {
	case IPC_RMID:
		return sem_remove(ns, semid);
	case IPC_SET:
		return sem_set(ns, semid, ptr, wide);
	case IPC_STAT:
	case SEM_STAT:
		// For SEM_STAT semid is a registry index, not an id; the id is the return value.
		return sem_status(ns, semid, cmd, ptr, wide);
	case IPC_INFO:
	case SEM_INFO:
		return sem_info(ns, cmd, ptr);
	case GETPID:
	case GETVAL:
	case GETNCNT:
	case GETZCNT:
		return sem_get_one(ns, semid, semnum, cmd);
	case GETALL:
		return sem_getall(ns, semid, ptr);
	case SETVAL:
		// SETVAL takes arg as the value itself, while the commands given ptr treat it as a user
		// address.
		return sem_setval(ns, semid, semnum, arg);
	case SETALL:
		return sem_setall(ns, semid, ptr);
	}
	return -EINVAL;
}

} // namespace kernel
