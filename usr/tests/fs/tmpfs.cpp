// tmpfs and memfd as a program sees them: memfd_create's flag and name checks, the seals
// (grow, shrink, write, and the seal on sealing) with the busy answer while a shared
// writable mapping exists, seeking to data and holes, and a tmpfs mount's limits and
// option errors. One line per case and the closing count; the exit status is the number
// of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/falloc.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/magic.h>
#include <uapi/fs/memfd.h>
#include <uapi/mman.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

// Offsets and lengths below are multiples of this, and so is the mount's size=16k, which makes 4
// blocks.
constexpr long page_size = 4096;
const char mount_dir[] = "/tmp-tmpfs";

// The 0 after len fills the register that keeps the 64-bit offset in an aligned pair; pos goes
// into the low half and the high half is 0, so this reaches only offsets below 4 GiB.
long
pwrite(int fd, const void *buf, u32 len, long pos)
{
	return sys_pwrite64(fd, buf, len, 0, u32(pos), 0);
}

long
ftruncate(int fd, long size)
{
	return sys_ftruncate64(fd, 0, u32(size), 0);
}

long
punch(int fd, long offset, long len)
{
	// The hole punch needs FALLOC_FL_KEEP_SIZE beside it; the file keeps its size and the range
	// reads as zeros.
	return sys_fallocate(fd, FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE, u32(offset), 0, u32(len), 0);
}

void
memfd_create_checks()
{
	// One byte more than each name for its terminator. The loop fills 250 bytes of both; the last
	// one in name249 is then overwritten with the terminator, while name250 keeps all 250
	// characters.
	char name249[250], name250[251];
	for (int i = 0; i < 250; i++)
		name249[i] = name250[i] = 'n';
	name249[249] = '\0';
	name250[250] = '\0';
	long fd = sys_memfd_create("", 0);
	check("memfd_create with an empty name", fd >= 0);
	if (fd >= 0) {
		// Without MFD_ALLOW_SEALING the file starts out with F_SEAL_SEAL set, which is why the
		// next call gets EPERM.
		check_eq("a new memfd is sealed against sealing", sys_fcntl64(fd, F_GET_SEALS), long(F_SEAL_SEAL));
		check_eq("and refuses new seals", sys_fcntl64(fd, F_ADD_SEALS, F_SEAL_GROW), -EPERM);
		sys_close(fd);
	}
	fd = sys_memfd_create(name249, MFD_CLOEXEC);
	check("a 249-character name is accepted", fd >= 0);
	if (fd >= 0)
		sys_close(fd);
	check_eq("a 250-character name is refused", sys_memfd_create(name250, 0), -EINVAL);
	check_eq("unknown flags are refused", sys_memfd_create("x", 4), -EINVAL);
	// Address 16 lies in the unmapped first page.
	check_eq("a bad name pointer faults", sys_memfd_create(reinterpret_cast<const char *>(16), 0),
		 -EFAULT);
}

// One file is carried through all the steps, and seals can be added but not taken off, so the
// order matters: each case relies on the size, contents and seals the earlier ones left.
void
seal_checks()
{
	long fd = sys_memfd_create("seals", MFD_ALLOW_SEALING);
	check("memfd_create with sealing allowed", fd >= 0);
	if (fd < 0)
		return;
	check_eq("no seals at first", sys_fcntl64(fd, F_GET_SEALS), 0);
	check_eq("write 8 bytes", pwrite(fd, "12345678", 8, 0), 8);
	check_eq("seal against growth", sys_fcntl64(fd, F_ADD_SEALS, F_SEAL_GROW), 0);
	// Bytes 4 to 7 end exactly at the size of 8. The next write, 4 bytes at 6, would end at 10 and
	// so counts as growth.
	check_eq("a write inside the file works", pwrite(fd, "abcd", 4, 4), 4);
	check_eq("a write past the end is refused", pwrite(fd, "abcd", 4, 6), -EPERM);
	check_eq("growing by truncate is refused", ftruncate(fd, 4096), -EPERM);
	// Leaves the six bytes "1234ab", which the read at the end relies on.
	check_eq("shrinking still works", ftruncate(fd, 6), 0);
	check_eq("seal against shrinking", sys_fcntl64(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
	check_eq("shrinking is refused", ftruncate(fd, 2), -EPERM);
	check_eq("unknown seal bits", sys_fcntl64(fd, F_ADD_SEALS, 0x10), -EINVAL);

	long map = sys_mmap2(0, page_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	// Addresses in the upper half of a 32-bit space are negative as a long. Only -4095 to -1 are
	// errors, so anything below that range is a good mapping.
	check("a shared writable mapping", map > 0 || map < -4095);
	// Stores through a mapping do not pass through write, so the seal could not hold while one
	// exists.
	check_eq("the write seal waits for the mapping to go",
		 sys_fcntl64(fd, F_ADD_SEALS, F_SEAL_WRITE), -EBUSY);
	if (map > 0 || map < -4095) {
		reinterpret_cast<volatile char *>(map)[0] = 'M';	// read back below
		sys_munmap(map, page_size);
	}
	// F_SEAL_SEAL goes in with the same call, so this is the last change of seals the file
	// accepts.
	check_eq("without the mapping the write seal is taken",
		 sys_fcntl64(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SEAL), 0);
	check_eq("every seal is reported",
		 sys_fcntl64(fd, F_GET_SEALS), long(F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE));
	check_eq("writes are refused", pwrite(fd, "x", 1, 0), -EPERM);
	check_eq("hole punches are refused", punch(fd, 0, page_size), -EPERM);
	check_eq("new shared writable mappings are refused",
		 sys_mmap2(0, page_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), -EPERM);
	check_eq("no more seals", sys_fcntl64(fd, F_ADD_SEALS, F_SEAL_GROW), -EPERM);
	// Six bytes are left after the truncation: 'M' came through the mapping, "ab" from the write
	// at offset 4.
	char back[8] = {};
	check_eq("the data stays readable", sys_pread64(fd, back, 6, 0, 0, 0), 6);
	check("and is what was written", back[0] == 'M' && back[4] == 'a' && back[5] == 'b');
	sys_close(fd);
}

void
seek_checks()
{
	// The layout the table relies on: page 0 a hole, page 1 data, page 2 a hole, page 3 data,
	// pages 4 and 5 a hole up to the size.
	long fd = sys_memfd_create("sparse", 0);
	if (fd < 0) {
		check("memfd for seeking", false);
		return;
	}
	pwrite(fd, "a", 1, page_size);
	pwrite(fd, "b", 1, 3 * page_size);
	ftruncate(fd, 6 * page_size);
	const struct {
		const char *name;
		long offset;
		int whence;
		long result;
	} cases[] = {
		{"data from 0 is the first written page", 0, SEEK_DATA, page_size},
		{"data inside a written page stays", page_size + 5, SEEK_DATA, page_size + 5},
		{"data after a hole", 2 * page_size, SEEK_DATA, 3 * page_size},
		{"no data after the last page", 4 * page_size, SEEK_DATA, -ENXIO},
		{"a hole at 0", 0, SEEK_HOLE, 0},
		{"the hole after a written page", page_size, SEEK_HOLE, 2 * page_size},
		{"the hole before the end", 3 * page_size, SEEK_HOLE, 4 * page_size},
		{"seeking at the size", 6 * page_size, SEEK_HOLE, -ENXIO},
		{"a negative offset", -1, SEEK_DATA, -EINVAL},
	};
	// Each seek gives an absolute offset, so the rows do not depend on one another.
	for (const auto &c : cases)
		check_eq(c.name, sys_lseek(fd, c.offset, c.whence), c.result);
	// With page 1 gone, page 3 is the only data left.
	check_eq("a punched page becomes a hole", punch(fd, page_size, page_size), 0);
	check_eq("so data starts later", sys_lseek(fd, 0, SEEK_DATA), 3 * page_size);
	// Page indexes are 32 bits: a read at 2^44 must not wrap round to the written pages.
	char back[4];
	// The offset is 0x1000 * 2^32 + 3 pages, page index 2^32 + 3. Cut to 32 bits that would be 3,
	// the page holding "b", and the read would return bytes instead of 0.
	check_eq("a read at 2^44", sys_pread64(fd, back, sizeof back, 0, 3 * page_size, 0x1000), 0);
	sys_close(fd);
}

// A failed statfs64 comes back as its negative error, which then shows up in the failing case in
// place of a count.
long
free_inodes()
{
	user_statfs64 st = {};
	const long err = sys_statfs64(mount_dir, sizeof(st), &st);
	return err ? err : long(st.ffree);
}

void
mount_checks()
{
	long made = sys_mkdir(mount_dir, 0755);
	check("a directory to mount on", made == 0 || made == -EEXIST);
	// The numbers sit just past a 32-bit count: 17592186048512 is 2^44 + 4096, or 2^32 + 1 pages,
	// which would wrap to 1; 4294967297 blocks would wrap to 1 too, and 4294967296 inodes to 0.
	const struct {
		const char *options;
		long result;
	} bad[] = {
		{"size=12q", -EINVAL},
		{"mpol=default", -EINVAL},
		{"nr_inodes", -EINVAL},
		{"colour=blue", -EINVAL},
		// Limits that do not fit 32 bits must not wrap round to small ones, or to 0,
		// which is no limit at all.
		{"size=17592186048512", -EINVAL},
		{"size=18446744073709551615", -EINVAL},
		{"size=1000000000000000000%", -EINVAL},
		{"nr_blocks=4294967297", -EINVAL},
		{"nr_inodes=4294967296", -EINVAL},
		{"size=16e", -EINVAL},		// 2^64: the suffix shifts every bit out
		{"nr_inodes=16e", -EINVAL},
	};
	for (const auto &c : bad) {
		const long result = sys_mount("tmpfs", mount_dir, "tmpfs", 0, c.options);
		check_eq(c.options, result, c.result);
		// An option string accepted against expectation leaves a mount behind; it is taken off so
		// that the next row starts from the bare directory.
		if (result == 0)
			sys_umount2(mount_dir, 0);
	}
	long mounted = sys_mount("tmpfs", mount_dir, "tmpfs", 0, "size=16k,nr_inodes=4,mode=700");
	check_eq("mount -t tmpfs with limits", mounted, 0);
	// Without the mount the rest would act on the directory beneath it.
	if (mounted)
		return;
	user_statfs64 st = {};
	check_eq("statfs64", sys_statfs64(mount_dir, sizeof(st), &st), 0);
	check_eq("the type", long(st.type), long(TMPFS_MAGIC));
	check_eq("4 blocks", long(st.blocks), 4);
	check_eq("4 inodes", long(st.files), 4);
	check_eq("one of them the root's", long(st.ffree), 3);
	user_stat64 root = {};
	check_eq("stat64 of the root", sys_stat64(mount_dir, &root), 0);
	// The mask drops the file type bits; mode=700 is read as octal.
	check_eq("the root's mode", long(root.mode & 07777), 0700);

	long fd = sys_open("/tmp-tmpfs/f", O_RDWR | O_CREAT, 0644);
	check("a file on the mount", fd >= 0);
	if (fd >= 0) {
		static char page[page_size];
		// Sums the return values, so a failed or short write keeps the total from reaching 16384.
		long total = 0;
		for (int i = 0; i < 4; i++)
			total += pwrite(fd, page, page_size, i * page_size);
		check_eq("four pages fit", total, 4 * page_size);
		check_eq("the fifth does not", pwrite(fd, page, page_size, 4 * page_size), -ENOSPC);
		check_eq("a preallocation beyond the limit fails at once",
			 sys_fallocate(fd, 0, 0, 0, u32(5 * page_size), 0), -ENOSPC);
		sys_close(fd);
		// Gives back the four blocks and the inode, on which the inode counts below depend.
		sys_unlink("/tmp-tmpfs/f");
	}
	// An unnamed file that gets a name and loses it again costs one inode while it lives.
	const long tmp = sys_open(mount_dir, O_TMPFILE | O_RDWR, 0600);
	check("an unnamed file on the mount", tmp >= 0);
	if (tmp >= 0) {
		// Three were free with only the root in use; the unnamed file takes one.
		check_eq("takes an inode", free_inodes(), 2);
		// With AT_EMPTY_PATH the empty name stands for the descriptor itself.
		check_eq("linked in", sys_linkat(tmp, "", AT_FDCWD, "/tmp-tmpfs/t", AT_EMPTY_PATH), 0);
		check_eq("its first name takes no second inode", free_inodes(), 2);
		// The file lives on through its new name after the close; the unlink then frees the inode.
		// The descriptor must also be closed for the umount to succeed.
		sys_close(tmp);
		sys_unlink("/tmp-tmpfs/t");
	}
	check_eq("every inode is free again", free_inodes(), 3);
	check_eq("umount", sys_umount2(mount_dir, 0), 0);
	sys_rmdir(mount_dir);
}

// Shared anonymous memory is one set of pages for every process that inherits it.
void
shared_anonymous_checks()
{
	const long map = sys_mmap2(0, 2 * page_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
				   -1, 0);
	check("a shared anonymous mapping", map > 0 && map % page_size == 0);
	if (map <= 0)
		return;
	volatile u32 *words = reinterpret_cast<volatile u32 *>(map);
	words[0] = 1;
	const long child = fork_child();
	if (child == 0) {
		words[0] = 0xc0ffee;
		// Index 1024 of 4-byte words is byte 4096, the start of the second page.
		words[page_size / 4] = 0xbeef;	// a page the parent never touched
		// The child must end here, or it would go on to run the parent's checks as well.
		sys_exit(0);
	}
	int status = -1;
	// Waiting first makes sure both stores have happened before the parent reads them.
	check("the child ends", child > 0 && sys_wait4(child, &status, 0, 0) == child && status == 0);
	check_eq("the parent sees the child's write", long(words[0]), 0xc0ffee);
	check_eq("and the page it made", long(words[page_size / 4]), 0xbeef);
	check_eq("munmap", sys_munmap(map, 2 * page_size), 0);
}

} // namespace

int
main()
{
	memfd_create_checks();
	seal_checks();
	seek_checks();
	mount_checks();
	shared_anonymous_checks();
	return check_summary();
}
