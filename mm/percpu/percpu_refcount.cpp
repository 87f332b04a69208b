// Per-CPU reference counts: set-up, the switch to atomic mode (one RCU-sched grace period,
// after which no get or put can still be using the per-CPU counter, folds the counter into
// the shared count), the return to per-CPU mode, kill and revival.
// Locks: the per-CPU counter changes only with interrupts off; the shared count is atomic;
// switches of all counts share one wait queue, where a switch request waits for the one in
// progress to be confirmed.
#include <kernel/mm/percpu/percpu_refcount.h>

#include <lib/container_of.h>
#include <uapi/errno.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/percpu/percpu.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/wait.h>

namespace kernel {

namespace {

constexpr const char *percpu_ref_source = "mm/percpu/percpu_refcount";

wait_queue_head percpu_ref_switch_waitq = {
	{&percpu_ref_switch_waitq.task_list, &percpu_ref_switch_waitq.task_list}};

unsigned long
pointer_word(const percpu_ref *ref)
{
	return __atomic_load_n(&ref->percpu_count_ptr, __ATOMIC_RELAXED);
}

// Gets and puts read the word with interrupts off, and interrupts see every change whole.
void
set_pointer_word(percpu_ref *ref, unsigned long word)
{
	__atomic_store_n(&ref->percpu_count_ptr, word, __ATOMIC_RELEASE);
}

// The per-CPU counter whatever the mode, or null when it has been freed.
u32 *
percpu_counter(const percpu_ref *ref)
{
	return reinterpret_cast<u32 *>(pointer_word(ref) & ~__PERCPU_REF_ATOMIC_DEAD);
}

percpu_ref_func_t *
switch_in_progress(const percpu_ref *ref)
{
	return __atomic_load_n(&ref->confirm_switch, __ATOMIC_ACQUIRE);
}

bool
is_zero_in_atomic_mode(const percpu_ref *ref)
{
	return (pointer_word(ref) & __PERCPU_REF_ATOMIC) && atomic_read(&ref->count) == 0;
}

void
percpu_ref_noop_confirm_switch(percpu_ref *)
{
}

void
percpu_ref_confirm_rcu(rcu_head *rcu)
{
	percpu_ref *ref = container_of(rcu, percpu_ref, rcu);

	ref->confirm_switch(ref);
	__atomic_store_n(&ref->confirm_switch, nullptr, __ATOMIC_RELEASE);
	wake_up_all(&percpu_ref_switch_waitq);
	// The reference the switch took kept the object alive until now.
	percpu_ref_put(ref);
}

// One grace period after the atomic flag was set: nobody uses the per-CPU counter any more.
void
percpu_ref_atomic_rcu(rcu_head *rcu)
{
	static bool warned;
	percpu_ref *ref = container_of(rcu, percpu_ref, rcu);
	u32 *counter = percpu_counter(ref);
	u32 sum = 0;

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		sum += *per_cpu_ptr(counter, cpu);
	// Modular arithmetic: the counter may have wrapped below zero and the bias goes away.
	int count = atomic_add_return(static_cast<int>(sum - PERCPU_COUNT_BIAS), &ref->count);
	if (count <= 0 && !warned) {
		warned = true;
		warn_slowpath_fmt(percpu_ref_source, __LINE__,
				  "percpu ref (%pf) <= 0 (%ld) after switching to atomic",
				  reinterpret_cast<void *>(ref->release), static_cast<long>(count));
	}
	percpu_ref_confirm_rcu(rcu);
}

// A new switch must wait until the one in progress has been confirmed.
void
wait_for_switch(percpu_ref *ref)
{
	if (!switch_in_progress(ref))
		return;
	wait_queue_entry entry{};
	for (;;) {
		prepare_to_wait(&percpu_ref_switch_waitq, &entry, TASK_UNINTERRUPTIBLE);
		if (!switch_in_progress(ref))
			break;
		schedule();
	}
	finish_wait(&percpu_ref_switch_waitq, &entry);
}

// Takes a reference for the switch and confirms it a grace period later with done.
void
start_switch(percpu_ref *ref, percpu_ref_func_t *confirm, void (*done)(rcu_head *))
{
	__atomic_store_n(&ref->confirm_switch, confirm, __ATOMIC_RELEASE);
	percpu_ref_get(ref);
	call_rcu_sched(&ref->rcu, done);
}

void
percpu_ref_to_atomic_mode(percpu_ref *ref, percpu_ref_func_t *confirm)
{
	static bool warned;
	unsigned long word = pointer_word(ref);

	if (!(word & __PERCPU_REF_ATOMIC)) {
		set_pointer_word(ref, word | __PERCPU_REF_ATOMIC);
		if (switch_in_progress(ref) && !warned) {
			warned = true;
			warn_slowpath_null(percpu_ref_source, __LINE__);
		}
		start_switch(ref, confirm ? confirm : percpu_ref_noop_confirm_switch,
			     percpu_ref_atomic_rcu);
	} else if (confirm) {
		// Already atomic: only the caller's confirmation is still owed, after every
		// get that might have seen per-CPU mode has finished.
		wait_for_switch(ref);
		start_switch(ref, confirm, percpu_ref_confirm_rcu);
	}
}

// The counter's contents were folded into the shared count at the switch, so it restarts
// from zero and the bias goes back into the shared count.
void
percpu_ref_to_percpu_mode(percpu_ref *ref)
{
	u32 *counter = percpu_counter(ref);

	if (!counter) {
		warn_slowpath_null(percpu_ref_source, __LINE__);
		__builtin_trap();	// the count was exited: there is no per-CPU counter left
	}
	if (!(pointer_word(ref) & __PERCPU_REF_ATOMIC))
		return;
	wait_for_switch(ref);
	atomic_add_return(static_cast<int>(PERCPU_COUNT_BIAS), &ref->count);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		*per_cpu_ptr(counter, cpu) = 0;
	set_pointer_word(ref, pointer_word(ref) & ~__PERCPU_REF_ATOMIC);
}

} // namespace

int
percpu_ref_init(percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp)
{
	void *counter = __alloc_percpu_gfp(sizeof(u32), alignof(u32), gfp);
	if (!counter) {
		// As after percpu_ref_exit: no counter, so an exit on the error path is harmless.
		ref->percpu_count_ptr = __PERCPU_REF_ATOMIC_DEAD;
		return -ENOMEM;
	}

	unsigned long word = reinterpret_cast<unsigned long>(counter);
	u32 start = PERCPU_COUNT_BIAS;
	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		word |= __PERCPU_REF_ATOMIC;
		start = 0;
	}
	if (flags & PERCPU_REF_INIT_DEAD)
		word |= __PERCPU_REF_DEAD;
	else
		start += 1;	// the first reference, the caller's

	ref->percpu_count_ptr = word;
	ref->force_atomic = flags & PERCPU_REF_INIT_ATOMIC;
	atomic_set(&ref->count, static_cast<int>(start));
	ref->release = release;
	// Callers need not clear the record; a stale value would look like a switch running.
	ref->confirm_switch = nullptr;
	return 0;
}

void
percpu_ref_exit(percpu_ref *ref)
{
	u32 *counter = percpu_counter(ref);
	if (!counter)
		return;
	free_percpu(counter);
	set_pointer_word(ref, __PERCPU_REF_ATOMIC_DEAD);
}

void
percpu_ref_kill_and_confirm(percpu_ref *ref, percpu_ref_func_t *confirm_kill)
{
	static bool warned;
	unsigned long word = pointer_word(ref);

	if (word & __PERCPU_REF_DEAD) {
		if (!warned) {
			warned = true;
			warn_slowpath_fmt(percpu_ref_source, __LINE__,
					  "%s called more than once on %pf!",
					  "percpu_ref_kill_and_confirm",
					  reinterpret_cast<void *>(ref->release));
		}
		// The first kill dropped the first reference; dropping it again would take
		// one that some other holder still owns.
		return;
	}
	set_pointer_word(ref, word | __PERCPU_REF_DEAD);
	percpu_ref_to_atomic_mode(ref, confirm_kill);
	percpu_ref_put(ref);
}

void
percpu_ref_reinit(percpu_ref *ref)
{
	static bool warned;

	if (!is_zero_in_atomic_mode(ref) && !warned) {
		warned = true;
		warn_slowpath_null(percpu_ref_source, __LINE__);
	}
	set_pointer_word(ref, pointer_word(ref) & ~__PERCPU_REF_DEAD);
	percpu_ref_get(ref);
	if (!ref->force_atomic)
		percpu_ref_to_percpu_mode(ref);
}

void
percpu_ref_allow_percpu(percpu_ref *ref)
{
	ref->force_atomic = false;
	if (!(pointer_word(ref) & __PERCPU_REF_DEAD))
		percpu_ref_to_percpu_mode(ref);
}

} // namespace kernel
