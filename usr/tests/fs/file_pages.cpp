// Regular files on the root file system as a program sees their page cache: data written
// reads back across pages and holes, shared mappings and the descriptor see the same
// bytes, private mappings keep their copies, a fault past the end of file is a bus error,
// truncation zeroes what a mapping still shows, mapping modes follow the open mode, and
// symbolic links keep their target. One line per case and the closing count; the exit
// status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/mman.h>
#include <uapi/signal.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr long page_size = 4096;
const char dir[] = "/tmp-file-pages";
const char data_name[] = "/tmp-file-pages/data";
const char link_name[] = "/tmp-file-pages/link";

char pattern_byte(long i) { return char('a' + i % 26); }

long
pwrite(long fd, const void *buf, u32 len, long pos)
{
	return sys_pwrite64(fd, buf, len, 0, u32(pos), 0);
}

long
pread(long fd, void *buf, u32 len, long pos)
{
	return sys_pread64(fd, buf, len, 0, u32(pos), 0);
}

char *
map(long fd, long length, u32 prot, u32 flags)
{
	const long at = sys_mmap2(0, u32(length), prot, flags, fd, 0);
	return at < 0 && at > -4096 ? nullptr : reinterpret_cast<char *>(at);
}

long
map_error(long fd, long length, u32 prot, u32 flags)
{
	const long at = sys_mmap2(0, u32(length), prot, flags, fd, 0);
	if (at < 0 && at > -4096)
		return at;
	sys_munmap(at, u32(length));
	return 0;
}

// The signal that ended a child which touched the byte at address, 0 when it exited.
int
touch_in_child(const volatile char *address)
{
	const long pid = sys_fork();
	if (pid == 0) {
		(void)*address;
		sys_exit(0);
	}
	int status = 0;
	if (pid < 0 || sys_wait4(pid, &status, 0, 0) != pid)
		return -1;
	return status & 0x7f;
}

void
data_checks(long fd)
{
	static char buf[10000];
	for (long i = 0; i < 10000; i++)
		buf[i] = pattern_byte(i);
	check_eq("a write across three pages", sys_write(fd, buf, 10000), 10000);
	check_eq("the position moved to the end", sys_lseek(fd, 0, 1), 10000);
	static char back[10000];
	long same = 1;
	check_eq("reading it back", pread(fd, back, 10000, 0), 10000);
	for (long i = 0; i < 10000; i++)
		same &= back[i] == buf[i];
	check("the bytes are the ones written", same);
	check_eq("a read at the end of file", pread(fd, back, 10, 10000), 0);
	check_eq("a read across the end", pread(fd, back, 100, 9950), 50);
	// A source that runs into an unmapped page: the bytes before it are written.
	const long two = sys_mmap2(0, 2 * page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (two > 0 || two < -4096) {
		sys_munmap(two + page_size, page_size);
		char *end = reinterpret_cast<char *>(two) + page_size;
		for (int i = 1; i <= 100; i++)
			end[-i] = '+';
		check_eq("a write whose source runs into a hole", pwrite(fd, end - 100, 200, 3996), 100);
		check("wrote the bytes before it", pread(fd, back, 1, 4095) == 1 && back[0] == '+');
		check_eq("a write starting in the hole", pwrite(fd, end, 10, 3996), -EFAULT);
		sys_munmap(two, page_size);
	}
	for (long i = 3996; i < 4096; i++)
		buf[i] = pattern_byte(i);
	check_eq("the bytes put back", pwrite(fd, buf + 3996, 100, 3996), 100);
	check_eq("a write past the end leaves a hole", pwrite(fd, "z", 1, 20000), 1);
	check_eq("the hole reads back", pread(fd, back, 16, 12000), 16);
	check("as zeroes", back[0] == 0 && back[15] == 0);
}

void
mapping_checks(long fd)
{
	char *shared = map(fd, 3 * page_size, PROT_READ | PROT_WRITE, MAP_SHARED);
	check("a shared mapping of the file", shared);
	if (!shared)
		return;
	check("it shows the file's bytes", shared[0] == 'a' && shared[5000] == pattern_byte(5000));
	shared[4100] = '#';
	char c = 0;
	check("a store through it reaches the file", pread(fd, &c, 1, 4100) == 1 && c == '#');
	check_eq("a write to the file", pwrite(fd, "@", 1, 8200), 1);
	check("shows through the mapping", shared[8200] == '@');

	char *priv = map(fd, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE);
	check("a private mapping of the file", priv);
	if (priv) {
		priv[1] = '!';
		check("a private store stays private", pread(fd, &c, 1, 1) == 1 && c == pattern_byte(1));
		check("while the shared mapping sees the file", shared[1] == pattern_byte(1));
		sys_munmap(long(priv), page_size);
	}

	// The file is 20001 bytes: its fifth page is the last one there is.
	char *wide = map(fd, 8 * page_size, PROT_READ, MAP_SHARED);
	check("a mapping longer than the file", wide);
	if (wide) {
		check_eq("touching its last file page", touch_in_child(wide + 4 * page_size + 100), 0);
		check_eq("touching past the end of file is a bus error",
			 touch_in_child(wide + 5 * page_size), SIGBUS);
		sys_munmap(long(wide), 8 * page_size);
	}

	// A write whose source is a mapping of the very page it writes, not in memory yet: the
	// write holds that page locked while it copies, so the copy must not wait for it.
	check_eq("growing the file by two pages", sys_ftruncate64(fd, 0, 7 * page_size, 0), 0);
	char *own = map(fd, 7 * page_size, PROT_READ, MAP_SHARED);
	check("a mapping of the new pages", own);
	if (own) {
		check_eq("a write from its own page", pwrite(fd, own + 5 * page_size + 8, 100,
							    5 * page_size + 8), 100);
		check("leaves the page as it was", own[5 * page_size + 8] == 0 &&
							  own[5 * page_size + 107] == 0);
		check_eq("a write from the next, untouched page", pwrite(fd, own + 6 * page_size,
									  page_size, 5 * page_size), page_size);
		sys_munmap(long(own), 7 * page_size);
	}

	check_eq("truncation to 100 bytes", sys_ftruncate64(fd, 0, 100, 0), 0);
	check("the mapping shows the cut bytes as zeroes", shared[100] == 0 && shared[4095] == 0);
	check("and keeps the bytes below the size", shared[99] == pattern_byte(99));
	check_eq("a read past the new end", pread(fd, &c, 1, 100), 0);
	check_eq("touching a page the truncation removed", touch_in_child(shared + page_size), SIGBUS);
	sys_munmap(long(shared), 3 * page_size);
}

void
mode_checks()
{
	const long ro = sys_open(data_name, O_RDONLY, 0);
	const long wo = sys_open(data_name, O_WRONLY, 0);
	check("opened read-only and write-only", ro >= 0 && wo >= 0);
	check_eq("a shared writable mapping of a read-only file",
		 map_error(ro, page_size, PROT_READ | PROT_WRITE, MAP_SHARED), -EACCES);
	check_eq("a private writable mapping of it", map_error(ro, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE), 0);
	check_eq("any mapping of a write-only file", map_error(wo, page_size, PROT_READ, MAP_SHARED), -EACCES);
	sys_close(ro);
	sys_close(wo);
}

void
symlink_checks()
{
	check_eq("a symlink to the data file", sys_symlink("data", link_name), 0);
	char target[16] = {};
	check_eq("readlink gives the target", sys_readlink(link_name, target, sizeof target), 4);
	check("without a NUL added", target[0] == 'd' && target[3] == 'a' && target[4] == 0);
	check_eq("a short buffer cuts it", sys_readlink(link_name, target, 2), 2);
	const long fd = sys_open(link_name, O_RDONLY, 0);
	char c = 0;
	check("opening through the link reaches the file", fd >= 0 && pread(fd, &c, 1, 0) == 1 && c == 'a');
	if (fd >= 0)
		sys_close(fd);
	check_eq("unlinking the link", sys_unlink(link_name), 0);
}

} // namespace

int
main()
{
	sys_mkdir(dir, 0755);
	const long fd = sys_open(data_name, O_RDWR | O_CREAT | O_TRUNC, 0644);
	check("a new file", fd >= 0);
	if (fd >= 0) {
		data_checks(fd);
		mapping_checks(fd);
		mode_checks();
		symlink_checks();
		sys_close(fd);
	}
	sys_unlink(data_name);
	sys_rmdir(dir);
	return check_summary();
}
