// Lists a directory tree the way a host can check it: one line per entry below the path
// given as the first argument (the root when none is given), with its type and permission
// bits, link count, owner, group, size, device number, modification time and inode
// number, then the CRC-32 of a regular file's contents or a symbolic link's target. It stays
// on the file system of the starting directory, as entries mounted over are not part of
// the tree being checked. The last line counts the entries.
//
//   tree: PATH MODE NLINK UID GID SIZE MAJOR,MINOR MTIME INO CRC32 [-> TARGET]
//
// MODE, CRC32 and the numbers are hexadecimal except NLINK, UID, GID, SIZE and MTIME.
#include <uapi/fs/dirent.h>
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr unsigned max_path = 1024;

// Directory listings are kept here while their subdirectories are walked: each level takes
// the space above its parent's and gives it back when done. The buffers take room in the
// program file, so they are no larger than the root's listings need.
char listing_pool[32 * 1024] __attribute__((aligned(8)));
char file_buffer[16 * 1024];
char link_target[max_path];
u32 crc_table[256];
unsigned entries;
unsigned errors;

void
crc_table_make()
{
	for (u32 n = 0; n < 256; n++) {
		u32 c = n;
		for (int k = 0; k < 8; k++)
			c = (c & 1) ? 0xedb88320 ^ (c >> 1) : c >> 1;
		crc_table[n] = c;
	}
}

u32
crc_update(u32 crc, const char *data, long n)
{
	for (long i = 0; i < n; i++)
		crc = crc_table[(crc ^ u8(data[i])) & 0xff] ^ (crc >> 8);
	return crc;
}

// The file's CRC-32 (IEEE 802.3), or false when it cannot be read to its end.
bool
file_crc(const char *path, u32 *out)
{
	const long fd = sys_open(path, O_RDONLY, 0);
	if (fd < 0)
		return false;
	u32 crc = 0xffffffff;
	long n;
	while ((n = sys_read(fd, file_buffer, sizeof file_buffer)) > 0)
		crc = crc_update(crc, file_buffer, n);
	sys_close(fd);
	*out = ~crc;
	return n == 0;
}

// The new device encoding: minor bits 0-7, major bits 8-19, minor bits 8-19 in bits 20-31.
u32
dev_major(u32 dev)
{
	return (dev >> 8) & 0xfff;
}

u32
dev_minor(u32 dev)
{
	return (dev & 0xff) | ((dev >> 12) & 0xfff00);
}

void
entry_print(const char *path, const user_stat64 &st)
{
	const u32 type = st.mode & S_IFMT;
	u32 crc = 0;
	const char *target = nullptr;
	if (type == S_IFREG && !file_crc(path, &crc)) {
		print("tree: cannot read %s\n", path);
		errors++;
		return;
	}
	if (type == S_IFLNK) {
		const long n = sys_readlink(path, link_target, sizeof link_target - 1);
		if (n < 0) {
			print("tree: cannot read the link %s (error %d)\n", path, int(n));
			errors++;
			return;
		}
		link_target[n] = 0;
		crc = ~crc_update(0xffffffff, link_target, n);
		target = link_target;
	}
	print("tree: %s %x %u %u %u %lu %x,%x %u %lx %x%s%s\n", path[0] ? path : "/", st.mode,
	      st.nlink, st.uid, st.gid, (unsigned long)st.size, dev_major(st.rdev),
	      dev_minor(st.rdev), st.mtime_sec, (unsigned long)st.ino, crc,
	      target ? " -> " : "", target ? target : "");
	entries++;
}

bool
is_dot(const char *name)
{
	return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

// path + "/" + name into out; false when it does not fit.
bool
path_join(char *out, const char *path, const char *name)
{
	unsigned n = 0;
	for (const char *p = path; *p; p++)
		out[n++] = *p;
	out[n++] = '/';
	for (const char *p = name; *p; p++) {
		if (n + 1 >= max_path)
			return false;
		out[n++] = *p;
	}
	out[n] = 0;
	return true;
}

// The whole listing of the directory at path, read into the pool from top on: its length,
// or a negative error (-EINVAL when it does not fit).
long
directory_read(const char *path, char *top)
{
	const long fd = sys_open(path[0] ? path : "/", O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return fd;
	long used = 0, n;
	const long room = listing_pool + sizeof listing_pool - top;
	while ((n = sys_getdents64(fd, top + used, room - used < 4096 ? room - used : 4096)) > 0)
		used += n;
	sys_close(fd);
	return n < 0 ? n : used;
}

void
tree_walk(const char *path, u32 dev, char *top)
{
	const long used = directory_read(path, top);
	if (used < 0) {
		print("tree: cannot list %s (error %d)\n", path, int(used));
		errors++;
		return;
	}
	char *child_top = top + ((used + 7) & ~7l);
	for (long at = 0; at < used;) {
		const auto *d = reinterpret_cast<const linux_dirent64 *>(top + at);
		at += d->d_reclen;
		if (is_dot(d->d_name))
			continue;
		char child[max_path];
		user_stat64 st;
		long err = path_join(child, path, d->d_name) ? sys_lstat64(child, &st) : -ENAMETOOLONG;
		if (err < 0) {
			print("tree: cannot look at %s/%s (error %d)\n", path, d->d_name, int(err));
			errors++;
			continue;
		}
		if (st.dev != dev)
			continue;
		entry_print(child, st);
		if ((st.mode & S_IFMT) == S_IFDIR)
			tree_walk(child, dev, child_top);
	}
}

} // namespace

int
main()
{
	crc_table_make();
	// The root walks as "", so that its entries print as "/name".
	const char *start = startup_argc() > 1 ? startup_argv()[1] : "";
	if (start[0] == '/' && !start[1])
		start = "";
	user_stat64 st;
	const long err = sys_lstat64(start[0] ? start : "/", &st);
	if (err < 0) {
		print("tree: cannot look at %s (error %d)\n", start, int(err));
		return 1;
	}
	entry_print(start, st);
	tree_walk(start, st.dev, listing_pool);
	print("tree: %u entries, %u errors\n", entries, errors);
	print_flush();
	return errors ? 1 : 0;
}
