// A tree of many names for the dentry and inode shrinkers to work around:
//
//   name_tree make DIR N    creates N empty files in N / 100 subdirectories of DIR
//   name_tree check DIR N   checks that every one of them is still there
//   name_tree walk DIR      looks at every entry below DIR once, so that the dentry and
//                           inode caches hold them unused afterwards
//
// Each mode ends with "name_tree: ok" or "name_tree: FAIL ..." lines and the counts.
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

constexpr long per_directory = 100;
constexpr unsigned max_path = 512;

char listing_pool[32 * 1024] __attribute__((aligned(8)));
unsigned failures;
unsigned long entries;

void
fail(const char *what, const char *path, long err)
{
	if (failures++ < 10)
		print("name_tree: FAIL %s %s (%ld)\n", what, path, err);
}

// DIR/dK and DIR/dK/fI.
void
directory_name(char *out, const char *dir, long k)
{
	text_append_number(text_append(text_append(out, dir), "/d"), k);
}

void
file_name(char *out, const char *dir, long i)
{
	directory_name(out, dir, i / per_directory);
	text_append_number(text_append(out + text_length(out), "/f"), i);
}

void
tree_make(const char *dir, long n)
{
	char path[max_path];
	const long made = sys_mkdir(dir, 0755);
	if (made < 0)
		fail("mkdir", dir, made);
	for (long k = 0; k * per_directory < n; k++) {
		directory_name(path, dir, k);
		const long err = sys_mkdir(path, 0755);
		if (err < 0)
			fail("mkdir", path, err);
	}
	for (long i = 0; i < n; i++) {
		file_name(path, dir, i);
		const long fd = sys_open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
		if (fd < 0) {
			fail("create", path, fd);
			continue;
		}
		sys_close(fd);
		entries++;
	}
}

void
tree_check(const char *dir, long n)
{
	char path[max_path];
	for (long i = 0; i < n; i++) {
		file_name(path, dir, i);
		user_stat64 st;
		const long err = sys_lstat64(path, &st);
		if (err < 0 || (st.mode & S_IFMT) != S_IFREG)
			fail("missing", path, err);
		else
			entries++;
	}
}

bool
is_dot(const char *name)
{
	return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

void
tree_walk(const char *path, char *top)
{
	const long fd = sys_open(path, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return fail("list", path, fd);
	long used = 0, n;
	const long room = listing_pool + sizeof listing_pool - top;
	while ((n = sys_getdents64(fd, top + used, room - used < 4096 ? room - used : 4096)) > 0)
		used += n;
	sys_close(fd);
	char *child_top = top + ((used + 7) & ~7l);
	for (long at = 0; at < used;) {
		const auto *d = reinterpret_cast<const linux_dirent64 *>(top + at);
		at += d->d_reclen;
		if (is_dot(d->d_name) || text_length(path) + text_length(d->d_name) + 2 > max_path)
			continue;
		char child[max_path];
		text_append(text_append(text_append(child, path), "/"), d->d_name);
		user_stat64 st;
		if (sys_lstat64(child, &st) < 0)
			continue;
		entries++;
		if ((st.mode & S_IFMT) == S_IFDIR)
			tree_walk(child, child_top);
	}
}

} // namespace

int
main()
{
	if (startup_argc() < 3) {
		print("usage: name_tree make|check DIR N, or name_tree walk DIR\n");
		return 2;
	}
	const char *mode = startup_argv()[1];
	const char *dir = startup_argv()[2];
	const long n = startup_argc() > 3 ? text_decimal(startup_argv()[3]) : 0;
	if (text_equal(mode, "make"))
		tree_make(dir, n);
	else if (text_equal(mode, "check"))
		tree_check(dir, n);
	else
		tree_walk(dir, listing_pool);
	print("name_tree: %s %lu entries\n", mode, entries);
	print(failures ? "name_tree: FAIL %u errors\n" : "name_tree: ok\n", failures);
	return failures ? 1 : 0;
}
