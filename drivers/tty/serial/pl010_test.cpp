// The PL010 driver's receive path on the board's UART in loop-back mode: what the settings
// let through into the flip buffer (reception off, ignored breaks and errors, overruns),
// the console line's SysRq window after a break, and the divisor registers.
//
// Each case saves the UART's registers and the line's masks and restores them after; the
// console's own output switches loop-back off while it writes, so a failure report still
// reaches the host.
#include <asm/mm/io.h>
#include <kernel/ktest.h>
#include <kernel/time/delay.h>
#include <kernel/tty/serial_core.h>
#include <kernel/tty/sysrq.h>
#include <kernel/tty/tty_flip.h>
#include <kernel/tty/tty_port.h>
#include <kernel/tty/tty_termios.h>
#include <lib/string.h>

#include "pl010.h"

namespace kernel {

namespace {

constexpr u32 UART_DR = 0x00, UART_LCRH = 0x08, UART_LCRM = 0x0c, UART_LCRL = 0x10,
	      UART_CR = 0x14, UART_FR = 0x18;
constexpr u32 CR_UARTEN = 0x01, CR_LOOPBACK = 0x80, LCRH_BRK = 0x01, FR_BUSY = 0x08;

struct received {
	u8 chars[64];
	u8 flags[64];
	int count;
};

class loopback_fixture {
public:
	loopback_fixture() : uap(pl010_line_of(0))
	{
		if (!uap)
			return;
		line = &uap->line;
		for (int i = 0; i < 5; i++)
			saved_regs[i] = reg(saved_offsets[i]);
		saved_read = line->read_status_mask;
		saved_ignore = line->ignore_status_mask;
		saved_timeout = line->timeout;
	}
	~loopback_fixture()
	{
		if (!uap)
			return;
		discard();
		set(UART_CR, 0);
		set(UART_LCRM, saved_regs[1]);
		set(UART_LCRL, saved_regs[2]);
		set(UART_LCRH, saved_regs[0]);
		set(UART_CR, saved_regs[3]);
		line->read_status_mask = saved_read;
		line->ignore_status_mask = saved_ignore;
		line->timeout = saved_timeout;
		line->sysrq = 0;
	}
	bool ready() const { return uap && line->state; }

	// Programs the settings, then turns loop-back on with interrupts off.
	void configure(tcflag_t iflag, tcflag_t cflag)
	{
		// Log output still in the transmitter would loop back into the receiver.
		wait_idle();
		termios t = {};
		t.c_iflag = iflag;
		t.c_cflag = B115200 | CS8 | CLOCAL | cflag;
		pl010_op_set_termios(line, &t, nullptr);
		set(UART_CR, CR_UARTEN | CR_LOOPBACK);
		drain();
		discard();
	}
	void send(const char *text)
	{
		for (; *text; text++) {
			set(UART_DR, u8(*text));
			wait_idle();
		}
	}
	void send_break()
	{
		set(UART_LCRH, reg(UART_LCRH) | LCRH_BRK);
		__udelay(300);	// more than a character time at 115200
		set(UART_LCRH, reg(UART_LCRH) & ~LCRH_BRK);
	}
	// Runs the receive pass and collects what reached the flip buffer.
	received receive()
	{
		{
			spin_irq_guard guard(&line->lock);
			pl010_rx_chars(uap);
		}
		received r = {};
		for (tty_buffer *b = tty_port_flip(&line->state->port)->head; b; b = b->next) {
			for (int i = b->read; i < b->used && r.count < 64; i++, r.count++) {
				r.chars[r.count] = *b->char_buf(i);
				r.flags[r.count] = (b->flags & TTYB_NORMAL) ? TTY_NORMAL : *b->flag_buf(i);
			}
			if (b == tty_port_flip(&line->state->port)->tail)
				break;
		}
		discard();
		return r;
	}
	u32 reg(u32 offset) { return ioread32(line->membase + offset); }

	pl010_line *uap;
	uart_line *line = nullptr;

private:
	static constexpr u32 saved_offsets[5] = {UART_LCRH, UART_LCRM, UART_LCRL, UART_CR, UART_CR};
	void set(u32 offset, u32 value) { iowrite32(value, line->membase + offset); }
	void wait_idle()
	{
		while (reg(UART_FR) & FR_BUSY)
			;
	}
	void drain()
	{
		while (!(reg(UART_FR) & 0x10))
			(void)reg(UART_DR);
		set(0x04, 0);
	}
	void discard()
	{
		tty_port *port = &line->state->port;
		flip_head_release_all(port);
		flip_head_init(port);
	}
	u32 saved_regs[5];
	u32 saved_read, saved_ignore;
	unsigned saved_timeout;
};

bool
received_is(const received &r, const char *chars, const u8 *flags)
{
	int n = int(strlen(chars));
	if (r.count != n)
		return false;
	for (int i = 0; i < n; i++)
		if (r.chars[i] != u8(chars[i] == '@' ? 0 : chars[i]) || r.flags[i] != flags[i])
			return false;
	return true;
}

} // namespace

// '@' in the expected text stands for a NUL character.
KTEST(pl010, settings_decide_what_reaches_the_flip_buffer)
{
	loopback_fixture f;
	KTEST_ASSERT(f.ready());
	const u8 normal2[] = {TTY_NORMAL, TTY_NORMAL};
	const u8 overrun[17] = {TTY_NORMAL, TTY_OVERRUN};
	const char sixteen_plus_one[] = "abcdefghijklmnopq";

	f.configure(0, CREAD);
	f.send("ok");
	KTEST_EXPECT(received_is(f.receive(), "ok", normal2));

	f.configure(0, 0);	// reception off
	f.send("ab");
	KTEST_EXPECT_EQ(f.receive().count, 0);

	// An overrun: the character it came with, then a NUL with the overrun flag.
	f.configure(0, CREAD);
	f.send(sixteen_plus_one);
	KTEST_EXPECT(received_is(f.receive(), "a@bcdefghijklmnop", overrun));

	// With reception off even a character with an error stays out.
	f.configure(0, 0);
	f.send(sixteen_plus_one);
	KTEST_EXPECT_EQ(f.receive().count, 0);

	// IGNBRK and IGNPAR drop overruns and breaks silently.
	f.configure(IGNBRK | IGNPAR, CREAD);
	f.send(sixteen_plus_one);
	KTEST_EXPECT_EQ(f.receive().count, 16);
	f.send_break();
	f.send_break();	// the console's second break would be delivered
	KTEST_EXPECT_EQ(f.receive().count, 0);
}

// On the console line a break opens the SysRq window: the next key is SysRq's, and a
// second break closes the window and is delivered as a break.
KTEST(pl010, a_break_and_a_key_on_the_console_go_to_sysrq)
{
	loopback_fixture f;
	KTEST_ASSERT(f.ready());
	int saved_mask = sysrq_enabled;
	const u8 one_normal[] = {TTY_NORMAL};
	const u8 one_break[] = {TTY_BREAK};

	f.configure(BRKINT, CREAD);
	u32 mark = ktest_log_mark();
	f.send_break();
	f.send("h");
	KTEST_EXPECT_EQ(f.receive().count, 0);
	KTEST_EXPECT(ktest_logged_since(mark, "SysRq : HELP : loglevel(0-9) "));

	sysrq_set_enable_mask(SYSRQ_ENABLE_SYNC);
	mark = ktest_log_mark();
	f.send_break();
	f.send("b");	// reboot: refused by the mask
	KTEST_EXPECT_EQ(f.receive().count, 0);
	KTEST_EXPECT(ktest_logged_since(mark, "SysRq : This sysrq operation is disabled."));
	sysrq_set_enable_mask(saved_mask);

	f.send_break();
	f.send_break();
	KTEST_EXPECT(received_is(f.receive(), "@", one_break));
	f.send("x");	// the window is closed again
	KTEST_EXPECT(received_is(f.receive(), "x", one_normal));
}

// The divisor registers hold divisor - 1, and a rate too slow for their 12 bits is raised
// to the slowest one they can hold instead of wrapping.
KTEST(pl010, divisor_registers_hold_the_divisor_less_one)
{
	loopback_fixture f;
	KTEST_ASSERT(f.ready());
	termios t = {};
	t.c_cflag = BCUSTOM | CS8 | CREAD | CLOCAL;
	t.c_ispeed = t.c_ospeed = f.line->uartclk / 128;
	pl010_op_set_termios(f.line, &t, nullptr);
	KTEST_EXPECT_EQ(f.reg(UART_LCRM), 0u);
	KTEST_EXPECT_EQ(f.reg(UART_LCRL), 7u);

	t = {};
	t.c_cflag = B600 | CS8 | CREAD | CLOCAL;
	pl010_op_set_termios(f.line, &t, nullptr);
	unsigned divisor = ((f.reg(UART_LCRM) << 8) | f.reg(UART_LCRL)) + 1;
	KTEST_EXPECT(divisor <= 4096);
	KTEST_EXPECT(divisor > 4000);
	KTEST_EXPECT(tty_termios_baud_rate(&t) >= 954);
}

} // namespace kernel
