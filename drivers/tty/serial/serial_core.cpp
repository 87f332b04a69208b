// The serial core: a family's registration as a terminal driver, binding UARTs to its
// lines, a line's start-up and shutdown with its transmit ring, and the calls a driver's
// interrupt handler makes (received characters, carrier and CTS changes, wake-ups).
//
// Lock order: uart_register_mutex, then a port's mutex, then the line lock.
#include <kernel/container_of.h>
#include <kernel/cred/capability.h>
#include <kernel/device/device.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/irq/hardirq.h>
#include <kernel/irq/interrupt.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/console.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/tty/serial_core.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flip.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_port.h>
#include <kernel/tty/tty_termios.h>
#include <kernel/time/timer.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

// Two records meet here: the family's array of uart_line_state, one per line number, which lasts
// as long as the registration, and the driver's uart_line, which uart_add_one_port ties to its
// slot and uart_remove_one_port unties. The TTY_PORT_INITIALIZED flag marks running hardware:
// start-up and resume set it, shutdown and suspend clear it. The transmit ring's page belongs to
// the state, appears at start-up, survives a suspend and is freed at shutdown. This mutex
// serialises binding and unbinding.
mutex uart_register_mutex = MUTEX_INITIALIZER(uart_register_mutex);

uart_line_state *
port_state(tty_port *port)
{
	return container_of(port, uart_line_state, port);
}

bool
is_console_line(const uart_line *line)
{
	return line->cons && line->cons->index == int(line->line);
}

int
uart_carrier_raised_cb(tty_port *port)
{
	uart_line *line = port_state(port)->line;
	// A slot with no UART bound reports carrier as present, and there is no lock or driver to ask
	// in that case.
	if (!line)
		return 1;
	unsigned status;
	{
		// The driver's modem-status calls run under the line lock, and enabling the status
		// reporting is optional for a driver, hence the null check.
		spin_irq_guard guard(&line->lock);
		if (line->ops->enable_modem_status)
			line->ops->enable_modem_status(line);
		status = line->ops->get_modem_status(line);
	}
	return (status & TIOCM_CAR) ? 1 : 0;
}

void
uart_dtr_rts_cb(tty_port *port, int on)
{
	uart_line *line = port_state(port)->line;
	if (!line)
		return;
	if (on)
		uart_update_mctrl(line, TIOCM_DTR | TIOCM_RTS, 0);
	else
		uart_update_mctrl(line, 0, TIOCM_DTR | TIOCM_RTS);
}

// Stops the hardware: modem-status waiters woken, the driver's shutdown, and no interrupt
// handler of the line still running.
void
uart_line_quiesce_cb(tty_port *port)
{
	uart_line *line = port_state(port)->line;
	wake_up_interruptible(&port->delta_msr_wait);
	if (!line)
		return;
	// The order matters: the driver's shutdown comes first, then synchronize_irq waits for a
	// handler that was already running. Once this returns, uart_line_shutdown can take the ring
	// away.
	line->ops->shutdown(line);
	synchronize_irq(line->irq);
}

// Reports success without touching the hardware; uart_line_startup is what powers the line and
// calls the driver's startup.
int
uart_activate_cb(tty_port *, tty_struct *)
{
	return 0;
}

const tty_port_callbacks uart_port_callbacks = {
	.carrier_raised = uart_carrier_raised_cb,
	.dtr_rts = uart_dtr_rts_cb,
	.shutdown = uart_line_quiesce_cb,
	.activate = uart_activate_cb,
	.destruct = nullptr,
};

const char *
uart_type_name(uart_line *line)
{
	const char *name = line->ops->type ? line->ops->type(line) : nullptr;
	return name ? name : "unknown";
}

void
uart_report_port(uart_family *family, uart_line *line)
{
	char address[40];
	switch (line->iotype) {
	case UPIO_PORT:
		snprintf(address, sizeof address, "I/O 0x%lx", line->iobase);
		break;
	// The clock is shown as the highest rate with 16 samples per bit: a uartclk of 1843200 prints
	// as base_baud = 115200. The line number printed includes the driver's name_base, so it
	// matches the device name.
	case UPIO_HUB6:
		snprintf(address, sizeof address, "I/O 0x%lx offset 0x%x", line->iobase, line->hub6);
		break;
	case 2 ... 5:
		snprintf(address, sizeof address, "MMIO 0x%llx", (unsigned long long)line->mapbase);
		break;
	default:
		snprintf(address, sizeof address, "*unknown*");
		break;
	}
	printk(KERN_INFO "%s%s%s%d at %s (irq = %d, base_baud = %d) is a %s\n",
	       line->dev ? dev_name(line->dev) : "", line->dev ? ": " : "", family->dev_name,
	       family->tty_driver->name_base + int(line->line), address, int(line->irq),
	       int(line->uartclk / 16), uart_type_name(line));
}

// Configures a newly bound line: type detection, banner, power and the console.
void
uart_configure_port(uart_family *family, uart_line_state *state, uart_line *line)
{
	// A line with no I/O port, no physical address and no mapping has nothing to probe, so it
	// stays bound but unconfigured.
	if (!line->iobase && !line->mapbase && !line->membase)
		return;
	if (line->flags & UPF_BOOT_AUTOCONF) {
		int flags = 0;
		if (!(line->flags & UPF_FIXED_TYPE)) {
			// Clearing the type first means that only a successful probe by config_port sets it.
			// If it is still 0 afterwards, the function stops before the banner, power-up and
			// console registration, and uart_line_startup leaves the line alone too.
			line->type = 0;
			flags |= UART_CONFIG_TYPE;
		}
		if (line->flags & UPF_AUTO_IRQ)
			flags |= UART_CONFIG_IRQ;
		line->ops->config_port(line, flags);
	}
	if (!line->type)
		return;
	uart_report_port(family, line);
	uart_change_pm(state, UART_PM_ON);
	{
		// Every output off but a DTR that the console set-up raised.
		spin_irq_guard guard(&line->lock);
		line->ops->set_modem_control(line, line->mctrl & TIOCM_DTR);
	}
	// The console pointer is shared by the family, so this runs for later lines as well;
	// CON_ENABLED keeps an already active console from being registered twice. Power is on by now,
	// so the console can print at once.
	if (line->cons && !(line->cons->flags & CON_ENABLED))
		register_console(line->cons);
	// Other lines stay powered down until uart_line_startup; the console must keep its power
	// because it prints without anyone having opened the terminal.
	if (!is_console_line(line))
		uart_change_pm(state, UART_PM_OFF);
}

} // namespace

void
uart_change_pm(uart_line_state *state, int pm_state)
{
	uart_line *line = state->line;
	// Repeated requests for the same state never reach the driver, so callers may ask for power
	// without checking. The new state is recorded even when no driver hook exists.
	if (state->pm_state == pm_state)
		return;
	if (line && line->ops->pm)
		line->ops->pm(line, pm_state, state->pm_state);
	state->pm_state = pm_state;
}

// Takes the line lock itself, so it must not be called with that lock held. A bit in both set and
// clear ends up set, because clear is applied first: old DTR with set RTS and clear DTR gives RTS
// alone. An unchanged result skips the hardware write.
void
uart_update_mctrl(uart_line *line, unsigned set, unsigned clear)
{
	spin_irq_guard guard(&line->lock);
	unsigned old = line->mctrl;
	line->mctrl = (old & ~clear) | set;
	if (line->mctrl != old)
		line->ops->set_modem_control(line, line->mctrl);
}

__init int
uart_register_driver(uart_family *family)
{
	// A non-null state array doubles as the mark of a registered family. The failure paths below
	// reset it to null, so a failed registration can be tried again without hitting this panic.
	if (family->state)
		panic("uart_register_driver: %s registered twice\n", family->driver_name);
	family->state = static_cast<uart_line_state *>(
		kzalloc(sizeof(uart_line_state) * family->nr, GFP_KERNEL));
	if (!family->state)
		return -ENOMEM;
	tty_driver *normal = tty_alloc_driver(family->nr, TTYDRV_RAW_PASSTHROUGH | TTYDRV_OWN_NODES);
	if (IS_ERR(normal)) {
		kfree(family->state);
		family->state = nullptr;
		return -ENOMEM;
	}
	family->tty_driver = normal;
	normal->owner = family->owner;
	normal->driver_name = family->driver_name;
	normal->name = family->dev_name;
	normal->major = family->major;
	normal->minor_start = family->minor;
	normal->type = 3;	// serial
	normal->subtype = 1;	// normal
	normal->init_termios = tty_std_termios;
	// CLOCAL means carrier is ignored by default, and HUPCL makes uart_line_shutdown drop DTR and
	// RTS.
	normal->init_termios.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
	normal->init_termios.c_ispeed = normal->init_termios.c_ospeed = 9600;
	normal->driver_state = family;
	tty_set_operations(normal, &uart_tty_ops);
	// The ports are set up before tty_register_driver, since the terminal layer may use them as
	// soon as the driver is known. If that call fails, the steps are undone in reverse.
	for (unsigned i = 0; i < family->nr; i++) {
		tty_port *port = &family->state[i].port;
		tty_port_init(port);
		port->ops = &uart_port_callbacks;
		port->close_delay = TTY_PORT_CLOSE_DELAY;
		port->closing_wait = TTY_PORT_CLOSING_WAIT;
	}
	if (tty_register_driver(normal) == 0)
		return 0;
	for (unsigned i = 0; i < family->nr; i++)
		tty_port_destroy(&family->state[i].port);
	put_tty_driver(normal);
	kfree(family->state);
	family->state = nullptr;
	family->tty_driver = nullptr;
	return -ENOMEM;
}

__init void
uart_unregister_driver(uart_family *family)
{
	tty_driver *normal = family->tty_driver;
	tty_unregister_driver(normal);
	put_tty_driver(normal);
	for (unsigned i = 0; i < family->nr; i++)
		tty_port_destroy(&family->state[i].port);
	kfree(family->state);
	family->state = nullptr;
	family->tty_driver = nullptr;
}

// Takes two mutexes and allocates memory, so it may sleep and must run in process context. Returns
// -EINVAL for a line number beyond the family's nr or a slot that already has a UART.
int
uart_add_one_port(uart_family *family, uart_line *line)
{
	if (in_interrupt())
		panic("uart_add_one_port: called from interrupt context\n");
	if (line->line >= family->nr)
		return -EINVAL;
	uart_line_state *state = &family->state[line->line];
	tty_port *port = &state->port;
	int result = 0;
	mutex_lock(&uart_register_mutex);
	mutex_lock(&port->mutex);
	if (state->line) {
		result = -EINVAL;
		goto out;
	}
	state->line = line;
	// The undefined state differs from both on and off, so the first uart_change_pm is sure to
	// reach the driver.
	state->pm_state = UART_PM_UNDEFINED;
	// Both links must be in place before uart_configure_port, which reads line->cons to decide on
	// console registration and power.
	line->cons = family->cons;
	line->state = state;
	uart_configure_port(family, state, line);
	{
		// The list ends with a null entry that the zeroed allocation supplies: two slots hold the
		// core's group and the terminator, three make room for the driver's own group.
		unsigned groups = line->attr_group ? 3 : 2;
		line->tty_groups = static_cast<const sysfs_attribute_set **>(
			kzalloc(groups * sizeof(*line->tty_groups), GFP_KERNEL));
		if (!line->tty_groups) {
			result = -ENOMEM;
			goto out;
		}
		line->tty_groups[0] = &uart_line_attr_group;
		if (line->attr_group)
			line->tty_groups[1] = line->attr_group;
	}
	{
		device *tty_dev = tty_port_register_device_attr(
			port, family->tty_driver, line->line, line->dev, port, line->tty_groups);
		// A failed device registration is only logged; the UART stays bound and the call still
		// returns 0.
		if (IS_ERR(tty_dev) && line->dev)
			dev_err(line->dev, "Cannot register tty device on line %d\n",
				int(line->line));
	}
	line->flags &= ~UPF_DEAD;
out:
	mutex_unlock(&port->mutex);
	mutex_unlock(&uart_register_mutex);
	return result;
}

int
uart_remove_one_port(uart_family *family, uart_line *line)
{
	if (in_interrupt())
		panic("uart_remove_one_port: called from interrupt context\n");
	uart_line_state *state = &family->state[line->line];
	tty_port *port = &state->port;
	if (state->line != line && line->dev)
		dev_alert(line->dev, "Removing wrong port: %p != %p\n", state->line, line);
	mutex_lock(&uart_register_mutex);
	mutex_lock(&port->mutex);
	if (!state->line) {
		mutex_unlock(&port->mutex);
		mutex_unlock(&uart_register_mutex);
		return -EINVAL;
	}
	line->flags |= UPF_DEAD;
	// The port mutex is released before the device is unregistered and the terminal hung up, while
	// uart_register_mutex stays held so that no other UART can be bound to the slot meanwhile.
	mutex_unlock(&port->mutex);
	tty_unregister_device(family->tty_driver, line->line);
	if (tty_struct *tty = tty_port_tty_get(port)) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
	if (is_console_line(line))
		(void)unregister_console(line->cons);
	if (line->type)
		line->ops->release_port(line);
	kfree(line->tty_groups);
	line->tty_groups = nullptr;
	line->type = 0;
	state->line = nullptr;
	mutex_unlock(&uart_register_mutex);
	return 0;
}

// Returning 0 does not prove that the hardware runs. TTYF_IO_FAILED is set first and cleared only
// at the end, so an unbound line or one of type 0 opens successfully with the flag still set.
int
uart_line_startup(tty_struct *tty, uart_line_state *state, bool raise_lines)
{
	tty_port *port = &state->port;
	uart_line *line = state->line;
	if (tty_port_initialized(port))
		return 0;
	tty_flag_set(tty, TTYF_IO_FAILED);
	if (!line || line->type == 0)
		return 0;
	uart_change_pm(state, UART_PM_ON);
	// A page left by an earlier start-up that failed is reused. The new one is allocated before
	// taking the spinlock, as GFP_KERNEL may sleep.
	if (!state->ring.buf) {
		unsigned long page = get_zeroed_page(GFP_KERNEL);
		if (!page)
			return -ENOMEM;
		spin_irq_guard guard(&line->lock);
		state->ring.buf = reinterpret_cast<u8 *>(page);
		state->ring.head = state->ring.tail = 0;
	}
	int error = line->ops->startup(line);
	// A caller with CAP_SYS_ADMIN gets success even though the driver failed, with TTYF_IO_FAILED
	// still set, which leaves the terminal open for changing the line's settings. A positive error
	// counts as success for everyone.
	if (error)
		return (capable(CAP_SYS_ADMIN) || error > 0) ? 0 : error;
	// Picks up the settings the console last ran with, stored by uart_line_shutdown, and clears
	// them so that they are used once and the terminal's own settings rule from then on.
	if (is_console_line(line) && line->cons->cflag) {
		tty->termios.c_cflag = tcflag_t(line->cons->cflag);
		line->cons->cflag = 0;
	}
	uart_line_apply_termios(tty, state, nullptr);
	if (raise_lines && (tty->termios.c_cflag & CBAUD))
		uart_update_mctrl(line, TIOCM_DTR | TIOCM_RTS, 0);
	{
		spin_irq_guard guard(&line->lock);
		// Must follow uart_line_apply_termios, which sets UPSTAT_CTS_ENABLE. With flow control on
		// and CTS already low, no change interrupt would announce it, so the stopped state is read
		// from the pins here.
		line->hardware_stopped = (line->status & UPSTAT_CTS_ENABLE) &&
					 !(line->ops->get_modem_status(line) & TIOCM_CTS);
	}
	tty_port_flag_set(port, TTY_PORT_INITIALIZED);
	tty_flag_clear(tty, TTYF_IO_FAILED);
	return 0;
}

void
uart_line_shutdown(tty_struct *tty, uart_line_state *state)
{
	tty_port *port = &state->port;
	uart_line *line = state->line;
	if (tty)
		tty_flag_set(tty, TTYF_IO_FAILED);
	// Test-and-clear makes a second call harmless: the hardware part runs once, and the ring
	// pointer is null by the second time.
	if (tty_port_flag_test_and_clear(port, TTY_PORT_INITIALIZED) && line) {
		if (is_console_line(line) && tty)
			line->cons->cflag = int(tty->termios.c_cflag);
		if (!tty || (tty->termios.c_cflag & HUPCL))
			uart_update_mctrl(line, 0, TIOCM_DTR | TIOCM_RTS);
		uart_line_quiesce_cb(port);
	}
	tty_port_flag_clear(port, TTY_PORT_SUSPENDED);
	u8 *page = nullptr;
	if (line) {
		// The ring is detached under the line lock, so code holding that lock sees either a whole
		// buffer or null; the page is freed after the lock is dropped.
		spin_irq_guard guard(&line->lock);
		page = state->ring.buf;
		state->ring.buf = nullptr;
	} else {
		page = state->ring.buf;
		state->ring.buf = nullptr;
	}
	if (page)
		free_page(reinterpret_cast<unsigned long>(page));
}

void
uart_line_apply_termios(tty_struct *tty, uart_line_state *state, const termios *old)
{
	uart_line *line = state->line;
	if (!tty || !line || line->type == 0)
		return;
	// The driver's set_termios is called without the line lock, unlike the status update after it.
	// Status is rebuilt whole: CRTSCTS with CLOCAL gives CTS handling only, while neither flag
	// gives carrier handling only.
	line->ops->set_termios(line, &tty->termios, old);
	spin_irq_guard guard(&line->lock);
	tcflag_t cflag = tty->termios.c_cflag;
	line->status = ((cflag & CRTSCTS) ? UPSTAT_CTS_ENABLE : 0) |
		       ((cflag & CLOCAL) ? 0 : UPSTAT_DCD_ENABLE);
}

void
uart_insert_char(uart_line *line, u32 status, u32 overrun, unsigned ch, u8 flag)
{
	tty_port *port = &line->state->port;
	// The overrun bit is masked out here, so it alone never drops the character. With parity and
	// overrun both reported and parity ignored, the character is dropped but the overrun NUL below
	// still goes in. A zero return means the flip buffer had no room, which is counted.
	if ((status & line->ignore_status_mask & ~overrun) == 0)
		if (tty_insert_flip_char(port, u8(ch), flag) == 0)
			line->icount.buf_overrun++;
	// The overrun is reported after the character it arrived with.
	if (status & ~line->ignore_status_mask & overrun)
		if (tty_insert_flip_char(port, 0, TTY_OVERRUN) == 0)
			line->icount.buf_overrun++;
}

void
uart_handle_dcd_change(uart_line *line, bool carrier)
{
	tty_port *port = &line->state->port;
	tty_struct *tty = port->tty;
	if (tty) {
		if (ldisc_instance *ld = tty_ldisc_ref(tty)) {
			if (ld->ops->carrier_changed)
				ld->ops->carrier_changed(tty, carrier);
			tty_ldisc_deref(ld);
		}
	}
	line->icount.dcd++;
	// The line discipline and the counter learn of each change, but only a line without CLOCAL
	// acts on it: carrier arriving wakes blocked opens, carrier lost hangs up the terminal.
	if (line->status & UPSTAT_DCD_ENABLE) {
		if (carrier)
			wake_up_interruptible(&port->open_wait);
		else if (tty)
			tty_hangup(tty);
	}
}

void
uart_handle_cts_change(uart_line *line, bool cts)
{
	line->icount.cts++;
	if (!(line->status & UPSTAT_CTS_ENABLE))
		return;
	// hardware_stopped remembers whether CTS halted output, so a repeated report of the same level
	// does nothing. The line lock is not taken here, though elsewhere in this file start_transmit
	// and stop_transmit run under it; the caller is expected to hold it.
	if (line->hardware_stopped) {
		if (cts) {
			line->hardware_stopped = 0;
			line->ops->start_transmit(line);
			uart_write_wakeup(line);
		}
	} else if (!cts) {
		line->hardware_stopped = 1;
		line->ops->stop_transmit(line);
	}
}

void
uart_write_wakeup(uart_line *line)
{
	tty_port_tty_wakeup(&line->state->port);
}

// Suspend and resume. No device of this board can wake the system, so a suspended line is
// always quiesced; only a console line is left running, while "printk.console_suspend" is
// off.

namespace {

bool
console_kept_running(const uart_line *line)
{
	return is_console_line(line) && !printk_console_suspend;
}

// Stops transmit and receive and waits for the transmitter to empty (three tries, 10 ms
// apart); whether it did.
bool
uart_line_quiesce_hardware(uart_line *line)
{
	{
		spin_irq_guard guard(&line->lock);
		line->ops->stop_transmit(line);
		// Writes the pins directly and leaves line->mctrl as it was, so uart_resume_port can
		// restore the old outputs from it.
		line->ops->set_modem_control(line, 0);
		line->ops->stop_receive(line);
	}
	for (int i = 0; i < 3; i++) {
		if (line->ops->transmitter_empty(line))
			return true;
		msleep(10);
	}
	return false;
}

} // namespace

int
uart_suspend_port(uart_family *family, uart_line *line)
{
	uart_line_state *state = family->state + line->line;
	tty_port *port = &state->port;
	mutex_guard guard(&port->mutex);
	// Returns before suspended is set, so the matching resume finds nothing to do even if the
	// console setting changed in between.
	if (console_kept_running(line))
		return 0;
	line->suspended = 1;
	if (tty_port_initialized(port)) {
		tty_port_flag_set(port, TTY_PORT_SUSPENDED);
		tty_port_flag_clear(port, TTY_PORT_INITIALIZED);
		if (!uart_line_quiesce_hardware(line))
			printk(KERN_ERR "%s%d: Unable to drain transmitter\n", family->dev_name,
			       line->line);
		// Only the driver is shut down; the ring and its unsent characters stay for the resume.
		line->ops->shutdown(line);
	}
	if (is_console_line(line))
		console_stop(line->cons);
	uart_change_pm(state, UART_PM_OFF);
	return 0;
}

int
uart_resume_port(uart_family *family, uart_line *line)
{
	uart_line_state *state = family->state + line->line;
	tty_port *port = &state->port;
	mutex_guard guard(&port->mutex);
	if (!line->suspended)
		return 0;
	line->suspended = 0;
	tty_struct *tty = tty_port_tty_get(port);
	if (is_console_line(line)) {
		termios settings = {};
		settings.c_cflag = tcflag_t(line->cons->cflag);
		// A zero cflag means uart_line_startup has already handed the console's settings to the
		// terminal, so they are taken from there.
		if (!settings.c_cflag && tty)
			settings = tty->termios;
		uart_change_pm(state, UART_PM_ON);
		// The rate is programmed before console_start, so that output does not go out with stale
		// settings.
		line->ops->set_termios(line, &settings, nullptr);
		console_start(line->cons);
	}
	if (tty_port_flag_test(port, TTY_PORT_SUSPENDED)) {
		uart_change_pm(state, UART_PM_ON);
		{
			spin_irq_guard lock(&line->lock);
			line->ops->set_modem_control(line, 0);
		}
		if (line->ops->startup(line) == 0) {
			if (tty)
				uart_line_apply_termios(tty, state, nullptr);
			spin_irq_guard lock(&line->lock);
			line->ops->set_modem_control(line, line->mctrl);
			// Restarts sending of whatever the ring held at suspend, after the settings and modem
			// outputs are back.
			line->ops->start_transmit(line);
			tty_port_flag_set(port, TTY_PORT_INITIALIZED);
		} else {
			// TTY_PORT_INITIALIZED was cleared at suspend, so this skips the hardware part and
			// just marks the terminal as failed and frees the ring.
			uart_line_shutdown(tty, state);
		}
		tty_port_flag_clear(port, TTY_PORT_SUSPENDED);
	}
	tty_kref_put(tty);
	return 0;
}

} // namespace kernel
