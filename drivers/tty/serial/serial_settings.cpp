// Serial line settings: the rate to program with its 38400 substitutes, the clock divisor,
// the transmit timeout, the console's option text and settings, the line-information
// record of requests 0x5484/0x5485 and the attributes of every serial terminal device.
#include <kernel/printk/bug.h>
#include <kernel/cred/capability.h>
#include <kernel/printk/console.h>
#include <kernel/container_of.h>
#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irq.h>
#include <kernel/irq/irqflags.h>
#include <kernel/time/jiffies.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/tty/serial_core.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/time/time.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_termios.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

// The rate a request of 38400 stands for under the line's speed flags.
unsigned
substitute_for_38400(const uart_line *line)
{
	// UPF_SPD_CUST has no case, so it keeps 38400; uart_get_divisor needs exactly that rate to
	// select the custom divisor.
	switch (line->flags & UPF_SPD_MASK) {
	case UPF_SPD_HI:
		return 57600;
	case UPF_SPD_VHI:
		return 115200;
	case UPF_SPD_SHI:
		return 230400;
	case UPF_SPD_WARP:
		return 460800;
	default:
		return 38400;
	}
}

struct console_rate {
	unsigned rate;
	tcflag_t code;
};

// Searched top down for the first rate not above the wanted one.
constexpr console_rate console_rates[] = {
	{921600, 0x1007}, {460800, 0x1004}, {230400, 0x1003}, {115200, 0x1002},
	{57600, 0x1001},  {38400, 0xf},	    {19200, 0xe},     {9600, 0xd},
	{4800, 0xc},	  {2400, 0xb},	    {1200, 0x9},
};

// Rounds down to a listed rate: 14400 gets the code for 9600. A rate below 1200, such as 300,
// matches no entry and ends at B38400.
tcflag_t
console_speed_code(int baud)
{
	for (const console_rate &r : console_rates)
		if (unsigned(baud) >= r.rate)
			return r.code;
	return B38400;
}

unsigned
ticks_to_hundredths(unsigned ticks)
{
	return jiffies_to_msecs(ticks) / 10;
}

// Declared ahead because uart_line_get_info calls it before its definition below.
void uart_line_info_fill(uart_line_state *state, uart_line *line, serial_line_info *info);

} // namespace

// Sets the time, in ticks, to send a full FIFO. With 16 bytes, 8 data bits, parity and two stop
// bits at 9600 and HZ 100, a frame has 12 bits: 100 * 12 * 16 / 9600 = 2, plus 2 makes 4.
void
uart_update_timeout(uart_line *line, tcflag_t cflag, unsigned baud)
{
	unsigned bits = 7 + ((cflag & CSIZE) >> 4);	// CS5..CS8: 7..10 with start and stop
	if (cflag & CSTOPB)
		bits++;
	if (cflag & PARENB)
		bits++;
	if (baud == 0)
		baud = 9600;
	// The division rounds down, to 0 for 16 bytes at 115200, so the added 2 is also the smallest
	// timeout.
	line->timeout = (HZ * bits * line->fifosize) / baud + 2;
}

unsigned
uart_get_divisor(uart_line *line, unsigned baud)
{
	if (baud == 38400 && (line->flags & UPF_SPD_MASK) == UPF_SPD_CUST)
		return line->custom_divisor;
	if (baud == 0)
		return 0;
	// Adding half of 16 * baud rounds to the nearest divisor: 62500000 at 115200 gives 63421600 /
	// 1843200, which is 34.
	return (line->uartclk + 8 * baud) / (16 * baud);
}

// Tries the requested rate, and if it is out of range writes a replacement into new_termios that
// the second attempt reads back. The caller's settings can therefore change, and old is consulted
// at most once.
unsigned
uart_get_baud_rate(uart_line *line, termios *new_termios, const termios *old, unsigned min,
		   unsigned max)
{
	unsigned alt = substitute_for_38400(line);
	bool hung_up = false;
	for (int attempt = 0; attempt < 2; attempt++) {
		unsigned baud = tty_termios_baud_rate(new_termios);
		// Only the request itself is substituted; a 38400 taken over from the old settings on the
		// second attempt means 38400.
		if (attempt == 0 && baud == 38400)
			baud = alt;
		// B0 asks for a hang-up. It is answered with 9600 when that is in range, while the speed
		// bits in new_termios stay zero so the hang-up remains visible there.
		if (baud == 0) {
			hung_up = true;
			baud = 9600;
		}
		if (baud >= min && baud <= max)
			return baud;
		new_termios->c_cflag &= ~CBAUD;
		if (old) {
			unsigned old_baud = tty_termios_baud_rate(old);
			if (!hung_up)
				tty_termios_encode_baud_rate(new_termios, old_baud, old_baud);
			old = nullptr;
			continue;
		}
		if (!hung_up) {
			// The replacement lies just inside the limit that was missed: 600 with a minimum of
			// 954 becomes 955, which the second attempt then returns.
			unsigned fallback = baud <= min ? min + 1 : max - 1;
			tty_termios_encode_baud_rate(new_termios, fallback, fallback);
		}
	}
	warn_slowpath_fmt("drivers/tty/serial/serial_core", 408, "no usable rate\n");
	// uart_get_divisor turns this 0 into divisor 0 instead of dividing by it.
	return 0;
}

// A rate computed back from a divisor lands between the standard rates (62.5 MHz gives
// 114890 for 115200): the nearest standard rate is the one that was meant.
unsigned
uart_nearest_standard_baud(unsigned baud)
{
	unsigned best = console_rates[0].rate;
	for (const console_rate &r : console_rates) {
		unsigned d = r.rate > baud ? r.rate - baud : baud - r.rate;
		unsigned best_d = best > baud ? best - baud : baud - best;
		// The strict comparison keeps the earlier, higher rate on a tie: 7200 is 2400 away from
		// both 9600 and 4800 and yields 9600.
		if (d < best_d)
			best = r.rate;
	}
	return best;
}

void
uart_console_write(uart_line *line, const char *s, unsigned count,
		   void (*putchar)(uart_line *line, int ch))
{
	for (unsigned i = 0; i < count; i++) {
		// The carriage return goes out before the newline, so putchar can be called more than
		// count times.
		if (s[i] == '\n')
			putchar(line, '\r');
		putchar(line, s[i]);
	}
}

// Reads rate digits, a parity letter, a data-bits digit and a flow letter, in that order. Fields
// absent from the end leave the caller's values alone, so defaults must be set beforehand. The
// rate is the exception: it is written even without digits, as 0.
void
uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow)
{
	const char *s = options;
	int rate = 0;
	while (*s >= '0' && *s <= '9')
		rate = rate * 10 + (*s++ - '0');
	*baud = rate;
	if (*s)
		*parity = *s++;
	if (*s)
		*bits = *s++ - '0';
	if (*s)
		*flow = *s;
}

tcflag_t
uart_console_cflag(int baud, int parity, int bits, int flow)
{
	tcflag_t cflag = CREAD | HUPCL | CLOCAL | console_speed_code(baud);
	// Any bit count other than 7 means 8 data bits; likewise, unrecognised parity and flow letters
	// add no flags.
	cflag |= bits == 7 ? CS7 : CS8;
	if (parity == 'o' || parity == 'O')
		cflag |= PARODD | PARENB;
	else if (parity == 'e' || parity == 'E')
		cflag |= PARENB;
	if (flow == 'r')
		cflag |= CRTSCTS;
	return cflag;
}

int
uart_set_options(uart_line *line, console *co, int baud, int parity, int bits, int flow)
{
	termios settings = {};
	termios dummy = {};
	settings.c_cflag = uart_console_cflag(baud, parity, bits, flow);
	settings.c_ispeed = settings.c_ospeed = tty_termios_baud_rate(&settings);
	line->mctrl |= TIOCM_DTR;
	line->ops->set_termios(line, &settings, &dummy);
	// co may be null; the line is then programmed without recording the settings for a console.
	if (co)
		co->cflag = int(settings.c_cflag);
	return 0;
}

tty_driver *
uart_console_tty_device(console *co, int *index)
{
	// The console's data pointer must hold its uart_family.
	auto *family = static_cast<uart_family *>(co->data);
	*index = co->index;
	return family->tty_driver;
}

// Two lines match when they reach the same address by the same access method. An access method not
// listed here matches nothing, not even the same line.
int
uart_match_port(const uart_line *a, const uart_line *b)
{
	if (a->iotype != b->iotype)
		return 0;
	switch (a->iotype) {
	case UPIO_PORT:
		return a->iobase == b->iobase;
	case UPIO_HUB6:
		return a->iobase == b->iobase && a->hub6 == b->hub6;
	case 2 ... 5:
		return a->mapbase == b->mapbase;
	default:
		return 0;
	}
}

void
uart_line_get_info(uart_line_state *state, serial_line_info *info)
{
	// uart_line_set_info runs under the same mutex, so the record never mixes values from before
	// and after a change.
	mutex_lock(&state->port.mutex);
	// Clearing first means a state without a line reports all zeros.
	memset(info, 0, sizeof *info);
	uart_line *line = state->line;
	if (line)
		uart_line_info_fill(state, line, info);
	mutex_unlock(&state->port.mutex);
}

namespace {

void
uart_line_info_fill(uart_line_state *state, uart_line *line, serial_line_info *info)
{
	info->type = int(line->type);
	info->line = int(line->line);
	info->port = u32(line->iobase);
	info->irq = int(line->irq);
	info->flags = int(line->flags);
	info->xmit_fifo_size = int(line->fifosize);
	// Reported as the rate at divisor 1: a 62500000 clock gives 3906250. uart_line_set_info
	// multiplies by 16 to get the clock back.
	info->baud_base = int(line->uartclk / 16);
	info->close_delay = u16(ticks_to_hundredths(state->port.close_delay));
	// The "none" marker is not a duration and must bypass the tick conversion in both directions.
	info->closing_wait = state->port.closing_wait == TTY_PORT_CLOSING_WAIT_NONE
				     ? TTY_PORT_CLOSING_WAIT_NONE
				     : u16(ticks_to_hundredths(state->port.closing_wait));
	info->custom_divisor = int(line->custom_divisor);
	info->hub6 = line->hub6;
	info->io_type = line->iotype;
	info->iomem_reg_shift = line->regshift;
	info->iomem_base = line->mapbase;
}

} // namespace

// Called with the port mutex held.
int
uart_line_set_info(tty_struct *tty, uart_line_state *state, const serial_line_info *info)
{
	uart_line *line = state->line;
	tty_port *port = &state->port;
	if (!line)
		return -EIO;
	// Converted to ticks before the permission check, because the port stores ticks and the
	// comparison needs equal units.
	unsigned close_delay = unsigned(msecs_to_jiffies(info->close_delay * 10u));
	unsigned closing_wait = info->closing_wait == TTY_PORT_CLOSING_WAIT_NONE
					? TTY_PORT_CLOSING_WAIT_NONE
					: unsigned(msecs_to_jiffies(info->closing_wait * 10u));
	bool change_irq = false, change_port = false;
	// On a fixed port both flags stay false, so a different interrupt or address in the request is
	// ignored, not refused.
	if (!(line->flags & UPF_FIXED_PORT)) {
		change_irq = unsigned(info->irq) != line->irq;
		change_port = info->port != line->iobase || info->iomem_base != line->mapbase ||
			      info->hub6 != line->hub6 || info->io_type != line->iotype ||
			      info->iomem_reg_shift != line->regshift ||
			      unsigned(info->type) != line->type;
	}
	// Kept because line->flags is overwritten below, and the end of the function compares old and
	// new speed flags.
	u32 old_flags = line->flags;
	u32 new_flags = u32(info->flags);
	unsigned old_custom = line->custom_divisor;

	// Without CAP_SYS_ADMIN only the UPF_USR_MASK flags and the custom divisor may change. The
	// other checked fields must repeat the current values, except that a FIFO size of 0 means
	// unchanged.
	if (!capable(CAP_SYS_ADMIN)) {
		if (change_irq || change_port || unsigned(info->baud_base) != line->uartclk / 16 ||
		    close_delay != port->close_delay || closing_wait != port->closing_wait ||
		    (info->xmit_fifo_size && unsigned(info->xmit_fifo_size) != line->fifosize) ||
		    ((new_flags ^ old_flags) & ~UPF_USR_MASK))
			return -EPERM;
		line->flags = (old_flags & ~UPF_USR_MASK) | (new_flags & UPF_USR_MASK);
		line->custom_divisor = unsigned(info->custom_divisor);
	} else {
		if (line->ops->verify_port) {
			int error = line->ops->verify_port(line, info);
			if (error)
				return error;
		}
		if (info->irq < 0 || unsigned(info->irq) >= NR_IRQS || info->baud_base < 9600)
			return -EINVAL;
		if (change_irq || change_port) {
			// A sum above 1 means another opener or waiter besides one user, and the line must not
			// be shut down under it.
			if (port->count + port->blocked_open > 1)
				return -EBUSY;
			uart_line_shutdown(tty, state);
		}
		if (change_port) {
			uart_line saved = *line;
			// Type 0 means no port is claimed, so there is nothing to release. The release must
			// precede the assignments below, while the line still holds the old address.
			if (saved.type)
				line->ops->release_port(line);
			line->iobase = info->port;
			line->mapbase = info->iomem_base;
			line->hub6 = u8(info->hub6);
			line->iotype = info->io_type;
			line->regshift = u8(info->iomem_reg_shift);
			line->type = unsigned(info->type);
			int error = line->type ? line->ops->request_port(line) : 0;
			// The new resources were refused: restore the old description and claim the old ones
			// again. If that fails too, type 0 marks the line as having no port. The caller gets
			// -EBUSY either way, or the driver's own error if no port was claimed before.
			if (error) {
				line->iobase = saved.iobase;
				line->mapbase = saved.mapbase;
				line->hub6 = saved.hub6;
				line->iotype = saved.iotype;
				line->regshift = saved.regshift;
				line->type = saved.type;
				if (!saved.type)
					return error;
				if (line->ops->request_port(line))
					line->type = 0;
				return -EBUSY;
			}
		}
		if (change_irq)
			line->irq = unsigned(info->irq);
		if (!(line->flags & UPF_FIXED_PORT))
			line->uartclk = unsigned(info->baud_base) * 16;
		line->flags = (old_flags & ~UPF_CHANGE_MASK) | (new_flags & UPF_CHANGE_MASK);
		line->custom_divisor = unsigned(info->custom_divisor);
		port->close_delay = close_delay;
		port->closing_wait = closing_wait;
		if (info->xmit_fifo_size)
			line->fifosize = unsigned(info->xmit_fifo_size);
		port->low_latency = (line->flags & UPF_LOW_LATENCY) ? 1 : 0;
	}

	if (line->type == 0)
		return 0;
	if (tty_port_initialized(port)) {
		// These two settings change the real speed without any change in the termios, so a running
		// line has to be reprogrammed explicitly.
		if (((old_flags ^ line->flags) & UPF_SPD_MASK) || old_custom != line->custom_divisor) {
			if (line->flags & UPF_SPD_MASK) {
				char name[64];
				dev_notice(line->dev, "%s sets custom speed on %s. This is deprecated.\n",
					   get_current()->comm, tty_name(tty, name));
			}
			uart_line_apply_termios(tty, state, nullptr);
		}
		return 0;
	}
	// Reached when the port is not initialized, as after a shutdown for new resources.
	return uart_line_startup(tty, state, true);
}

// The attributes of every serial terminal device: one field of the line information each.
namespace {

serial_line_info
device_line_info(device *dev)
{
	// The driver data is the tty_port embedded in the line state, so container_of steps back to
	// the enclosing state.
	auto *port = static_cast<tty_port *>(dev_get_drvdata(dev));
	serial_line_info info;
	uart_line_get_info(container_of(port, uart_line_state, port), &info);
	return info;
}

// Each attribute gets a read-only file whose show function takes a fresh snapshot under the port
// mutex. The expression refers to the macro's local variable info.
#define UART_ATTR(attr_name, format, expr)                                                 \
	ssize_t attr_name##_show(device *dev, const device_file *, char *buf)              \
	{                                                                                  \
		serial_line_info info = device_line_info(dev);                             \
		return snprintf(buf, 4096, format, expr);                                  \
	}                                                                                  \
	device_file attr_name##_file = {{#attr_name, 0440}, attr_name##_show, nullptr};

UART_ATTR(type, "%d\n", info.type)
UART_ATTR(line, "%d\n", info.line)
UART_ATTR(port, "0x%lX\n", (unsigned long)info.port)
UART_ATTR(irq, "%d\n", info.irq)
UART_ATTR(flags, "0x%X\n", unsigned(info.flags))
UART_ATTR(xmit_fifo_size, "%d\n", info.xmit_fifo_size)
UART_ATTR(uartclk, "%d\n", info.baud_base * 16)
UART_ATTR(close_delay, "%d\n", int(info.close_delay))
UART_ATTR(closing_wait, "%d\n", int(info.closing_wait))
UART_ATTR(custom_divisor, "%d\n", info.custom_divisor)
UART_ATTR(io_type, "%d\n", int(info.io_type))
UART_ATTR(iomem_base, "0x%lX\n", (unsigned long)info.iomem_base)
UART_ATTR(iomem_reg_shift, "%d\n", int(info.iomem_reg_shift))
#undef UART_ATTR

sysfs_attribute *uart_line_attrs[] = {
	&type_file.attr, &line_file.attr, &port_file.attr, &irq_file.attr, &flags_file.attr,
	&xmit_fifo_size_file.attr, &uartclk_file.attr, &close_delay_file.attr,
	&closing_wait_file.attr, &custom_divisor_file.attr, &io_type_file.attr,
	&iomem_base_file.attr, &iomem_reg_shift_file.attr, nullptr,
};

} // namespace

const sysfs_attribute_set uart_line_attr_group = {nullptr, nullptr, uart_line_attrs, nullptr};

} // namespace kernel
