// readahead(2) as a program calls it, on a ramfs mount of its own: the range of a regular
// file goes into the page cache and its data reads back unchanged; an empty range, a range
// past the end or past every page index, and the errors for descriptors that cannot be
// read ahead (closed, write-only, a pipe), for a negative offset, and for a tmpfs file,
// whose pages are never read from anywhere. The o32 call takes the 64-bit offset in an
// aligned register pair. One line per case and the closing count; the exit status is the
// number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/mman.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

const char dir[] = "/tmp-readahead";
const char data_name[] = "/tmp-readahead/data";
const char hole_name[] = "/tmp-readahead/holes";
const char tmpfs_dir[] = "/tmp-readahead/tmpfs";
const char tmpfs_name[] = "/tmp-readahead/tmpfs/data";

long
readahead(long fd, u32 offset_low, u32 offset_high, u32 count)
{
	return sys_readahead(fd, 0, offset_low, offset_high, count);
}

char page_buffer[3 * 4096];

void
file_checks(long fd)
{
	for (u32 i = 0; i < sizeof page_buffer; i++)
		page_buffer[i] = char('A' + i % 23);
	check_eq("three pages written", sys_pwrite64(fd, page_buffer, sizeof page_buffer, 0, 0, 0),
		 long(sizeof page_buffer));
	check_eq("the whole file", readahead(fd, 0, 0, sizeof page_buffer), 0);
	check_eq("an empty range at a page boundary", readahead(fd, 4096, 0, 0), 0);
	check_eq("a range past the end of the file", readahead(fd, 0, 1, 4096), 0);
	check_eq("a negative offset", readahead(fd, 0, 0x80000000u, 1), -EINVAL);
	static char back[sizeof page_buffer];
	check_eq("the data reads back", sys_pread64(fd, back, sizeof back, 0, 0, 0), long(sizeof back));
	bool same = true;
	for (u32 i = 0; i < sizeof back; i++)
		same &= back[i] == page_buffer[i];
	check("unchanged", same);
	// Page indexes are 32 bits: a read at 2^44 must not wrap round to the first page.
	check_eq("a read at 2^44", sys_pread64(fd, back, 10, 0, 0, 0x1000), 0);
}

// Which of the first n pages of a shared mapping of fd are in the page cache, as bits.
u32
resident_pages(long fd, u32 n)
{
	const long at = sys_mmap2(0, n * 4096, PROT_READ, MAP_SHARED, fd, 0);
	if (at < 0 && at > -4096)
		return ~0u;
	unsigned char vec[16] = {};
	u32 bits = sys_mincore(at, n * 4096, vec) == 0 ? 0 : ~0u;
	for (u32 i = 0; i < n && bits != ~0u; i++)
		bits |= u32(vec[i] & 1) << i;
	sys_munmap(at, n * 4096);
	return bits;
}

// A file of holes: exactly the pages the range covers come into the cache.
void
range_checks()
{
	const long fd = sys_open(hole_name, O_RDWR | O_CREAT | O_TRUNC, 0644);
	check("a file of holes", fd >= 0);
	if (fd < 0)
		return;
	check_eq("sixteen pages long", sys_ftruncate64(fd, 0, 16 * 4096, 0), 0);
	check_eq("nothing cached yet", long(resident_pages(fd, 16)), 0);
	// 2^44 and 2^63 - 4096 lie far past any page index: nothing of the file is read.
	check_eq("a range at 2^44", readahead(fd, 0, 0x1000, 4096), 0);
	check_eq("a range ending past 2^63", readahead(fd, 0xfffff000u, 0x7fffffff, 0xffffffffu), 0);
	check_eq("still nothing cached", long(resident_pages(fd, 16)), 0);
	check_eq("bytes 4095 to 12288", readahead(fd, 4095, 0, 8194), 0);
	check_eq("pages 0 to 3 cached", long(resident_pages(fd, 16)), 0xf);
	sys_close(fd);
	sys_unlink(hole_name);
}

void
descriptor_checks()
{
	check_eq("a descriptor that is not open", readahead(1000, 0, 0, 1), -EBADF);
	const long wo = sys_open(data_name, O_WRONLY, 0);
	check("opened write-only", wo >= 0);
	if (wo >= 0) {
		check_eq("a write-only descriptor", readahead(wo, 0, 0, 1), -EBADF);
		sys_close(wo);
	}
	int fds[2];
	check_eq("a pipe", sys_pipe2(fds, 0), 0);
	check_eq("a pipe cannot be read ahead", readahead(fds[0], 0, 0, 1), -EINVAL);
	sys_close(fds[0]);
	sys_close(fds[1]);
}

void
tmpfs_checks()
{
	sys_mkdir(tmpfs_dir, 0755);
	check_eq("a tmpfs mount", sys_mount("tmpfs", tmpfs_dir, "tmpfs", 0, nullptr), 0);
	const long fd = sys_open(tmpfs_name, O_RDWR | O_CREAT | O_TRUNC, 0644);
	check("a tmpfs file", fd >= 0);
	if (fd >= 0) {
		check_eq("a tmpfs file cannot be read ahead", readahead(fd, 0, 0, 4096), -EINVAL);
		sys_close(fd);
	}
	sys_unlink(tmpfs_name);
	sys_umount(tmpfs_dir);
	sys_rmdir(tmpfs_dir);
}

} // namespace

int
main()
{
	sys_mkdir(dir, 0755);
	check_eq("a ramfs mount", sys_mount("ramfs", dir, "ramfs", 0, nullptr), 0);
	const long fd = sys_open(data_name, O_RDWR | O_CREAT | O_TRUNC, 0644);
	check("a new file", fd >= 0);
	if (fd >= 0) {
		file_checks(fd);
		range_checks();
		descriptor_checks();
		sys_close(fd);
	}
	tmpfs_checks();
	sys_unlink(data_name);
	sys_umount(dir);
	sys_rmdir(dir);
	return check_summary();
}
