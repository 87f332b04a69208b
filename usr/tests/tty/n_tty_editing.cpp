// Line editing as a program sees it on a pseudo-terminal pair: the N_TTY case table (the
// one the in-kernel fixture test runs) typed into the master byte by byte, with the echo
// read back from the master and the reads made on the slave. Cases with receive flag bytes
// (parity errors) need a serial line and stay with the fixture. One line per case and the
// closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <ktest/n_tty_test_cases.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/dev/major.h>
#include <uapi/fs/stat.h>
#include <uapi/dev/termbits.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/terminal.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 PTMX_DEV = (TTYAUX_MAJOR << 8) | PTMX_MINOR;
const char dir[] = "/tmp-ntty";
const char ptmx[] = "/tmp-ntty/ptmx";
const char pts[] = "/tmp-ntty/pts";

bool
fixture_ready()
{
	(void)sys_mkdir(dir, 0755);
	(void)sys_mkdir(pts, 0755);
	(void)sys_mknod(ptmx, S_IFCHR | 0666, PTMX_DEV);
	return sys_mount("devpts", pts, "devpts", 0, "mode=600") == 0;
}

// A master, unlocked, and its slave. Pairs stay open until the program ends, so that no
// case opens a slave by a number whose previous pair is still being released.
struct pair {
	int master = -1;
	int slave = -1;
	bool
	open_both()
	{
		master = int(sys_open(ptmx, O_RDWR | O_NOCTTY | O_NONBLOCK, 0));
		int index = -1, unlock = 0;
		if (master < 0 || sys_ioctl(master, TIOCGPTN, &index) ||
		    sys_ioctl(master, TIOCSPTLCK, &unlock))
			return false;
		char name[32];
		slave_path(name, pts, index);
		slave = int(sys_open(name, O_RDWR | O_NOCTTY | O_NONBLOCK, 0));
		return slave >= 0;
	}
};

// The master's side passes everything through unchanged, so what it reads is the wire.
bool
set_master_raw(int fd)
{
	termios t;
	if (sys_ioctl(fd, TCGETS2, &t))
		return false;
	t.c_iflag = t.c_oflag = t.c_lflag = 0;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	return sys_ioctl(fd, TCSETS2, &t) == 0;
}

// Lets the flip-buffer work run, so that each typed byte is delivered on its own: a short
// sleep, which also lets a tick pass.
void
settle()
{
	const timespec ts = {0, 1000000};
	(void)sys_nanosleep(&ts, 0);
}

long
drain(int fd, char *buf, long size)
{
	long got = 0;
	for (int tries = 0; tries < 8 && got < size; tries++) {
		const long n = sys_read(fd, buf + got, size - got);
		if (n > 0)
			got += n;
		else
			settle();
	}
	return got;
}

bool
run_case(const ntty_case &c)
{
	pair p;
	termios t;
	if (!p.open_both() || !set_master_raw(p.master) || sys_ioctl(p.slave, TCGETS2, &t))
		return false;
	t = n_tty_case_settings(t, c);
	if (sys_ioctl(p.slave, TCSETS2, &t))
		return false;
	long prompt = 0;
	while (c.written[prompt])
		prompt++;
	if (prompt && sys_write(p.slave, c.written, prompt) != prompt)
		return false;
	for (int i = 0; i < c.input_len; i++) {
		if (sys_write(p.master, c.input + i, 1) != 1)
			return false;
		settle();
	}
	char wire[256];
	const long n = drain(p.master, wire, sizeof wire);
	bool ok = n == c.wire_len && bytes_equal(wire, c.wire, n);
	if (!ok)
		print("  %s: the wire has %ld bytes\n", c.name, n);
	for (const ntty_read_step &step : c.reads) {
		if (!step.size)
			break;
		(void)sys_fcntl64(p.slave, F_SETFL, O_RDWR | (step.blocking ? 0 : O_NONBLOCK));
		char got[64];
		const long r = sys_read(p.slave, got, step.size);
		if (r != step.result || (step.expect && !bytes_equal(got, step.expect, r))) {
			print("  %s: a read gave %ld\n", c.name, r);
			ok = false;
		}
	}
	return ok;
}

} // namespace

int
main()
{
	const bool ready = fixture_ready();
	check("devpts_mounts", ready);
	if (ready)
		for (const ntty_case &c : n_tty_cases)
			if (!c.flags)
				check(c.name, run_case(c));
	return check_summary();
}
