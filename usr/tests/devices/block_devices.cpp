// The MTD block device of the "rootfs" partition as a program sees it: its lines in
// /proc/partitions and /proc/diskstats, its sysfs directory and queue files, the scheduler
// switch, and the block ioctls on a node 31:1 made with mknod in a tmpfs directory (sizes,
// the read-only flag, refused block sizes, an unknown command, and the administrator's
// right to change the flag). One line per case and the closing count; the exit status is
// the number of failed cases.
#include <uapi/errno.h>
#include <uapi/dev/blk_ioctl.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <uapi/dev/major.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

// Mounts private proc, sysfs and tmpfs trees and cross-checks what they say about one disk. The
// sector count and read-only flag are read from sysfs first, and those two numbers then serve as
// the expected values for the /proc text and the ioctl results. A group of checks runs only if its
// mount, and the sector count where it needs one, was obtained. Paths under the mounts are built
// in one shared static buffer.
const char proc_dir[] = "/proc-block_devices";
const char sys_dir[] = "/sys-block_devices";
const char node_dir[] = "/blockdev";
const char node[] = "/blockdev/mtdblock1";
const char disk_dir[] = "/sys-block_devices/block/mtdblock1/";

// The result lives in a static buffer that the next call overwrites, so use it before building
// another path. Directory and name together must fit in 128 bytes with the terminator.
const char *
in_dir(const char *dir, const char *name)
{
	static char path[128];
	text_append(text_append(path, dir), name);
	return path;
}

// Stops at the first non-digit, so "4096\n" gives 4096, while empty text or a leading minus sign
// gives 0.
long
number_of(const char *text)
{
	long v = 0;
	for (const char *s = text; *s >= '0' && *s <= '9'; s++)
		v = v * 10 + (*s - '0');
	return v;
}

// Gives -1 when the file is empty or cannot be read, which keeps a missing value distinct from a
// real 0.
long
disk_number(const char *name)
{
	char text[32];
	return read_file(in_dir(disk_dir, name), text, sizeof text) > 0 ? number_of(text) : -1;
}

// "  31        1     <blocks> mtdblock1" as /proc/partitions writes it.
void
proc_checks(long sectors)
{
	char text[2048];
	read_file(in_dir(proc_dir, "/partitions"), text, sizeof text);
	check("partitions_header", starts_with(text, "major minor  #blocks  name\n\n"));
	char line[64];
	char *at = line;
	at = text_append(at, "  31        1 ");
	char blocks[16];
	// The table counts 1024-byte blocks, hence half the sectors, right-aligned in 10 columns: 4096
	// sectors become "2048" after six spaces of padding.
	text_append_number(blocks, sectors / 2);
	for (size_t pad = text_length(blocks); pad < 10; pad++)
		at = text_append(at, " ");
	at = text_append(text_append(at, blocks), " mtdblock1\n");
	check("partitions_line_of_mtdblock1", text_find(text, line) != nullptr, text);

	read_file(in_dir(proc_dir, "/diskstats"), text, sizeof text);
	check("diskstats_line_of_mtdblock1", text_find(text, "  31       1 mtdblock1 ") != nullptr,
	      text);
}

void
sysfs_checks()
{
	check_file_text("dev_is_31_1", in_dir(disk_dir, "dev"), "31:1\n");
	check_file_text("logical_block_size", in_dir(disk_dir, "queue/logical_block_size"), "512\n");
	// This pointer stays valid through the steps below only because none of them calls in_dir
	// again.
	const char *scheduler = in_dir(disk_dir, "queue/scheduler");
	check_file_text("deadline_is_the_default", scheduler, "noop [deadline] \n");
	check_eq("switch_to_noop", write_file(scheduler, "noop"), 4);
	check_file_text("noop_is_current", scheduler, "[noop] deadline \n");
	check_eq("unknown_scheduler_refused", write_file(scheduler, "nosuch"), -EINVAL);
	check_file_text("unknown_scheduler_changes_nothing", scheduler, "[noop] deadline \n");
	// Puts the default scheduler back, so the switch does not outlast the test; 8 is the length of
	// the word written.
	check_eq("switch_back_to_deadline", write_file(scheduler, "deadline"), 8);
	check_file_text("deadline_is_current_again", scheduler, "noop [deadline] \n");
}

void
ioctl_checks(long sectors, long ro)
{
	const long fd = sys_open(node, O_RDONLY, 0);
	check("node_opens", fd >= 0);
	if (fd < 0)
		return;
	u32 size = 0;
	u64 bytes = 0;
	int value = -1;
	check_eq("get_size_sectors", sys_ioctl(fd, BLOCK_GET_SIZE_SECTORS, &size), 0);
	check_eq("size_sectors_match_sysfs", long(size), sectors);
	check_eq("get_size_bytes", sys_ioctl(fd, BLOCK_GET_SIZE_BYTES, &bytes), 0);
	// Widened before multiplying, since 8388608 sectors times 512 is already 2^32 and would not
	// fit in 32 bits.
	check("size_bytes_match_sysfs", bytes == u64(sectors) * 512);
	check_eq("get_logical_block_size", sys_ioctl(fd, BLOCK_GET_LOGICAL_BLOCK_SIZE, &value), 0);
	check_eq("logical_block_size_is_512", value, 512);
	check_eq("get_readonly", sys_ioctl(fd, BLOCK_GET_READONLY, &value), 0);
	check_eq("readonly_matches_sysfs", value, ro);

	// One value is not a power of two, one is smaller than the 512-byte logical block, and the
	// last can only be refused for being too large.
	const int bad_sizes[] = {1000, 256, 8192};
	for (int bad : bad_sizes)
		check_eq("bad_soft_block_size_refused",
			 sys_ioctl(fd, BLOCK_SET_SOFT_BLOCK_SIZE, &bad), -EINVAL);
	check_eq("unknown_command", sys_ioctl(fd, 0x20001299, 0), -ENOTTY);
	check_eq("bad_address", sys_ioctl(fd, BLOCK_GET_SIZE_SECTORS, 16), -EFAULT);
	sys_close(fd);

	// Yields 0 only if the open succeeds and the ioctl then fails with EACCES, so a failed open
	// cannot pass for the expected refusal.
	const long refused = as_ordinary_user([] {
		const long fd = sys_open(node, O_RDONLY, 0);
		int flag = 1;
		return int(fd < 0 || sys_ioctl(fd, BLOCK_SET_READONLY, &flag) != -EACCES);
	});
	check_eq("readonly_switch_needs_the_administrator", refused, 0);
}

} // namespace

int
main()
{
	const bool proc = mount_at(proc_dir, "proc");
	const bool sys = mount_at(sys_dir, "sysfs");
	check("proc_and_sysfs_mounted", proc && sys);
	// Mode 0666 lets the ordinary user in ioctl_checks open the node, so that the refusal comes
	// from the ioctl.
	const bool nodes = mount_at(node_dir, "tmpfs") &&
			   sys_mknod(node, S_IFBLK | 0666, (MTD_BLOCK_MAJOR << 8) | 1) == 0;
	check("node_made_in_tmpfs", nodes);
	const long sectors = disk_number("size");
	const long ro = disk_number("ro");
	check("mtdblock1_has_sectors", sectors > 0);
	check("ro_is_a_flag", ro == 0 || ro == 1);
	if (proc && sectors > 0)
		proc_checks(sectors);
	if (sys)
		sysfs_checks();
	if (nodes && sectors > 0)
		ioctl_checks(sectors, ro);
	if (nodes)
		sys_umount2(node_dir, 0);
	if (sys)
		sys_umount2(sys_dir, 0);
	if (proc)
		sys_umount2(proc_dir, 0);
	return check_summary();
}
