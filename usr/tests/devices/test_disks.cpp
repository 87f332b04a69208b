// Partition tables, discard and zero-out, and media events of RAM test disks, as a program
// sees them: disks made through debugfs ("tdisk/control"), a table written with write(2)
// and re-read with the re-read ioctl, then /proc/partitions and the partitions' sysfs
// files; the range ioctls judged by the disk's request trace ("tdisk/trace") and by the
// data read back; a changed medium announced through the uevent helper (the recorder
// appends each event to /tmp-uevents/log). One line per case and the closing count; the
// exit status is the number of failed cases.
#include <uapi/dev/blk_ioctl.h>
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

const char control[] = "/dbg-tdisk/tdisk/control";
const char trace[] = "/dbg-tdisk/tdisk/trace";
const char helper_file[] = "/sys-tdisk/kernel/uevent_helper";
const char recorder[] = "/tests/helpers/uevent_recorder";
const char default_poll[] = "/sys-tdisk/module/block/parameters/events_dfl_poll_msecs";

const char *
joined(const char *a, const char *b, const char *c = "")
{
	// Each call overwrites the same buffer, so a result must be used before the next call and two
	// cannot be held at once.
	static char path[128];
	text_append(text_append(text_append(path, a), b), c);
	return path;
}

// A block node for the disk or partition name under /tdisk-nodes, from its sysfs "dev".
const char *
node_of(const char *sysdir, const char *name)
{
	// The returned name lives in this buffer until the next call. main makes one node and keeps
	// the pointer for both of its check functions.
	static char node[64];
	char dev[32];
	if (read_file(joined(sysdir, "/dev"), dev, sizeof dev) <= 0)
		return "";
	const long major = text_decimal(dev);
	const char *colon = text_find(dev, ":");
	const long minor = colon ? text_decimal(colon + 1) : 0;
	text_append(text_append(node, "/tdisk-nodes/"), name);
	(void)sys_unlink(node);
	if (sys_mknod(node, S_IFBLK | 0600, (major << 8) | minor) != 0)
		return "";
	return node;
}

void
put32(unsigned char *p, u32 v)
{
	// Lowest byte first, as the partition table wants it: 256 becomes 00 01 00 00. Writing single
	// bytes also copes with unaligned fields such as offset 454.
	for (int i = 0; i < 4; i++)
		p[i] = (unsigned char)(v >> (8 * i));
}

// One boot record at byte offset at: up to two rows of (type, start, count).
bool
write_record(long fd, long at, u32 signature, const u32 (&rows)[2][3])
{
	// Replaces the whole 512-byte sector, so anything already in it is lost.
	unsigned char sector[512] = {};
	put32(sector + 440, signature);
	for (int i = 0; i < 2; i++) {
		// Entries are 16 bytes long from offset 446, with the type at +4, the start at +8 and the
		// count at +12. The second row's start is thus at 446 + 16 + 8 = 470.
		sector[446 + 16 * i + 4] = (unsigned char)rows[i][0];
		put32(sector + 446 + 16 * i + 8, rows[i][1]);
		put32(sector + 446 + 16 * i + 12, rows[i][2]);
	}
	// Without these two closing bytes the sector is not recognised as a boot record.
	sector[510] = 0x55;
	sector[511] = 0xaa;
	return sys_lseek(fd, at, 0) == at && sys_write(fd, sector, 512) == 512;
}

int
range_ioctl(long fd, unsigned cmd, u64 start, u64 len)
{
	// Both values are in bytes, not sectors. The callers multiply by 512 themselves.
	blk_range r = {start, len};
	return int(sys_ioctl(fd, cmd, &r));
}

void
table_checks(const char *node)
{
	const long fd = sys_open(node, O_RDWR, 0);
	check("the_disk_opens_for_writing", fd >= 0);
	if (fd < 0)
		return;
	// Two primaries and an extended partition holding three logicals.
	bool written = write_record(fd, 0, 0x2a, {{0x83, 64, 64}, {0x83, 128, 64}});
	// write_record has only two rows, so the third entry is patched in at 446 + 32 = 478. It must
	// follow that call, which would otherwise wipe it out.
	unsigned char row3[16] = {};
	row3[4] = 0x05;
	put32(row3 + 8, 256);
	put32(row3 + 12, 1000);
	written = written && sys_lseek(fd, 446 + 32, 0) == 446 + 32 && sys_write(fd, row3, 16) == 16;
	// The chain has records at sectors 256, 356 and 456. A logical's start counts from its own
	// record, while the link to the next record counts from the extended partition's start at 256.
	// The last record has an empty link, which ends the chain.
	for (u32 i = 0; i < 3; i++)
		written = written &&
			  write_record(fd, long(256 + 100 * i) * 512, 0,
				       {{0x83, 1, 50}, {i < 2 ? 0x05u : 0u, 100 * (i + 1),
							i < 2 ? 100u : 0u}});
	check("the_table_is_written", written);
	check_eq("the_table_is_re_read", sys_ioctl(fd, BLOCK_REREAD_PARTITIONS, 0), 0);
	sys_close(fd);

	char text[2048];
	read_file("/proc-tdisk/partitions", text, sizeof text);
	// Logical partitions are numbered from 5, and number 4 stays free because the fourth slot is
	// empty. The newline keeps a longer number from matching.
	const char *names[] = {"tdisk0p1\n", "tdisk0p2\n", "tdisk0p3\n", "tdisk0p5\n",
			       "tdisk0p6\n", "tdisk0p7\n"};
	bool all = true;
	for (const char *name : names)
		all = all && text_find(text, name);
	check("proc_partitions_lists_six_partitions", all && !text_find(text, "tdisk0p4"), text);
	check_file_text("p1_starts_at_64", "/sys-tdisk/block/tdisk0/tdisk0p1/start", "64\n");
	// The table gives this entry 1000 sectors, but the device for an extended partition covers
	// only its first two.
	check_file_text("the_extended_slot_is_2_sectors", "/sys-tdisk/block/tdisk0/tdisk0p3/size",
			"2\n");
	// 256 for the extended partition + 100 for the second record + 1 = 357.
	check_file_text("p6_starts_after_its_record", "/sys-tdisk/block/tdisk0/tdisk0p6/start",
			"357\n");
	check_file_text("p7_is_50_sectors", "/sys-tdisk/block/tdisk0/tdisk0p7/size", "50\n");
}

void
range_checks(const char *node)
{
	long fd = sys_open(node, O_RDWR, 0);
	check("the_disk_opens_again", fd >= 0);
	if (fd < 0)
		return;
	// The result is the number of bytes taken, and "clear tdisk0" has 12.
	check_eq("clear_the_trace", write_file(control, "clear tdisk0"), 12);
	check_eq("discard_10_sectors_at_3", range_ioctl(fd, BLOCK_DISCARD, 3 * 512, 10 * 512), 0);
	check_eq("zero_out_3000_sectors", range_ioctl(fd, BLOCK_ZERO_OUT, 1000 * 512, 3000 * 512),
		 0);
	char text[4096];
	read_file(trace, text, sizeof text);
	// A piece may hold 8 sectors, but the first is cut short to end on a multiple of the 8-sector
	// granularity. Sectors 3 to 12 become 5 from 3 and 5 from 8.
	check("discard_pieces_end_on_the_granularity",
	      text_find(text, "tdisk0 D 3 5 ") && text_find(text, "tdisk0 D 8 5 "), text);
	// The disk takes 2048 sectors per request, so 3000 from 1000 become 2048 and then 952 at 3048.
	check("zero_out_writes_follow_the_request_size",
	      text_find(text, "tdisk0 W 1000 2048 ") && text_find(text, "tdisk0 W 3048 952 "),
	      text);
	check_eq("secure_discard_is_refused", range_ioctl(fd, BLOCK_SECURE_DISCARD, 0, 4096),
		 -EOPNOTSUPP);
	const u64 size = 8192ull * 512;
	// Both start and length must be multiples of 512.
	check_eq("start_513_is_invalid", range_ioctl(fd, BLOCK_DISCARD, 513, 4096), -EINVAL);
	// A range may end exactly at the disk's size. The next check goes one sector further and is
	// refused.
	check_eq("a_range_to_the_end_is_taken", range_ioctl(fd, BLOCK_ZERO_OUT, size - 4096, 4096),
		 0);
	check_eq("one_sector_past_the_end_is_invalid",
		 range_ioctl(fd, BLOCK_ZERO_OUT, size - 4096, 4096 + 512), -EINVAL);
	check_eq("a_2_63_length_is_invalid", range_ioctl(fd, BLOCK_ZERO_OUT, 0, 1ull << 63),
		 -EINVAL);
	check_eq("a_bad_pointer_is_efault", sys_ioctl(fd, BLOCK_ZERO_OUT, 16), -EFAULT);
	sys_close(fd);

	// Opening the disk afresh for reading shows that the right to zero depends on how the
	// descriptor was opened.
	fd = sys_open(node, O_RDONLY, 0);
	check_eq("a_reader_may_not_zero", range_ioctl(fd, BLOCK_ZERO_OUT, 0, 4096), -EBADF);
	static unsigned char data[64 * 512];
	bool zero = sys_lseek(fd, 1000 * 512, 0) == 1000 * 512;
	// The 1536000 bytes take 46 full buffers of 32768 and a last one of 28672. A short read or a
	// nonzero byte clears zero and ends both loops.
	for (long done = 0; zero && done < 3000 * 512; done += long(sizeof data)) {
		const long want = 3000 * 512 - done < long(sizeof data) ? 3000 * 512 - done
									 : long(sizeof data);
		zero = sys_read(fd, data, want) == want;
		for (long i = 0; zero && i < want; i++)
			zero = data[i] == 0;
	}
	check("the_zeroed_range_reads_back_zero", zero);
	sys_close(fd);
}

int
records_with(const char *log, const char *key)
{
	// Counts occurrences of the key, not whole events.
	int n = 0;
	for (const char *p = text_find(log, key); p; p = text_find(p + 1, key))
		n++;
	return n;
}

void
sleep_seconds(long s)
{
	timespec t = {s, 0};
	(void)sys_nanosleep(&t, nullptr);
}

void
event_checks()
{
	char saved[300] = {};
	const long n = read_file(helper_file, saved, sizeof saved);
	// The trailing newline is cut so that writing the value back later does not make it part of
	// the helper's path.
	if (n > 0 && saved[n - 1] == '\n')
		saved[n - 1] = '\0';
	(void)sys_mkdir("/tmp-uevents", 0755);
	(void)sys_unlink("/tmp-uevents/log");
	// Polling every 2 seconds is set before the disk is added. The result 4 is the number of bytes
	// written.
	check_eq("the_default_interval_is_set", write_file(default_poll, "2000"), 4);
	check("the_recorder_is_the_helper", write_file(helper_file, recorder) > 0);
	check("a_removable_disk_is_made",
	      write_file(control, "add sectors=2048,events=3,async_events=1") > 0);
	const char *disk = "/sys-tdisk/block/tdisk1/";
	check_file_text("events_lists_both", joined(disk, "events"), "media_change eject_request\n");
	check_file_text("events_async_lists_the_change", joined(disk, "events_async"),
			"media_change\n");
	// -1 is the lowest value accepted, so -2 is the first one below it.
	check_eq("an_interval_below_minus_1_is_refused",
		 write_file(joined(disk, "events_poll_msecs"), "-2"), -EINVAL);
	check_eq("a_word_is_refused", write_file(joined(disk, "events_poll_msecs"), "abc"),
		 -EINVAL);
	check_eq("a_30_digit_number_is_refused",
		 write_file(joined(disk, "events_poll_msecs"), "123456789012345678901234567890"),
		 -EINVAL);

	// Each 3-second wait after a change is longer than the 2-second interval, so at least one poll
	// falls within it.
	sleep_seconds(1);
	check("the_medium_changes", write_file(control, "change tdisk1") > 0);
	sleep_seconds(3);
	check("and_changes_again_uncleared", write_file(control, "change tdisk1") > 0);
	sleep_seconds(3);
	(void)write_file(helper_file, saved);
	(void)write_file(default_poll, "0");
	static char log[16384];
	read_file("/tmp-uevents/log", log, sizeof log);
	// The second change arrives while the first is still uncleared, so it must not raise another
	// event.
	check_eq("one_change_event_for_two_changes", records_with(log, "DISK_MEDIA_CHANGE=1"), 1);
	check("it_names_the_disk",
	      text_find(log, "ACTION=change") && text_find(log, "DEVNAME=tdisk1"), log);
	check_eq("no_eject_was_asked", records_with(log, "DISK_EJECT_REQUEST=1"), 0);
	check("the_removable_disk_goes", write_file(control, "del tdisk1") > 0);
}

} // namespace

int
main()
{
	check("debugfs_mounts", mount_at("/dbg-tdisk", "debugfs"));
	check("sysfs_mounts", mount_at("/sys-tdisk", "sysfs"));
	check("proc_mounts", mount_at("/proc-tdisk", "proc"));
	check("node_dir", sys_mkdir("/tdisk-nodes", 0755) == 0 ||
				  sys_mkdir("/tdisk-nodes", 0755) == -EEXIST);
	check("no_test_disk_yet", !path_exists("/sys-tdisk/block/tdisk0"));
	// 8192 sectors are the 4 MiB that range_checks uses as the disk's end. The discard and request
	// limits set here determine the pieces it expects.
	check("a_disk_is_made", write_file(control, "add sectors=8192,discard_max=8,"
					   "discard_granularity=4096,zeroes=1,max_sectors=2048") > 0);
	const char *node = node_of("/sys-tdisk/block/tdisk0", "tdisk0");
	check("its_node_is_made", *node != '\0');
	if (*node) {
		table_checks(node);
		range_checks(node);
	}
	// This runs while tdisk0 still exists, because the checks rely on the new disk being named
	// tdisk1.
	event_checks();
	check("the_disk_goes", write_file(control, "del tdisk0") > 0);
	check("and_its_directory_with_it", !path_exists("/sys-tdisk/block/tdisk0"));
	(void)sys_umount2("/proc-tdisk", 0);
	(void)sys_umount2("/sys-tdisk", 0);
	(void)sys_umount2("/dbg-tdisk", 0);
	return check_summary();
}
