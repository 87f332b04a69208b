// The PL010 UART model; the register map and the timing model are described in uart.h.
#include "uart.h"

#include "registers.h"

namespace board {

namespace {
// PrimeCell identification, one byte per register: peripheral id 0x00041010 (part 0x010,
// designer 0x41 ARM, revision 0), then the cell id 0xb105f00d.
constexpr uint8_t id_bytes[8] = {0x10, 0x10, 0x04, 0x00, 0x0d, 0xf0, 0x05, 0xb1};
} // namespace

pl010::pl010(clock &c, std::function<void(bool)> irq_line, uint64_t hz)
	: clk(c), irq(std::move(irq_line)), cpu_hz(hz)
{
	reset();
}

pl010::~pl010()
{
	cancel_events();
}

void
pl010::cancel_events()
{
	clk.cancel(tx_event);
	clk.cancel(rx_event);
	clk.cancel(rt_event);
	clk.cancel(break_event);
	tx_event = rx_event = rt_event = break_event = 0;
}

// The state a boot loader leaves behind: enabled, 8 bits, FIFO on, 115200 baud.
void
pl010::reset()
{
	cancel_events();
	lcrh = lcrh_fifo | lcrh_wlen;
	lcrm = boot_divisor >> 8;
	lcrl = boot_divisor & 0xff;
	divisor = boot_divisor;
	cr = cr_enable;
	rsr = 0;
	ms_pending = false;
	tx.clear();
	tx_busy = false;
	rx.clear();
	rx_scheduled = rx_held = rt_pending = false;
	update_irq();
	rx_kick();
}

// Cycles that `bits` bit times take at the latched divisor: 16 UART clocks per bit times
// (divisor + 1), converted at the CPU clock, rounded up.
uint64_t
pl010::line_cycles(unsigned bits) const
{
	uint64_t uart_clocks = uint64_t(bits) * 16 * (divisor + 1);
	uint64_t c = (uart_clocks * cpu_hz + adm8668::uart_clock_hz - 1) / adm8668::uart_clock_hz;
	return c ? c : 1;
}

uint64_t
pl010::bit_cycles() const
{
	return line_cycles(1);
}

// One frame: a start bit, 5-8 data bits, an optional parity bit and one or two stop bits.
uint64_t
pl010::char_cycles() const
{
	unsigned bits = 1 + 5 + ((lcrh & lcrh_wlen) >> 5) + ((lcrh & lcrh_parity) ? 1 : 0) +
			((lcrh & lcrh_two_stop) ? 2 : 1);
	return line_cycles(bits);
}

uint32_t
pl010::flags() const
{
	uint32_t f = fr_cts | fr_dsr | fr_dcd;
	if (tx_busy || tx.count)
		f |= fr_busy;
	if (rx.count == 0)
		f |= fr_rxfe;
	if (tx.count >= depth())
		f |= fr_txff;
	if (rx.count >= depth())
		f |= fr_rxff;
	if (tx.count == 0)
		f |= fr_txfe;
	return f;
}

uint32_t
pl010::interrupt_status() const
{
	bool fifo_on = depth() > 1;
	uint32_t s = 0;
	if (ms_pending && (cr & cr_msie))
		s |= iir_ms;
	if (rx.count >= (fifo_on ? fifo_size / 2 : 1) && (cr & cr_rie))
		s |= iir_rx;
	if (tx.count <= (fifo_on ? fifo_size / 2 : 0) && (cr & cr_tie))
		s |= iir_tx;
	if (rt_pending && (cr & cr_rtie))
		s |= iir_rt;
	return s;
}

void
pl010::update_irq()
{
	bool level = interrupt_status() != 0;
	if (level == irq_out)
		return;
	irq_out = level;
	if (irq)
		irq(level);
}

// Moves the next character from the transmit FIFO into the shifter when the line is free.
void
pl010::tx_kick()
{
	if (tx_busy || tx.count == 0 || !enabled())
		return;
	tx_shifter = uint8_t(tx.pop());
	tx_busy = true;
	tx_event = clk.schedule(clk.now() + char_cycles(), [this] { tx_done(); });
}

// The stop bit of the character in the shifter has gone out.
void
pl010::tx_done()
{
	tx_event = 0;
	tx_busy = false;
	if (cr & cr_loopback) {
		if (rx.count < depth())
			rx_deliver(tx_shifter);
		else
			rsr |= rsr_overrun;
	} else if (on_transmit) {
		on_transmit(tx_shifter);
	}
	tx_kick();
	update_irq();
}

void
pl010::flush_transmit()
{
	clk.cancel(tx_event);
	tx_event = 0;
	if (tx_busy && on_transmit)
		on_transmit(tx_shifter);
	tx_busy = false;
	while (tx.count) {
		uint8_t b = uint8_t(tx.pop());
		if (on_transmit)
			on_transmit(b);
	}
	update_irq();
}

void
pl010::host_input(const uint8_t *data, size_t len)
{
	backlog.insert(backlog.end(), data, data + len);
	rx_kick();
}

void
pl010::host_line_error(uint8_t b, uint32_t status)
{
	backlog.push_back(uint16_t(b | ((status & 0x0f) << 8)));
	rx_kick();
}

// A break on the looped-back line: the receiver sees a NUL character with the break bit.
void
pl010::loopback_break()
{
	break_event = 0;
	if (!enabled() || !(cr & cr_loopback))
		return;
	if (rx.count < depth())
		rx_deliver(uint16_t(rsr_break << 8));
	else
		rsr |= rsr_overrun;
}

// Puts the next host byte on the line when the line is idle and the UART can receive.
void
pl010::rx_kick()
{
	if (rx_scheduled || rx_held || backlog.empty() || !enabled() || (cr & cr_loopback))
		return;
	rx_shifter = backlog.front();
	backlog.pop_front();
	rx_scheduled = true;
	rx_event = clk.schedule(clk.now() + char_cycles(), [this] { rx_arrive(); });
}

// A host character has been received completely.
void
pl010::rx_arrive()
{
	rx_event = 0;
	rx_scheduled = false;
	if (rx.count >= depth()) {
		// No room: hold the character (the host side is flow-controlled, never overrun).
		rx_held = true;
		return;
	}
	rx_deliver(rx_shifter);
	rx_kick();
}

void
pl010::rx_deliver(uint16_t slot)
{
	if ((slot >> 8) & rsr_overrun)
		rsr |= rsr_overrun;
	rx.push(uint16_t(slot & ~(rsr_overrun << 8)));
	clk.cancel(rt_event);
	rt_event = clk.schedule(clk.now() + line_cycles(32), [this] { rx_timeout(); });
	update_irq();
}

void
pl010::rx_timeout()
{
	rt_event = 0;
	if (rx.count)
		rt_pending = true;
	update_irq();
}

uint8_t
pl010::read_data()
{
	if (rx.count == 0)
		return 0;
	uint16_t slot = rx.pop();
	rsr = (rsr & rsr_overrun) | ((slot >> 8) & (rsr_framing | rsr_parity | rsr_break));
	if (rx_held && rx.count < depth()) {
		rx_held = false;
		rx_deliver(rx_shifter);
		rx_kick();
	}
	if (rx.count == 0) {
		rt_pending = false;
		clk.cancel(rt_event);
		rt_event = 0;
	}
	update_irq();
	return uint8_t(slot);
}

uint32_t
pl010::read(uint32_t offset, unsigned size)
{
	uint32_t reg = offset & ~3u;
	uint32_t word = 0;
	switch (reg) {
	case reg_data:
		word = read_data();
		break;
	case reg_rsr:
		word = rsr;
		break;
	case reg_lcrh:
		word = lcrh;
		break;
	case reg_lcrm:
		word = lcrm;
		break;
	case reg_lcrl:
		word = lcrl;
		break;
	case reg_cr:
		word = cr;
		break;
	case reg_fr:
		word = flags();
		break;
	case reg_iir:
		word = interrupt_status();
		break;
	default:
		if (reg >= reg_periph_id0 && reg <= 0xffc)
			word = id_bytes[(reg - reg_periph_id0) / 4];
		break;
	}
	return lane_read(word, offset, size);
}

void
pl010::write(uint32_t offset, uint32_t value, unsigned size)
{
	uint32_t reg = offset & ~3u;
	uint32_t word = lane_merge(0, offset, value, size);
	switch (reg) {
	case reg_data:
		// A write into a full FIFO is lost, as on the hardware.
		if (tx.count < depth())
			tx.push(uint8_t(word));
		tx_kick();
		break;
	case reg_rsr:
		rsr = 0;
		break;
	case reg_lcrh:
		if ((word & lcrh_break) && !(lcrh & lcrh_break) && (cr & cr_loopback) &&
		    !break_event)
			break_event = clk.schedule(clk.now() + char_cycles(),
						   [this] { loopback_break(); });
		lcrh = word & 0x7f;
		divisor = ((lcrm & 0xf) << 8) | (lcrl & 0xff);
		break;
	case reg_lcrm:
		lcrm = word & 0x0f;
		break;
	case reg_lcrl:
		lcrl = word & 0xff;
		break;
	case reg_cr:
		cr = word & 0xff;
		tx_kick();
		rx_kick();
		break;
	case reg_iir:
		ms_pending = false;
		break;
	default:
		return;
	}
	update_irq();
}

} // namespace board
