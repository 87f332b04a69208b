// The serial line settings as pure arithmetic: transmit timeout, divisor rounding, the
// rate choice with its substitutes and fall-backs, and the console's option text.
#include <kernel/ktest.h>
#include <kernel/tty/serial_core.h>
#include <kernel/tty/tty_termios.h>

namespace kernel {

namespace {

termios
settings_at(tcflag_t speed_code)
{
	termios t = {};
	t.c_cflag = speed_code | CS8 | CREAD | CLOCAL;
	return t;
}

} // namespace

KTEST(serial_settings, timeout_and_divisor_follow_the_frame_and_the_clock)
{
	uart_line line = {};
	line.fifosize = 16;
	uart_update_timeout(&line, CS8, 115200);
	KTEST_EXPECT_EQ(line.timeout, 2u);
	uart_update_timeout(&line, CS8 | CSTOPB | PARENB, 9600);
	KTEST_EXPECT_EQ(line.timeout, (100u * 12 * 16) / 9600 + 2);
	uart_update_timeout(&line, CS8, 0);	// no division by a zero rate
	KTEST_EXPECT(line.timeout >= 2);

	struct {
		unsigned clock, baud, divisor;
	} cases[] = {
		{134400, 1000, 8},		// 8.4
		{136000, 1000, 9},		// 8.5
		{62500000, 115200, 34},		// the board: 33.9
		{62500000, 0, 0},
	};
	for (auto &c : cases) {
		line.uartclk = c.clock;
		KTEST_EXPECT_EQ(uart_get_divisor(&line, c.baud), c.divisor);
	}
	line.flags = UPF_SPD_CUST;
	line.custom_divisor = 77;
	KTEST_EXPECT_EQ(uart_get_divisor(&line, 38400), 77u);
}

KTEST(serial_settings, the_rate_takes_substitutes_and_falls_back_into_range)
{
	uart_line line = {};
	line.uartclk = 62500000;
	line.flags = UPF_SPD_VHI;
	termios t = settings_at(B38400);
	KTEST_EXPECT_EQ(uart_get_baud_rate(&line, &t, nullptr, 0, 3906250), 115200u);

	line.flags = 0;
	t = settings_at(0);	// B0: hang up, 9600, settings untouched
	KTEST_EXPECT_EQ(uart_get_baud_rate(&line, &t, nullptr, 0, 3906250), 9600u);
	KTEST_EXPECT_EQ(t.c_cflag & CBAUD, 0u);

	// Below the minimum without old settings: the minimum + 1, written back.
	t = settings_at(B600);
	KTEST_EXPECT_EQ(uart_get_baud_rate(&line, &t, nullptr, 954, 3906250), 955u);
	KTEST_EXPECT_EQ(tty_termios_baud_rate(&t), 955u);
	// With old settings: their rate.
	termios old = settings_at(B115200);
	t = settings_at(B600);
	KTEST_EXPECT_EQ(uart_get_baud_rate(&line, &t, &old, 954, 3906250), 115200u);
}

KTEST(serial_settings, console_options_make_the_console_settings)
{
	int baud = 38400, parity = 'n', bits = 8, flow = 'x';
	uart_parse_options("115200n8", &baud, &parity, &bits, &flow);
	KTEST_EXPECT_EQ(baud, 115200);
	KTEST_EXPECT_EQ(parity, 'n');
	KTEST_EXPECT_EQ(bits, 8);
	KTEST_EXPECT_EQ(flow, 'x');
	parity = 'o';
	uart_parse_options("9600", &baud, &parity, &bits, &flow);
	KTEST_EXPECT_EQ(baud, 9600);
	KTEST_EXPECT_EQ(parity, 'o');

	KTEST_EXPECT_EQ(uart_console_cflag(9600, 'E', 7, 'r'),
			0xc80u | B9600 | 0x20 | 0x100 | 0x80000000u);
	KTEST_EXPECT_EQ(uart_console_cflag(115200, 'n', 8, 'n'), 0xc80u | B115200 | CS8);
	KTEST_EXPECT_EQ(uart_console_cflag(300, 'n', 8, 'n') & CBAUD, B38400);

	// Read back from the board's divisor (34): 114890 is meant as 115200, not 57600.
	struct {
		unsigned measured, standard;
	} rates[] = {{114890, 115200}, {62500000 / (16 * 68), 57600}, {9601, 9600}, {1000, 1200}};
	for (auto &r : rates)
		KTEST_EXPECT_EQ(uart_nearest_standard_baud(r.measured), r.standard);
}

} // namespace kernel
