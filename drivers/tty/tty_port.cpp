// Terminal ports: the record's life (init, destroy, the reference count), binding the
// terminal, the transmit page, and the open, close, hang-up and carrier-wait logic that
// drivers share, with the hardware reached through tty_port_callbacks.
//
// Lock order: the terminal lock (held by the callers of open and close) before the port
// mutex; the port lock (interrupts off) is innermost and never held across a sleep.
// Openers sleep on open_wait with the terminal lock released.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flow.h>
#include <kernel/tty/tty_port.h>
#include <kernel/tty/tty_termios.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// A driver embeds or allocates a port, and these routines count its opens, start the hardware on
// the first and stop it after the last. tty_port_open counts and binds the terminal, activates the
// line under the port mutex and then waits for carrier in tty_port_block_til_ready. Closing runs
// in a fixed order: tty_port_close_start decides whether this is the last close, tty_port_quiesce
// stops the hardware, and tty_port_close_end wakes the waiters. The INITIALIZED flag links these
// paths, and a hang-up clears it to turn waiting openers away.
void
port_destruct(tty_port *port)
{
	if (port->itty)
		warn_slowpath_null("drivers/tty/tty_port", 144);
	if (port->xmit_buf)
		free_page(reinterpret_cast<unsigned long>(port->xmit_buf));
	// The buffer work is stopped before the port's own memory goes, whether destruct or kfree
	// releases it.
	tty_port_destroy(port);
	if (port->ops && port->ops->destruct)
		port->ops->destruct(port);
	else
		kfree(port);
}

bool
file_hung_up(const file *f)
{
	return f && tty_hung_up_p(f);
}

// Chooses what a turned-away opener sees: with HUP_NOTIFY the program gets -EAGAIN; otherwise
// -ERESTARTSYS lets the open be started again.
int
interrupted_open_result(tty_port *port)
{
	return tty_port_flag_test(port, TTY_PORT_HUP_NOTIFY) ? -EAGAIN : -ERESTARTSYS;
}

bool
baud_bits_set(tty_struct *tty)
{
	return tty->termios.c_cflag & CBAUD;
}

} // namespace

// Life of the record.

void
tty_port_init(tty_port *port)
{
	// Wipes everything, so a driver must set ops, console or its own delays after this call, not
	// before.
	memset(port, 0, sizeof(*port));
	flip_head_init(port);
	__init_waitqueue_head(&port->open_wait, "&port->open_wait", nullptr);
	__init_waitqueue_head(&port->close_wait, "&port->close_wait", nullptr);
	__init_waitqueue_head(&port->delta_msr_wait, "&port->delta_msr_wait", nullptr);
	__mutex_init(&port->mutex, "&port->mutex", nullptr);
	__mutex_init(&port->buf_mutex, "&port->buf_mutex", nullptr);
	port->close_delay = TTY_PORT_CLOSE_DELAY;
	port->closing_wait = TTY_PORT_CLOSING_WAIT;
	atomic_set(&port->kref, 1);
}

void
tty_port_destroy(tty_port *port)
{
	// The work is cancelled first because it reads the buffers freed next.
	cancel_work_sync(&port->buf.work);
	flip_head_release_all(port);
}

void
tty_port_put(tty_port *port)
{
	if (port && atomic_dec_and_test(&port->kref))
		port_destruct(port);
}

void
tty_port_link_device(tty_port *port, tty_driver *driver, unsigned index)
{
	// An index outside the driver's table would write past its end, so it is only warned about and
	// the port stays unlinked.
	if (index >= driver->num) {
		warn_slowpath_null("drivers/tty/tty_port", 50);
		return;
	}
	if (driver->ports)
		driver->ports[index] = port;
}

device *
tty_port_register_device(tty_port *port, tty_driver *driver, unsigned index, device *parent)
{
	// Linked before registration, because a registered device can be opened at once and
	// tty_init_dev looks for the port in this table.
	tty_port_link_device(port, driver, index);
	return tty_register_device(driver, index, parent);
}

device *
tty_port_register_device_attr(tty_port *port, tty_driver *driver, unsigned index,
			      device *parent, void *drvdata,
			      const sysfs_attribute_set **attr_groups)
{
	tty_port_link_device(port, driver, index);
	return tty_register_device_attr(driver, index, parent, drvdata, attr_groups);
}

int
tty_port_alloc_xmit_buf(tty_port *port)
{
	// The mutex makes repeated and concurrent calls share one page: a second caller finds xmit_buf
	// set and returns 0.
	mutex_lock(&port->buf_mutex);
	if (!port->xmit_buf)
		port->xmit_buf = reinterpret_cast<u8 *>(get_zeroed_page(GFP_KERNEL));
	int result = port->xmit_buf ? 0 : -ENOMEM;
	mutex_unlock(&port->buf_mutex);
	return result;
}

void
tty_port_free_xmit_buf(tty_port *port)
{
	mutex_lock(&port->buf_mutex);
	if (port->xmit_buf) {
		free_page(reinterpret_cast<unsigned long>(port->xmit_buf));
		// Cleared under the mutex so that a second free does nothing and a later allocation gets a
		// new page.
		port->xmit_buf = nullptr;
	}
	mutex_unlock(&port->buf_mutex);
}

// The bound terminal.

tty_struct *
tty_port_tty_get(tty_port *port)
{
	// Reading the pointer and taking the reference happen under one lock, so a hang-up cannot drop
	// the terminal in between. The caller must put the result, which is null when no terminal is
	// bound.
	spin_irq_guard guard(&port->lock);
	return tty_kref_get(port->tty);
}

void
tty_port_tty_set(tty_port *port, tty_struct *tty)
{
	tty_struct *old;
	{
		spin_irq_guard guard(&port->lock);
		old = port->tty;
		// The new reference is taken before the old one is dropped, so setting the same terminal
		// again cannot bring its count to zero. A null tty unbinds.
		port->tty = tty_kref_get(tty);
	}
	// The put never frees at once, but it need not run with interrupts off.
	tty_kref_put(old);
}

// Modem lines and carrier.

int
tty_port_carrier_raised(tty_port *port)
{
	// A line that cannot report carrier counts as having it; otherwise blocking opens on it would
	// wait forever.
	if (!port->ops || !port->ops->carrier_raised)
		return 1;
	return port->ops->carrier_raised(port);
}

void
tty_port_raise_dtr_rts(tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 1);
}

void
tty_port_lower_dtr_rts(tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 0);
}

// Shut-down and hang-up.

void
tty_port_quiesce(tty_port *port, tty_struct *tty)
{
	mutex_lock(&port->mutex);
	// Testing and clearing the flag in one step makes the shutdown run once per activation, even
	// if a close and a hang-up both arrive. The console test comes first, so a console line keeps
	// both its flag and its hardware running.
	if (!port->console && tty_port_flag_test_and_clear(port, TTY_PORT_INITIALIZED)) {
		// DTR and RTS drop only if HUPCL asks for it, and before shutdown, while the hardware can
		// still be driven.
		if (tty && (tty->termios.c_cflag & HUPCL))
			tty_port_lower_dtr_rts(port);
		if (port->ops && port->ops->shutdown)
			port->ops->shutdown(port);
	}
	mutex_unlock(&port->mutex);
}

void
tty_port_hangup(tty_port *port)
{
	tty_struct *tty;
	{
		spin_irq_guard guard(&port->lock);
		port->count = 0;
		tty_port_flag_clear(port, TTY_PORT_ACTIVE);
		// The port's reference moves into this local instead of being dropped, because
		// tty_port_quiesce still reads the terminal's settings.
		tty = port->tty;
		if (tty)
			tty_flag_set(tty, TTYF_IO_FAILED);
		port->tty = nullptr;
	}
	tty_port_quiesce(port, tty);
	tty_kref_put(tty);
	// Woken after the quiesce, so a blocked opener finds the line no longer initialized and gives
	// up.
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
}

// With check_clocal set, a terminal with CLOCAL is spared, since it ignores the loss of carrier.
void
tty_port_tty_hangup(tty_port *port, bool check_clocal)
{
	tty_struct *tty = tty_port_tty_get(port);
	if (tty && (!check_clocal || !(tty->termios.c_cflag & CLOCAL)))
		tty_hangup(tty);
	tty_kref_put(tty);
}

void
tty_port_tty_wakeup(tty_port *port)
{
	tty_struct *tty = tty_port_tty_get(port);
	if (tty) {
		tty_wakeup(tty);
		tty_kref_put(tty);
	}
}

// Open.

int
tty_port_install(tty_port *port, tty_driver *driver, tty_struct *tty)
{
	// Set before the install, so tty_init_dev finds a port and does not look in the driver's
	// table.
	tty->port = port;
	return tty_standard_install(driver, tty);
}

// Called with the terminal lock held and returns with it held, though it is released during each
// sleep. On 0 the port is ACTIVE.
int
tty_port_block_til_ready(tty_port *port, tty_struct *tty, file *f)
{
	// The closing line is about to be shut down, so this open does not go on even once the close
	// ends; the caller is told to try again.
	if (tty_port_flag_test(port, TTY_PORT_CLOSING)) {
		tty_unlock(tty);
		(void)wait_event_interruptible(&port->close_wait, [port] {
			return !tty_port_flag_test(port, TTY_PORT_CLOSING);
		});
		tty_lock(tty);
		return interrupted_open_result(port);
	}
	if (tty_flag_test(tty, TTYF_IO_FAILED)) {
		tty_port_flag_set(port, TTY_PORT_ACTIVE);
		return 0;
	}
	// A non-blocking open never waits for carrier. At B0 the lines stay down, because that speed
	// means hung up.
	if (f && (f->flags & O_NONBLOCK)) {
		if (baud_bits_set(tty))
			tty_port_raise_dtr_rts(port);
		tty_port_flag_set(port, TTY_PORT_ACTIVE);
		return 0;
	}

	bool do_clocal = tty->termios.c_cflag & CLOCAL;
	{
		spin_irq_guard guard(&port->lock);
		// A waiting opener gives up its count so that it does not keep the line open. With one
		// user and one waiter the count is 1, not 2, so the user's close is still the last.
		port->count--;
		port->blocked_open++;
	}

	int result = 0;
	wait_queue_entry entry = {};
	// Each pass queues the task before testing the conditions, so a wake-up between the test and
	// the sleep is not lost. DTR and RTS are raised again each time, since they may have been
	// lowered during the sleep.
	for (;;) {
		if (baud_bits_set(tty) && tty_port_initialized(port))
			tty_port_raise_dtr_rts(port);
		(void)prepare_to_wait_event(&port->open_wait, &entry, TASK_INTERRUPTIBLE);
		if (file_hung_up(f) || !tty_port_initialized(port)) {
			result = interrupted_open_result(port);
			break;
		}
		// With CLOCAL the carrier is not asked at all.
		if (!tty_port_flag_test(port, TTY_PORT_CLOSING) &&
		    (do_clocal || tty_port_carrier_raised(port)))
			break;
		if (signal_pending(get_current())) {
			result = -ERESTARTSYS;
			break;
		}
		// The terminal lock is released for the sleep, or the close or carrier change being waited
		// for could not get through.
		tty_unlock(tty);
		(void)schedule_timeout(MAX_SCHEDULE_TIMEOUT);
		tty_lock(tty);
	}
	finish_wait(&port->open_wait, &entry);

	spin_irq_guard guard(&port->lock);
	// A hang-up meanwhile already set count to 0.
	if (!file_hung_up(f))
		port->count++;
	port->blocked_open--;
	if (result == 0)
		tty_port_flag_set(port, TTY_PORT_ACTIVE);
	return result;
}

int
tty_port_open(tty_port *port, tty_struct *tty, file *f)
{
	{
		// Counted before activation. If activate fails, the count and the binding stay, and
		// INITIALIZED stays clear so the next open tries again.
		spin_irq_guard guard(&port->lock);
		port->count++;
	}
	tty_port_tty_set(port, tty);

	// The mutex makes simultaneous first opens activate the hardware once; the later one finds
	// INITIALIZED set.
	mutex_lock(&port->mutex);
	if (!tty_port_initialized(port)) {
		// The last close or hang-up left this flag set. It must go before the wait below, which
		// would otherwise return at once.
		tty_flag_clear(tty, TTYF_IO_FAILED);
		if (port->ops && port->ops->activate) {
			int err = port->ops->activate(port, tty);
			if (err) {
				mutex_unlock(&port->mutex);
				return err;
			}
		}
		tty_port_flag_set(port, TTY_PORT_INITIALIZED);
	}
	mutex_unlock(&port->mutex);
	return tty_port_block_til_ready(port, tty, f);
}

// Close.

namespace {

// Ticks to let the hardware drain its last drain_delay characters at rate bit/s.
long
drain_timeout(tty_port *port, tty_struct *tty)
{
	speed_t rate = tty_termios_baud_rate(&tty->termios);
	// Also catches rate 0, which would divide by zero below.
	if (rate <= 1200)
		return 2 * HZ;
	// With drain_delay 256 at 9600 bit/s this gives 256000 / 9600 = 26 ticks; at 115200 it gives
	// 2, raised to the minimum of 10.
	long ticks = long(1000u * unsigned(port->drain_delay) / rate);
	return ticks < 10 ? 10 : ticks;
}

} // namespace

// Returns 1 only for the close that takes the count to 0; the caller must then finish with
// tty_port_close_end, or CLOSING stays set and new openers wait. A hung-up file returns 0, as the
// hang-up already cleared the count.
int
tty_port_close_start(tty_port *port, tty_struct *tty, file *f)
{
	{
		spin_irq_guard guard(&port->lock);
		if (file_hung_up(f))
			return 0;
		// The terminal says this is its last open, so its count is believed over the port's: a
		// port count of 3 becomes 1 and then 0, and the close goes ahead.
		if (tty->count == 1 && port->count != 1) {
			printk(KERN_WARNING "tty_port_close_start: tty->count = 1 port count = %d.\n",
			       port->count);
			port->count = 1;
		}
		if (--port->count < 0) {
			printk(KERN_WARNING "tty_port_close_start: count = %d\n", port->count);
			port->count = 0;
		}
		if (port->count)
			return 0;
		// Set under the same lock as the count reaching 0, so an opener sees either an open line
		// or a closing one.
		tty_port_flag_set(port, TTY_PORT_CLOSING);
	}
	tty->closing = 1;

	if (tty_port_initialized(port)) {
		// Output stopped by the user would never drain, so it is thrown away instead of holding up
		// the close.
		if (tty->flow & TTY_FLOW_USER_STOPPED)
			tty_driver_flush_buffer(tty);
		if (port->closing_wait != TTY_PORT_CLOSING_WAIT_NONE) {
			// Draining can take long, so the terminal lock is given up meanwhile.
			tty_unlock(tty);
			tty_wait_until_sent(tty, long(port->closing_wait));
			tty_lock(tty);
		}
		if (port->drain_delay)
			(void)schedule_timeout_interruptible(drain_timeout(port, tty));
	}
	tty_ldisc_flush(tty);
	return 1;
}

void
tty_port_close_end(tty_port *port, tty_struct *tty)
{
	u32 flags = local_irq_save();
	tty->closing = 0;
	// Blocked openers are held off for close_delay ticks, converted to milliseconds, so the line
	// rests before it is reopened. Interrupts are on again for that sleep.
	if (port->blocked_open) {
		local_irq_restore(flags);
		if (port->close_delay)
			(void)msleep_interruptible(port->close_delay * (1000 / HZ));
		flags = local_irq_save();
		wake_up_interruptible(&port->open_wait);
	}
	tty_port_flag_clear(port, TTY_PORT_ACTIVE);
	tty_port_flag_clear(port, TTY_PORT_CLOSING);
	local_irq_restore(flags);
	// Comes after CLOSING is cleared, because the sleepers on close_wait test that flag when they
	// wake.
	wake_up_interruptible(&port->close_wait);
}

void
tty_port_close(tty_port *port, tty_struct *tty, file *f)
{
	if (tty_port_close_start(port, tty, f) == 0)
		return;
	// The hardware stops before the waiters are woken, so they do not take up a line that is about
	// to go down. Unbinding comes last because the earlier steps still use the terminal.
	tty_port_quiesce(port, tty);
	tty_flag_set(tty, TTYF_IO_FAILED);
	tty_port_close_end(port, tty);
	tty_port_tty_set(port, nullptr);
}

} // namespace kernel
