// The ADM8668's console UART, an ARM PrimeCell PL010 (window at physical 0x1e400000, board
// interrupt line 6).
//
// Registers (32-bit, offsets in the 4 KB window):
//   0x00 data            read: next received character; write: character to send
//   0x04 receive status  0x01 framing, 0x02 parity, 0x04 break, 0x08 overrun; a write clears
//   0x08 line control high  0x01 break, 0x02 parity, 0x04 even, 0x08 two stop bits,
//                        0x10 FIFO enable, 0x60 word length; writing it latches the divisor
//   0x0c divisor high    bits 0-3 of (divisor - 1) >> 8
//   0x10 divisor low     bits 0-7 of divisor - 1; baud = UARTCLK / (16 * (register + 1))
//   0x14 control         0x01 enable, 0x08 modem-status, 0x10 receive, 0x20 transmit,
//                        0x40 receive-timeout interrupt enables, 0x80 loop-back
//   0x18 flags           0x01 CTS, 0x02 DSR, 0x04 DCD, 0x08 busy, 0x10 RX empty, 0x20 TX
//                        full, 0x40 RX full, 0x80 TX empty
//   0x1c interrupt identification  0x01 modem status, 0x02 receive, 0x04 transmit, 0x08
//                        receive timeout, each only while enabled; a write clears modem status
//   0xfe0-0xfec peripheral id bytes 0x10 0x10 0x04 0x00; 0xff0-0xffc cell id 0x0d 0xf0 0x05 0xb1
//
// Timing is modelled in virtual time at the programmed character rate: a character written
// to the 16-byte transmit FIFO leaves it into the shifter and reaches the host one character
// time later, so "TX full" and "busy" mean what they mean on the hardware. Host input is held
// in a backlog and enters the receive FIFO one character per character time; a full FIFO
// holds the line back instead of overrunning, so no host byte is ever lost. The receive
// interrupt asserts at half full (8 characters; any character with the FIFO off), the
// transmit interrupt while the transmit FIFO holds at most 8 (none with the FIFO off), the
// receive timeout when data has waited 32 bit times with nothing new arriving; it clears
// when the FIFO has been read empty.
//
// Each received character carries its own framing, parity and break bits, which the receive
// status register shows once the character has been read from the data register; an overrun
// is sticky until the status register is written. A break sent in loop-back mode is received
// as a NUL character with the break bit, and a test on the host side may put characters with
// errors on the line (host_line_error), so that a driver's error paths can be driven.
//
// The modem inputs are fixed: CTS, DSR and DCD asserted, so the modem-status interrupt never
// fires. The UART starts as the boot loader leaves it: enabled, 8 bits, FIFO on, 115200 baud
// from the 62.5 MHz UART clock (divisor register 33).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "../bus.h"
#include "../clock.h"

namespace board {

class pl010 : public device {
public:
	// irq drives the UART's interrupt line; cpu_hz converts baud rates into cycles.
	pl010(clock &c, std::function<void(bool)> irq, uint64_t cpu_hz);
	~pl010() override;

	void reset();
	void set_cpu_hz(uint64_t hz) { cpu_hz = hz; }

	// The host side. on_transmit receives every character as it leaves the shifter.
	std::function<void(uint8_t)> on_transmit;
	void host_input(const uint8_t *data, size_t len);
	// Puts one character on the line that arrives with the receive-status bits in status
	// (framing, parity, break; overrun: a character before it was lost).
	void host_line_error(uint8_t b, uint32_t status);
	size_t host_backlog() const { return backlog.size() + (rx_held ? 1 : 0); }
	// Hands every character still in the transmitter to the host at once (end of run).
	void flush_transmit();

	bool irq_level() const { return irq_out; }
	uint32_t interrupt_status() const;
	uint64_t char_cycles() const;
	uint64_t bit_cycles() const;
	uint64_t timeout_cycles() const { return line_cycles(32); }

	uint32_t read(uint32_t offset, unsigned size) override;
	void write(uint32_t offset, uint32_t value, unsigned size) override;
	// The flags change only with the FIFOs, at events and writes.
	bool read_is_stable(uint32_t offset) const override { return (offset & ~3u) == reg_fr; }

	static constexpr uint32_t reg_data = 0x00, reg_rsr = 0x04, reg_lcrh = 0x08,
				  reg_lcrm = 0x0c, reg_lcrl = 0x10, reg_cr = 0x14, reg_fr = 0x18,
				  reg_iir = 0x1c, reg_periph_id0 = 0xfe0, reg_cell_id0 = 0xff0;

	static constexpr uint32_t cr_enable = 0x01, cr_msie = 0x08, cr_rie = 0x10,
				  cr_tie = 0x20, cr_rtie = 0x40, cr_loopback = 0x80;
	static constexpr uint32_t lcrh_break = 0x01, lcrh_parity = 0x02, lcrh_two_stop = 0x08,
				  lcrh_fifo = 0x10, lcrh_wlen = 0x60;
	static constexpr uint32_t fr_cts = 0x01, fr_dsr = 0x02, fr_dcd = 0x04, fr_busy = 0x08,
				  fr_rxfe = 0x10, fr_txff = 0x20, fr_rxff = 0x40, fr_txfe = 0x80;
	static constexpr uint32_t iir_ms = 0x01, iir_rx = 0x02, iir_tx = 0x04, iir_rt = 0x08;
	static constexpr uint32_t rsr_framing = 0x01, rsr_parity = 0x02, rsr_break = 0x04,
				  rsr_overrun = 0x08;
	static constexpr unsigned fifo_size = 16;
	static constexpr uint32_t boot_divisor = 33;	// 62.5 MHz / (16 * 34) = 114890 baud

private:
	// A slot holds the character in bits 0-7 and, on the receive side, its receive-status
	// bits from bit 8 on.
	struct fifo {
		std::array<uint16_t, fifo_size> slot{};
		unsigned head = 0, count = 0;
		void clear() { head = count = 0; }
		void push(uint16_t b) { slot[(head + count++) % fifo_size] = b; }
		uint16_t pop()
		{
			uint16_t b = slot[head];
			head = (head + 1) % fifo_size;
			count--;
			return b;
		}
	};

	unsigned depth() const { return (lcrh & lcrh_fifo) ? fifo_size : 1; }
	bool enabled() const { return cr & cr_enable; }
	uint32_t flags() const;
	uint64_t line_cycles(unsigned bits) const;
	void tx_kick();
	void tx_done();
	void rx_kick();
	void rx_arrive();
	void rx_deliver(uint16_t slot);
	void loopback_break();
	void rx_timeout();
	uint8_t read_data();
	void update_irq();
	void cancel_events();

	clock &clk;
	std::function<void(bool)> irq;
	uint64_t cpu_hz;

	uint32_t lcrh = 0, lcrm = 0, lcrl = 0, cr = 0, rsr = 0;
	uint32_t divisor = boot_divisor;	// latched by a write of line control high
	bool ms_pending = false;

	fifo tx;
	bool tx_busy = false;		// a character is in the shifter
	uint8_t tx_shifter = 0;
	clock::event_id tx_event = 0;

	fifo rx;
	std::deque<uint16_t> backlog;	// host characters (with status bits) not yet on the line
	bool rx_scheduled = false;	// a character is on the line
	bool rx_held = false;		// a complete character waits for room in the FIFO
	uint16_t rx_shifter = 0;
	clock::event_id rx_event = 0;
	clock::event_id break_event = 0;
	bool rt_pending = false;
	clock::event_id rt_event = 0;

	bool irq_out = false;
};

} // namespace board
