// The terminal operations every serial family gets: open and close with the port logic,
// output through the line's 4096-byte transmit ring, throttling and flow characters,
// settings changes, breaks, hang-up, modem control and the serial ioctls. Each finds its
// line through the terminal's driver data, the line's uart_line_state.
//
// Locks: the port mutex serialises open, close, hang-up and reconfiguring; the line lock
// (interrupts off) guards the ring and everything the interrupt handler touches.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/console.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>
#include <kernel/tty/serial_core.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flow.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_port.h>
#include <kernel/tty/tty_termios.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/dev/serial.h>

namespace kernel {

namespace {

// Joins the terminal layer to the drivers' line->ops. Open takes a port reference, stores the
// state in driver_data and starts the line. From then on write and put_char move bytes into the
// ring, and start_transmit gets the driver to send them unless terminal flow control or a low CTS
// holds output back. Close drains, shuts down and then wakes waiting openers; hang-up does the
// same without draining and zeroes the open count. Functions that sleep do so without the line
// lock, which is taken in short scopes.
constexpr int error_link_halted = 39;	// EL3HLT: written after close

uart_line_state *
tty_state(tty_struct *tty)
{
	return static_cast<uart_line_state *>(tty->driver_data);
}

// Close and hang-up ask this before powering the line down, so that a line the kernel console
// prints on stays powered with no terminal open.
bool
is_console_line(const uart_line *line)
{
	return line->cons && line->cons->index == int(line->line);
}

bool
output_stopped(const tty_struct *tty)
{
	return tty->flow & TTY_FLOW_STOPPED;
}

// The caller holds the line lock, which keeps hardware_stopped and the driver's transmit state
// steady between the test and the start. Either reason to stop is enough to leave queued bytes
// where they are.
void
uart_tx_start_locked(tty_struct *tty, uart_line *line)
{
	lock_assert_held(&line->lock);
	if (!output_stopped(tty) && !line->hardware_stopped)
		line->ops->start_transmit(line);
}

void
uart_tty_start(tty_struct *tty)
{
	uart_line_state *state = tty_state(tty);
	if (!state || !state->line)
		return;
	spin_irq_guard guard(&state->line->lock);
	uart_tx_start_locked(tty, state->line);
}

int
uart_tty_open(tty_struct *tty, file *f)
{
	auto *family = static_cast<uart_family *>(tty->driver->driver_state);
	uart_line_state *state = &family->state[tty->index];
	tty_port *port = &state->port;
	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;
	// The reference is counted before the line is examined, so the path for a missing or dead line
	// has to give it back before it drops the mutex.
	port->count++;
	uart_line *line = state->line;
	if (!line || (line->flags & UPF_DEAD)) {
		port->count--;
		mutex_unlock(&port->mutex);
		return -ENXIO;
	}
	// An open that failed above never gets here, which is why close, write and flush test the
	// driver data for null.
	tty->driver_data = state;
	line->state = state;
	port->low_latency = (line->flags & UPF_LOW_LATENCY) ? 1 : 0;
	tty_port_tty_set(port, tty);
	int error = uart_line_startup(tty, state, false);
	// Dropped before the wait for the port to become ready: that wait can last until carrier
	// appears, and close and hang-up need this mutex meanwhile.
	mutex_unlock(&port->mutex);
	if (error)
		return error;
	return tty_port_block_til_ready(port, tty, f);
}

void uart_tty_flush_buffer(tty_struct *tty);
void uart_tty_wait_until_sent(tty_struct *tty, int timeout);

void
uart_tty_close(tty_struct *tty, file *f)
{
	uart_line_state *state = tty_state(tty);
	if (!state)
		return;
	tty_port *port = &state->port;
	if (port->count == 0)
		return;
	// A false result means the teardown is not for this close to do, so the line keeps running for
	// whoever still uses it.
	if (!tty_port_close_start(port, tty, f))
		return;
	uart_line *line = state->line;
	if (tty_port_initialized(port) && line) {
		{
			// Receiving stops before the drain so that no new input arrives for a terminal on its
			// way out; output goes on.
			spin_irq_guard guard(&line->lock);
			line->ops->stop_receive(line);
		}
		// Runs without the port mutex, so other port operations are not held up while the last
		// characters leave.
		uart_tty_wait_until_sent(tty, int(line->timeout));
	}
	mutex_lock(&port->mutex);
	uart_line_shutdown(tty, state);
	// The flush takes the line lock itself, so it must not be called with that lock held. It also
	// needs driver_data, which close leaves in place.
	uart_tty_flush_buffer(tty);
	tty_ldisc_flush(tty);
	tty_port_tty_set(port, nullptr);
	tty->closing = 0;
	// With openers waiting, the line stays powered and they are held back for close_delay; with
	// none, it is powered off unless it is the console.
	if (port->blocked_open) {
		if (port->close_delay)
			msleep_interruptible(jiffies_to_msecs(port->close_delay));
	} else if (line && !is_console_line(line)) {
		uart_change_pm(state, UART_PM_OFF);
	}
	// Both flags are cleared before the wake-ups, so a woken opener that rechecks them finds the
	// close finished.
	tty_port_flag_clear(port, TTY_PORT_ACTIVE);
	tty_port_flag_clear(port, TTY_PORT_CLOSING);
	mutex_unlock(&port->mutex);
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->close_wait);
}

// Returns the number of bytes queued, which may be less than count, or 0 when the ring is full or
// absent; it does not wait for room.
int
uart_tty_write(tty_struct *tty, const u8 *buf, int count)
{
	uart_line_state *state = tty_state(tty);
	if (!state) {
		warn_slowpath_fmt("drivers/tty/serial/serial_core", 517, "write after close\n");
		return -error_link_halted;
	}
	uart_line *line = state->line;
	if (!line || !state->ring.buf)
		return 0;
	int copied = 0;
	{
		spin_irq_guard guard(&line->lock);
		uart_ring *ring = &state->ring;
		while (count > 0) {
			// Each pass copies one contiguous piece, so a write across the end of the ring takes
			// two. With head at 4090, 20 bytes to write and enough space, the first pass copies 6
			// and wraps head to 0, the second copies 14 and leaves head at 14.
			unsigned to_end = UART_XMIT_SIZE - ring->head;
			unsigned space = uart_ring_space(ring);
			unsigned n = space < to_end ? space : to_end;
			if (unsigned(count) < n)
				n = unsigned(count);
			if (n == 0)
				break;
			memcpy(ring->buf + ring->head, buf, n);
			ring->head = (ring->head + n) & (UART_XMIT_SIZE - 1);
			buf += n;
			count -= int(n);
			copied += int(n);
		}
	}
	// Called after the guard's scope has ended, because uart_tty_start takes the same line lock.
	uart_tty_start(tty);
	return copied;
}

// Only queues the character; transmission is left to a later flush_chars. Returns 0 when the
// character was not taken.
int
uart_tty_put_char(tty_struct *tty, u8 c)
{
	uart_line_state *state = tty_state(tty);
	if (!state || !state->line || !state->ring.buf)
		return 0;
	spin_irq_guard guard(&state->line->lock);
	uart_ring *ring = &state->ring;
	if (uart_ring_space(ring) == 0)
		return 0;
	ring->buf[ring->head] = c;
	ring->head = (ring->head + 1) & (UART_XMIT_SIZE - 1);
	return 1;
}

void
uart_tty_flush_chars(tty_struct *tty)
{
	uart_tty_start(tty);
}

int
uart_tty_write_room(tty_struct *tty)
{
	uart_line_state *state = tty_state(tty);
	if (!state || !state->line)
		return 0;
	spin_irq_guard guard(&state->line->lock);
	return int(uart_ring_space(&state->ring));
}

int
uart_tty_chars_in_buffer(tty_struct *tty)
{
	uart_line_state *state = tty_state(tty);
	if (!state || !state->line)
		return 0;
	spin_irq_guard guard(&state->line->lock);
	return int(uart_ring_pending(&state->ring));
}

void
uart_tty_flush_buffer(tty_struct *tty)
{
	uart_line_state *state = tty_state(tty);
	if (!state) {
		warn_slowpath_fmt("drivers/tty/serial/serial_core", 581, "flush after close\n");
		return;
	}
	if (uart_line *line = state->line) {
		spin_irq_guard guard(&line->lock);
		// Drops unsent output. Both indices change under the lock so that the interrupt handler
		// does not see one reset and the other stale.
		state->ring.head = state->ring.tail = 0;
		if (line->ops->flush_buffer)
			line->ops->flush_buffer(line);
	}
	// Outside the lock, since a woken writer may come straight back into write, which takes it.
	tty_wakeup(tty);
}

void
uart_tty_send_flow_char(tty_struct *tty, char c)
{
	uart_line *line = tty_state(tty)->line;
	if (!line)
		return;
	// The driver's own hook is called without the line lock, unlike start_transmit below.
	if (line->ops->send_flow_char) {
		line->ops->send_flow_char(line, c);
		return;
	}
	spin_irq_guard guard(&line->lock);
	// Calls start_transmit directly, bypassing uart_tx_start_locked, so a flow character is sent
	// even while ordinary output is stopped. A zero clears a pending character and starts nothing.
	line->flow_char = u8(c);
	if (c)
		line->ops->start_transmit(line);
}

// Which flow control the settings ask for, less what the UART does by itself.
u32
flow_mask_after_hardware(tty_struct *tty, uart_line *line, void (*op)(uart_line *))
{
	u32 mask = 0;
	if (tty->termios.c_iflag & IXOFF)
		mask |= UPF_SOFT_FLOW;
	if (tty->termios.c_cflag & CRTSCTS)
		mask |= UPF_HARD_FLOW;
	// If the settings ask for both kinds and the UART handles only UPF_HARD_FLOW, op is called
	// once and UPF_SOFT_FLOW is returned for the caller to do by hand. If the UART handles
	// neither, op is not called and both bits come back.
	if (line->flags & mask) {
		if (op)
			op(line);
		mask &= ~line->flags;
	}
	return mask;
}

void
uart_tty_throttle(tty_struct *tty)
{
	uart_line *line = tty_state(tty)->line;
	if (!line)
		return;
	u32 mask = flow_mask_after_hardware(tty, line, line->ops->throttle);
	if (mask & UPF_SOFT_FLOW)
		uart_tty_send_flow_char(tty, char(tty->termios.c_cc[VSTOP]));
	if (mask & UPF_HARD_FLOW)
		uart_update_mctrl(line, 0, TIOCM_RTS);
}

void
uart_tty_unthrottle(tty_struct *tty)
{
	uart_line *line = tty_state(tty)->line;
	if (!line)
		return;
	u32 mask = flow_mask_after_hardware(tty, line, line->ops->unthrottle);
	if (mask & UPF_SOFT_FLOW)
		uart_tty_send_flow_char(tty, char(tty->termios.c_cc[VSTART]));
	if (mask & UPF_HARD_FLOW)
		uart_update_mctrl(line, TIOCM_RTS, 0);
}

void
uart_tty_stop(tty_struct *tty)
{
	uart_line *line = tty_state(tty)->line;
	if (!line)
		return;
	spin_irq_guard guard(&line->lock);
	line->ops->stop_transmit(line);
}

void
uart_tty_set_termios(tty_struct *tty, const termios *old)
{
	uart_line_state *state = tty_state(tty);
	uart_line *line = state->line;
	if (!line)
		return;
	tcflag_t relevant = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK;
	// The XON/XOFF bits and characters concern the hardware only when the UART does software flow
	// control itself; otherwise changing them needs no reprogramming.
	bool soft_flow = line->flags & UPF_SOFT_FLOW;
	if (soft_flow)
		relevant |= IXON | IXANY | IXOFF;
	const termios *now = &tty->termios;
	bool chars_changed = soft_flow && old && (now->c_cc[VSTART] != old->c_cc[VSTART] ||
						  now->c_cc[VSTOP] != old->c_cc[VSTOP]);
	// Speeds are compared as well as c_cflag, because two custom rates share the code BCUSTOM and
	// differ only in the numbers. A null old forces the settings to be applied.
	if (old && now->c_cflag == old->c_cflag && now->c_ispeed == old->c_ispeed &&
	    now->c_ospeed == old->c_ospeed && !((now->c_iflag ^ old->c_iflag) & relevant) &&
	    !chars_changed)
		return;
	uart_line_apply_termios(tty, state, old);
	tcflag_t cflag = tty->termios.c_cflag;
	// Without old settings both values are equal, so none of the transitions below fires.
	tcflag_t old_cflag = old ? old->c_cflag : cflag;
	// Speed code B0 means hang up: the modem lines drop. Leaving B0 raises DTR again, and RTS too
	// unless hardware flow control is on and input is throttled, when unthrottle will raise it.
	if ((old_cflag & CBAUD) && !(cflag & CBAUD))
		uart_update_mctrl(line, 0, TIOCM_RTS | TIOCM_DTR);
	else if (!(old_cflag & CBAUD) && (cflag & CBAUD)) {
		unsigned set = TIOCM_DTR;
		if (!(cflag & CRTSCTS) || !tty_flag_test(tty, TTYF_INPUT_THROTTLED))
			set |= TIOCM_RTS;
		uart_update_mctrl(line, set, 0);
	}
	if (line->flags & UPF_HARD_FLOW)
		return;
	spin_irq_guard guard(&line->lock);
	// With CRTSCTS off, CTS no longer governs output, so a stop it caused must be lifted here or
	// queued bytes would stay stuck.
	if ((old_cflag & CRTSCTS) && !(cflag & CRTSCTS)) {
		line->hardware_stopped = 0;
		uart_tx_start_locked(tty, line);
	} else if (!(old_cflag & CRTSCTS) && (cflag & CRTSCTS)) {
		// CTS may already be low when CRTSCTS is turned on, and no change would then report it, so
		// the level is read now.
		if (!(line->ops->get_modem_status(line) & TIOCM_CTS)) {
			line->hardware_stopped = 1;
			line->ops->stop_transmit(line);
		}
	}
}

void
uart_tty_hangup(tty_struct *tty)
{
	uart_line_state *state = tty_state(tty);
	tty_port *port = &state->port;
	mutex_lock(&port->mutex);
	if (tty_port_active(port)) {
		uart_tty_flush_buffer(tty);
		uart_line_shutdown(tty, state);
		{
			// The count is zeroed under the port's spinlock with interrupts off. A later close of
			// the same terminal sees 0 and returns early, leaving the teardown done here alone.
			irq_guard irqs;
			spin_lock(&port->lock);
			port->count = 0;
			tty_port_flag_clear(port, TTY_PORT_ACTIVE);
			spin_unlock(&port->lock);
		}
		tty_port_tty_set(port, nullptr);
		if (state->line && !is_console_line(state->line))
			uart_change_pm(state, UART_PM_OFF);
		wake_up_interruptible(&port->open_wait);
		wake_up_interruptible(&port->delta_msr_wait);
	}
	mutex_unlock(&port->mutex);
}

int
uart_tty_set_break(tty_struct *tty, int state_on)
{
	uart_line_state *state = tty_state(tty);
	mutex_lock(&state->port.mutex);
	if (state->line && state->line->type) {
		spin_irq_guard guard(&state->line->lock);
		state->line->ops->set_break(state->line, state_on);
	}
	mutex_unlock(&state->port.mutex);
	return 0;
}

void
uart_tty_ldisc_changed(tty_struct *tty)
{
	uart_line *line = tty_state(tty)->line;
	if (line && line->ops->ldisc_changed)
		line->ops->ldisc_changed(line, tty->termios.c_line);
}

void
uart_tty_wait_until_sent(tty_struct *tty, int timeout)
{
	uart_line *line = tty_state(tty)->line;
	if (!line || line->type == 0 || line->fifosize == 0)
		return;
	// Poll interval in jiffies: a fifth of one character's time, after taking 2 jiffies of slack
	// off the FIFO timeout. With timeout 42 and fifosize 4 it is 40 / 4 / 5 = 2; a result of 0 is
	// raised to 1.
	unsigned fifo_time = line->timeout > 2 ? line->timeout - 2 : 0;
	long char_time = long(fifo_time / line->fifosize) / 5;
	if (char_time < 1)
		char_time = 1;
	if (timeout && timeout < char_time)
		char_time = timeout;
	// Zero or an overlong timeout becomes twice the line's own, so a transmitter that never
	// empties cannot hold the caller for ever. With a line timeout of 42 the limit is 84 jiffies.
	long limit = 2 * long(line->timeout);
	if (timeout == 0 || timeout > limit)
		timeout = int(limit);
	unsigned long deadline = jiffies + unsigned(timeout);
	while (!line->ops->transmitter_empty(line)) {
		msleep_interruptible(jiffies_to_msecs(unsigned(char_time)));
		// A signal or the deadline ends the wait with characters possibly unsent, and the caller
		// is not told.
		if (signal_pending(get_current()) || time_after(jiffies, deadline))
			break;
	}
}

int
uart_tty_get_modem_lines(tty_struct *tty)
{
	uart_line_state *state = tty_state(tty);
	mutex_lock(&state->port.mutex);
	int result = -EIO;
	if (!tty_flag_test(tty, TTYF_IO_FAILED) && state->line) {
		spin_irq_guard guard(&state->line->lock);
		// The outputs come from the recorded mctrl, the inputs from the hardware.
		result = int(state->line->mctrl | state->line->ops->get_modem_status(state->line));
	}
	mutex_unlock(&state->port.mutex);
	return result;
}

int
uart_tty_set_modem_lines(tty_struct *tty, unsigned set, unsigned clear)
{
	uart_line_state *state = tty_state(tty);
	mutex_lock(&state->port.mutex);
	int result = -EIO;
	if (!tty_flag_test(tty, TTYF_IO_FAILED) && state->line) {
		uart_update_mctrl(state->line, set, clear);
		result = 0;
	}
	mutex_unlock(&state->port.mutex);
	return result;
}

int
uart_tty_get_counters(tty_struct *tty, serial_icounter *counters)
{
	uart_line *line = tty_state(tty)->line;
	if (!line)
		return -EIO;
	spin_irq_guard guard(&line->lock);
	const uart_counters &c = line->icount;
	counters->cts = int(c.cts);
	counters->dsr = int(c.dsr);
	counters->rng = int(c.rng);
	counters->dcd = int(c.dcd);
	counters->rx = int(c.rx);
	counters->tx = int(c.tx);
	counters->frame = int(c.frame);
	counters->overrun = int(c.overrun);
	counters->parity = int(c.parity);
	counters->brk = int(c.brk);
	counters->buf_overrun = int(c.buf_overrun);
	return 0;
}

int
uart_wait_msr_change(uart_line_state *state, unsigned mask)
{
	uart_line *line = state->line;
	tty_port *port = &state->port;
	uart_counters before;
	{
		// The counters are copied before modem interrupts are enabled, in one locked scope, so a
		// change right after enabling still counts as new.
		spin_irq_guard guard(&line->lock);
		before = line->icount;
		if (line->ops->enable_modem_status)
			line->ops->enable_modem_status(line);
	}
	for (;;) {
		uart_counters now;
		{
			spin_irq_guard guard(&line->lock);
			now = line->icount;
		}
		// Compares change counts, not levels, so a line that flips and returns before this task
		// runs is still noticed.
		if (((mask & TIOCM_RNG) && now.rng != before.rng) ||
		    ((mask & TIOCM_DSR) && now.dsr != before.dsr) ||
		    ((mask & TIOCM_CAR) && now.dcd != before.dcd) ||
		    ((mask & TIOCM_CTS) && now.cts != before.cts))
			return 0;
		// Any counter that moves ends this sleep, even a received byte; the loop then tests only
		// the lines in mask and sleeps again if none of them changed.
		if (wait_event_interruptible(&port->delta_msr_wait, [&] {
			    return memcmp(&line->icount, &now, sizeof now) != 0;
		    }))
			return -ERESTARTSYS;
		before = now;
	}
}

int
uart_reconfigure(tty_struct *tty, uart_line_state *state)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	tty_port *port = &state->port;
	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;
	int result = -EBUSY;
	uart_line *line = state->line;
	// The sum is 1 when the caller is the port's sole user. Anyone else, open or still waiting,
	// would have the line shut down under them, so the answer is -EBUSY.
	if (line && port->count + port->blocked_open == 1) {
		uart_line_shutdown(tty, state);
		// The old resources are given up before config_port probes again; a line with type 0 skips
		// this.
		if (line->type)
			line->ops->release_port(line);
		int flags = UART_CONFIG_TYPE;
		if (line->flags & UPF_AUTO_IRQ)
			flags |= UART_CONFIG_IRQ;
		line->ops->config_port(line, flags);
		result = uart_line_startup(tty, state, true);
	}
	mutex_unlock(&port->mutex);
	return result;
}

int
uart_tty_ioctl(tty_struct *tty, unsigned cmd, unsigned long arg)
{
	uart_line_state *state = tty_state(tty);
	switch (cmd) {
	case TIOCGSERIAL: {
		serial_line_info info;
		uart_line_get_info(state, &info);
		return copy_to_user(user_ptr<void>(arg), &info, sizeof info) ? -EFAULT : 0;
	}
	case TIOCSSERIAL: {
		serial_line_info info;
		if (copy_from_user(&info, user_ptr<const void>(arg), sizeof info))
			return -EFAULT;
		// Taken after the copy from user space, so a page fault there is not served with the port
		// mutex held.
		mutex_lock(&state->port.mutex);
		int result = uart_line_set_info(tty, state, &info);
		mutex_unlock(&state->port.mutex);
		return result;
	}
	case TIOCSERCONFIG:
		return uart_reconfigure(tty, state);
	case TIOCSERGWILD:
	case TIOCSERSWILD:
		return 0;
	default:
		break;
	}
	if (tty_flag_test(tty, TTYF_IO_FAILED))
		return -EIO;
	// Handled before the mutex is taken: this wait has no time limit and would otherwise block
	// close and hang-up.
	if (cmd == TIOCMIWAIT)
		return uart_wait_msr_change(state, unsigned(arg));
	mutex_lock(&state->port.mutex);
	int result;
	uart_line *line = state->line;
	// Tested again because a hang-up may have run while this task waited for the mutex.
	if (tty_flag_test(tty, TTYF_IO_FAILED) || !line) {
		result = -EIO;
	} else if (cmd == TIOCSERGETLSR) {
		unsigned lsr = line->ops->transmitter_empty(line);
		// The hardware's empty report is withdrawn while a flow character or sendable ring bytes
		// remain. Bytes held back by flow control do not count, so a stopped line can still report
		// empty.
		if (line->flow_char || (uart_ring_pending(&state->ring) && !output_stopped(tty) &&
					!line->hardware_stopped))
			lsr &= ~TIOCSER_TEMT;
		result = put_user(u32(lsr), user_ptr<u32>(arg));
	} else if (line->ops->ioctl) {
		result = line->ops->ioctl(line, cmd, arg);
	} else {
		result = -EIOCTL_UNKNOWN;
	}
	mutex_unlock(&state->port.mutex);
	return result;
}

} // namespace

// The functions above have internal linkage, so other code reaches them through this table.
const tty_driver_operations uart_tty_ops = {
	.open = uart_tty_open,
	.close = uart_tty_close,
	.write = uart_tty_write,
	.put_char = uart_tty_put_char,
	.flush_chars = uart_tty_flush_chars,
	.write_room = uart_tty_write_room,
	.chars_in_buffer = uart_tty_chars_in_buffer,
	.ioctl = uart_tty_ioctl,
	.set_termios = uart_tty_set_termios,
	.throttle = uart_tty_throttle,
	.unthrottle = uart_tty_unthrottle,
	.stop = uart_tty_stop,
	.start = uart_tty_start,
	.hangup = uart_tty_hangup,
	.set_break = uart_tty_set_break,
	.flush_buffer = uart_tty_flush_buffer,
	.ldisc_changed = uart_tty_ldisc_changed,
	.wait_until_sent = uart_tty_wait_until_sent,
	.send_flow_char = uart_tty_send_flow_char,
	.get_modem_lines = uart_tty_get_modem_lines,
	.set_modem_lines = uart_tty_set_modem_lines,
	.get_counters = uart_tty_get_counters,
};

} // namespace kernel
