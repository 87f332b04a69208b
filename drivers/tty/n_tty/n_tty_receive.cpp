// N_TTY's receive side: the bytes the flip-buffer work delivers are filtered (ISTRIP, IUCLC,
// the CR/NL maps), turned into signals and output flow control, edited in canonical mode,
// queued for echo and stored in the read ring; the driver is throttled as the ring fills.
//
// Runs in the flip-buffer work with a discipline reference and termios_rwsem held for
// reading; flushes from here (signals, breaks) trade the read hold for a write hold.
#include <kernel/file/fcntl.h>
#include <kernel/locking/rwsem.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <kernel/sched/pid.h>
#include <kernel/signal/signal.h>
#include <kernel/time/jiffies.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flip.h>
#include <kernel/tty/tty_flow.h>
#include <kernel/tty/tty_jobctrl.h>
#include <kernel/tty/tty_port.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/string.h>

#include "n_tty_state.h"

namespace kernel {

namespace {

bool
special_map_test(const n_tty_state *ld, u8 c)
{
	return (ld->special_map[c / 32] >> (c % 32)) & 1;
}

void
store_byte(n_tty_state *ld, u8 c)
{
	n_tty_rx_at(ld, ld->rx_head) = c;
	ld->rx_head++;
}

u8
strip_and_fold(tty_struct *tty, u8 c)
{
	if (n_tty_iflag(tty, ISTRIP))
		c &= 0x7f;
	if (n_tty_iflag(tty, IUCLC) && n_tty_lflag(tty, IEXTEN) && c >= 'A' && c <= 'Z')
		c += 'a' - 'A';
	return c;
}

void
wake_readers(tty_struct *tty)
{
	kill_fasync(&tty->fasync, SIGIO, POLL_IN);
	wake_up_interruptible_all(&tty->read_wait);
}

bool
stopped_for_ixany(tty_struct *tty)
{
	return (tty->flow & TTY_FLOW_STOPPED) && !(tty->flow & TTY_FLOW_USER_STOPPED) &&
	       n_tty_iflag(tty, IXON) && n_tty_iflag(tty, IXANY);
}

void
restart_output(tty_struct *tty)
{
	start_tty(tty);
	echo_flush_marked(tty);
}

void
finish_erasing(n_tty_state *ld)
{
	if (ld->mode & NTTY_ERASE_VISIBLE) {
		echo_put_plain('/', ld);
		ld->mode &= ~NTTY_ERASE_VISIBLE;
	}
}

void
receive_plain(tty_struct *tty, u8 c, bool doubling)
{
	n_tty_state *ld = n_tty_data(tty);
	if (stopped_for_ixany(tty))
		restart_output(tty);
	if (n_tty_lflag(tty, ECHO)) {
		finish_erasing(ld);
		if (ld->line_end == ld->rx_head)
			echo_mark_canon_col(ld);
		echo_put_char(c, tty);
		echo_commit_if_due(tty);
	}
	if (doubling && c == 0xff && n_tty_iflag(tty, PARMRK))
		store_byte(ld, c);
	store_byte(ld, c);
}

// Drops the read hold for a write-held flush of the discipline and the driver's output.
void
flush_for_signal(tty_struct *tty) REQUIRES_SHARED(tty->termios_rwsem)
{
	up_read(&tty->termios_rwsem);
	n_tty_flush_buffer(tty);
	tty_driver_flush_buffer(tty);
	down_read(&tty->termios_rwsem);
}

void
receive_signal_char(tty_struct *tty, int sig, u8 c) REQUIRES_SHARED(tty->termios_rwsem)
{
	if (!n_tty_lflag(tty, NOFLSH))
		flush_for_signal(tty);
	if (n_tty_iflag(tty, IXON))
		start_tty(tty);
	if (n_tty_lflag(tty, ECHO)) {
		echo_put_char(c, tty);
		echo_commit_if_due(tty);
	} else {
		echo_flush_marked(tty);
	}
	n_tty_signal_group(sig, tty);
}

bool
is_word_byte(u8 c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       c == '_';
}

// The screen columns between the line start (or the TAB before it) and head, for erasing a
// TAB: the count modulo 8, and whether a TAB ended the walk.
void
echo_erase_tab_for(tty_struct *tty, n_tty_state *ld)
{
	u32 columns = 0;
	bool after_tab = false;
	for (u32 i = ld->rx_head; i != ld->line_end;) {
		u8 c = n_tty_rx_at(ld, --i);
		if (c == '\t') {
			after_tab = true;
			break;
		}
		if (n_tty_is_control(c))
			columns += n_tty_lflag(tty, ECHOCARET) ? 2 : 0;
		else if (!n_tty_is_continuation(tty, c))
			columns++;
	}
	echo_erase_tab(u8(columns & 7), after_tab, ld);
}

void
echo_erased(tty_struct *tty, n_tty_state *ld, u8 kill_type_erase, u32 count, u8 c)
{
	if (n_tty_lflag(tty, ECHOHARD)) {
		if (!(ld->mode & NTTY_ERASE_VISIBLE)) {
			echo_put_plain('\\', ld);
			ld->mode |= NTTY_ERASE_VISIBLE;
		}
		// The erased character was at the new head; echo it byte by byte.
		echo_put_char(c, tty);
		for (u32 k = 1; k < count; k++) {
			echo_put_plain(n_tty_rx_at(ld, ld->rx_head + k), ld);
			echo_back_col(ld);
		}
	} else if (kill_type_erase && !n_tty_lflag(tty, ECHOE)) {
		echo_put_char(n_tty_cc(tty, VERASE), tty);
	} else if (c == '\t') {
		echo_erase_tab_for(tty, ld);
	} else if (n_tty_is_control(c)) {
		if (n_tty_lflag(tty, ECHOCARET)) {
			for (int k = 0; k < 2; k++) {
				echo_put_plain('\b', ld);
				echo_put_plain(' ', ld);
				echo_put_plain('\b', ld);
			}
		}
	} else {
		echo_put_plain('\b', ld);
		echo_put_plain(' ', ld);
		echo_put_plain('\b', ld);
	}
}

enum class erase_class { erase, word, kill };

void
erase_input(tty_struct *tty, u8 c)
{
	n_tty_state *ld = n_tty_data(tty);
	if (ld->rx_head == ld->line_end)
		return;
	erase_class kind = c == n_tty_cc(tty, VERASE)	 ? erase_class::erase
			   : c == n_tty_cc(tty, VWERASE) ? erase_class::word
							 : erase_class::kill;
	bool echo = n_tty_lflag(tty, ECHO);
	if (kind == erase_class::kill) {
		if (!echo) {
			ld->rx_head = ld->line_end;
			return;
		}
		if (!n_tty_lflag(tty, ECHOK) || !n_tty_lflag(tty, ECHOKERASE) ||
		    !n_tty_lflag(tty, ECHOE)) {
			ld->rx_head = ld->line_end;
			finish_erasing(ld);
			echo_put_char(n_tty_cc(tty, VKILL), tty);
			if (n_tty_lflag(tty, ECHOK))
				echo_put_plain('\n', ld);
			return;
		}
	}

	bool seen_word = false;
	while (ld->rx_head != ld->line_end) {
		// Back over one whole character: its UTF-8 continuation bytes and its lead byte.
		u32 head = ld->rx_head;
		u8 ch;
		do {
			head--;
			ch = n_tty_rx_at(ld, head);
		} while (n_tty_is_continuation(tty, ch) && head != ld->line_end);
		if (n_tty_is_continuation(tty, ch))
			break;	// never erase a character in part
		if (kind == erase_class::word) {
			if (is_word_byte(ch))
				seen_word = true;
			else if (seen_word)
				break;
		}
		u32 count = ld->rx_head - head;
		ld->rx_head = head;
		if (echo)
			echo_erased(tty, ld, kind == erase_class::erase, count, ch);
		if (kind == erase_class::erase)
			break;
	}
	if (ld->rx_head == ld->line_end && echo)
		finish_erasing(ld);
}

void
end_line(tty_struct *tty, u8 b)
{
	n_tty_state *ld = n_tty_data(tty);
	n_tty_line_end_set(ld, ld->rx_head);
	store_byte(ld, b);
	ld->line_end = ld->rx_head;
	wake_readers(tty);
}

// 1 when c was LNEXT (the next byte is literal), else 0.
int
n_tty_special_char(tty_struct *tty, u8 c) REQUIRES_SHARED(tty->termios_rwsem)
{
	n_tty_state *ld = n_tty_data(tty);
	if (n_tty_iflag(tty, IXON)) {
		if (c == n_tty_cc(tty, VSTART)) {
			restart_output(tty);
			return 0;
		}
		if (c == n_tty_cc(tty, VSTOP)) {
			stop_tty(tty);
			return 0;
		}
	}
	if (n_tty_lflag(tty, ISIG)) {
		int sig = c == n_tty_cc(tty, VINTR)   ? 2
			  : c == n_tty_cc(tty, VQUIT) ? 3
			  : c == n_tty_cc(tty, VSUSP) ? 24
						      : 0;
		if (sig) {
			receive_signal_char(tty, sig, c);
			return 0;
		}
	}
	if (stopped_for_ixany(tty))
		restart_output(tty);
	if (c == '\r') {
		if (n_tty_iflag(tty, IGNCR))
			return 0;
		if (n_tty_iflag(tty, ICRNL))
			c = '\n';
	} else if (c == '\n' && n_tty_iflag(tty, INLCR)) {
		c = '\r';
	}

	bool echo = n_tty_lflag(tty, ECHO);
	bool iexten = n_tty_lflag(tty, IEXTEN);
	if (ld->mode & NTTY_CANONICAL) {
		if (c == n_tty_cc(tty, VERASE) || c == n_tty_cc(tty, VKILL) ||
		    (c == n_tty_cc(tty, VWERASE) && iexten)) {
			erase_input(tty, c);
			echo_commit_if_due(tty);
			return 0;
		}
		if (c == n_tty_cc(tty, VLNEXT) && iexten) {
			ld->mode |= NTTY_NEXT_LITERAL;
			if (echo) {
				finish_erasing(ld);
				if (n_tty_lflag(tty, ECHOCARET)) {
					echo_put_plain('^', ld);
					echo_put_plain('\b', ld);
					echo_commit_if_due(tty);
				}
			}
			return 1;
		}
		if (c == n_tty_cc(tty, VREPRINT) && echo && iexten) {
			finish_erasing(ld);
			echo_put_char(c, tty);
			echo_put_plain('\n', ld);
			for (u32 i = ld->line_end; i != ld->rx_head; i++)
				echo_put_char(n_tty_rx_at(ld, i), tty);
			echo_commit_if_due(tty);
			return 0;
		}
		if (c == '\n') {
			if (echo || n_tty_lflag(tty, ECHONL)) {
				echo_put_plain('\n', ld);
				echo_commit_if_due(tty);
			}
			end_line(tty, c);
			return 0;
		}
		if (c == n_tty_cc(tty, VEOF)) {
			end_line(tty, 0);
			return 0;
		}
		if (c == n_tty_cc(tty, VEOL) || (c == n_tty_cc(tty, VEOL2) && iexten)) {
			if (echo) {
				if (ld->line_end == ld->rx_head)
					echo_mark_canon_col(ld);
				echo_put_char(c, tty);
				echo_commit_if_due(tty);
			}
			if (c == 0xff && n_tty_iflag(tty, PARMRK))
				store_byte(ld, c);
			end_line(tty, c);
			return 0;
		}
	}
	if (echo) {
		finish_erasing(ld);
		if (c == '\n') {
			echo_put_plain('\n', ld);
		} else {
			if (ld->line_end == ld->rx_head)
				echo_mark_canon_col(ld);
			echo_put_char(c, tty);
		}
		echo_commit_if_due(tty);
	}
	if (c == 0xff && n_tty_iflag(tty, PARMRK))
		store_byte(ld, c);
	store_byte(ld, c);
	return 0;
}

void
report_overrun(tty_struct *tty)
{
	n_tty_state *ld = n_tty_data(tty);
	ld->overrun_count++;
	unsigned long now = jiffies;
	if (time_after(now, ld->overrun_since + 100) || time_before(now, ld->overrun_since)) {
		printk(KERN_WARNING "%s: %d input overrun(s)\n", tty->name, ld->overrun_count);
		ld->overrun_since = u32(now);
		ld->overrun_count = 0;
	}
}

void
receive_break(tty_struct *tty) REQUIRES_SHARED(tty->termios_rwsem)
{
	n_tty_state *ld = n_tty_data(tty);
	if (n_tty_iflag(tty, IGNBRK))
		return;
	if (n_tty_iflag(tty, BRKINT)) {
		n_tty_signal_group(2, tty);
		if (!n_tty_lflag(tty, NOFLSH))
			flush_for_signal(tty);
		return;
	}
	if (n_tty_iflag(tty, PARMRK)) {
		store_byte(ld, 0xff);
		store_byte(ld, 0x00);
	}
	store_byte(ld, 0x00);
	wake_up_interruptible_all(&tty->read_wait);
}

void
receive_parity_error(tty_struct *tty, u8 c)
{
	n_tty_state *ld = n_tty_data(tty);
	if (n_tty_iflag(tty, INPCK)) {
		if (n_tty_iflag(tty, IGNPAR))
			return;
		if (n_tty_iflag(tty, PARMRK)) {
			store_byte(ld, 0xff);
			store_byte(ld, 0x00);
			store_byte(ld, c);
		} else {
			store_byte(ld, 0x00);
		}
	} else {
		store_byte(ld, c);
	}
	wake_up_interruptible_all(&tty->read_wait);
}

void
receive_flagged(tty_struct *tty, u8 c, u8 flag) REQUIRES_SHARED(tty->termios_rwsem)
{
	switch (flag) {
	case TTY_BREAK:
		receive_break(tty);
		break;
	case TTY_FRAME:
	case TTY_PARITY:
		receive_parity_error(tty, c);
		break;
	case TTY_OVERRUN:
		report_overrun(tty);
		break;
	default:
		printk(KERN_ERR "%s: unknown flag %d\n", tty->name, flag);
		break;
	}
}

void
receive_literal(tty_struct *tty, u8 c, u8 flag) REQUIRES_SHARED(tty->termios_rwsem)
{
	n_tty_data(tty)->mode &= ~NTTY_NEXT_LITERAL;
	if (flag == TTY_NORMAL)
		receive_plain(tty, strip_and_fold(tty, c), true);
	else
		receive_flagged(tty, c, flag);
}

void
receive_closing(tty_struct *tty, u8 c) REQUIRES_SHARED(tty->termios_rwsem)
{
	c = strip_and_fold(tty, c);
	if (!n_tty_iflag(tty, IXON))
		return;
	if (c == n_tty_cc(tty, VSTOP)) {
		stop_tty(tty);
	} else if (c == n_tty_cc(tty, VSTART) ||
		   (stopped_for_ixany(tty) && c != n_tty_cc(tty, VINTR) &&
		    c != n_tty_cc(tty, VQUIT) && c != n_tty_cc(tty, VSUSP))) {
		restart_output(tty);
	}
}

u8
flag_at(const char *fp, int i)
{
	return fp ? u8(fp[i]) : TTY_NORMAL;
}

// The fast path (no ISTRIP, IUCLC or PARMRK) and the standard path, from byte i on.
void
receive_edited(tty_struct *tty, const u8 *cp, const char *fp, int i, int n, bool standard)
	REQUIRES_SHARED(tty->termios_rwsem)
{
	n_tty_state *ld = n_tty_data(tty);
	for (; i < n; i++) {
		u8 c = cp[i];
		u8 flag = flag_at(fp, i);
		if (flag != TTY_NORMAL) {
			receive_flagged(tty, c, flag);
			continue;
		}
		if (standard) {
			c = strip_and_fold(tty, c);
			if (n_tty_lflag(tty, EXTEDIT)) {
				store_byte(ld, c);
				continue;
			}
		}
		if (!special_map_test(ld, c)) {
			receive_plain(tty, c, standard);
			continue;
		}
		if (n_tty_special_char(tty, c) && i + 1 < n) {
			i++;
			receive_literal(tty, cp[i], flag_at(fp, i));
		}
	}
}

void
receive_passthrough(n_tty_state *ld, const u8 *cp, int n)
{
	for (int piece = 0; piece < 2 && n > 0; piece++) {
		u32 used = n_tty_stored(ld);
		u32 pos = ld->rx_head & N_TTY_BUF_MASK;
		u32 limit = N_TTY_BUF_SIZE - (used > pos ? used : pos);
		u32 k = u32(n) < limit ? u32(n) : limit;
		memcpy(&ld->rx_ring[pos], cp, k);
		ld->rx_head += k;
		cp += k;
		n -= int(k);
	}
}

void
receive_block(tty_struct *tty, const u8 *cp, const char *fp, int n)
	REQUIRES_SHARED(tty->termios_rwsem)
{
	n_tty_state *ld = n_tty_data(tty);
	bool preops = n_tty_iflag(tty, ISTRIP) ||
		      (n_tty_iflag(tty, IUCLC) && n_tty_lflag(tty, IEXTEN));
	bool extedit = n_tty_lflag(tty, EXTEDIT);
	if (ld->mode & NTTY_RAW_PASSTHROUGH) {
		receive_passthrough(ld, cp, n);
	} else if ((ld->mode & NTTY_RAW_MODE) || (extedit && !preops)) {
		for (int i = 0; i < n; i++) {
			if (flag_at(fp, i) == TTY_NORMAL)
				store_byte(ld, cp[i]);
			else
				receive_flagged(tty, cp[i], flag_at(fp, i));
		}
	} else if (tty->closing && !extedit) {
		for (int i = 0; i < n; i++) {
			if (flag_at(fp, i) == TTY_NORMAL)
				receive_closing(tty, cp[i]);
			else
				receive_flagged(tty, cp[i], flag_at(fp, i));
		}
	} else {
		int i = 0;
		if ((ld->mode & NTTY_NEXT_LITERAL) && n > 0) {
			receive_literal(tty, cp[0], flag_at(fp, 0));
			i = 1;
		}
		receive_edited(tty, cp, fp, i, n, preops || n_tty_iflag(tty, PARMRK));
		(void)echo_flush_all(tty);
		n_tty_driver_flush_chars(tty);
	}
	if ((!(ld->mode & NTTY_CANONICAL) && n_tty_stored(ld) >= ld->wake_count) || extedit)
		wake_readers(tty);
}

void
throttle_if_full(tty_struct *tty, bool overflow)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY) {
		if (overflow) {
			tty->flow_change = FLOW_UNTHROTTLE_PENDING;
			(void)tty_unthrottle_checked(tty);
			tty->flow_change = 0;
		}
		return;
	}
	for (;;) {
		tty->flow_change = FLOW_THROTTLE_PENDING;
		if (n_tty_room(tty) >= TTY_THRESHOLD_THROTTLE)
			break;
		if (!tty_throttle_checked(tty))
			break;
	}
	tty->flow_change = 0;
}

int
n_tty_receive_common(tty_struct *tty, const u8 *cp, const char *fp, int count, bool flow)
{
	n_tty_state *ld = n_tty_data(tty);
	int taken = 0;
	int room = 0;
	bool overflow = false;
	down_read(&tty->termios_rwsem);
	for (;;) {
		room = int(N_TTY_BUF_SIZE - n_tty_stored(ld));
		if (n_tty_iflag(tty, PARMRK))
			room = (room + 2) / 3;
		room--;
		if (room <= 0) {
			overflow = (ld->mode & NTTY_CANONICAL) && ld->line_end == ld->rx_tail;
			// Keep room for one character so that erase and kill still work on a full,
			// unended line: the newest bytes are dropped. A character may store three
			// bytes with PARMRK; dropping only one would let them overwrite the oldest.
			u32 keep = N_TTY_BUF_SIZE - (n_tty_iflag(tty, PARMRK) ? 3 : 1);
			while (overflow && n_tty_stored(ld) > keep)
				ld->rx_head--;
			room = overflow ? 1 : 0;
			ld->room_starved = flow && room == 0;
		} else {
			overflow = false;
		}
		int n = count < room ? count : room;
		if (n <= 0)
			break;
		if (!overflow || !fp || u8(fp[0]) != TTY_PARITY)
			receive_block(tty, cp, fp, n);
		cp += n;
		if (fp)
			fp += n;
		count -= n;
		taken += n;
	}
	tty->receive_room = unsigned(room);
	throttle_if_full(tty, overflow);
	up_read(&tty->termios_rwsem);
	return taken;
}

rate_limit_state set_room_warnings = {5 * 100, 10, 0, 0, 0};

} // namespace

int
n_tty_room(tty_struct *tty)
{
	n_tty_state *ld = n_tty_data(tty);
	int stored = int(n_tty_stored(ld));
	int room = n_tty_iflag(tty, PARMRK) ? 4095 - 3 * stored : 4095 - stored;
	if (room > 0)
		return room;
	return (ld->mode & NTTY_CANONICAL) && ld->line_end == ld->rx_tail ? 1 : 0;
}

void
n_tty_set_room(tty_struct *tty)
{
	n_tty_state *ld = n_tty_data(tty);
	if (!ld->room_starved || n_tty_room(tty) <= 0)
		return;
	ld->room_starved = 0;
	if (!tty->port)
		return;
	if (!tty->port->itty && ___ratelimit(&set_room_warnings, __func__))
		printk(KERN_WARNING "scheduling with invalid itty\n");
	if (tty_flag_test(tty, TTYF_LDISC_HALTED) && ___ratelimit(&set_room_warnings, __func__))
		printk(KERN_WARNING "scheduling buffer work for halted ldisc\n");
	queue_work(system_unbound_wq, &tty->port->buf.work);
}

void
n_tty_signal_group(int sig, tty_struct *tty)
{
	pid *pgrp = tty_get_pgrp(tty);
	if (pgrp) {
		(void)kill_pgrp(pgrp, sig, 1);
		put_pid(pgrp);
	}
}

void
n_tty_receive_buf(tty_struct *tty, const u8 *cp, const char *fp, int count)
{
	(void)n_tty_receive_common(tty, cp, fp, count, false);
}

int
n_tty_receive_buf_counted(tty_struct *tty, const u8 *cp, const char *fp, int count)
{
	return n_tty_receive_common(tty, cp, fp, count, true);
}

} // namespace kernel
