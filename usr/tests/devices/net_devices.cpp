// The network devices as a program sees them, on proc and sysfs mounts of its own:
// /proc/net/dev opens with its two header lines and has a line of sixteen counters for the
// loopback device, /proc/net/dev_mcast lists no address for it, and the class "net" links
// to its directory among the virtual devices. One line per case and the closing count; the
// exit status is the number of failed cases.
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace usr;

namespace {

constexpr const char *PROC = "/proc-net_devices";
constexpr const char *SYS = "/sys-net_devices";

constexpr const char *HEADER =
	"Inter-|   Receive                                                |  Transmit\n"
	" face |bytes    packets errs drop fifo frame compressed multicast|"
	"bytes    packets errs drop fifo colls carrier compressed\n";

const char *
joined(const char *a, const char *b)
{
	static char paths[2][128];
	static int which;
	char *out = paths[which ^= 1];
	text_append(text_append(out, a), b);
	return out;
}

// The counters of a device line: each a right-aligned number after the name and colon.
int
counters_in(const char *line, const char *end)
{
	int count = 0;
	bool in_number = false;
	for (const char *p = line; p < end; p++) {
		const bool digit = *p >= '0' && *p <= '9';
		if (digit && !in_number)
			count++;
		else if (!digit && *p != ' ')
			return -1;
		in_number = digit;
	}
	return count;
}

void
proc_files()
{
	static char text[4096];
	const long got = read_file(joined(PROC, "/net/dev"), text, sizeof text);
	check("dev_opens_with_the_two_header_lines", got > 0 && starts_with(text, HEADER), text);
	const char *lo = text_find(text, "\n    lo: ");
	const char *end = lo ? text_find(lo + 1, "\n") : nullptr;
	check("dev_has_a_line_of_sixteen_counters_for_lo",
	      end && counters_in(lo + 9, end) == 16, text);
	check_file_text("dev_mcast_lists_nothing_for_lo", joined(PROC, "/net/dev_mcast"), "");
}

void
class_net()
{
	char target[160] = {};
	(void)sys_readlink(joined(SYS, "/class/net/lo"), target, sizeof target - 1);
	check("the_class_links_to_the_virtual_lo",
	      text_find(target, "devices/virtual/net/lo") != nullptr, target);
}

} // namespace

int
main()
{
	if (sys_mkdir(PROC, 0755) != 0 || sys_mount("proc", PROC, "proc", 0, 0) != 0 ||
	    sys_mkdir(SYS, 0755) != 0 || sys_mount("sysfs", SYS, "sysfs", 0, 0) != 0) {
		check("mounts", false, "cannot mount proc and sysfs");
		return check_summary();
	}
	proc_files();
	class_net();
	(void)sys_umount2(SYS, 0);
	(void)sys_umount2(PROC, 0);
	return check_summary();
}
