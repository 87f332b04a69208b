// The terminal settings as programs exchange them on this processor: the 48-byte record
// (with the two speeds), its 40-byte prefix, the 17-byte termio form of the old requests,
// the window size, the old mode and special-character records, and the flag, speed-code
// and control-character values of the MIPS user interface.
#pragma once

#include <kernel/types.h>

namespace kernel {

using tcflag_t = u32;
using cc_t = u8;
using speed_t = u32;

constexpr int NCCS = 23;	// control characters of the 40- and 48-byte forms
constexpr int NCC = 8;		// control characters of the termio form

// The full record, as stored in a terminal and exchanged by the 48-byte requests. The
// 40-byte requests exchange its first 40 bytes (everything but the speeds).
struct termios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;	// bit/s, derived from the speed codes unless these say BCUSTOM
	speed_t c_ospeed;
};
static_assert(sizeof(termios) == 48);
static_assert(__builtin_offsetof(termios, c_line) == 16);
static_assert(__builtin_offsetof(termios, c_cc) == 17);
static_assert(__builtin_offsetof(termios, c_ispeed) == 40);
static_assert(__builtin_offsetof(termios, c_ospeed) == 44);

constexpr size_t TERMIOS_SHORT_SIZE = 40;	// the 40-byte form: no speeds

// The termio form: the low 16 bits of each flag word and the first 8 control characters.
// Packed, because the form is exactly 17 bytes with no tail padding.
struct __attribute__((packed)) termio {
	u16 c_iflag;
	u16 c_oflag;
	u16 c_cflag;
	u16 c_lflag;
	cc_t c_line;
	cc_t c_cc[NCC];
};
static_assert(sizeof(termio) == 17);
static_assert(__builtin_offsetof(termio, c_line) == 8);
static_assert(__builtin_offsetof(termio, c_cc) == 9);

struct winsize {
	u16 ws_row;
	u16 ws_col;
	u16 ws_xpixel;
	u16 ws_ypixel;
};
static_assert(sizeof(winsize) == 8);

// The old mode record of the 0x7408-0x740A requests.
struct sgttyb {
	u8 sg_ispeed;		// speed codes
	u8 sg_ospeed;
	u8 sg_erase;
	u8 sg_kill;
	s32 sg_flags;
};
static_assert(sizeof(sgttyb) == 8);

constexpr int SGTTY_CBREAK = 0x02;
constexpr int SGTTY_ECHO = 0x08;
constexpr int SGTTY_CRMOD = 0x10;
constexpr int SGTTY_RAW = 0x20;

// The old special-characters record of 0x7474/0x7475.
struct ltchars {
	u8 t_suspc;
	u8 t_dsuspc;
	u8 t_rprntc;
	u8 t_flushc;
	u8 t_werasc;
	u8 t_lnextc;
};
static_assert(sizeof(ltchars) == 6);

// Control-character indices; a control character of 0 is disabled.
constexpr int VINTR = 0;
constexpr int VQUIT = 1;
constexpr int VERASE = 2;
constexpr int VKILL = 3;
constexpr int VMIN = 4;
constexpr int VTIME = 5;
constexpr int VEOL2 = 6;
constexpr int VSTART = 8;
constexpr int VSTOP = 9;
constexpr int VSUSP = 10;
constexpr int VREPRINT = 12;
constexpr int VDISCARD = 13;
constexpr int VWERASE = 14;
constexpr int VLNEXT = 15;
constexpr int VEOF = 16;
constexpr int VEOL = 17;

// Input flags.
constexpr tcflag_t IGNBRK = 0x1;
constexpr tcflag_t BRKINT = 0x2;
constexpr tcflag_t IGNPAR = 0x4;
constexpr tcflag_t PARMRK = 0x8;
constexpr tcflag_t INPCK = 0x10;
constexpr tcflag_t ISTRIP = 0x20;
constexpr tcflag_t INLCR = 0x40;
constexpr tcflag_t IGNCR = 0x80;
constexpr tcflag_t ICRNL = 0x100;
constexpr tcflag_t IUCLC = 0x200;
constexpr tcflag_t IXON = 0x400;
constexpr tcflag_t IXANY = 0x800;
constexpr tcflag_t IXOFF = 0x1000;
constexpr tcflag_t IMULTIBYTE = 0x4000;	// input is UTF-8

// Output flags.
constexpr tcflag_t OPOST = 0x1;
constexpr tcflag_t OLCUC = 0x2;
constexpr tcflag_t ONLCR = 0x4;
constexpr tcflag_t OCRNL = 0x8;
constexpr tcflag_t ONOCR = 0x10;
constexpr tcflag_t ONLRET = 0x20;
constexpr tcflag_t TABDLY = 0x1800;
constexpr tcflag_t TAB3 = 0x1800;	// tabs are expanded to spaces

// Control flags. The output speed code is CBAUD; 0x1000 marks the extended rates and,
// alone, says that the speed is the number in c_ospeed. The input speed code is the same
// field shifted left by IBSHIFT; 0 there means "as the output speed".
constexpr tcflag_t CBAUD = 0x100f;
constexpr tcflag_t CBAUDEX = 0x1000;
constexpr tcflag_t BCUSTOM = 0x1000;
constexpr tcflag_t CSIZE = 0x30;
constexpr tcflag_t CS5 = 0x0;
constexpr tcflag_t CS6 = 0x10;
constexpr tcflag_t CS7 = 0x20;
constexpr tcflag_t CS8 = 0x30;
constexpr tcflag_t CSTOPB = 0x40;
constexpr tcflag_t CREAD = 0x80;
constexpr tcflag_t PARENB = 0x100;
constexpr tcflag_t PARODD = 0x200;
constexpr tcflag_t HUPCL = 0x400;
constexpr tcflag_t CLOCAL = 0x800;
constexpr tcflag_t CIBAUD = 0x100f0000;
constexpr int IBSHIFT = 16;
constexpr tcflag_t CRTSCTS = 0x80000000;

// Speed codes.
constexpr tcflag_t B0 = 0x0;
constexpr tcflag_t B50 = 0x1;
constexpr tcflag_t B75 = 0x2;
constexpr tcflag_t B110 = 0x3;
constexpr tcflag_t B134 = 0x4;
constexpr tcflag_t B150 = 0x5;
constexpr tcflag_t B200 = 0x6;
constexpr tcflag_t B300 = 0x7;
constexpr tcflag_t B600 = 0x8;
constexpr tcflag_t B1200 = 0x9;
constexpr tcflag_t B1800 = 0xa;
constexpr tcflag_t B2400 = 0xb;
constexpr tcflag_t B4800 = 0xc;
constexpr tcflag_t B9600 = 0xd;
constexpr tcflag_t B19200 = 0xe;
constexpr tcflag_t B38400 = 0xf;
constexpr tcflag_t B57600 = 0x1001;
constexpr tcflag_t B115200 = 0x1002;
constexpr tcflag_t B230400 = 0x1003;
constexpr tcflag_t B460800 = 0x1004;
constexpr tcflag_t B500000 = 0x1005;
constexpr tcflag_t B576000 = 0x1006;
constexpr tcflag_t B921600 = 0x1007;
constexpr tcflag_t B1000000 = 0x1008;
constexpr tcflag_t B1152000 = 0x1009;
constexpr tcflag_t B1500000 = 0x100a;
constexpr tcflag_t B2000000 = 0x100b;
constexpr tcflag_t B2500000 = 0x100c;
constexpr tcflag_t B3000000 = 0x100d;
constexpr tcflag_t B3500000 = 0x100e;
constexpr tcflag_t B4000000 = 0x100f;

// Local flags.
constexpr tcflag_t ISIG = 0x1;
constexpr tcflag_t ICANON = 0x2;
constexpr tcflag_t ECHO = 0x8;
constexpr tcflag_t ECHOE = 0x10;
constexpr tcflag_t ECHOK = 0x20;
constexpr tcflag_t ECHONL = 0x40;
constexpr tcflag_t NOFLSH = 0x80;
constexpr tcflag_t IEXTEN = 0x100;
constexpr tcflag_t ECHOCARET = 0x200;	// control characters echo as a caret and a letter
constexpr tcflag_t ECHOHARD = 0x400;	// erased characters echo between '\' and '/'
constexpr tcflag_t ECHOKERASE = 0x800;	// a kill erases the line character by character
constexpr tcflag_t TOSTOP = 0x8000;
constexpr tcflag_t EXTEDIT = 0x10000;	// the program across a pseudo-terminal edits input

// tcflow arguments.
constexpr unsigned long TCOOFF = 0;
constexpr unsigned long TCOON = 1;
constexpr unsigned long TCIOFF = 2;
constexpr unsigned long TCION = 3;

// tcflush queue selectors.
constexpr unsigned long TCIFLUSH = 0;
constexpr unsigned long TCOFLUSH = 1;
constexpr unsigned long TCIOFLUSH = 2;

// Modem lines of the 0x741A-0x741D requests.
constexpr int TIOCM_DTR = 0x002;
constexpr int TIOCM_RTS = 0x004;
constexpr int TIOCM_OUT1 = 0x2000;
constexpr int TIOCM_OUT2 = 0x4000;
constexpr int TIOCM_LOOP = 0x8000;
// Modem inputs.
constexpr int TIOCM_CTS = 0x040;
constexpr int TIOCM_CAR = 0x100;
constexpr int TIOCM_RNG = 0x200;
constexpr int TIOCM_DSR = 0x400;
constexpr int TIOCM_SETTABLE = TIOCM_DTR | TIOCM_RTS | TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LOOP;

// The 80-byte line counter record of 0x5492: eleven counters, the rest reserved.
struct serial_icounter {
	s32 cts, dsr, rng, dcd;
	s32 rx, tx;
	s32 frame, overrun, parity, brk;
	s32 buf_overrun;
	s32 reserved[9];
};
static_assert(sizeof(serial_icounter) == 80);

} // namespace kernel
