// The PM QoS device files as a program sees them: "cpu_dma_latency" reads the class's
// aggregate as 4 binary bytes, each open file holds one request at the default until written, a value is read once per file
// (hexadecimal text, or 4 binary bytes), and closing a file takes its request back. The node
// is made with mknod in a tmpfs directory from the number sysfs shows for the device.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *SYS = "/sys-pm_qos_devices";
constexpr const char *DIR = "/tmp-pm_qos_devices";
constexpr const char *NODE = "/tmp-pm_qos_devices/cpu_dma_latency";

// "major:minor\n" as the old 16-bit device number mknod takes.
long
device_number(const char *text)
{
	long major = 0, minor = 0;
	const char *p = text;
	for (; *p >= '0' && *p <= '9'; p++)
		major = major * 10 + (*p - '0');
	if (*p++ != ':')
		return -1;
	for (; *p >= '0' && *p <= '9'; p++)
		minor = minor * 10 + (*p - '0');
	return (major << 8) | minor;
}

bool
node_made()
{
	char dev[32];
	if (sys_mkdir(SYS, 0755) != 0 || sys_mount("sysfs", SYS, "sysfs", 0, 0) != 0)
		return false;
	char path[96];
	text_append(text_append(path, SYS), "/class/misc/cpu_dma_latency/dev");
	const long got = read_file(path, dev, sizeof dev);
	(void)sys_umount2(SYS, 0);
	const long number = got > 0 ? device_number(dev) : -1;
	return number >= 0 && sys_mkdir(DIR, 0755) == 0 &&
	       sys_mount("none", DIR, "tmpfs", 0, 0) == 0 &&
	       sys_mknod(NODE, S_IFCHR | 0600, number) == 0;
}

// Read through a file of its own: a file's position stays past the value once read (seeks
// do not move it), and an open at the default does not change a minimum.
long
aggregate()
{
	const long fd = sys_open(NODE, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	int value = -1;
	const long got = sys_read(fd, &value, sizeof value);
	const long again = sys_read(fd, &value, sizeof value);
	sys_close(fd);
	return got == sizeof value && again == 0 ? value : -1;
}

} // namespace

int
main()
{
	if (!node_made()) {
		check("device_node", false, "no cpu_dma_latency device number in sysfs");
		return check_summary();
	}
	check_eq("no_request_gives_the_default", aggregate(), 2000000000);
	const long second = sys_open(NODE, O_RDWR, 0);
	check_eq("hexadecimal_text_sets_a_request", sys_write(second, "64", 2), 2);
	check_eq("which_is_the_minimum", aggregate(), 100);
	const long third = sys_open(NODE, O_RDWR, 0);
	const int binary = 50;
	check_eq("four_binary_bytes_set_a_request", sys_write(third, &binary, sizeof binary), 4);
	check_eq("the_lower_request_wins", aggregate(), 50);
	check_eq("a_bad_number_is_refused", sys_write(third, "zz", 2), -EINVAL);
	sys_close(third);
	check_eq("closing_takes_the_request_back", aggregate(), 100);
	sys_close(second);
	check_eq("the_default_again", aggregate(), 2000000000);
	(void)sys_umount2(DIR, 0);
	return check_summary();
}
