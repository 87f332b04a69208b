// Terminal settings as a program sees them, on a pseudo-terminal pair of its own: the
// default settings in the 40-byte form, the 48-byte form with a custom speed and with a
// speed code that overrides the number, the 17-byte termio form, the master answering
// for its slave, the window size shared by both sides, and the refusals (a bad address,
// a bad flow or flush argument, a request nobody knows). One line per case and the
// closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/dev/major.h>
#include <uapi/fs/stat.h>
#include <uapi/dev/termbits.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/terminal.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 PTMX_DEV = (TTYAUX_MAJOR << 8) | PTMX_MINOR;
const char dir[] = "/tmp-termios";
const char ptmx[] = "/tmp-termios/ptmx";
const char pts[] = "/tmp-termios/pts";

struct pair {
	int master = -1;
	int slave = -1;

	pair()
	{
		(void)sys_mkdir(dir, 0755);
		(void)sys_mkdir(pts, 0755);
		(void)sys_mknod(ptmx, S_IFCHR | 0666, PTMX_DEV);
		if (sys_mount("devpts", pts, "devpts", 0, "mode=600") != 0)
			return;
		master = int(sys_open(ptmx, O_RDWR | O_NOCTTY, 0));
		int index = -1, unlock = 0;
		if (master < 0 || sys_ioctl(master, TIOCGPTN, &index) ||
		    sys_ioctl(master, TIOCSPTLCK, &unlock))
			return;
		char name[32];
		slave = int(sys_open(slave_path(name, pts, index), O_RDWR | O_NOCTTY, 0));
	}
	~pair()
	{
		if (slave >= 0)
			sys_close(slave);
		if (master >= 0)
			sys_close(master);
	}
};

void
fill(void *p, unsigned char byte, unsigned long n)
{
	auto *b = static_cast<unsigned char *>(p);
	for (unsigned long i = 0; i < n; i++)
		b[i] = byte;
}

void
form_checks(const pair &p)
{
	unsigned char buf[48];
	fill(buf, 0x5a, sizeof buf);
	check_eq("tcgets_answers", sys_ioctl(p.slave, TCGETS, buf), 0);
	termios t;
	fill(&t, 0, sizeof t);
	for (unsigned i = 0; i < 40; i++)
		reinterpret_cast<unsigned char *>(&t)[i] = buf[i];
	check("tcgets_writes_40_bytes_only", buf[40] == 0x5a && buf[47] == 0x5a);
	check_eq("default_input_flags", t.c_iflag, ICRNL | IXON);
	check_eq("default_output_flags", t.c_oflag, OPOST | ONLCR);
	check_eq("default_local_flags", t.c_lflag, 0xb3b);
	check_eq("default_speed_code", t.c_cflag & CBAUD, B38400);
	check_eq("default_erase", t.c_cc[VERASE], 0x7f);

	unsigned char tio[18];
	fill(tio, 0x5a, sizeof tio);
	check_eq("tcgeta_answers", sys_ioctl(p.slave, TCGETA, tio), 0);
	check("tcgeta_writes_17_bytes", tio[17] == 0x5a && tio[8] == 0 && tio[9 + VERASE] == 0x7f);

	termios custom;
	check_eq("tcgets2_answers", sys_ioctl(p.slave, TCGETS2, &custom), 0);
	custom.c_cflag = (custom.c_cflag & ~CBAUD) | BCUSTOM;
	custom.c_ospeed = custom.c_ispeed = 115200;
	check_eq("tcsets2_takes_a_custom_speed", sys_ioctl(p.slave, TCSETS2, &custom), 0);
	termios back;
	check_eq("tcgets2_after_custom", sys_ioctl(p.slave, TCGETS2, &back), 0);
	check_eq("the_custom_speed_stays", back.c_ospeed, 115200);
	check_eq("the_custom_code_stays", back.c_cflag & CBAUD, BCUSTOM);

	back.c_cflag = (back.c_cflag & ~CBAUD) | B9600;
	back.c_ospeed = back.c_ispeed = 12345;
	check_eq("tcsets2_with_a_code", sys_ioctl(p.slave, TCSETS2, &back), 0);
	check_eq("tcgets2_after_code", sys_ioctl(p.slave, TCGETS2, &back), 0);
	check_eq("the_code_sets_the_speed", back.c_ospeed, 9600);

	back.c_lflag &= ~ECHO;
	check_eq("tcsetsw_turns_echo_off", sys_ioctl(p.slave, TCSETSW, &back), 0);
	termios seen;
	check_eq("the_master_answers_tcgets", sys_ioctl(p.master, TCGETS, &seen), 0);
	check_eq("the_master_sees_the_slave_settings", seen.c_lflag & ECHO, 0);
}

void
window_and_refusal_checks(const pair &p)
{
	winsize ws = {30, 100, 0, 0}, back = {};
	check_eq("tiocswinsz_on_the_master", sys_ioctl(p.master, TIOCSWINSZ, &ws), 0);
	check_eq("tiocgwinsz_on_the_slave", sys_ioctl(p.slave, TIOCGWINSZ, &back), 0);
	check("both_sides_share_the_size", back.ws_row == 30 && back.ws_col == 100);

	check_eq("tcgets_on_a_bad_address", sys_ioctl(p.slave, TCGETS, 4), -EFAULT);
	check_eq("tcsets_from_a_bad_address", sys_ioctl(p.slave, TCSETS, 4), -EFAULT);
	check_eq("tcxonc_with_a_bad_argument", sys_ioctl(p.slave, TCXONC, 7), -EINVAL);
	check_eq("tcflsh_with_a_bad_queue", sys_ioctl(p.slave, TCFLSH, 3), -EINVAL);
	check_eq("tcflsh_of_both_queues", sys_ioctl(p.slave, TCFLSH, TCIOFLUSH), 0);
	check_eq("an_unknown_request", sys_ioctl(p.slave, 0x54ff, 0), -ENOTTY);
}

} // namespace

int
main()
{
	pair p;
	check("a_pair_opens", p.master >= 0 && p.slave >= 0);
	if (p.slave >= 0) {
		form_checks(p);
		window_and_refusal_checks(p);
	}
	return check_summary();
}
