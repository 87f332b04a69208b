// N_TTY's read side and its operation table: canonical (line by line) and non-canonical
// (VMIN/VTIME) reads from the read ring, poll, and the discipline's open, close, flush,
// set_termios, fasync, chars_in_buffer and ioctl.
//
// Readers are serialised by atomic_read_lock and hold termios_rwsem for reading, so they
// run beside the receive work but never beside a flush or set_termios (write holds).
#include <asm/mm/pgtable.h>
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/exit.h>
#include <kernel/time/jiffies.h>
#include <kernel/locking/mutex.h>
#include <kernel/sched/pid.h>
#include <kernel/file/poll.h>
#include <kernel/printk/printk.h>
#include <kernel/locking/rwsem.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/sched/task_state.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flip.h>
#include <kernel/tty/tty_flow.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_termios.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/sched/wait.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/signal.h>

#include "n_tty_state.h"

namespace kernel {

namespace {

// Copies received bytes from the ring to user space and keeps the per-terminal record in step with
// the terminal's settings. n_tty_open allocates the record and runs n_tty_set_termios with no old
// settings, so the mode bits exist before the first read; n_tty_close frees it. A read passes job
// control, waits until input_available holds, then copies with copy_line or copy_raw, which
// advance rx_tail and so hand ring space back. Ring positions are free-running u32 counters,
// masked only for indexing, so differences between them stay right across a wrap. wake_count is
// shared by readers, poll and fasync as their wakeup threshold.
constexpr unsigned REQ_BYTES_READABLE = 0x467f;
constexpr unsigned REQ_BYTES_UNSENT = 0x7472;
constexpr unsigned long PACKET_MODE = 0x100;	// tty_struct::ctrl bit 8
constexpr unsigned long PACKET_STATUS = 0xff;
constexpr unsigned long PACKET_FLUSHREAD = 0x01;

bool
packet_mode(const tty_struct *tty)
{
	return tty->ctrl & PACKET_MODE;
}

// Packet mode is a bit in the peer's ctrl, but the status bits are kept in this side's ctrl, where
// the peer's read and poll find them through their own link. Interrupts are off because n_tty_read
// also rewrites these bits.
void
packet_flush_notify(tty_struct *tty)
{
	tty_struct *link = tty->link;
	if (!link)
		return;
	irq_guard irqs;
	if (packet_mode(link)) {
		tty->ctrl |= PACKET_FLUSHREAD;
		wake_up_interruptible(&link->read_wait);
	}
}

// In canonical mode only finished lines count, so a half-typed line is not input. EXTEDIT falls
// through to the byte count even in canonical mode.
bool
input_available(tty_struct *tty, bool poll)
{
	n_tty_state *ld = n_tty_data(tty);
	if ((ld->mode & NTTY_CANONICAL) && !n_tty_lflag(tty, EXTEDIT))
		return ld->line_end != ld->rx_tail;
	// Poll holds out for VMIN bytes when no VTIME is set, while a read takes what is there and
	// collects the rest itself. With VMIN 5, VTIME 0 and 3 bytes stored, poll sees nothing but a
	// read copies the 3.
	u32 amount = 1;
	if (poll && !n_tty_cc(tty, VTIME) && n_tty_cc(tty, VMIN))
		amount = n_tty_cc(tty, VMIN);
	return n_tty_stored(ld) >= amount;
}

u32
readable_count(tty_struct *tty)
{
	n_tty_state *ld = n_tty_data(tty);
	return (ld->mode & NTTY_CANONICAL) ? ld->line_end - ld->rx_tail : n_tty_stored(ld);
}

// A pty has no line to unthrottle, so its peer's writers are woken instead. Nothing is done while
// more than the threshold is still readable or when the terminal has no openers left.
void
unthrottle_on_read(tty_struct *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY) {
		if (readable_count(tty) <= TTY_THRESHOLD_UNTHROTTLE && tty->count) {
			n_tty_set_room(tty);
			if (tty->link)
				tty_wakeup(tty->link);
		}
		return;
	}
	for (;;) {
		// The pending mark is set anew before each look at the count, and cleared only when the
		// loop is left.
		tty->flow_change = FLOW_UNTHROTTLE_PENDING;
		if (readable_count(tty) > TTY_THRESHOLD_UNTHROTTLE || !tty->count)
			break;
		n_tty_set_room(tty);
		if (!tty_unthrottle_checked(tty))
			break;
	}
	tty->flow_change = 0;
}

user_ptr<char>
user_at(user_ptr<char> base, size_t offset)
{
	return user_ptr<char>(base.unsafe_address() + offset);
}

// Raw bytes from rx_tail up to the ring's end, to buf + done: the number not copied.
size_t
copy_raw(tty_struct *tty, user_ptr<char> buf, size_t &done, size_t &nr)
{
	n_tty_state *ld = n_tty_data(tty);
	u32 tail = ld->rx_tail & N_TTY_BUF_MASK;
	size_t n = n_tty_stored(ld);
	// One call stops at the ring's end, which is why n_tty_read calls this twice. With rx_tail 10
	// bytes short of the end and 30 stored, the first call copies 10 and the second 20, if nr
	// allows.
	if (n > N_TTY_BUF_SIZE - tail)
		n = N_TTY_BUF_SIZE - tail;
	if (n > nr)
		n = nr;
	size_t missed = n ? copy_to_user(user_at(buf, done), &ld->rx_ring[tail], n) : 0;
	// Only the bytes that reached the user are consumed. After a partial fault n_tty_read
	// therefore returns their count rather than -EFAULT.
	n -= missed;
	// The byte is examined before rx_tail moves, because after that the receive side may reuse its
	// slot.
	bool eof_byte = n == 1 && ld->rx_ring[tail] == n_tty_cc(tty, VEOF);
	ld->rx_tail += u32(n);
	if (n_tty_lflag(tty, EXTEDIT) && (ld->mode & NTTY_CANONICAL) && eof_byte &&
	    !n_tty_stored(ld))
		n = 0;	// a lone EOF reads as end of file
	done += n;
	nr -= n;
	return missed;
}

// The first line end in [from, to) of the bitmap, or to.
u32
find_line_end(const n_tty_state *ld, u32 from, u32 to)
{
	for (u32 i = from; i < to; i++)
		if ((ld->line_ends[i / 32] >> (i % 32)) & 1)
			return i;
	return to;
}

enum class line_copy { done, eof_push, fault };

// Copies at most one line, or as much of it as nr allows. A fault returns before any position or
// mark changes, so the same line can be read again.
line_copy
copy_line(tty_struct *tty, user_ptr<char> buf, size_t &done, size_t &nr)
{
	n_tty_state *ld = n_tty_data(tty);
	size_t n = n_tty_stored(ld);
	if (n > nr)
		n = nr;
	if (!n)
		return line_copy::done;
	u32 tail = ld->rx_tail & N_TTY_BUF_MASK;
	// The search covers [tail, size) and then, if the data wraps, [0, more). With tail 5 bytes
	// before the ring's end and n of 8, more is 3; a line end at index 1 gives 1 + 5 = 6, and one
	// more for the line end itself makes 7.
	u32 size = tail + n < N_TTY_BUF_SIZE ? tail + u32(n) : N_TTY_BUF_SIZE;
	u32 eol = find_line_end(ld, tail, size);
	u32 more = u32(n) - (size - tail);
	bool found;
	if (eol == size && more) {
		eol = find_line_end(ld, 0, more);
		found = eol != more;
	} else {
		found = eol != size;
	}
	n = eol >= tail ? eol - tail : eol + N_TTY_BUF_SIZE - tail;
	if (found)
		n++;
	size_t consumed = n;
	bool eof_push = false;
	// A zero byte marked as a line end stands for EOF. In a pushed line the mark was merely put on
	// the last stored byte, so a zero there is data and is copied.
	if (found && !(ld->mode & NTTY_LINE_PUSHED) && ld->rx_ring[eol] == 0) {
		n--;	// the EOF is consumed, not copied
		// Tells a leftover EOF from a real end of file. If "abc" and EOF are read with nr 3, the
		// next read finds just the EOF with rx_tail past line_begin, and must go on to the next
		// line rather than return 0. An EOF at the start of a line does return 0.
		eof_push = !n && ld->rx_tail != ld->line_begin;
	}
	size_t first = n < N_TTY_BUF_SIZE - tail ? n : N_TTY_BUF_SIZE - tail;
	if (first && copy_to_user(user_at(buf, done), &ld->rx_ring[tail], first))
		return line_copy::fault;
	if (n > first && copy_to_user(user_at(buf, done + first), &ld->rx_ring[0], n - first))
		return line_copy::fault;
	done += n;
	nr -= n;
	// The mark is cleared before rx_tail gives the slot back; the other order could wipe a mark
	// just set for a new byte there.
	if (found)
		n_tty_line_end_clear(ld, eol);
	ld->rx_tail += u32(consumed);
	if (found) {
		if (!(ld->mode & NTTY_LINE_PUSHED))
			ld->line_begin = ld->rx_tail;
		else
			ld->mode &= ~NTTY_LINE_PUSHED;
	}
	return eof_push ? line_copy::eof_push : line_copy::done;
}

bool
console_redirect_file(const file *f)
{
	return f && f->ops == &console_file_ops;
}

// A read of the controlling terminal from outside its foreground group: 0 to go on, -EIO or
// -ERESTARTSYS (with SIGTTIN sent to the caller's group).
int
job_control_read(tty_struct *tty, file *f)
{
	if (console_redirect_file(f))
		return 0;
	tty_struct *ctty = get_current_tty();
	// The reference can go at once, since ctty is only compared below and not followed.
	tty_kref_put(ctty);
	if (ctty != tty)
		return 0;
	task_struct *self = get_current();
	pid *own = get_task_pid(self, PIDTYPE_PGID);
	int result = 0;
	{
		irq_guard irqs;
		if (!tty->pgrp)
			printk(KERN_ERR "n_tty_read: no tty->pgrp!\n");
		else if (tty->pgrp != own)
			result = -ERESTARTSYS;
	}
	if (result) {
		// A SIGTTIN that is blocked or ignored would not stop the caller, and a restarted read
		// would come straight back here, so these cases fail with -EIO. The same goes for an
		// orphaned group, which has no shell to resume it.
		if (sigset_has(&self->blocked, SIGTTIN) ||
		    self->sighand->action[SIGTTIN - 1].handler == SIG_IGN ||
		    current_pgrp_orphaned())
			result = -EIO;
		else
			(void)kill_pgrp(own, SIGTTIN, 1);
	}
	put_pid(own);
	return result;
}

// Returns the bytes copied if there are any, even when a fault, signal or hangup ended the loop;
// the error shows only when nothing was copied.
ssize_t
n_tty_read(tty_struct *tty, file *f, user_ptr<char> buf, size_t nr)
{
	n_tty_state *ld = n_tty_data(tty);
	int error = job_control_read(tty, f);
	if (error)
		return error;
	bool nonblocking = f && (f->flags & O_NONBLOCK);
	if (nonblocking) {
		if (!mutex_trylock(&ld->atomic_read_lock))
			return -EAGAIN;
	} else if (mutex_lock_interruptible(&ld->atomic_read_lock)) {
		return -ERESTARTSYS;
	}
	down_read(&tty->termios_rwsem);

	// With VMIN set, the first wait has no limit and VTIME bounds only the gaps after data has
	// arrived. With VMIN 0, VTIME bounds the wait from the start and one byte is enough; VTIME 5
	// gives 50 ticks, and VTIME 0 gives a timeout of 0, so the read never sleeps. Canonical reads
	// keep minimum at 0 and end after one line.
	u32 minimum = 0;
	long time = 0;
	long timeout = MAX_WAIT_TIMEOUT;
	if (!(ld->mode & NTTY_CANONICAL)) {
		u32 vmin = n_tty_cc(tty, VMIN);
		u32 vtime = n_tty_cc(tty, VTIME);
		if (vmin) {
			minimum = vmin;
			time = long(vtime) * 10;
			if (time)
				ld->wake_count = 1;
			else if (!waitqueue_active(&tty->read_wait) || ld->wake_count > vmin)
				ld->wake_count = vmin;
		} else {
			timeout = long(vtime) * 10;
			minimum = ld->wake_count = 1;
		}
	}

	bool packet = packet_mode(tty);
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), woken_wake_function);
	add_wait_queue(&tty->read_wait, &wait);

	size_t done = 0;
	ssize_t result = 0;
	while (nr) {
		if (packet && tty->link && (tty->link->ctrl & PACKET_STATUS)) {
			// A status byte is returned in a read of its own; if data was already copied, it stays
			// pending for the next read.
			if (done)
				break;
			u8 status;
			{
				// Fetching and clearing are one step with interrupts off, so a status bit set in
				// between is not lost.
				irq_guard irqs;
				status = u8(tty->link->ctrl & PACKET_STATUS);
				tty->link->ctrl &= ~PACKET_STATUS;
			}
			if (copy_to_user(buf, &status, 1)) {
				result = -EFAULT;
				break;
			}
			done = 1;
			nr--;
			break;
		}
		u32 copied = u32(done);
		// Lowers the threshold to what is still needed: minimum 10 with 7 copied gives 3. The
		// first test keeps the unsigned subtraction from wrapping.
		if (minimum > copied && minimum - copied < ld->wake_count)
			ld->wake_count = minimum - copied;

		if (!input_available(tty, false)) {
			// Bytes sent before the peer closed may still be on their way to the ring, so the feed
			// is waited for and the ring checked again before -EIO.
			if (tty_flag_test(tty, TTYF_PEER_CLOSED)) {
				up_read(&tty->termios_rwsem);
				tty_buffer_wait_feed(tty);
				down_read(&tty->termios_rwsem);
				if (!input_available(tty, false)) {
					result = -EIO;
					break;
				}
			} else {
				// This comes before the O_NONBLOCK test, so a read with VMIN 0 and VTIME 0 returns
				// 0 and not -EAGAIN when there is no input.
				if (tty_hung_up_p(f) || !timeout)
					break;
				if (nonblocking) {
					result = -EAGAIN;
					break;
				}
				if (signal_pending(get_current())) {
					result = -ERESTARTSYS;
					break;
				}
				n_tty_set_room(tty);
				// With the lock dropped, a flush or set_termios can run during the sleep. The loop
				// then looks at the mode and the ring afresh, but minimum, time and packet keep
				// their values from entry. A wakeup that arrives before wait_woken sleeps is
				// remembered in the entry.
				up_read(&tty->termios_rwsem);
				timeout = wait_woken(&wait, TASK_INTERRUPTIBLE, timeout);
				down_read(&tty->termios_rwsem);
				continue;
			}
		}

		// Data in packet mode is led by a zero byte that counts towards the result, so a read of
		// 10 carries at most 9 bytes of data.
		if (packet && !done) {
			u8 zero = 0;
			if (copy_to_user(buf, &zero, 1)) {
				result = -EFAULT;
				break;
			}
			done = 1;
			nr--;
		}
		if ((ld->mode & NTTY_CANONICAL) && !n_tty_lflag(tty, EXTEDIT)) {
			line_copy r = copy_line(tty, buf, done, nr);
			if (r == line_copy::eof_push)
				continue;
			if (r == line_copy::fault) {
				result = -EFAULT;
				break;
			}
		} else if (copy_raw(tty, buf, done, nr) || copy_raw(tty, buf, done, nr)) {
			result = -EFAULT;
			break;
		}
		unthrottle_on_read(tty);
		if (done >= minimum)
			break;
		// Each batch restarts the gap timer.
		if (time)
			timeout = time;
	}
	n_tty_set_room(tty);
	up_read(&tty->termios_rwsem);
	remove_wait_queue(&tty->read_wait, &wait);
	if (!waitqueue_active(&tty->read_wait))
		ld->wake_count = minimum;
	mutex_unlock(&ld->atomic_read_lock);
	return done ? ssize_t(done) : result;
}

// Both queues are registered before the state is examined, so a change after the check still wakes
// the poller.
u32
n_tty_poll(tty_struct *tty, file *f, poll_registration *reg)
{
	n_tty_state *ld = n_tty_data(tty);
	poll_register_wait(f, &tty->read_wait, reg);
	poll_register_wait(f, &tty->write_wait, reg);
	u32 mask = 0;
	if (tty_flag_test(tty, TTYF_PEER_CLOSED))
		mask |= POLLHUP;
	if (input_available(tty, true)) {
		mask |= POLLIN | POLLRDNORM;
	} else if (mask & POLLHUP) {
		tty_buffer_wait_feed(tty);
		if (input_available(tty, true))
			mask |= POLLIN | POLLRDNORM;
	}
	if (packet_mode(tty) && tty->link && (tty->link->ctrl & PACKET_STATUS))
		mask |= POLLPRI | POLLIN | POLLRDNORM;
	if (tty_hung_up_p(f))
		mask |= POLLHUP;
	// The threshold is armed only when there is nothing to report, and with the same VMIN rule
	// that input_available applies to a poll.
	if (!(mask & (POLLHUP | POLLIN | POLLRDNORM))) {
		u8 vmin = n_tty_cc(tty, VMIN);
		ld->wake_count = vmin && !n_tty_cc(tty, VTIME) ? vmin : 1;
	}
	if (tty->ops->write && !mutex_is_locked(&tty->atomic_write_lock) &&
	    tty_chars_in_buffer(tty) < 256 && n_tty_driver_write_room(tty) > 0)
		mask |= POLLOUT;
	return mask;
}

// Builds a bitmap with one bit per byte value that needs special handling under the current flags.
// A value of 127 lands in word 3, bit 31.
void
build_special_map(tty_struct *tty, n_tty_state *ld)
{
	memset(ld->special_map, 0, sizeof(ld->special_map));
	auto mark = [ld](u8 c) { ld->special_map[c / 32] |= 1u << (c % 32); };
	if (n_tty_iflag(tty, IGNCR) || n_tty_iflag(tty, ICRNL))
		mark('\r');
	if (n_tty_iflag(tty, INLCR))
		mark('\n');
	if (n_tty_lflag(tty, ICANON)) {
		mark(n_tty_cc(tty, VERASE));
		mark(n_tty_cc(tty, VKILL));
		mark(n_tty_cc(tty, VEOF));
		mark('\n');
		mark(n_tty_cc(tty, VEOL));
		if (n_tty_lflag(tty, IEXTEN)) {
			mark(n_tty_cc(tty, VWERASE));
			mark(n_tty_cc(tty, VLNEXT));
			mark(n_tty_cc(tty, VEOL2));
			if (n_tty_lflag(tty, ECHO))
				mark(n_tty_cc(tty, VREPRINT));
		}
	}
	if (n_tty_iflag(tty, IXON)) {
		mark(n_tty_cc(tty, VSTART));
		mark(n_tty_cc(tty, VSTOP));
	}
	if (n_tty_lflag(tty, ISIG)) {
		mark(n_tty_cc(tty, VINTR));
		mark(n_tty_cc(tty, VQUIT));
		mark(n_tty_cc(tty, VSUSP));
	}
	ld->special_map[0] &= ~1u;	// a control character of 0 is disabled
}

// A null old means a first setup, and is handled like a change of ICANON: the line marks are
// rebuilt from what the ring holds.
void
n_tty_set_termios(tty_struct *tty, const termios *old)
{
	n_tty_state *ld = n_tty_data(tty);
	bool icanon = n_tty_lflag(tty, ICANON);
	if (!old || ((old->c_lflag ^ tty->termios.c_lflag) & ICANON)) {
		memset(ld->line_ends, 0, sizeof(ld->line_ends));
		ld->line_begin = ld->rx_tail;
		// Bytes stored before canonical mode came on are made one readable line. With rx_tail 10
		// and rx_head 13, the mark goes on 12 and line_end becomes 13.
		if (icanon && n_tty_stored(ld)) {
			n_tty_line_end_set(ld, ld->rx_head - 1);
			ld->line_end = ld->rx_head;
			ld->mode |= NTTY_LINE_PUSHED;
		} else {
			ld->line_end = ld->rx_tail;
			ld->mode &= ~NTTY_LINE_PUSHED;
		}
		ld->mode &= ~(NTTY_ERASE_VISIBLE | NTTY_NEXT_LITERAL);
	}
	if (icanon)
		ld->mode |= NTTY_CANONICAL;
	else
		ld->mode &= ~NTTY_CANONICAL;

	const tcflag_t i = tty->termios.c_iflag;
	const tcflag_t l = tty->termios.c_lflag;
	ld->mode &= ~(NTTY_RAW_MODE | NTTY_RAW_PASSTHROUGH);
	// If none of these flags is set, no input byte needs a look of its own and raw mode is used.
	// Passthrough further requires that break and parity conditions need no handling and that the
	// driver offers it.
	if ((i & (ISTRIP | IUCLC | IGNCR | ICRNL | INLCR | IXON | PARMRK)) ||
	    (l & (ICANON | ISIG | ECHO))) {
		build_special_map(tty, ld);
	} else {
		ld->mode |= NTTY_RAW_MODE;
		if (((i & IGNBRK) || !(i & (BRKINT | PARMRK))) && ((i & IGNPAR) || !(i & INPCK)) &&
		    (tty->driver->flags & TTYDRV_RAW_PASSTHROUGH))
			ld->mode |= NTTY_RAW_PASSTHROUGH;
	}
	n_tty_set_room(tty);
	// With IXON gone the start character no longer restarts output, so output stopped by it is
	// released here, unless the user stopped it separately.
	if (!(i & IXON) && old && (old->c_iflag & IXON) && !(tty->flow & TTY_FLOW_USER_STOPPED)) {
		start_tty(tty);
		echo_flush_marked(tty);
	}
	wake_up_interruptible_all(&tty->write_wait);
	wake_up_interruptible_all(&tty->read_wait);
}

int
n_tty_open(tty_struct *tty)
{
	// A record is never worth the OOM killer: without memory the open fails with ENOMEM.
	auto *ld = static_cast<n_tty_state *>(__vmalloc(
		sizeof(n_tty_state), GFP_KERNEL | __GFP_HIGHMEM | __GFP_ZERO | __GFP_NORETRY,
		pte_kernel_prot()));
	if (!ld)
		return -ENOMEM;
	ld->overrun_since = u32(jiffies);
	mutex_init(&ld->atomic_read_lock);
	mutex_init(&ld->output_lock);
	// Set before n_tty_set_termios, which finds the record through the tty.
	tty->disc_data = ld;
	n_tty_reset_buffers(ld);
	ld->cursor_col = ld->line_col = 0;
	ld->wake_count = 1;
	tty->closing = 0;
	tty_flag_clear(tty, TTYF_LDISC_HALTED);
	n_tty_set_termios(tty, nullptr);
	tty_unthrottle(tty);
	return 0;
}

void
n_tty_close(tty_struct *tty)
{
	if (tty->link)
		packet_flush_notify(tty);
	vfree(tty->disc_data);
	tty->disc_data = nullptr;
}

ssize_t
n_tty_chars_in_buffer(tty_struct *tty)
{
	static bool warned;
	if (!warned) {
		warned = true;
		printk(KERN_WARNING "%s is deprecated and scheduled for removal.\n",
		       "n_tty_chars_in_buffer");
	}
	down_write(&tty->termios_rwsem);
	ssize_t n = readable_count(tty);
	up_write(&tty->termios_rwsem);
	return n;
}

// Bytes of complete lines, EOF markers left out, or everything stored without ICANON.
u32
bytes_readable(tty_struct *tty)
{
	n_tty_state *ld = n_tty_data(tty);
	if (!n_tty_lflag(tty, ICANON))
		return n_tty_stored(ld);
	u32 n = 0;
	// Compares for inequality because the counters may wrap. For "ab", a newline and an EOF it
	// counts 3; a zero byte without a line mark counts as data.
	for (u32 i = ld->rx_tail; i != ld->line_end; i++)
		if (!n_tty_line_end_test(ld, i) || n_tty_rx_at(ld, i) != 0)
			n++;
	return n;
}

int
n_tty_ioctl(tty_struct *tty, file *f, unsigned cmd, unsigned long arg)
{
	if (cmd == REQ_BYTES_READABLE) {
		// The write hold keeps readers from moving rx_tail during the walk. put_user comes after
		// the release, so a page fault is not taken under the lock.
		down_write(&tty->termios_rwsem);
		u32 n = bytes_readable(tty);
		up_write(&tty->termios_rwsem);
		return put_user(n, user_ptr<u32>(arg));
	}
	if (cmd == REQ_BYTES_UNSENT)
		return put_user(u32(tty_chars_in_buffer(tty)), user_ptr<u32>(arg));
	return n_tty_ioctl_helper(tty, f, cmd, arg);
}

int
n_tty_fasync(tty_struct *tty, int on)
{
	n_tty_state *ld = n_tty_data(tty);
	// The threshold is left alone while somebody waits on it. Otherwise turning fasync on asks for
	// a wakeup at the first byte, and dropping its last user raises it to a full ring.
	if (!waitqueue_active(&tty->read_wait)) {
		if (on)
			ld->wake_count = 1;
		else if (!tty->fasync)
			ld->wake_count = N_TTY_BUF_SIZE;
	}
	return 0;
}

} // namespace

// Takes no lock: n_tty_open calls it on a new record and n_tty_flush_buffer under the write hold.
// The canonical and raw mode bits survive, so the settings need not be applied again.
void
n_tty_reset_buffers(n_tty_state *ld)
{
	ld->rx_head = ld->line_end = ld->rx_tail = 0;
	ld->echo_in = ld->echo_ready = ld->echo_marked = ld->echo_out = 0;
	ld->line_begin = 0;
	ld->mode &= ~(NTTY_ERASE_VISIBLE | NTTY_LINE_PUSHED);
	memset(ld->line_ends, 0, sizeof(ld->line_ends));
}

void
n_tty_flush_buffer(tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	n_tty_reset_buffers(n_tty_data(tty));
	n_tty_set_room(tty);
	if (tty->link)
		packet_flush_notify(tty);
	up_write(&tty->termios_rwsem);
}

line_discipline_ops n_tty_ops = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_tty",
	.num = N_TTY,
	.flags = 0,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.chars_in_buffer = n_tty_chars_in_buffer,
	.read = n_tty_read,
	.write = n_tty_write,
	.ioctl = n_tty_ioctl,
	.ioctl_alt = nullptr,
	.set_termios = n_tty_set_termios,
	.poll = n_tty_poll,
	.hangup = nullptr,
	.receive_buf = n_tty_receive_buf,
	.write_wakeup = n_tty_write_wakeup,
	.carrier_changed = nullptr,
	.fasync = n_tty_fasync,
	.receive_buf_counted = n_tty_receive_buf_counted,
	.owner = nullptr,
	.refcount = 0,
};

} // namespace kernel
