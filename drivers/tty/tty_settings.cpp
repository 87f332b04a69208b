// Terminal settings: the default settings, installing new settings (locked settings kept,
// the pseudo-terminal master told about flow-control changes, the driver and the
// discipline told), settings from a program in the three user forms and the old records,
// the mode requests, and the flow and flush requests the disciplines share.
//
// Locks: termios_rwsem for writing while settings change (the driver's and the
// discipline's set_termios run under it), for reading while they are copied out. Requests
// that drain output sleep outside it.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/sched/wait.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_termios.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>

#include "tty_settings_common.h"

namespace kernel {

// Each request that changes settings builds a complete termios from the current one, lays the
// caller's record over it and, except for locks and soft carrier, passes it to tty_set_termios.
// That function applies the locks, tells a packet-mode master, then the driver and last the
// discipline, all under one write lock. n_tty_ioctl_helper is the entry for disciplines: it
// handles flow and flush requests itself and passes the rest to tty_mode_ioctl. Older, smaller
// records are translated to and from the same termios, so no second copy of the settings exists.
const termios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCARET | ECHOKERASE,
	.c_line = 0,
	// INTR QUIT ERASE KILL MIN TIME EOL2 - START STOP SUSP - REPRINT DISCARD WERASE LNEXT
	// EOF EOL.
	.c_cc = {0x03, 0x1c, 0x7f, 0x15, 1, 0, 0, 0, 0x11, 0x13, 0x1a, 0, 0x12, 0x0f, 0x17, 0x16,
		 0x04, 0},
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

namespace {

// Packet status bits a pseudo-terminal master's reader sees (low byte of ctrl).
constexpr unsigned long PKT_FLOW_STOP = 0x10;	// output flow control off
constexpr unsigned long PKT_FLOW_START = 0x20;	// XON/XOFF flow control on
constexpr unsigned long PKT_EXTEDIT = 0x40;	// editing moved to the other side
// Lies above the low byte, so changing the status bits leaves the mode alone.
constexpr unsigned long CTRL_PACKET_MODE = 0x100;

// Puts back the old value wherever a lock is set, so locked changes are dropped silently and not
// reported as errors.
void
keep_locked(termios *t, const termios *old, const termios *locked)
{
	auto keep = [](tcflag_t now, tcflag_t before, tcflag_t lock) {
		// With now 0x1, before 0x6 and lock 0x4, the result is 0x1 | 0x4 = 0x5: the locked bit
		// survives and the others follow the request.
		return (now & ~lock) | (before & lock);
	};
	t->c_iflag = keep(t->c_iflag, old->c_iflag, locked->c_iflag);
	t->c_oflag = keep(t->c_oflag, old->c_oflag, locked->c_oflag);
	t->c_cflag = keep(t->c_cflag, old->c_cflag, locked->c_cflag);
	t->c_lflag = keep(t->c_lflag, old->c_lflag, locked->c_lflag);
	// The line number and the control characters are locked whole: a nonzero lock value keeps the
	// old one.
	if (locked->c_line)
		t->c_line = old->c_line;
	for (int i = 0; i < NCCS; i++)
		if (locked->c_cc[i])
			t->c_cc[i] = old->c_cc[i];
}

// True only for the standard characters, DC1 to start and DC3 to stop. With IXON on but STOP
// remapped, it reports no flow control, so a master does not act on characters that mean something
// else here.
bool
xon_xoff_flow(const termios *t)
{
	return (t->c_iflag & IXON) && t->c_cc[VSTART] == 0x11 && t->c_cc[VSTOP] == 0x13;
}

// Tells a packet-mode master that flow control or the editing side changed.
void
notify_packet_master(tty_struct *tty, const termios *old)
{
	tty_struct *link = tty->link;
	// A terminal with no other side, or whose other side is not in packet mode, has nobody to
	// tell.
	if (!link || !(link->ctrl & CTRL_PACKET_MODE))
		return;
	// Either old or new EXTEDIT counts, so turning it off is reported as well as turning it on.
	bool extproc = (old->c_lflag | tty->termios.c_lflag) & EXTEDIT;
	bool old_flow = xon_xoff_flow(old);
	bool new_flow = xon_xoff_flow(&tty->termios);
	if (old_flow == new_flow && !extproc)
		return;
	{
		irq_guard guard;
		if (old_flow != new_flow) {
			// Both flow bits are cleared first, so an unread earlier change is replaced and the
			// reader never sees stop and start together.
			tty->ctrl &= ~(PKT_FLOW_STOP | PKT_FLOW_START);
			tty->ctrl |= new_flow ? PKT_FLOW_START : PKT_FLOW_STOP;
		}
		if (extproc)
			tty->ctrl |= PKT_EXTEDIT;
	}
	// The status is kept on this side, but the reader to wake sleeps on the other one.
	wake_up_interruptible(&link->read_wait);
}

// Reads the user's record over t in the form options name.
int
read_user_termios(termios *t, unsigned long arg, int options)
{
	// The record has 16-bit flag words, so the upper halves come from t: 0x00015678 with 0x1234
	// from the user becomes 0x00011234. Control characters past NCC stay as they were too.
	if (options & TERMIOS_TERMIO) {
		termio tio;
		if (copy_from_user(&tio, settings_user_arg<const void>(arg), sizeof(tio)))
			return -EFAULT;
		auto low16 = [](tcflag_t word, u16 v) { return (word & 0xffff0000u) | v; };
		t->c_iflag = low16(t->c_iflag, tio.c_iflag);
		t->c_oflag = low16(t->c_oflag, tio.c_oflag);
		t->c_cflag = low16(t->c_cflag, tio.c_cflag);
		t->c_lflag = low16(t->c_lflag, tio.c_lflag);
		t->c_line = tio.c_line;
		memcpy(t->c_cc, tio.c_cc, NCC);
		return 0;
	}
	// The short form overwrites only the start of t; the rest keeps what the caller loaded, so t
	// must be filled beforehand.
	size_t size = options & TERMIOS_OLD ? TERMIOS_SHORT_SIZE : sizeof(termios);
	return copy_from_user(t, settings_user_arg<const void>(arg), size) ? -EFAULT : 0;
}

int
set_termios_user(tty_struct *tty, unsigned long arg, int options)
{
	// The job-control check comes first, so a caller that may not change the terminal does not
	// flush or drain it.
	int err = tty_check_change(tty);
	if (err)
		return err;
	termios t;
	// The current settings are the base that the shorter forms are laid over.
	tty_copy_termios(tty, &t);
	err = read_user_termios(&t, arg, options);
	if (err)
		return err;
	// The speed fields always hold real rates.
	speed_t ispeed = tty_termios_input_baud_rate(&t);
	// Both rates are worked out before either is stored, so that neither calculation sees a
	// half-updated record.
	speed_t ospeed = tty_termios_baud_rate(&t);
	t.c_ispeed = ispeed;
	t.c_ospeed = ospeed;

	// The flush discards unread input only. It follows the user copy, so a bad address loses no
	// data.
	if (options & TERMIOS_FLUSH) {
		if (ldisc_instance *ld = tty_ldisc_ref(tty)) {
			if (ld->ops->flush_buffer)
				ld->ops->flush_buffer(tty);
			if (ld)
				tty_ldisc_deref(ld);
		}
	}
	if (options & TERMIOS_WAIT) {
		// An error while draining leaves the old settings in force, though a requested flush has
		// already happened.
		err = settings_drain_output(tty);
		if (err)
			return err;
	}
	return tty_set_termios(tty, &t);
}

// The record holds 16 bits per flag word, so the upper halves are cut off; the set request fills
// them in again from the live settings.
int
get_termio(tty_struct *tty, unsigned long arg)
{
	termios t;
	tty_copy_termios(tty, &t);
	termio tio = {
		.c_iflag = u16(t.c_iflag),
		.c_oflag = u16(t.c_oflag),
		.c_cflag = u16(t.c_cflag),
		.c_lflag = u16(t.c_lflag),
		.c_line = t.c_line,
		.c_cc = {},
	};
	memcpy(tio.c_cc, t.c_cc, NCC);
	return copy_to_user(settings_user_arg<void>(arg), &tio, sizeof(tio)) ? -EFAULT : 0;
}

// The caller's size picks the short or the full record. The copy to the user is made from a local
// snapshot after the semaphore is released.
int
get_termios(tty_struct *tty, unsigned long arg, size_t size)
{
	termios t;
	tty_copy_termios(tty, &t);
	return copy_to_user(settings_user_arg<void>(arg), &t, size) ? -EFAULT : 0;
}

int
get_locked_termios(tty_struct *tty, unsigned long arg)
{
	down_read(&tty->termios_rwsem);
	termios t = tty->termios_locked;
	up_read(&tty->termios_rwsem);
	return copy_to_user(settings_user_arg<void>(arg), &t, TERMIOS_SHORT_SIZE) ? -EFAULT : 0;
}

int
set_locked_termios(tty_struct *tty, unsigned long arg)
{
	// Locks bind all later changes to the terminal, so setting them needs administrator rights,
	// while reading them does not.
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	termios t;
	down_read(&tty->termios_rwsem);
	// Loaded first because the user supplies only the short form; the tail keeps its current lock
	// values.
	t = tty->termios_locked;
	up_read(&tty->termios_rwsem);
	if (copy_from_user(&t, settings_user_arg<const void>(arg), TERMIOS_SHORT_SIZE))
		return -EFAULT;
	down_write(&tty->termios_rwsem);
	tty->termios_locked = t;
	up_write(&tty->termios_rwsem);
	return 0;
}

int
get_soft_carrier(tty_struct *tty, unsigned long arg)
{
	int clocal = (tty->termios.c_cflag & CLOCAL) ? 1 : 0;
	return put_user(clocal, settings_user_arg<int>(arg));
}

// Changes CLOCAL alone, in place, and does not go through tty_set_termios, so the discipline is
// not told.
int
set_soft_carrier(tty_struct *tty, unsigned long arg)
{
	int value;
	if (get_user(value, settings_user_arg<const int>(arg)))
		return -EFAULT;
	down_write(&tty->termios_rwsem);
	termios old = tty->termios;
	tty->termios.c_cflag = (tty->termios.c_cflag & ~CLOCAL) | (value ? CLOCAL : 0);
	if (tty->ops && tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	// The driver may put the bit back in its set_termios; comparing afterwards turns that into
	// -EINVAL.
	bool refused = bool(tty->termios.c_cflag & CLOCAL) != bool(value);
	up_write(&tty->termios_rwsem);
	return refused ? -EINVAL : 0;
}

int
get_sgttyb(tty_struct *tty, unsigned long arg)
{
	termios t;
	tty_copy_termios(tty, &t);
	int flags = 0;
	// With line editing off, signal characters decide the old mode: still working means CBREAK,
	// off means RAW. With editing on, neither flag is reported.
	if (!(t.c_lflag & ICANON))
		flags |= t.c_lflag & ISIG ? SGTTY_CBREAK : SGTTY_RAW;
	if (t.c_lflag & ECHO)
		flags |= SGTTY_ECHO;
	if ((t.c_oflag & OPOST) && (t.c_oflag & ONLCR))
		flags |= SGTTY_CRMOD;
	sgttyb sg = {
		.sg_ispeed = u8(t.c_ispeed),
		.sg_ospeed = u8(t.c_ospeed),
		.sg_erase = t.c_cc[VERASE],
		.sg_kill = t.c_cc[VKILL],
		.sg_flags = flags,
	};
	return copy_to_user(settings_user_arg<void>(arg), &sg, sizeof(sg)) ? -EFAULT : 0;
}

// Starts from line mode and then lets the flags take things away. RAW is applied after CBREAK, so
// it wins when both are given: signals go off as well as editing.
void
apply_sgttyb_flags(termios *t, int flags)
{
	t->c_iflag = ICRNL | IXON;
	t->c_oflag = 0;
	t->c_lflag = ISIG | ICANON;
	if (flags & SGTTY_CBREAK) {
		t->c_iflag = 0;
		t->c_lflag &= ~ICANON;
	}
	if (flags & SGTTY_ECHO)
		t->c_lflag |= ECHO | ECHOE | ECHOK | ECHOCARET | ECHOKERASE | IEXTEN;
	if (flags & SGTTY_CRMOD)
		t->c_oflag |= OPOST | ONLCR;
	if (flags & SGTTY_RAW) {
		t->c_iflag = 0;
		t->c_lflag &= ~(ISIG | ICANON);
	}
	// Without line editing a read should return as soon as one byte is there, with no timer; the
	// old interface has no fields for these two values.
	if (!(t->c_lflag & ICANON)) {
		t->c_cc[VMIN] = 1;
		t->c_cc[VTIME] = 0;
	}
}

int
set_sgttyb(tty_struct *tty, unsigned long arg)
{
	int err = tty_check_change(tty);
	if (err)
		return err;
	sgttyb sg;
	if (copy_from_user(&sg, settings_user_arg<const void>(arg), sizeof(sg)))
		return -EFAULT;
	termios t;
	tty_copy_termios(tty, &t);
	t.c_cc[VERASE] = sg.sg_erase;
	t.c_cc[VKILL] = sg.sg_kill;
	apply_sgttyb_flags(&t, sg.sg_flags);
	// The record's speed bytes are not used; the current rates are encoded again into the
	// settings.
	tty_termios_encode_baud_rate(&t, t.c_ispeed, t.c_ospeed);
	return tty_set_termios(tty, &t);
}

int
get_ltchars(tty_struct *tty, unsigned long arg)
{
	termios t;
	tty_copy_termios(tty, &t);
	// There is no separate slot for t_dsuspc, so it repeats the suspend character, and set_ltchars
	// ignores it. t_flushc is kept in the VEOL2 slot.
	ltchars lt = {
		.t_suspc = t.c_cc[VSUSP],
		.t_dsuspc = t.c_cc[VSUSP],
		.t_rprntc = t.c_cc[VREPRINT],
		.t_flushc = t.c_cc[VEOL2],
		.t_werasc = t.c_cc[VWERASE],
		.t_lnextc = t.c_cc[VLNEXT],
	};
	return copy_to_user(settings_user_arg<void>(arg), &lt, sizeof(lt)) ? -EFAULT : 0;
}

int
set_ltchars(tty_struct *tty, unsigned long arg)
{
	ltchars lt;
	if (copy_from_user(&lt, settings_user_arg<const void>(arg), sizeof(lt)))
		return -EFAULT;
	termios t;
	tty_copy_termios(tty, &t);
	t.c_cc[VSUSP] = lt.t_suspc;
	t.c_cc[VREPRINT] = lt.t_rprntc;
	t.c_cc[VEOL2] = lt.t_flushc;
	t.c_cc[VWERASE] = lt.t_werasc;
	t.c_cc[VLNEXT] = lt.t_lnextc;
	return tty_set_termios(tty, &t);
}

// An unknown selector is refused before anything is discarded. A null ld is allowed: the input
// half is then skipped and the result is still 0.
int
tty_flush_by_queue(tty_struct *tty, ldisc_instance *ld, unsigned long selector)
{
	bool input = selector == TCIFLUSH || selector == TCIOFLUSH;
	bool output = selector == TCOFLUSH || selector == TCIOFLUSH;
	if (!input && !output)
		return -EINVAL;
	if (input && ld && ld->ops->flush_buffer) {
		ld->ops->flush_buffer(tty);
		// Emptying the input buffer makes room, so a sender that was held back is let go.
		tty_unthrottle(tty);
	}
	if (output)
		tty_driver_flush_buffer(tty);
	return 0;
}

int
flow_request(tty_struct *tty, unsigned long arg)
{
	int err = tty_check_change(tty);
	if (err)
		return err;
	switch (arg) {
	case TCOOFF: {
		irq_guard guard;
		// The flag makes repeated requests harmless and records that the user asked for the stop.
		// TCOON therefore restarts only output stopped this way.
		if (!(tty->flow & TTY_FLOW_USER_STOPPED)) {
			tty->flow |= TTY_FLOW_USER_STOPPED;
			tty_stop_unlocked(tty);
		}
		return 0;
	}
	case TCOON: {
		irq_guard guard;
		if (tty->flow & TTY_FLOW_USER_STOPPED) {
			tty->flow &= ~TTY_FLOW_USER_STOPPED;
			tty_start_unlocked(tty);
		}
		return 0;
	}
	case TCIOFF:
	case TCION: {
		// Input is paused or resumed by sending the other end this terminal's own STOP or START
		// character. A zero character means it is disabled, which counts as success with nothing
		// sent.
		down_read(&tty->termios_rwsem);
		cc_t c = tty->termios.c_cc[arg == TCIOFF ? VSTOP : VSTART];
		up_read(&tty->termios_rwsem);
		if (c == 0)
			return 0;
		return tty_send_flow_char(tty, char(c));
	}
	default:
		return -EINVAL;
	}
}

} // namespace

// Installing settings.

int
tty_set_termios(tty_struct *tty, const termios *new_termios)
{
	down_write(&tty->termios_rwsem);
	// The driver and the discipline get these old settings to work out what changed.
	termios old = tty->termios;
	tty->termios = *new_termios;
	// Locks are applied before anyone is told, so the master, driver and discipline never see a
	// change that was refused.
	keep_locked(&tty->termios, &old, &tty->termios_locked);
	notify_packet_master(tty, &old);
	if (tty->ops && tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	else
		tty_termios_copy_hw(&tty->termios, &old);
	// The discipline comes after the driver, so it sees what the driver accepted. If none can be
	// referenced at the moment, this step is skipped.
	if (ldisc_instance *ld = tty_ldisc_ref(tty)) {
		if (ld->ops->set_termios)
			ld->ops->set_termios(tty, &old);
		if (ld)
			tty_ldisc_deref(ld);
	}
	up_write(&tty->termios_rwsem);
	return 0;
}

void
tty_copy_termios(tty_struct *tty, termios *dest)
{
	down_read(&tty->termios_rwsem);
	*dest = tty->termios;
	up_read(&tty->termios_rwsem);
}

// The mode requests.

int
tty_mode_ioctl(tty_struct *tty, file *f, unsigned cmd, unsigned long arg)
{
	(void)f;
	// The requests below act on the terminal chosen here, which may differ from the one the file
	// is open on.
	tty_struct *real = settings_real_terminal(tty);
	switch (cmd) {
	case TCGETA:
		return get_termio(real, arg);
	case TCSETA:
		// The options say which record form to read and whether to drain or flush first; 0, as for
		// TCSETS2, means the full record applied at once.
		return set_termios_user(real, arg, TERMIOS_TERMIO);
	case TCSETAW:
		return set_termios_user(real, arg, TERMIOS_TERMIO | TERMIOS_WAIT);
	case TCSETAF:
		return set_termios_user(real, arg, TERMIOS_TERMIO | TERMIOS_WAIT | TERMIOS_FLUSH);
	case TCGETS:
		return get_termios(real, arg, TERMIOS_SHORT_SIZE);
	case TCSETS:
		return set_termios_user(real, arg, TERMIOS_OLD);
	case TCSETSW:
		return set_termios_user(real, arg, TERMIOS_OLD | TERMIOS_WAIT);
	case TCSETSF:
		return set_termios_user(real, arg, TERMIOS_OLD | TERMIOS_WAIT | TERMIOS_FLUSH);
	case TCGETS2:
		return get_termios(real, arg, sizeof(termios));
	case TCSETS2:
		return set_termios_user(real, arg, 0);
	case TCSETSW2:
		return set_termios_user(real, arg, TERMIOS_WAIT);
	case TCSETSF2:
		return set_termios_user(real, arg, TERMIOS_WAIT | TERMIOS_FLUSH);
	case TIOCGLCKTRMIOS:
		return get_locked_termios(real, arg);
	case TIOCSLCKTRMIOS:
		return set_locked_termios(real, arg);
	case TIOCGSOFTCAR:
		return get_soft_carrier(real, arg);
	case TIOCSSOFTCAR:
		return set_soft_carrier(real, arg);
	case TIOCGETP:
		return get_sgttyb(real, arg);
	case TIOCSETP:
	// Both old set requests do the same here: neither drains output nor flushes input.
	case TIOCSETN:
		return set_sgttyb(real, arg);
	case TIOCGLTC:
		return get_ltchars(real, arg);
	case TIOCSLTC:
		return set_ltchars(real, arg);
	default:
		// Tells the caller that the request was not recognised, as opposed to having failed.
		return -EIOCTL_UNKNOWN;
	}
}

int
tty_perform_flush(tty_struct *tty, unsigned long selector)
{
	int err = tty_check_change(tty);
	if (err)
		return err;
	// Waits for the discipline if it is being changed, unlike the plain tty_ldisc_ref used when
	// setting termios, so the input flush is not skipped for that reason.
	ldisc_instance *ld = tty_ldisc_ref_wait(tty);
	err = tty_flush_by_queue(tty, ld, selector);
	if (ld)
		tty_ldisc_deref(ld);
	return err;
}

// Flow and flush requests act on the terminal given, while the mode requests may be redirected to
// another by tty_mode_ioctl.
int
n_tty_ioctl_helper(tty_struct *tty, file *f, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case TCXONC:
		return flow_request(tty, arg);
	case TCFLSH:
		return tty_perform_flush(tty, arg);
	default:
		return tty_mode_ioctl(tty, f, cmd, arg);
	}
}

} // namespace kernel
