// Reads every regular file of one file system in two passes (the tree below the path given as
// the first argument, "/" when none is) and checks that both passes give each file the same
// CRC-32, for a root larger than memory: the second pass can only agree if reclaim gave
// the pages of the first one back cleanly and read them in again intact. Prints the
// working-set counters of /proc/vmstat that moved meanwhile, and its verdict:
//
//   reread: N files, B bytes, twice
//   reread: workingset_refault +R, workingset_activate +A
//   reread: ok   (or reread: FAIL ... lines)
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr unsigned max_path = 512;
constexpr unsigned max_files = 1024;

char listing_pool[32 * 1024] __attribute__((aligned(8)));
char file_buffer[16 * 1024];
char vmstat_text[2048];
u32 crc_table[256];
u32 first_crcs[max_files];
unsigned files, failures, pass;
unsigned long bytes;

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

void
fail(const char *what, const char *path, long err)
{
	print("reread: FAIL %s %s (%ld)\n", what, path, err);
	failures++;
}

// The file's CRC-32 into *crc and its length into *length: 0, or the failing call's error.
long
file_crc(const char *path, u32 *crc, unsigned long *length)
{
	const long fd = sys_open(path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	u32 c = 0xffffffff;
	unsigned long len = 0;
	long n;
	while ((n = sys_read(fd, file_buffer, sizeof file_buffer)) > 0) {
		for (long i = 0; i < n; i++)
			c = crc_table[(c ^ u8(file_buffer[i])) & 0xff] ^ (c >> 8);
		len += static_cast<unsigned long>(n);
	}
	sys_close(fd);
	*crc = c;
	*length = len;
	return n < 0 ? n : 0;
}

// The first pass reads each file twice in a row: the second read finds its pages in the
// cache and marks them used again, a working set that the second pass, after reclaim took
// it, reads back and activates.
void
file_check(const char *path)
{
	u32 crc;
	unsigned long length;
	if (const long err = file_crc(path, &crc, &length))
		return fail("read", path, err);
	if (files >= max_files)
		return fail("too many files at", path, 0);
	if (pass == 0) {
		u32 again;
		if (const long err = file_crc(path, &again, &length))
			return fail("read", path, err);
		if (again != crc)
			fail("checksum changed between two reads", path, long(again));
		bytes += length;
		first_crcs[files] = crc;
	} else if (first_crcs[files] != crc) {
		fail("checksum changed", path, long(crc));
	}
	files++;
}

bool
is_dot(const char *name)
{
	return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

void
tree_walk(const char *path, u32 dev, char *top)
{
	const long fd = sys_open(path[0] ? path : "/", O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return fail("list", path, fd);
	long used = 0, n;
	const long room = listing_pool + sizeof listing_pool - top;
	while ((n = sys_getdents64(fd, top + used, room - used < 4096 ? room - used : 4096)) > 0)
		used += n;
	sys_close(fd);
	if (n < 0)
		return fail("list", path, n);
	char *child_top = top + ((used + 7) & ~7l);
	for (long at = 0; at < used;) {
		const auto *d = reinterpret_cast<const linux_dirent64 *>(top + at);
		at += d->d_reclen;
		if (is_dot(d->d_name))
			continue;
		char child[max_path];
		if (text_length(path) + text_length(d->d_name) + 2 > max_path) {
			fail("name too long below", path, 0);
			continue;
		}
		text_append(text_append(text_append(child, path), "/"), d->d_name);
		user_stat64 st;
		const long err = sys_lstat64(child, &st);
		if (err < 0) {
			fail("stat", child, err);
			continue;
		}
		if (st.dev != dev)
			continue;
		if ((st.mode & S_IFMT) == S_IFREG)
			file_check(child);
		else if ((st.mode & S_IFMT) == S_IFDIR)
			tree_walk(child, dev, child_top);
	}
}

long
vmstat_value(const char *name)
{
	if (read_file("/proc/vmstat", vmstat_text, sizeof vmstat_text) <= 0)
		return -1;
	for (const char *line = vmstat_text; *line;) {
		if (starts_with(line, name) && line[text_length(name)] == ' ')
			return text_decimal(line + text_length(name) + 1);
		while (*line && *line != '\n')
			line++;
		if (*line)
			line++;
	}
	return -1;
}

} // namespace

int
main()
{
	crc_table_make();
	const char *start = startup_argc() > 1 ? startup_argv()[1] : "/";
	if (start[0] == '/' && !start[1])
		start = "";
	user_stat64 st;
	const long err = sys_lstat64(start[0] ? start : "/", &st);
	if (err < 0) {
		print("reread: cannot look at %s (%ld)\n", start, err);
		return 1;
	}
	const long refaults = vmstat_value("workingset_refault");
	const long activations = vmstat_value("workingset_activate");
	for (pass = 0; pass < 2; pass++) {
		files = 0;
		tree_walk(start, st.dev, listing_pool);
	}
	print("reread: %u files, %lu bytes, twice\n", files, bytes);
	print("reread: workingset_refault +%ld, workingset_activate +%ld\n",
	      vmstat_value("workingset_refault") - refaults,
	      vmstat_value("workingset_activate") - activations);
	print(failures ? "reread: FAIL %u errors\n" : "reread: ok\n", failures);
	return failures ? 1 : 0;
}
