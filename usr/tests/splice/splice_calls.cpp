// splice, tee, vmsplice and sendfile as a program sees them: bytes moved file to pipe, pipe
// to file and pipe to pipe at odd offsets and lengths, on the root file system (its page
// cache goes into the pipe itself) and on tmpfs (read and written through copies); tee
// leaving its input in place; writes after a partial move or a tee not spilling into the
// other pipe's bytes; sendfile's offset leaving the file position alone; /dev/null draining
// a pipe; vmsplice's buffers; a UNIX socket as the far end of splice and sendfile; the
// events sendfile reports; and the errors of hostile arguments. One line per case and the
// closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fs_ioctl.h>
#include <uapi/fs/inotify.h>
#include <uapi/dev/major.h>
#include <uapi/mman.h>
#include <uapi/signal.h>
#include <uapi/net/socket.h>
#include <uapi/fs/splice.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <uapi/fs/uio.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr long page_size = 4096;
constexpr long file_bytes = 20000;
constexpr long scratch_pages = 16;

char *pattern;		// file_bytes of a pattern that shows misplaced bytes
char *got;		// room to read back into

bool
scratch_map()
{
	const long addr = sys_mmap2(0, 2 * scratch_pages * page_size, PROT_READ | PROT_WRITE,
				    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (addr < 0 && addr > -4096)
		return false;
	pattern = reinterpret_cast<char *>(addr);
	got = pattern + scratch_pages * page_size;
	for (long i = 0; i < file_bytes; i++)
		pattern[i] = char((i * 7 + i / 251) & 0xff);
	return true;
}

struct pipe_fds {
	int fd[2] = {-1, -1};
	explicit pipe_fds(u32 flags = 0)
	{
		if (sys_pipe2(fd, flags) < 0)
			fd[0] = fd[1] = -1;
	}
	~pipe_fds()
	{
		for (int f : fd) {
			if (f >= 0)
				sys_close(f);
		}
	}
	int r() const { return fd[0]; }
	int w() const { return fd[1]; }
};

long
pread(int fd, void *buf, u32 len, long pos)
{
	return sys_pread64(fd, buf, len, 0, u32(pos), 0);
}

long
file_position(int fd)
{
	return sys_lseek(fd, 0, SEEK_CUR);
}

// Reads exactly len bytes (fewer only at end of file or on an error).
long
read_all(int fd, char *buf, long len)
{
	long done = 0;
	while (done < len) {
		const long n = sys_read(fd, buf + done, u32(len - done));
		if (n <= 0)
			return done ? done : n;
		done += n;
	}
	return done;
}

long
fionread(int fd)
{
	int n = -1;
	const long r = sys_ioctl(fd, FIONREAD, &n);
	return r < 0 ? r : n;
}

// A file holding the whole pattern; the descriptor is open for reading and writing.
int
pattern_file(const char *name)
{
	const int fd = int(sys_open(name, O_RDWR | O_CREAT | O_TRUNC, 0644));
	if (fd >= 0 && sys_write(fd, pattern, file_bytes) != file_bytes) {
		sys_close(fd);
		return -1;
	}
	return fd;
}

const char *
case_name(char *buf, const char *where, const char *what)
{
	text_append(text_append(text_append(buf, where), ": "), what);
	return buf;
}

// File to pipe and pipe to file on the file system of dir.
void
file_pipe_checks(const char *where, const char *dir)
{
	char name[96], file[64];
	text_append(text_append(file, dir), "/pattern");
	const int fd = pattern_file(file);
	check(case_name(name, where, "pattern file made"), fd >= 0);
	if (fd < 0)
		return;
	(void)sys_lseek(fd, 0, SEEK_SET);

	// An odd offset and length, crossing pages on both sides.
	{
		pipe_fds p;
		s64 off = 1001;
		check_eq(case_name(name, where, "file to pipe at an offset moves the length"),
			 sys_splice(fd, &off, p.w(), 0, 9999, 0), 9999);
		check_eq(case_name(name, where, "the offset advances"), long(off), 11000);
		check_eq(case_name(name, where, "the file position stays"), file_position(fd), 0);
		check_eq(case_name(name, where, "the pipe holds the bytes"), read_all(p.r(), got, 9999),
			 9999);
		check(case_name(name, where, "file to pipe is byte-exact"),
		      bytes_equal(got, pattern + 1001, 9999));
	}
	// Without an offset the file position is used and moves; the end of the file stops it.
	{
		pipe_fds p;
		(void)sys_lseek(fd, file_bytes - 333, SEEK_SET);
		check_eq(case_name(name, where, "a splice across the end stops at the last byte"),
			 sys_splice(fd, 0, p.w(), 0, 5000, 0), 333);
		check_eq(case_name(name, where, "the file position moves by it"), file_position(fd),
			 file_bytes);
		check_eq(case_name(name, where, "at the end of the file a splice gives 0"),
			 sys_splice(fd, 0, p.w(), 0, 5000, 0), 0);
		check(case_name(name, where, "the tail is byte-exact"),
		      read_all(p.r(), got, 333) == 333 &&
			      bytes_equal(got, pattern + file_bytes - 333, 333));
	}
	// Pipe to file at an odd offset, the pipe filled by writes of odd sizes.
	{
		pipe_fds p;
		(void)sys_write(p.w(), pattern + 5, 1234);
		(void)sys_write(p.w(), pattern + 5 + 1234, 4321);
		s64 off = 777;
		check_eq(case_name(name, where, "pipe to file at an offset moves the length"),
			 sys_splice(p.r(), 0, fd, &off, 5555, 0), 5555);
		check_eq(case_name(name, where, "the output offset advances"), long(off), 777 + 5555);
		check(case_name(name, where, "pipe to file is byte-exact"),
		      pread(fd, got, 5555, 777) == 5555 && bytes_equal(got, pattern + 5, 5555));
		check(case_name(name, where, "the bytes before the offset stay"),
		      pread(fd, got, 777, 0) == 777 && bytes_equal(got, pattern, 777));
		check_eq(case_name(name, where, "the pipe is drained"), fionread(p.r()), 0);
	}
	// sendfile with an offset leaves the input position alone; without one it moves it.
	{
		char out_name[64];
		text_append(text_append(out_name, dir), "/sent");
		const int out = int(sys_open(out_name, O_RDWR | O_CREAT | O_TRUNC, 0644));
		(void)sys_pwrite64(fd, pattern, file_bytes, 0, 0, 0);
		(void)sys_lseek(fd, 10, SEEK_SET);
		s32 off32 = 4095;
		check_eq(case_name(name, where, "sendfile from an offset moves the count"),
			 sys_sendfile(out, fd, &off32, 8193), 8193);
		check_eq(case_name(name, where, "sendfile advances the offset"), long(off32),
			 4095 + 8193);
		check_eq(case_name(name, where, "sendfile leaves the input position"),
			 file_position(fd), 10);
		check_eq(case_name(name, where, "sendfile moves the output position"),
			 file_position(out), 8193);
		s64 off64 = file_bytes - 100;
		check_eq(case_name(name, where, "sendfile64 stops at the end of the input"),
			 sys_sendfile64(out, fd, &off64, 5000), 100);
		check_eq(case_name(name, where, "sendfile without an offset uses the position"),
			 sys_sendfile(out, fd, 0, 7), 7);
		check_eq(case_name(name, where, "and moves it"), file_position(fd), 17);
		check(case_name(name, where, "sendfile is byte-exact"),
		      pread(out, got, 8193 + 100 + 7, 0) == 8193 + 100 + 7 &&
			      bytes_equal(got, pattern + 4095, 8193) &&
			      bytes_equal(got + 8193, pattern + file_bytes - 100, 100) &&
			      bytes_equal(got + 8293, pattern + 10, 7));
		pipe_fds p;
		off64 = 3;
		check_eq(case_name(name, where, "sendfile into a pipe"),
			 sys_sendfile64(p.w(), fd, &off64, 6000), 6000);
		check(case_name(name, where, "sendfile into a pipe is byte-exact"),
		      read_all(p.r(), got, 6000) == 6000 && bytes_equal(got, pattern + 3, 6000));
		sys_close(out);
		(void)sys_unlink(out_name);
	}
	sys_close(fd);
	(void)sys_unlink(file);
}

// Pipe to pipe and tee: the moved or linked bytes, and what writes afterwards do to the
// page both pipes show.
void
pipe_pipe_checks()
{
	{
		pipe_fds a, b;
		(void)sys_write(a.w(), pattern, 10000);
		check_eq("pipe to pipe moves part of a buffer", sys_splice(a.r(), 0, b.w(), 0, 3333, 0),
			 3333);
		// The moved part shares its page with the rest of a's first buffer.
		(void)sys_write(b.w(), "XYZ", 3);
		check_eq("pipe to pipe moves the rest", sys_splice(a.r(), 0, b.w(), 0, 6667, 0), 6667);
		check("the output holds both parts and the write in order",
		      read_all(b.r(), got, 10003) == 10003 && bytes_equal(got, pattern, 3333) &&
			      bytes_equal(got + 3333, "XYZ", 3) &&
			      bytes_equal(got + 3336, pattern + 3333, 6667));
		check_eq("the input is empty", fionread(a.r()), 0);
	}
	{
		pipe_fds a, b;
		(void)sys_write(a.w(), pattern + 1, 5001);
		check_eq("tee links the bytes", sys_tee(a.r(), b.w(), 4999, 0), 4999);
		check_eq("tee leaves the input in place", fionread(a.r()), 5001);
		(void)sys_write(b.w(), "tee", 3);
		(void)sys_write(a.w(), "in", 2);
		check("the output reads the linked bytes, then its own write",
		      read_all(b.r(), got, 5002) == 5002 && bytes_equal(got, pattern + 1, 4999) &&
			      bytes_equal(got + 4999, "tee", 3));
		check("the input reads the same bytes, then its own write",
		      read_all(a.r(), got, 5003) == 5003 && bytes_equal(got, pattern + 1, 5001) &&
			      bytes_equal(got + 5001, "in", 2));
	}
	{
		pipe_fds a;
		const bool made = sys_mknod("null", S_IFCHR | 0666, (MEM_MAJOR << 8) | 3) == 0;
		const int null_fd = made ? int(sys_open("null", O_WRONLY, 0)) : -1;
		check("a null device node", null_fd >= 0);
		(void)sys_write(a.w(), pattern, 9000);
		check_eq("/dev/null as a splice target takes the bytes",
			 sys_splice(a.r(), 0, null_fd, 0, 9000, 0), 9000);
		check_eq("and drains the pipe", fionread(a.r()), 0);
		(void)sys_write(a.w(), pattern, 100);
		check_eq("/dev/null takes no more than asked", sys_splice(a.r(), 0, null_fd, 0, 60, 0),
			 60);
		check_eq("the rest stays in the pipe", fionread(a.r()), 40);
		sys_close(null_fd);
		(void)sys_unlink("null");
	}
}

void
vmsplice_checks()
{
	pipe_fds p;
	char *base = pattern + page_size + 100;
	const user_iovec one = {u32(reinterpret_cast<uintptr_t>(base)), 10000};
	check_eq("vmsplice moves the vector", sys_vmsplice(p.w(), &one, 1, 0), 10000);
	// 3996 + 4096 + 1908 bytes: three buffers do not fit a two-page ring, but four do.
	check_eq("vmsplice made three buffers",
		 sys_fcntl64(p.r(), F_SETPIPE_SZ, 2 * page_size), -EBUSY);
	check_eq("not more", sys_fcntl64(p.r(), F_SETPIPE_SZ, 4 * page_size), 4 * page_size);
	check("vmsplice is byte-exact", read_all(p.r(), got, 10000) == 10000 &&
						bytes_equal(got, base, 10000));

	(void)sys_write(p.w(), pattern + 7, 3000);
	const user_iovec parts[] = {{u32(reinterpret_cast<uintptr_t>(got + 1)), 1001},
				    {u32(reinterpret_cast<uintptr_t>(got + 5003)), 999}};
	check_eq("vmsplice from a pipe fills the vectors", sys_vmsplice(p.r(), parts, 2, 0), 2000);
	check("vmsplice from a pipe is byte-exact",
	      bytes_equal(got + 1, pattern + 7, 1001) && bytes_equal(got + 5003, pattern + 1008, 999));
	check_eq("the rest stays in the pipe", fionread(p.r()), 1000);
}

void
bad_argument_checks(const char *dir)
{
	char file[64], append_name[64];
	text_append(text_append(file, dir), "/bad");
	text_append(text_append(append_name, dir), "/append");
	const int fd = pattern_file(file);
	const int append_fd = int(sys_open(append_name, O_WRONLY | O_CREAT | O_APPEND, 0644));
	const int wronly = int(sys_open(file, O_WRONLY, 0));
	pipe_fds p, q, empty(O_NONBLOCK);
	(void)sys_write(p.w(), "data", 4);
	s64 off = 0, negative = -5;
	s32 off32 = 0x7fffffff;
	user_iovec many[2] = {};
	const struct {
		const char *name;
		long result;
		long want;
	} cases[] = {
		{"splice of length 0 checks nothing", sys_splice(-1, 0, -1, 0, 0, 0), 0},
		{"splice from a closed descriptor", sys_splice(999, 0, p.w(), 0, 4, 0), -EBADF},
		{"splice into a closed descriptor", sys_splice(p.r(), 0, 999, 0, 4, 0), -EBADF},
		{"splice from a write-only file", sys_splice(wronly, 0, p.w(), 0, 4, 0), -EBADF},
		{"splice into a pipe's read end", sys_splice(fd, 0, p.r(), 0, 4, 0), -EBADF},
		{"splice of a pipe into itself", sys_splice(p.r(), 0, p.w(), 0, 4, 0), -EINVAL},
		{"splice with an offset for a pipe", sys_splice(p.r(), &off, q.w(), 0, 4, 0), -ESPIPE},
		{"splice with an offset for the output pipe", sys_splice(fd, 0, q.w(), &off, 4, 0),
		 -ESPIPE},
		{"splice between two files", sys_splice(fd, 0, fd, 0, 4, 0), -EINVAL},
		{"splice into an appending file", sys_splice(p.r(), 0, append_fd, 0, 4, 0), -EINVAL},
		{"splice from a negative offset", sys_splice(fd, &negative, q.w(), 0, 4, 0), -EINVAL},
		{"splice to a negative offset", sys_splice(p.r(), 0, fd, &negative, 4, 0), -EINVAL},
		{"splice from an unmapped offset pointer",
		 sys_splice(fd, reinterpret_cast<s64 *>(16), q.w(), 0, 4, 0), -EFAULT},
		{"splice from an empty pipe without blocking",
		 sys_splice(empty.r(), 0, q.w(), 0, 4, SPLICE_F_NONBLOCK), -EAGAIN},
		{"tee of a file", sys_tee(fd, q.w(), 4, 0), -EINVAL},
		{"tee of a pipe into itself", sys_tee(p.r(), p.w(), 4, 0), -EINVAL},
		{"tee from a closed descriptor", sys_tee(999, q.w(), 4, 0), -EBADF},
		{"tee of an empty pipe without blocking",
		 sys_tee(empty.r(), q.w(), 4, SPLICE_F_NONBLOCK), -EAGAIN},
		{"vmsplice of 1025 vectors", sys_vmsplice(p.w(), many, 1025, 0), -EINVAL},
		{"vmsplice of no vectors", sys_vmsplice(p.w(), many, 0, 0), 0},
		{"vmsplice on a file", sys_vmsplice(fd, many, 1, 0), -EBADF},
		{"vmsplice of an unmapped vector array",
		 sys_vmsplice(q.w(), reinterpret_cast<user_iovec *>(16), 1, 0), -EFAULT},
		{"sendfile with an offset from a pipe", sys_sendfile64(fd, p.r(), &off, 4), -ESPIPE},
		{"sendfile from a pipe", sys_sendfile64(fd, p.r(), 0, 4), -EINVAL},
		{"sendfile into a read-only end", sys_sendfile64(p.r(), fd, &off, 4), -EBADF},
		{"sendfile from a write-only file", sys_sendfile64(q.w(), wronly, 0, 4), -EBADF},
		{"sendfile into an appending file", sys_sendfile64(append_fd, fd, &off, 4), -EINVAL},
		{"sendfile from a negative offset", sys_sendfile64(q.w(), fd, &negative, 4), -EINVAL},
		{"sendfile at the 32-bit offset limit", sys_sendfile(q.w(), fd, &off32, 4),
		 -EOVERFLOW},
	};
	for (const auto &c : cases)
		check_eq(c.name, c.result, c.want);
	check_eq("the refused calls left the pipe's bytes", fionread(p.r()), 4);
	check_eq("and put nothing into the other pipe", fionread(q.r()), 0);
	sys_close(fd);
	sys_close(append_fd);
	sys_close(wronly);
	(void)sys_unlink(file);
	(void)sys_unlink(append_name);
}

// sendfile tells the input's watchers of an access and the output's of a modification.
void
sendfile_notify_checks()
{
	const int in = pattern_file("notify-in");
	const int out = int(sys_open("notify-out", O_RDWR | O_CREAT | O_TRUNC, 0644));
	const int watch = int(sys_inotify_init1(IN_NONBLOCK));
	const long in_wd = sys_inotify_add_watch(watch, "notify-in", IN_ACCESS | IN_MODIFY);
	const long out_wd = sys_inotify_add_watch(watch, "notify-out", IN_ACCESS | IN_MODIFY);
	s64 off = 0;
	check_eq("sendfile between watched files", sys_sendfile64(out, in, &off, 5000), 5000);
	alignas(4) char buf[256];
	const long len = sys_read(watch, buf, sizeof buf);
	bool accessed = false, modified = false, other = false;
	for (long at = 0; at + long(sizeof(inotify_event)) <= len;) {
		const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
		accessed |= e->wd == in_wd && e->mask == IN_ACCESS;
		modified |= e->wd == out_wd && e->mask == IN_MODIFY;
		other |= !(e->wd == in_wd && e->mask == IN_ACCESS) &&
			 !(e->wd == out_wd && e->mask == IN_MODIFY);
		at += long(sizeof(inotify_event) + e->len);
	}
	check("the input's watcher hears of an access", accessed);
	check("the output's watcher hears of a modification", modified);
	check("and sendfile reports no other event", !other);
	sys_close(watch);
	sys_close(in);
	sys_close(out);
	(void)sys_unlink("notify-in");
	(void)sys_unlink("notify-out");
}

// Writing into a pipe nobody reads: EPIPE and SIGPIPE, as for write(2).
void
no_reader_checks()
{
	const user_sigset pipe_only = {{1u << (SIGPIPE - 1), 0, 0, 0}};
	user_sigset saved = {}, pending = {};
	(void)sys_rt_sigprocmask(SIG_BLOCK, &pipe_only, &saved, SIGSET_BYTES);
	pipe_fds a, b;
	(void)sys_write(a.w(), "abc", 3);
	sys_close(b.fd[0]);
	b.fd[0] = -1;
	check_eq("splice into a pipe without readers", sys_splice(a.r(), 0, b.w(), 0, 3, 0), -EPIPE);
	(void)sys_rt_sigpending(&pending, SIGSET_BYTES);
	check("sends SIGPIPE", pending.sig[0] & (1u << (SIGPIPE - 1)));
	siginfo info = {};
	const timespec now = {0, 0};
	(void)sys_rt_sigtimedwait(&pipe_only, &info, &now, SIGSET_BYTES);
	(void)sys_rt_sigprocmask(SIG_SETMASK, &saved, 0, SIGSET_BYTES);
	check_eq("and leaves the input alone", fionread(a.r()), 3);
}

// A UNIX stream socket as the far end: file to pipe to socket, and sendfile into it.
void
socket_checks()
{
	int sv[2] = {-1, -1};
	const bool paired = sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0;
	check("a UNIX socket pair", paired);
	const int fd = paired ? pattern_file("socket-source") : -1;
	if (fd >= 0) {
		pipe_fds p;
		s64 off = 333;
		check_eq("file to pipe for the socket", sys_splice(fd, &off, p.w(), 0, 7777, 0), 7777);
		check_eq("pipe to a UNIX socket", sys_splice(p.r(), 0, sv[0], 0, 7777, 0), 7777);
		check("the peer reads the file's bytes",
		      read_all(sv[1], got, 7777) == 7777 && bytes_equal(got, pattern + 333, 7777));
		s64 off64 = 4097;
		check_eq("sendfile into a UNIX socket", sys_sendfile64(sv[0], fd, &off64, 9001), 9001);
		check("sendfile into a socket is byte-exact",
		      read_all(sv[1], got, 9001) == 9001 && bytes_equal(got, pattern + 4097, 9001));
		check_eq("and leaves the file position", file_position(fd), file_bytes);
		check_eq("the socket still takes writes", sys_write(sv[0], "end", 3), 3);
		check("after the spliced bytes", read_all(sv[1], got, 3) == 3 && bytes_equal(got, "end", 3));
		sys_close(fd);
		(void)sys_unlink("socket-source");
	}
	for (int s : sv) {
		if (s >= 0)
			sys_close(s);
	}
}

} // namespace

int
main()
{
	low_descriptors_fill();
	const bool ready = scratch_map() && enter_fixture_dir("/tmp-splice-");
	check("fixture", ready);
	if (!ready)
		return check_summary();
	file_pipe_checks("root", ".");
	const bool mounted = sys_mkdir("tmpfs", 0755) == 0 &&
			     sys_mount("tmpfs", "tmpfs", "tmpfs", 0, "size=256k") == 0;
	check("tmpfs mounted", mounted);
	if (mounted) {
		file_pipe_checks("tmpfs", "tmpfs");
		(void)sys_umount2("tmpfs", 0);
	}
	pipe_pipe_checks();
	vmsplice_checks();
	bad_argument_checks(".");
	no_reader_checks();
	sendfile_notify_checks();
	socket_checks();
	return check_summary();
}
