// Flow control and driver calls on a fixture terminal whose driver logs every call: stop and
// start (a flow-stopped terminal stays stopped), a flow-control character sent through a
// stopped terminal, a break as set_break on and off, the defaults of missing operations,
// and the checked throttle calls refusing a request that an opposite one overtook.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flow.h>

#include "tty_fixture_terminal.h"

namespace kernel {

namespace {

struct driver_log {
	char calls[32];
	unsigned len;
	u8 written[8];
	unsigned written_len;
	int breaks[4];
	unsigned break_len;
	void add(char c)
	{
		if (len < sizeof(calls) - 1)
			calls[len++] = c;
	}
} dlog;

void log_stop(tty_struct *) { dlog.add('s'); }
void log_start(tty_struct *) { dlog.add('g'); }
void log_throttle(tty_struct *) { dlog.add('t'); }
void log_unthrottle(tty_struct *) { dlog.add('u'); }

int
log_write(tty_struct *tty, const u8 *buf, int count)
{
	// Output held means the byte would not go out: record what the driver saw.
	dlog.add((tty->flow & TTY_FLOW_STOPPED) ? 'W' : 'w');
	for (int i = 0; i < count && dlog.written_len < sizeof(dlog.written); i++)
		dlog.written[dlog.written_len++] = buf[i];
	return count;
}

int
log_set_break(tty_struct *, int state)
{
	if (dlog.break_len < 4)
		dlog.breaks[dlog.break_len++] = state;
	return 0;
}

const tty_driver_operations logging_ops = {
	.write = log_write,
	.throttle = log_throttle,
	.unthrottle = log_unthrottle,
	.stop = log_stop,
	.start = log_start,
	.set_break = log_set_break,
};
const tty_driver_operations empty_ops = {};

} // namespace

KTEST(tty_flow, stop_start_and_flow_characters_keep_the_output_state)
{
	static tty_struct tty;
	fixture_terminal_init(&tty, &logging_ops);
	dlog = {};

	stop_tty(&tty);
	stop_tty(&tty);			// already stopped: the driver hears it once
	start_tty(&tty);
	KTEST_EXPECT_STREQ(dlog.calls, "sg");
	KTEST_EXPECT_EQ(tty.flow, 0ul);

	// Stopped by the output-flow request: start does nothing until that is lifted.
	stop_tty(&tty);
	tty.flow |= TTY_FLOW_USER_STOPPED;
	start_tty(&tty);
	KTEST_EXPECT(tty.flow & TTY_FLOW_STOPPED);
	tty.flow &= ~TTY_FLOW_USER_STOPPED;

	// A flow character goes out through a stopped terminal, which stays stopped.
	dlog = {};
	KTEST_EXPECT_EQ(tty_send_flow_char(&tty, 0x13), 0);
	KTEST_EXPECT_STREQ(dlog.calls, "gws");
	KTEST_EXPECT_EQ(dlog.written_len, 1u);
	KTEST_EXPECT_EQ(dlog.written[0], 0x13);
	KTEST_EXPECT(tty.flow & TTY_FLOW_STOPPED);
	start_tty(&tty);

	// A break without a timed-break driver: on, a sleep, off.
	dlog = {};
	KTEST_EXPECT_EQ(tty_send_break(&tty, 20), 0);
	KTEST_EXPECT_EQ(dlog.break_len, 2u);
	KTEST_EXPECT_EQ(dlog.breaks[0], -1);
	KTEST_EXPECT_EQ(dlog.breaks[1], 0);

	// The single-character fallback is a one-byte write.
	KTEST_EXPECT_EQ(tty_put_char(&tty, 'x'), 1);
	KTEST_EXPECT_EQ(dlog.written[0], 'x');
}

KTEST(tty_flow, missing_operations_have_their_defaults)
{
	static tty_struct tty;
	fixture_terminal_init(&tty, &empty_ops);
	KTEST_EXPECT_EQ(tty_write_room(&tty), 2048);
	KTEST_EXPECT_EQ(tty_chars_in_buffer(&tty), 0);
	KTEST_EXPECT_EQ(tty_send_break(&tty, 250), 0);
	KTEST_EXPECT_EQ(tty_put_char(&tty, 'x'), -EIO);
	tty_driver_flush_buffer(&tty);
	tty_wait_until_sent(&tty, 1);
	stop_tty(&tty);
	start_tty(&tty);
	KTEST_EXPECT_EQ(tty.flow, 0ul);
}

KTEST(tty_flow, checked_throttles_refuse_a_request_that_was_overtaken)
{
	static tty_struct tty;
	fixture_terminal_init(&tty, &logging_ops);
	dlog = {};

	// Throttle decided, then an unthrottle request overtook it: refused, nothing done.
	tty.flow_change = FLOW_UNTHROTTLE_PENDING;
	KTEST_EXPECT_EQ(tty_throttle_checked(&tty), 1);
	KTEST_EXPECT(!tty_flag_test(&tty, TTYF_INPUT_THROTTLED));
	tty.flow_change = FLOW_THROTTLE_PENDING;
	KTEST_EXPECT_EQ(tty_throttle_checked(&tty), 0);
	KTEST_EXPECT(tty_flag_test(&tty, TTYF_INPUT_THROTTLED));
	KTEST_EXPECT_EQ(tty_throttle_checked(&tty), 0);	// already throttled: no second call

	tty.flow_change = FLOW_THROTTLE_PENDING;
	KTEST_EXPECT_EQ(tty_unthrottle_checked(&tty), 1);
	KTEST_EXPECT(tty_flag_test(&tty, TTYF_INPUT_THROTTLED));
	tty.flow_change = FLOW_UNTHROTTLE_PENDING;
	KTEST_EXPECT_EQ(tty_unthrottle_checked(&tty), 0);
	KTEST_EXPECT(!tty_flag_test(&tty, TTYF_INPUT_THROTTLED));
	KTEST_EXPECT_STREQ(dlog.calls, "tu");

	// The plain forms act once per change of state and clear the pending request.
	tty.flow_change = FLOW_THROTTLE_PENDING;
	tty_throttle(&tty);
	tty_throttle(&tty);
	KTEST_EXPECT_EQ(tty.flow_change, 0);
	tty_unthrottle(&tty);
	tty_unthrottle(&tty);
	KTEST_EXPECT_STREQ(dlog.calls, "tutu");
}

} // namespace kernel
