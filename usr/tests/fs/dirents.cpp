// Directory reading and the generic ioctl commands as a program sees them: getdents and
// getdents64 record sizes, alignment and positions, readdir one entry per call, the errors
// (buffer too small, not a directory, removed directory), and FIONBIO, FIOCLEX, FIOASYNC,
// FIONREAD, FIGETBSZ, FIOQSIZE and an unknown command. One line per case and the closing
// count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fs_ioctl.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// The checks run against one directory of four small files, which main creates before them and
// removes after them. Record buffers are walked by d_reclen in the shared buf, and names are
// matched to the fixture through name_index. The ioctl part then works on one of the files,
// writing to it, so it comes after the directory checks.
const char dir[] = "/tmp-dirents";
// The lengths 1, 2, 7 and 8 exercise the rounding: 12 + 7 = 19 becomes 20 while 12 + 8 = 20 stays,
// and for getdents64 20 + 1 = 21 becomes 24 and 20 + 8 = 28 becomes 32.
const char names[][12] = {"a", "bb", "ccccccc", "dddddddd"};

// Aligned to 8 because linux_dirent64 has 64-bit fields and is read in place.
char buf[4096] __attribute__((aligned(8)));

// Does not check the size of out. The longest path here takes 12 + 1 + 8 characters and a NUL, 22
// of the callers' 64 bytes.
long
path_in(char *out, const char *name)
{
	long n = 0;
	for (const char *p = dir; *p; p++)
		out[n++] = *p;
	out[n++] = '/';
	for (const char *p = name; *p; p++)
		out[n++] = *p;
	out[n] = 0;
	return n;
}

void
fixture_make()
{
	(void)sys_mkdir(dir, 0700);
	char path[64];
	for (const auto &name : names) {
		path_in(path, name);
		const long fd = sys_open(path, O_WRONLY | O_CREAT, 0600);
		if (fd >= 0)
			sys_close(fd);
	}
}

// Files first, since rmdir refuses a directory that is not empty.
void
fixture_remove()
{
	char path[64];
	for (const auto &name : names) {
		path_in(path, name);
		(void)sys_unlink(path);
	}
	(void)sys_rmdir(dir);
}

// Which fixture name this is, or -1.
int
name_index(const char *name)
{
	for (int i = 0; i < 4; i++)
		if (text_equal(name, names[i]))
			return i;
	// The result for "." and "..", whose records are checked for size but not for type.
	return -1;
}

void
getdents_checks()
{
	const long fd = sys_open(dir, O_RDONLY | O_DIRECTORY, 0);
	check("open the directory", fd >= 0);
	if (fd < 0)
		return;
	const long got = sys_getdents(fd, buf, sizeof buf);
	check("getdents returns records", got > 0);
	bool sizes = true, aligned = true, types = true;
	int seen = 0;
	u32 last_off = 0;
	for (long at = 0; at < got;) {
		auto *d = reinterpret_cast<linux_dirent *>(buf + at);
		const char *name = d->d_name;
		long len = 0;
		while (name[len])
			len++;
		sizes &= d->d_reclen == linux_dirent_reclen(u32(len));
		aligned &= (d->d_reclen & 3) == 0;
		const int i = name_index(name);
		if (i >= 0) {
			// One bit per fixture file, so all four together give 1 + 2 + 4 + 8 = 15.
			seen |= 1 << i;
			// The old record has no type field; the type sits in the padding, in the final byte
			// that d_reclen covers.
			types &= buf[at + d->d_reclen - 1] == 8;	// DT_REG in the last byte
		}
		last_off = d->d_off;
		at += d->d_reclen;
	}
	check("record length is 12 + name length rounded up to 4", sizes && aligned);
	check("every file is listed once with its type", seen == 15 && types);
	// Whence 1 is SEEK_CUR, so the lseek only reads the position: d_off of a record is where
	// reading goes on after it.
	check("the last record's next position is the directory's", last_off != 0 &&
		  long(last_off) == sys_lseek(fd, 0, 1));
	check_eq("at the end", sys_getdents(fd, buf, sizeof buf), 0);

	(void)sys_lseek(fd, 0, 0);
	const long got64 = sys_getdents64(fd, buf, sizeof buf);
	bool sizes64 = true;
	seen = 0;
	for (long at = 0; at < got64;) {
		auto *d = reinterpret_cast<linux_dirent64 *>(buf + at);
		long len = 0;
		while (d->d_name[len])
			len++;
		sizes64 &= d->d_reclen == linux_dirent64_reclen(u32(len)) && (d->d_reclen & 7) == 0;
		const int i = name_index(d->d_name);
		if (i >= 0 && d->d_type == 8)
			seen |= 1 << i;
		at += d->d_reclen;
	}
	check("getdents64 records: 20 + name length rounded up to 8", got64 > 0 && sizes64);
	check("getdents64 lists every file with its type", seen == 15);

	(void)sys_lseek(fd, 0, 0);
	// Even the shortest record takes 16 bytes. The call has to fail here, because a 0 would look
	// like the end of the directory.
	check_eq("a buffer too small for one record", sys_getdents(fd, buf, 8), -EINVAL);
	// 64 bytes would hold a record, so only the address can be the reason for the error.
	check_eq("a buffer outside the address space", sys_getdents(fd, (void *)0x90000000, 64),
		 -EFAULT);

	(void)sys_lseek(fd, 0, 0);
	int entries = 0;
	long r;
	// Stops at 0 or at a negative error, and the check on r below tells the two apart.
	while ((r = sys_readdir(fd, buf, 1)) == 1)
		entries++;
	check_eq("readdir ends with 0", r, 0);
	check("readdir gives one entry per call", entries >= 6);	// . and .. too
	sys_close(fd);
}

void
dirent_error_checks()
{
	char path[64];
	path_in(path, names[0]);
	const long file = sys_open(path, O_RDONLY, 0);
	check_eq("getdents64 on a regular file", sys_getdents64(file, buf, sizeof buf), -ENOTDIR);
	if (file >= 0)
		sys_close(file);
	check_eq("getdents on a closed descriptor", sys_getdents(40, buf, sizeof buf), -EBADF);

	path_in(path, "gone");
	(void)sys_mkdir(path, 0700);
	// Opened before the removal: the descriptor stays valid, so the expected error is ENOENT and
	// not EBADF.
	const long gone = sys_open(path, O_RDONLY | O_DIRECTORY, 0);
	(void)sys_rmdir(path);
	check_eq("getdents on a removed directory", sys_getdents(gone, buf, sizeof buf), -ENOENT);
	if (gone >= 0)
		sys_close(gone);
}

void
ioctl_checks()
{
	char path[64];
	path_in(path, names[1]);
	// Opened for writing too, because the FIONREAD cases need content in the file, which is empty
	// so far.
	const long fd = sys_open(path, O_RDWR, 0);
	check("open a file", fd >= 0);
	if (fd < 0)
		return;
	int one = 1, zero = 0, n = -1;
	check_eq("FIONBIO on", sys_ioctl(fd, FIONBIO, &one), 0);
	check_eq("shows in F_GETFL", sys_fcntl64(fd, F_GETFL) & O_NONBLOCK, long(O_NONBLOCK));
	check_eq("FIONBIO off", sys_ioctl(fd, FIONBIO, &zero), 0);
	check_eq("and gone again", sys_fcntl64(fd, F_GETFL) & O_NONBLOCK, 0);
	check_eq("FIOCLEX", sys_ioctl(fd, FIOCLEX, 0), 0);
	check_eq("sets close-on-exec", sys_fcntl64(fd, F_GETFD), 1);
	check_eq("FIONCLEX", sys_ioctl(fd, FIONCLEX, 0), 0);
	check_eq("clears it", sys_fcntl64(fd, F_GETFD), 0);
	// Asynchronous mode is already off, so nothing has to change and the command succeeds even
	// where turning it on, as below, is refused.
	check_eq("FIOASYNC asking for the current state", sys_ioctl(fd, FIOASYNC, &zero), 0);
	check_eq("FIOASYNC asking for a change without fasync", sys_ioctl(fd, FIOASYNC, &one),
		 -ENOTTY);

	(void)sys_write(fd, "0123456789", 10);
	(void)sys_lseek(fd, 4, 0);
	check_eq("FIONREAD", sys_ioctl(fd, FIONREAD, &n), 0);
	// 10 bytes written, position 4: 10 - 4 = 6.
	check_eq("counts the bytes after the position", n, 6);
	(void)sys_lseek(fd, 100, 0);
	(void)sys_ioctl(fd, FIONREAD, &n);
	// Position 100 in a file of 10 bytes would give -90. n still holds 6 from before, so a call
	// that stored nothing would fail too.
	check_eq("and 0 past the end, never a negative count", n, 0);
	check_eq("FIONREAD to a bad address", sys_ioctl(fd, FIONREAD, (void *)0x90000000),
		 -EFAULT);
	n = 0;
	check_eq("FIGETBSZ", sys_ioctl(fd, FIGETBSZ, &n), 0);
	// A power of two shares no bit with its predecessor, as in 4096 & 4095 = 0. n was reset to 0,
	// so an unwritten result does not pass.
	check("gives the block size", n > 0 && (n & (n - 1)) == 0);
	// FIOQSIZE stores a 64-bit count, so an int would be too small; the -1 shows whether it was
	// written.
	long long bytes = -1;
	check_eq("FIOQSIZE", sys_ioctl(fd, FIOQSIZE, &bytes), 0);
	check("gives the bytes used", bytes >= 0);
	check_eq("an unknown command", sys_ioctl(fd, 0x12345678, 0), -ENOTTY);
	check_eq("ioctl on a closed descriptor", sys_ioctl(40, FIONBIO, &one), -EBADF);
	sys_close(fd);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	fixture_make();
	getdents_checks();
	dirent_error_checks();
	ioctl_checks();
	fixture_remove();
	return check_summary();
}
