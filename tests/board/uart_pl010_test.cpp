// The PL010 UART through its registers: reset state, identification, transmit and receive
// with their flags, FIFO thresholds, interrupts and the receive timeout, in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock.h"
#include "soc/uart.h"

using namespace board;

namespace {

struct uart_fixture : ::testing::Test {
	board::clock clk;
	std::vector<bool> irq_changes;
	pl010 uart{clk, [this](bool level) { irq_changes.push_back(level); }, 200000000};
	std::string sent;

	void SetUp() override
	{
		uart.on_transmit = [this](uint8_t b) { sent += char(b); };
	}
	void advance(uint64_t cycles)
	{
		uint64_t end = clk.cycles + cycles;
		while (clk.next_deadline() <= end) {
			clk.cycles = std::max(clk.cycles, clk.next_deadline());
			clk.run_due();
		}
		clk.cycles = end;
	}
	uint32_t reg(uint32_t off) { return uart.read(off, 4); }
	void set(uint32_t off, uint32_t v) { uart.write(off, v, 4); }
	void feed(const std::string &s)
	{
		uart.host_input(reinterpret_cast<const uint8_t *>(s.data()), s.size());
	}
	uint64_t ch() { return uart.char_cycles(); }
};

TEST_F(uart_fixture, starts_as_the_boot_loader_leaves_it)
{
	EXPECT_EQ(reg(pl010::reg_cr), 0x01u);
	EXPECT_EQ(reg(pl010::reg_lcrh), 0x70u);
	EXPECT_EQ(reg(pl010::reg_lcrm), 0u);
	EXPECT_EQ(reg(pl010::reg_lcrl), 33u);
	// The kernel reads the speed back as uartclk / (16 * (divisor + 1)).
	uint32_t divisor = (reg(pl010::reg_lcrm) << 8) | reg(pl010::reg_lcrl);
	EXPECT_NEAR(62500000.0 / (16 * (divisor + 1)), 115200, 115200 * 0.01);
	EXPECT_EQ(reg(pl010::reg_fr), 0x07u | pl010::fr_rxfe | pl010::fr_txfe);
	EXPECT_EQ(reg(pl010::reg_iir), 0u);
	EXPECT_EQ(reg(pl010::reg_rsr), 0u);
	EXPECT_FALSE(uart.irq_level());
}

TEST_F(uart_fixture, identification_registers_give_the_primecell_ids)
{
	uint32_t periph = 0, cell = 0;
	for (unsigned i = 0; i < 4; i++) {
		periph |= (reg(0x1000 - 0x20 + 4 * i) & 0xff) << (8 * i);
		cell |= (reg(0x1000 - 0x10 + 4 * i) & 0xff) << (8 * i);
	}
	EXPECT_EQ(periph, 0x00041010u);
	EXPECT_EQ(cell, 0xb105f00du);
	EXPECT_EQ(reg(0xfe0), 0x10u);
	EXPECT_EQ(reg(0xffc), 0xb1u);
	EXPECT_EQ(reg(0x800), 0u);
}

TEST_F(uart_fixture, character_time_follows_the_divisor)
{
	// 10 bits of 16 * 34 UART clocks at 62.5 MHz, in 200 MHz cycles.
	EXPECT_EQ(ch(), 17408u);
	EXPECT_EQ(uart.bit_cycles(), 1741u);
	// Divisor writes take effect with the line-control write that follows them.
	set(pl010::reg_lcrm, 0);
	set(pl010::reg_lcrl, 7);
	EXPECT_EQ(ch(), 17408u);
	set(pl010::reg_lcrh, 0x70);
	EXPECT_EQ(ch(), 4096u);	// 10 * 16 * 8 * 3.2
	// 7 bits, parity, two stop bits: 1 + 7 + 1 + 2 = 11 bits.
	set(pl010::reg_lcrh, 0x40 | 0x02 | 0x08 | 0x10);
	EXPECT_EQ(ch(), 4506u);	// 11 * 16 * 8 * 3.2 = 4505.6, rounded up
}

TEST_F(uart_fixture, transmit_takes_one_character_time)
{
	set(pl010::reg_data, 'A');
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_busy);
	advance(ch() - 1);
	EXPECT_EQ(sent, "");
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_busy);
	advance(1);
	EXPECT_EQ(sent, "A");
	EXPECT_FALSE(reg(pl010::reg_fr) & pl010::fr_busy);
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_txfe);
}

TEST_F(uart_fixture, transmit_fifo_fills_and_drains_in_order)
{
	std::string text = "0123456789abcdefg";	// 17: one in the shifter, 16 queued
	for (char c : text)
		set(pl010::reg_data, uint8_t(c));
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_txff);
	set(pl010::reg_data, 'X');	// lost, as on the hardware
	advance(ch());
	EXPECT_FALSE(reg(pl010::reg_fr) & pl010::fr_txff);
	advance(16 * ch());
	EXPECT_EQ(sent, text);
	EXPECT_EQ(reg(pl010::reg_fr) & (pl010::fr_busy | pl010::fr_txfe), pl010::fr_txfe);
}

TEST_F(uart_fixture, byte_writes_to_the_data_register_transmit)
{
	uart.write(pl010::reg_data, 'z', 1);
	advance(ch());
	EXPECT_EQ(sent, "z");
	EXPECT_EQ(uart.read(pl010::reg_fr, 1), reg(pl010::reg_fr) & 0xff);
}

TEST_F(uart_fixture, a_disabled_uart_does_not_transmit)
{
	set(pl010::reg_cr, 0);
	set(pl010::reg_data, 'q');
	advance(10 * ch());
	EXPECT_EQ(sent, "");
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_busy);
	set(pl010::reg_cr, pl010::cr_enable);
	advance(ch());
	EXPECT_EQ(sent, "q");
}

TEST_F(uart_fixture, transmit_interrupt_while_the_fifo_is_at_most_half_full)
{
	set(pl010::reg_cr, pl010::cr_enable | pl010::cr_tie);
	EXPECT_EQ(reg(pl010::reg_iir), pl010::iir_tx);
	EXPECT_TRUE(uart.irq_level());
	for (int i = 0; i < 10; i++)	// one in the shifter, nine queued
		set(pl010::reg_data, 'a' + i);
	EXPECT_EQ(reg(pl010::reg_iir), 0u);
	EXPECT_FALSE(uart.irq_level());
	advance(ch());	// eight queued
	EXPECT_EQ(reg(pl010::reg_iir), pl010::iir_tx);
	EXPECT_TRUE(uart.irq_level());
	set(pl010::reg_cr, pl010::cr_enable);
	EXPECT_EQ(reg(pl010::reg_iir), 0u);
	EXPECT_FALSE(uart.irq_level());
}

TEST_F(uart_fixture, transmit_interrupt_without_fifo_needs_an_empty_holding_register)
{
	set(pl010::reg_lcrh, 0x60);
	set(pl010::reg_cr, pl010::cr_enable | pl010::cr_tie);
	set(pl010::reg_data, '1');	// straight into the shifter
	EXPECT_EQ(reg(pl010::reg_iir), pl010::iir_tx);
	set(pl010::reg_data, '2');
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_txff);
	EXPECT_EQ(reg(pl010::reg_iir), 0u);
	advance(ch());
	EXPECT_EQ(reg(pl010::reg_iir), pl010::iir_tx);
}

TEST_F(uart_fixture, received_bytes_arrive_at_the_character_rate)
{
	feed("hi");
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_rxfe);
	advance(ch());
	EXPECT_FALSE(reg(pl010::reg_fr) & pl010::fr_rxfe);
	EXPECT_EQ(reg(pl010::reg_data), uint32_t('h'));
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_rxfe);
	advance(ch());
	EXPECT_EQ(reg(pl010::reg_data), uint32_t('i'));
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_rxfe);
}

TEST_F(uart_fixture, receive_interrupt_at_half_full)
{
	set(pl010::reg_cr, pl010::cr_enable | pl010::cr_rie);
	feed("abcdefgh");
	advance(7 * ch());
	EXPECT_EQ(reg(pl010::reg_iir), 0u);
	EXPECT_FALSE(uart.irq_level());
	advance(ch());
	EXPECT_EQ(reg(pl010::reg_iir), pl010::iir_rx);
	EXPECT_TRUE(uart.irq_level());
	EXPECT_EQ(reg(pl010::reg_data), uint32_t('a'));
	EXPECT_EQ(reg(pl010::reg_iir), 0u);
	EXPECT_FALSE(uart.irq_level());
}

TEST_F(uart_fixture, receive_interrupt_on_every_character_without_fifo)
{
	set(pl010::reg_lcrh, 0x60);
	set(pl010::reg_cr, pl010::cr_enable | pl010::cr_rie);
	feed("x");
	advance(ch());
	EXPECT_EQ(reg(pl010::reg_iir), pl010::iir_rx);
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_rxff);
	EXPECT_EQ(reg(pl010::reg_data), uint32_t('x'));
	EXPECT_EQ(reg(pl010::reg_iir), 0u);
}

TEST_F(uart_fixture, receive_timeout_after_32_quiet_bit_times)
{
	set(pl010::reg_cr, pl010::cr_enable | pl010::cr_rie | pl010::cr_rtie);
	feed("k");
	advance(ch());
	EXPECT_EQ(reg(pl010::reg_iir), 0u);
	EXPECT_EQ(uart.timeout_cycles(), 55706u);	// 32 * 16 * 34 * 3.2, rounded up
	advance(uart.timeout_cycles() - 1);
	EXPECT_EQ(reg(pl010::reg_iir), 0u);
	advance(1);
	EXPECT_EQ(reg(pl010::reg_iir), pl010::iir_rt);
	EXPECT_TRUE(uart.irq_level());
	EXPECT_EQ(reg(pl010::reg_data), uint32_t('k'));
	EXPECT_EQ(reg(pl010::reg_iir), 0u);
	EXPECT_FALSE(uart.irq_level());
}

TEST_F(uart_fixture, receive_timeout_is_masked_by_its_enable)
{
	feed("k");
	advance(ch() + 40 * uart.bit_cycles());
	EXPECT_EQ(reg(pl010::reg_iir), 0u);
	set(pl010::reg_cr, pl010::cr_enable | pl010::cr_rtie);
	EXPECT_EQ(reg(pl010::reg_iir), pl010::iir_rt);
}

TEST_F(uart_fixture, host_input_is_held_never_dropped)
{
	std::string text;
	for (int i = 0; i < 40; i++)
		text += char('A' + i % 26);
	feed(text);
	advance(100 * ch());
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_rxff);
	EXPECT_EQ(reg(pl010::reg_rsr), 0u);	// no overrun
	std::string got;
	while (got.size() < text.size()) {
		while (!(reg(pl010::reg_fr) & pl010::fr_rxfe))
			got += char(reg(pl010::reg_data));
		advance(ch());
		ASSERT_LT(clk.cycles, 1000 * ch());
	}
	EXPECT_EQ(got, text);
	EXPECT_EQ(uart.host_backlog(), 0u);
}

TEST_F(uart_fixture, a_disabled_uart_holds_host_input)
{
	set(pl010::reg_cr, 0);
	feed("w");
	advance(5 * ch());
	EXPECT_TRUE(reg(pl010::reg_fr) & pl010::fr_rxfe);
	set(pl010::reg_cr, pl010::cr_enable);
	advance(ch());
	EXPECT_EQ(reg(pl010::reg_data), uint32_t('w'));
}

TEST_F(uart_fixture, identification_write_clears_modem_status_and_status_write_clears_errors)
{
	set(pl010::reg_cr, pl010::cr_enable | pl010::cr_msie);
	EXPECT_EQ(reg(pl010::reg_iir), 0u);	// the modem inputs never change
	set(pl010::reg_iir, 0);
	set(pl010::reg_rsr, 0);
	EXPECT_EQ(reg(pl010::reg_rsr), 0u);
	EXPECT_EQ(reg(pl010::reg_fr) & 0x07, 0x07u);
}

TEST_F(uart_fixture, loopback_sends_transmitted_bytes_to_the_receiver)
{
	set(pl010::reg_cr, pl010::cr_enable | pl010::cr_loopback);
	set(pl010::reg_data, 'L');
	advance(ch());
	EXPECT_EQ(sent, "");
	EXPECT_EQ(reg(pl010::reg_data), uint32_t('L'));
}

// Each character's errors show in the status register once it is read; an overrun stays
// until the status register is written.
TEST_F(uart_fixture, receive_status_follows_the_character_read)
{
	uart.host_line_error('p', pl010::rsr_parity);
	feed("k");
	uart.host_line_error('f', pl010::rsr_framing | pl010::rsr_overrun);
	advance(3 * ch());
	EXPECT_EQ(reg(pl010::reg_data), uint32_t('p'));
	EXPECT_EQ(reg(pl010::reg_rsr), pl010::rsr_parity | pl010::rsr_overrun);
	EXPECT_EQ(reg(pl010::reg_data), uint32_t('k'));
	EXPECT_EQ(reg(pl010::reg_rsr), pl010::rsr_overrun);
	set(pl010::reg_rsr, 0);
	EXPECT_EQ(reg(pl010::reg_data), uint32_t('f'));
	EXPECT_EQ(reg(pl010::reg_rsr), pl010::rsr_framing);
}

TEST_F(uart_fixture, loopback_break_and_overrun_reach_the_receiver)
{
	set(pl010::reg_cr, pl010::cr_enable | pl010::cr_loopback);
	set(pl010::reg_lcrh, reg(pl010::reg_lcrh) | pl010::lcrh_break);
	advance(2 * ch());
	set(pl010::reg_lcrh, reg(pl010::reg_lcrh) & ~pl010::lcrh_break);
	EXPECT_FALSE(reg(pl010::reg_fr) & pl010::fr_rxfe);
	EXPECT_EQ(reg(pl010::reg_data), 0u);
	EXPECT_EQ(reg(pl010::reg_rsr), pl010::rsr_break);
	for (unsigned i = 0; i < pl010::fifo_size + 1; i++) {
		set(pl010::reg_data, 'a' + i);
		advance(ch());
	}
	EXPECT_EQ(reg(pl010::reg_data), uint32_t('a'));
	EXPECT_EQ(reg(pl010::reg_rsr), pl010::rsr_overrun);
}

TEST_F(uart_fixture, flush_hands_pending_output_to_the_host)
{
	for (char c : std::string("bye"))
		set(pl010::reg_data, uint8_t(c));
	uart.flush_transmit();
	EXPECT_EQ(sent, "bye");
	EXPECT_FALSE(reg(pl010::reg_fr) & pl010::fr_busy);
}

TEST_F(uart_fixture, interrupt_line_follows_the_identification_register)
{
	set(pl010::reg_cr, pl010::cr_enable | pl010::cr_tie);
	set(pl010::reg_cr, pl010::cr_enable);
	EXPECT_EQ(irq_changes, (std::vector<bool>{true, false}));
}

} // namespace
