// GPIO lines through /sys/class/gpio as a program sees them, on sysfs mounted on a
// directory of its own: the board's two chip nodes, exporting and unexporting lines and the
// errors of both, directions and values (active-low included), and an ordinary user's
// refusal, and the debugfs file "gpio" listing the exported line. Line 3 is driven high and
// low for the board's pin report; line 10 only reads, and its level (plain and active-low)
// is printed for the boot test that applies a level from outside. One line per case and the
// closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr char root[] = "/sys-gpio_sysfs";
constexpr unsigned directory_type = 0040000;
// Where debugfs is usually mounted: a directory sysfs provides for it.
constexpr char debug_root[] = "/sys-gpio_sysfs/kernel/debug";

// root + "/class/gpio/" + name.
const char *
gpio_path(const char *name)
{
	static char path[96];
	unsigned n = 0;
	for (const char *s = root; *s; s++)
		path[n++] = *s;
	for (const char *s = "/class/gpio/"; *s; s++)
		path[n++] = *s;
	for (const char *s = name; *s && n < sizeof path - 1; s++)
		path[n++] = *s;
	path[n] = '\0';
	return path;
}

// The result of writing text to the file in one call.
long
write_text(const char *name, const char *text)
{
	return write_file(gpio_path(name), text);
}

// The text of the file at path (at most 255 bytes), or "" when it cannot be read.
const char *
read_path(const char *path)
{
	static char text[256];
	(void)read_file(path, text, sizeof text);
	return text;
}

const char *
read_text(const char *name)
{
	return read_path(gpio_path(name));
}

void
check_text(const char *case_name, const char *name, const char *want)
{
	check_file_text(case_name, gpio_path(name), want);
}

bool
exists(const char *name)
{
	return path_exists(gpio_path(name));
}

void
the_chips_have_their_nodes()
{
	check_text("cpu_chip_base", "gpiochip0/base", "0\n");
	check_text("cpu_chip_label", "gpiochip0/label", "adm8668-cpu-gpio\n");
	check_text("cpu_chip_ngpio", "gpiochip0/ngpio", "6\n");
	check_text("wlan_chip_base", "gpiochip6/base", "6\n");
	check_text("wlan_chip_label", "gpiochip6/label", "adm8668-wlan-gpio\n");
}

void
export_makes_a_node_once()
{
	check_eq("export_3", write_text("export", "3\n"), 2);
	check("the_node_has_value_active_low_and_direction",
	      exists("gpio3/value") && exists("gpio3/active_low") && exists("gpio3/direction"));
	check("no_edge_without_an_interrupt", !exists("gpio3/edge"));
	check_eq("export_3_again_is_ebusy", write_text("export", "3"), -EBUSY);
	check_eq("a_number_without_a_chip_is_enodev", write_text("export", "12"), -ENODEV);
	check_eq("a_word_is_einval", write_text("export", "three"), -EINVAL);
	check_eq("export_in_hexadecimal", write_text("export", "0x4"), 3);
	check("hexadecimal_4_is_gpio4", exists("gpio4/value"));
	check_eq("unexport_4", write_text("unexport", "4"), 1);
	check("unexport_removes_the_node", !exists("gpio4"));
	check_eq("unexport_4_again_is_einval", write_text("unexport", "4"), -EINVAL);
}

void
directions_and_values_drive_the_pin()
{
	check_text("an_exported_line_is_an_input", "gpio3/direction", "in\n");
	check_text("an_input_reads_the_pull_up", "gpio3/value", "1\n");
	check_eq("an_input_refuses_a_value", write_text("gpio3/value", "1"), -EPERM);
	check_eq("direction_out", write_text("gpio3/direction", "out\n"), 4);
	check_text("out_drives_low", "gpio3/value", "0\n");
	check_eq("value_1", write_text("gpio3/value", "1"), 1);
	check_text("the_output_reads_high", "gpio3/value", "1\n");
	check_eq("value_0", write_text("gpio3/value", "0"), 1);
	check_text("the_output_reads_low", "gpio3/value", "0\n");
	check_eq("an_unknown_direction_is_einval", write_text("gpio3/direction", "sideways"),
		 -EINVAL);

	// Active-low turns the values around but not "high" and "low".
	check_eq("active_low_1", write_text("gpio3/active_low", "1"), 1);
	check_text("active_low_reads_1", "gpio3/active_low", "1\n");
	check_eq("direction_high", write_text("gpio3/direction", "high"), 4);
	check_text("raw_high_reads_logical_0", "gpio3/value", "0\n");
	check_eq("logical_1_on_active_low", write_text("gpio3/value", "1"), 1);
	check_eq("active_low_0", write_text("gpio3/active_low", "0"), 1);
	check_text("which_is_raw_0", "gpio3/value", "0\n");
	check_eq("back_to_input", write_text("gpio3/direction", "in"), 2);

	// Line 10 reads what the outside applies (the pull-up unless the board is told else).
	check_eq("export_10", write_text("export", "10"), 2);
	print("gpio_sysfs: line 10 reads %s", read_text("gpio10/value"));
	check_eq("line_10_active_low", write_text("gpio10/active_low", "1"), 1);
	print("gpio_sysfs: line 10 active-low reads %s", read_text("gpio10/value"));
	check_eq("export_9", write_text("export", "9"), 1);
	check_text("line_9_reads_the_pull_up", "gpio9/value", "1\n");
	check_eq("unexport_9", write_text("unexport", "9"), 1);
	check_eq("unexport_10", write_text("unexport", "10"), 2);
}

// The dump lists only requested lines: line 3, held by "sysfs" and driven high.
void
debugfs_lists_the_exported_line()
{
	const long mounted = sys_mount("debugfs", debug_root, "debugfs", 0, nullptr);
	check_eq("mount_debugfs_on_sys_kernel_debug", mounted, 0);
	if (mounted != 0)
		return;
	user_stat64 st = {};
	check("the_debugfs_root_is_private_to_root",
	      sys_stat64(debug_root, &st) == 0 && st.mode == (directory_type | 0700));
	check_eq("drive_3_high", write_text("gpio3/direction", "high"), 4);
	static char path[64];
	unsigned n = 0;
	for (const char *s = debug_root; *s; s++)
		path[n++] = *s;
	for (const char *s = "/gpio"; *s; s++)
		path[n++] = *s;
	path[n] = '\0';
	const char *want = "GPIOs 0-5, adm8668-cpu-gpio:\n"
			   " gpio-3   (sysfs               ) out hi    \n"
			   "\n"
			   "GPIOs 6-11, adm8668-wlan-gpio:\n";
	const char *got = read_path(path);
	if (!text_equal(got, want))
		print("FAIL debugfs_gpio: read \"%s\"\n", got);
	check("debugfs_gpio_lists_line_3_as_a_high_output", text_equal(got, want), "");
	check_eq("back_to_input_after_the_dump", write_text("gpio3/direction", "in"), 2);
	check_eq("umount_debugfs", sys_umount(debug_root), 0);
}

void
an_ordinary_user_may_not_write()
{
	const long child = fork_child();
	if (child == 0) {
		int failed = 0;
		if (sys_setresuid(1000, 1000, 1000) != 0)
			failed |= 1;
		if (write_text("export", "5") != -EACCES)
			failed |= 2;
		if (write_text("gpio3/value", "1") != -EACCES)
			failed |= 4;
		if (!text_equal(read_text("gpio3/direction"), "in\n"))
			failed |= 8;
		sys_exit(failed);
	}
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	check_eq("an_ordinary_user_reads_but_may_not_export_or_drive", status, 0);
}

} // namespace

int
main()
{
	(void)sys_mkdir(root, 0755);
	const long mounted = sys_mount("sysfs", root, "sysfs", 0, nullptr);
	check_eq("mount_sysfs", mounted, 0);
	if (mounted == 0) {
		the_chips_have_their_nodes();
		export_makes_a_node_once();
		directions_and_values_drive_the_pin();
		debugfs_lists_the_exported_line();
		an_ordinary_user_may_not_write();
		check_eq("unexport_3", write_text("unexport", "3"), 1);
		check("the_line_is_gone", !exists("gpio3"));
		check_eq("umount", sys_umount(root), 0);
	}
	(void)sys_rmdir(root);
	return check_summary();
}
