// The serial line and SysRq as a program sees them: ttyS0's class device with its number
// and line attributes under /sys, its serial requests on a node, and /proc/sysrq-trigger running a key (a log-level key,
// whose effect shows in /proc/sys/kernel/printk). One line per case and the closing count;
// the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/serial.h>
#include <uapi/dev/major.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr char sys_root[] = "/sys-serial_line";
constexpr char proc_root[] = "/proc-serial_line";

const char *
under(const char *root, const char *name)
{
	static char path[128];
	char *at = text_append(path, root);
	at = text_append(at, "/");
	(void)text_append(at, name);
	return path;
}

void
the_line_shows_its_settings()
{
	struct {
		const char *file, *text;
	} files[] = {
		{"class/tty/ttyS0/dev", "204:16\n"},
		{"class/tty/ttyS0/type", "32\n"},
		{"class/tty/ttyS0/line", "0\n"},
		{"class/tty/ttyS0/uartclk", "62500000\n"},
		{"class/tty/ttyS0/xmit_fifo_size", "16\n"},
		{"class/tty/ttyS0/io_type", "2\n"},
		{"class/tty/ttyS0/iomem_base", "0x1E400000\n"},
		{"class/tty/ttyS0/close_delay", "50\n"},
	};
	for (auto &f : files)
		check_file_text(f.file, under(sys_root, f.file), f.text);
}

// ttyS0 through a node of its own: the line-information record and the line status; line 1
// of the family has no UART behind it.
void
the_line_answers_serial_requests()
{
	constexpr char node[] = "/serial_line-ttyS0";
	constexpr char unbound[] = "/serial_line-ttyS1";
	constexpr u32 ttys0 = (SERIAL_AMBA_MAJOR << 8) | SERIAL_AMBA_MINOR;
	(void)sys_unlink(node);
	(void)sys_unlink(unbound);
	check_eq("mknod_ttyS0", sys_mknod(node, S_IFCHR | 0600, ttys0), 0);
	check_eq("mknod_ttyS1", sys_mknod(unbound, S_IFCHR | 0600, ttys0 + 1), 0);
	const long fd = sys_open(node, O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
	check("ttyS0_opens", fd >= 0);
	if (fd >= 0) {
		serial_line_info info = {};
		check_eq("line_information_is_read", sys_ioctl(fd, TIOCGSERIAL, &info), 0);
		check_eq("the_type_is_amba", info.type, 32);
		check_eq("the_baud_base_is_the_clock_over_16", info.baud_base, 3906250);
		check_eq("the_fifo_holds_16", info.xmit_fifo_size, 16);
		check_eq("the_registers_are_memory_mapped", info.io_type, 2);
		unsigned status = 0;
		check_eq("the_line_status_is_read", sys_ioctl(fd, TIOCSERGETLSR, &status), 0);
		(void)sys_close(fd);
	}
	check_eq("a_line_without_a_uart_does_not_open",
		 sys_open(unbound, O_RDWR | O_NOCTTY | O_NONBLOCK, 0), -ENXIO);
	(void)sys_unlink(node);
	(void)sys_unlink(unbound);
}

// The first number of /proc/sys/kernel/printk: the console log level.
long
console_level()
{
	char text[64] = {};
	if (read_file(under(proc_root, "sys/kernel/printk"), text, sizeof text) <= 0)
		return -1;
	return text[0] - '0';
}

void
the_trigger_runs_a_key()
{
	const long saved = console_level();
	check_eq("a_key_is_one_byte_of_the_write",
		 write_file(under(proc_root, "sysrq-trigger"), "5 and the rest is ignored"), 25);
	check_eq("the_log_level_key_took_effect", console_level(), 5);
	char restore[2] = {char('0' + saved), 0};
	check_eq("the_level_is_restored", write_file(under(proc_root, "sysrq-trigger"), restore), 1);
	check_eq("the_level_is_back", console_level(), saved);
}

} // namespace

int
main()
{
	(void)sys_mkdir(sys_root, 0755);
	(void)sys_mkdir(proc_root, 0755);
	const long sys_mounted = sys_mount("sysfs", sys_root, "sysfs", 0, nullptr);
	const long proc_mounted = sys_mount("proc", proc_root, "proc", 0, nullptr);
	check_eq("mount_sysfs", sys_mounted, 0);
	check_eq("mount_proc", proc_mounted, 0);
	if (sys_mounted == 0) {
		the_line_shows_its_settings();
		(void)sys_umount(sys_root);
	}
	the_line_answers_serial_requests();
	if (proc_mounted == 0) {
		the_trigger_runs_a_key();
		(void)sys_umount(proc_root);
	}
	(void)sys_rmdir(sys_root);
	(void)sys_rmdir(proc_root);
	return check_summary();
}
