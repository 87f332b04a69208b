// What the futex files share: the buckets and waiters, the operation flags, the accesses to
// user words and the operations the system call dispatches to.
//
// One CPU and no kernel preemption: a bucket stays consistent as long as its user does not
// sleep, so the bucket "locks" are only the address a waiter's lock pointer names. A waker
// clears that pointer when it takes the waiter off its bucket, which is how the waiter
// learns that it was woken rather than timed out or signalled.
#pragma once

#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/futex.h>
#include <kernel/locking/rtmutex.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/ktime.h>
#include <kernel/types.h>
#include <lib/list/plist.h>

namespace kernel {

struct restart_record;

// Operation flags (also stored in the restart record of a timed wait).
constexpr unsigned FUTEX_FLAGS_SHARED = 1;
constexpr unsigned FUTEX_FLAGS_CLOCKRT = 2;
constexpr unsigned FUTEX_FLAGS_HAS_TIMEOUT = 4;

constexpr const char *futex_source = "kernel/futex";

struct futex_bucket {
	u32 waiters;		// zeroed at boot; a wake never skips a bucket on one CPU
	u32 lock;		// only its address is used: the waiters' lock pointer
	prio_list_head chain;	// futex_waiter.node, real-time waiters first
};

struct futex_waiter {
	prio_list_node node;
	task_struct *task;
	u32 *lock_ptr;			// the bucket's lock while queued, null once woken
	futex_ident ident;
	futex_pi_record *pi_record;	// PI waiters only
	rt_mutex_wait_entry *rt_waiter;	// requeue-PI waiters until they get the lock
	futex_ident *requeue_target;	// requeue-PI waiters: the PI futex they expect
	u32 bitset;
};

void futex_waiter_init(futex_waiter *w, u32 bitset);

// User words. All return 0 or a negative error; the ones with faults disabled never sleep.
[[nodiscard]] int futex_read_inatomic(u32 *value, u32 uaddr);
[[nodiscard]] int futex_read_user(u32 *value, u32 uaddr);
// Stores new_value when the word equals old; *found is the value found. -EFAULT, -ENOSYS.
[[nodiscard]] int futex_cmpxchg_user(u32 *found, u32 uaddr, u32 old, u32 new_value);
// Applies a wake-op operation to the word and gives its old value. -EFAULT, -ENOSYS.
[[nodiscard]] int futex_atomic_op_user(int op, u32 oparg, u32 uaddr, u32 *old);
// Faults the word in for writing (may sleep).
[[nodiscard]] int futex_fault_in_writeable(u32 uaddr);

// Identities and buckets. The table exists from the device initcall on.
[[nodiscard]] bool futex_table_ready();
[[nodiscard]] int futex_key_get(u32 uaddr, bool shared, futex_ident *ident, bool write);
void futex_key_get_refs(const futex_ident *ident);
void futex_key_drop_refs(const futex_ident *ident);
[[nodiscard]] bool futex_ident_equal(const futex_ident *a, const futex_ident *b);
[[nodiscard]] u32 futex_hash(const futex_ident *ident);
[[nodiscard]] futex_bucket *futex_bucket_of(const futex_ident *ident);
[[nodiscard]] inline futex_bucket *
futex_bucket_of_lock(u32 *lock)
{
	return reinterpret_cast<futex_bucket *>(reinterpret_cast<char *>(lock) -
						__builtin_offsetof(futex_bucket, lock));
}
// The first waiter on b with that identity, or null.
[[nodiscard]] futex_waiter *futex_bucket_find(futex_bucket *b, const futex_ident *ident);

// Queueing and waking.
void futex_queue(futex_bucket *b, futex_waiter *w);
// Takes the waiter off its bucket unless a waker did: 1 when it was still queued.
int futex_unqueue(futex_waiter *w);
void futex_queue_and_sleep(futex_bucket *b, futex_waiter *w, hrtimer_sleep_record *timeout);
void futex_wake_one(futex_waiter *w);
// Moves a queued waiter to another bucket and identity (a reference taken on the new one).
void futex_requeue_waiter(futex_waiter *w, futex_bucket *from, futex_bucket *to,
			  const futex_ident *ident);
// A timed sleeper on the clock the flags name, with the task's timer slack.
void futex_sleeper_setup(hrtimer_sleep_record *sleeper, unsigned flags, ktime_t expiry, bool slack);
// Identity, bucket and the expected-value test of a wait: 0 with the identity held, or an
// error with nothing held.
[[nodiscard]] int futex_wait_prepare(u32 uaddr, unsigned flags, u32 val, futex_waiter *w,
				     futex_bucket **b);

// The operations.
[[nodiscard]] long futex_op_wait(u32 uaddr, unsigned flags, u32 val, const ktime_t *abs_time,
				 u32 bitset);
[[nodiscard]] long futex_op_wake(u32 uaddr, unsigned flags, int n, u32 bitset);
[[nodiscard]] long futex_op_wake_op(u32 uaddr1, unsigned flags, u32 uaddr2, int count1, int count2,
				    u32 encoded);
[[nodiscard]] long futex_op_requeue(u32 uaddr1, unsigned flags, u32 uaddr2, int n_wake,
				    int n_requeue, const u32 *expected, bool pi);
[[nodiscard]] long futex_op_lock_pi(u32 uaddr, unsigned flags, const ktime_t *abs_time,
				    bool try_lock);
[[nodiscard]] long futex_op_unlock_pi(u32 uaddr, unsigned flags);
[[nodiscard]] long futex_op_wait_requeue_pi(u32 uaddr, unsigned flags, u32 val,
					    const ktime_t *abs_time, u32 uaddr2);
long futex_wait_restart_fn(restart_record *restart);

// Wake-op decoding, for the operation and its tests.
struct futex_wake_op_code {
	int op;
	int cmp;
	u32 oparg;
	s32 cmparg;
};
[[nodiscard]] futex_wake_op_code futex_wake_op_decode(u32 encoded);
// The comparison of a wake-op: 1 true, 0 false, -ENOSYS for an unknown cmp.
[[nodiscard]] int futex_wake_op_compare(int cmp, s32 old, s32 cmparg);

// PI records and the PI steps the requeue uses.
[[nodiscard]] int futex_pi_record_refill();
void futex_pi_record_get(futex_pi_record *record);
void futex_pi_record_put(futex_pi_record *record);
[[nodiscard]] int futex_lock_pi_try(u32 uaddr, futex_bucket *b, const futex_ident *ident,
				    futex_pi_record **record, task_struct *task, bool set_waiters);
[[nodiscard]] int futex_attach_pi_state(u32 uval, futex_pi_record *record, futex_pi_record **out);
[[nodiscard]] int futex_attach_owner(u32 uval, const futex_ident *ident, futex_pi_record **out);
[[nodiscard]] int futex_fixup_owner(u32 uaddr, futex_waiter *w, int locked);
[[nodiscard]] int futex_pi_owner_fixup(u32 uaddr, futex_waiter *w, task_struct *new_owner);
// A waiter that a requeue handed the lock: woken as the owner of the PI futex.
void futex_requeue_pi_wake_owner(futex_waiter *w, const futex_ident *ident, futex_bucket *to);
// The TID a futex word names for a task.
[[nodiscard]] u32 futex_task_tid(task_struct *task);

// The rt_mutex state of a task, with its priorities brought up to date with the scheduler's.
[[nodiscard]] rt_pi_task *futex_pi_of(task_struct *task);

} // namespace kernel
