// The driver model as a program sees it through a sysfs mount of its own: the top-level
// layout after boot, the processor subsystem's files, the files of /sys/kernel (the build
// identity in "notes"), a built-in parameter under /sys/module, the bus files
// (drivers_autoprobe, drivers_probe) and a driver's bind and unbind files, written as root
// and refused to an ordinary user. The binding cases use the fixture bus "ktest_boot_defer"
// that the test image registers at start-up (driver "bootdev", devices "bootdev-deferred"
// and "bootdev-other"). One line per case and the closing count; the exit status is the
// number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *MOUNT = "/sys-driver_model";

// MOUNT + "/" + name, in one of two alternating buffers.
const char *
path(const char *name)
{
	static char paths[2][160];
	static int which;
	char *out = paths[which ^= 1];
	size_t at = 0;
	for (const char *p = MOUNT; *p;)
		out[at++] = *p++;
	out[at++] = '/';
	for (const char *p = name; *p && at + 1 < sizeof(paths[0]);)
		out[at++] = *p++;
	out[at] = '\0';
	return out;
}

void
check_text(const char *case_name, const char *name, const char *want)
{
	check_file_text(case_name, path(name), want);
}

bool
exists(const char *name)
{
	return path_exists(path(name));
}

void
top_level_layout()
{
	static const char *const entries[] = {
		"devices", "dev", "dev/block", "dev/char", "bus", "class", "firmware", "module",
		"kernel", "bus/platform", "bus/cpu", "bus/container", "bus/cpu/devices", "bus/cpu/drivers",
		"devices/platform", "devices/system", "devices/system/cpu",
		"devices/system/container", "devices/system/cpu/cpu0",
	};
	bool all = true;
	for (const char *entry : entries) {
		if (!exists(entry)) {
			print("missing: %s\n", entry);
			all = false;
		}
	}
	check("top_level_directories_exist", all);
	check("cpu0_is_linked_from_its_bus", is_link(path("bus/cpu/devices/cpu0")));
	check("cpu0_links_to_its_subsystem", is_link(path("devices/system/cpu/cpu0/subsystem")));
}

void
processor_files()
{
	check_text("cpu_possible_lists_processor_0", "devices/system/cpu/possible", "0\n");
	check_text("cpu_online_lists_processor_0", "devices/system/cpu/online", "0\n");
	check_text("cpu_present_lists_processor_0", "devices/system/cpu/present", "0\n");
	check_text("cpu_offline_is_empty", "devices/system/cpu/offline", "\n");
	check_text("cpu_kernel_max_is_0", "devices/system/cpu/kernel_max", "0\n");
	check("cpu0_has_no_online_file", !exists("devices/system/cpu/cpu0/online"));
	check_text("cpu0_package_id", "devices/system/cpu/cpu0/topology/physical_package_id",
		   "-1\n");
	check_text("cpu0_core_siblings_list", "devices/system/cpu/cpu0/topology/core_siblings_list",
		   "0\n");
	check_text("cpu0_thread_siblings", "devices/system/cpu/cpu0/topology/thread_siblings",
		   "1\n");
}

void
module_parameters()
{
	check_text("printk_time_reads_Y", "module/printk/parameters/time", "Y\n");
	// Parameters without a module prefix belong to "kernel".
	check("kernel_parameters_directory", exists("module/kernel/parameters/panic"));
	// Mode 0 parameters have no file.
	check("mode_0_parameter_has_no_file", !exists("module/rcupdate/parameters/rcu_expedited"));
	char old[32];
	const long got = read_file(path("module/kernel/parameters/pause_on_oops"), old, sizeof old);
	check_eq("root_writes_a_parameter",
		 write_file(path("module/kernel/parameters/pause_on_oops"), "7"), 1);
	check_text("written_parameter_reads_back", "module/kernel/parameters/pause_on_oops", "7\n");
	check_eq("bad_number_is_refused",
		 write_file(path("module/kernel/parameters/pause_on_oops"), "seven"), -EINVAL);
	if (got > 0)
		(void)write_file(path("module/kernel/parameters/pause_on_oops"), old);
	check_eq("module_uevent_file_takes_an_action", write_file(path("module/printk/uevent"), "change"),
		 6);
}

// A little-endian word of a byte buffer.
unsigned
word_at(const unsigned char *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24;
}

int
ordinary_user_cannot_set_kernel_files()
{
	int failures = 0;
	failures += write_file(path("kernel/uevent_helper"), "/tmp/evil") != -EACCES;
	failures += write_file(path("kernel/rcu_expedited"), "1") != -EACCES;
	failures += write_file(path("devices/system/cpu/cpu0/uevent"), "add") != -EACCES;
	return failures;
}

void
kernel_files()
{
	static const char *const files[] = {
		"kernel/fscaps", "kernel/uevent_seqnum", "kernel/uevent_helper",
		"kernel/rcu_expedited", "kernel/notes",
	};
	bool all = true;
	for (const char *file : files)
		all = all && exists(file);
	check("kernel_files_exist", all);

	// The notes are the build identity: one note of 12 header bytes, "GNU" and 20 bytes.
	unsigned char notes[64] = {};
	const long fd = sys_open(path("kernel/notes"), O_RDONLY, 0);
	const long got = fd < 0 ? fd : sys_read(fd, notes, sizeof notes);
	if (fd >= 0)
		sys_close(fd);
	check_eq("notes_are_36_bytes", got, 36);
	check("notes_hold_the_build_id", word_at(notes) == 4 && word_at(notes + 4) == 20 &&
	      word_at(notes + 8) == 3 && text_equal(reinterpret_cast<char *>(notes + 12), "GNU"));

	char old[16];
	const long had = read_file(path("kernel/rcu_expedited"), old, sizeof old);
	check_eq("rcu_expedited_refuses_a_word", write_file(path("kernel/rcu_expedited"), "fast"),
		 -EINVAL);
	check_eq("rcu_expedited_takes_a_radix_prefix", write_file(path("kernel/rcu_expedited"), "0x0"), 3);
	check_text("rcu_expedited_reads_back", "kernel/rcu_expedited", "0\n");
	if (had > 0)
		(void)write_file(path("kernel/rcu_expedited"), old);
	check_eq("ordinary_user_cannot_set_kernel_files",
		 as_ordinary_user(ordinary_user_cannot_set_kernel_files), 0);
}

constexpr const char *BUS = "bus/ktest_boot_defer";

const char *
bus_path(const char *rest)
{
	static char out[128];
	size_t at = 0;
	for (const char *p = BUS; *p;)
		out[at++] = *p++;
	out[at++] = '/';
	for (const char *p = rest; *p && at + 1 < sizeof out;)
		out[at++] = *p++;
	out[at] = '\0';
	return path(out);
}

int
ordinary_user_cannot_bind()
{
	int failures = 0;
	failures += write_file(bus_path("drivers/bootdev/unbind"), "bootdev-other") != -EACCES;
	failures += write_file(bus_path("drivers/bootdev/bind"), "bootdev-other") != -EACCES;
	failures += write_file(bus_path("drivers_autoprobe"), "0") != -EACCES;
	failures += write_file(bus_path("drivers_probe"), "bootdev-other") != -EACCES;
	return failures;
}

void
binding_files()
{
	if (!exists(BUS)) {
		check("fixture_bus_present", false, "no ktest_boot_defer bus in this image");
		return;
	}
	check("deferred_device_was_bound_at_boot",
	      is_link(bus_path("devices/bootdev-deferred/driver")));
	check("bound_device_linked_from_driver", is_link(bus_path("drivers/bootdev/bootdev-other")));
	check_file_text("autoprobe_reads_1", bus_path("drivers_autoprobe"), "1\n");

	check_eq("ordinary_user_is_refused", as_ordinary_user(ordinary_user_cannot_bind), 0);
	check("refused_unbind_left_the_binding", is_link(bus_path("devices/bootdev-other/driver")));

	// bus_path answers in one buffer, so every use names its file anew.
	const char *const unbind = "drivers/bootdev/unbind";
	check_eq("unbind_returns_the_count", write_file(bus_path(unbind), "bootdev-other\n"), 14);
	check("unbind_removed_the_driver_link", !is_link(bus_path("devices/bootdev-other/driver")));
	check("unbind_removed_the_device_link",
	      !is_link(bus_path("drivers/bootdev/bootdev-other")));
	check_eq("unbind_of_an_unbound_device_fails", write_file(bus_path(unbind), "bootdev-other"),
		 -ENODEV);
	check_eq("bind_of_an_unknown_device_fails",
		 write_file(bus_path("drivers/bootdev/bind"), "nosuch"), -ENODEV);
	check_eq("bind_returns_the_count",
		 write_file(bus_path("drivers/bootdev/bind"), "bootdev-other"), 13);
	check("bind_made_the_driver_link", is_link(bus_path("devices/bootdev-other/driver")));
	check_eq("bind_of_a_bound_device_fails",
		 write_file(bus_path("drivers/bootdev/bind"), "bootdev-other"), -ENODEV);

	// Without automatic probing, drivers_probe binds a device that was unbound.
	check_eq("autoprobe_off", write_file(bus_path("drivers_autoprobe"), "0"), 1);
	check_file_text("autoprobe_reads_0", bus_path("drivers_autoprobe"), "0\n");
	(void)write_file(bus_path(unbind), "bootdev-other");
	check_eq("drivers_probe_of_unknown_device", write_file(bus_path("drivers_probe"), "nosuch"),
		 -ENODEV);
	check_eq("drivers_probe_binds",
		 write_file(bus_path("drivers_probe"), "bootdev-other\n"), 14);
	check("drivers_probe_made_the_link", is_link(bus_path("devices/bootdev-other/driver")));
	check_eq("autoprobe_on", write_file(bus_path("drivers_autoprobe"), "1"), 1);
}

} // namespace

int
main()
{
	(void)sys_mkdir(MOUNT, 0755);
	const long mounted = sys_mount("sysfs", MOUNT, "sysfs", 0, 0);
	check_eq("sysfs_mounts", mounted, 0);
	if (mounted == 0) {
		top_level_layout();
		processor_files();
		kernel_files();
		module_parameters();
		binding_files();
		(void)sys_umount2(MOUNT, 0);
	}
	(void)sys_rmdir(MOUNT);
	return check_summary();
}
