// The PL010 UART on the AMBA bus ("apb:uart0") as line 0 of the serial family "ttyS"
// (204:16), and the "ttyS" console that prints the kernel log by polling.
//
// The registers (32-bit, at the mapped base):
//   0x00 data            read: received character; write: character to send
//   0x04 receive status  0x01 framing, 0x02 parity, 0x04 break, 0x08 overrun; write clears
//   0x08 line control high  0x01 send break, 0x02 parity, 0x04 even, 0x08 two stop bits,
//                        0x10 FIFO, 0x60 word length; written after the divisor, it latches it
//   0x0c, 0x10 divisor high (4 bits) and low (8 bits), holding divisor - 1
//   0x14 control         0x01 enable, 0x08 modem-status, 0x10 receive, 0x20 transmit,
//                        0x40 receive-timeout interrupt enables, 0x80 loop-back
//   0x18 flags           0x01 CTS, 0x02 DSR, 0x04 DCD, 0x08 busy, 0x10 RX empty, 0x20 TX full
//   0x1c interrupt identification  0x01 modem status, 0x02 receive, 0x04 transmit,
//                        0x08 receive timeout; a write clears the modem-status interrupt
//
// The interrupt handler runs with the line lock held; console output masks the UART's
// interrupts instead of taking the lock.
#include <asm/mm/io.h>
#include <kernel/device/amba.h>
#include <kernel/device/clk.h>
#include <kernel/device/devres.h>
#include <kernel/device/ioport.h>
#include <kernel/device/platform_data.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irq.h>
#include <kernel/mm/gfp.h>
#include <kernel/printk/console.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/tty/serial_core.h>
#include <kernel/tty/sysrq.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flip.h>
#include <kernel/tty/tty_port.h>
#include <kernel/tty/tty_termios.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <uapi/dev/major.h>

#include "pl010.h"

namespace kernel {

namespace {

constexpr u32 UART_DR = 0x00, UART_RSR = 0x04, UART_LCRH = 0x08, UART_LCRM = 0x0c,
	      UART_LCRL = 0x10, UART_CR = 0x14, UART_FR = 0x18, UART_IIR = 0x1c;

constexpr u32 RSR_FE = 0x01, RSR_PE = 0x02, RSR_BE = 0x04, RSR_OE = 0x08;
constexpr u32 RSR_ANY = RSR_FE | RSR_PE | RSR_BE | RSR_OE;
constexpr u32 LCRH_BRK = 0x01, LCRH_PEN = 0x02, LCRH_EPS = 0x04, LCRH_STP2 = 0x08,
	      LCRH_FEN = 0x10, LCRH_WLEN_7 = 0x40, LCRH_WLEN_MASK = 0x60;
constexpr u32 CR_UARTEN = 0x01, CR_MSIE = 0x08, CR_RIE = 0x10, CR_TIE = 0x20, CR_RTIE = 0x40,
	      CR_LOOPBACK = 0x80;
constexpr u32 FR_CTS = 0x01, FR_DSR = 0x02, FR_DCD = 0x04, FR_BUSY = 0x08, FR_RXFE = 0x10,
	      FR_TXFF = 0x20, FR_MODEM_ANY = 0x07;
constexpr u32 IIR_MIS = 0x01, IIR_RIS = 0x02, IIR_TIS = 0x04, IIR_RTIS = 0x08;

constexpr unsigned PORT_AMBA = 32;
constexpr u32 REGION_SIZE = 64;
constexpr unsigned NR_PORTS = 2;
constexpr int N_PPS = 18;
constexpr unsigned MAX_DIVISOR = 0x1000;	// 12 bits of divisor - 1
constexpr unsigned RX_BURST = 256;
constexpr unsigned IRQ_PASSES = 257;
constexpr unsigned long SYSRQ_WINDOW = 5 * HZ;

pl010_line *ports[NR_PORTS];

pl010_line *
to_pl010(uart_line *line)
{
	return reinterpret_cast<pl010_line *>(line);
}

u32
reg_read(const uart_line *line, u32 offset)
{
	return ioread32(line->membase + offset);
}

void
reg_write(uart_line *line, u32 offset, u32 value)
{
	iowrite32(value, line->membase + offset);
}

unsigned
pl010_op_transmitter_empty(uart_line *line)
{
	return (reg_read(line, UART_FR) & FR_BUSY) ? 0 : TIOCSER_TEMT;
}

void
pl010_op_set_modem_control(uart_line *line, unsigned outputs)
{
	pl010_line *uap = to_pl010(line);
	if (uap->data && uap->data->set_mctrl)
		uap->data->set_mctrl(uap->dev, line->membase, outputs);
}

unsigned
pl010_op_get_modem_status(uart_line *line)
{
	u32 flags = reg_read(line, UART_FR);
	unsigned result = 0;
	if (flags & FR_DCD)
		result |= TIOCM_CAR;
	if (flags & FR_DSR)
		result |= TIOCM_DSR;
	if (flags & FR_CTS)
		result |= TIOCM_CTS;
	return result;
}

void
pl010_op_stop_transmit(uart_line *line)
{
	reg_write(line, UART_CR, reg_read(line, UART_CR) & ~CR_TIE);
}

void
pl010_op_start_transmit(uart_line *line)
{
	reg_write(line, UART_CR, reg_read(line, UART_CR) | CR_TIE);
}

void
pl010_op_stop_receive(uart_line *line)
{
	reg_write(line, UART_CR, reg_read(line, UART_CR) & ~(CR_RIE | CR_RTIE));
}

void
pl010_op_enable_modem_status(uart_line *line)
{
	reg_write(line, UART_CR, reg_read(line, UART_CR) | CR_MSIE);
}

void
pl010_op_set_break(uart_line *line, int state)
{
	spin_irq_guard guard(&line->lock);
	u32 lcrh = reg_read(line, UART_LCRH);
	reg_write(line, UART_LCRH, state == -1 ? lcrh | LCRH_BRK : lcrh & ~LCRH_BRK);
}

void
pl010_tx_chars(pl010_line *uap)
{
	uart_line *line = &uap->line;
	uart_line_state *state = line->state;
	if (line->flow_char) {
		reg_write(line, UART_DR, line->flow_char);
		line->icount.tx++;
		line->flow_char = 0;
		return;
	}
	uart_ring *ring = &state->ring;
	tty_struct *tty = state->port.tty;
	bool stopped = tty && (tty->flow & TTY_FLOW_STOPPED);
	if (!ring->buf || uart_ring_pending(ring) == 0 || stopped || line->hardware_stopped) {
		// The console may have emptied the ring behind a waiting writer's back.
		if (ring->buf && uart_ring_pending(ring) == 0)
			uart_write_wakeup(line);
		pl010_op_stop_transmit(line);
		return;
	}
	for (unsigned n = line->fifosize / 2; n > 0 && uart_ring_pending(ring); n--) {
		reg_write(line, UART_DR, ring->buf[ring->tail]);
		ring->tail = (ring->tail + 1) & (UART_XMIT_SIZE - 1);
		line->icount.tx++;
	}
	if (uart_ring_pending(ring) < WAKEUP_CHARS)
		uart_write_wakeup(line);
	if (uart_ring_pending(ring) == 0)
		pl010_op_stop_transmit(line);
}

void
pl010_modem_status(pl010_line *uap)
{
	uart_line *line = &uap->line;
	reg_write(line, UART_IIR, 0);
	unsigned status = reg_read(line, UART_FR) & FR_MODEM_ANY;
	unsigned delta = status ^ uap->old_status;
	uap->old_status = status;
	if (!delta)
		return;
	if (delta & FR_DCD)
		uart_handle_dcd_change(line, status & FR_DCD);
	if (delta & FR_DSR)
		line->icount.dsr++;
	if (delta & FR_CTS)
		uart_handle_cts_change(line, status & FR_CTS);
	wake_up_interruptible(&line->state->port.delta_msr_wait);
}

bool
is_console_line(const uart_line *line)
{
	return line->cons && line->cons->index == int(line->line);
}

// A break on the console line opens the SysRq window: true when the break itself is
// dropped.
bool
break_opens_sysrq(uart_line *line)
{
	if (!is_console_line(line))
		return false;
	if (line->sysrq) {
		line->sysrq = 0;
		return false;
	}
	line->sysrq = jiffies + SYSRQ_WINDOW;
	return true;
}

// While the window is open the next non-NUL character is a SysRq key: true when it was.
bool
sysrq_key_taken(uart_line *line, unsigned ch)
{
	if (!line->sysrq)
		return false;
	bool in_time = time_before(jiffies, line->sysrq);
	line->sysrq = 0;
	if (ch && in_time) {
		handle_sysrq(int(ch));
		return true;
	}
	return false;
}

int
pl010_interrupt(unsigned, void *cookie)
{
	auto *uap = static_cast<pl010_line *>(cookie);
	uart_line *line = &uap->line;
	spin_irq_guard guard(&line->lock);
	u32 status = reg_read(line, UART_IIR);
	if (!status)
		return IRQ_UNCLAIMED;
	for (unsigned pass = 0; pass < IRQ_PASSES; pass++) {
		if (status & (IIR_RIS | IIR_RTIS)) {
			pl010_rx_chars(uap);
			tty_flip_buffer_push(&line->state->port);
		}
		if (status & IIR_MIS)
			pl010_modem_status(uap);
		if (status & IIR_TIS)
			pl010_tx_chars(uap);
		status = reg_read(line, UART_IIR);
		if (!(status & (IIR_RIS | IIR_RTIS | IIR_TIS)))
			break;
	}
	return IRQ_CLAIMED;
}

int
pl010_op_startup(uart_line *line)
{
	pl010_line *uap = to_pl010(line);
	int error = clk_enable(uap->clock);
	if (error)
		return error;
	line->uartclk = unsigned(clk_get_rate(uap->clock));
	error = request_irq(line->irq, pl010_interrupt, 0, "uart-pl010", uap);
	if (error) {
		clk_disable(uap->clock);
		return error;
	}
	uap->old_status = reg_read(line, UART_FR) & FR_MODEM_ANY;
	reg_write(line, UART_CR, CR_UARTEN | CR_RIE | CR_RTIE);
	return 0;
}

void
pl010_op_shutdown(uart_line *line)
{
	pl010_line *uap = to_pl010(line);
	free_irq(line->irq, uap);
	reg_write(line, UART_CR, 0);
	reg_write(line, UART_LCRH, reg_read(line, UART_LCRH) & ~(LCRH_BRK | LCRH_FEN));
	clk_disable(uap->clock);
}

void
pl010_op_ldisc_changed(uart_line *line, int discipline)
{
	spin_irq_guard guard(&line->lock);
	if (discipline == N_PPS) {
		line->flags |= UPF_HARDPPS_CD;
		pl010_op_enable_modem_status(line);
	} else {
		line->flags &= ~UPF_HARDPPS_CD;
	}
}

const char *
pl010_op_type(uart_line *line)
{
	return line->type == PORT_AMBA ? "AMBA" : nullptr;
}

void
pl010_op_release_port(uart_line *line)
{
	release_mem_region(line->mapbase, REGION_SIZE);
}

int
pl010_op_request_port(uart_line *line)
{
	return request_mem_region(line->mapbase, REGION_SIZE, "uart-pl010") ? 0 : -EBUSY;
}

void
pl010_op_config_port(uart_line *line, int flags)
{
	if (flags & UART_CONFIG_TYPE) {
		line->type = PORT_AMBA;
		(void)pl010_op_request_port(line);
	}
}

int
pl010_op_verify_port(uart_line *, const serial_line_info *info)
{
	if (info->type != 0 && unsigned(info->type) != PORT_AMBA)
		return -EINVAL;
	if (info->irq < 0 || unsigned(info->irq) >= NR_IRQS)
		return -EINVAL;
	if (info->baud_base < 9600)
		return -EINVAL;
	return 0;
}

const uart_line_operations pl010_line_ops = {
	.transmitter_empty = pl010_op_transmitter_empty,
	.set_modem_control = pl010_op_set_modem_control,
	.get_modem_status = pl010_op_get_modem_status,
	.stop_transmit = pl010_op_stop_transmit,
	.start_transmit = pl010_op_start_transmit,
	.throttle = nullptr,
	.unthrottle = nullptr,
	.send_flow_char = nullptr,
	.stop_receive = pl010_op_stop_receive,
	.enable_modem_status = pl010_op_enable_modem_status,
	.set_break = pl010_op_set_break,
	.startup = pl010_op_startup,
	.shutdown = pl010_op_shutdown,
	.flush_buffer = nullptr,
	.set_termios = pl010_op_set_termios,
	.ldisc_changed = pl010_op_ldisc_changed,
	.pm = nullptr,
	.type = pl010_op_type,
	.release_port = pl010_op_release_port,
	.request_port = pl010_op_request_port,
	.config_port = pl010_op_config_port,
	.verify_port = pl010_op_verify_port,
	.ioctl = nullptr,
};

// The console.

void
pl010_console_putchar(uart_line *line, int ch)
{
	while (reg_read(line, UART_FR) & FR_TXFF)
		;
	reg_write(line, UART_DR, u32(ch));
}

// Output the terminal queued before this message goes out first, so that a kernel message
// does not cut into a line a program wrote before it. Not while the line lock is held: this
// write then interrupted a change of the ring, or runs inside the interrupt handler; and not
// while the terminal's output is held by flow control.
void
pl010_console_flush_ring(uart_line *line)
{
	uart_line_state *state = line->state;
	if (!state || !state->ring.buf || spin_is_locked(&line->lock) || line->hardware_stopped)
		return;
	tty_struct *tty = state->port.tty;
	if (tty && (tty->flow & TTY_FLOW_STOPPED))
		return;
	uart_ring *ring = &state->ring;
	while (uart_ring_pending(ring)) {
		pl010_console_putchar(line, ring->buf[ring->tail]);
		ring->tail = (ring->tail + 1) & (UART_XMIT_SIZE - 1);
		line->icount.tx++;
	}
}

// Out of line, like the character loop, so that a profile tells the console's waiting
// apart from its work.
[[gnu::noinline]] void
pl010_console_wait_while(uart_line *line, u32 flags)
{
	while (reg_read(line, UART_FR) & flags)
		;
}

void
pl010_cons_write(console *co, const char *s, unsigned count)
{
	pl010_line *uap = ports[co->index < 0 ? 0 : co->index];
	if (!uap)
		return;
	uart_line *line = &uap->line;
	if (clk_enable(uap->clock))
		return;
	u32 saved_cr = reg_read(line, UART_CR);
	reg_write(line, UART_CR, CR_UARTEN);
	pl010_console_flush_ring(line);
	uart_console_write(line, s, count, pl010_console_putchar);
	// A UART that stays enabled sends what is left in its FIFO by itself; one that the
	// restore switches off, or into loop-back, must be drained first. Either way the
	// FIFO is left with room: the boot console writes before it looks.
	u32 wait_for = (saved_cr & (CR_UARTEN | CR_LOOPBACK)) != CR_UARTEN ? FR_BUSY : FR_TXFF;
	pl010_console_wait_while(line, wait_for);
	reg_write(line, UART_CR, saved_cr);
	clk_disable(uap->clock);
}

// The settings the boot loader left, read back from an enabled UART.
void
pl010_console_get_options(uart_line *line, int *baud, int *parity, int *bits)
{
	if (!(reg_read(line, UART_CR) & CR_UARTEN))
		return;
	u32 lcrh = reg_read(line, UART_LCRH);
	*parity = 'n';
	if (lcrh & LCRH_PEN)
		*parity = (lcrh & LCRH_EPS) ? 'e' : 'o';
	*bits = (lcrh & LCRH_WLEN_MASK) == LCRH_WLEN_7 ? 7 : 8;
	unsigned divisor = (reg_read(line, UART_LCRL) & 0xff) |
			   ((reg_read(line, UART_LCRM) & 0x0f) << 8);
	// The divisor rounds, so the rate read back lies between the standard ones.
	*baud = int(uart_nearest_standard_baud(line->uartclk / (16 * (divisor + 1))));
}

int
pl010_cons_setup(console *co, char *options)
{
	if (co->index < 0 || co->index >= int(NR_PORTS))
		co->index = 0;
	pl010_line *uap = ports[co->index];
	if (!uap)
		return -ENODEV;
	uart_line *line = &uap->line;
	line->uartclk = unsigned(clk_get_rate(uap->clock));
	int baud = 38400, bits = 8, parity = 'n', flow = 'n';
	if (options)
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	else
		pl010_console_get_options(line, &baud, &parity, &bits);
	return uart_set_options(line, co, baud, parity, bits, flow);
}

extern uart_family pl010_family;

console pl010_console = {
	.name = "ttyS",
	.write = pl010_cons_write,
	.read = nullptr,
	.device = uart_console_tty_device,
	.unblank = nullptr,
	.setup = pl010_cons_setup,
	.early_setup = nullptr,
	.flags = CON_REPLAY,
	.index = -1,
	.cflag = 0,
	.data = &pl010_family,
	.next = nullptr,
};

uart_family pl010_family = {
	.owner = nullptr,
	.driver_name = "ttyS",
	.dev_name = "ttyS",
	.major = SERIAL_AMBA_MAJOR,
	.minor = SERIAL_AMBA_MINOR,
	.nr = NR_PORTS,
	.cons = &pl010_console,
	.state = nullptr,
	.tty_driver = nullptr,
};

// The AMBA driver.

int
pl010_bind(amba_device *dev, const amba_id_entry *)
{
	unsigned slot = 0;
	while (slot < NR_PORTS && ports[slot])
		slot++;
	if (slot == NR_PORTS)
		return -EBUSY;
	auto *uap = static_cast<pl010_line *>(devm_kzalloc(&dev->dev, sizeof(pl010_line), GFP_KERNEL));
	if (!uap)
		return -ENOMEM;
	clk *clock = clk_get(&dev->dev, nullptr);
	if (IS_ERR(clock))
		return int(PTR_ERR(clock));
	uart_line *line = &uap->line;
	line->dev = &dev->dev;
	line->mapbase = dev->window.start;
	line->membase = static_cast<u8 *>(kseg1_address(dev->window.start));
	line->iotype = UPIO_MEM;
	line->irq = dev->irqs[0];
	line->fifosize = 16;
	line->ops = &pl010_line_ops;
	line->flags = UPF_BOOT_AUTOCONF;
	line->line = slot;
	// The banner shows the clock, so it is known before the line is added.
	line->uartclk = unsigned(clk_get_rate(clock));
	uap->clock = clock;
	uap->dev = dev;
	uap->data = static_cast<amba_pl010_data *>(dev->dev.platform_data);
	ports[slot] = uap;
	dev_set_drvdata(&dev->dev, uap);
	int error = uart_add_one_port(&pl010_family, line);
	if (error) {
		ports[slot] = nullptr;
		clk_put(clock);
	}
	return error;
}

int
pl010_unbind(amba_device *dev)
{
	auto *uap = static_cast<pl010_line *>(dev_get_drvdata(&dev->dev));
	(void)uart_remove_one_port(&pl010_family, &uap->line);
	for (pl010_line *&slot : ports)
		if (slot == uap)
			slot = nullptr;
	clk_put(uap->clock);
	return 0;
}

const amba_id_entry pl010_ids[] = {
	{0x00041010, 0x000fffff, nullptr},
	{0, 0, nullptr},
};

amba_driver pl010_driver = {
	.drv = {.name = "uart-pl010"},
	.probe = pl010_bind,
	.remove = pl010_unbind,
	.shutdown = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.ids = pl010_ids,
};

__init int
pl010_driver_init()
{
	printk(KERN_INFO "Serial: AMBA driver\n");
	int error = uart_register_driver(&pl010_family);
	if (error)
		return error;
	error = amba_driver_register(&pl010_driver);
	if (error)
		uart_unregister_driver(&pl010_family);
	return error;
}
device_initcall(pl010_driver_init);

} // namespace

pl010_line *
pl010_line_of(unsigned index)
{
	return index < NR_PORTS ? ports[index] : nullptr;
}

void
pl010_rx_chars(pl010_line *uap)
{
	uart_line *line = &uap->line;
	for (unsigned n = 0; n < RX_BURST && !(reg_read(line, UART_FR) & FR_RXFE); n++) {
		unsigned ch = reg_read(line, UART_DR) & 0xff;
		line->icount.rx++;
		u32 status = reg_read(line, UART_RSR) | UART_DUMMY_RSR_RX;
		u8 flag = TTY_NORMAL;
		if (status & RSR_ANY) {
			reg_write(line, UART_RSR, 0);
			if (status & RSR_BE) {
				status &= ~(RSR_FE | RSR_PE);
				line->icount.brk++;
				if (line->handle_break)
					line->handle_break(line);
				if (break_opens_sysrq(line))
					continue;
				if ((line->flags & UPF_SAK) && line->state->port.tty)
					do_SAK(line->state->port.tty);
			} else if (status & RSR_PE) {
				line->icount.parity++;
			} else if (status & RSR_FE) {
				line->icount.frame++;
			}
			if (status & RSR_OE)
				line->icount.overrun++;
			// The software bit stays, so that with reception off an erroneous
			// character is dropped like any other.
			status &= line->read_status_mask | UART_DUMMY_RSR_RX;
			if (status & RSR_BE)
				flag = TTY_BREAK;
			else if (status & RSR_PE)
				flag = TTY_PARITY;
			else if (status & RSR_FE)
				flag = TTY_FRAME;
		}
		if (sysrq_key_taken(line, ch))
			continue;
		uart_insert_char(line, status, RSR_OE, ch, flag);
	}
}

void
pl010_op_set_termios(uart_line *line, termios *new_termios, const termios *old)
{
	// The divisor registers hold 12 bits: slower rates cannot be programmed.
	unsigned min_baud = line->uartclk / (16 * MAX_DIVISOR) + 1;
	unsigned baud = uart_get_baud_rate(line, new_termios, old, min_baud, line->uartclk / 16);
	if (baud == 0)
		return;
	unsigned divisor = uart_get_divisor(line, baud);
	if (divisor == 0)
		divisor = 1;
	if (divisor > MAX_DIVISOR)
		divisor = MAX_DIVISOR;

	tcflag_t cflag = new_termios->c_cflag;
	tcflag_t iflag = new_termios->c_iflag;
	u32 lcrh = ((cflag & CSIZE) >> 4) << 5;	// CS5..CS8 -> word length 0x00..0x60
	if (cflag & CSTOPB)
		lcrh |= LCRH_STP2;
	if (cflag & PARENB) {
		lcrh |= LCRH_PEN;
		if (!(cflag & PARODD))
			lcrh |= LCRH_EPS;
	}
	if (line->fifosize > 1)
		lcrh |= LCRH_FEN;

	spin_irq_guard guard(&line->lock);
	uart_update_timeout(line, cflag, baud);
	line->read_status_mask = RSR_OE;
	if (iflag & INPCK)
		line->read_status_mask |= RSR_FE | RSR_PE;
	if (iflag & (IGNBRK | BRKINT | PARMRK))
		line->read_status_mask |= RSR_BE;
	line->ignore_status_mask = 0;
	if (iflag & IGNPAR)
		line->ignore_status_mask |= RSR_FE | RSR_PE;
	if (iflag & IGNBRK) {
		line->ignore_status_mask |= RSR_BE;
		if (iflag & IGNPAR)
			line->ignore_status_mask |= RSR_OE;
	}
	// Reception off: nothing enters, not even the report of an overrun.
	if (!(cflag & CREAD))
		line->ignore_status_mask |= UART_DUMMY_RSR_RX | RSR_OE;

	u32 cr = reg_read(line, UART_CR) & ~CR_MSIE;
	if ((line->flags & UPF_HARDPPS_CD) || (cflag & CRTSCTS) || !(cflag & CLOCAL))
		cr |= CR_MSIE;
	reg_write(line, UART_CR, 0);
	reg_write(line, UART_LCRM, ((divisor - 1) >> 8) & 0x0f);
	reg_write(line, UART_LCRL, (divisor - 1) & 0xff);
	// Line control must follow the two divisor writes: writing it latches them.
	reg_write(line, UART_LCRH, lcrh);
	reg_write(line, UART_CR, cr);
}

} // namespace kernel
