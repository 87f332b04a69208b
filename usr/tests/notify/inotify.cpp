// inotify as a program sees it: the argument checks, the events of a directory and of a
// file (create, open, modify, attrib, close, moves with their cookie pair, move-self, hard
// links, delete, delete-self, IN_EXCL_UNLINK), the merge of repeated events, the padded
// names, reads that do not fit, FIONREAD, IN_ONESHOT, IN_MASK_ADD, watch numbers that are
// not reused at once, the queue overflow, the unmount of a watched tmpfs, the per-user
// limits, whose counts a closed instance gives back, and the fdinfo lines. One line per
// case and the closing count.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fs_ioctl.h>
#include <uapi/fs/inotify.h>
#include <uapi/fs/poll.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

const char proc_dir[] = "/proc-inotify";
const char dir[] = "/tmp-inotify";

// One event as read, with its name.
struct seen {
	s32 wd;
	u32 mask;
	u32 cookie;
	u32 len;
	char name[64];
};

// Reads what is queued now (non-blocking descriptor): the number of events, up to max.
int
drain(int fd, seen *out, int max)
{
	alignas(4) char buf[2048];
	int n = 0;
	for (;;) {
		const long got = sys_read(fd, buf, sizeof buf);
		if (got <= 0)
			return n;
		for (long at = 0; at + 16 <= got;) {
			const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
			if (n < max) {
				out[n] = {e->wd, e->mask, e->cookie, e->len, {}};
				for (u32 i = 0; i < e->len && i < sizeof out[n].name - 1; i++)
					out[n].name[i] = buf[at + 16 + i];
			}
			n++;
			at += 16 + e->len;
		}
	}
}

struct expected {
	u32 mask;
	const char *name;	// null: no name
};

// The queue holds exactly want (masks and names), in order.
void
check_events(const char *what, int fd, const expected *want, int count)
{
	seen got[16] = {};
	const int n = drain(fd, got, 16);
	bool ok = n == count;
	for (int i = 0; ok && i < count; i++) {
		ok = got[i].mask == want[i].mask &&
		     (want[i].name ? text_equal(got[i].name, want[i].name) : got[i].len == 0);
	}
	if (!ok) {
		char why[160] = "got";
		char *at = why + 3;
		for (int i = 0; i < n && i < 6; i++) {
			at = text_append(at, " ");
			at = text_append_number(at, long(got[i].mask));
			at = text_append(at, ":");
			at = text_append(at, got[i].name);
		}
		check(what, false, why);
		return;
	}
	check(what, true);
}

// Creates or truncates the file at path with text.
long
write_text(const char *path, const char *text)
{
	const int fd = int(sys_open(path, O_CREAT | O_TRUNC | O_WRONLY, 0644));
	if (fd < 0)
		return fd;
	const long n = sys_write(fd, text, text_length(text));
	sys_close(fd);
	return n;
}

void
argument_checks()
{
	check_eq("inotify_init1 refuses unknown flags", sys_inotify_init1(0x1), -EINVAL);
	const int fd = int(sys_inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
	check("inotify_init1 gives a descriptor", fd >= 0);
	char buf[64];
	check_eq("an empty queue reads EAGAIN without blocking", sys_read(fd, buf, sizeof buf),
		 -EAGAIN);
	check_eq("a mask without valid bits is EINVAL before the descriptor is looked at",
		 sys_inotify_add_watch(-1, dir, 0x00100000), -EINVAL);
	check_eq("a closed descriptor is EBADF", sys_inotify_add_watch(999, dir, IN_ALL_EVENTS),
		 -EBADF);
	int p[2];
	(void)sys_pipe2(p, 0);
	check_eq("a pipe is not an instance", sys_inotify_add_watch(p[0], dir, IN_ALL_EVENTS),
		 -EINVAL);
	sys_close(p[0]);
	sys_close(p[1]);
	check_eq("a missing path is ENOENT", sys_inotify_add_watch(fd, "/no-such", IN_MODIFY),
		 -ENOENT);
	char file[64];
	text_append(text_append(file, dir), "/plain");
	(void)write_text(file, "x");
	check_eq("IN_ONLYDIR refuses a file", sys_inotify_add_watch(fd, file, IN_ONLYDIR | IN_MODIFY),
		 -ENOTDIR);
	check_eq("rm_watch of an unknown watch is EINVAL", sys_inotify_rm_watch(fd, 77), -EINVAL);
	const long only = sys_inotify_add_watch(fd, dir, IN_ONLYDIR);
	check("a mask of only IN_ONLYDIR makes a watch", only > 0);
	(void)write_text(file, "y");
	seen got[4];
	check_eq("which reports no event", drain(fd, got, 4), 0);
	check_eq("rm_watch removes it", sys_inotify_rm_watch(fd, int(only)), 0);
	check_events("and its IN_IGNORED is queued", fd, (const expected[]){{IN_IGNORED, nullptr}},
		     1);
	(void)sys_unlink(file);
	sys_close(fd);
}

void
directory_events()
{
	const int fd = int(sys_inotify_init1(IN_NONBLOCK));
	const long wd = sys_inotify_add_watch(fd, dir, IN_ALL_EVENTS);
	check("a directory watch is made", wd > 0);
	char a[64], b[64], sub[64];
	text_append(text_append(a, dir), "/a");
	text_append(text_append(b, dir), "/b");
	text_append(text_append(sub, dir), "/sub");

	const int f = int(sys_open(a, O_CREAT | O_WRONLY, 0600));
	(void)sys_write(f, "hello", 5);
	(void)sys_write(f, "hello", 5);
	sys_close(f);
	const expected created[] = {{IN_CREATE, "a"}, {IN_OPEN, "a"}, {IN_MODIFY, "a"},
				    {IN_CLOSE_WRITE, "a"}};
	check_events("create, open, two writes merged, close of a writer", fd, created, 4);

	const int r = int(sys_open(a, O_RDONLY, 0));
	char c;
	(void)sys_read(r, &c, 1);
	(void)sys_read(r, &c, 0);
	sys_close(r);
	const expected read_back[] = {{IN_OPEN, "a"}, {IN_ACCESS, "a"}, {IN_CLOSE_NOWRITE, "a"}};
	check_events("open, read and close of a reader (an empty read is no access)", fd,
		     read_back, 3);

	// readv of one empty segment is an access; of no segments, nothing.
	const int v = int(sys_open(a, O_RDONLY, 0));
	const u32 empty[2] = {reinterpret_cast<u32>(&c), 0};	// base, length
	(void)sys_readv(v, empty, 1);
	(void)sys_readv(v, empty, 0);
	sys_close(v);
	const expected vectored[] = {{IN_OPEN, "a"}, {IN_ACCESS, "a"}, {IN_CLOSE_NOWRITE, "a"}};
	check_events("readv of one empty segment is an access, of none nothing", fd, vectored, 3);

	// Reading the watched directory itself is an access of it.
	const int d = int(sys_open(dir, O_RDONLY | O_DIRECTORY, 0));
	alignas(8) char entries[256];
	(void)sys_getdents64(d, entries, sizeof entries);
	sys_close(d);
	const expected listed[] = {{IN_OPEN | IN_ISDIR, nullptr}, {IN_ACCESS | IN_ISDIR, nullptr},
				   {IN_CLOSE_NOWRITE | IN_ISDIR, nullptr}};
	check_events("listing the directory: open, access and close, each with IN_ISDIR", fd,
		     listed, 3);

	(void)sys_chmod(a, 0644);
	check_events("chmod is IN_ATTRIB", fd, (const expected[]){{IN_ATTRIB, "a"}}, 1);

	(void)sys_rename(a, b);
	seen moved[4] = {};
	const int n = drain(fd, moved, 4);
	check("a rename is IN_MOVED_FROM then IN_MOVED_TO",
	      n == 2 && moved[0].mask == IN_MOVED_FROM && text_equal(moved[0].name, "a") &&
		      moved[1].mask == IN_MOVED_TO && text_equal(moved[1].name, "b"));
	check("sharing one non-zero cookie", n == 2 && moved[0].cookie != 0 &&
						     moved[0].cookie == moved[1].cookie);

	(void)sys_mkdir(sub, 0700);
	(void)sys_rmdir(sub);
	(void)sys_unlink(b);
	const expected removed[] = {{IN_CREATE | IN_ISDIR, "sub"}, {IN_DELETE | IN_ISDIR, "sub"},
				    {IN_DELETE, "b"}};
	check_events("mkdir, rmdir and unlink", fd, removed, 3);
	sys_close(fd);
}

void
file_events()
{
	char a[64];
	text_append(text_append(a, dir), "/watched");
	(void)write_text(a, "0");
	const int fd = int(sys_inotify_init1(IN_NONBLOCK));
	const long wd = sys_inotify_add_watch(fd, a, IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF);
	check_eq("the same inode again gives the same watch",
		 sys_inotify_add_watch(fd, a, IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF), wd);
	const int f = int(sys_open(a, O_WRONLY, 0));
	(void)sys_write(f, "1", 1);
	(void)sys_fchmod(f, 0600);
	(void)sys_write(f, "2", 1);
	const expected apart[] = {{IN_MODIFY, nullptr}, {IN_ATTRIB, nullptr}, {IN_MODIFY, nullptr}};
	check_events("the same event separated by another is read twice", fd, apart, 3);

	// Without IN_MASK_ADD the mask is replaced; with it the bits are added.
	(void)sys_inotify_add_watch(fd, a, IN_ATTRIB);
	(void)sys_write(f, "3", 1);
	seen none[2];
	check_eq("a replaced mask drops IN_MODIFY", drain(fd, none, 2), 0);
	(void)sys_inotify_add_watch(fd, a, IN_MASK_ADD | IN_MODIFY | IN_DELETE_SELF);
	(void)sys_write(f, "4", 1);
	check_events("IN_MASK_ADD brings it back", fd, (const expected[]){{IN_MODIFY, nullptr}},
		     1);
	sys_close(f);

	(void)sys_unlink(a);
	const expected gone[] = {{IN_ATTRIB, nullptr}, {IN_DELETE_SELF, nullptr},
				 {IN_IGNORED, nullptr}};
	check_events("unlink: link count, delete-self, then the watch goes", fd, gone, 3);
	sys_close(fd);
}

// A rename between two watched directories pairs its halves by cookie, the moved object's
// own watch sees IN_MOVE_SELF, and a hard link is IN_CREATE for the directory and
// IN_ATTRIB for the file. With IN_EXCL_UNLINK a child that was unlinked but is still open
// reports nothing more; without it, its writes still reach the directory's watch.
void
moves_links_and_unlinked_children()
{
	char left[64], right[64], from[64], to[64], link[64];
	text_append(text_append(left, dir), "/left");
	text_append(text_append(right, dir), "/right");
	text_append(text_append(from, left), "/m");
	text_append(text_append(to, right), "/n");
	text_append(text_append(link, right), "/hard");
	(void)sys_mkdir(left, 0700);
	(void)sys_mkdir(right, 0700);
	(void)write_text(from, "m");
	const int fd = int(sys_inotify_init1(IN_NONBLOCK));
	const long wl = sys_inotify_add_watch(fd, left, IN_MOVE | IN_CREATE);
	const long wr = sys_inotify_add_watch(fd, right, IN_MOVE | IN_CREATE);
	const long wf = sys_inotify_add_watch(fd, from, IN_MOVE_SELF | IN_ATTRIB);
	(void)sys_rename(from, to);
	seen got[8] = {};
	int n = drain(fd, got, 8);
	check("a move between directories: from, to, move-self",
	      n == 3 && got[0].wd == wl && got[0].mask == IN_MOVED_FROM &&
		      text_equal(got[0].name, "m") && got[1].wd == wr &&
		      got[1].mask == IN_MOVED_TO && text_equal(got[1].name, "n") &&
		      got[2].wd == wf && got[2].mask == IN_MOVE_SELF);
	check("the two halves share their cookie",
	      n == 3 && got[0].cookie && got[0].cookie == got[1].cookie);
	(void)sys_link(to, link);
	n = drain(fd, got, 8);
	check("a hard link: the file's link count, then the new name",
	      n == 2 && got[0].wd == wf && got[0].mask == IN_ATTRIB && got[1].wd == wr &&
		      got[1].mask == IN_CREATE && text_equal(got[1].name, "hard"));
	sys_close(fd);

	for (int excl = 0; excl < 2; excl++) {
		const int in = int(sys_inotify_init1(IN_NONBLOCK));
		(void)sys_inotify_add_watch(in, right, IN_MODIFY | (excl ? IN_EXCL_UNLINK : 0));
		const int f = int(sys_open(link, O_WRONLY, 0));
		(void)sys_unlink(link);
		(void)sys_write(f, "w", 1);
		sys_close(f);
		n = drain(in, got, 8);
		if (excl)
			check_eq("IN_EXCL_UNLINK: an unlinked child's write is not reported", n, 0);
		else
			check("without it the unlinked child's write is reported",
			      n == 1 && got[0].mask == IN_MODIFY && text_equal(got[0].name, "hard"));
		sys_close(in);
		if (!excl)
			(void)sys_link(to, link);
	}
	(void)sys_unlink(to);
	(void)sys_rmdir(left);
	(void)sys_rmdir(right);
}

void
record_layout()
{
	const int fd = int(sys_inotify_init1(0));
	(void)sys_inotify_add_watch(fd, dir, IN_CREATE | IN_DELETE);
	char name15[64], name16[64];
	text_append(text_append(name15, dir), "/fifteen-bytes-x");
	text_append(text_append(name16, dir), "/sixteen-bytes-xy");
	(void)write_text(name15, "");
	(void)write_text(name16, "");
	int queued = -1;
	check_eq("FIONREAD counts both records", sys_ioctl(fd, FIONREAD, &queued), 0);
	check_eq("as 16 + 16 and 16 + 32 bytes", queued, 80);
	alignas(4) char small[16];
	check_eq("a 16-byte buffer for a named record is EINVAL", sys_read(fd, small, 16),
		 -EINVAL);
	alignas(4) char buf[64];
	check_eq("a buffer that holds one record but not two reads one", sys_read(fd, buf, 40),
		 32);
	const auto *e = reinterpret_cast<const inotify_event *>(buf);
	check_eq("a 15-byte name is padded to 16", e->len, 16);
	check("with zero bytes after the name", buf[16 + 15] == 0);
	check_eq("the next read gets the 16-byte name", sys_read(fd, buf, sizeof buf), 48);
	check_eq("padded to 32", e->len, 32);
	check("ending in zeros", buf[16 + 16] == 0 && buf[16 + 31] == 0);
	pollfd pfd = {fd, short(POLLIN), 0};
	check_eq("an empty queue does not poll readable", sys_poll(&pfd, 1, 0), 0);
	(void)sys_unlink(name15);
	check_eq("an event makes it readable", sys_poll(&pfd, 1, 0), 1);
	(void)sys_unlink(name16);
	sys_close(fd);
}

void
watch_lifetimes()
{
	char a[64];
	text_append(text_append(a, dir), "/oneshot");
	(void)write_text(a, "");
	const int fd = int(sys_inotify_init1(IN_NONBLOCK));
	const long wd = sys_inotify_add_watch(fd, a, IN_ONESHOT | IN_ATTRIB);
	(void)sys_chmod(a, 0600);
	(void)sys_chmod(a, 0640);
	check_events("IN_ONESHOT gives its event, then IN_IGNORED", fd,
		     (const expected[]){{IN_ATTRIB, nullptr}, {IN_IGNORED, nullptr}}, 2);
	const long next = sys_inotify_add_watch(fd, a, IN_ATTRIB);
	check_eq("a new watch does not take the number just freed", next, wd + 1);
	(void)sys_inotify_rm_watch(fd, int(next));
	check_eq("nor the one before", sys_inotify_add_watch(fd, a, IN_ATTRIB), wd + 2);
	sys_close(fd);
	(void)sys_unlink(a);
}

void
sysctl_write(const char *name, long value)
{
	char path[96], text[24];
	text_append(text_append(text_append(path, proc_dir), "/sys/fs/inotify/"), name);
	*text_append_number(text, value) = 0;
	(void)write_file(path, text);
}

long
sysctl_read(const char *name)
{
	char path[96], text[24];
	text_append(text_append(text_append(path, proc_dir), "/sys/fs/inotify/"), name);
	return read_file(path, text, sizeof text) > 0 ? text_decimal(text) : -1;
}

void
queue_overflow()
{
	check_eq("max_queued_events defaults to 16384", sysctl_read("max_queued_events"), 16384);
	check_eq("max_user_instances defaults to 128", sysctl_read("max_user_instances"), 128);
	check_eq("max_user_watches defaults to 8192", sysctl_read("max_user_watches"), 8192);
	sysctl_write("max_queued_events", 4);
	const int fd = int(sys_inotify_init1(IN_NONBLOCK));
	sysctl_write("max_queued_events", 16384);
	char a[64];
	text_append(text_append(a, dir), "/flood");
	(void)write_text(a, "");
	(void)sys_inotify_add_watch(fd, a, IN_ATTRIB | IN_MODIFY);
	const int f = int(sys_open(a, O_WRONLY, 0));
	for (int i = 0; i < 10; i++) {
		(void)sys_write(f, "x", 1);
		(void)sys_fchmod(f, i & 1 ? 0600 : 0640);
	}
	sys_close(f);
	seen got[16] = {};
	const int n = drain(fd, got, 16);
	check_eq("a full queue reads its events and one overflow record", n, 5);
	check("the overflow record is last, with wd -1",
	      got[4].mask == IN_Q_OVERFLOW && got[4].wd == -1 && got[4].len == 0);
	const int again = int(sys_open(a, O_WRONLY, 0));
	(void)sys_write(again, "y", 1);
	sys_close(again);
	check_eq("a drained queue takes events again", drain(fd, got, 16), 1);
	sys_close(fd);
	(void)sys_unlink(a);
}

void
unmount_of_a_watched_file_system()
{
	char mnt[64], inner[64];
	text_append(text_append(mnt, dir), "/tmpfs");
	text_append(text_append(inner, mnt), "/file");
	(void)sys_mkdir(mnt, 0700);
	if (sys_mount("none", mnt, "tmpfs", 0, nullptr) != 0) {
		check("tmpfs mounts for the unmount case", false);
		return;
	}
	(void)write_text(inner, "z");
	const int fd = int(sys_inotify_init1(IN_NONBLOCK));
	(void)sys_inotify_add_watch(fd, inner, IN_MODIFY);
	(void)write_text(inner, "zz");
	check_events("a watch on tmpfs sees a write", fd,
		     (const expected[]){{IN_MODIFY, nullptr}}, 1);
	check_eq("the watched tmpfs unmounts", sys_umount2(mnt, 0), 0);
	check_events("its watchers get IN_UNMOUNT, then IN_IGNORED", fd,
		     (const expected[]){{IN_UNMOUNT, nullptr}, {IN_IGNORED, nullptr}}, 2);
	sys_close(fd);
	(void)sys_rmdir(mnt);
}

void
limits_and_leaks()
{
	sysctl_write("max_user_watches", 3);
	const int fd = int(sys_inotify_init1(0));
	char names[4][64];
	long last = 0;
	for (int i = 0; i < 4; i++) {
		char *end = text_append(text_append(names[i], dir), "/limit");
		*text_append_number(end, i) = 0;
		(void)write_text(names[i], "");
		last = sys_inotify_add_watch(fd, names[i], IN_MODIFY);
	}
	check_eq("a watch beyond max_user_watches is ENOSPC", last, -ENOSPC);
	// Closing the instance gives its watches back to the user.
	sys_close(fd);
	const int again = int(sys_inotify_init1(0));
	long taken = 0;
	for (int i = 0; i < 3; i++)
		taken += sys_inotify_add_watch(again, names[i], IN_MODIFY) > 0;
	check_eq("a closed instance's watches no longer count", taken, 3);
	sys_close(again);
	sysctl_write("max_user_watches", 8192);
	for (auto &name : names)
		(void)sys_unlink(name);

	sysctl_write("max_user_instances", 0);
	check_eq("an instance beyond max_user_instances is EMFILE", sys_inotify_init1(0),
		 -EMFILE);
	// An instance whose watches went counts until the destruction thread has freed their
	// marks, one grace period after the close.
	sysctl_write("max_user_instances", 1);
	int one = -1;
	for (int i = 0; i < 50 && one < 0; i++) {
		one = int(sys_inotify_init1(0));
		if (one < 0)
			sleep_ms(10);
	}
	check("a closed instance's count goes with its marks", one >= 0);
	check_eq("max_user_instances counts the open ones", sys_inotify_init1(0), -EMFILE);
	sys_close(one);
	const int next = int(sys_inotify_init1(0));
	check("and a closed one no longer", next >= 0);
	sys_close(next);
	sysctl_write("max_user_instances", 128);
}

// /proc/self/fdinfo of an instance lists each watch with its number, inode and mask.
void
fdinfo_lists_the_watches()
{
	char a[64];
	text_append(text_append(a, dir), "/shown");
	(void)write_text(a, "");
	const int fd = int(sys_inotify_init1(0));
	const long wd = sys_inotify_add_watch(fd, a, IN_MODIFY | IN_ONESHOT);
	char path[64], text[512];
	*text_append_number(text_append(text_append(path, proc_dir), "/self/fdinfo/"), fd) = 0;
	(void)read_file(path, text, sizeof text);
	const char *line = text_find(text, "inotify wd:");
	check("an instance's fdinfo lists its watch", line != nullptr);
	check("with its number", line && line[11] == char('0' + wd) && line[12] == ' ');
	// The internal mask: the asked bits, the option and what every watch receives.
	check("and its mask", text_find(text, " mask:8800a002 ignored_mask:0 \n") != nullptr);
	sys_close(fd);
	(void)sys_unlink(a);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	(void)sys_mkdir(dir, 0700);
	argument_checks();
	directory_events();
	file_events();
	moves_links_and_unlinked_children();
	record_layout();
	watch_lifetimes();
	unmount_of_a_watched_file_system();
	(void)sys_mkdir(proc_dir, 0755);
	if (sys_mount("proc", proc_dir, "proc", 0, nullptr) == 0) {
		queue_overflow();
		limits_and_leaks();
		fdinfo_lists_the_watches();
		(void)sys_umount2(proc_dir, 0);
	} else {
		check("proc mounts for the limit cases", false);
	}
	(void)sys_rmdir(proc_dir);
	(void)sys_rmdir(dir);
	return check_summary();
}
