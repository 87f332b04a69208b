// Line speeds: the 31-entry table behind the speed codes of the control flags, reading
// the output and input speed of a settings record, and choosing codes for given rates
// (a table rate within 2 %, else BCUSTOM with the number in the speed field). Pure
// functions of the record; the caller holds whatever keeps it stable.
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_termios.h>

namespace kernel {

namespace {

// Codes 0x0-0xF are indices 0-15, codes 0x1001-0x100F indices 16-30.
constexpr speed_t baud_table[TTY_BAUD_TABLE_SIZE] = {
	0,	 50,	  75,	   110,	    134,     150,     200,     300,
	600,	 1200,	  1800,	   2400,    4800,    9600,    19200,   38400,
	57600,	 115200,  230400,  460800,  500000,  576000,  921600,  1000000,
	1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

speed_t
code_rate(tcflag_t code, speed_t custom)
{
	if (code == BCUSTOM)
		return custom;
	if (code & CBAUDEX)
		return baud_table[(code & 0xf) + 15];
	return baud_table[code];
}

tcflag_t
baud_table_code(int index)
{
	return index < 16 ? tcflag_t(index) : CBAUDEX | tcflag_t(index - 15);
}

} // namespace

speed_t
tty_termios_baud_rate(const termios *t)
{
	return code_rate(t->c_cflag & CBAUD, t->c_ospeed);
}

speed_t
tty_termios_input_baud_rate(const termios *t)
{
	tcflag_t code = (t->c_cflag >> IBSHIFT) & CBAUD;
	if (code == B0)
		return tty_termios_baud_rate(t);
	return code_rate(code, t->c_ispeed);
}

void
tty_termios_encode_baud_rate(termios *t, speed_t ibaud, speed_t obaud)
{
	if (obaud == 0)
		ibaud = 0;
	t->c_ispeed = ibaud;
	t->c_ospeed = obaud;

	speed_t otol = (t->c_cflag & CBAUD) == BCUSTOM ? 0 : obaud / 50;
	speed_t itol = ((t->c_cflag >> IBSHIFT) & CBAUD) == BCUSTOM ? 0 : ibaud / 50;
	bool input_given = (t->c_cflag >> IBSHIFT) & CBAUD;

	// Both codes are rebuilt: or-ing a new input code into an old one would name a third
	// rate.
	t->c_cflag &= ~(CBAUD | CIBAUD);
	int found_out = -1, found_in = -1;
	for (int i = 0; i < TTY_BAUD_TABLE_SIZE; i++) {
		speed_t rate = baud_table[i];
		if (obaud - otol <= rate && rate <= obaud + otol) {
			t->c_cflag |= baud_table_code(i);
			found_out = i;
		}
		if (ibaud - itol <= rate && rate <= ibaud + itol) {
			found_in = i;
			// The input code stays 0 ("as output") when both name one rate.
			if (found_out != i || input_given)
				t->c_cflag |= baud_table_code(i) << IBSHIFT;
		}
	}
	if (found_out < 0)
		t->c_cflag |= BCUSTOM;
	if (found_in < 0 && (ibaud != obaud || input_given))
		t->c_cflag |= BCUSTOM << IBSHIFT;
}

void
tty_encode_baud_rate(tty_struct *tty, speed_t ibaud, speed_t obaud)
{
	tty_termios_encode_baud_rate(&tty->termios, ibaud, obaud);
}

void
tty_termios_copy_hw(termios *new_termios, const termios *old)
{
	constexpr tcflag_t soft = HUPCL | CREAD | CLOCAL;
	new_termios->c_cflag = (new_termios->c_cflag & soft) | (old->c_cflag & ~soft);
	new_termios->c_ispeed = old->c_ispeed;
	new_termios->c_ospeed = old->c_ospeed;
}

int
tty_termios_hw_change(const termios *a, const termios *b)
{
	if (a->c_ispeed != b->c_ispeed || a->c_ospeed != b->c_ospeed)
		return 1;
	return ((a->c_cflag ^ b->c_cflag) & ~(HUPCL | CREAD | CLOCAL)) != 0;
}

} // namespace kernel
