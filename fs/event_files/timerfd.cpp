// timerfd: a timer whose expirations are counted and read as one 64-bit number. The timer
// does not re-arm itself: a periodic timer that fired stays stopped until a read, gettime or
// settime forwards it past now by whole intervals and counts the ones missed. A wall-clock
// timer set with TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET reads ECANCELED once after the
// clock was set.
//
// Each timer's state is guarded by interrupt masking (the expiry runs from the timer
// interrupt); the list of cancel-on-set timers likewise.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/file/timerfd.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/alarmtimer.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/list.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/poll.h>
#include <uapi/time.h>
#include <uapi/fs/timerfd.h>

namespace kernel {

namespace {

constexpr s64 NSEC_PER_SEC = 1000000000;
// The clock offset's mark: the wall clock was set since it was last compared.
constexpr ktime_t CLOCK_WAS_SET = KTIME_MAX;

struct timerfd_ctx {
	union {
		hrtimer tmr;
		alarm alarm_timer;
	} t;
	ktime_t interval;	// 0: one-shot
	ktime_t clock_offset;	// monotonic-to-realtime offset when last compared
	wait_queue_head wqh;
	u64 ticks;		// expirations not read yet
	int clockid;
	u16 expired;		// fired since it was last armed
	u16 settime_flags;
	rcu_head rcu;
	list_link cancel_link;
	bool might_cancel;
};

list_link cancel_list = {&cancel_list, &cancel_list};

bool
is_alarm(const timerfd_ctx *ctx)
{
	return ctx->clockid == CLOCK_REALTIME_ALARM || ctx->clockid == CLOCK_BOOTTIME_ALARM;
}

bool
clock_accepted(int clockid)
{
	return clockid == CLOCK_REALTIME || clockid == CLOCK_MONOTONIC ||
	       clockid == CLOCK_BOOTTIME || clockid == CLOCK_REALTIME_ALARM ||
	       clockid == CLOCK_BOOTTIME_ALARM;
}

ktime_t
real_offset_now()
{
	return ktime_mono_to_any(0, TK_OFFS_REAL);
}

ktime_t
ktime_from(const timespec &ts)
{
	return s64(ts.tv_sec) * NSEC_PER_SEC + ts.tv_nsec;
}

timespec
timespec_from(ktime_t kt)
{
	return ns_to_timespec(kt);
}

bool
timespec_valid(const timespec &ts)
{
	return ts.tv_sec >= 0 && ts.tv_nsec >= 0 && ts.tv_nsec < NSEC_PER_SEC;
}

// Interrupts off.
void
expired_locked(timerfd_ctx *ctx)
{
	ctx->expired = 1;
	ctx->ticks++;
	__wake_up_locked(&ctx->wqh, TASK_NORMAL, 0);
}

hrtimer_restart
timerfd_hrtimer_fired(hrtimer *timer)
{
	auto *ctx = container_of(timer, timerfd_ctx, t.tmr);
	irq_guard irqs;
	expired_locked(ctx);
	return HRTIMER_NORESTART;
}

alarmtimer_restart
timerfd_alarm_fired(alarm *self, ktime_t)
{
	auto *ctx = container_of(self, timerfd_ctx, t.alarm_timer);
	irq_guard irqs;
	expired_locked(ctx);
	return ALARMTIMER_NORESTART;
}

ktime_t
remaining_locked(const timerfd_ctx *ctx)
{
	const ktime_t left = is_alarm(ctx) ? alarm_expires_remaining(&ctx->t.alarm_timer)
					   : hrtimer_get_remaining(&ctx->t.tmr);
	return left < 0 ? 0 : left;
}

// Moves a fired periodic timer past now; the number of intervals it moved.
u64
forward_locked(timerfd_ctx *ctx)
{
	if (is_alarm(ctx))
		return alarm_forward_now(&ctx->t.alarm_timer, ctx->interval);
	return hrtimer_forward(&ctx->t.tmr, hrtimer_cb_get_time(&ctx->t.tmr), ctx->interval);
}

void
restart_locked(timerfd_ctx *ctx)
{
	if (is_alarm(ctx))
		alarm_restart(&ctx->t.alarm_timer);
	else
		(void)hrtimer_start(&ctx->t.tmr, hrtimer_get_expires(&ctx->t.tmr), HRTIMER_MODE_ABS);
}

// Whether a cancel-on-set timer saw the clock set; the next read reports it once.
bool
canceled_locked(timerfd_ctx *ctx)
{
	if (!ctx->might_cancel || ctx->clock_offset != CLOCK_WAS_SET)
		return false;
	ctx->clock_offset = real_offset_now();
	return true;
}

void
cancel_list_update(timerfd_ctx *ctx, u32 flags)
{
	const bool wants = (ctx->clockid == CLOCK_REALTIME ||
			    ctx->clockid == CLOCK_REALTIME_ALARM) &&
			   flags == (TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET);
	irq_guard irqs;
	if (wants && !ctx->might_cancel) {
		ctx->might_cancel = true;
		list_add_tail(&ctx->cancel_link, &cancel_list);
	} else if (!wants && ctx->might_cancel) {
		ctx->might_cancel = false;
		list_del_init(&ctx->cancel_link);
	}
}

// Stops the timer; a running expiry is waited for with interrupts on (it masks them itself).
void
stop_timer(timerfd_ctx *ctx)
{
	for (;;) {
		int r;
		{
			irq_guard irqs;
			r = is_alarm(ctx) ? alarm_try_to_cancel(&ctx->t.alarm_timer)
					  : hrtimer_try_to_cancel(&ctx->t.tmr);
		}
		if (r >= 0)
			return;
	}
}

int
setup_locked(timerfd_ctx *ctx, u32 flags, const itimerspec &spec)
{
	const hrtimer_mode mode = (flags & TFD_TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	const ktime_t value = ktime_from(spec.it_value);
	ctx->expired = 0;
	ctx->ticks = 0;
	ctx->interval = ktime_from(spec.it_interval);
	if (is_alarm(ctx)) {
		alarm_init(&ctx->t.alarm_timer,
			   ctx->clockid == CLOCK_REALTIME_ALARM ? ALARM_REALTIME : ALARM_BOOTTIME,
			   timerfd_alarm_fired);
	} else {
		hrtimer_init(&ctx->t.tmr, ctx->clockid, mode);
		hrtimer_set_expires(&ctx->t.tmr, value);
		ctx->t.tmr.function = timerfd_hrtimer_fired;
	}
	if (value) {
		if (is_alarm(ctx)) {
			if (mode == HRTIMER_MODE_ABS)
				(void)alarm_start(&ctx->t.alarm_timer, value);
			else
				(void)alarm_start_relative(&ctx->t.alarm_timer, value);
		} else {
			(void)hrtimer_start(&ctx->t.tmr, value, mode);
		}
		if (canceled_locked(ctx))
			return -ECANCELED;
	}
	ctx->settime_flags = u16(flags & (TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET));
	return 0;
}

ssize_t
timerfd_read(file *f, user_ptr<char> buf, size_t count, s64 *)
{
	if (count < sizeof(u64))
		return -EINVAL;
	auto *ctx = static_cast<timerfd_ctx *>(f->private_data);
	u64 value = 0;
	for (;;) {
		{
			irq_guard irqs;
			if (ctx->ticks || (f->flags & O_NONBLOCK))
				break;
		}
		const int err = wait_event_interruptible(&ctx->wqh, [&] { return ctx->ticks != 0; });
		if (err)
			return err;
	}
	{
		irq_guard irqs;
		if (canceled_locked(ctx)) {
			ctx->ticks = 0;
			ctx->expired = 0;
			return -ECANCELED;
		}
		value = ctx->ticks;
		if (value) {
			if (ctx->expired && ctx->interval) {
				value += forward_locked(ctx) - 1;
				restart_locked(ctx);
			}
			ctx->expired = 0;
			ctx->ticks = 0;
		}
	}
	if (!value)
		return -EAGAIN;
	return put_user(value, user_ptr_cast<u64>(buf)) ? -EFAULT : ssize_t(sizeof(u64));
}

unsigned
timerfd_poll(file *f, poll_registration *reg)
{
	auto *ctx = static_cast<timerfd_ctx *>(f->private_data);
	poll_register_wait(f, &ctx->wqh, reg);
	irq_guard irqs;
	return ctx->ticks ? POLLIN : 0;
}

void
timerfd_free_rcu(rcu_head *head)
{
	kfree(container_of(head, timerfd_ctx, rcu));
}

int
timerfd_release(inode *, file *f)
{
	auto *ctx = static_cast<timerfd_ctx *>(f->private_data);
	cancel_list_update(ctx, 0);
	stop_timer(ctx);
	call_rcu(&ctx->rcu, timerfd_free_rcu);
	return 0;
}

void
timerfd_show_fdinfo(seq_file *m, file *f)
{
	auto *ctx = static_cast<timerfd_ctx *>(f->private_data);
	timespec left, interval;
	u64 ticks;
	{
		irq_guard irqs;
		left = timespec_from(remaining_locked(ctx));
		interval = timespec_from(ctx->interval);
		ticks = ctx->ticks;
	}
	seq_printf(m,
		   "clockid: %d\nticks: %llu\nsettime flags: 0%o\nit_value: (%llu, %llu)\n"
		   "it_interval: (%llu, %llu)\n",
		   ctx->clockid, static_cast<unsigned long long>(ticks), ctx->settime_flags,
		   static_cast<unsigned long long>(left.tv_sec),
		   static_cast<unsigned long long>(left.tv_nsec),
		   static_cast<unsigned long long>(interval.tv_sec),
		   static_cast<unsigned long long>(interval.tv_nsec));
}

const file_operations timerfd_fops = {
	.llseek = noop_llseek,
	.read = timerfd_read,
	.poll = timerfd_poll,
	.release = timerfd_release,
	.show_fdinfo = timerfd_show_fdinfo,
};

// The timer file behind fd with a reference, or an error pointer (-EBADF, -EINVAL).
file *
timerfd_fget(int fd)
{
	file *f = fget(unsigned(fd));
	if (!f)
		return ERR_PTR<file>(-EBADF);
	if (f->ops != &timerfd_fops) {
		fput(f);
		return ERR_PTR<file>(-EINVAL);
	}
	return f;
}

} // namespace

void
timerfd_clock_set_notice()
{
	const ktime_t now_offset = real_offset_now();
	irq_guard irqs;
	list_link *l;
	list_for_each(l, &cancel_list) {
		timerfd_ctx *ctx = list_entry(l, timerfd_ctx, cancel_link);
		if (!ctx->might_cancel || ctx->clock_offset == now_offset)
			continue;
		ctx->clock_offset = CLOCK_WAS_SET;
		ctx->ticks++;
		__wake_up_locked(&ctx->wqh, TASK_NORMAL, 0);
	}
}

long
sys_timerfd_create(int clockid, u32 flags)
{
	if ((flags & ~(TFD_CLOEXEC | TFD_NONBLOCK)) || !clock_accepted(clockid))
		return -EINVAL;
	auto *ctx = static_cast<timerfd_ctx *>(kzalloc(sizeof(timerfd_ctx), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	init_waitqueue_head(&ctx->wqh);
	list_init(&ctx->cancel_link);
	ctx->clockid = clockid;
	if (is_alarm(ctx))
		alarm_init(&ctx->t.alarm_timer,
			   clockid == CLOCK_REALTIME_ALARM ? ALARM_REALTIME : ALARM_BOOTTIME,
			   timerfd_alarm_fired);
	else
		hrtimer_init(&ctx->t.tmr, clockid, HRTIMER_MODE_ABS);
	ctx->clock_offset = real_offset_now();
	const int fd = anon_inode_getfd("[timerfd]", &timerfd_fops, ctx,
					O_RDWR | (flags & (O_CLOEXEC | O_NONBLOCK)));
	if (fd < 0)
		kfree(ctx);
	return fd;
}

long
sys_timerfd_settime(int fd, int flags, user_ptr<const itimerspec> new_value,
		    user_ptr<itimerspec> old_value)
{
	itimerspec spec;
	if (copy_from_user(&spec, new_value, sizeof spec))
		return -EFAULT;
	if ((u32(flags) & ~(TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET)) ||
	    !timespec_valid(spec.it_value) || !timespec_valid(spec.it_interval))
		return -EINVAL;
	file *f = timerfd_fget(fd);
	if (IS_ERR(f))
		return PTR_ERR(f);
	auto *ctx = static_cast<timerfd_ctx *>(f->private_data);
	cancel_list_update(ctx, u32(flags));
	stop_timer(ctx);
	itimerspec old;
	int err;
	{
		irq_guard irqs;
		// A fired periodic timer's old setting counts from its next period.
		if (ctx->expired && ctx->interval)
			(void)forward_locked(ctx);
		old.it_value = timespec_from(remaining_locked(ctx));
		old.it_interval = timespec_from(ctx->interval);
		err = setup_locked(ctx, u32(flags), spec);
	}
	fput(f);
	if (!err && old_value.unsafe_address() && copy_to_user(old_value, &old, sizeof old))
		return -EFAULT;
	return err;
}

long
sys_timerfd_gettime(int fd, user_ptr<itimerspec> out)
{
	file *f = timerfd_fget(fd);
	if (IS_ERR(f))
		return PTR_ERR(f);
	auto *ctx = static_cast<timerfd_ctx *>(f->private_data);
	itimerspec now;
	{
		irq_guard irqs;
		if (ctx->expired && ctx->interval) {
			ctx->expired = 0;
			ctx->ticks += forward_locked(ctx) - 1;
			restart_locked(ctx);
		}
		now.it_value = timespec_from(remaining_locked(ctx));
		now.it_interval = timespec_from(ctx->interval);
	}
	fput(f);
	return copy_to_user(out, &now, sizeof now) ? -EFAULT : 0;
}

} // namespace kernel
