// The MTD character devices as a program sees them, on "uboot_env": the read-only node
// refuses writers, MTD_GET_INFO agrees with the class "mtd" in sysfs, the ioctl refusals,
// the end of the device for reads and writes, and an erase and write of one erase block read
// back through the file (the block's old contents are written back at the end).
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/dev/blk_ioctl.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/mtd_abi.h>
#include <uapi/fs/stat.h>
#include <uapi/dev/major.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

const char sys_dir[] = "/sys-mtd_char_devices";
const char rw_node[] = "/mtd_char_devices-rw";
const char ro_node[] = "/mtd_char_devices-ro";
// Serves both as the length of one erase block and as the offset of the second one, the block that
// is erased and restored below.
constexpr long erase_block = 0x10000;

// The result lives in one static buffer that the next call overwrites, so a path has to be used
// before another is built. Index 2 with "size" gives "/sys-mtd_char_devices/class/mtd/mtd2/size".
const char *
sys_path(int index, const char *attr)
{
	static char path[96];
	text_append(text_append(text_append_number(text_append(text_append(path, sys_dir),
									"/class/mtd/mtd"),
						    index),
				"/"),
		    attr);
	return path;
}

// Reads an attribute as decimal, or as hex after "0x", up to the newline; an unreadable or empty
// file gives -1. "0x400\n" runs through 4 and 64 to 1024.
long
sys_number(int index, const char *attr)
{
	char text[32];
	if (read_file(sys_path(index, attr), text, sizeof text) <= 0)
		return -1;
	long v = 0;
	const char *s = text;
	const bool hex = starts_with(s, "0x");
	for (s += hex ? 2 : 0; *s && *s != '\n'; s++) {
		// Letters sort above digits, so one comparison separates them; this holds for lower-case
		// hex only.
		const int d = *s >= 'a' ? *s - 'a' + 10 : *s - '0';
		v = v * (hex ? 16 : 10) + d;
	}
	return v;
}

// The index of the device named name, or -1.
int
index_of(const char *name)
{
	char want[40], text[40];
	// The attribute text ends in a newline, so the wanted name gets one too and the whole text
	// must match, not just a prefix.
	text_append(text_append(want, name), "\n");
	// A number that cannot be read is passed over and does not end the search.
	for (int i = 0; i < 8; i++)
		if (read_file(sys_path(i, "name"), text, sizeof text) > 0 && text_equal(text, want))
			return i;
	return -1;
}

// Each device has two minors, the even one for read-write and the odd one for read-only: index 2
// gives 4 and 5. Both nodes get mode 0600, so a refused open comes from the minor and not from the
// file permissions. Old nodes are removed first because mknod fails on an existing name.
bool
make_nodes(int index)
{
	(void)sys_unlink(rw_node);
	(void)sys_unlink(ro_node);
	return sys_mknod(rw_node, S_IFCHR | 0600, (MTD_CHAR_MAJOR << 8) | (2 * index)) == 0 &&
	       sys_mknod(ro_node, S_IFCHR | 0600, (MTD_CHAR_MAJOR << 8) | (2 * index + 1)) == 0;
}

void
check_info(int fd, int index)
{
	mtd_info_record info = {};
	check_eq("get_info", sys_ioctl(fd, MTD_GET_INFO, &info), 0);
	check_eq("info_type_nor", info.type, 3);
	check_eq("info_flags_match_sysfs", long(info.flags), sys_number(index, "flags"));
	check_eq("info_size_matches_sysfs", long(info.size), sys_number(index, "size"));
	check_eq("info_erasesize_matches_sysfs", long(info.erasesize),
		 sys_number(index, "erasesize"));
	check_eq("info_writesize_matches_sysfs", long(info.writesize),
		 sys_number(index, "writesize"));
	check_eq("info_oobsize_zero", long(info.oobsize), 0);
}

void
check_refusals(int rw, int ro)
{
	mtd_range_record range = {0, u32(erase_block)};
	check_eq("erase_on_read_only_file_eperm", sys_ioctl(ro, MTD_ERASE_RANGE, &range), -EPERM);
	// Any result but EPERM passes, since the point is only that a read-only file does not bar the
	// call.
	check("lock_on_read_only_file_allowed", sys_ioctl(ro, MTD_LOCK_RANGE, &range) != -EPERM);
	int count = -1;
	check_eq("region_count", sys_ioctl(rw, MTD_GET_REGION_COUNT, &count), 0);
	mtd_region_record region = {};
	// Valid indexes run from 0 to count - 1, so the count itself is the first one out of range;
	// with no regions that is index 0.
	region.region_index = u32(count);
	check_eq("region_index_out_of_range_einval", sys_ioctl(rw, MTD_GET_REGION_INFO, &region),
		 -EINVAL);
	check_eq("unknown_command_enotty", sys_ioctl(rw, 0x40044d7f, &count), -ENOTTY);
	check_eq("bad_record_address_efault", sys_ioctl(rw, MTD_GET_INFO, 0xc0000000), -EFAULT);
	static u8 oob[8];
	mtd_oob_record big = {0, 4097, u32(reinterpret_cast<uintptr_t>(oob))};
	check_eq("oob_read_over_4096_einval", sys_ioctl(ro, MTD_READ_OOB, &big), -EINVAL);
	// Eight bytes are well within the length limit, so the refusal here is not about size.
	mtd_oob_record small = {0, sizeof oob, u32(reinterpret_cast<uintptr_t>(oob))};
	check_eq("oob_write_on_nor_eopnotsupp", sys_ioctl(rw, MTD_WRITE_OOB, &small), -EOPNOTSUPP);

	(void)sys_lseek(rw, 5, SEEK_SET);
	check_eq("raw_mode_on_nor_eopnotsupp", sys_ioctl(rw, MTD_SET_FILE_MODE, 3), -EOPNOTSUPP);
	// The 5 set beforehand shows that this refusal leaves the position alone. The unknown mode
	// must come after it, since that refusal moves the position to 0.
	check_eq("raw_mode_refusal_keeps_position", sys_lseek(rw, 0, SEEK_CUR), 5);
	check_eq("unknown_mode_einval", sys_ioctl(rw, MTD_SET_FILE_MODE, 5), -EINVAL);
	check_eq("unknown_mode_rewinds", sys_lseek(rw, 0, SEEK_CUR), 0);
	check_eq("mmap_enodev", sys_mmap(0, 4096, 1, 1, rw, 0), -ENODEV);

	// Only partitions are registered here, and partitions are not split further.
	static blkpg_partition part = {0, erase_block, 0, "ktest", "", 0};
	blkpg_ioctl_arg add = {BLKPG_ADD_PARTITION, 0, 0, u32(reinterpret_cast<uintptr_t>(&part))};
	check_eq("partition_add_on_a_partition_einval", sys_ioctl(rw, BLOCK_PARTITION_OP, &add),
		 -EINVAL);
	blkpg_ioctl_arg del = {BLKPG_DEL_PARTITION, 0, 0, u32(reinterpret_cast<uintptr_t>(&part))};
	check_eq("partition_delete_of_no_child_einval", sys_ioctl(rw, BLOCK_PARTITION_OP, &del),
		 -EINVAL);
	check_eq("reread_partitions_does_nothing", sys_ioctl(rw, BLOCK_REREAD_PARTITIONS, 0), 0);
}

void
check_end_of_device(int rw, long size)
{
	char byte = 0;
	check_eq("seek_to_end", sys_lseek(rw, 0, SEEK_END), size);
	check_eq("write_at_end_enospc", sys_write(rw, &byte, 1), -ENOSPC);
	check_eq("read_at_end_gives_nothing", sys_read(rw, &byte, 1), 0);
	static char tail[100];
	(void)sys_lseek(rw, size - 10, SEEK_SET);
	check_eq("read_clipped_at_end", sys_read(rw, tail, sizeof tail), 10);
	(void)sys_lseek(rw, size - 10, SEEK_SET);
	// Writes back the ten bytes just read, so the contents stay the same; without the read before
	// it, zeros would go to the flash.
	check_eq("write_clipped_at_end", sys_write(rw, tail, sizeof tail), 10);
	// The size itself is a valid position, as the seek to the end showed; one byte further is not.
	check_eq("seek_past_end_einval", sys_lseek(rw, size + 1, SEEK_SET), -EINVAL);
}

// Static storage keeps these two 64 KiB buffers off the stack. The first holds the block's old
// contents from before the erase until the restore.
u8 saved[erase_block], block[erase_block];

bool
all_bytes(const u8 *p, long n, u8 value)
{
	for (long i = 0; i < n; i++)
		if (p[i] != value)
			return false;
	return true;
}

// Erases the device's second erase block, writes a pattern into it from byte 0x100 and reads
// the block back; then puts the old bytes back.
void
check_erase_and_write(int rw)
{
	(void)sys_lseek(rw, erase_block, SEEK_SET);
	// Has to come before the erase, as this copy is all that the restore has to work from.
	check_eq("save_block", sys_read(rw, saved, erase_block), erase_block);
	mtd_range_record range = {u32(erase_block), u32(erase_block)};
	check_eq("erase_block", sys_ioctl(rw, MTD_ERASE_RANGE, &range), 0);
	// The values step by 7 modulo 256 and repeat only after 256 bytes, so a shifted or dropped
	// byte shows up: byte 36 is 255 and byte 37 is 6.
	for (long i = 0; i < 4096; i++)
		block[i] = u8(i * 7 + 3);
	(void)sys_lseek(rw, erase_block + 0x100, SEEK_SET);
	check_eq("write_pattern", sys_write(rw, block, 4096), 4096);
	check_eq("position_after_write", sys_lseek(rw, 0, SEEK_CUR), erase_block + 0x100 + 4096);
	static u8 back[erase_block];
	(void)sys_lseek(rw, erase_block, SEEK_SET);
	check_eq("read_block", sys_read(rw, back, erase_block), erase_block);
	check("erased_before_pattern", all_bytes(back, 0x100, 0xff));
	check("pattern_read_back", bytes_equal(back + 0x100, block, 4096));
	// The rest of the block is 0x10000 - 0x100 - 0x1000 = 0xef00 bytes.
	check("erased_after_pattern", all_bytes(back + 0x100 + 4096, erase_block - 0x100 - 4096, 0xff));

	mtd_range_record64 range64 = {u64(erase_block), u64(erase_block)};
	// Besides testing the 64-bit command, this clears the pattern: programming NOR flash only
	// turns ones into zeros, so the old bytes can go back only into an erased block.
	check_eq("erase_block_64", sys_ioctl(rw, MTD_ERASE_RANGE_64, &range64), 0);
	// The start is on a block boundary and only the length is wrong. The refusal must leave the
	// block erased for the restore that follows.
	mtd_range_record half = {u32(erase_block), u32(erase_block / 2)};
	check_eq("erase_of_part_of_a_block_einval", sys_ioctl(rw, MTD_ERASE_RANGE, &half),
		 -EINVAL);
	(void)sys_lseek(rw, erase_block, SEEK_SET);
	check_eq("restore_block", sys_write(rw, saved, erase_block), erase_block);
}

} // namespace

int
main()
{
	// The second call repeats a failed first one to look at its error: a directory left from an
	// earlier run is accepted.
	if (sys_mkdir(sys_dir, 0755) != 0 && sys_mkdir(sys_dir, 0755) != -EEXIST)
		check("sysfs_dir", false);
	check_eq("mount_sysfs", sys_mount("sysfs", sys_dir, "sysfs", 0, nullptr), 0);
	const int index = index_of("uboot_env");
	check("uboot_env_found", index >= 0);
	// The index is tested first, so no node is made from -1.
	if (index < 0 || !make_nodes(index)) {
		check("nodes_made", false);
		return check_summary();
	}
	check_eq("read_only_node_refuses_writers", sys_open(ro_node, O_RDWR, 0), -EACCES);
	const long rw = sys_open(rw_node, O_RDWR, 0);
	const long ro = sys_open(ro_node, O_RDONLY, 0);
	check("nodes_open", rw >= 0 && ro >= 0);
	if (rw >= 0 && ro >= 0) {
		check_info(int(rw), index);
		check_refusals(int(rw), int(ro));
		check_end_of_device(int(rw), sys_number(index, "size"));
		check_erase_and_write(int(rw));
	}
	(void)sys_close(rw);
	(void)sys_close(ro);
	(void)sys_unlink(rw_node);
	(void)sys_unlink(ro_node);
	(void)sys_umount2(sys_dir, 0);
	return check_summary();
}
