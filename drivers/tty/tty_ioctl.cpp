// tty_ioctl, the ioctl of every terminal file: the job-control check and drain of the
// break and discipline requests, the requests of the terminal layer itself (input push,
// window size, console redirection, exclusive use, the controlling terminal, the
// discipline number, hang-up, device number, breaks, modem lines, line counters), then the
// driver's ioctl, then the discipline's.
//
// Locks: winsize_mutex around the window size; the discipline is used under a waiting
// reference.
#include <kernel/cred/capability.h>
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flip.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fs_ioctl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/dev/termbits.h>

#include "tty_settings_common.h"

namespace kernel {

namespace {

// Feeds one byte to the discipline's receive_buf with a TTY_NORMAL flag, as if it had come in from
// the line. A caller may do this to its own controlling terminal; for another terminal it needs
// CAP_SYS_ADMIN.
int
push_input_char(tty_struct *tty, unsigned long arg)
{
	// get_current_tty returns a counted reference. Only the pointer is compared, so the reference
	// is dropped at once and ctty must not be dereferenced afterwards.
	tty_struct *ctty = get_current_tty();
	bool own = ctty == tty;
	tty_kref_put(ctty);
	if (!own && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	u8 ch;
	if (get_user(ch, settings_user_arg<const u8>(arg)))
		return -EFAULT;
	ldisc_instance *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return 0;
	const char flag = TTY_NORMAL;
	if (ld->ops->receive_buf)
		ld->ops->receive_buf(tty, &ch, &flag, 1);
	if (ld)
		tty_ldisc_deref(ld);
	return 0;
}

int
get_window_size(tty_struct *real, unsigned long arg)
{
	// The size is copied to a local under the mutex, so the caller gets one consistent set of
	// dimensions and the copy to user space, which may fault and sleep, runs without the lock.
	mutex_lock(&real->winsize_mutex);
	winsize ws = real->winsize;
	mutex_unlock(&real->winsize_mutex);
	return copy_to_user(settings_user_arg<void>(arg), &ws, sizeof(ws)) ? -EFAULT : 0;
}

int
set_window_size(tty_struct *real, unsigned long arg)
{
	winsize ws;
	if (copy_from_user(&ws, settings_user_arg<const void>(arg), sizeof(ws)))
		return -EFAULT;
	// A driver's resize hook replaces tty_do_resize entirely: nothing here stores the size or
	// sends SIGWINCH after the hook returns.
	if (real->ops && real->ops->resize)
		return real->ops->resize(real, &ws);
	return tty_do_resize(real, &ws);
}

int
set_nonblocking(file *f, unsigned long arg)
{
	int value;
	if (get_user(value, settings_user_arg<const int>(arg)))
		return -EFAULT;
	// The user value is fetched before this guard because that access may sleep. The guard then
	// keeps the read-modify-write of flags from interleaving with another change to them.
	irq_guard guard;
	if (value)
		f->flags |= O_NONBLOCK;
	else
		f->flags &= ~O_NONBLOCK;
	return 0;
}

int
get_ldisc_number(tty_struct *tty, unsigned long arg)
{
	ldisc_instance *ld = tty_ldisc_ref_wait(tty);
	// Without a discipline the answer is N_TTY. The number is kept in a local so that the
	// reference can go before put_user touches user memory.
	int num = ld ? ld->ops->num : N_TTY;
	if (ld)
		tty_ldisc_deref(ld);
	return put_user(num, settings_user_arg<int>(arg));
}

int
set_ldisc_number(tty_struct *tty, unsigned long arg)
{
	int num;
	if (get_user(num, settings_user_arg<const int>(arg)))
		return -EFAULT;
	return tty_change_ldisc(tty, num);
}

// The 32-bit user encoding of a device number.
u32
user_devnum(u32 dev)
{
	// The low eight minor bits stay at the bottom, the major starts at bit 8 and the remaining
	// minor bits move up by 12 to clear it. Major 4 with minor 0x123 gives 0x400 | 0x23 | 0x100000
	// = 0x100423.
	u32 major = MAJOR(dev), minor = dev & MINORMASK;
	return (major << 8) | (minor & 0xff) | ((minor & ~0xffu) << 12);
}

// State -1 starts a break and 0 ends it. A driver without the hook counts as success.
int
set_break(tty_struct *tty, int state)
{
	return tty->ops && tty->ops->set_break ? tty->ops->set_break(tty, state) : 0;
}

int
send_break(tty_struct *tty, unsigned ms)
{
	return tty_send_break(tty, ms);
}

int
get_modem_lines(tty_struct *tty, unsigned long arg)
{
	if (!tty->ops || !tty->ops->get_modem_lines)
		return -EINVAL;
	int lines = tty->ops->get_modem_lines(tty);
	// A negative value is the driver's error code and must not reach the user as a set of lines.
	if (lines < 0)
		return lines;
	return put_user(lines, settings_user_arg<int>(arg));
}

int
set_modem_lines(tty_struct *tty, unsigned cmd, unsigned long arg)
{
	if (!tty->ops || !tty->ops->set_modem_lines)
		return -EINVAL;
	unsigned value;
	if (get_user(value, settings_user_arg<const unsigned>(arg)))
		return -EFAULT;
	unsigned set = 0, clear = 0;
	if (cmd == TIOCMBIS)
		set = value;
	else if (cmd == TIOCMBIC)
		clear = value;
	else {
		// TIOCMSET is absolute: each bit lands in either set or clear. A value of 0x2 gives set
		// 0x2 and clear 0xfffffffd, and the TIOCM_SETTABLE mask below then silently drops the bits
		// that may not be driven.
		set = value;
		clear = ~value;
	}
	return tty->ops->set_modem_lines(tty, set & TIOCM_SETTABLE, clear & TIOCM_SETTABLE);
}

// 1 when the request is settled with *result, 0 to go on to the driver.
int
get_line_counters(tty_struct *tty, unsigned long arg, int *result)
{
	if (!tty->ops || !tty->ops->get_counters)
		return 0;
	// Zeroed first, so counters the driver leaves unfilled reach the user as 0 and not as old
	// stack contents.
	serial_icounter counters = {};
	int err = tty->ops->get_counters(tty, &counters);
	// Here -EINVAL means the driver declines, so the request stays open for its ioctl hook. Any
	// other error settles it.
	if (err == -EINVAL)
		return 0;
	if (!err && copy_to_user(settings_user_arg<void>(arg), &counters, sizeof(counters)))
		err = -EFAULT;
	*result = err;
	return 1;
}

bool
valid_terminal(tty_struct *tty, file *f)
{
	return tty_check_magic(tty, f->inode, "tty_ioctl") == 0;
}

// Requests checked for job control first (and, but for 0x5428, drained).
int
ioctl_precheck(tty_struct *tty, unsigned cmd)
{
	switch (cmd) {
	case TIOCSETD:
	case TIOCSBRK:
	case TIOCCBRK:
	case TCSBRK:
	case TCSBRKP:
		break;
	default:
		return 0;
	}
	int err = tty_check_change(tty);
	if (err)
		return err;
	// Draining first keeps a break or a discipline change from overtaking output already queued.
	// An interrupted drain gives up before anything has been changed.
	if (cmd != TIOCCBRK && settings_drain_output(tty))
		return -EINTR;
	return 0;
}

// The requests of the terminal layer itself: 1 with *result, 0 to go on.
int
tty_generic_ioctl(tty_struct *tty, tty_struct *real, file *f, unsigned cmd,
		  unsigned long arg, int *result)
{
	switch (cmd) {
	case TIOCSTI:
		*result = push_input_char(tty, arg);
		return 1;
	case TIOCGWINSZ:
		*result = get_window_size(real, arg);
		return 1;
	case TIOCSWINSZ:
		*result = set_window_size(real, arg);
		return 1;
	case TIOCCONS:
		*result = real != tty ? -EINVAL : tty_console_redirect(f);
		return 1;
	case FIONBIO:
		*result = set_nonblocking(f, arg);
		return 1;
	case TIOCEXCL:
		tty_flag_set(tty, TTYF_EXCLUSIVE);
		*result = 0;
		return 1;
	case TIOCNXCL:
		tty_flag_clear(tty, TTYF_EXCLUSIVE);
		*result = 0;
		return 1;
	case TIOCGEXCL:
		*result = put_user(int(tty_flag_test(tty, TTYF_EXCLUSIVE)), settings_user_arg<int>(arg));
		return 1;
	case TIOCNOTTY:
	case TIOCSCTTY:
	case TIOCGPGRP:
	case TIOCSPGRP:
	case TIOCGSID:
		*result = tty_jobctrl_ioctl(tty, real, f, cmd, arg);
		return 1;
	case TIOCGETD:
		*result = get_ldisc_number(tty, arg);
		return 1;
	case TIOCSETD:
		*result = set_ldisc_number(tty, arg);
		return 1;
	case TIOCVHANGUP:
		if (!capable(CAP_SYS_ADMIN))
			*result = -EPERM;
		else {
			tty_vhangup(tty);
			*result = 0;
		}
		return 1;
	case TIOCGDEV:
		*result = put_user(user_devnum(tty_devnum(real)),
				   settings_user_arg<u32>(arg));
		return 1;
	case TIOCSBRK:
		*result = set_break(tty, -1);
		return 1;
	case TIOCCBRK:
		*result = set_break(tty, 0);
		return 1;
	// A non-zero argument sends no break: the drain already done by ioctl_precheck is the whole
	// effect. Zero adds a 250 ms break.
	case TCSBRK:
		*result = arg == 0 ? send_break(tty, 250) : 0;
		return 1;
	// The argument counts tenths of a second, so 5 gives 500 ms; zero falls back to 250 ms.
	case TCSBRKP:
		*result = send_break(tty, arg ? unsigned(arg) * 100 : 250);
		return 1;
	case TIOCMGET:
		*result = get_modem_lines(tty, arg);
		return 1;
	case TIOCMSET:
	case TIOCMBIS:
	case TIOCMBIC:
		*result = set_modem_lines(tty, cmd, arg);
		return 1;
	case TIOCGICOUNT:
		return get_line_counters(tty, arg, result);
	// Only the input held in the flip buffer is discarded here. Returning 0 lets the driver and
	// then the discipline see the same request for their own queues.
	case TCFLSH:
		if (arg == TCIFLUSH || arg == TCIOFLUSH)
			tty_buffer_discard(tty);
		return 0;
	default:
		return 0;
	}
}

} // namespace

long
tty_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	tty_struct *tty = file_tty(f);
	if (!valid_terminal(tty, f))
		return -EINVAL;
	tty_struct *real = settings_real_terminal(tty);

	// Must come before the generic requests, which do not check job control for breaks and
	// TIOCSETD themselves.
	int result = ioctl_precheck(tty, cmd);
	if (result)
		return result;
	if (tty_generic_ioctl(tty, real, f, cmd, arg, &result))
		return result;

	if (tty->ops && tty->ops->ioctl) {
		// Only -EIOCTL_UNKNOWN passes the request on to the discipline; any other result, errors
		// included, is final.
		result = tty->ops->ioctl(tty, cmd, arg);
		if (result != -EIOCTL_UNKNOWN)
			return result;
	}
	ldisc_instance *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -ENOTTY;
	result = ld->ops->ioctl ? ld->ops->ioctl(tty, f, cmd, arg) : -EINVAL;
	if (ld)
		tty_ldisc_deref(ld);
	// -EIOCTL_UNKNOWN is a kernel-internal code, so it is turned into -ENOTTY before it can reach
	// user space. A discipline with no ioctl hook yields -EINVAL instead.
	return result == -EIOCTL_UNKNOWN ? -ENOTTY : result;
}

} // namespace kernel
