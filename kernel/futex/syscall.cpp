// The futex system call: the command and its flags, the timeout argument, and the dispatch
// to the operations.
#include <kernel/errno.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <kernel/uaccess/uaccess.h>

#include "futex_internal.h"

namespace kernel {

using namespace futex;

namespace {

// For these commands a non-zero utime is a user pointer to a timespec. FUTEX_TRYLOCK_PI is left
// out, so its utime is ignored.
bool
takes_timeout(int cmd)
{
	return cmd == FUTEX_WAIT || cmd == FUTEX_LOCK_PI || cmd == FUTEX_WAIT_BITSET ||
	       cmd == FUTEX_WAIT_REQUEUE_PI;
}

// Commands that read utime as a second count instead of a time.
bool
takes_count2(int cmd)
{
	return cmd == FUTEX_REQUEUE || cmd == FUTEX_CMP_REQUEUE || cmd == FUTEX_WAKE_OP ||
	       cmd == FUTEX_CMP_REQUEUE_PI;
}

// The PI commands, which sys_futex refuses with -ENOSYS while futex_atomic_enabled is false.
bool
needs_atomics(int cmd)
{
	return cmd == FUTEX_LOCK_PI || cmd == FUTEX_UNLOCK_PI || cmd == FUTEX_TRYLOCK_PI ||
	       cmd == FUTEX_WAIT_REQUEUE_PI || cmd == FUTEX_CMP_REQUEUE_PI;
}

// The time utime names: relative for a plain wait (made absolute on the monotonic clock),
// absolute otherwise.
int
timeout_read(int cmd, u32 utime, ktime_t *out)
{
	timespec ts;
	if (copy_from_user(&ts, user_ptr<const void>(utime), sizeof ts))
		return -EFAULT;
	// Checked before the conversion, so a malformed time gives -EINVAL and leaves out unwritten.
	if (!timespec_valid(&ts))
		return -EINVAL;
	*out = timespec_to_ktime(ts);
	// A 5 s wait begun at monotonic 100 s gets the expiry 105 s; ktime_add_safe clamps a sum too
	// large for ktime_t instead of letting it wrap into the past.
	if (cmd == FUTEX_WAIT)
		*out = ktime_add_safe(ktime_get(), *out);
	return 0;
}

} // namespace

long
sys_futex(u32 uaddr, int op, u32 val, u32 utime, u32 uaddr2, u32 val3)
{
	const int cmd = op & FUTEX_CMD_MASK;
	unsigned flags = (op & FUTEX_PRIVATE_FLAG) ? 0 : FLAGS_SHARED;
	if (op & FUTEX_CLOCK_REALTIME) {
		flags |= FLAGS_CLOCKRT;
		// FUTEX_WAIT is refused as well: timeout_read builds its expiry on the monotonic clock.
		if (cmd != FUTEX_WAIT_BITSET && cmd != FUTEX_WAIT_REQUEUE_PI)
			return -ENOSYS;
	}
	if (cmd < 0 || cmd > FUTEX_CMP_REQUEUE_PI || !table_ready())
		return -ENOSYS;
	if (needs_atomics(cmd) && !futex_atomic_enabled)
		return -ENOSYS;
	ktime_t time;
	const ktime_t *abs_time = nullptr;
	// A zero utime leaves abs_time null, which means no time limit. A bad pointer or time fails
	// here, before the operation starts.
	if (utime && takes_timeout(cmd)) {
		if (const int err = timeout_read(cmd, utime, &time))
			return err;
		abs_time = &time;
	}
	// Here utime is a plain number: 5 with FUTEX_REQUEUE gives a count2 of 5 and is not
	// dereferenced.
	const int count2 = takes_count2(cmd) ? int(utime) : 0;
	switch (cmd) {
	case FUTEX_WAIT:
		return op_wait(uaddr, flags, val, abs_time, FUTEX_BITSET_MATCH_ANY);
	case FUTEX_WAIT_BITSET:
		return op_wait(uaddr, flags, val, abs_time, val3);
	case FUTEX_WAKE:
		return op_wake(uaddr, flags, int(val), FUTEX_BITSET_MATCH_ANY);
	case FUTEX_WAKE_BITSET:
		return op_wake(uaddr, flags, int(val), val3);
	case FUTEX_REQUEUE:
		// No expected value is passed here; the two CMP commands hand over the address of val3.
		return op_requeue(uaddr, flags, uaddr2, int(val), count2, nullptr, false);
	case FUTEX_CMP_REQUEUE:
		return op_requeue(uaddr, flags, uaddr2, int(val), count2, &val3, false);
	case FUTEX_WAKE_OP:
		return op_wake_op(uaddr, flags, uaddr2, int(val), count2, val3);
	case FUTEX_LOCK_PI:
		return op_lock_pi(uaddr, flags, abs_time, false);
	case FUTEX_UNLOCK_PI:
		return op_unlock_pi(uaddr, flags);
	case FUTEX_TRYLOCK_PI:
		return op_lock_pi(uaddr, flags, nullptr, true);
	case FUTEX_WAIT_REQUEUE_PI:
		return op_wait_requeue_pi(uaddr, flags, val, abs_time, uaddr2);
	case FUTEX_CMP_REQUEUE_PI:
		return op_requeue(uaddr, flags, uaddr2, int(val), count2, &val3, true);
	default:
		return -ENOSYS;	// 2: the file-descriptor command was withdrawn
	}
}

} // namespace kernel
