// Terminal ports: opens and closes counted, the hardware started once and stopped at the
// last close (never for a console line), the count mismatch corrected, hang-up clearing
// the line, and the reference count's last put.
#include <lib/err.h>
#include <kernel/sched/kthread.h>
#include <kernel/ktest.h>
#include <kernel/time/timer.h>
#include <kernel/tty/tty_port.h>
#include <uapi/fs/fcntl.h>

#include "tty_settings_test_fixture.h"

namespace kernel {

namespace {

struct hardware_calls {
	int activate, shutdown, raised, lowered, destructed;
};

hardware_calls calls;

int
fixture_no_carrier(tty_port *)
{
	return 0;
}

int
fixture_activate(tty_port *, tty_struct *)
{
	calls.activate++;
	return 0;
}

void
fixture_shutdown(tty_port *)
{
	calls.shutdown++;
}

void
fixture_dtr_rts(tty_port *, int on)
{
	(on ? calls.raised : calls.lowered)++;
}

void
fixture_destruct(tty_port *port)
{
	calls.destructed++;
	kfree(port);
}

const tty_port_callbacks fixture_port_ops = {
	.carrier_raised = nullptr,
	.dtr_rts = fixture_dtr_rts,
	.shutdown = fixture_shutdown,
	.activate = fixture_activate,
	.destruct = fixture_destruct,
};

// A terminal whose port has the recording callbacks and does not wait at close.
struct port_terminal : tty_fixture::terminal {
	port_terminal()
	{
		calls = {};
		if (!ok)
			return;
		port->ops = &fixture_port_ops;
		port->closing_wait = TTY_PORT_CLOSING_WAIT_NONE;
		port->close_delay = 0;
	}

	int open()
	{
		tty->count++;
		return tty_port_open(port, tty, &f);
	}

	void close()
	{
		tty_port_close(port, tty, &f);
		tty->count--;
	}
};

const tty_port_callbacks no_carrier_port_ops = {
	.carrier_raised = fixture_no_carrier,
	.dtr_rts = fixture_dtr_rts,
	.shutdown = fixture_shutdown,
	.activate = fixture_activate,
	.destruct = fixture_destruct,
};

// An opener on its own thread: state 1 while in the open, 2 with its result.
struct blocked_opener {
	port_terminal *term;
	volatile int state;
	int result;
};

int
blocked_opener_main(void *data)
{
	auto *o = static_cast<blocked_opener *>(data);
	tty_lock(o->term->tty);
	o->state = 1;
	o->result = o->term->open();
	o->state = 2;
	tty_unlock(o->term->tty);
	while (!kthread_should_stop())
		msleep(1);
	return 0;
}

bool
opener_state_reached(const blocked_opener &o, int state)
{
	for (int i = 0; i < 200 && o.state < state; i++)
		msleep(1);
	return o.state >= state;
}

} // namespace

KTEST(tty_port, a_hang_up_ends_an_open_waiting_for_carrier)
{
	port_terminal term;
	KTEST_ASSERT(term.ok);
	term.port->ops = &no_carrier_port_ops;
	tty_port_flag_set(term.port, TTY_PORT_HUP_NOTIFY);
	blocked_opener o = {&term, 0, 1};
	task_struct *thread = kthread_run(blocked_opener_main, &o, "ktest_port_open");
	KTEST_ASSERT(!IS_ERR(thread));
	KTEST_EXPECT(opener_state_reached(o, 1));
	msleep(20);
	KTEST_EXPECT_EQ(o.state, 1);	// asleep: no carrier, no CLOCAL
	KTEST_EXPECT_EQ(term.port->blocked_open, 1);
	KTEST_EXPECT_EQ(term.port->count, 0);

	// A hang-up gives the file the hung-up operations and shuts the line down.
	term.f.ops = &tty_hung_up_file_ops;
	tty_port_hangup(term.port);
	KTEST_EXPECT(opener_state_reached(o, 2));
	KTEST_EXPECT_EQ(o.result, -EAGAIN);
	KTEST_EXPECT_EQ(term.port->count, 0);
	KTEST_EXPECT_EQ(term.port->blocked_open, 0);
	KTEST_EXPECT(!tty_port_active(term.port));
	(void)kthread_stop(thread);
	term.f.ops = nullptr;
}

KTEST(tty_port, opens_and_closes_count_and_drive_the_hardware)
{
	struct open_case {
		bool nonblocking;
		tcflag_t cflag_or;	// added to the default control flags
		tcflag_t cflag_clear;
		int want_raised;	// DTR/RTS raised by one open
	};
	static const open_case cases[] = {
		{false, CLOCAL, 0, 1},	// blocking with CLOCAL: no carrier wait
		{false, 0, 0, 1},	// no carrier_raised callback: carrier counts as on
		{true, 0, 0, 1},
		{true, 0, CBAUD, 0},	// B0: the lines stay down
	};
	for (const open_case &c : cases) {
		port_terminal term;
		KTEST_ASSERT(term.ok);
		term.f.flags = c.nonblocking ? O_NONBLOCK : 0;
		term.tty->termios.c_cflag = (term.tty->termios.c_cflag | c.cflag_or) & ~c.cflag_clear;

		KTEST_EXPECT_EQ(term.open(), 0);
		KTEST_EXPECT_EQ(term.open(), 0);
		KTEST_EXPECT_EQ(term.port->count, 2);
		KTEST_EXPECT_EQ(calls.activate, 1);
		KTEST_EXPECT_EQ(calls.raised, 2 * c.want_raised);
		KTEST_EXPECT(tty_port_initialized(term.port));
		KTEST_EXPECT(tty_port_active(term.port));
		KTEST_EXPECT(term.port->tty == term.tty);

		term.close();
		KTEST_EXPECT_EQ(term.port->count, 1);
		KTEST_EXPECT_EQ(calls.shutdown, 0);
		term.close();
		KTEST_EXPECT_EQ(term.port->count, 0);
		KTEST_EXPECT_EQ(calls.shutdown, 1);
		KTEST_EXPECT_EQ(calls.lowered, 1);	// HUPCL
		KTEST_EXPECT(!tty_port_initialized(term.port));
		KTEST_EXPECT(!tty_port_active(term.port));
		KTEST_EXPECT(term.port->tty == nullptr);
		KTEST_EXPECT(tty_flag_test(term.tty, TTYF_IO_FAILED));
	}
}

KTEST(tty_port, a_console_line_keeps_running_and_a_bad_count_is_corrected)
{
	port_terminal term;
	KTEST_ASSERT(term.ok);
	term.port->console = 1;
	term.tty->termios.c_cflag |= CLOCAL;
	KTEST_EXPECT_EQ(term.open(), 0);
	term.port->count = 3;

	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(tty_port_close_start(term.port, term.tty, &term.f), 1);
	KTEST_EXPECT(ktest_logged_since(mark, "tty_port_close_start: tty->count = 1 port count = 3."));
	KTEST_EXPECT_EQ(term.port->count, 0);
	tty_port_quiesce(term.port, term.tty);
	tty_port_close_end(term.port, term.tty);
	tty_port_tty_set(term.port, nullptr);
	KTEST_EXPECT_EQ(calls.shutdown, 0);
	KTEST_EXPECT(tty_port_initialized(term.port));
	KTEST_EXPECT(!tty_port_flag_test(term.port, TTY_PORT_CLOSING));

	// One close too many is logged and the count stays at 0.
	mark = ktest_log_mark();
	term.tty->count = 2;
	KTEST_EXPECT_EQ(tty_port_close_start(term.port, term.tty, &term.f), 1);
	KTEST_EXPECT(ktest_logged_since(mark, "tty_port_close_start: count = -1"));
	KTEST_EXPECT_EQ(term.port->count, 0);
	tty_port_close_end(term.port, term.tty);
}

KTEST(tty_port, hang_up_clears_the_line_and_unbinds_the_terminal)
{
	port_terminal term;
	KTEST_ASSERT(term.ok);
	term.tty->termios.c_cflag |= CLOCAL;
	KTEST_EXPECT_EQ(term.open(), 0);
	KTEST_EXPECT_EQ(term.open(), 0);
	tty_port_hangup(term.port);
	KTEST_EXPECT_EQ(term.port->count, 0);
	KTEST_EXPECT(!tty_port_active(term.port));
	KTEST_EXPECT(!tty_port_initialized(term.port));
	KTEST_EXPECT_EQ(calls.shutdown, 1);
	KTEST_EXPECT(term.port->tty == nullptr);
	KTEST_EXPECT(tty_flag_test(term.tty, TTYF_IO_FAILED));
	KTEST_EXPECT(tty_port_tty_get(term.port) == nullptr);
}

KTEST(tty_port, the_last_put_destroys_through_destruct)
{
	tty_port_put(nullptr);
	calls = {};
	auto *port = static_cast<tty_port *>(kzalloc(sizeof(tty_port), GFP_KERNEL));
	KTEST_ASSERT(port != nullptr);
	tty_port_init(port);
	port->ops = &fixture_port_ops;
	KTEST_EXPECT_EQ(tty_port_alloc_xmit_buf(port), 0);
	KTEST_EXPECT(port->xmit_buf != nullptr);
	atomic_inc(&port->kref);	// a second holder
	tty_port_put(port);
	KTEST_EXPECT_EQ(calls.destructed, 0);
	tty_port_put(port);
	KTEST_EXPECT_EQ(calls.destructed, 1);
}

} // namespace kernel
