// Suspend and resume of a serial line on a fixture whose operations write a trace: the
// order of the quiescing steps, the drain that gives up, a failed restart, and a console
// that keeps running while console suspension is off.
#include <kernel/ktest.h>
#include <kernel/printk/console.h>
#include <kernel/tty/serial_core.h>
#include <kernel/tty/tty_port.h>
#include <lib/string.h>

namespace kernel {

namespace {

char trace[64];
bool drains = true;
int startup_result;

void
note(const char *step)
{
	strlcat(trace, step, sizeof trace);
}

unsigned
fixture_empty(uart_line *)
{
	note("e");
	return drains;
}
void fixture_mctrl(uart_line *, unsigned outputs) { note(outputs ? "M" : "m"); }
void fixture_stop_tx(uart_line *) { note("t"); }
void fixture_start_tx(uart_line *) { note("T"); }
void fixture_stop_rx(uart_line *) { note("r"); }
int
fixture_startup(uart_line *)
{
	note("S");
	return startup_result;
}
void fixture_shutdown(uart_line *) { note("s"); }
void fixture_pm(uart_line *, int state, int) { note(state == UART_PM_OFF ? "0" : "1"); }

const uart_line_operations fixture_ops = {
	.transmitter_empty = fixture_empty,
	.set_modem_control = fixture_mctrl,
	.stop_transmit = fixture_stop_tx,
	.start_transmit = fixture_start_tx,
	.stop_receive = fixture_stop_rx,
	.startup = fixture_startup,
	.shutdown = fixture_shutdown,
	.pm = fixture_pm,
};

struct suspend_fixture {
	uart_line_state state = {};
	uart_line line = {};
	uart_family family = {};

	suspend_fixture()
	{
		tty_port_init(&state.port);
		state.line = &line;
		state.pm_state = UART_PM_ON;
		line.state = &state;
		line.ops = &fixture_ops;
		line.type = 32;
		line.mctrl = 6;
		family.dev_name = "ttyS";
		family.state = &state;
		family.nr = 1;
		tty_port_flag_set(&state.port, TTY_PORT_INITIALIZED);
		trace[0] = '\0';
		drains = true;
		startup_result = 0;
	}
};

} // namespace

KTEST(serial_suspend, a_line_is_quiesced_and_powered_off_then_restarted)
{
	suspend_fixture f;
	KTEST_EXPECT_EQ(uart_suspend_port(&f.family, &f.line), 0);
	// Transmit stopped, outputs dropped, receive stopped, drained, shut down, powered off.
	KTEST_EXPECT_STREQ(trace, "tmres0");
	KTEST_EXPECT(f.line.suspended);
	KTEST_EXPECT(!tty_port_initialized(&f.state.port));
	trace[0] = '\0';
	KTEST_EXPECT_EQ(uart_resume_port(&f.family, &f.line), 0);
	// Powered on, outputs low, started, the saved outputs back, transmit restarted.
	KTEST_EXPECT_STREQ(trace, "1mSMT");
	KTEST_EXPECT(!f.line.suspended);
	KTEST_EXPECT(tty_port_initialized(&f.state.port));
	// A second resume has nothing to do.
	trace[0] = '\0';
	KTEST_EXPECT_EQ(uart_resume_port(&f.family, &f.line), 0);
	KTEST_EXPECT_STREQ(trace, "");
}

KTEST(serial_suspend, a_transmitter_that_never_drains_is_reported_and_a_failed_restart_shuts_down)
{
	suspend_fixture f;
	drains = false;
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(uart_suspend_port(&f.family, &f.line), 0);
	KTEST_EXPECT(ktest_logged_since(mark, "ttyS0: Unable to drain transmitter"));
	KTEST_EXPECT_STREQ(trace, "tmreees0");	// three tries
	startup_result = -5;
	trace[0] = '\0';
	KTEST_EXPECT_EQ(uart_resume_port(&f.family, &f.line), 0);
	KTEST_EXPECT_STREQ(trace, "1mS");
	KTEST_EXPECT(!tty_port_initialized(&f.state.port));
}

KTEST(serial_suspend, a_console_keeps_running_while_console_suspension_is_off)
{
	suspend_fixture f;
	console cons = {};
	cons.index = 0;
	f.line.cons = &cons;
	const bool saved = printk_console_suspend;
	printk_console_suspend = false;
	KTEST_EXPECT_EQ(uart_suspend_port(&f.family, &f.line), 0);
	KTEST_EXPECT_STREQ(trace, "");
	KTEST_EXPECT(!f.line.suspended);
	printk_console_suspend = saved;
}

} // namespace kernel
