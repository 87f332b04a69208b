// Terminal settings: speed codes chosen for rates and read back, the three user forms of
// the settings requests, locked settings and the driver's say in CLOCAL, and the generic
// dispatch of tty_ioctl (window size, modem lines, requests nobody knows).
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/tty/tty_termios.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fs_ioctl.h>

#include "tty_settings_test_fixture.h"

namespace kernel {

// The user interface of this processor, fixed by the programs that use it.
static_assert(TCGETS == 0x540d && TCSETS == 0x540e && TCGETA == 0x5401 &&
	      TCGETS2 == 0x4030542a && TIOCGWINSZ == 0x40087468 && TIOCSWINSZ == 0x80087467);
static_assert(ICANON == 0x2 && ECHOCARET == 0x200 && EXTEDIT == 0x10000 && BCUSTOM == 0x1000 &&
	      CIBAUD == 0x100f0000 && IMULTIBYTE == 0x4000 && TAB3 == 0x1800);

namespace {

tcflag_t
out_code(const termios &t)
{
	return t.c_cflag & CBAUD;
}

tcflag_t
in_code(const termios &t)
{
	return (t.c_cflag >> IBSHIFT) & CBAUD;
}

} // namespace

KTEST(tty_termios, every_table_speed_encodes_to_its_code_and_reads_back)
{
	static const speed_t rates[TTY_BAUD_TABLE_SIZE] = {
		0,	 50,	  75,	   110,	    134,     150,     200,     300,
		600,	 1200,	  1800,	   2400,    4800,    9600,    19200,   38400,
		57600,	 115200,  230400,  460800,  500000,  576000,  921600,  1000000,
		1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
	};
	for (int i = 0; i < TTY_BAUD_TABLE_SIZE; i++) {
		termios t = tty_std_termios;
		tty_termios_encode_baud_rate(&t, rates[i], rates[i]);
		tcflag_t code = i < 16 ? tcflag_t(i) : 0x1000 | tcflag_t(i - 15);
		KTEST_EXPECT_EQ(out_code(t), code);
		KTEST_EXPECT_EQ(in_code(t), 0u);
		KTEST_EXPECT_EQ(tty_termios_baud_rate(&t), rates[i]);
		KTEST_EXPECT_EQ(tty_termios_input_baud_rate(&t), rates[i]);
		KTEST_EXPECT_EQ(t.c_cflag & ~(CBAUD | CIBAUD), tty_std_termios.c_cflag & ~CBAUD);
	}
}

KTEST(tty_termios, odd_speeds_take_the_near_code_or_bcustom)
{
	struct speed_case {
		tcflag_t old_in_code;	// input code present before the encoding
		speed_t in, out;
		tcflag_t want_out, want_in;
		speed_t read_out, read_in;
	};
	static const speed_case cases[] = {
		{0, 115000, 115000, B115200, 0, 115200, 115200},	// within 2 %
		{0, 100000, 100000, BCUSTOM, 0, 100000, 100000},
		{0, 9600, 115200, B115200, B9600, 115200, 9600},
		{0, 12345, 9600, B9600, BCUSTOM, 9600, 12345},
		{0, 9600, 0, B0, 0, 0, 0},				// hang-up: no input rate
		{B1200, 50, 9600, B9600, B50, 9600, 50},		// the old code is replaced
		{B1200, 9600, 9600, B9600, B9600, 9600, 9600},	// a given input code stays given
	};
	for (const speed_case &c : cases) {
		termios t = tty_std_termios;
		t.c_cflag |= c.old_in_code << IBSHIFT;
		tty_termios_encode_baud_rate(&t, c.in, c.out);
		KTEST_EXPECT_EQ(out_code(t), c.want_out);
		KTEST_EXPECT_EQ(in_code(t), c.want_in);
		KTEST_EXPECT_EQ(tty_termios_baud_rate(&t), c.read_out);
		KTEST_EXPECT_EQ(tty_termios_input_baud_rate(&t), c.read_in);
	}
}

KTEST(tty_termios, hardware_part_is_speeds_and_control_flags_but_three)
{
	termios a = tty_std_termios, b = tty_std_termios;
	b.c_cflag ^= HUPCL | CREAD | CLOCAL;
	KTEST_EXPECT_EQ(tty_termios_hw_change(&a, &b), 0);
	b.c_cflag ^= CSTOPB;
	KTEST_EXPECT_EQ(tty_termios_hw_change(&a, &b), 1);
	b = tty_std_termios;
	b.c_ospeed = 9600;
	KTEST_EXPECT_EQ(tty_termios_hw_change(&a, &b), 1);

	termios n = tty_std_termios;
	n.c_cflag = B9600 | CS7 | CLOCAL;
	n.c_ispeed = n.c_ospeed = 9600;
	tty_termios_copy_hw(&n, &a);
	KTEST_EXPECT_EQ(n.c_cflag, (a.c_cflag & ~(HUPCL | CREAD)) | CLOCAL);
	KTEST_EXPECT_EQ(n.c_ospeed, 38400u);
}

KTEST(tty_termios, settings_requests_exchange_the_three_user_forms)
{
	tty_fixture::terminal term;
	KTEST_ASSERT(term.ok);
	tty_struct *tty = term.tty;

	// 48-byte form: a custom speed is kept as given.
	termios t = tty_std_termios;
	t.c_cflag = (t.c_cflag & ~CBAUD) | BCUSTOM;
	t.c_ispeed = t.c_ospeed = 115200;
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TCSETS2, tty_fixture::ua(&t)), 0);
	termios back;
	memset(&back, 0xee, sizeof(back));
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TCGETS2, tty_fixture::ua(&back)), 0);
	KTEST_EXPECT_EQ(back.c_ospeed, 115200u);
	KTEST_EXPECT_EQ(back.c_cflag & CBAUD, BCUSTOM);

	// 40-byte form: the speeds follow the codes, whatever the program left behind them.
	u8 form40[48];
	memset(form40, 0x5a, sizeof(form40));
	termios s = tty_std_termios;
	s.c_lflag &= ~ECHO;
	memcpy(form40, &s, 40);
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TCSETS, tty_fixture::ua(form40)), 0);
	KTEST_EXPECT_EQ(tty->termios.c_ospeed, 38400u);
	KTEST_EXPECT_EQ(tty->termios.c_ispeed, 38400u);
	KTEST_EXPECT_EQ(tty->termios.c_lflag & ECHO, 0u);
	memset(form40, 0x5a, sizeof(form40));
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TCGETS, tty_fixture::ua(form40)), 0);
	KTEST_EXPECT_EQ(memcmp(form40, &tty->termios, 40), 0);
	KTEST_EXPECT_EQ(form40[40], 0x5a);	// nothing past the 40 bytes

	// Termio form: 16 bits of each flag word, the high bits stay.
	tty->termios.c_lflag |= EXTEDIT;
	u8 form17[18];
	memset(form17, 0x5a, sizeof(form17));
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TCGETA, tty_fixture::ua(form17)), 0);
	KTEST_EXPECT_EQ(form17[17], 0x5a);
	termio tio;
	memcpy(&tio, form17, sizeof(tio));
	KTEST_EXPECT_EQ(tio.c_lflag, u16(tty->termios.c_lflag));
	KTEST_EXPECT_EQ(tio.c_cc[VERASE], 0x7f);
	tio.c_lflag &= ~ICANON;
	tio.c_cc[VMIN] = 5;
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TCSETA, tty_fixture::ua(&tio)), 0);
	KTEST_EXPECT_EQ(tty->termios.c_lflag & (ICANON | EXTEDIT), EXTEDIT);
	KTEST_EXPECT_EQ(tty->termios.c_cc[VMIN], 5);
	KTEST_EXPECT_EQ(tty->termios.c_cc[VEOF], 0x04);	// beyond the termio characters

	// A bad user address is EFAULT; what is not a mode request is left to others.
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TCSETS, 0), -EFAULT);
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TIOCGWINSZ, 0), -EIOCTL_UNKNOWN);
}

KTEST(tty_termios, locked_settings_and_the_driver_have_their_say)
{
	tty_fixture::terminal term;
	KTEST_ASSERT(term.ok);
	tty_struct *tty = term.tty;
	tty->termios_locked.c_lflag = ICANON;
	tty->termios_locked.c_cc[VINTR] = 1;

	termios t = tty_std_termios;
	t.c_lflag &= ~(ICANON | ECHO);
	t.c_cc[VINTR] = 0x18;
	t.c_cc[VQUIT] = 0x19;
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TCSETS, tty_fixture::ua(&t)), 0);
	KTEST_EXPECT_EQ(tty->termios.c_lflag & (ICANON | ECHO), ICANON);
	KTEST_EXPECT_EQ(tty->termios.c_cc[VINTR], 0x03);
	KTEST_EXPECT_EQ(tty->termios.c_cc[VQUIT], 0x19);
	KTEST_EXPECT_EQ(term.rec.driver_set_termios, 1);
	KTEST_EXPECT_EQ(term.rec.driver_old.c_lflag & ECHO, ECHO);
	KTEST_EXPECT_EQ(term.rec.ldisc_set_termios, 1);

	int one = 1, got = -1;
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TIOCSSOFTCAR, tty_fixture::ua(&one)), 0);
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TIOCGSOFTCAR, tty_fixture::ua(&got)), 0);
	KTEST_EXPECT_EQ(got, 1);
	term.rec.refuse_clocal = true;
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TIOCSSOFTCAR, tty_fixture::ua(&one)), -EINVAL);
}

KTEST(tty_termios, old_mode_records_map_onto_the_flags)
{
	tty_fixture::terminal term;
	KTEST_ASSERT(term.ok);
	tty_struct *tty = term.tty;
	sgttyb sg;
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TIOCGETP, tty_fixture::ua(&sg)), 0);
	KTEST_EXPECT_EQ(sg.sg_flags, SGTTY_ECHO | SGTTY_CRMOD);
	KTEST_EXPECT_EQ(sg.sg_erase, 0x7f);

	sg.sg_flags = SGTTY_RAW;
	sg.sg_kill = 0x18;
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TIOCSETP, tty_fixture::ua(&sg)), 0);
	KTEST_EXPECT_EQ(tty->termios.c_lflag & (ISIG | ICANON | ECHO), 0u);
	KTEST_EXPECT_EQ(tty->termios.c_iflag, 0u);
	KTEST_EXPECT_EQ(tty->termios.c_cc[VMIN], 1);
	KTEST_EXPECT_EQ(tty->termios.c_cc[VKILL], 0x18);
	KTEST_EXPECT_EQ(tty->termios.c_cflag & CBAUD, B38400);
	KTEST_EXPECT_EQ(tty_mode_ioctl(tty, &term.f, TIOCGETP, tty_fixture::ua(&sg)), 0);
	KTEST_EXPECT_EQ(sg.sg_flags, SGTTY_RAW);
}

KTEST(tty_termios, generic_requests_dispatch_to_the_right_handler)
{
	tty_fixture::terminal term;
	KTEST_ASSERT(term.ok);
	winsize ws = {24, 80, 640, 480}, back = {};
	KTEST_EXPECT_EQ(term.ioctl(TIOCSWINSZ, &ws), 0);
	KTEST_EXPECT_EQ(term.ioctl(TIOCGWINSZ, &back), 0);
	KTEST_EXPECT_EQ(back.ws_col, 80);
	KTEST_EXPECT_EQ(back.ws_ypixel, 480);
	KTEST_EXPECT_EQ(term.ioctl(TIOCGWINSZ, nullptr), -EFAULT);

	// The modem masks are cut to the settable lines; TIOCMSET of 0 clears them all.
	unsigned lines = 0;
	KTEST_EXPECT_EQ(term.ioctl(TIOCMSET, &lines), 0);
	KTEST_EXPECT_EQ(term.rec.modem_set, 0u);
	KTEST_EXPECT_EQ(term.rec.modem_clear, unsigned(TIOCM_SETTABLE));
	lines = ~0u;
	KTEST_EXPECT_EQ(term.ioctl(TIOCMBIS, &lines), 0);
	KTEST_EXPECT_EQ(term.rec.modem_set, 0xe006u);
	KTEST_EXPECT_EQ(term.ioctl(TIOCMGET, &lines), -EINVAL);	// no get_modem_lines

	int excl = -1;
	KTEST_EXPECT_EQ(term.ioctl(TIOCEXCL, nullptr), 0);
	KTEST_EXPECT_EQ(term.ioctl(TIOCGEXCL, &excl), 0);
	KTEST_EXPECT_EQ(excl, 1);

	term.tty->magic = 0;
	KTEST_EXPECT_EQ(term.ioctl(TIOCEXCL, nullptr), -EINVAL);
	term.tty->magic = TTY_MAGIC;

	// The administrator may push input; the discipline number and O_NONBLOCK are served.
	const u8 pushed = 'z';
	KTEST_EXPECT_EQ(term.ioctl(TIOCSTI, &pushed), 0);
	KTEST_EXPECT_EQ(term.rec.received, 1);
	KTEST_EXPECT_EQ(term.rec.chars[0], 'z');
	int num = -1, on = 1;
	KTEST_EXPECT_EQ(term.ioctl(TIOCGETD, &num), 0);
	KTEST_EXPECT_EQ(num, 29);
	KTEST_EXPECT_EQ(term.ioctl(FIONBIO, &on), 0);
	KTEST_EXPECT_EQ(term.f.flags & O_NONBLOCK, O_NONBLOCK);

	// Through the discipline: the mode requests, then ENOTTY for what nobody knows.
	termios t;
	KTEST_EXPECT_EQ(term.ioctl(TCGETS2, &t), 0);
	KTEST_EXPECT_EQ(t.c_ospeed, 38400u);
	KTEST_EXPECT_EQ(term.ioctl(0x5499, nullptr), -ENOTTY);
	term.ops.ioctl = nullptr;
	KTEST_EXPECT_EQ(term.ioctl(0x5499, nullptr), -EINVAL);
}

KTEST(tty_termios, flow_requests_stop_output_and_tell_a_packet_master)
{
	tty_fixture::terminal term;
	tty_fixture::terminal master;
	KTEST_ASSERT(term.ok && master.ok);
	tty_struct *tty = term.tty;
	tty_fixture::the_record = &term.rec;

	KTEST_EXPECT_EQ(n_tty_ioctl_helper(tty, &term.f, TCXONC, TCOOFF), 0);
	KTEST_EXPECT_EQ(tty->flow, TTY_FLOW_STOPPED | TTY_FLOW_USER_STOPPED);
	KTEST_EXPECT_EQ(n_tty_ioctl_helper(tty, &term.f, TCXONC, TCOON), 0);
	KTEST_EXPECT_EQ(tty->flow, 0ul);
	KTEST_EXPECT_EQ(n_tty_ioctl_helper(tty, &term.f, TCXONC, 4), -EINVAL);
	KTEST_EXPECT_EQ(n_tty_ioctl_helper(tty, &term.f, TCFLSH, 3), -EINVAL);
	KTEST_EXPECT_EQ(n_tty_ioctl_helper(tty, &term.f, TCFLSH, TCIOFLUSH), 0);

	// A master in packet mode learns that XON/XOFF went off, then that editing moved.
	tty->link = master.tty;
	master.tty->ctrl = 0x100;
	termios t = tty->termios;
	t.c_iflag &= ~IXON;
	KTEST_EXPECT_EQ(tty_set_termios(tty, &t), 0);
	KTEST_EXPECT_EQ(tty->ctrl & 0xff, 0x10ul);
	t.c_lflag |= EXTEDIT;
	KTEST_EXPECT_EQ(tty_set_termios(tty, &t), 0);
	KTEST_EXPECT_EQ(tty->ctrl & 0xff, 0x50ul);
	t.c_lflag &= ~EXTEDIT;
	t.c_iflag |= IXON;
	KTEST_EXPECT_EQ(tty_set_termios(tty, &t), 0);	// EXTEDIT was on in the old settings
	KTEST_EXPECT_EQ(tty->ctrl & 0xff, 0x60ul);
	tty->link = nullptr;
}

} // namespace kernel
