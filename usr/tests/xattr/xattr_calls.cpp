// The extended-attribute calls as a program sees them, on every file system that keeps
// attributes: set, get, list and remove in their path, link and descriptor forms, the
// create and replace flags, empty values, the name and size limits (ERANGE, E2BIG), a name
// space the file system does not keep, the user name space refused on a symbolic link and
// on another's sticky directory, trusted names hidden from an unprivileged process, and the
// attribute-change events watchers get. Without arguments the table runs on a tmpfs mount
// and on a sysfs file; "xattr_calls DIR" runs it in DIR (the system test points it at the
// jffs2 file system of the writable root). One line per case and the closing count; the
// exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/inotify.h>
#include <uapi/mman.h>
#include <uapi/fs/stat.h>
#include <uapi/fs/xattr.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr long big_bytes = 65537 + 4096;
char *big;		// room for a value over the limit, and a huge read buffer

// What a file system keeps: the name spaces it serves and its answer to another one.
struct fs_case {
	const char *where;
	const char *file;	// a regular file the caller may write
	const char *link;	// a symbolic link to it, or null
	const char *sticky;	// a sticky directory of root's that anyone may write, or null
	long foreign_answer;	// the answer to a name of a space the file system does not keep
};

const char *
named(char *buf, const char *where, const char *what)
{
	text_append(text_append(text_append(buf, where), ": "), what);
	return buf;
}

bool
list_holds(const char *list, long len, const char *name)
{
	for (long at = 0; at < len; at += long(text_length(list + at)) + 1) {
		if (text_equal(list + at, name))
			return true;
	}
	return false;
}

void
value_checks(const fs_case &c)
{
	char n[128], value[16] = {};
	const char *file = c.file;
	const struct {
		const char *name;
		long result;
		long want;
	} steps[] = {
		{"setxattr sets", sys_setxattr(file, "trusted.colour", "blue-green", 10, 0), 0},
		{"getxattr of size 0 tells the size", sys_getxattr(file, "trusted.colour", 0, 0), 10},
		{"getxattr into one byte too few is ERANGE",
		 sys_getxattr(file, "trusted.colour", value, 9), -ERANGE},
		{"getxattr with a huge buffer gives the value's size",
		 sys_getxattr(file, "trusted.colour", big, 1 << 20), 10},
		{"XATTR_CREATE of a present name is EEXIST",
		 sys_setxattr(file, "trusted.colour", "red", 3, XATTR_CREATE), -EEXIST},
		{"XATTR_REPLACE of an absent name is ENODATA",
		 sys_setxattr(file, "trusted.none", "red", 3, XATTR_REPLACE), -ENODATA},
		{"flags 4 are EINVAL", sys_setxattr(file, "trusted.colour", "red", 3, 4), -EINVAL},
		{"XATTR_REPLACE of a present name replaces",
		 sys_setxattr(file, "trusted.colour", "red", 3, XATTR_REPLACE), 0},
		{"getxattr reads the new value", sys_getxattr(file, "trusted.colour", value, 16), 3},
		{"an empty value is stored", sys_setxattr(file, "trusted.empty", "", 0, 0), 0},
		{"and reads as 0 bytes", sys_getxattr(file, "trusted.empty", value, 16), 0},
		{"a value over 65536 bytes is E2BIG",
		 sys_setxattr(file, "trusted.big", big, 65537, 0), -E2BIG},
		{"an empty name is ERANGE", sys_setxattr(file, "", "x", 1, 0), -ERANGE},
		{"a name of another space", sys_setxattr(file, "other.name", "x", 1, 0),
		 c.foreign_answer},
		{"getxattr of an absent name is ENODATA",
		 sys_getxattr(file, "trusted.none", value, 16), -ENODATA},
		{"getxattr of a missing file is ENOENT",
		 sys_getxattr("no-such-file", "trusted.colour", value, 16), -ENOENT},
	};
	for (const auto &s : steps)
		check_eq(named(n, c.where, s.name), s.result, s.want);
	check(named(n, c.where, "the value is byte-exact"), bytes_equal(value, "red", 3));

	// Names of 255 bytes are the longest.
	char name[260] = "trusted.";
	for (int i = 8; i < 256; i++)
		name[i] = char('a' + i % 26);
	name[256] = 0;
	check_eq(named(n, c.where, "a name of 256 bytes is ERANGE"),
		 sys_setxattr(file, name, "x", 1, 0), -ERANGE);
	name[255] = 0;
	check_eq(named(n, c.where, "a name of 255 bytes is accepted"),
		 sys_setxattr(file, name, "x", 1, 0), 0);
	check_eq(named(n, c.where, "and removed"), sys_removexattr(file, name), 0);
}

void
list_and_remove_checks(const fs_case &c)
{
	char n[128], list[128] = {};
	const long total = sys_listxattr(c.file, 0, 0);
	check_eq(named(n, c.where, "listxattr of size 0 tells the size"), total,
		 long(sizeof "trusted.colour" + sizeof "trusted.empty"));
	check_eq(named(n, c.where, "listxattr into a short buffer is ERANGE"),
		 sys_listxattr(c.file, list, u32(total - 1)), -ERANGE);
	const long len = sys_listxattr(c.file, list, sizeof list);
	check_eq(named(n, c.where, "listxattr lists both names"), len, total);
	check(named(n, c.where, "the names end in NUL each"),
	      len == total && list_holds(list, len, "trusted.colour") &&
		      list_holds(list, len, "trusted.empty"));

	const int fd = int(sys_open(c.file, O_RDONLY, 0));
	char value[8] = {};
	const struct {
		const char *name;
		long result;
		long want;
	} steps[] = {
		{"fsetxattr sets", sys_fsetxattr(fd, "trusted.fd", "f1", 2, 0), 0},
		{"fgetxattr reads", sys_fgetxattr(fd, "trusted.fd", value, sizeof value), 2},
		{"flistxattr lists", sys_flistxattr(fd, 0, 0), total + long(sizeof "trusted.fd")},
		{"fremovexattr removes", sys_fremovexattr(fd, "trusted.fd"), 0},
		{"fgetxattr of a closed descriptor is EBADF",
		 sys_fgetxattr(999, "trusted.fd", value, sizeof value), -EBADF},
		{"removexattr removes", sys_removexattr(c.file, "trusted.colour"), 0},
		{"a removed name is ENODATA", sys_getxattr(c.file, "trusted.colour", value, 8),
		 -ENODATA},
		{"removing it again is ENODATA", sys_removexattr(c.file, "trusted.colour"), -ENODATA},
		{"removing the empty one", sys_removexattr(c.file, "trusted.empty"), 0},
		{"and nothing is listed", sys_listxattr(c.file, list, sizeof list), 0},
	};
	for (const auto &s : steps)
		check_eq(named(n, c.where, s.name), s.result, s.want);
	sys_close(fd);
}

// User attributes are for regular files and directories: never on the link itself.
void
link_checks(const fs_case &c)
{
	if (!c.link)
		return;
	char n[128], value[8];
	check_eq(named(n, c.where, "lsetxattr of a user name on a link is EPERM"),
		 sys_lsetxattr(c.link, "user.x", "1", 1, 0), -EPERM);
	check_eq(named(n, c.where, "lgetxattr of a user name on a link is ENODATA"),
		 sys_lgetxattr(c.link, "user.x", value, sizeof value), -ENODATA);
	check_eq(named(n, c.where, "setxattr follows the link"),
		 sys_setxattr(c.link, "trusted.via", "l", 1, 0), 0);
	check_eq(named(n, c.where, "the file has it"),
		 sys_lgetxattr(c.file, "trusted.via", value, sizeof value), 1);
	check_eq(named(n, c.where, "llistxattr of the link lists none of it"),
		 sys_llistxattr(c.link, 0, 0), 0);
	check_eq(named(n, c.where, "lremovexattr of the file"),
		 sys_lremovexattr(c.file, "trusted.via"), 0);
}

// An unprivileged process neither reads nor lists nor writes trusted names, nor changes the
// user names of a sticky directory it does not own.
void
unprivileged_checks(const fs_case &c)
{
	char n[128];
	(void)sys_setxattr(c.file, "trusted.secret", "s", 1, 0);
	const long child = fork_child();
	if (child == 0) {
		int failed = 0;
		char value[8], list[64];
		if (sys_setresuid(1000, 1000, 1000) != 0)
			sys_exit(100);
		failed += sys_getxattr(c.file, "trusted.secret", value, sizeof value) != -ENODATA;
		failed += sys_setxattr(c.file, "trusted.secret", "t", 1, 0) != -EPERM;
		const long len = sys_listxattr(c.file, list, sizeof list);
		failed += len < 0 || list_holds(list, len, "trusted.secret");
		// As for its entries, only the owner changes a sticky directory's user names.
		if (c.sticky)
			failed += 8 * (sys_setxattr(c.sticky, "user.x", "1", 1, 0) != -EPERM);
		sys_exit(failed);
	}
	check_eq(named(n, c.where, "an unprivileged process is held to the name-space rules"),
		 wait_status(child), 0);
	(void)sys_removexattr(c.file, "trusted.secret");
}

void
table(const fs_case &c)
{
	value_checks(c);
	list_and_remove_checks(c);
	link_checks(c);
	unprivileged_checks(c);
}

bool
file_make(const char *path)
{
	const long fd = sys_open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return false;
	sys_close(int(fd));
	return true;
}

// Setting and removing an attribute tell the watchers of the file and of its directory.
void
notify_checks(const char *where, const char *dir, const char *file)
{
	char n[128];
	const int in = int(sys_inotify_init1(IN_NONBLOCK));
	const long file_wd = sys_inotify_add_watch(in, file, IN_ATTRIB);
	const long dir_wd = sys_inotify_add_watch(in, dir, IN_ATTRIB);
	(void)sys_setxattr(file, "trusted.watched", "w", 1, 0);
	(void)sys_removexattr(file, "trusted.watched");
	alignas(4) char buf[512];
	const long len = sys_read(in, buf, sizeof buf);
	int on_file = 0, on_dir = 0;
	for (long at = 0; at + long(sizeof(inotify_event)) <= len;) {
		const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
		if (e->wd == file_wd && e->mask == IN_ATTRIB && !e->len)
			on_file++;
		if (e->wd == dir_wd && e->mask == IN_ATTRIB && e->len &&
		    text_equal(buf + at + sizeof(inotify_event), "file"))
			on_dir++;
		at += long(sizeof(inotify_event) + e->len);
	}
	check_eq(named(n, where, "set and remove each tell the file's watcher"), on_file, 2);
	check_eq(named(n, where, "and its directory's, with the name"), on_dir, 2);
	sys_close(in);
}

// A file system of files and links: the table in dir.
void
directory_table(const char *where, const char *dir, long foreign_answer)
{
	char file[96], link[96], sticky[96];
	text_append(text_append(file, dir), "/file");
	text_append(text_append(link, dir), "/link");
	text_append(text_append(sticky, dir), "/sticky");
	const bool ready = file_make(file) && sys_symlink("file", link) == 0 &&
			   sys_mkdir(sticky, 0777) == 0 && sys_chmod(sticky, 01777) == 0;
	check(where, ready);
	if (ready) {
		table({where, file, link, sticky, foreign_answer});
		notify_checks(where, dir, file);
	}
	(void)sys_rmdir(sticky);
	(void)sys_unlink(link);
	(void)sys_unlink(file);
}

} // namespace

int
main()
{
	const long addr = sys_mmap2(0, big_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
				    -1, 0);
	big = reinterpret_cast<char *>(addr);
	const bool in_dir = startup_argc() > 1;
	const bool ready = (addr > 0 || addr < -4096) &&
			   (!in_dir || sys_chdir(startup_argv()[1]) == 0) &&
			   enter_fixture_dir(in_dir ? "xattr-" : "/tmp-xattr-");
	check("fixture", ready);
	if (!ready)
		return check_summary();
	if (in_dir) {
		directory_table("jffs2", ".", -EOPNOTSUPP);
		return check_summary();
	}
	if (sys_mkdir("tmpfs", 0755) == 0 && sys_mount("tmpfs", "tmpfs", "tmpfs", 0, 0) == 0) {
		directory_table("tmpfs", "tmpfs", -EOPNOTSUPP);
		(void)sys_umount2("tmpfs", 0);
	}
	if (sys_mkdir("sys", 0755) == 0 && sys_mount("sysfs", "sys", "sysfs", 0, 0) == 0) {
		table({"sysfs", "sys/kernel/uevent_helper", nullptr, nullptr, -EINVAL});
		(void)sys_umount2("sys", 0);
	}
	return check_summary();
}
