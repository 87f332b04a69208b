// Pseudo-terminals as a program sees them, through a /dev/ptmx node and a devpts mount of
// its own: the slave node devpts makes for each master (number, device, mode, owner), the
// lock that keeps the slave shut until it is cleared, bytes written on one side read on the
// other in raw and canonical mode (with the echo back to the master), the master ioctls
// and their refusals, packet mode with its flow events, signals and window sizes reaching
// the slave's foreground group, the short write into a full slave, and what the master's
// close leaves: the node is gone, the slave is hung up, and kernel.pty.nr drops once the
// slave closes too. One line per case and the closing count; the exit status is the number
// of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/dev/major.h>
#include <uapi/fs/poll.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>
#include <uapi/dev/termbits.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/terminal.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 PTMX_DEV = (TTYAUX_MAJOR << 8) | PTMX_MINOR;
const char dir[] = "/tmp-pty";
const char ptmx[] = "/tmp-pty/ptmx";
const char pts[] = "/tmp-pty/pts";
const char pty_nr[] = "/tmp-pty/proc/sys/kernel/pty/nr";

bool
fixture_ready()
{
	// Descriptors 0-2 are taken first (a runner may start the program without them and
	// catch writes to 1 and 2), so the pairs get descriptors of their own.
	low_descriptors_fill();
	(void)sys_mkdir(dir, 0755);
	(void)sys_mkdir(pts, 0755);
	(void)sys_mkdir("/tmp-pty/proc", 0755);
	(void)sys_mkdir("/tmp-pty/sys", 0755);
	(void)sys_mknod(ptmx, S_IFCHR | 0666, PTMX_DEV);
	return sys_mount("proc", "/tmp-pty/proc", "proc", 0, nullptr) == 0 &&
	       sys_mount("sysfs", "/tmp-pty/sys", "sysfs", 0, nullptr) == 0 &&
	       sys_mount("devpts", pts, "devpts", 0, "mode=600") == 0;
}

struct pair {
	int master = -1;
	int slave = -1;
	int index = -1;
	~pair()
	{
		if (slave >= 0)
			sys_close(slave);
		if (master >= 0)
			sys_close(master);
	}
	// A master, unlocked, and its slave.
	bool open_both()
	{
		master = int(sys_open(ptmx, O_RDWR | O_NOCTTY, 0));
		int unlock = 0;
		if (master < 0 || sys_ioctl(master, TIOCGPTN, &index) ||
		    sys_ioctl(master, TIOCSPTLCK, &unlock))
			return false;
		char name[32];
		slave = int(sys_open(slave_path(name, pts, index), O_RDWR | O_NOCTTY, 0));
		return slave >= 0;
	}
};

bool
get_termios(int fd, termios *t)
{
	return sys_ioctl(fd, TCGETS2, t) == 0;
}

bool
set_raw(int fd)
{
	termios t;
	if (!get_termios(fd, &t))
		return false;
	t.c_iflag = 0;
	t.c_oflag = 0;
	t.c_lflag = 0;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	return sys_ioctl(fd, TCSETS2, &t) == 0;
}

bool
set_nonblocking(int fd)
{
	return sys_fcntl64(fd, F_SETFL, O_NONBLOCK | O_RDWR) == 0;
}

// Reads what fd has once poll says it is readable (the other side's bytes arrive through
// a work item): the byte count, or -EAGAIN when nothing came within wait_ms.
long
read_some(int fd, char *buf, long size, int wait_ms = 1000)
{
	pollfd one = {fd, s16(POLLIN), 0};
	if (sys_poll(&one, 1, wait_ms) != 1)
		return -EAGAIN;
	return sys_read(fd, buf, size);
}

long
read_int_file(const char *name)
{
	const long fd = sys_open(name, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	char text[16] = {};
	const long n = sys_read(fd, text, sizeof text - 1);
	sys_close(fd);
	if (n <= 0)
		return -1;
	long value = 0;
	for (long i = 0; i < n && text[i] >= '0' && text[i] <= '9'; i++)
		value = value * 10 + (text[i] - '0');
	return value;
}

// Whether the first 4 KiB of a file hold needle.
bool
file_contains(const char *name, const char *needle)
{
	static char text[4096];
	const long fd = sys_open(name, O_RDONLY, 0);
	if (fd < 0)
		return false;
	const long n = sys_read(fd, text, sizeof text - 1);
	sys_close(fd);
	if (n <= 0)
		return false;
	text[n] = '\0';
	for (long i = 0; text[i]; i++) {
		long k = 0;
		while (needle[k] && text[i + k] == needle[k])
			k++;
		if (!needle[k])
			return true;
	}
	return false;
}

void
node_and_lock_checks()
{
	check("the_mount_shows_its_mode",
	      file_contains("/tmp-pty/proc/mounts", "/tmp-pty/pts devpts rw,relatime,mode=600"));
	check("ptmx_is_a_tty_class_device_5_2",
	      file_contains("/tmp-pty/sys/class/tty/ptmx/dev", "5:2\n"));
	pair p;
	p.master = int(sys_open(ptmx, O_RDWR | O_NOCTTY, 0));
	check("ptmx_opens_a_master", p.master >= 0);
	if (p.master < 0)
		return;
	check_eq("tiocgptn_names_the_index", sys_ioctl(p.master, TIOCGPTN, &p.index), 0);
	int locked = -1;
	check_eq("a_new_master_is_locked", sys_ioctl(p.master, TIOCGPTLCK, &locked), 0);
	check_eq("the_lock_reads_1", locked, 1);

	char name[32];
	user_stat64 st = {};
	check_eq("the_slave_node_exists", sys_stat64(slave_path(name, pts, p.index), &st), 0);
	check_eq("the_node_is_136_n", long(st.rdev), long((UNIX98_PTY_SLAVE_MAJOR << 8) | p.index));
	check_eq("the_node_has_the_mount_mode", long(st.mode), long(S_IFCHR | 0600));
	check_eq("the_node_inode_is_index_plus_3", long(st.ino), long(p.index + 3));
	check_eq("the_node_belongs_to_its_maker", long(st.uid), sys_getuid());

	check_eq("a_locked_slave_refuses_to_open", sys_open(name, O_RDWR | O_NOCTTY, 0), -EIO);
	int unlock = 0;
	check_eq("tiocsptlck_0_unlocks", sys_ioctl(p.master, TIOCSPTLCK, &unlock), 0);
	p.slave = int(sys_open(name, O_RDWR | O_NOCTTY, 0));
	check("the_unlocked_slave_opens", p.slave >= 0);
	check_eq("tiocgptlck_on_a_bad_address", sys_ioctl(p.master, TIOCGPTLCK, 4), -EFAULT);
	check("kernel_pty_nr_counts_the_pair", read_int_file(pty_nr) >= 1);
	check_eq("kernel_pty_nr_is_read_only",
		 sys_open(pty_nr, O_WRONLY, 0), -EACCES);

	// A node made elsewhere with the slave's number is not the slave.
	(void)sys_mknod("/tmp-pty/fake", S_IFCHR | 0600, (UNIX98_PTY_SLAVE_MAJOR << 8) | p.index);
	check_eq("a_slave_number_outside_devpts_opens_nothing",
		 sys_open("/tmp-pty/fake", O_RDWR | O_NOCTTY, 0), -EIO);
	(void)sys_unlink("/tmp-pty/fake");
}

void
data_path_checks()
{
	pair p;
	check("a_pair_opens", p.open_both());
	if (p.slave < 0)
		return;
	set_nonblocking(p.master);
	set_nonblocking(p.slave);
	check("the_slave_goes_raw", set_raw(p.slave));
	char buf[64];
	(void)sys_write(p.master, "abc", 3);
	long n = read_some(p.slave, buf, sizeof buf);
	check("raw_master_to_slave", n == 3 && bytes_equal(buf, "abc", 3));
	(void)sys_write(p.slave, "xyz\n", 4);
	n = read_some(p.master, buf, sizeof buf);
	check("raw_slave_to_master_without_output_processing", n == 4 && bytes_equal(buf, "xyz\n", 4));

	// Canonical with echo: nothing is readable until the line ends; the master sees the
	// echo with its newline turned into CR LF.
	termios t;
	get_termios(p.slave, &t);
	t.c_iflag = ICRNL;
	t.c_oflag = OPOST | ONLCR;
	t.c_lflag = ICANON | ECHO;
	check_eq("the_slave_goes_canonical", sys_ioctl(p.slave, TCSETS2, &t), 0);
	(void)sys_write(p.master, "hel", 3);
	check_eq("half_a_line_is_not_readable", read_some(p.slave, buf, sizeof buf, 50), -EAGAIN);
	(void)sys_write(p.master, "lo\r", 3);
	n = read_some(p.slave, buf, sizeof buf);
	check("the_line_arrives_with_cr_mapped", n == 6 && bytes_equal(buf, "hello\n", 6));
	n = read_some(p.master, buf, sizeof buf);
	check("the_master_reads_the_echo", n == 7 && bytes_equal(buf, "hello\r\n", 7));

	// The settings a pseudo-terminal keeps: eight bits, receiver on, whatever is asked.
	get_termios(p.slave, &t);
	t.c_cflag = (t.c_cflag & ~CSIZE) | PARENB;
	(void)sys_ioctl(p.slave, TCSETS2, &t);
	get_termios(p.slave, &t);
	check("cflag_stays_cs8_cread_without_parity",
	      (t.c_cflag & (CSIZE | CREAD | PARENB)) == (CS8 | CREAD));

	// Window sizes are one for both sides.
	winsize ws = {24, 80, 0, 0}, got = {};
	check_eq("tiocswinsz_on_the_master", sys_ioctl(p.master, TIOCSWINSZ, &ws), 0);
	check_eq("tiocgwinsz_on_the_slave", sys_ioctl(p.slave, TIOCGWINSZ, &got), 0);
	check("the_slave_sees_the_size", got.ws_row == 24 && got.ws_col == 80);

	// A slave nobody reads fills up: the master's writes come back short, then refused.
	set_raw(p.slave);
	static char block[10000];
	long total = 0;
	for (int i = 0; i < 40; i++) {
		n = sys_write(p.master, block, sizeof block);
		if (n <= 0)
			break;
		total += n;
	}
	check("a_full_slave_takes_no_more", n == -EAGAIN || n == 0);
	check("but_took_its_buffer_first", total >= 4096);
}

void
ioctl_checks()
{
	pair p;
	if (!p.open_both())
		return;
	check_eq("tiocsig_refuses_sigkill", sys_ioctl(p.master, TIOCSIG, 9), -EINVAL);
	check_eq("tiocsig_accepts_sigint", sys_ioctl(p.master, TIOCSIG, 2), 0);
	int value = -1;
	check_eq("tiocgpkt_reads_off", sys_ioctl(p.master, TIOCGPKT, &value), 0);
	check_eq("packet_mode_starts_off", value, 0);
	check_eq("master_ioctls_are_not_the_slaves", sys_ioctl(p.slave, TIOCGPTN, &value),
		 -ENOTTY);
	check_eq("tiocgptn_on_a_bad_address", sys_ioctl(p.master, TIOCGPTN, 4), -EFAULT);

	// Packet mode: data come behind a zero byte, flow events of the slave as status bytes.
	set_nonblocking(p.master);
	set_raw(p.slave);
	int on = 1;
	check_eq("tiocpkt_on", sys_ioctl(p.master, TIOCPKT, &on), 0);
	(void)sys_ioctl(p.master, TIOCGPKT, &value);
	check_eq("tiocgpkt_reads_on", value, 1);
	char buf[16];
	(void)sys_write(p.slave, "q", 1);
	long n = read_some(p.master, buf, sizeof buf);
	check("packet_data_behind_a_zero_byte", n == 2 && buf[0] == 0 && buf[1] == 'q');
	check_eq("tcxonc_stops_the_slave", sys_ioctl(p.slave, TCXONC, 0), 0);
	n = read_some(p.master, buf, sizeof buf);
	check("the_master_reads_stop", n == 1 && buf[0] == 0x04);
	(void)sys_ioctl(p.slave, TCXONC, 1);
	n = read_some(p.master, buf, sizeof buf);
	check("the_master_reads_start", n == 1 && buf[0] == 0x08);
}

// A child that makes the slave its controlling terminal (its group is then the slave's
// foreground group), says so with "r" and waits in a read: body is what it does next.
long
child_on_slave(pair *p, int (*body)(int slave))
{
	char name[32];
	slave_path(name, pts, p->index);
	const long child = sys_fork();
	if (child == 0) {
		sys_close(p->master);
		sys_close(p->slave);
		if (sys_setsid() < 0)
			sys_exit(100);
		const long fd = sys_open(name, O_RDWR, 0);
		if (fd < 0)
			sys_exit(101);
		(void)sys_write(int(fd), "r\n", 2);
		sys_exit(body(int(fd)));
	}
	char buf[8];
	if (child < 0 || read_some(p->master, buf, sizeof buf) <= 0)
		return -1;
	return child;
}

int winch_count;

void
count_winch(int)
{
	winch_count++;
}

// Reads until a line arrives (reads cut short by a signal go on); exits with the count of
// SIGWINCH seen. The handler comes from the parent, so it is in place before "r".
int
count_winch_until_a_line(int slave)
{
	char buf[8];
	while (sys_read(slave, buf, sizeof buf) == -EINTR) {
	}
	return winch_count;
}

long
set_winch_handler(void (*fn)(int))
{
	user_sigaction act = {};
	act.handler = u32(reinterpret_cast<uintptr_t>(fn));
	return sys_rt_sigaction(SIGWINCH, &act, 0, SIGSET_BYTES);
}

int
read_forever(int slave)
{
	char buf[8];
	for (;;)
		(void)sys_read(slave, buf, sizeof buf);
}

void
job_control_checks()
{
	pair p;
	if (!p.open_both())
		return;
	set_nonblocking(p.master);
	int status = 0;
	long child = child_on_slave(&p, read_forever);
	check("a_session_leader_takes_the_slave", child > 0);
	if (child > 0) {
		check_eq("tiocsig_2_to_the_foreground_group", sys_ioctl(p.master, TIOCSIG, SIGINT), 0);
		(void)sys_wait4(child, &status, 0, 0);
		check_eq("the_group_dies_of_sigint", status & 0x7f, SIGINT);
	}

	(void)set_winch_handler(count_winch);
	child = child_on_slave(&p, count_winch_until_a_line);
	(void)set_winch_handler(nullptr);
	check("the_sigwinch_child_starts", child > 0);
	if (child > 0) {
		winsize ws = {30, 100, 0, 0};
		(void)sys_ioctl(p.master, TIOCSWINSZ, &ws);
		(void)sys_ioctl(p.master, TIOCSWINSZ, &ws);
		(void)sys_write(p.master, "q\n", 2);
		(void)sys_wait4(child, &status, 0, 0);
		check_eq("the_same_size_twice_sends_sigwinch_once", (status >> 8) & 0xff, 1);
	}
}

void
master_close_checks()
{
	const long before = read_int_file(pty_nr);
	pair p;
	if (!p.open_both())
		return;
	check_eq("kernel_pty_nr_rises", read_int_file(pty_nr), before + 1);
	char name[32];
	slave_path(name, pts, p.index);
	// The slave may be open more than once (a program on it opens /dev/tty, for one).
	const int again = int(sys_open(name, O_RDWR | O_NOCTTY, 0));
	check("a_second_open_of_the_slave", again >= 0);
	set_nonblocking(p.slave);
	sys_close(p.master);
	p.master = -1;
	user_stat64 st;
	check_eq("the_node_goes_with_the_master", sys_stat64(name, &st), -ENOENT);
	char buf[4];
	const long n = sys_read(p.slave, buf, sizeof buf);
	check_eq("the_hung_up_slave_reads_end_of_file", n, 0);
	check_eq("the_pair_stays_while_the_slave_is_open", read_int_file(pty_nr),
		 before + 1);
	if (again >= 0)
		sys_close(again);
	sys_close(p.slave);
	p.slave = -1;
	check_eq("kernel_pty_nr_falls_back", read_int_file(pty_nr), before);
}

} // namespace

int
main()
{
	const bool ready = fixture_ready();
	check("devpts_mounts_with_a_mode", ready);
	if (ready) {
		node_and_lock_checks();
		data_path_checks();
		ioctl_checks();
		job_control_checks();
		master_close_checks();
	}
	return check_summary();
}
