// The POSIX clock table: one clock type per id 0-15, the hrtimer-based clocks registered at
// boot, the lookup that sends negative ids to the CPU-time or descriptor clocks, and the
// clock system calls that dispatch through it. Each system call copies the user record,
// validates it and calls the clock's operation; a missing operation is the error below.
#include <kernel/errno.h>
#include <kernel/file/timerfd.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irq_work.h>
#include <kernel/irq/softirq.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/ktime.h>
#include <kernel/time/posix_timers.h>
#include <kernel/time/tick.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timex.h>
#include <kernel/types.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/uaccess/user_ptr.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "posix_clock_table.h"

namespace kernel {

namespace {

// Clock calls reach their implementation through this table of function pointers:
// posix_timers_register_clock fills a slot, posix_clock_lookup turns an id into an entry, and the
// sys_ and posix_clock_ functions call one operation of that entry. The table starts zeroed, and a
// null getres marks a free slot, so an id is unknown until its registration has run at boot. The
// id is passed on to the operation because one entry can serve many ids. No lock is taken here
// around registration or lookup.
posix_clock_entry posix_timer_table[MAX_CLOCKS];

timespec
timespec_of_wide(const timespec64 &wide)
{
	return {static_cast<s32>(wide.tv_sec), static_cast<s32>(wide.tv_nsec)};
}

int
realtime_get(s32, timespec *out)
{
	timespec64 now = {};
	getnstimeofday64(&now);
	*out = timespec_of_wide(now);
	return 0;
}

int
realtime_set(s32, const timespec *ts)
{
	return settimeofday_core(ts, nullptr);
}

int
realtime_adjust(s32, timex *txc)
{
	return timekeeping_adjtimex(txc);
}

int
monotonic_get(s32, timespec *out)
{
	timespec64 now = {};
	ktime_get_ts64(&now);
	*out = timespec_of_wide(now);
	return 0;
}

int
monotonic_raw_get(s32, timespec *out)
{
	*out = {};
	getrawmonotonic(out);
	return 0;
}

int
coarse_getres(s32, timespec *out)
{
	*out = {0, static_cast<s32>(TICK_NSEC)};
	return 0;
}

int
realtime_coarse_get(s32, timespec *out)
{
	*out = current_kernel_time();
	return 0;
}

int
monotonic_coarse_clock_get(s32, timespec *out)
{
	*out = monotonic_coarse_get();
	return 0;
}

int
boottime_get(s32, timespec *out)
{
	*out = ktime_to_timespec(clock_read_boot());
	return 0;
}

int
tai_get(s32, timespec *out)
{
	*out = ktime_to_timespec(clock_read_tai());
	return 0;
}

// Clocks built here share timers and sleeps and differ only in how they are read, set and
// adjusted. Leaving out set makes clock_settime answer -EINVAL; leaving out adjust makes
// clock_adjtime answer -EOPNOTSUPP.
constexpr posix_clock_entry
hrtimer_clock(int (*get)(s32, timespec *), int (*set)(s32, const timespec *) = nullptr,
	      int (*adjust)(s32, timex *) = nullptr)
{
	return {
		.getres = hrtimer_get_res,
		.set = set,
		.get = get,
		.adjust = adjust,
		.timer_create = hrtimer_timer_create,
		.nanosleep = hrtimer_clock_nanosleep,
		.nanosleep_restart = hrtimer_nanosleep_resume,
		.timer_set = hrtimer_timer_set,
		.timer_delete = hrtimer_timer_delete,
		.timer_get = hrtimer_timer_get,
	};
}

// A clock that can only be read: the null nanosleep turns a sleep into -EOPNOTSUPP, and the null
// set turns a set into -EINVAL.
constexpr posix_clock_entry
readonly_clock(int (*getres)(s32, timespec *), int (*get)(s32, timespec *))
{
	return {.getres = getres, .set = nullptr, .get = get, .adjust = nullptr,
		.timer_create = nullptr, .nanosleep = nullptr, .nanosleep_restart = nullptr,
		.timer_set = nullptr, .timer_delete = nullptr, .timer_get = nullptr};
}

const posix_clock_entry clock_realtime = hrtimer_clock(realtime_get, realtime_set, realtime_adjust);
const posix_clock_entry clock_monotonic = hrtimer_clock(monotonic_get);
// Reports the hrtimer resolution although it offers no sleeps or timers; the coarse clocks below
// report one tick instead.
const posix_clock_entry clock_monotonic_raw = readonly_clock(hrtimer_get_res, monotonic_raw_get);
const posix_clock_entry clock_realtime_coarse = readonly_clock(coarse_getres, realtime_coarse_get);
const posix_clock_entry clock_monotonic_coarse =
	readonly_clock(coarse_getres, monotonic_coarse_clock_get);
const posix_clock_entry clock_boottime = hrtimer_clock(boottime_get);
const posix_clock_entry clock_tai = hrtimer_clock(tai_get);

// copy_to_user returns the number of bytes left uncopied, so a partial copy also counts as
// -EFAULT.
template <typename T>
int
copy_record_out(user_ptr<T> to, const T &from)
{
	return copy_to_user(to, &from, sizeof(from)) ? -EFAULT : 0;
}

} // namespace

// A refused registration is only logged: the caller gets no result, and the slot keeps what it
// held.
__init void
posix_timers_register_clock(s32 clock_id, const posix_clock_entry *entry)
{
	// The cast lets one comparison reject both ends: -1 becomes 4294967295, which is far above
	// MAX_CLOCKS.
	if (static_cast<u32>(clock_id) >= MAX_CLOCKS) {
		printk(KERN_WARNING "POSIX clock register failed for clock_id %d\n", clock_id);
		return;
	}
	// posix_clock_gettime calls get without a null check, so an entry without it must not enter
	// the table.
	if (!entry->get) {
		printk(KERN_WARNING "POSIX clock id %d lacks clock_get()\n", clock_id);
		return;
	}
	// getres is called unchecked too, and the lookup would take a slot without it for a free one.
	if (!entry->getres) {
		printk(KERN_WARNING "POSIX clock id %d lacks clock_getres()\n", clock_id);
		return;
	}
	// The entry is copied, so later changes to the caller's record have no effect, and registering
	// the same id again replaces the slot.
	posix_timer_table[clock_id] = *entry;
}

const posix_clock_entry *
posix_clock_lookup(s32 clock_id)
{
	// A negative id always yields an entry; whether its pid is valid is found out by the CPU
	// clock's own operations. The low three bits choose: descriptor 5 gives (~5 << 3) | 3 = -45,
	// whose low bits are 3, so it goes to fd_clock_entry, while -6 has low bits 2 and goes to
	// cpu_clock_entry.
	if (clock_id < 0)
		return (clock_id & CLOCKFD_MASK) == CLOCKFD ? &fd_clock_entry : &cpu_clock_entry;
	// The bound is tested before the slot is read; an id in range with nothing registered is as
	// unknown as one out of range.
	if (clock_id >= MAX_CLOCKS || !posix_timer_table[clock_id].getres)
		return nullptr;
	return &posix_timer_table[clock_id];
}

// Ids 2 and 3 are filled by posix_cpu_clocks_boot_init, a separate initcall; the two use different
// slots, so their relative order does not matter to the table. Only the cache creation can make
// this one fail.
__init int
posix_timers_boot_init()
{
	posix_timers_register_clock(CLOCK_REALTIME, &clock_realtime);
	posix_timers_register_clock(CLOCK_MONOTONIC, &clock_monotonic);
	posix_timers_register_clock(CLOCK_MONOTONIC_RAW, &clock_monotonic_raw);
	posix_timers_register_clock(CLOCK_REALTIME_COARSE, &clock_realtime_coarse);
	posix_timers_register_clock(CLOCK_MONOTONIC_COARSE, &clock_monotonic_coarse);
	posix_timers_register_clock(CLOCK_BOOTTIME, &clock_boottime);
	posix_timers_register_clock(CLOCK_TAI, &clock_tai);
	return posix_timer_cache_init();
}
device_initcall(posix_timers_boot_init);

int
posix_clock_gettime(s32 clock_id, timespec *out)
{
	const posix_clock_entry *clock = posix_clock_lookup(clock_id);
	if (!clock)
		return -EINVAL;
	return clock->get(clock_id, out);
}

int
posix_clock_getres(s32 clock_id, timespec *out)
{
	const posix_clock_entry *clock = posix_clock_lookup(clock_id);
	if (!clock)
		return -EINVAL;
	return clock->getres(clock_id, out);
}

int
posix_clock_settime(s32 clock_id, const timespec *ts)
{
	const posix_clock_entry *clock = posix_clock_lookup(clock_id);
	// A clock that cannot be set answers -EINVAL like an unknown id, unlike a missing nanosleep or
	// adjust, which gives -EOPNOTSUPP.
	if (!clock || !clock->set)
		return -EINVAL;
	return clock->set(clock_id, ts);
}

long
posix_clock_nanosleep(s32 clock_id, int flags, const timespec *request, user_ptr<timespec> rmtp)
{
	const posix_clock_entry *clock = posix_clock_lookup(clock_id);
	if (!clock)
		return -EINVAL;
	if (!clock->nanosleep)
		return -EOPNOTSUPP;
	// Checked after the operation, so a clock without sleeps reports -EOPNOTSUPP even for a
	// malformed request.
	if (!timespec_valid(request))
		return -EINVAL;
	return clock->nanosleep(clock_id, flags, request, rmtp);
}

long
sys_clock_settime(s32 clock_id, user_ptr<const timespec> tp)
{
	// The clock is checked before user memory is touched, so a bad id gives -EINVAL even with a
	// bad pointer. The range of the time is left to the clock's set.
	const posix_clock_entry *clock = posix_clock_lookup(clock_id);
	if (!clock || !clock->set)
		return -EINVAL;
	timespec ts;
	if (copy_from_user(&ts, tp, sizeof(ts)))
		return -EFAULT;
	return clock->set(clock_id, &ts);
}

long
sys_clock_gettime(s32 clock_id, user_ptr<timespec> tp)
{
	timespec ts;
	int error = posix_clock_gettime(clock_id, &ts);
	// ts is copied out only after a successful read; on an error it may never have been written.
	return error ? error : copy_record_out(tp, ts);
}

long
sys_clock_getres(s32 clock_id, user_ptr<timespec> tp)
{
	timespec ts;
	int error = posix_clock_getres(clock_id, &ts);
	// A null tp is allowed and merely asks whether the clock exists: the result is 0 for a valid
	// id, and the clock's error still comes first.
	if (error || !tp.unsafe_address())
		return error;
	return copy_record_out(tp, ts);
}

long
sys_clock_nanosleep(s32 clock_id, int flags, user_ptr<const timespec> rqtp,
		    user_ptr<timespec> rmtp)
{
	// posix_clock_nanosleep repeats these two checks; making them here first lets -EINVAL and
	// -EOPNOTSUPP win over -EFAULT from the copy.
	const posix_clock_entry *clock = posix_clock_lookup(clock_id);
	if (!clock)
		return -EINVAL;
	if (!clock->nanosleep)
		return -EOPNOTSUPP;
	timespec request;
	if (copy_from_user(&request, rqtp, sizeof(request)))
		return -EFAULT;
	return posix_clock_nanosleep(clock_id, flags, &request, rmtp);
}

long
sys_clock_adjtime(s32 clock_id, user_ptr<void> txc_user)
{
	const posix_clock_entry *clock = posix_clock_lookup(clock_id);
	if (!clock)
		return -EINVAL;
	if (!clock->adjust)
		return -EOPNOTSUPP;
	timex txc;
	if (copy_from_user(&txc, txc_user, sizeof(txc)))
		return -EFAULT;
	int result = clock->adjust(clock_id, &txc);
	// A non-negative result is a clock state such as TIME_OK, not just 0, and is returned as it is
	// once the updated record is copied back. If that copy fails, the caller sees -EFAULT although
	// adjust has already run.
	if (result >= 0 && copy_to_user(txc_user, &txc, sizeof(txc)))
		return -EFAULT;
	return result;
}

// Only TIMER_ABSTIME is looked at; other flag bits are ignored and leave the sleep relative. The
// id goes along because all clocks made by hrtimer_clock share this function.
long
hrtimer_clock_nanosleep(s32 clock_id, int flags, const timespec *request, user_ptr<timespec> rmtp)
{
	return hrtimer_nanosleep_core(request, rmtp,
				      (flags & TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL,
				      clock_id);
}

} // namespace kernel
