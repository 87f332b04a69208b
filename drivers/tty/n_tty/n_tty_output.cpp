// N_TTY's output side: the echo ring the receive side fills and the drain that writes it out
// in batches, output post-processing (OPOST and its flags) with the cursor column it needs,
// and the discipline's write operation.
//
// output_lock serialises everything that writes to the driver from this discipline and
// guards the columns and echo_out. The echo producer (echo_in, echo_marked) is the receive
// work, one at a time, or a holder of termios_rwsem for writing.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/tty/tty.h>
#include <uapi/fs/fcntl.h>
#include <uapi/signal.h>

#include "n_tty_state.h"

namespace kernel {

namespace {

// Queues echoes as a small byte code in a ring, plays them into the driver, and applies the output
// flags to program data. Producers append at echo_in; the commit and flush functions move
// echo_ready forward, and echo_drain runs from echo_out up to it. An ordinary byte stands for
// itself, while ECHO_ESC starts an entry of two bytes, or three for a tab erase. n_tty_write sends
// marked echoes first, then alternates output_block for plain runs with n_tty_output_char for the
// byte that stopped the run.
void
echo_add(n_tty_state *ld, u8 c)
{
	ld->echo_ring[ld->echo_in & N_TTY_BUF_MASK] = c;
	ld->echo_in++;
}

u8
echo_at(const n_tty_state *ld, u32 index)
{
	return ld->echo_ring[index & N_TTY_BUF_MASK];
}

void
cursor_back(n_tty_state *ld)
{
	if (ld->cursor_col > 0)
		ld->cursor_col--;
}

// Writes echoes from echo_out up to echo_ready as far as the driver's room goes; when the
// driver is far behind, the oldest echoes are dropped whole. output_lock held.
int
echo_drain(tty_struct *tty)
{
	n_tty_state *ld = n_tty_data(tty);
	int room = n_tty_driver_write_room(tty);
	int space = room;
	u32 pos = ld->echo_out;
	while (pos != ld->echo_ready) {
		u8 c = echo_at(ld, pos);
		if (c != ECHO_ESC) {
			if (n_tty_oflag(tty, OPOST)) {
				// A negative result means the byte did not fit. pos stays on it, so the next drain
				// starts there.
				int r = n_tty_output_char(c, tty, space);
				if (r < 0)
					break;
				space -= r;
			} else {
				if (!space)
					break;
				(void)n_tty_driver_put_char(tty, c);
				space--;
			}
			pos++;
			continue;
		}
		u8 op = echo_at(ld, pos + 1);
		if (op == ECHO_ERASE_TAB) {
			// Works out how wide the erased tab was. Without the 0x80 flag the count starts at the
			// line's first column, so line_col is added: 3 columns after a prompt of 2 give 5, and
			// 8 - 5 = 3 backspaces. With the flag the count starts at a tab stop, so 3 gives 5
			// backspaces.
			u32 n = echo_at(ld, pos + 2);
			if (!(n & 0x80))
				n += u32(ld->line_col);
			int k = 8 - int(n & 7);
			if (k > space)
				break;
			space -= k;
			while (k--) {
				(void)n_tty_driver_put_char(tty, '\b');
				cursor_back(ld);
			}
			pos += 3;
		} else if (op == ECHO_MARK_CANON_COL) {
			ld->line_col = ld->cursor_col;
			pos += 2;
		} else if (op == ECHO_BACK_COL) {
			// Corrects only the column; nothing is sent.
			cursor_back(ld);
			pos += 2;
		} else if (op == ECHO_ESC) {
			if (!space)
				break;
			(void)n_tty_driver_put_char(tty, 0xff);
			ld->cursor_col++;
			space--;
			pos += 2;
		} else {
			// Caret form goes out whole or not at all. Flipping bit 0x40 turns 3 into 'C' and 127
			// into '?'.
			if (space < 2)
				break;
			(void)n_tty_driver_put_char(tty, '^');
			(void)n_tty_driver_put_char(tty, op ^ 0x40);
			ld->cursor_col += 2;
			space -= 2;
			pos += 2;
		}
	}
	// Keep what is left below the discard watermark, dropping whole entries.
	while (ld->echo_ready - pos >= ECHO_DISCARD_WATERMARK) {
		// Steps by the entry's full length, so that echo_out never lands on an operand and has it
		// read as a character.
		if (echo_at(ld, pos) != ECHO_ESC)
			pos += 1;
		else if (echo_at(ld, pos + 1) == ECHO_ERASE_TAB)
			pos += 3;
		else
			pos += 2;
	}
	ld->echo_out = pos;
	return room - space;
}

// Publishes the new limit and drains under one hold of output_lock. The driver is flushed after
// the release, and only if the drain used some of its room.
void
drain_to(tty_struct *tty, u32 ready)
{
	n_tty_state *ld = n_tty_data(tty);
	mutex_lock(&ld->output_lock);
	ld->echo_ready = ready;
	int used = echo_drain(tty);
	mutex_unlock(&ld->output_lock);
	if (used)
		n_tty_driver_flush_chars(tty);
}

// The longest prefix of buf that needs no per-byte processing, sent in one driver write.
ssize_t
output_block_locked(tty_struct *tty, const u8 *buf, size_t count)
{
	lock_assert_held(&n_tty_data(tty)->output_lock);
	n_tty_state *ld = n_tty_data(tty);
	int space = n_tty_driver_write_room(tty);
	if (space <= 0)
		return 0;
	size_t n = count < size_t(space) ? count : size_t(space);
	size_t i = 0;
	// Stops at the first byte that must be altered, expanded or dropped, tracking the column on
	// the way. With ONLCR, "ab" followed by a newline sends 2 bytes and leaves the newline to
	// n_tty_output_char. A result of 0 means no room or that the very first byte needs treatment.
	for (; i < n; i++) {
		u8 c = buf[i];
		if (c == '\n') {
			if (n_tty_oflag(tty, ONLRET))
				ld->cursor_col = 0;
			if (n_tty_oflag(tty, ONLCR))
				break;
			ld->line_col = ld->cursor_col;
		} else if (c == '\r') {
			if ((n_tty_oflag(tty, ONOCR) && ld->cursor_col == 0) ||
			    n_tty_oflag(tty, OCRNL))
				break;
			ld->cursor_col = ld->line_col = 0;
		} else if (c == '\t') {
			break;
		} else if (c == '\b') {
			cursor_back(ld);
		} else if (!n_tty_is_control(c)) {
			if (n_tty_oflag(tty, OLCUC))
				break;
			if (!n_tty_is_continuation(tty, c))
				ld->cursor_col++;
		}
	}
	if (!i)
		return 0;
	return tty->ops->write ? tty->ops->write(tty, buf, int(i)) : -EIO;
}

ssize_t
output_block(tty_struct *tty, const u8 *buf, size_t count)
{
	n_tty_state *ld = n_tty_data(tty);
	mutex_lock(&ld->output_lock);
	ssize_t n = output_block_locked(tty, buf, count);
	mutex_unlock(&ld->output_lock);
	return n;
}

bool
console_redirect_file(const file *f)
{
	return f && f->ops == &console_file_ops;
}

} // namespace

// Queues the byte without caret form; ECHO_ESC is doubled so the drain does not take it for the
// start of an operation.
void
echo_put_plain(u8 c, n_tty_state *ld)
{
	if (c == ECHO_ESC)
		echo_add(ld, ECHO_ESC);
	echo_add(ld, c);
}

void
echo_put_char(u8 c, tty_struct *tty)
{
	n_tty_state *ld = n_tty_data(tty);
	if (c == ECHO_ESC) {
		echo_add(ld, ECHO_ESC);
		echo_add(ld, ECHO_ESC);
	} else if (n_tty_lflag(tty, ECHOCARET) && n_tty_is_control(c) && c != '\t') {
		echo_add(ld, ECHO_ESC);
		echo_add(ld, c);
	} else {
		echo_add(ld, c);
	}
}

// The column is taken when the drain reaches this entry, not now, because echoes queued earlier
// have yet to move the cursor.
void
echo_mark_canon_col(n_tty_state *ld)
{
	echo_add(ld, ECHO_ESC);
	echo_add(ld, ECHO_MARK_CANON_COL);
}

void
echo_back_col(n_tty_state *ld)
{
	echo_add(ld, ECHO_ESC);
	echo_add(ld, ECHO_BACK_COL);
}

// columns must stay below 0x80, as that bit carries after_tab.
void
echo_erase_tab(u8 columns, bool after_tab, n_tty_state *ld)
{
	echo_add(ld, ECHO_ESC);
	echo_add(ld, ECHO_ERASE_TAB);
	echo_add(ld, u8(columns | (after_tab ? 0x80 : 0)));
}

void
echo_commit_if_due(tty_struct *tty)
{
	n_tty_state *ld = n_tty_data(tty);
	ld->echo_marked = ld->echo_in;
	u32 pending = ld->echo_in - ld->echo_out;
	u32 old = ld->echo_ready - ld->echo_out;
	// Drains only past the watermark and once pending has entered a new block, which shows as a
	// smaller or equal remainder. For a block of 100 and old 30, pending 70 waits, while 110
	// leaves 10 and drains.
	if (pending < ECHO_COMMIT_WATERMARK || pending % ECHO_BLOCK > old % ECHO_BLOCK)
		return;
	drain_to(tty, ld->echo_in);
}

void
echo_flush_marked(tty_struct *tty)
{
	n_tty_state *ld = n_tty_data(tty);
	if (ld->echo_marked == ld->echo_out)
		return;
	drain_to(tty, ld->echo_marked);
}

// Returns whether a drain ran. Unlike drain_to, it does not flush the driver itself.
bool
echo_flush_all(tty_struct *tty)
{
	n_tty_state *ld = n_tty_data(tty);
	if (!(n_tty_lflag(tty, ECHO) || n_tty_lflag(tty, ECHONL)) ||
	    ld->echo_ready == ld->echo_in)
		return false;
	mutex_lock(&ld->output_lock);
	ld->echo_ready = ld->echo_in;
	(void)echo_drain(tty);
	mutex_unlock(&ld->output_lock);
	return true;
}

// Returns the room used, 0 for a byte that is swallowed, or -1 when it does not fit and must be
// offered again. Callers hold output_lock, which keeps the columns in step with what is sent.
int
n_tty_output_char(u8 c, tty_struct *tty, int space)
{
	n_tty_state *ld = n_tty_data(tty);
	if (!space)
		return -1;
	switch (c) {
	case '\n':
		if (n_tty_oflag(tty, ONLRET))
			ld->cursor_col = 0;
		if (n_tty_oflag(tty, ONLCR)) {
			if (space < 2)
				return -1;
			ld->cursor_col = ld->line_col = 0;
			(void)tty->ops->write(tty, reinterpret_cast<const u8 *>("\r\n"), 2);
			return 2;
		}
		ld->line_col = ld->cursor_col;
		break;
	case '\r':
		if (n_tty_oflag(tty, ONOCR) && ld->cursor_col == 0)
			return 0;
		if (n_tty_oflag(tty, OCRNL)) {
			c = '\n';
			if (n_tty_oflag(tty, ONLRET))
				ld->cursor_col = ld->line_col = 0;
			break;
		}
		ld->cursor_col = ld->line_col = 0;
		break;
	case '\t': {
		// The distance to the next multiple of 8: column 5 gives 3. TAB3 sends that many spaces,
		// all or none; otherwise the tab itself goes out and only the column moves on.
		int k = 8 - (ld->cursor_col & 7);
		if ((tty->termios.c_oflag & TABDLY) == TAB3) {
			if (space < k)
				return -1;
			ld->cursor_col += k;
			(void)tty->ops->write(tty, reinterpret_cast<const u8 *>("        "), k);
			return k;
		}
		ld->cursor_col += k;
		break;
	}
	case '\b':
		cursor_back(ld);
		break;
	default:
		if (!n_tty_is_control(c)) {
			if (n_tty_oflag(tty, OLCUC) && c >= 'a' && c <= 'z')
				c -= 'a' - 'A';
			if (!n_tty_is_continuation(tty, c))
				ld->cursor_col++;
		}
		break;
	}
	(void)n_tty_driver_put_char(tty, c);
	return 1;
}

ssize_t
n_tty_write(tty_struct *tty, file *f, const u8 *buf, size_t count)
{
	n_tty_state *ld = n_tty_data(tty);
	if (n_tty_lflag(tty, TOSTOP) && !console_redirect_file(f)) {
		int error = tty_check_change(tty);
		if (error)
			return error;
	}
	down_read(&tty->termios_rwsem);
	// Echoes of input that came earlier go out ahead of this write's data.
	echo_flush_marked(tty);
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), woken_wake_function);
	add_wait_queue(&tty->write_wait, &wait);

	const u8 *b = buf;
	size_t left = count;
	ssize_t result = 0;
	for (;;) {
		if (signal_pending(get_current())) {
			result = -ERESTARTSYS;
			break;
		}
		// A peer that nobody has open will not read the data.
		if (tty_hung_up_p(f) || (tty->link && !tty->link->count)) {
			result = -EIO;
			break;
		}
		if (n_tty_oflag(tty, OPOST)) {
			while (left > 0) {
				ssize_t n = output_block(tty, b, left);
				if (n < 0) {
					// -EAGAIN is handled as a full driver, so the write goes on to wait or to
					// return for O_NONBLOCK.
					if (n == -EAGAIN)
						break;
					result = n;
					goto done;
				}
				b += n;
				left -= size_t(n);
				if (!left)
					break;
				mutex_lock(&ld->output_lock);
				int r = n_tty_output_char(*b, tty, n_tty_driver_write_room(tty));
				mutex_unlock(&ld->output_lock);
				if (r < 0)
					break;
				b++;
				left--;
			}
			n_tty_driver_flush_chars(tty);
		} else {
			while (left > 0) {
				mutex_lock(&ld->output_lock);
				int n = tty->ops->write ? tty->ops->write(tty, b, int(left)) : -EIO;
				mutex_unlock(&ld->output_lock);
				if (n < 0) {
					result = n;
					goto done;
				}
				if (!n)
					break;
				b += n;
				left -= size_t(n);
			}
		}
		if (!left)
			break;
		if (f && (f->flags & O_NONBLOCK)) {
			result = -EAGAIN;
			break;
		}
		// Lets set_termios in during the sleep; OPOST is tested again on each round for that
		// reason.
		up_read(&tty->termios_rwsem);
		(void)wait_woken(&wait, TASK_INTERRUPTIBLE, MAX_WAIT_TIMEOUT);
		down_read(&tty->termios_rwsem);
	}
done:
	remove_wait_queue(&tty->write_wait, &wait);
	if (size_t(b - buf) != left && tty->fasync)
		tty_flag_set(tty, TTYF_WAKEUP_ON_ROOM);
	up_read(&tty->termios_rwsem);
	// Progress outranks the error: if 40 of 100 bytes were taken before a signal, the result is
	// 40.
	return b != buf ? ssize_t(b - buf) : result;
}

// The flag is cleared as it is tested, so one request yields one SIGIO. Without fasync users it is
// left untouched.
void
n_tty_write_wakeup(tty_struct *tty)
{
	if (tty->fasync && tty_flag_test_and_clear(tty, TTYF_WAKEUP_ON_ROOM))
		kill_fasync(&tty->fasync, SIGIO, POLL_OUT);
}

} // namespace kernel
