// The board's fixed devices as a program sees them, through sysfs and proc mounts of its
// own: the platform bus lists the two Ethernet controllers and the USB host with their
// files, /proc/iomem shows their windows and the UART's at the top level in address order,
// every line of /proc/iomem and /proc/ioports has the indented "start-end : name" form with
// the digit count of its tree, and the UART on the AMBA bus shows its identification and
// interrupt files. One line per case and the closing count; the exit status is the number
// of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *SYS = "/sys-platform_devices";
constexpr const char *PROC = "/proc-platform_devices";

// root + "/" + name, in one of two alternating buffers.
const char *
path(const char *root, const char *name)
{
	static char paths[2][160];
	static int which;
	char *out = paths[which ^= 1];
	size_t at = 0;
	for (const char *p = root; *p;)
		out[at++] = *p++;
	out[at++] = '/';
	for (const char *p = name; *p && at + 1 < sizeof(paths[0]);)
		out[at++] = *p++;
	out[at] = '\0';
	return out;
}

// The position of line (given without its newline) as one whole line of text, or -1.
long
line_position(const char *text, const char *line)
{
	for (const char *at = text; *at;) {
		const char *a = at, *b = line;
		while (*b && *a == *b)
			a++, b++;
		if (!*b && (*a == '\n' || !*a))
			return at - text;
		while (*at && *at != '\n')
			at++;
		if (*at)
			at++;
	}
	return -1;
}

// Whether some line is "  <range> : <name>": one level below a top-level node.
bool
indented_line_named(const char *text, const char *name)
{
	for (const char *at = text; *at;) {
		const char *line = at;
		while (*at && *at != '\n')
			at++;
		const char *tail = at;
		const size_t n = text_length(name);
		if (starts_with(line, "  ") && line[2] != ' ' && size_t(tail - line) > n + 3 &&
		    starts_with(tail - n - 3, " : ") && starts_with(tail - n, name))
			return true;
		if (*at)
			at++;
	}
	return false;
}

bool
is_hex_digit(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Every line is "<2k blanks><digits hex>-<digits hex> : <name>\n" with k at most 5 and a
// non-empty name; the first offending line is copied into bad.
bool
resource_lines_well_formed(const char *text, int digits, char *bad, size_t bad_size)
{
	for (const char *at = text; *at;) {
		const char *line = at;
		int blanks = 0;
		while (*at == ' ')
			at++, blanks++;
		bool ok = blanks % 2 == 0 && blanks <= 10;
		for (int half = 0; half < 2 && ok; half++) {
			for (int i = 0; i < digits && ok; i++, at++)
				ok = is_hex_digit(*at);
			if (ok && half == 0)
				ok = *at++ == '-';
		}
		ok = ok && starts_with(at, " : ");
		if (ok)
			at += 3;
		ok = ok && *at && *at != '\n';
		while (*at && *at != '\n')
			at++;
		ok = ok && *at == '\n';
		if (!ok) {
			size_t n = 0;
			for (; line[n] && line[n] != '\n' && n + 1 < bad_size; n++)
				bad[n] = line[n];
			bad[n] = '\0';
			return false;
		}
		at++;
	}
	return true;
}

struct board_device {
	const char *case_name;
	const char *name;
};

const board_device platform_devices[] = {
	{"platform_bus_links_tulip_0", "tulip.0"},
	{"platform_bus_links_tulip_1", "tulip.1"},
	{"platform_bus_links_ehci_platform", "ehci-platform"},
};

void
platform_bus_lists_the_board_devices()
{
	for (const board_device &d : platform_devices) {
		char name[96], target[160], want[96];
		size_t at = 0;
		for (const char *p = "bus/platform/devices/"; *p;)
			name[at++] = *p++;
		for (const char *p = d.name; *p;)
			name[at++] = *p++;
		name[at] = '\0';
		const long len = sys_readlink(path(SYS, name), target, sizeof target - 1);
		target[len > 0 ? len : 0] = '\0';
		at = 0;
		for (const char *p = "../../../devices/platform/"; *p;)
			want[at++] = *p++;
		for (const char *p = d.name; *p;)
			want[at++] = *p++;
		want[at] = '\0';
		check(d.case_name, len > 0 && text_equal(target, want), target);
	}

	check_file_text("tulip_modalias", path(SYS, "devices/platform/tulip.0/modalias"),
		   "platform:tulip\n");
	check_file_text("ehci_modalias", path(SYS, "devices/platform/ehci-platform/modalias"),
		   "platform:ehci-platform\n");
	char text[512];
	(void)read_file(path(SYS, "devices/platform/tulip.1/uevent"), text, sizeof text);
	check("tulip_uevent_has_the_modalias", line_position(text, "MODALIAS=platform:tulip") >= 0, text);
	char target[96];
	const long len = sys_readlink(path(SYS, "devices/platform/ehci-platform/subsystem"), target,
				      sizeof target - 1);
	target[len > 0 ? len : 0] = '\0';
	check("ehci_subsystem_is_the_platform_bus", text_equal(target, "../../../bus/platform"), target);
}

void
driver_override_is_set_and_cleared()
{
	const char *file = path(SYS, "devices/platform/ehci-platform/driver_override");
	check_file_text("override_starts_unset", file, "(null)\n");
	check_eq("override_write_returns_the_count", write_file(file, "ehci-other\nrest"), 15);
	check_file_text("override_keeps_the_first_line", file, "ehci-other\n");
	check_eq("newline_alone_clears_the_override", write_file(file, "\n"), 1);
	check_file_text("override_is_unset_again", file, "(null)\n");
}

void
iomem_shows_the_board_windows()
{
	static char text[4096];
	const long got = read_file(path(PROC, "iomem"), text, sizeof text);
	check("iomem_reads", got > 0);
	if (got <= 0)
		return;
	char bad[96] = "";
	check("iomem_lines_have_8_digit_addresses", resource_lines_well_formed(text, 8, bad, sizeof bad),
	      bad);
	// The windows sit directly below the root, so they are not indented, and come in
	// address order.
	static const struct {
		const char *case_name;
		const char *line;
	} in_order[] = {
		{"iomem_shows_the_ehci_window", "11200000-113fffff : ehci-platform"},
		{"iomem_shows_the_tulip_1_window", "11600000-11600100 : tulip.1"},
		{"iomem_shows_the_tulip_0_window", "11a00000-11a00100 : tulip.0"},
		{"iomem_shows_the_uart_window", "1e400000-1e40003f : apb:uart0"},
	};
	long last = -1;
	bool ordered = true;
	for (const auto &w : in_order) {
		const long at = line_position(text, w.line);
		check(w.case_name, at >= 0, text);
		ordered &= at > last;
		last = at;
	}
	check("iomem_windows_in_address_order", ordered);
	check("iomem_indents_kernel_code_below_ram", indented_line_named(text, "Kernel code"), text);

	static char ports[2048];
	const long n = read_file(path(PROC, "ioports"), ports, sizeof ports);
	check("ioports_reads", n >= 0);
	// The port tree's digit count follows its root: 4 digits while it spans 0-0xffff,
	// 8 once the PCI host has widened it to its I/O window.
	const int digits = n > 4 && ports[4] == '-' ? 4 : 8;
	check("ioports_lines_are_well_formed", resource_lines_well_formed(ports, digits, bad,
									  sizeof bad), bad);
}

void
amba_uart_files()
{
	check("uart_is_on_the_amba_bus",
	      sys_open(path(SYS, "bus/amba/devices/apb:uart0"), O_RDONLY, 0) >= 0);
	check_file_text("uart_id", path(SYS, "bus/amba/devices/apb:uart0/id"), "00041010\n");
	check_file_text("uart_irq0", path(SYS, "bus/amba/devices/apb:uart0/irq0"), "6\n");
	check_eq("uart_has_no_second_interrupt",
		 sys_open(path(SYS, "bus/amba/devices/apb:uart0/irq1"), O_RDONLY, 0), -ENOENT);
	check_file_text("uart_resource", path(SYS, "bus/amba/devices/apb:uart0/resource"),
		   "\t000000001e400000\t000000001e40003f\t0000000000000200\n");
	char text[512];
	(void)read_file(path(SYS, "bus/amba/devices/apb:uart0/uevent"), text, sizeof text);
	check("uart_uevent_has_the_id", line_position(text, "AMBA_ID=00041010") >= 0, text);
	check("uart_uevent_has_the_modalias", line_position(text, "MODALIAS=amba:d00041010") >= 0, text);
}

} // namespace

int
main()
{
	(void)sys_mkdir(SYS, 0755);
	(void)sys_mkdir(PROC, 0755);
	const long sys_mounted = sys_mount("sysfs", SYS, "sysfs", 0, 0);
	const long proc_mounted = sys_mount("proc", PROC, "proc", 0, 0);
	check_eq("sysfs_mounts", sys_mounted, 0);
	check_eq("proc_mounts", proc_mounted, 0);
	if (sys_mounted == 0) {
		platform_bus_lists_the_board_devices();
		driver_override_is_set_and_cleared();
		amba_uart_files();
		(void)sys_umount2(SYS, 0);
	}
	if (proc_mounted == 0) {
		iomem_shows_the_board_windows();
		(void)sys_umount2(PROC, 0);
	}
	(void)sys_rmdir(SYS);
	(void)sys_rmdir(PROC);
	return check_summary();
}
