// Reading the "rootfs" MTD block device with read(2) and pread(2) through its node 31:1
// (/dev/mtdblock1 of the flash root, or one made in a tmpfs directory): the size lseek reports, reads at and across the end of the device,
// the same bytes whether read in one call, in odd-sized pieces crossing sectors and pages, or
// at scattered offsets; and, when the root file system is the squashfs image of this
// partition, the image's super block at the start and its last byte inside the device. One
// line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <uapi/dev/major.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

const char node_dir[] = "/blockdev-reads";
const char node[] = "/blockdev-reads/mtdblock1";
const char proc_dir[] = "/proc-blockdev-reads";

constexpr u32 region_start = 1000;
constexpr u32 region_size = 3 * 4096;
char whole[region_size];
char pieces[region_size];
char scattered[region_size];

long
pread_at(long fd, void *buf, u32 count, u64 pos)
{
	return sys_pread64(fd, buf, count, 0, u32(pos), u32(pos >> 32));
}

u32
le32(const u8 *p)
{
	return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

void
end_checks(long fd, long size)
{
	char buf[200];
	check_eq("read_at_the_end_gives_nothing", pread_at(fd, buf, sizeof buf, u64(size)), 0);
	check_eq("read_past_the_end_gives_nothing", pread_at(fd, buf, sizeof buf, u64(size) + 4096),
		 0);
	check_eq("read_across_the_end_stops_there", pread_at(fd, buf, sizeof buf, u64(size) - 100),
		 100);
}

// The region read at once, in 509-byte read(2) calls, and in page-sized preads taken from
// the end backwards.
void
region_checks(long fd)
{
	check_eq("region_read_at_once", pread_at(fd, whole, region_size, region_start),
		 long(region_size));
	check_eq("seek_to_the_region", sys_lseek(fd, region_start, SEEK_SET), long(region_start));
	u32 got = 0;
	while (got < region_size) {
		const u32 want = region_size - got < 509 ? region_size - got : 509;
		const long n = sys_read(fd, pieces + got, want);
		if (n <= 0)
			break;
		got += u32(n);
	}
	check_eq("region_read_in_pieces", long(got), long(region_size));
	check("pieces_match_the_whole", bytes_equal(whole, pieces, region_size));
	bool all = true;
	for (u32 at = region_size; at > 0;) {
		const u32 len = at >= 4096 ? 4096 : at;
		at -= len;
		all &= pread_at(fd, scattered + at, len, region_start + at) == long(len);
	}
	check("scattered_reads_match_the_whole", all && bytes_equal(whole, scattered, region_size));
}

// Whether the root file system is the squashfs image on this partition (read from the
// /proc the system mounted, or one of this program's own).
bool
root_is_squashfs_from_flash()
{
	static char text[4096];
	if (read_file("/proc/mounts", text, sizeof text) <= 0) {
		if (sys_mkdir(proc_dir, 0755) != 0 ||
		    sys_mount("proc", proc_dir, "proc", 0, nullptr) != 0)
			return false;
		char path[64];
		text_append(text_append(path, proc_dir), "/mounts");
		const long n = read_file(path, text, sizeof text);
		sys_umount2(proc_dir, 0);
		sys_rmdir(proc_dir);
		if (n <= 0)
			return false;
	}
	return text_find(text, "/dev/root / squashfs ") != nullptr;
}

// The flash root has the node; an initial file system gets one in a tmpfs of its own.
long
open_node(bool *made)
{
	const long fd = sys_open("/dev/mtdblock1", O_RDONLY, 0);
	if (fd >= 0)
		return fd;
	*made = (sys_mkdir(node_dir, 0755) == 0 || sys_mkdir(node_dir, 0755) == -EEXIST) &&
		sys_mount("tmpfs", node_dir, "tmpfs", 0, nullptr) == 0 &&
		sys_mknod(node, S_IFBLK | 0600, (MTD_BLOCK_MAJOR << 8) | 1) == 0;
	return *made ? sys_open(node, O_RDONLY, 0) : -ENOENT;
}

void
image_checks(long fd, long size)
{
	u8 super[96];
	check_eq("super_block_read", pread_at(fd, super, sizeof super, 0), long(sizeof super));
	check_eq("squashfs_magic", long(le32(super)), 0x73717368l);
	check_eq("version_4_0", long(le32(super + 28)), 4l);
	const u32 block_size = le32(super + 12);
	check_eq("block_size_is_two_to_block_log", long(block_size),
		 long(1u << (super[22] | super[23] << 8)));
	const u64 bytes_used = u64(le32(super + 40)) | u64(le32(super + 44)) << 32;
	check("image_fits_the_partition", bytes_used > sizeof super && bytes_used <= u64(size));
	char last;
	check_eq("last_image_byte_reads", pread_at(fd, &last, 1, bytes_used - 1), 1);
}

} // namespace

int
main()
{
	bool made = false;
	const long fd = open_node(&made);
	check("node_opens", fd >= 0);
	if (fd >= 0) {
		const long size = sys_lseek(fd, 0, SEEK_END);
		check("size_is_whole_sectors", size > long(region_start + region_size) && size % 512 == 0);
		if (size > long(region_start + region_size)) {
			end_checks(fd, size);
			region_checks(fd);
			if (root_is_squashfs_from_flash())
				image_checks(fd, size);
		}
		sys_close(fd);
	}
	if (made)
		sys_umount2(node_dir, 0);
	return check_summary();
}
