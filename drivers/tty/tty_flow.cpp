// Flow control and the driver calls of the terminal core. Stop and start run with
// interrupts disabled because drivers and the receive path call them from interrupt and
// work context. Flow-control characters and breaks hold atomic_write_lock so that they never
// land between the bytes of a write. The checked throttle calls serialise on
// throttle_mutex, the plain ones on termios_rwsem.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/sched/task_ident.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/timer.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flow.h>
#include <kernel/tty/tty_ldisc.h>
#include <uapi/fs/poll.h>

namespace kernel {

namespace {

constexpr int default_write_room = 2048;

void
wake_writers(tty_struct *tty)
{
	__wake_up(&tty->write_wait, TASK_INTERRUPTIBLE, 1,
		  reinterpret_cast<void *>(uintptr_t(POLLOUT)));
}

} // namespace

void
tty_stop_unlocked(tty_struct *tty)
{
	if (tty->flow & TTY_FLOW_STOPPED)
		return;
	tty->flow |= TTY_FLOW_STOPPED;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

void
stop_tty(tty_struct *tty)
{
	irq_guard guard;
	tty_stop_unlocked(tty);
}

void
tty_start_unlocked(tty_struct *tty)
{
	if (!(tty->flow & TTY_FLOW_STOPPED) || (tty->flow & TTY_FLOW_USER_STOPPED))
		return;
	tty->flow &= ~TTY_FLOW_STOPPED;
	if (tty->ops->start)
		tty->ops->start(tty);
	tty_wakeup(tty);
}

void
start_tty(tty_struct *tty)
{
	irq_guard guard;
	tty_start_unlocked(tty);
}

void
tty_wakeup(tty_struct *tty)
{
	if (tty_flag_test(tty, TTYF_WAKEUP_ON_ROOM)) {
		ldisc_instance *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_deref(ld);
		}
	}
	wake_writers(tty);
}

int
tty_put_char(tty_struct *tty, u8 c)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, c);
	if (!tty->ops->write)
		return -EIO;
	return tty->ops->write(tty, &c, 1);
}

int
tty_send_flow_char(tty_struct *tty, char c)
{
	if (tty->ops->send_flow_char) {
		tty->ops->send_flow_char(tty, c);
		return 0;
	}
	bool was_stopped = tty->flow & TTY_FLOW_STOPPED;
	if (tty_write_begin(tty, false))
		return -ERESTARTSYS;
	// The character must go out even while output is held: lift the hold around it.
	if (was_stopped)
		start_tty(tty);
	u8 byte = u8(c);
	if (tty->ops->write)
		(void)tty->ops->write(tty, &byte, 1);
	if (was_stopped)
		stop_tty(tty);
	tty_write_end(tty);
	return 0;
}

int
tty_send_break(tty_struct *tty, unsigned ms)
{
	if (!tty->ops->set_break)
		return 0;
	if (tty->driver && (tty->driver->flags & TTYDRV_TIMED_BREAK))
		return tty->ops->set_break(tty, int(ms));
	if (tty_write_begin(tty, false))
		return -EINTR;
	int ret = tty->ops->set_break(tty, -1);
	if (ret == 0) {
		if (!signal_pending(get_current()))
			(void)msleep_interruptible(ms);
		ret = tty->ops->set_break(tty, 0);
	}
	tty_write_end(tty);
	if (signal_pending(get_current()))
		ret = -EINTR;
	return ret;
}

int
tty_chars_in_buffer(tty_struct *tty)
{
	return tty->ops->chars_in_buffer ? tty->ops->chars_in_buffer(tty) : 0;
}

int
tty_write_room(tty_struct *tty)
{
	return tty->ops->write_room ? tty->ops->write_room(tty) : default_write_room;
}

void
tty_driver_flush_buffer(tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

void
tty_wait_until_sent(tty_struct *tty, long timeout)
{
	long limit = timeout ? timeout : MAX_WAIT_TIMEOUT;
	if (tty->ops->chars_in_buffer && tty->ops->chars_in_buffer(tty)) {
		long left = wait_event_interruptible_timeout(&tty->write_wait, [tty] {
			return !tty->ops->chars_in_buffer || !tty->ops->chars_in_buffer(tty);
		}, limit);
		if (left < 0)
			return;
	}
	if (tty->ops->wait_until_sent)
		tty->ops->wait_until_sent(tty, int(timeout));
}

void
tty_throttle(tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	if (!tty_flag_test_and_set(tty, TTYF_INPUT_THROTTLED) && tty->ops->throttle)
		tty->ops->throttle(tty);
	tty->flow_change = 0;
	up_write(&tty->termios_rwsem);
}

void
tty_unthrottle(tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	if (tty_flag_test_and_clear(tty, TTYF_INPUT_THROTTLED) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	tty->flow_change = 0;
	up_write(&tty->termios_rwsem);
}

int
tty_throttle_checked(tty_struct *tty)
{
	mutex_lock(&tty->throttle_mutex);
	int ret = 0;
	if (!tty_flag_test(tty, TTYF_INPUT_THROTTLED)) {
		if (tty->flow_change != FLOW_THROTTLE_PENDING) {
			ret = 1;
		} else {
			tty_flag_set(tty, TTYF_INPUT_THROTTLED);
			if (tty->ops->throttle)
				tty->ops->throttle(tty);
		}
	}
	mutex_unlock(&tty->throttle_mutex);
	return ret;
}

int
tty_unthrottle_checked(tty_struct *tty)
{
	mutex_lock(&tty->throttle_mutex);
	int ret = 0;
	if (tty_flag_test(tty, TTYF_INPUT_THROTTLED)) {
		if (tty->flow_change != FLOW_UNTHROTTLE_PENDING) {
			ret = 1;
		} else {
			tty_flag_clear(tty, TTYF_INPUT_THROTTLED);
			if (tty->ops->unthrottle)
				tty->ops->unthrottle(tty);
		}
	}
	mutex_unlock(&tty->throttle_mutex);
	return ret;
}

} // namespace kernel
