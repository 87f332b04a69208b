// The classic time system calls: time, stime, gettimeofday, settimeofday and the entry of
// adjtimex. Each copies and validates its user records, then calls timekeeping or NTP.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/timerfd.h>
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
#include <kernel/time/ktime.h>
#include <kernel/time/tick.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timex.h>
#include <kernel/types.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/uaccess/user_ptr.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

// Two calls read the clock and copy a snapshot out. The setters copy a record in and meet in
// wall_clock_set: sys_settimeofday goes through settimeofday_core, which also handles the zone,
// while sys_stime does its own permission check first. system_timezone is shared, stored by
// settimeofday_core and copied out by sys_gettimeofday. A null pointer skips that part of the
// request, except in sys_stime and sys_adjtimex, which copy without testing it.
timezone system_timezone;

namespace {

// Cleared by the first settimeofday that carries a zone.
bool first_zone_setting = true;

int
time_set_permission()
{
	return cap_time_set_check();
}

int
wall_clock_set(const timespec *ts)
{
	timespec64 wide = {ts->tv_sec, ts->tv_nsec};
	return do_settimeofday(&wide);
}

// A local clock: the first zone given tells how far the clock is off UTC.
void
wall_clock_warp(const timezone *tz)
{
	persistent_clock_local = true;
	timespec delta = {tz->tz_minuteswest * 60, 0};
	(void)timekeeping_inject_offset(&delta);
}

} // namespace

// An invalid time is refused before the zone is stored, so it changes nothing. With both pointers
// null the call still needs permission, then returns 0.
int
settimeofday_core(const timespec *ts, const timezone *tz)
{
	if (ts && !timespec_valid(ts))
		return -EINVAL;
	int error = time_set_permission();
	if (error)
		return error;

	if (tz) {
		system_timezone = *tz;
		// The first zone uses up the flag even if no warp follows. A time given in the same call
		// is set outright below, so only a zone on its own shifts the clock: tz_minuteswest = -60
		// gives -3600 s, moving a clock that runs an hour ahead of UTC back to it.
		if (first_zone_setting) {
			first_zone_setting = false;
			if (!ts && tz->tz_minuteswest)
				wall_clock_warp(tz);
		}
	}
	if (ts)
		return wall_clock_set(ts);
	return 0;
}

long
sys_time(user_ptr<s32> tloc)
{
	auto seconds = static_cast<s32>(get_seconds());
	if (tloc.unsafe_address() && copy_to_user(tloc, &seconds, sizeof(seconds)))
		return -EFAULT;
	return seconds;
}

long
sys_stime(user_ptr<const s32> tptr)
{
	s32 seconds;
	if (copy_from_user(&seconds, tptr, sizeof(seconds)))
		return -EFAULT;
	int error = time_set_permission();
	if (error)
		return error;
	timespec ts = {seconds, 0};
	if (!timespec_valid(&ts))
		return -EINVAL;
	error = wall_clock_set(&ts);
	return error < 0 ? error : 0;
}

long
sys_gettimeofday(user_ptr<timeval> tv, user_ptr<timezone> tz)
{
	if (tv.unsafe_address()) {
		timeval now = {};
		do_gettimeofday(&now);
		if (copy_to_user(tv, &now, sizeof(now)))
			return -EFAULT;
	}
	if (tz.unsafe_address() && copy_to_user(tz, &system_timezone, sizeof(system_timezone)))
		return -EFAULT;
	return 0;
}

long
sys_settimeofday(user_ptr<const timeval> tv, user_ptr<const timezone> tz)
{
	timeval user_tv;
	timespec new_ts;
	timezone new_tz;

	if (tv.unsafe_address()) {
		if (copy_from_user(&user_tv, tv, sizeof(user_tv)))
			return -EFAULT;
		// Checked before the scaling, so new_ts is built only from a valid record: 250000 us
		// becomes 250000000 ns.
		if (!timeval_valid(&user_tv))
			return -EINVAL;
		new_ts = {user_tv.tv_sec, user_tv.tv_usec * NSEC_PER_USEC};
	}
	if (tz.unsafe_address() && copy_from_user(&new_tz, tz, sizeof(new_tz)))
		return -EFAULT;
	return settimeofday_core(tv.unsafe_address() ? &new_ts : nullptr,
				 tz.unsafe_address() ? &new_tz : nullptr);
}

long
sys_adjtimex(user_ptr<void> txc_user)
{
	timex txc;
	static_assert(sizeof(timex) == 128, "the adjtimex record user space passes");
	if (copy_from_user(&txc, txc_user, sizeof(txc)))
		return -EFAULT;
	int result = timekeeping_adjtimex(&txc);
	// The adjustment stays applied even when the record cannot be copied back.
	if (copy_to_user(txc_user, &txc, sizeof(txc)))
		return -EFAULT;
	return result;
}

} // namespace kernel
